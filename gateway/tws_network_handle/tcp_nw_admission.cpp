// The admission policy for connections that have not signed on (tcp_nw_admission.h): the
// slots and their states, the line of newcomers waiting for a slot and the contest for a
// full table, and the holds that decide when a first frame goes on. Every count a mark keeps
// (a user's sign-ons under way) and the gateway's count of frames waiting for its budget are
// changed here and only here, with the slot that changes them.
#include "gateway/tws_network_handle/tcp_nw_admission.h"

#include <algorithm>
#include <cstdlib>

#include "common/ea_time.h"

namespace
{
const int32_t k_unit = 1000; // a budget's unit, in thousandths
const tcp_nw_budget_rules k_user_rules = {TCP_NW_ADMISSION_USER_BUDGET * k_unit,
                                          TCP_NW_ADMISSION_USER_BUDGET_PER_SECOND};

uint32_t stamp(uint32_t now)
{
    return now != 0 ? now : 1;
}

bool elapsed(uint32_t now, uint32_t since, uint32_t span)
{
    return ea_get_tick_difference(now, since) >= span;
}

// Whether `tick` (0: none) is still to come.
bool ahead(uint32_t now, uint32_t tick)
{
    return tick != 0 && static_cast<int32_t>(tick - now) > 0;
}

bool earlier(uint32_t a, uint32_t b)
{
    return static_cast<int32_t>(a - b) < 0;
}

// Whether something happened (*due) or its tick came: then both are cleared for the look.
bool worth_a_look(uint8_t *due, uint32_t *tick, uint32_t now)
{
    if (*due == 0 && ahead(now, *tick))
        return false;
    *due = 0;
    *tick = 0;
    return true;
}

// Keeps the earliest of the ticks at which something is worth a look.
void note_tick(uint32_t *earliest, uint32_t now, uint32_t tick)
{
    if (!ahead(now, tick))
        tick = stamp(now + 1);
    if (*earliest == 0 || earlier(tick, *earliest))
        *earliest = stamp(tick);
}

tcp_nw_mark *user_mark(tcp_nw_admission *admission, uint32_t user, uint32_t now, bool make)
{
    return make ? tcp_nw_marks_make(admission->marks, TCP_NW_MARK_USER, user, now)
                : tcp_nw_marks_find(admission->marks, TCP_NW_MARK_USER, user);
}

tcp_nw_mark *pair_mark(tcp_nw_admission *admission, const tcp_nw_slot *p, uint32_t now, bool make)
{
    const uint64_t key = tcp_nw_marks_pair_key(p->user, p->address);
    return make ? tcp_nw_marks_make(admission->marks, TCP_NW_MARK_PAIR, key, now)
                : tcp_nw_marks_find(admission->marks, TCP_NW_MARK_PAIR, key);
}

// The gateway's budget holds at most its size less the units lent to sign-ons under way, so
// that a unit lent does not come back on top of a budget that refilled meanwhile.
tcp_nw_budget_rules gateway_rules(const tcp_nw_admission *admission)
{
    tcp_nw_budget_rules rules = admission->gateway_rules;
    rules.full -= admission->gateway_lent * k_unit;
    return rules;
}

tcp_nw_slot *slot_of(tcp_nw_admission *admission, uint16_t slot, uint32_t serial)
{
    return const_cast<tcp_nw_slot *>(tcp_nw_admission_slot(admission, slot, serial));
}

// The slot's first frame waits for `hold` from now (TCP_NW_HOLD_NONE: it waits no more).
void set_hold(tcp_nw_admission *admission, tcp_nw_slot *p, uint8_t hold)
{
    if (p->hold == hold)
        return;
    admission->gateway_frames += (hold == TCP_NW_HOLD_GATEWAY) - (p->hold == TCP_NW_HOLD_GATEWAY);
    admission->holding += (hold != TCP_NW_HOLD_NONE) - (p->hold != TCP_NW_HOLD_NONE);
    p->hold = hold;
    admission->seat_due = 1;
}

// A newcomer from `address` takes the free slot.
uint32_t reserve(tcp_nw_admission *admission, uint16_t slot, uint32_t address, uint32_t now)
{
    tcp_nw_slot *p = &admission->slots[slot];
    *p = tcp_nw_slot{};
    p->serial = ++admission->next_serial;
    p->address = address;
    p->since = stamp(now);
    p->state = TCP_NW_SLOT_VERDICT;
    admission->slots_taken++;
    admission->seat_due = 1;
    return p->serial;
}

void free_slot(tcp_nw_admission *admission, tcp_nw_slot *p)
{
    set_hold(admission, p, TCP_NW_HOLD_NONE);
    *p = tcp_nw_slot{};
    admission->slots_taken--;
    admission->seat_due = 1;
    admission->release_due = 1;
}

int32_t lowest_free(const tcp_nw_admission *admission)
{
    if (admission->slots_taken >= admission->slot_count)
        return -1;
    for (uint16_t i = 0; i < admission->slot_count; ++i)
    {
        if (admission->slots[i].state == TCP_NW_SLOT_FREE)
            return i;
    }
    return -1;
}

// When an admitted connection that sent nothing, or whose frame is on its way, counts as
// idle: past its grace, and 5 s after the first bytes of a frame it has not finished.
uint32_t idle_from(const tcp_nw_slot *p)
{
    uint32_t from = p->since + TCP_NW_ADMISSION_GRACE_MS;
    if (p->bytes_tick != 0 && earlier(from, p->bytes_tick + TCP_NW_ADMISSION_FRAME_PROTECTION_MS))
        from = p->bytes_tick + TCP_NW_ADMISSION_FRAME_PROTECTION_MS;
    return from;
}

uint32_t next_random(tcp_nw_admission *admission)
{
    uint32_t x = admission->random;
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    return admission->random = x;
}
} // namespace

