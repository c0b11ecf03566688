// tcp_nw_admission: the workstation server's policy for connections that have not signed
// on. It decides which newcomer gets a slot of the connection table and when, whose slot
// it takes when every slot is taken, and when the first frame of a connection may go on to
// the session layer as a sign-on; it remembers of peer addresses and users what those
// decisions need (tcp_nw_marks.h). It knows no socket: the server (tcp_nw_info.h) tells it
// what happens to each slot and asks it what to do, always with the tick of now, so a test
// drives it in-process with any number of addresses over any spell of time.
//
// Each rule holds back one party:
// - The idle connection: a slot is held only while it is used (the server's 30 s to sign on
//   and to finish a frame, counted from the admission; tcp_nw_admission_unsigned_ms).
// - The connection whose first frame waits for its own party's failures (below), and the
//   address that holds the most slots of connections not signed on: when every slot is
//   taken, a newcomer of an address that failed nothing lately takes the oldest slot whose
//   first frame waits; else a newcomer takes the oldest unprotected slot of that address,
//   when it holds more than the newcomer's own address.
//   Protected are a connection's first 500 ms in its slot, 5 s from the network header of a
//   frame it is sending (not one that waits), and everything the gateway holds for its own
//   reasons: a socket waiting for the box's verdict, a sign-on under way at the host.
// - The address with the most newcomers waiting: a newcomer with nothing to take yet waits
//   up to 3 s for a slot that may come free, those of an address with a user signed on
//   first, then the others, each oldest first; at most 4 a slot wait, and past
//   them the oldest waiting newcomer of the address with the most of them is refused (the
//   newcomer's own address on a tie, so that those waiting longest are not the ones refused).
// - The user whose sign-ons fail: every failed sign-on spends its user's budget (8, back at 2
//   a second); a user that failed lately has no more sign-ons under way than it has budget,
//   but from the address where it signed on since (its owner's) it goes on as soon as none
//   of it is under way, until one fails there.
// - The addresses that failed lately (a failed sign-on within a minute): every failed
//   sign-on also spends their budget (16, back at 4 a second), and a sign-on from such an
//   address goes on only while the budget has a unit beyond their sign-ons under way; the
//   units go to the waiting addresses in turn, the one served longest ago first.
// A sign-on fails when its connection ends after its first frame went on and before the
// host accepted its user. An address or user that failed nothing lately never waits.
#pragma once

#include <cstdint>

#include "gateway/shared/log_fold.h"
#include "gateway/tws_network_handle/tcp_nw_marks.h"

enum
{
    TCP_NW_ADMISSION_GRACE_MS = 500,
    TCP_NW_ADMISSION_FRAME_PROTECTION_MS = 5000,
    TCP_NW_ADMISSION_WAITING_PER_SLOT = 4,
    TCP_NW_ADMISSION_WAIT_MS = 3000,
    TCP_NW_ADMISSION_USER_BUDGET = 8,
    TCP_NW_ADMISSION_USER_BUDGET_PER_SECOND = 2,
    TCP_NW_ADMISSION_FAILING_MS = 60000,
    TCP_NW_ADMISSION_FAILING_BUDGET = 16,
    TCP_NW_ADMISSION_FAILING_BUDGET_PER_SECOND = 4,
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
    TCP_NW_SLOT_UNDER_WAY = 3, // its sign-on went on and has no verdict yet
    TCP_NW_SLOT_SIGNED_ON = 4,
};

// Why a first frame waits in the gateway: its own party failed lately.
enum tcp_nw_hold : uint8_t
{
    TCP_NW_HOLD_NONE = 0,
    TCP_NW_HOLD_USER = 1,    // its user's budget
    TCP_NW_HOLD_FAILING = 2, // its address failed lately: the budget of such addresses
    TCP_NW_HOLD_KINDS = 3,
};

struct tcp_nw_slot
{
    uint32_t serial; // of the connection holding it: calls about an earlier one are ignored
    uint32_t address;
    uint32_t user;        // the user its first frame named
    uint32_t since;       // VERDICT: when accepted; later: when admitted (its grace begins)
    uint32_t header_tick; // when a frame's network header came; 0: none on its way
    uint32_t hold_tick;   // when its first frame began to wait; 0: it does not wait
    uint8_t state;
    uint8_t hold;
    uint8_t gone;            // the server has closed it: it only waits to be freed
    uint8_t failing_counted; // its sign-on counts among those of failing addresses under way
};

