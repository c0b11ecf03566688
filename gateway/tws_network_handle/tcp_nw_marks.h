// tcp_nw_marks: what the workstation server remembers of peer addresses and of users for
// the admission of connections that have not signed on (tcp_nw_admission.h). A mark
// carries information only for a while: the connections its address holds in slots (signed
// on or not) or has waiting for one, the sign-ons of its user under way, a budget of failed
// sign-ons not yet back to full, the address where its user last signed on, whether an
// address's last sign-on succeeded. A mark with none of it is forgotten, and its room
// serves another.
//
// A mark that counts connections is always made (there are never more of them than the
// owner sized the table for). When no mark is free, one that remembers only failures makes
// room, the oldest first, and only when there is none, one that remembers a success; that
// is counted in `forgotten`, and the owner says so. Lookups hash the key; nothing is
// allocated after creation. One thread owns it.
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
// Whether it is below full (the budget is left as it is).
bool tcp_nw_budget_below_full(const tcp_nw_budget *budget, const tcp_nw_budget_rules &rules, uint32_t now);

struct tcp_nw_mark
{
    uint32_t key; // the address, or the user id (0: a first frame that named none)
    uint8_t kind;
    uint8_t succeeded;     // address: its last sign-on succeeded
    uint16_t held;         // address: its connections in slots that have not signed on
    uint16_t waiting;      // address: its newcomers waiting for a slot
    uint16_t signed_on;    // address: its connections signed on
    uint16_t under_way;    // user: its sign-ons under way
    uint16_t owner_frames; // user: its first frames from its owner that wait
    uint16_t held_frames;  // its first frames that wait for its budget
    tcp_nw_budget budget;  // the party's failed sign-ons (user or address)
    uint32_t owner;        // user: the address where it last signed on; 0: none
    uint32_t failed_from;  // user: the address of its last failed sign-on
    uint32_t failed_tick;  // its last failed sign-on; 0: none
    uint32_t served_tick;  // address: when a first frame of it last went on with a unit of the gateway
    uint32_t touched;      // when it last changed: the oldest makes room first
    uint32_t next;         // the next mark of its hash chain
};

// What the marks remember, and for how long.
struct tcp_nw_marks_rules
{
    tcp_nw_budget_rules budget; // of a user and of an address alike
    uint32_t failed_ms;         // a last failed sign-on is remembered this long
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
    uint64_t forgotten; // marks of failures or successes dropped for want of room
    uint64_t not_made;  // marks not made for want of room (the sizing never lets it happen)
};

tcp_nw_marks *tcp_nw_marks_create(uint32_t capacity, const tcp_nw_marks_rules &rules);
void tcp_nw_marks_destroy(tcp_nw_marks *marks);

// The mark of an address or of a user, or null.
tcp_nw_mark *tcp_nw_marks_find(tcp_nw_marks *marks, uint8_t kind, uint32_t key);
// The same, made when there is none (every count 0, the budget full); null only when every
// mark counts connections.
tcp_nw_mark *tcp_nw_marks_make(tcp_nw_marks *marks, uint8_t kind, uint32_t key, uint32_t now);

// Whether the address or user failed within the rules' time (null: nothing known), and
// whether the user's last failure then was from `address`.
bool tcp_nw_marks_failed_lately(const tcp_nw_marks *marks, const tcp_nw_mark *mark, uint32_t now);
bool tcp_nw_marks_failed_from(const tcp_nw_marks *marks, const tcp_nw_mark *user, uint32_t address,
                              uint32_t now);

// Whether the mark carries any information now.
bool tcp_nw_marks_live(const tcp_nw_marks *marks, const tcp_nw_mark *mark, uint32_t now);
// Frees every mark that carries nothing now; at most once a second unless `force`.
void tcp_nw_marks_sweep(tcp_nw_marks *marks, uint32_t now, bool force);
// Marks in use (live or not yet swept).
uint32_t tcp_nw_marks_count(const tcp_nw_marks *marks);