// The line of waiting newcomers.
namespace
{
void link_waiter(tcp_nw_admission *admission, uint16_t index)
{
    tcp_nw_waiter *w = &admission->waiters[index];
    w->prev = admission->last_waiter;
    w->next = TCP_NW_ADMISSION_NO_WAITER;
    if (admission->last_waiter != TCP_NW_ADMISSION_NO_WAITER)
        admission->waiters[admission->last_waiter].next = index;
    else
        admission->first_waiter = index;
    admission->last_waiter = index;
    admission->waiter_count++;
}

void unlink_waiter(tcp_nw_admission *admission, uint16_t index)
{
    tcp_nw_waiter *w = &admission->waiters[index];
    if (w->used == 0)
        return;
    if (w->prev != TCP_NW_ADMISSION_NO_WAITER)
        admission->waiters[w->prev].next = w->next;
    else
        admission->first_waiter = w->next;
    if (w->next != TCP_NW_ADMISSION_NO_WAITER)
        admission->waiters[w->next].prev = w->prev;
    else
        admission->last_waiter = w->prev;
    *w = tcp_nw_waiter{};
    admission->waiter_count--;
    admission->seat_due = 1;
}

// Whether the waiter `w` from `address` (TCP_NW_ADMISSION_NO_WAITER: a newcomer not yet in
// line) comes in the name of standing: while the address has fewer connections (and waiters
// ahead in line) than users with standing, each newcomer may be one of them; past that it is
// a stranger like any other, so that others behind the same address gain nothing from it.
bool privileged(const tcp_nw_admission *admission, uint32_t address, uint16_t w)
{
    const uint32_t pairs = tcp_nw_standing_pairs_at(admission->standing, address);
    uint32_t used = 0;
    for (uint16_t i = 0; pairs != 0 && i < admission->slot_count && used < pairs; ++i)
    {
        const tcp_nw_slot &p = admission->slots[i];
        used += p.state != TCP_NW_SLOT_FREE && p.address == address && p.gone == 0 ? 1 : 0;
    }
    for (uint16_t i = admission->first_waiter; i != w && i != TCP_NW_ADMISSION_NO_WAITER && used < pairs;
         i = admission->waiters[i].next)
        used += admission->waiters[i].address == address ? 1 : 0;
    return used < pairs;
}

// The waiter that leaves a full line for a newcomer from `address`: drawn among the strangers
// (each the k-th met replaces the choice with a chance of 1 in k), the newcomer among them
// when it is one; the newcomer itself (TCP_NW_ADMISSION_NO_WAITER) when nobody else is.
uint16_t crowded_out(tcp_nw_admission *admission, uint32_t address)
{
    uint16_t drawn = TCP_NW_ADMISSION_NO_WAITER;
    uint32_t strangers = privileged(admission, address, TCP_NW_ADMISSION_NO_WAITER) ? 0 : 1;
    for (uint16_t i = admission->first_waiter; i != TCP_NW_ADMISSION_NO_WAITER;
         i = admission->waiters[i].next)
    {
        if (!privileged(admission, admission->waiters[i].address, i) &&
            next_random(admission) % ++strangers == 0)
            drawn = i;
    }
    return drawn;
}
} // namespace

