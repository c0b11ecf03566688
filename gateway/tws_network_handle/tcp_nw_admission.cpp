// The admission policy for connections that have not signed on (tcp_nw_admission.h): the
// slots and their states, the line of newcomers waiting for a slot and the contest for a
// full table, and the budgets of failed sign-ons that decide whether a first frame goes on.
// Every count a mark keeps (an address's slots and newcomers, a user's sign-ons under way,
// the units its released sign-ons hold) is changed here and only here, with the slot or
// newcomer that changes it.
#include "gateway/tws_network_handle/tcp_nw_admission.h"

#include <algorithm>
#include <cstdlib>

#include "common/ea_time.h"

namespace
{
const int32_t k_unit = 1000; // a budget's unit, in thousandths
const tcp_nw_budget_rules k_party_rules = {TCP_NW_ADMISSION_PARTY_BUDGET * k_unit,
                                           TCP_NW_ADMISSION_PARTY_BUDGET_PER_SECOND};
const tcp_nw_budget_rules k_gateway_rules = {TCP_NW_ADMISSION_GATEWAY_BUDGET * k_unit,
                                             TCP_NW_ADMISSION_GATEWAY_BUDGET_PER_SECOND};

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

tcp_nw_mark *address_mark(tcp_nw_admission *admission, uint32_t address)
{
    return tcp_nw_marks_find(admission->marks, TCP_NW_MARK_ADDRESS, address);
}

tcp_nw_mark *user_mark(tcp_nw_admission *admission, uint32_t user)
{
    return tcp_nw_marks_find(admission->marks, TCP_NW_MARK_USER, user);
}

uint16_t held_by(tcp_nw_admission *admission, uint32_t address)
{
    const tcp_nw_mark *mark = address_mark(admission, address);
    return mark != nullptr ? mark->held : 0;
}

bool signed_on_at(tcp_nw_admission *admission, uint32_t address)
{
    const tcp_nw_mark *mark = address_mark(admission, address);
    return mark != nullptr && mark->signed_on > 0;
}

// A success of its own: a user signed on from it now, or its last sign-on succeeded.
bool has_success(const tcp_nw_mark *address)
{
    return address != nullptr && (address->signed_on > 0 || address->succeeded != 0);
}

bool own_hold(uint8_t hold)
{
    return hold == TCP_NW_HOLD_USER || hold == TCP_NW_HOLD_ADDRESS || hold == TCP_NW_HOLD_GATEWAY_FAILED;
}

bool gateway_hold(uint8_t hold)
{
    return hold == TCP_NW_HOLD_GATEWAY || hold == TCP_NW_HOLD_GATEWAY_FAILED;
}

tcp_nw_slot *slot_of(tcp_nw_admission *admission, uint16_t slot, uint32_t serial)
{
    return const_cast<tcp_nw_slot *>(tcp_nw_admission_slot(admission, slot, serial));
}

// The budget a unit of which a sign-on of the slot holds for a wait of kind `hold`; null when
// none (or its mark could not be made).
tcp_nw_budget *budget_of(tcp_nw_admission *admission, const tcp_nw_slot *p, uint8_t hold, uint32_t now)
{
    tcp_nw_mark *mark = nullptr;
    if (hold == TCP_NW_HOLD_USER)
        mark = tcp_nw_marks_make(admission->marks, TCP_NW_MARK_USER, p->user, now);
    else if (hold == TCP_NW_HOLD_ADDRESS)
        mark = tcp_nw_marks_make(admission->marks, TCP_NW_MARK_ADDRESS, p->address, now);
    else if (gateway_hold(hold))
        return &admission->gateway_budget;
    return mark != nullptr ? &mark->budget : nullptr;
}

// The count of first frames waiting for a hold of kind `hold` that the slot's is one of:
// its user's (its budget, or the user's other sign-on from its owner), its address's, the
// gateway's; null when none (or its mark could not be made).
uint16_t *waiting_for(tcp_nw_admission *admission, const tcp_nw_slot *p, uint8_t hold, uint32_t now)
{
    tcp_nw_mark *mark = nullptr;
    if (hold == TCP_NW_HOLD_USER || hold == TCP_NW_HOLD_OWNER)
        mark = tcp_nw_marks_make(admission->marks, TCP_NW_MARK_USER, p->user, now);
    else if (hold == TCP_NW_HOLD_ADDRESS)
        mark = tcp_nw_marks_make(admission->marks, TCP_NW_MARK_ADDRESS, p->address, now);
    else if (gateway_hold(hold))
        return &admission->gateway_frames;
    if (mark == nullptr)
        return nullptr;
    return hold == TCP_NW_HOLD_OWNER ? &mark->owner_frames : &mark->held_frames;
}

// The slot's first frame waits for `hold` from now (TCP_NW_HOLD_NONE: it waits no more). Its
// place among the waiting frames is kept while the reason changes; a wait for others stops
// its time, which goes on where it stopped when that wait ends.
void set_hold(tcp_nw_admission *admission, tcp_nw_slot *p, uint8_t hold, uint32_t now)
{
    if (p->hold == hold)
        return;
    if (p->others_tick != 0)
        p->since += ea_get_tick_difference(now, p->others_tick);
    p->others_tick = 0;
    uint16_t *before = waiting_for(admission, p, p->hold, now);
    if (before != nullptr && *before > 0)
        (*before)--;
    if (hold == TCP_NW_HOLD_NONE)
    {
        p->hold = TCP_NW_HOLD_NONE;
        p->hold_tick = 0;
        admission->holding--;
        return;
    }
    if (p->hold == TCP_NW_HOLD_NONE)
    {
        p->hold_tick = stamp(now);
        admission->holding++;
    }
    p->hold = hold;
    if (tcp_nw_admission_hold_for_others(hold))
        p->others_tick = stamp(now);
    uint16_t *after = waiting_for(admission, p, hold, now);
    if (after != nullptr)
        (*after)++;
    admission->seat_due = 1;
}

// A newcomer from `address` takes the free slot: its address's mark counts it.
uint32_t reserve(tcp_nw_admission *admission, uint16_t slot, uint32_t address, uint32_t now)
{
    tcp_nw_slot *p = &admission->slots[slot];
    *p = tcp_nw_slot{};
    p->serial = ++admission->next_serial;
    p->address = address;
    p->since = stamp(now);
    p->state = TCP_NW_SLOT_VERDICT;
    admission->slots_taken++;
    tcp_nw_mark *mark = tcp_nw_marks_make(admission->marks, TCP_NW_MARK_ADDRESS, address, now);
    if (mark != nullptr)
        mark->held++;
    admission->seat_due = 1;
    return p->serial;
}

// Frees the slot; its address's mark no longer counts it.
void free_slot(tcp_nw_admission *admission, tcp_nw_slot *p, uint32_t now)
{
    set_hold(admission, p, TCP_NW_HOLD_NONE, now);
    tcp_nw_mark *mark = address_mark(admission, p->address);
    if (mark != nullptr)
    {
        uint16_t &count = p->state == TCP_NW_SLOT_SIGNED_ON ? mark->signed_on : mark->held;
        if (count > 0)
            count--;
    }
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

// When an admitted connection's protection ends: its grace, and the time a frame on its way
// keeps it (a first frame that waits for its own failures keeps nothing).
uint32_t protected_until(const tcp_nw_slot *p)
{
    uint32_t until = p->since + TCP_NW_ADMISSION_GRACE_MS;
    if (p->header_tick != 0 && earlier(until, p->header_tick + TCP_NW_ADMISSION_FRAME_PROTECTION_MS))
        until = p->header_tick + TCP_NW_ADMISSION_FRAME_PROTECTION_MS;
    return until;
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
    tcp_nw_mark *mark = address_mark(admission, w->address);
    if (mark != nullptr && mark->waiting > 0)
        mark->waiting--;
    *w = tcp_nw_waiter{};
    admission->waiter_count--;
    admission->seat_due = 1;
}

uint16_t waiting_at(tcp_nw_admission *admission, uint32_t address)
{
    const tcp_nw_mark *mark = address_mark(admission, address);
    return mark != nullptr ? mark->waiting : 0;
}

// The waiter that leaves a full line for a newcomer from `address`. Those of addresses with a
// user signed on are spared while others wait (and the newcomer itself leaves when it has
// none and every waiter's address has); of the rest, the oldest of the address with the
// most waiting, counting the newcomer with its own, and on a tie the oldest of them, so that
// a newcomer stands the same chance as each connection of a flood.
uint16_t crowded_out(tcp_nw_admission *admission, uint32_t address)
{
    const bool newcomer_spared = signed_on_at(admission, address);
    bool any_unspared = false;
    for (uint16_t i = admission->first_waiter; i != TCP_NW_ADMISSION_NO_WAITER && !any_unspared;
         i = admission->waiters[i].next)
        any_unspared = !signed_on_at(admission, admission->waiters[i].address);
    if (!any_unspared && !newcomer_spared)
        return TCP_NW_ADMISSION_NO_WAITER;
    // The pool the one leaving comes from: the unspared, or everyone when none is.
    auto in_pool = [&](uint32_t a) { return !any_unspared || !signed_on_at(admission, a); };
    uint16_t most = 0;
    for (uint16_t i = admission->first_waiter; i != TCP_NW_ADMISSION_NO_WAITER;
         i = admission->waiters[i].next)
    {
        const uint32_t a = admission->waiters[i].address;
        if (a != address && in_pool(a))
            most = std::max(most, waiting_at(admission, a));
    }
    const bool own_counts = in_pool(address);
    const bool own_most = own_counts && waiting_at(admission, address) + 1 > most;
    for (uint16_t i = admission->first_waiter; i != TCP_NW_ADMISSION_NO_WAITER;
         i = admission->waiters[i].next)
    {
        const uint32_t a = admission->waiters[i].address;
        if (own_most ? a == address : (a != address && in_pool(a) && waiting_at(admission, a) == most))
            return i;
    }
    return TCP_NW_ADMISSION_NO_WAITER;
}
} // namespace

// The first frames: whether they wait, and for what.
namespace
{
// Whether a party's first frame waits for its budget: the budget lacks a whole unit, or
// `waiting` frames wait for it already (a frame looked at in its turn counts none).
bool budget_holds(tcp_nw_budget *budget, const tcp_nw_budget_rules &rules, uint16_t waiting, uint32_t now,
                  uint32_t *retry)
{
    return tcp_nw_budget_lacks_unit(budget, rules, now, retry) || waiting > 0;
}

// Why the first frame of a slot would wait now, or TCP_NW_HOLD_NONE; *retry gets the
// earliest tick at which that may change by itself. With `turn`, the frame is looked at in
// its turn among those waiting, and waits only for a unit.
tcp_nw_hold hold_of(tcp_nw_admission *admission, const tcp_nw_slot *p, uint32_t now, uint32_t *retry,
                    bool turn)
{
    tcp_nw_mark *user = user_mark(admission, p->user);
    if (user != nullptr && user->owner != 0 && user->owner == p->address)
        return user->under_way > 0 ? TCP_NW_HOLD_OWNER : TCP_NW_HOLD_NONE;
    if (user != nullptr && (user->owner_frames > 0 || budget_holds(&user->budget, k_party_rules,
                                                                   turn ? 0 : user->held_frames, now, retry)))
        return TCP_NW_HOLD_USER;
    tcp_nw_mark *address = address_mark(admission, p->address);
    if (address != nullptr &&
        budget_holds(&address->budget, k_party_rules, turn ? 0 : address->held_frames, now, retry))
        return TCP_NW_HOLD_ADDRESS;
    if (has_success(address) || !budget_holds(&admission->gateway_budget, k_gateway_rules,
                                              turn ? 0 : admission->gateway_frames, now, retry))
        return TCP_NW_HOLD_NONE;
    return tcp_nw_marks_failed_lately(admission->marks, user, now) ||
                   (address != nullptr && tcp_nw_budget_below_full(&address->budget, k_party_rules, now))
               ? TCP_NW_HOLD_GATEWAY_FAILED
               : TCP_NW_HOLD_GATEWAY;
}

// Whether a frame that waited for `hold` takes a unit of that budget as it goes on: its own
// party's; the gateway's, unless its address has had a success meanwhile.
bool takes_unit(tcp_nw_admission *admission, const tcp_nw_slot *p, uint8_t hold)
{
    if (gateway_hold(hold))
        return !has_success(address_mark(admission, p->address));
    return own_hold(hold);
}

const tcp_nw_budget_rules &rules_of(uint8_t hold)
{
    return gateway_hold(hold) ? k_gateway_rules : k_party_rules;
}

// The slot's sign-on goes on: it counts among its user's under way, and when it waited for a
// budget it takes a unit of it, given back if it succeeds or ends by nobody's doing.
void go_on(tcp_nw_admission *admission, tcp_nw_slot *p, uint32_t now)
{
    tcp_nw_budget *budget =
        takes_unit(admission, p, p->hold) ? budget_of(admission, p, p->hold, now) : nullptr;
    if (budget != nullptr)
    {
        tcp_nw_budget_spend(budget, rules_of(p->hold), now);
        p->borrowed = p->hold;
    }
    set_hold(admission, p, TCP_NW_HOLD_NONE, now);
    p->state = TCP_NW_SLOT_UNDER_WAY;
    p->header_tick = 0;
    tcp_nw_mark *user = tcp_nw_marks_make(admission->marks, TCP_NW_MARK_USER, p->user, now);
    if (user != nullptr)
        user->under_way++;
    admission->release_due = 1;
}

// A failed sign-on spends its user's budget and the gateway's, and its address's unless that
// user failed from there lately (so one workstation retrying a stale password is its user's
// alone), but for the unit it took as it went on; its address's last sign-on has failed, and
// its user's owner is no longer there.
void charge_failure(tcp_nw_admission *admission, const tcp_nw_slot *p, uint32_t now)
{
    tcp_nw_mark *user = tcp_nw_marks_make(admission->marks, TCP_NW_MARK_USER, p->user, now);
    bool again_from_there = false;
    if (user != nullptr)
    {
        if (p->borrowed != TCP_NW_HOLD_USER)
            tcp_nw_budget_spend(&user->budget, k_party_rules, now);
        again_from_there = tcp_nw_marks_failed_from(admission->marks, user, p->address, now);
        user->failed_from = p->address;
        user->failed_tick = stamp(now);
        if (user->owner == p->address)
            user->owner = 0;
    }
    tcp_nw_mark *address = tcp_nw_marks_make(admission->marks, TCP_NW_MARK_ADDRESS, p->address, now);
    if (address != nullptr)
    {
        if (!again_from_there && p->borrowed != TCP_NW_HOLD_ADDRESS)
            tcp_nw_budget_spend(&address->budget, k_party_rules, now);
        address->succeeded = 0;
    }
    if (!gateway_hold(p->borrowed))
        tcp_nw_budget_spend(&admission->gateway_budget, k_gateway_rules, now);
}

// The answer came, or the connection went: the sign-on is no longer under way; the unit it
// took goes back unless it failed, and a failure is charged.
void leave_under_way(tcp_nw_admission *admission, tcp_nw_slot *p, tcp_nw_end end, uint32_t now)
{
    tcp_nw_mark *user = user_mark(admission, p->user);
    if (user != nullptr && user->under_way > 0)
        user->under_way--;
    if (end == TCP_NW_END_FAILED)
        charge_failure(admission, p, now);
    else if (p->borrowed != TCP_NW_HOLD_NONE)
    {
        tcp_nw_budget *budget = budget_of(admission, p, p->borrowed, now);
        if (budget != nullptr)
            tcp_nw_budget_give_back(budget, rules_of(p->borrowed), now);
    }
    p->borrowed = TCP_NW_HOLD_NONE;
    admission->release_due = 1;
}

// A success gives its address a unit back and makes it its user's owner.
void credit_success(tcp_nw_admission *admission, const tcp_nw_slot *p, uint32_t now)
{
    tcp_nw_mark *address = tcp_nw_marks_make(admission->marks, TCP_NW_MARK_ADDRESS, p->address, now);
    if (address != nullptr)
    {
        tcp_nw_budget_give_back(&address->budget, k_party_rules, now);
        address->succeeded = 1;
    }
    tcp_nw_mark *user = tcp_nw_marks_make(admission->marks, TCP_NW_MARK_USER, p->user, now);
    if (user != nullptr)
        user->owner = p->address;
}

// The order in which waiting frames are looked at: the owners' first; then those waiting for
// their own party's budget, oldest first; then those waiting for the gateway's, of addresses
// that did not fail lately before those that did, and of each the address served longest
// ago first (one that never was, first of all), and of it the oldest.
struct release_order
{
    tcp_nw_admission *admission;
    static int rank(uint8_t hold)
    {
        switch (hold)
        {
        case TCP_NW_HOLD_OWNER:
            return 0;
        case TCP_NW_HOLD_GATEWAY:
            return 2;
        case TCP_NW_HOLD_GATEWAY_FAILED:
            return 3;
        default:
            return 1;
        }
    }
    uint32_t served(const tcp_nw_slot &p) const
    {
        const tcp_nw_mark *mark = address_mark(admission, p.address);
        return mark != nullptr ? mark->served_tick : 0;
    }
    bool operator()(uint16_t a, uint16_t b) const
    {
        const tcp_nw_slot &x = admission->slots[a];
        const tcp_nw_slot &y = admission->slots[b];
        if (rank(x.hold) != rank(y.hold))
            return rank(x.hold) < rank(y.hold);
        if (gateway_hold(x.hold) && served(x) != served(y))
            return served(x) == 0 || (served(y) != 0 && earlier(served(x), served(y)));
        if (x.hold_tick != y.hold_tick)
            return earlier(x.hold_tick, y.hold_tick);
        return a < b;
    }
};

// Whether an address had a frame go on among the first `count` of a call.
bool served_in_call(const tcp_nw_admission *admission, const uint16_t *slots, uint16_t count,
                    uint32_t address)
{
    for (uint16_t j = 0; j < count; ++j)
    {
        if (admission->slots[slots[j]].address == address)
            return true;
    }
    return false;
}
} // namespace

// The contest for a full table.
namespace
{
// What the newcomers may take now, and whether something may come free for them later.
struct seat_outlook
{
    uint16_t count;               // the slots that may be taken now, best first, in admission->order
    bool comes_free;              // a connection the server closed
    bool own_soon;                // a frame waiting for its own failures, inside its grace
    uint16_t most_held_protected; // slots not signed on of the address holding the most, among protected ones
};

// The slots a newcomer may take, best first: those whose first frame waits for its own
// party's failures, oldest first; then those of the address holding the most slots not signed
// on, the oldest first.
struct take_order
{
    tcp_nw_admission *admission;
    bool operator()(uint16_t a, uint16_t b) const
    {
        const tcp_nw_slot &x = admission->slots[a];
        const tcp_nw_slot &y = admission->slots[b];
        const bool wx = own_hold(x.hold), wy = own_hold(y.hold);
        if (wx != wy)
            return wx;
        if (wx && x.hold_tick != y.hold_tick)
            return earlier(x.hold_tick, y.hold_tick);
        const uint16_t hx = held_by(admission, x.address), hy = held_by(admission, y.address);
        if (hx != hy)
            return hx > hy;
        if (x.since != y.since)
            return earlier(x.since, y.since);
        return a < b;
    }
};

seat_outlook outlook_of(tcp_nw_admission *admission, uint32_t now)
{
    seat_outlook out = {0, false, false, 0};
    for (uint16_t i = 0; i < admission->slot_count; ++i)
    {
        const tcp_nw_slot *p = &admission->slots[i];
        if (p->gone != 0)
        {
            out.comes_free = true;
            continue;
        }
        const bool verdict = p->state == TCP_NW_SLOT_VERDICT;
        if ((p->state != TCP_NW_SLOT_ADMITTED && !verdict) || tcp_nw_admission_hold_for_others(p->hold))
            continue;
        const uint32_t until = own_hold(p->hold) ? p->since + TCP_NW_ADMISSION_GRACE_MS : protected_until(p);
        if (!verdict && !ahead(now, until))
        {
            admission->order[out.count++] = i;
            continue;
        }
        if (own_hold(p->hold))
            out.own_soon = true;
        else
            out.most_held_protected = std::max(out.most_held_protected, held_by(admission, p->address));
        if (!verdict)
            note_tick(&admission->seat_tick, now, until);
    }
    std::sort(admission->order, admission->order + out.count, take_order{admission});
    return out;
}

// Gives the newcomer `d` the slot of the best connection it may take, when there is one.
bool take_slot(tcp_nw_admission *admission, const tcp_nw_waiter &waiter, const seat_outlook &out,
               tcp_nw_seating *d, uint32_t now)
{
    if (out.count == 0)
        return false;
    tcp_nw_slot *victim = &admission->slots[admission->order[0]];
    if (!own_hold(victim->hold) && held_by(admission, victim->address) <= d->own_held)
        return false;
    d->verdict = TCP_NW_SEAT_TAKEN;
    d->slot = admission->order[0];
    d->victim_serial = victim->serial;
    d->victim_address = victim->address;
    d->victim_user = victim->user;
    d->victim_held = held_by(admission, victim->address);
    d->victim_hold = victim->hold;
    free_slot(admission, victim, now);
    d->serial = reserve(admission, d->slot, waiter.address, now);
    return true;
}

// What becomes of one waiting newcomer now: true when it was seated or refused (and has left
// the line), false when it waits on.
bool seat_one(tcp_nw_admission *admission, uint16_t w, const seat_outlook &out, tcp_nw_seating *d,
              uint32_t now)
{
    const tcp_nw_waiter waiter = admission->waiters[w];
    *d = tcp_nw_seating{};
    d->waiter = w;
    d->own_held = held_by(admission, waiter.address);
    const int32_t free = lowest_free(admission);
    if (free >= 0)
    {
        d->verdict = TCP_NW_SEAT_FREE;
        d->slot = static_cast<uint16_t>(free);
        d->serial = reserve(admission, d->slot, waiter.address, now);
    }
    else if (!take_slot(admission, waiter, out, d, now))
    {
        const bool may_come_free = out.comes_free || out.own_soon || out.most_held_protected > d->own_held;
        if (may_come_free && !elapsed(now, waiter.since, TCP_NW_ADMISSION_WAIT_MS))
        {
            note_tick(&admission->seat_tick, now, waiter.since + TCP_NW_ADMISSION_WAIT_MS);
            return false;
        }
        d->verdict = TCP_NW_SEAT_REFUSED;
        d->why = may_come_free ? TCP_NW_REFUSAL_WAITED : TCP_NW_REFUSAL_FULL;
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
    uint32_t waiters = room * TCP_NW_ADMISSION_WAITING_PER_SLOT;
    if (waiters >= TCP_NW_ADMISSION_NO_WAITER)
        waiters = TCP_NW_ADMISSION_NO_WAITER - 1;
    admission->waiter_capacity = static_cast<uint16_t>(waiters);
    admission->waiters = static_cast<tcp_nw_waiter *>(calloc(waiters, sizeof(tcp_nw_waiter)));
    admission->first_waiter = TCP_NW_ADMISSION_NO_WAITER;
    admission->last_waiter = TCP_NW_ADMISSION_NO_WAITER;
    admission->gateway_budget = tcp_nw_budget{k_gateway_rules.full, 0};
    const tcp_nw_marks_rules rules = {k_party_rules, TCP_NW_ADMISSION_FAILED_FROM_MS};
    admission->marks =
        tcp_nw_marks_create(room * TCP_NW_ADMISSION_MARKS_PER_SLOT + TCP_NW_ADMISSION_MARKS_SPARE, rules);
    if (admission->slots == nullptr || admission->order == nullptr || admission->waiters == nullptr ||
        admission->marks == nullptr)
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
    free(admission->waiters);
    tcp_nw_marks_destroy(admission->marks);
    free(admission);
}

uint16_t tcp_nw_admission_come(tcp_nw_admission *admission, uint32_t address, uint32_t now, uint16_t *refused)
{
    *refused = TCP_NW_ADMISSION_NO_WAITER;
    if (admission->waiter_count >= admission->waiter_capacity)
    {
        const uint16_t crowded = crowded_out(admission, address);
        if (crowded == TCP_NW_ADMISSION_NO_WAITER)
            return TCP_NW_ADMISSION_NO_WAITER;
        unlink_waiter(admission, crowded);
        *refused = crowded;
    }
    uint16_t index = 0;
    while (admission->waiters[index].used != 0)
        index++;
    tcp_nw_waiter *w = &admission->waiters[index];
    *w = tcp_nw_waiter{address, stamp(now), TCP_NW_ADMISSION_NO_WAITER, TCP_NW_ADMISSION_NO_WAITER, 1};
    link_waiter(admission, index);
    tcp_nw_mark *mark = tcp_nw_marks_make(admission->marks, TCP_NW_MARK_ADDRESS, address, now);
    if (mark != nullptr)
        mark->waiting++;
    admission->seat_due = 1;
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
    // The newcomers of an address with a user signed on first, then the others; each oldest
    // first. Each decision sees the slots as the ones before it left them.
    uint16_t filled = 0;
    for (int pass = 0; pass < 2; ++pass)
    {
        uint16_t next = TCP_NW_ADMISSION_NO_WAITER;
        for (uint16_t w = admission->first_waiter; w != TCP_NW_ADMISSION_NO_WAITER; w = next)
        {
            next = admission->waiters[w].next;
            if (signed_on_at(admission, admission->waiters[w].address) != (pass == 0))
                continue;
            if (filled == max)
            {
                admission->seat_due = 1;
                return filled;
            }
            if (!seat_one(admission, w, out, &decisions[filled], now))
                continue;
            if (decisions[filled++].verdict != TCP_NW_SEAT_REFUSED)
                out = outlook_of(admission, now);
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

void tcp_nw_admission_header(tcp_nw_admission *admission, uint16_t slot, uint32_t serial, uint32_t now)
{
    tcp_nw_slot *p = slot_of(admission, slot, serial);
    if (p != nullptr && p->state == TCP_NW_SLOT_ADMITTED && p->hold == TCP_NW_HOLD_NONE && p->gone == 0)
        p->header_tick = stamp(now);
}

tcp_nw_hold tcp_nw_admission_first_frame(tcp_nw_admission *admission, uint16_t slot, uint32_t serial,
                                         uint32_t user, uint32_t now)
{
    tcp_nw_slot *p = slot_of(admission, slot, serial);
    if (p == nullptr || p->state != TCP_NW_SLOT_ADMITTED || p->hold != TCP_NW_HOLD_NONE || p->gone != 0)
        return TCP_NW_HOLD_NONE;
    p->user = user;
    uint32_t retry = 0;
    const tcp_nw_hold hold = hold_of(admission, p, now, &retry, false);
    if (hold == TCP_NW_HOLD_NONE)
    {
        go_on(admission, p, now);
        return hold;
    }
    // A frame waiting for its own failures keeps nothing; one waiting for others keeps all.
    p->header_tick = 0;
    set_hold(admission, p, hold, now);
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
        // The gateway's units go to one frame an address a call, so that no address queues
        // another behind its frames; its turn comes again in the next call.
        const bool gateway = gateway_hold(p->hold) && takes_unit(admission, p, p->hold);
        if (gateway && served_in_call(admission, slots, released, p->address))
        {
            admission->release_due = 1;
            continue;
        }
        uint32_t retry = 0;
        const tcp_nw_hold hold = hold_of(admission, p, now, &retry, true);
        if (retry != 0)
            note_tick(&admission->release_tick, now, retry);
        if (hold != TCP_NW_HOLD_NONE)
        {
            set_hold(admission, p, hold, now); // the reason may change while it waits
            continue;
        }
        if (gateway)
        {
            tcp_nw_mark *mark = tcp_nw_marks_make(admission->marks, TCP_NW_MARK_ADDRESS, p->address, now);
            if (mark != nullptr)
                mark->served_tick = stamp(now);
        }
        go_on(admission, p, now);
        slots[released++] = waiting[i];
    }
    if (released == max)
        admission->release_due = 1;
    return released;
}

void tcp_nw_admission_signed_on(tcp_nw_admission *admission, uint16_t slot, uint32_t serial, uint32_t now)
{
    tcp_nw_slot *p = slot_of(admission, slot, serial);
    if (p == nullptr || p->state == TCP_NW_SLOT_SIGNED_ON)
        return;
    set_hold(admission, p, TCP_NW_HOLD_NONE, now);
    if (p->state == TCP_NW_SLOT_UNDER_WAY)
    {
        leave_under_way(admission, p, TCP_NW_END_NOBODY, now);
        credit_success(admission, p, now);
    }
    tcp_nw_mark *mark = tcp_nw_marks_make(admission->marks, TCP_NW_MARK_ADDRESS, p->address, now);
    if (mark != nullptr)
    {
        if (mark->held > 0)
            mark->held--;
        mark->signed_on++;
    }
    p->state = TCP_NW_SLOT_SIGNED_ON;
    admission->seat_due = 1;
    admission->release_due = 1;
}

void tcp_nw_admission_closed(tcp_nw_admission *admission, uint16_t slot, uint32_t serial, uint32_t now)
{
    tcp_nw_slot *p = slot_of(admission, slot, serial);
    if (p == nullptr || p->gone != 0)
        return;
    set_hold(admission, p, TCP_NW_HOLD_NONE, now);
    p->gone = 1;
    admission->seat_due = 1;
}

void tcp_nw_admission_ended(tcp_nw_admission *admission, uint16_t slot, uint32_t serial, tcp_nw_end end,
                            uint32_t now)
{
    tcp_nw_slot *p = slot_of(admission, slot, serial);
    if (p == nullptr)
        return;
    if (p->state == TCP_NW_SLOT_UNDER_WAY)
        leave_under_way(admission, p, end, now);
    free_slot(admission, p, now);
}

uint32_t tcp_nw_admission_unsigned_ms(const tcp_nw_admission *admission, uint16_t slot, uint32_t serial,
                                      uint32_t now)
{
    const tcp_nw_slot *p = tcp_nw_admission_slot(admission, slot, serial);
    if (p == nullptr || p->state != TCP_NW_SLOT_ADMITTED)
        return 0;
    return ea_get_tick_difference(p->others_tick != 0 ? p->others_tick : now, p->since);
}

const tcp_nw_slot *tcp_nw_admission_slot(const tcp_nw_admission *admission, uint16_t slot, uint32_t serial)
{
    if (slot >= admission->slot_count)
        return nullptr;
    const tcp_nw_slot *p = &admission->slots[slot];
    return p->state != TCP_NW_SLOT_FREE && p->serial == serial ? p : nullptr;
}

bool tcp_nw_admission_hold_for_others(uint8_t hold)
{
    return hold == TCP_NW_HOLD_OWNER || hold == TCP_NW_HOLD_GATEWAY;
}
