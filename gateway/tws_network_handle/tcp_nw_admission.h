// tcp_nw_admission: the workstation server's policy for connections that have not signed
// on. It decides which newcomer gets a slot of the connection table and when, whose slot
// it takes when every slot is taken, and when the first frame of a connection may go on to
// the session layer as a sign-on; it remembers of peer addresses and users what those
// decisions need (tcp_nw_marks.h). It knows no socket: the server (tcp_nw_info.h) tells it
// what happens to each slot and asks it what to do, always with the tick of now, so a test
// drives it in-process with any number of addresses over any spell of time.
//
// A sign-on fails when the host or the session layer refuses it, or its workstation leaves
// or breaks the protocol before the answer; an end the gateway or the host caused (a lost
// host link, a box that is full, an answer that never came) is nobody's failure. Each rule
// holds back one party:
// - The idle connection: 30 s from its admission to sign on (time its first frame waits for
//   others not counted; tcp_nw_admission_unsigned_ms), 30 s to finish a frame (the server).
// - The connection whose first frame waits for its own party's failures, and the address
//   that holds the most slots not signed on: when every slot is taken, a newcomer takes the
//   oldest slot whose first frame waits for its own user's or address's budget; else the
//   oldest unprotected slot of the address holding the most, when that is more than its own.
//   Protected are a connection's first 500 ms, 5 s from the network header of a frame on its
//   way, and what the gateway holds for others: a socket waiting for the box's verdict, a
//   sign-on under way, a first frame that waits for another party's sign-on or failures.
// - The address with the most newcomers waiting: a newcomer with nothing to take waits up to
//   3 s while a slot may come free, those of an address with a user signed on first; a full
//   line (4 a slot) refuses the oldest waiter of the address with the most of them among
//   those with no user signed on, the oldest of the line on a tie.
// - The user and the address that fail: each failed sign-on spends its user's budget, and its
//   address's unless that user failed from there within a minute; a success gives its address
//   a unit back (8 each, back at 2 a second). A party whose budget lacks a whole unit, or has
//   first frames waiting for it, is failing: its first frames wait and go on one a unit,
//   oldest first, each taking its unit, which a success or an end of nobody's doing gives
//   back. The address where a user last signed on (its owner) is spared its user's budget:
//   its sign-on waits only for another of the user under way, ahead of the others, until one
//   of the user fails from there.
// - Addresses with no success of their own (no user signed on, and their last sign-on failed
//   or there was none): every failed sign-on also spends the gateway's budget (16, back at 8
//   a second); while it is failing, their first frames wait for its units the same way, one
//   address after another. It is a hold for others unless its user failed within a minute or
//   its address's budget is not yet back to full.
// A party that failed nothing lately and has a success of its own never waits.
#pragma once

#include <cstdint>

#include "gateway/tws_network_handle/tcp_nw_marks.h"

enum
{
    TCP_NW_ADMISSION_GRACE_MS = 500,
    TCP_NW_ADMISSION_FRAME_PROTECTION_MS = 5000,
    TCP_NW_ADMISSION_WAITING_PER_SLOT = 4,
    TCP_NW_ADMISSION_WAIT_MS = 3000,
    TCP_NW_ADMISSION_PARTY_BUDGET = 8,
    TCP_NW_ADMISSION_PARTY_BUDGET_PER_SECOND = 2,
    TCP_NW_ADMISSION_FAILED_FROM_MS = 60000,
    TCP_NW_ADMISSION_GATEWAY_BUDGET = 16,
    TCP_NW_ADMISSION_GATEWAY_BUDGET_PER_SECOND = 8,
    // Marks: those that count connections (at most 6 a slot) and room for failures.
    TCP_NW_ADMISSION_MARKS_PER_SLOT = 8,
    TCP_NW_ADMISSION_MARKS_SPARE = 4096,
    TCP_NW_ADMISSION_NO_WAITER = 0xFFFF,
};