// The first frames: whether they wait, and for what.
namespace
{
// Why the first frame of a slot would wait now, or TCP_NW_HOLD_NONE; *retry gets the
// earliest tick at which that may change by itself. With `turn`, the frame is looked at in
// its turn among those waiting, and waits for the gateway only for a unit.
tcp_nw_hold hold_of(tcp_nw_admission *admission, const tcp_nw_slot *p, uint32_t now, uint32_t *retry,
                    bool turn)
{
    const tcp_nw_mark *pair = pair_mark(admission, p, now, false);
    if (pair != nullptr && pair->pace_ms != 0 && !elapsed(now, pair->went_on, pair->pace_ms))
    {
        note_tick(retry, now, pair->went_on + pair->pace_ms);
        return TCP_NW_HOLD_PACED;
    }
    tcp_nw_mark *user = user_mark(admission, p->user, now, false);
    if (user != nullptr && user->under_way > 0)
        return TCP_NW_HOLD_BUSY;
    if (p->standing != 0)
        return TCP_NW_HOLD_NONE;
    if (user != nullptr && tcp_nw_budget_lacks_unit(&user->budget, k_user_rules, now, retry))
        return TCP_NW_HOLD_USER;
    if (tcp_nw_budget_lacks_unit(&admission->gateway_budget, gateway_rules(admission), now, retry) ||
        (!turn && admission->gateway_frames > 0))
        return TCP_NW_HOLD_GATEWAY;
    return TCP_NW_HOLD_NONE;
}

// The slot's sign-on goes on: it counts among its user's under way and, without standing,
// takes a unit of the gateway's budget.
void go_on(tcp_nw_admission *admission, tcp_nw_slot *p, uint32_t now)
{
    if (p->standing == 0)
    {
        tcp_nw_budget_spend(&admission->gateway_budget, gateway_rules(admission), now);
        admission->gateway_lent++;
        p->unit = 1;
    }
    set_hold(admission, p, TCP_NW_HOLD_NONE);
    p->state = TCP_NW_SLOT_UNDER_WAY;
    p->bytes_tick = 0;
    p->went_on = stamp(now);
    tcp_nw_mark *user = user_mark(admission, p->user, now, true);
    if (user != nullptr)
        user->under_way++;
}

enum outcome
{
    SUCCEEDED,
    FAILED,
    NOBODYS,
};

// The answer came, or the connection went: the sign-on is no longer under way. A failure
// spends its user's budget, counts against the pair's standing and keeps the gateway's unit;
// otherwise the unit goes back, and an end of nobody's doing paces the pair. True when the
// pair gained or lost its standing by it.
bool settle(tcp_nw_admission *admission, tcp_nw_slot *p, outcome how, uint32_t now)
{
    bool changed = false;
    tcp_nw_mark *user = user_mark(admission, p->user, now, how == FAILED);
    if (user != nullptr && user->under_way > 0)
        user->under_way--;
    if (how == FAILED)
    {
        if (user != nullptr)
            tcp_nw_budget_spend(&user->budget, k_user_rules, now);
        changed = tcp_nw_standing_failed(admission->standing, p->user, p->address, now);
    }
    if (p->unit != 0)
    {
        // The unit's room under the cap comes back with it, spent or not.
        tcp_nw_budget_now(&admission->gateway_budget, gateway_rules(admission), now);
        if (admission->gateway_budget.tick == 0)
            admission->gateway_budget.tick = stamp(now);
        admission->gateway_lent--;
        if (how != FAILED)
            tcp_nw_budget_give_back(&admission->gateway_budget, gateway_rules(admission), now);
    }
    tcp_nw_mark *pair = pair_mark(admission, p, now, how == NOBODYS);
    if (how == NOBODYS && pair != nullptr)
    {
        pair->pace_ms = TCP_NW_ADMISSION_PACE_MS;
        pair->went_on = p->went_on;
        pair->nobody_tick = stamp(now);
    }
    else if (how == SUCCEEDED && pair != nullptr)
        pair->pace_ms = 0;
    if (how == SUCCEEDED)
        changed = tcp_nw_standing_succeeded(admission->standing, p->user, p->address, now);
    p->unit = 0;
    admission->release_due = 1;
    return changed;
}

// The order in which waiting frames are looked at: those with standing first, then every
// other in the order the frames came.
struct release_order
{
    const tcp_nw_admission *admission;
    bool operator()(uint16_t a, uint16_t b) const
    {
        const tcp_nw_slot &x = admission->slots[a];
        const tcp_nw_slot &y = admission->slots[b];
        if (x.standing != y.standing)
            return x.standing > y.standing;
        return x.arrival < y.arrival;
    }
};
} // namespace

