// tcp_nw_admission: the workstation server's policy for connections that have not signed
// on: which newcomer gets a slot and when, whose slot it takes when every slot is taken, and
// when a connection's first frame goes on to the session layer as a sign-on. It knows no
// socket: the server (tcp_nw_info.h) tells it what happens to each slot, with the tick of
// now, so a test drives it in-process over any number of addresses and any spell of time.
//
// A user and the address it signed on from have standing (tcp_nw_standing.h); everyone else
// is a stranger. A sign-on fails when it is refused or its workstation breaks the protocol;
// an end the gateway or the host caused is nobody's. Each rule holds back one party:
// - The pair: after an end of nobody's doing, its next sign-on goes on no sooner than 1 s
//   after that one went on.
// - The user: its sign-ons go on one at a time; its failures spend its budget (8, back at 2
//   a second), and while that lacks a unit its sign-ons without standing wait.
// - Strangers: a sign-on without standing takes a unit of the gateway's budget (as many as
//   slots, 16 at least, back at 8 a second), given back unless it failed; while the budget
//   lacks one, their first frames wait and take units in the order they came.
// - The idle connection: 30 s to sign on, waits included. When every slot is taken, a
//   newcomer takes the oldest idle slot (nothing sent past its 500 ms grace, no byte of a
//   frame within 5 s) of the address holding the most, else that of the first frame without
//   standing that waited longest for its own user, past its grace; else, while a slot may
//   come free, it waits in line up to 6 s (past a grace and a frame's 5 s); a full line (4
//   a slot) sends a stranger away, drawn at random.
// A newcomer comes in the name of standing while its address has fewer connections (and
// waiters ahead of it) than users with standing there: it is seated first, never drawn, and
// may take the slot of the stranger's first frame that waited longest for others. A sign-on
// with standing waits only for its user and its pair.
#pragma once

#include <cstdint>

#include "gateway/tws_network_handle/tcp_nw_marks.h"
#include "gateway/tws_network_handle/tcp_nw_standing.h"