// What a slot holds.
enum : uint8_t
{
    TCP_NW_SLOT_FREE = 0,
    TCP_NW_SLOT_VERDICT = 1,   // accepted, waiting for the box's verdict
    TCP_NW_SLOT_ADMITTED = 2,  // in its slot, no sign-on gone on yet
    TCP_NW_SLOT_UNDER_WAY = 3, // its sign-on went on and has no answer yet
    TCP_NW_SLOT_SIGNED_ON = 4,
};

// Why a first frame waits in the gateway. A wait its own party's failures cause protects
// nothing and its time runs; the gateway's holds for others (tcp_nw_admission_hold_for_others)
// keep the frame's slot and stop its time.
enum tcp_nw_hold : uint8_t
{
    TCP_NW_HOLD_NONE = 0,
    TCP_NW_HOLD_USER = 1,    // its user is failing
    TCP_NW_HOLD_ADDRESS = 2, // its address is failing
    TCP_NW_HOLD_OWNER = 3,   // from its user's owner: another sign-on of the user is under way (others)
    TCP_NW_HOLD_GATEWAY = 4, // the gateway's budget is failing, its address has no success (others)
    TCP_NW_HOLD_GATEWAY_FAILED = 5, // the same, and its user failed within a minute or its address lately
    TCP_NW_HOLD_KINDS = 6,
};

// Who ended a connection whose sign-on was under way.
enum tcp_nw_end : uint8_t
{
    TCP_NW_END_NOBODY = 0, // the gateway or the host: nothing is charged
    TCP_NW_END_FAILED = 1, // refused, or left by its workstation before the answer
};

struct tcp_nw_slot
{
    uint32_t serial; // of the connection holding it: calls about an earlier one are ignored
    uint32_t address;
    uint32_t user;        // the user its first frame named
    uint32_t since;       // VERDICT: when accepted; later: when admitted, moved on by waits for others
    uint32_t header_tick; // when a frame's network header came; 0: none on its way
    uint32_t hold_tick;   // when its first frame began to wait; 0: it does not wait
    uint32_t others_tick; // when its current wait for others began; 0: none
    uint8_t state;
    uint8_t hold;
    uint8_t gone;     // the server has closed it: it only waits to be freed
    uint8_t borrowed; // the budget (a hold kind) its sign-on took a unit of as it went on
};

// Why a newcomer is refused.
enum tcp_nw_refusal : uint8_t
{
    TCP_NW_REFUSAL_NONE = 0,
    TCP_NW_REFUSAL_FULL = 1,    // no slot may come free for it
    TCP_NW_REFUSAL_WAITED = 2,  // none came free within its wait
    TCP_NW_REFUSAL_CROWDED = 3, // the line was full and it was the one to leave
};

// What becomes of a waiting newcomer (tcp_nw_admission_seat).
enum tcp_nw_seat_verdict : uint8_t
{
    TCP_NW_SEAT_FREE,  // a free slot
    TCP_NW_SEAT_TAKEN, // the slot of a connection that is to be closed for it
    TCP_NW_SEAT_REFUSED,
};

struct tcp_nw_seating
{
    uint16_t waiter; // its number in the line (tcp_nw_admission_come)
    tcp_nw_seat_verdict verdict;
    tcp_nw_refusal why;     // REFUSED
    uint16_t slot;          // FREE and TAKEN: the newcomer's slot
    uint32_t serial;        // FREE and TAKEN: the newcomer's serial there
    uint32_t victim_serial; // TAKEN: the connection that gives its slot
    uint32_t victim_address;
    uint32_t victim_user; // the user its first frame named, when it waited
    uint16_t victim_held; // slots its address held, not signed on, before it gave this one
    uint8_t victim_hold;  // why its first frame waited (TCP_NW_HOLD_NONE: it did not)
    uint16_t own_held;    // those the newcomer's address held
};

// A newcomer waiting for a slot, in the line oldest first.
struct tcp_nw_waiter
{
    uint32_t address;
    uint32_t since;
    uint16_t prev, next; // TCP_NW_ADMISSION_NO_WAITER at the ends
    uint8_t used;
};