// The contest for a full table.
namespace
{
// What a newcomer may take now: the oldest idle slot of the address holding the most idle
// ones, the slot of the first frame without standing that has waited longest for its own user
// (its failures, or its sign-on under way) past its grace, and that of the first frame
// without standing that has waited longest for others; and whether a slot may come free later
// (one that is neither signed on nor under way).
struct seat_outlook
{
    int32_t idle; // -1: none
    uint16_t idle_count;
    int32_t own;   // -1: none
    int32_t frame; // -1: none
    bool comes_free;
};

bool waits_for_its_user(uint8_t hold)
{
    return hold == TCP_NW_HOLD_USER || hold == TCP_NW_HOLD_BUSY;
}

struct by_address
{
    const tcp_nw_admission *admission;
    bool operator()(uint16_t a, uint16_t b) const
    {
        const tcp_nw_slot &x = admission->slots[a];
        const tcp_nw_slot &y = admission->slots[b];
        if (x.address != y.address)
            return x.address < y.address;
        return earlier(x.since, y.since);
    }
};

seat_outlook outlook_of(tcp_nw_admission *admission, uint32_t now)
{
    seat_outlook out = {-1, 0, -1, -1, false};
    uint16_t idle = 0;
    for (uint16_t i = 0; i < admission->slot_count; ++i)
    {
        const tcp_nw_slot *p = &admission->slots[i];
        out.comes_free = out.comes_free || p->gone != 0 || p->state == TCP_NW_SLOT_VERDICT ||
                         p->state == TCP_NW_SLOT_ADMITTED;
        if (p->state != TCP_NW_SLOT_ADMITTED || p->gone != 0)
            continue;
        if (p->hold != TCP_NW_HOLD_NONE)
        {
            // A frame waits for its own user only past its grace: so a flood of that user's
            // connections cannot take each other's slots as fast as they come.
            if (p->standing != 0)
                continue;
            bool own = waits_for_its_user(p->hold);
            if (own && ahead(now, p->since + TCP_NW_ADMISSION_GRACE_MS))
            {
                note_tick(&admission->seat_tick, now, p->since + TCP_NW_ADMISSION_GRACE_MS);
                own = false;
            }
            int32_t *oldest = own ? &out.own : &out.frame;
            if (*oldest < 0 || p->arrival < admission->slots[*oldest].arrival)
                *oldest = i;
        }
        else if (!ahead(now, idle_from(p)))
            admission->idle[idle++] = i;
        else if (p->arrival == 0)
            note_tick(&admission->seat_tick, now, idle_from(p));
    }
    std::sort(admission->idle, admission->idle + idle, by_address{admission});
    for (uint16_t run = 0; run < idle;)
    {
        uint16_t end = run;
        while (end < idle && admission->slots[admission->idle[end]].address ==
                                 admission->slots[admission->idle[run]].address)
            ++end;
        const uint16_t count = static_cast<uint16_t>(end - run);
        if (count > out.idle_count ||
            (count == out.idle_count &&
             earlier(admission->slots[admission->idle[run]].since, admission->slots[out.idle].since)))
        {
            out.idle = admission->idle[run];
            out.idle_count = count;
        }
        run = end;
    }
    return out;
}

// Gives the newcomer `d` the slot `victim`, whose connection is to be closed.
void take_slot(tcp_nw_admission *admission, const tcp_nw_waiter &waiter, uint16_t victim, tcp_nw_seating *d,
               uint32_t now)
{
    tcp_nw_slot *p = &admission->slots[victim];
    d->verdict = TCP_NW_SEAT_TAKEN;
    d->slot = victim;
    d->victim_serial = p->serial;
    d->victim_address = p->address;
    d->victim_user = p->user;
    d->victim_hold = p->hold;
    free_slot(admission, p);
    d->serial = reserve(admission, victim, waiter.address, now);
}

// What becomes of one waiting newcomer now: true when it was seated or refused (and has left
// the line), false when it waits on.
bool seat_one(tcp_nw_admission *admission, uint16_t w, const seat_outlook &out, tcp_nw_seating *d,
              uint32_t now)
{
    const tcp_nw_waiter waiter = admission->waiters[w];
    *d = tcp_nw_seating{};
    d->waiter = w;
    const int32_t free = lowest_free(admission);
    if (free >= 0)
    {
        d->verdict = TCP_NW_SEAT_FREE;
        d->slot = static_cast<uint16_t>(free);
        d->serial = reserve(admission, d->slot, waiter.address, now);
    }
    else if (out.idle >= 0)
    {
        take_slot(admission, waiter, static_cast<uint16_t>(out.idle), d, now);
    }
    else if (out.own >= 0)
        take_slot(admission, waiter, static_cast<uint16_t>(out.own), d, now);
    else if (out.frame >= 0 && privileged(admission, admission->waiters[w].address, w))
        take_slot(admission, waiter, static_cast<uint16_t>(out.frame), d, now);
    else if (out.comes_free && !elapsed(now, waiter.since, TCP_NW_ADMISSION_WAIT_MS))
    {
        note_tick(&admission->seat_tick, now, waiter.since + TCP_NW_ADMISSION_WAIT_MS);
        return false;
    }
    else
    {
        d->verdict = TCP_NW_SEAT_REFUSED;
        d->why = out.comes_free ? TCP_NW_REFUSAL_WAITED : TCP_NW_REFUSAL_FULL;
    }
    unlink_waiter(admission, w);
    return true;
}
} // namespace