enum
{
    TCP_NW_ADMISSION_GRACE_MS = 500,
    TCP_NW_ADMISSION_FRAME_PROTECTION_MS = 5000,
    TCP_NW_ADMISSION_WAITING_PER_SLOT = 4,
    TCP_NW_ADMISSION_WAIT_MS = 6000, // past a grace and a frame's protection
    TCP_NW_ADMISSION_USER_BUDGET = 8,
    TCP_NW_ADMISSION_USER_BUDGET_PER_SECOND = 2,
    TCP_NW_ADMISSION_GATEWAY_BUDGET = 16, // at least; as many as slots
    TCP_NW_ADMISSION_GATEWAY_BUDGET_PER_SECOND = 8,
    TCP_NW_ADMISSION_PACE_MS = 1000,
    // Marks: those that count connections (at most one a slot) and room for the others.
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

// Why a first frame waits in the gateway; its connection's time runs all the while.
enum tcp_nw_hold : uint8_t
{
    TCP_NW_HOLD_NONE = 0,
    TCP_NW_HOLD_PACED = 1,   // the pair's last sign-on ended by nobody's doing a moment ago
    TCP_NW_HOLD_BUSY = 2,    // another sign-on of its user is under way
    TCP_NW_HOLD_USER = 3,    // its user failed lately beyond its budget (no standing)
    TCP_NW_HOLD_GATEWAY = 4, // sign-ons without standing failed beyond the gateway's budget
    TCP_NW_HOLD_KINDS = 5,
};

// Who ended a connection whose sign-on was under way.
enum tcp_nw_end : uint8_t
{
    TCP_NW_END_NOBODY = 0, // the gateway or the host: nothing is charged, the pair is paced
    TCP_NW_END_FAILED = 1, // refused, or its workstation at fault
};

struct tcp_nw_slot
{
    uint32_t serial; // of the connection holding it: calls about an earlier one are ignored
    uint32_t address;
    uint32_t user;       // the user its first frame named
    uint32_t since;      // VERDICT: when accepted; later: when admitted
    uint32_t bytes_tick; // when the first bytes of a frame on its way came; 0: none
    uint32_t arrival;    // its first frame's number in the order they came; 0: none yet
    uint32_t went_on;    // when its sign-on went on
    uint8_t state;
    uint8_t hold;
    uint8_t gone;     // the server has closed it: it only waits to be freed
    uint8_t standing; // its first frame's user has standing at its address
    uint8_t unit;     // its sign-on holds a unit of the gateway's budget
};

// Why a newcomer is refused.
enum tcp_nw_refusal : uint8_t
{
    TCP_NW_REFUSAL_NONE = 0,
    TCP_NW_REFUSAL_FULL = 1,    // every slot is signed on or under way
    TCP_NW_REFUSAL_WAITED = 2,  // no slot came free within its wait
    TCP_NW_REFUSAL_CROWDED = 3, // the line was full and it was drawn to leave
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
    uint8_t victim_hold;  // why its first frame waited (TCP_NW_HOLD_NONE: it was idle)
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
    tcp_nw_standing *standing;
    uint32_t next_serial;
    uint32_t next_arrival;
    uint32_t random; // the state of the draw of a full line
    // The newcomers waiting for a slot.
    tcp_nw_waiter *waiters;
    uint16_t waiter_capacity;
    uint16_t waiter_count;
    uint16_t first_waiter, last_waiter;
    // The gateway's budget of sign-ons without standing, and the first frames waiting for it.
    tcp_nw_budget_rules gateway_rules;
    tcp_nw_budget gateway_budget;
    uint16_t gateway_frames;
    uint16_t gateway_lent; // units lent to sign-ons under way
    uint16_t holding;      // slots whose first frame waits
    // When the waiting newcomers and the waiting frames are next worth a look: something
    // happened, or a grace, a wait, a pace or a budget runs out then.
    uint8_t seat_due, release_due;
    uint32_t seat_tick, release_tick;
    uint16_t *order; // room to sort slots
    uint16_t *idle;  // and again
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
// The first bytes of the connection's first frame came at `now`: the frame is on its way.
void tcp_nw_admission_bytes(tcp_nw_admission *admission, uint16_t slot, uint32_t serial, uint32_t now);
// The connection's first whole frame, a sign-on naming `user` (0: none): whether it goes on
// now (TCP_NW_HOLD_NONE: its sign-on is under way from now) or waits, and why.
tcp_nw_hold tcp_nw_admission_first_frame(tcp_nw_admission *admission, uint16_t slot, uint32_t serial,
                                         uint32_t user, uint32_t now);
// The slots whose first frame may go on now, each under way from now; how many (at most
// `max`).
uint16_t tcp_nw_admission_released(tcp_nw_admission *admission, uint32_t now, uint16_t *slots, uint16_t max);
// The host accepted the connection's user: true when the pair gained its standing by it.
bool tcp_nw_admission_signed_on(tcp_nw_admission *admission, uint16_t slot, uint32_t serial, uint32_t now);
// The server closed the connection: a first frame waiting is dropped, never charged.
void tcp_nw_admission_closed(tcp_nw_admission *admission, uint16_t slot, uint32_t serial, uint32_t now);
// The connection left its slot; a sign-on under way is charged only when it `failed`: true
// when the pair lost its standing by it.
bool tcp_nw_admission_ended(tcp_nw_admission *admission, uint16_t slot, uint32_t serial, tcp_nw_end end,
                            uint32_t now);

// The time the connection has had its slot without its sign-on going on; 0 once it went on
// (the session layer watches it then).
uint32_t tcp_nw_admission_unsigned_ms(const tcp_nw_admission *admission, uint16_t slot, uint32_t serial,
                                      uint32_t now);
// The slot's connection, when `serial` is still the one holding it; null otherwise.
const tcp_nw_slot *tcp_nw_admission_slot(const tcp_nw_admission *admission, uint16_t slot, uint32_t serial);