// Why a newcomer is refused.
enum tcp_nw_refusal : uint8_t
{
    TCP_NW_REFUSAL_NONE = 0,
    TCP_NW_REFUSAL_FULL = 1,    // no slot may come free for it
    TCP_NW_REFUSAL_WAITED = 2,  // none came free within its wait
    TCP_NW_REFUSAL_CROWDED = 3, // the line was full and its address had the most in it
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
    // The budget of the addresses that failed lately, and their sign-ons under way.
    tcp_nw_budget failing_budget;
    uint16_t failing_under_way;
    uint16_t holding; // slots whose first frame waits
    // When the waiting newcomers and the waiting frames are next worth a look: something
    // happened, or a protection, a wait or a budget runs out then.
    uint8_t seat_due, release_due;
    uint32_t seat_tick, release_tick;
    uint16_t *order; // room to sort the slots whose first frame waits
};

tcp_nw_admission *tcp_nw_admission_create(uint16_t slots);
void tcp_nw_admission_destroy(tcp_nw_admission *admission);

// A newcomer from `address` joins the line of those waiting for a slot: its number there.
// When the line was full, the oldest of the address with the most in it is refused, the
// newcomer's own address on a tie: *refused is the number of the one refused to make room
// (else TCP_NW_ADMISSION_NO_WAITER), and TCP_NW_ADMISSION_NO_WAITER is returned when that is
// the newcomer itself.
uint16_t tcp_nw_admission_come(tcp_nw_admission *admission, uint32_t address, uint32_t now,
                               uint16_t *refused);
// A waiting newcomer that left the line otherwise (its socket is gone).
void tcp_nw_admission_leave(tcp_nw_admission *admission, uint16_t waiter);
// What becomes of the waiting newcomers now, oldest first: the number of decisions filled
// (at most `max`); each one seated or refused has left the line.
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
// The connection left its slot: a sign-on under way that ends so has failed.
void tcp_nw_admission_ended(tcp_nw_admission *admission, uint16_t slot, uint32_t serial, uint32_t now);

// The time the connection has had its slot without its sign-on going on; 0 once it went
// on (the session layer watches it then).
uint32_t tcp_nw_admission_unsigned_ms(const tcp_nw_admission *admission, uint16_t slot, uint32_t serial,
                                      uint32_t now);
// The slot's connection, when `serial` is still the one holding it; null otherwise.
const tcp_nw_slot *tcp_nw_admission_slot(const tcp_nw_admission *admission, uint16_t slot, uint32_t serial);

// Happenings about connections that have not signed on, folded per code, peer address and
// user id: the first of each at once, then a second later one count of the rest, while they
// go on. A key is only ever counted under its own entry: with every entry in an open spell,
// a happening of a key that has none is TCP_NW_FOLD_NO_ENTRY (its owner raises it on its own,
// or counts it with the others of its code).
enum
{
    TCP_NW_EVENT_FOLDS_PER_SLOT = 2,
    TCP_NW_EVENT_FOLDS_SPARE = 32,
};

enum tcp_nw_fold_verdict
{
    TCP_NW_FOLD_AT_ONCE,
    TCP_NW_FOLD_COUNTED,
    TCP_NW_FOLD_NO_ENTRY,
};

struct tcp_nw_fold_entry
{
    uint16_t code; // 0: unused
    uint32_t address;
    uint32_t user_id;
    log_fold fold;
};

struct tcp_nw_folds
{
    uint32_t count;
    tcp_nw_fold_entry *entries;
};

struct tcp_nw_folded
{
    uint16_t code;
    uint32_t address;
    uint32_t user_id;
    uint32_t count;
};

tcp_nw_folds *tcp_nw_folds_create(uint32_t count);
void tcp_nw_folds_destroy(tcp_nw_folds *folds);
tcp_nw_fold_verdict tcp_nw_folds_admit(tcp_nw_folds *folds, uint16_t code, uint32_t address, uint32_t user_id,
                                       uint32_t now);
// The folded counts due now (with `all`, every count still open); how many were filled.
// `skip_code` (0: none) is left for its own report.
uint32_t tcp_nw_folds_due(tcp_nw_folds *folds, uint32_t now, bool all, uint16_t skip_code, tcp_nw_folded *due,
                          uint32_t max);
// The count due now of one key's fold (0 when none is due or it has no fold).
uint32_t tcp_nw_folds_due_of(tcp_nw_folds *folds, uint16_t code, uint32_t address, uint32_t user_id,
                             uint32_t now);