tcp_nw_admission *tcp_nw_admission_create(uint16_t slots)
{
    tcp_nw_admission *admission = static_cast<tcp_nw_admission *>(calloc(1, sizeof(tcp_nw_admission)));
    if (admission == nullptr)
        return nullptr;
    admission->slot_count = slots;
    const uint32_t room = slots == 0 ? 1 : slots;
    admission->slots = static_cast<tcp_nw_slot *>(calloc(room, sizeof(tcp_nw_slot)));
    admission->order = static_cast<uint16_t *>(calloc(room, sizeof(uint16_t)));
    admission->idle = static_cast<uint16_t *>(calloc(room, sizeof(uint16_t)));
    uint32_t waiters = room * TCP_NW_ADMISSION_WAITING_PER_SLOT;
    if (waiters >= TCP_NW_ADMISSION_NO_WAITER)
        waiters = TCP_NW_ADMISSION_NO_WAITER - 1;
    admission->waiter_capacity = static_cast<uint16_t>(waiters);
    admission->waiters = static_cast<tcp_nw_waiter *>(calloc(waiters, sizeof(tcp_nw_waiter)));
    admission->first_waiter = TCP_NW_ADMISSION_NO_WAITER;
    admission->last_waiter = TCP_NW_ADMISSION_NO_WAITER;
    admission->random = 0x9E3779B9u;
    const int32_t units = std::max<int32_t>(TCP_NW_ADMISSION_GATEWAY_BUDGET, slots);
    admission->gateway_rules = {units * k_unit, TCP_NW_ADMISSION_GATEWAY_BUDGET_PER_SECOND};
    admission->gateway_budget = tcp_nw_budget{admission->gateway_rules.full, 0};
    const tcp_nw_marks_rules rules = {k_user_rules, TCP_NW_ADMISSION_PACE_MS};
    admission->marks =
        tcp_nw_marks_create(room * TCP_NW_ADMISSION_MARKS_PER_SLOT + TCP_NW_ADMISSION_MARKS_SPARE, rules);
    admission->standing = tcp_nw_standing_create(TCP_NW_STANDING_CAPACITY);
    if (admission->slots == nullptr || admission->order == nullptr || admission->idle == nullptr ||
        admission->waiters == nullptr || admission->marks == nullptr || admission->standing == nullptr)
    {
        tcp_nw_admission_destroy(admission);
        return nullptr;
    }
    return admission;
}

