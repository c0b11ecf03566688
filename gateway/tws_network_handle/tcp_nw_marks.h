// tcp_nw_marks: what the workstation server remembers of peer addresses and of users for
// the admission of connections that have not signed on (tcp_nw_admission.h). A mark
// carries information only for a while: the connections its address holds in slots (signed
// on or not) or has waiting for one, the sign-ons of its user under way, a budget of failed
// sign-ons not yet back to full, a failed sign-on of its address lately. A mark with none of
// it is forgotten, and its room serves another.
//
// A mark that counts connections is always made (there are never more of them than the
// owner sized the table for). When no mark is free, one that only remembers failures makes
// room, the oldest first; that is counted in `forgotten`, and the owner says so. Lookups
// hash the key; nothing is allocated after creation. One thread owns it.
#pragma once

#include <cstdint>

enum : uint8_t
{
    TCP_NW_MARK_NONE = 0,
    TCP_NW_MARK_ADDRESS = 1, // a peer address
    TCP_NW_MARK_USER = 2,    // a user id, from whatever address it signs on
};

// A budget of failed sign-ons that comes back with time: what is left of it, in thousandths
// of a sign-on, as it stood at `tick` (0: it is full).
struct tcp_nw_budget
{
    int32_t left;
    uint32_t tick;
};

// What is left now of a budget `full` thousandths large that comes back at `refill_per_ms`
// thousandths a millisecond; the budget is brought up to now.
int32_t tcp_nw_budget_now(tcp_nw_budget *budget, int32_t full, int32_t refill_per_ms, uint32_t now);
// One sign-on off the budget (never below 0).
void tcp_nw_budget_spend(tcp_nw_budget *budget, int32_t full, int32_t refill_per_ms, uint32_t now);
// Whether it is below full now (the budget is left as it is).
bool tcp_nw_budget_spent(const tcp_nw_budget *budget, int32_t full, int32_t refill_per_ms, uint32_t now);

struct tcp_nw_mark
{
    uint32_t key; // the address, or the user id (0: a first frame that named none)
    uint8_t kind;
    uint16_t held;             // address: its connections in slots that have not signed on
    uint16_t waiting;          // address: its newcomers waiting for a slot
    uint16_t signed_on;        // address: its connections signed on
    uint16_t under_way;        // user: its sign-ons under way
    tcp_nw_budget budget;      // user: the failed sign-ons it may still have
    uint32_t failed_tick;      // address: its last failed sign-on; 0: none
    uint32_t standing_address; // user: where its last sign-on succeeded while it failed; 0: none
    uint32_t served_tick;      // address: when a first frame of it last went on after waiting
    uint32_t next;             // the next mark of its hash chain
};

// How long the information lasts.
struct tcp_nw_marks_rules
{
    int32_t budget;        // a user's full budget, in thousandths
    int32_t refill_per_ms; // thousandths back per millisecond (2 a second: 2)
    uint32_t failing_ms;   // an address's failed sign-on is remembered this long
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
    uint64_t forgotten; // marks of failures dropped for want of room
    uint64_t not_made;  // marks not made for want of room (the sizing never lets it happen)
};

tcp_nw_marks *tcp_nw_marks_create(uint32_t capacity, const tcp_nw_marks_rules &rules);
void tcp_nw_marks_destroy(tcp_nw_marks *marks);

// The mark of an address or of a user, or null.
tcp_nw_mark *tcp_nw_marks_find(tcp_nw_marks *marks, uint8_t kind, uint32_t key);
// The same, made when there is none (every count 0, the budget full); null only when every
// mark counts connections.
tcp_nw_mark *tcp_nw_marks_make(tcp_nw_marks *marks, uint8_t kind, uint32_t key, uint32_t now);

// The user's budget as it stands now, in thousandths (refilled, never above full), and
// whether it is below full (the user failed lately).
int32_t tcp_nw_marks_budget(tcp_nw_marks *marks, tcp_nw_mark *mark, uint32_t now);
bool tcp_nw_marks_user_failing(const tcp_nw_marks *marks, const tcp_nw_mark *mark, uint32_t now);
// One failed sign-on off the user's budget.
void tcp_nw_marks_spend(tcp_nw_marks *marks, tcp_nw_mark *mark, uint32_t now);
// Whether a sign-on from the address failed within the rules' time (null: nothing known).
bool tcp_nw_marks_address_failing(const tcp_nw_marks *marks, const tcp_nw_mark *mark, uint32_t now);

// Whether the mark carries any information now.
bool tcp_nw_marks_live(const tcp_nw_marks *marks, const tcp_nw_mark *mark, uint32_t now);
// Frees every mark that carries nothing now; at most once a second unless `force`.
void tcp_nw_marks_sweep(tcp_nw_marks *marks, uint32_t now, bool force);
// Marks in use (live or not yet swept).
uint32_t tcp_nw_marks_count(const tcp_nw_marks *marks);
