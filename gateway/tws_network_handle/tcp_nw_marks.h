// tcp_nw_marks: what the workstation server remembers for a while of users and of pairs of a
// user and an address, for the admission of connections that have not signed on
// (tcp_nw_admission.h): a user's sign-ons under way, its budget of failed sign-ons not yet
// back to full; a pair's pace after ends of nobody's doing. A mark with none of it is
// forgotten, and its room serves another. Standing, which outlives all of this, is kept
// apart (tcp_nw_standing.h).
//
// A mark that counts connections is always made (there are never more of them than the
// owner sized the table for). When no mark is free, the one touched longest ago among the
// others makes room; that is counted in `forgotten`, and the owner says so. Lookups hash the
// key; nothing is allocated after creation. One thread owns it.
#pragma once

#include <cstdint>

enum : uint8_t
{
    TCP_NW_MARK_NONE = 0,
    TCP_NW_MARK_USER = 1, // a user id, from whatever address it signs on
    TCP_NW_MARK_PAIR = 2, // a user id at one address
};

// A budget of failed sign-ons that comes back with time: what is left of it, in thousandths
// of a sign-on, as it stood at `tick` (0: it is full).
struct tcp_nw_budget
{
    int32_t left;
    uint32_t tick;
};

// How large a budget is and how fast it comes back.
struct tcp_nw_budget_rules
{
    int32_t full;          // thousandths
    int32_t refill_per_ms; // thousandths back per millisecond (2 a second: 2)
};

// What is left of the budget now, in thousandths; the budget is brought up to now.
int32_t tcp_nw_budget_now(tcp_nw_budget *budget, const tcp_nw_budget_rules &rules, uint32_t now);
// One sign-on off the budget (never below 0), or back on it (never above full).
void tcp_nw_budget_spend(tcp_nw_budget *budget, const tcp_nw_budget_rules &rules, uint32_t now);
void tcp_nw_budget_give_back(tcp_nw_budget *budget, const tcp_nw_budget_rules &rules, uint32_t now);
// Whether it lacks a whole unit now. *retry (when not null) gets the tick at which it has
// one again, when that is earlier than what it holds.
bool tcp_nw_budget_lacks_unit(tcp_nw_budget *budget, const tcp_nw_budget_rules &rules, uint32_t now,
                              uint32_t *retry);

struct tcp_nw_mark
{
    uint64_t key; // the user id (0: a first frame that named none), or tcp_nw_marks_pair_key
    uint8_t kind;
    uint16_t under_way;   // user: its sign-ons under way
    tcp_nw_budget budget; // user: its failed sign-ons
    uint32_t went_on;     // pair: when its last sign-on that ended by nobody's doing went on
    uint32_t pace_ms;     // pair: the least time from that one to its next; 0: none
    uint32_t nobody_tick; // pair: when that sign-on ended
    uint32_t touched;     // when it last changed: the oldest makes room first
    uint32_t next;        // the next mark of its hash chain
};

// What the marks remember, and for how long.
struct tcp_nw_marks_rules
{
    tcp_nw_budget_rules budget; // of a user
    uint32_t pace_kept_ms;      // a pair's pace is remembered this long after its end
};

struct tcp_nw_marks
{
    tcp_nw_marks_rules rules;
    uint32_t capacity;
    uint32_t bucket_mask;
    tcp_nw_mark *marks;  // capacity of them; kind NONE when free
    uint32_t *buckets;   // first mark of each chain, +1 (0: empty chain)
    uint32_t *free_list; // indices of free marks
    uint32_t free_count;
    uint32_t last_sweep;
    uint64_t forgotten; // marks of failures or paces dropped for want of room
    uint64_t not_made;  // marks not made for want of room (the sizing never lets it happen)
};

tcp_nw_marks *tcp_nw_marks_create(uint32_t capacity, const tcp_nw_marks_rules &rules);
void tcp_nw_marks_destroy(tcp_nw_marks *marks);

inline uint64_t tcp_nw_marks_pair_key(uint32_t user, uint32_t address)
{
    return (static_cast<uint64_t>(user) << 32) | address;
}

// The mark of a user or of a pair, or null.
tcp_nw_mark *tcp_nw_marks_find(tcp_nw_marks *marks, uint8_t kind, uint64_t key);
// The same, made when there is none (every count 0, the budget full); null only when every
// mark counts connections.
tcp_nw_mark *tcp_nw_marks_make(tcp_nw_marks *marks, uint8_t kind, uint64_t key, uint32_t now);

// Whether the mark carries any information now.
bool tcp_nw_marks_live(const tcp_nw_marks *marks, const tcp_nw_mark *mark, uint32_t now);
// Frees every mark that carries nothing now; at most once a second unless `force`.
void tcp_nw_marks_sweep(tcp_nw_marks *marks, uint32_t now, bool force);