void tcp_nw_admission_destroy(tcp_nw_admission *admission)
{
    if (admission == nullptr)
        return;
    free(admission->slots);
    free(admission->order);
    free(admission->idle);
    free(admission->waiters);
    tcp_nw_marks_destroy(admission->marks);
    tcp_nw_standing_destroy(admission->standing);
    free(admission);
}

uint16_t tcp_nw_admission_come(tcp_nw_admission *admission, uint32_t address, uint32_t now, uint16_t *refused)
{
    *refused = TCP_NW_ADMISSION_NO_WAITER;
    admission->random ^= now;
    if (admission->random == 0)
        admission->random = 0x9E3779B9u;
    uint16_t index = 0;
    bool due = true;
    if (admission->waiter_count >= admission->waiter_capacity)
    {
        const uint16_t crowded = crowded_out(admission, address);
        if (crowded == TCP_NW_ADMISSION_NO_WAITER)
            return TCP_NW_ADMISSION_NO_WAITER;
        // A stranger in a stranger's place changes no decision of the line: it costs no look.
        due = admission->seat_due != 0 || tcp_nw_standing_pairs_at(admission->standing, address) != 0 ||
              tcp_nw_standing_pairs_at(admission->standing, admission->waiters[crowded].address) != 0;
        unlink_waiter(admission, crowded);
        *refused = crowded;
        index = crowded;
    }
    else
        while (admission->waiters[index].used != 0)
            index++;
    admission->waiters[index] =
        tcp_nw_waiter{address, stamp(now), TCP_NW_ADMISSION_NO_WAITER, TCP_NW_ADMISSION_NO_WAITER, 1};
    link_waiter(admission, index);
    admission->seat_due = due ? 1 : 0;
    return index;
}

void tcp_nw_admission_leave(tcp_nw_admission *admission, uint16_t waiter)
{
    if (waiter < admission->waiter_capacity)
        unlink_waiter(admission, waiter);
}