struct tcp_nw_admission
{
    uint16_t slot_count;
    uint16_t slots_taken;
    tcp_nw_slot *slots;
    tcp_nw_marks *marks;
    uint32_t next_serial;
    // The newcomers waiting for a slot.
    tcp_nw_waiter *waiters;
    uint16_t waiter_capacity;
    uint16_t waiter_count;
    uint16_t first_waiter, last_waiter;
    // The gateway's budget of failed sign-ons, and the first frames waiting for it.
    tcp_nw_budget gateway_budget;
    uint16_t gateway_frames;
    uint16_t holding; // slots whose first frame waits
    // When the waiting newcomers and the waiting frames are next worth a look: something
    // happened, or a protection, a wait or a budget runs out then.
    uint8_t seat_due, release_due;
    uint32_t seat_tick, release_tick;
    uint16_t *order; // room to sort slots
};

tcp_nw_admission *tcp_nw_admission_create(uint16_t slots);
void tcp_nw_admission_destroy(tcp_nw_admission *admission);

// A newcomer from `address` joins the line of those waiting for a slot: its number there.
// When the line was full, one waiter leaves to make room: *refused is its number (else
// TCP_NW_ADMISSION_NO_WAITER), and TCP_NW_ADMISSION_NO_WAITER is returned when that is the
// newcomer itself.
uint16_t tcp_nw_admission_come(tcp_nw_admission *admission, uint32_t address, uint32_t now,
                               uint16_t *refused);
// A waiting newcomer that left the line otherwise (its socket is gone).
void tcp_nw_admission_leave(tcp_nw_admission *admission, uint16_t waiter);
// What becomes of the waiting newcomers now: the number of decisions filled (at most `max`);
// each one seated or refused has left the line.
uint16_t tcp_nw_admission_seat(tcp_nw_admission *admission, uint32_t now, tcp_nw_seating *decisions,
                               uint16_t max);
// A slot for a socket that never waits (the server's own admission of one socket): a free
// slot's number, or -1.
int32_t tcp_nw_admission_take_free(tcp_nw_admission *admission, uint32_t address, uint32_t now,
                                   uint32_t *serial);

// The box admitted the connection to its slot: its grace begins.
void tcp_nw_admission_admitted(tcp_nw_admission *admission, uint16_t slot, uint32_t serial, uint32_t now);
// The network header of the connection's first frame came: the frame is on its way.
void tcp_nw_admission_header(tcp_nw_admission *admission, uint16_t slot, uint32_t serial, uint32_t now);
// The connection's first whole frame, a sign-on naming `user` (0: none): whether it goes on
// now (TCP_NW_HOLD_NONE: its sign-on is under way from now) or waits, and why.
tcp_nw_hold tcp_nw_admission_first_frame(tcp_nw_admission *admission, uint16_t slot, uint32_t serial,
                                         uint32_t user, uint32_t now);
// The slots whose first frame may go on now, each under way from now; how many (at most
// `max`).
uint16_t tcp_nw_admission_released(tcp_nw_admission *admission, uint32_t now, uint16_t *slots, uint16_t max);
// The host accepted the connection's user.
void tcp_nw_admission_signed_on(tcp_nw_admission *admission, uint16_t slot, uint32_t serial, uint32_t now);
// The server closed the connection: a first frame waiting is dropped, never charged.
void tcp_nw_admission_closed(tcp_nw_admission *admission, uint16_t slot, uint32_t serial, uint32_t now);
// The connection left its slot; a sign-on under way is charged only when it `failed`.
void tcp_nw_admission_ended(tcp_nw_admission *admission, uint16_t slot, uint32_t serial, tcp_nw_end end,
                            uint32_t now);

// The time the connection has had its slot without its sign-on going on, waits for others
// not counted; 0 once it went on (the session layer watches it then) and while it waits
// for others.
uint32_t tcp_nw_admission_unsigned_ms(const tcp_nw_admission *admission, uint16_t slot, uint32_t serial,
                                      uint32_t now);
// The slot's connection, when `serial` is still the one holding it; null otherwise.
const tcp_nw_slot *tcp_nw_admission_slot(const tcp_nw_admission *admission, uint16_t slot, uint32_t serial);
// Whether a wait of this kind is the gateway's hold for others (the frame is protected and
// its time does not run) rather than its own party's doing.
bool tcp_nw_admission_hold_for_others(uint8_t hold);