uint16_t tcp_nw_admission_seat(tcp_nw_admission *admission, uint32_t now, tcp_nw_seating *decisions,
                               uint16_t max)
{
    if (admission->waiter_count == 0 || max == 0)
        return 0;
    if (!worth_a_look(&admission->seat_due, &admission->seat_tick, now))
        return 0;
    tcp_nw_marks_sweep(admission->marks, now, false);
    seat_outlook out = outlook_of(admission, now);
    // The newcomers that come in their standing's name first, then the others; each oldest
    // first.
    // Each decision sees the slots as the ones before it left them.
    uint16_t filled = 0;
    for (int pass = 0; pass < 2; ++pass)
    {
        uint16_t next = TCP_NW_ADMISSION_NO_WAITER;
        for (uint16_t w = admission->first_waiter; w != TCP_NW_ADMISSION_NO_WAITER; w = next)
        {
            next = admission->waiters[w].next;
            if (privileged(admission, admission->waiters[w].address, w) != (pass == 0))
                continue;
            if (filled == max)
            {
                admission->seat_due = 1;
                return filled;
            }
            const uint32_t address = admission->waiters[w].address;
            if (!seat_one(admission, w, out, &decisions[filled], now))
                continue;
            const tcp_nw_seating &d = decisions[filled++];
            if (d.verdict == TCP_NW_SEAT_TAKEN)
                out = outlook_of(admission, now);
            // A stranger of an address with standing that left the line, or a slot taken there,
            // may have made a later newcomer of that address one in its name: look again.
            if (pass == 1 && (tcp_nw_standing_pairs_at(admission->standing, address) != 0 ||
                              tcp_nw_standing_pairs_at(admission->standing, d.victim_address) != 0))
                pass = -1;
            if (pass == -1)
                break;
        }
    }
    return filled;
}

int32_t tcp_nw_admission_take_free(tcp_nw_admission *admission, uint32_t address, uint32_t now,
                                   uint32_t *serial)
{
    const int32_t free = lowest_free(admission);
    if (free >= 0)
        *serial = reserve(admission, static_cast<uint16_t>(free), address, now);
    return free;
}

void tcp_nw_admission_admitted(tcp_nw_admission *admission, uint16_t slot, uint32_t serial, uint32_t now)
{
    tcp_nw_slot *p = slot_of(admission, slot, serial);
    if (p == nullptr || p->state != TCP_NW_SLOT_VERDICT)
        return;
    p->state = TCP_NW_SLOT_ADMITTED;
    p->since = stamp(now);
    admission->seat_due = 1;
}

void tcp_nw_admission_bytes(tcp_nw_admission *admission, uint16_t slot, uint32_t serial, uint32_t now)
{
    tcp_nw_slot *p = slot_of(admission, slot, serial);
    if (p != nullptr && p->state == TCP_NW_SLOT_ADMITTED && p->hold == TCP_NW_HOLD_NONE && p->gone == 0)
        p->bytes_tick = stamp(now);
}

tcp_nw_hold tcp_nw_admission_first_frame(tcp_nw_admission *admission, uint16_t slot, uint32_t serial,
                                         uint32_t user, uint32_t now)
{
    tcp_nw_slot *p = slot_of(admission, slot, serial);
    if (p == nullptr || p->state != TCP_NW_SLOT_ADMITTED || p->hold != TCP_NW_HOLD_NONE || p->gone != 0)
        return TCP_NW_HOLD_NONE;
    p->user = user;
    p->arrival = ++admission->next_arrival;
    p->standing = tcp_nw_standing_has(admission->standing, user, p->address) ? 1 : 0;
    p->bytes_tick = 0;
    uint32_t retry = 0;
    const tcp_nw_hold hold = hold_of(admission, p, now, &retry, false);
    if (hold == TCP_NW_HOLD_NONE)
    {
        go_on(admission, p, now);
        return hold;
    }
    set_hold(admission, p, hold);
    admission->release_due = 1;
    if (retry != 0)
        note_tick(&admission->release_tick, now, retry);
    return hold;
}

uint16_t tcp_nw_admission_released(tcp_nw_admission *admission, uint32_t now, uint16_t *slots, uint16_t max)
{
    if (admission->holding == 0 || max == 0)
        return 0;
    if (!worth_a_look(&admission->release_due, &admission->release_tick, now))
        return 0;
    uint16_t *waiting = admission->order;
    uint16_t count = 0;
    for (uint16_t i = 0; i < admission->slot_count && count < admission->holding; ++i)
    {
        if (admission->slots[i].hold != TCP_NW_HOLD_NONE)
            waiting[count++] = i;
    }
    std::sort(waiting, waiting + count, release_order{admission});
    uint16_t released = 0;
    for (uint16_t i = 0; i < count && released < max; ++i)
    {
        tcp_nw_slot *p = &admission->slots[waiting[i]];
        uint32_t retry = 0;
        const tcp_nw_hold hold = hold_of(admission, p, now, &retry, true);
        if (retry != 0)
            note_tick(&admission->release_tick, now, retry);
        if (hold != TCP_NW_HOLD_NONE)
        {
            set_hold(admission, p, hold); // the reason may change while it waits
            continue;
        }
        go_on(admission, p, now);
        slots[released++] = waiting[i];
    }
    if (released == max)
        admission->release_due = 1;
    return released;
}

bool tcp_nw_admission_signed_on(tcp_nw_admission *admission, uint16_t slot, uint32_t serial, uint32_t now)
{
    tcp_nw_slot *p = slot_of(admission, slot, serial);
    if (p == nullptr || p->state == TCP_NW_SLOT_SIGNED_ON)
        return false;
    set_hold(admission, p, TCP_NW_HOLD_NONE);
    const bool gained = p->state == TCP_NW_SLOT_UNDER_WAY && settle(admission, p, SUCCEEDED, now);
    p->state = TCP_NW_SLOT_SIGNED_ON;
    admission->seat_due = 1;
    admission->release_due = 1;
    return gained;
}

void tcp_nw_admission_closed(tcp_nw_admission *admission, uint16_t slot, uint32_t serial, uint32_t now)
{
    (void)now;
    tcp_nw_slot *p = slot_of(admission, slot, serial);
    if (p == nullptr || p->gone != 0)
        return;
    set_hold(admission, p, TCP_NW_HOLD_NONE);
    p->gone = 1;
    admission->seat_due = 1;
}

bool tcp_nw_admission_ended(tcp_nw_admission *admission, uint16_t slot, uint32_t serial, tcp_nw_end end,
                            uint32_t now)
{
    tcp_nw_slot *p = slot_of(admission, slot, serial);
    if (p == nullptr)
        return false;
    const bool lost = p->state == TCP_NW_SLOT_UNDER_WAY &&
                      settle(admission, p, end == TCP_NW_END_FAILED ? FAILED : NOBODYS, now);
    free_slot(admission, p);
    return lost;
}

uint32_t tcp_nw_admission_unsigned_ms(const tcp_nw_admission *admission, uint16_t slot, uint32_t serial,
                                      uint32_t now)
{
    const tcp_nw_slot *p = tcp_nw_admission_slot(admission, slot, serial);
    if (p == nullptr || p->state != TCP_NW_SLOT_ADMITTED)
        return 0;
    return ea_get_tick_difference(now, p->since);
}

const tcp_nw_slot *tcp_nw_admission_slot(const tcp_nw_admission *admission, uint16_t slot, uint32_t serial)
{
    if (slot >= admission->slot_count)
        return nullptr;
    const tcp_nw_slot *p = &admission->slots[slot];
    return p->state != TCP_NW_SLOT_FREE && p->serial == serial ? p : nullptr;
}
