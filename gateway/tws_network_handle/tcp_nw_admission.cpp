// The admission policy for connections that have not signed on (tcp_nw_admission.h): the
// slots and their states, the line of newcomers waiting for a slot and the contest for a
// full table, the budgets of failed sign-ons that decide whether a first frame goes on, and
// the folds of what is said about such connections. Every count a mark keeps (an address's
// slots and newcomers, a user's sign-ons under way) is changed here and only here, with the
// slot or newcomer that changes it.
#include "gateway/tws_network_handle/tcp_nw_admission.h"

#include <algorithm>
#include <cstdlib>

#include "common/ea_time.h"

namespace
{
const int32_t k_unit = 1000; // a budget's unit, in thousandths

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
    if (*earliest == 0 || static_cast<int32_t>(tick - *earliest) < 0)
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

int32_t failing_budget(tcp_nw_admission *admission, uint32_t now)
{
    return tcp_nw_budget_now(&admission->failing_budget, TCP_NW_ADMISSION_FAILING_BUDGET * k_unit,
                             TCP_NW_ADMISSION_FAILING_BUDGET_PER_SECOND, now);
}

tcp_nw_slot *slot_of(tcp_nw_admission *admission, uint16_t slot, uint32_t serial)
{
    return const_cast<tcp_nw_slot *>(tcp_nw_admission_slot(admission, slot, serial));
}

void end_hold(tcp_nw_admission *admission, tcp_nw_slot *p)
{
    if (p->hold == TCP_NW_HOLD_NONE)
        return;
    p->hold = TCP_NW_HOLD_NONE;
    p->hold_tick = 0;
    admission->holding--;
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
void free_slot(tcp_nw_admission *admission, tcp_nw_slot *p)
{
    end_hold(admission, p);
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
// keeps it (a first frame that waits keeps nothing).
uint32_t protected_until(const tcp_nw_slot *p)
{
    uint32_t until = p->since + TCP_NW_ADMISSION_GRACE_MS;
    if (p->header_tick != 0 &&
        static_cast<int32_t>(p->header_tick + TCP_NW_ADMISSION_FRAME_PROTECTION_MS - until) > 0)
        until = p->header_tick + TCP_NW_ADMISSION_FRAME_PROTECTION_MS;
    return until;
}

bool protected_now(const tcp_nw_slot *p, uint32_t now)
{
    return ahead(now, protected_until(p));
}

// The line of waiting newcomers.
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
}

// The waiting newcomer refused to make room in a full line for a newcomer from `address`
// (`own_count` waiting there, itself included): the oldest of the address with the most in
// the line; on a tie with the newcomer's own address, the oldest of that, which is the
// newcomer itself (TCP_NW_ADMISSION_NO_WAITER) when none of it waits yet.
uint16_t crowded_out(tcp_nw_admission *admission, uint32_t address, uint16_t own_count)
{
    uint16_t victim = TCP_NW_ADMISSION_NO_WAITER;
    uint16_t oldest_own = TCP_NW_ADMISSION_NO_WAITER;
    uint16_t most = 0;
    for (uint16_t i = admission->first_waiter; i != TCP_NW_ADMISSION_NO_WAITER;
         i = admission->waiters[i].next)
    {
        if (admission->waiters[i].address == address)
        {
            if (oldest_own == TCP_NW_ADMISSION_NO_WAITER)
                oldest_own = i;
            continue;
        }
        const tcp_nw_mark *mark = address_mark(admission, admission->waiters[i].address);
        const uint16_t count = mark != nullptr ? mark->waiting : 1;
        if (count > most)
        {
            victim = i;
            most = count;
        }
    }
    return own_count >= most ? oldest_own : victim;
}

// A sign-on that goes on counts among its user's under way, and among those of the
// addresses that failed lately when its address is one.
void go_on(tcp_nw_admission *admission, tcp_nw_slot *p, uint32_t now)
{
    end_hold(admission, p);
    p->state = TCP_NW_SLOT_UNDER_WAY;
    p->header_tick = 0;
    tcp_nw_mark *user = tcp_nw_marks_make(admission->marks, TCP_NW_MARK_USER, p->user, now);
    if (user != nullptr)
        user->under_way++;
    if (tcp_nw_marks_address_failing(admission->marks, address_mark(admission, p->address), now))
    {
        p->failing_counted = 1;
        admission->failing_under_way++;
    }
    admission->release_due = 1;
}

void leave_under_way(tcp_nw_admission *admission, tcp_nw_slot *p)
{
    tcp_nw_mark *user = user_mark(admission, p->user);
    if (user != nullptr && user->under_way > 0)
        user->under_way--;
    if (p->failing_counted != 0 && admission->failing_under_way > 0)
        admission->failing_under_way--;
    p->failing_counted = 0;
    admission->release_due = 1;
}

// A failed sign-on spends its user's budget and that of the addresses that failed lately,
// and its address is one of those for a while.
void charge_failure(tcp_nw_admission *admission, const tcp_nw_slot *p, uint32_t now)
{
    tcp_nw_mark *user = tcp_nw_marks_make(admission->marks, TCP_NW_MARK_USER, p->user, now);
    if (user != nullptr)
    {
        tcp_nw_marks_spend(admission->marks, user, now);
        if (user->standing_address == p->address)
            user->standing_address = 0;
    }
    tcp_nw_mark *address = tcp_nw_marks_make(admission->marks, TCP_NW_MARK_ADDRESS, p->address, now);
    if (address != nullptr)
        address->failed_tick = stamp(now);
    tcp_nw_budget_spend(&admission->failing_budget, TCP_NW_ADMISSION_FAILING_BUDGET * k_unit,
                        TCP_NW_ADMISSION_FAILING_BUDGET_PER_SECOND, now);
}

// When a budget of `left` thousandths that comes back at `per_ms` a millisecond reaches
// `need`; 0 when it never does by itself.
uint32_t budget_reaches(uint32_t now, int32_t left, int32_t need, int32_t full, int32_t per_ms)
{
    if (need > full)
        return 0;
    return now + static_cast<uint32_t>((need - left + per_ms - 1) / per_ms);
}

// Whether a budget of `left` thousandths lacks a unit beyond the `under_way` sign-ons that
// count on it; when it does, *retry gets the tick it will have one by coming back.
bool lacks_unit(uint32_t now, int32_t left, uint16_t under_way, int32_t full_units, int32_t per_second,
                uint32_t *retry)
{
    const int32_t need = (under_way + 1) * k_unit;
    if (left >= need)
        return false;
    const uint32_t at = budget_reaches(now, left, need, full_units * k_unit, per_second);
    if (at != 0)
        note_tick(retry, now, at);
    return true;
}

// Why the first frame of a slot would wait now, or TCP_NW_HOLD_NONE; *retry gets the
// earliest tick at which that may change by itself.
tcp_nw_hold hold_of(tcp_nw_admission *admission, const tcp_nw_slot *p, uint32_t now, uint32_t *retry)
{
    tcp_nw_mark *user = user_mark(admission, p->user);
    if (tcp_nw_marks_user_failing(admission->marks, user, now))
    {
        // The user's owner, where it signed on since, waits only for the answer to a sign-on
        // of the user under way.
        if (user->standing_address == p->address
                ? user->under_way > 0
                : lacks_unit(now, tcp_nw_marks_budget(admission->marks, user, now), user->under_way,
                             TCP_NW_ADMISSION_USER_BUDGET, TCP_NW_ADMISSION_USER_BUDGET_PER_SECOND, retry))
            return TCP_NW_HOLD_USER;
    }
    const tcp_nw_mark *address = address_mark(admission, p->address);
    if (tcp_nw_marks_address_failing(admission->marks, address, now) &&
        lacks_unit(now, failing_budget(admission, now), admission->failing_under_way,
                   TCP_NW_ADMISSION_FAILING_BUDGET, TCP_NW_ADMISSION_FAILING_BUDGET_PER_SECOND, retry))
    {
        note_tick(retry, now, address->failed_tick + TCP_NW_ADMISSION_FAILING_MS);
        return TCP_NW_HOLD_FAILING;
    }
    return TCP_NW_HOLD_NONE;
}

// The connections a newcomer may take, best first: those whose first frame waits for its
// own party's failures, then those of the address holding the most slots not signed on;
// the oldest first.
struct by_holder
{
    tcp_nw_admission *admission;
    bool operator()(uint16_t a, uint16_t b) const
    {
        const tcp_nw_slot &x = admission->slots[a];
        const tcp_nw_slot &y = admission->slots[b];
        const bool wx = x.hold != TCP_NW_HOLD_NONE, wy = y.hold != TCP_NW_HOLD_NONE;
        if (wx != wy)
            return wx;
        const uint16_t hx = held_by(admission, x.address);
        const uint16_t hy = held_by(admission, y.address);
        if (hx != hy)
            return hx > hy;
        if (x.since != y.since)
            return static_cast<int32_t>(x.since - y.since) < 0;
        return a < b;
    }
};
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
    const tcp_nw_marks_rules rules = {TCP_NW_ADMISSION_USER_BUDGET * k_unit,
                                      TCP_NW_ADMISSION_USER_BUDGET_PER_SECOND, TCP_NW_ADMISSION_FAILING_MS};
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
        const tcp_nw_mark *own = address_mark(admission, address);
        const uint16_t crowded = crowded_out(admission, address, own != nullptr ? own->waiting + 1 : 1);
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

    // What the newcomers may take now, and whether something may come free for them later:
    // a connection closed by the server, a first frame that waits, or a protected connection
    // of an address that holds many.
    uint16_t *candidates = admission->order;
    uint16_t candidate_count = 0;
    uint16_t most_held_protected = 0;
    bool comes_free = false;   // for any newcomer
    bool waiting_soon = false; // a first frame waits for failures, inside its grace
    for (uint16_t i = 0; i < admission->slot_count; ++i)
    {
        const tcp_nw_slot *p = &admission->slots[i];
        if (p->gone != 0)
        {
            comes_free = true;
            continue;
        }
        const bool waiting_for_box = p->state == TCP_NW_SLOT_VERDICT;
        if (p->state != TCP_NW_SLOT_ADMITTED && !waiting_for_box)
            continue;
        if (!waiting_for_box && !protected_now(p, now))
        {
            candidates[candidate_count++] = i;
            continue;
        }
        if (p->hold != TCP_NW_HOLD_NONE)
            waiting_soon = true;
        most_held_protected = std::max(most_held_protected, held_by(admission, p->address));
        if (!waiting_for_box)
            note_tick(&admission->seat_tick, now, protected_until(p));
    }
    std::sort(candidates, candidates + candidate_count, by_holder{admission});

    // The newcomers of an address with a user signed on first, then the others; each oldest
    // first.
    uint16_t filled = 0;
    uint16_t next = TCP_NW_ADMISSION_NO_WAITER;
    for (int pass = 0; pass < 2; ++pass)
        for (uint16_t w = admission->first_waiter; w != TCP_NW_ADMISSION_NO_WAITER; w = next)
        {
            next = admission->waiters[w].next;
            const tcp_nw_waiter waiter = admission->waiters[w];
            if (signed_on_at(admission, waiter.address) != (pass == 0))
                continue;
            if (filled == max)
            {
                admission->seat_due = 1;
                return filled;
            }
            const uint16_t own = held_by(admission, waiter.address);
            tcp_nw_seating *d = &decisions[filled];
            *d = tcp_nw_seating{};
            d->waiter = w;
            d->own_held = own;
            const int32_t free = lowest_free(admission);
            if (free >= 0)
            {
                unlink_waiter(admission, w);
                d->verdict = TCP_NW_SEAT_FREE;
                d->slot = static_cast<uint16_t>(free);
                d->serial = reserve(admission, d->slot, waiter.address, now);
                filled++;
                continue;
            }
            // A slot whose first frame waits for failures goes to a newcomer of an address that
            // failed nothing lately; any other, and that one to the others, by the count of slots.
            const bool clean =
                !tcp_nw_marks_address_failing(admission->marks, address_mark(admission, waiter.address), now);
            const bool take_waiting =
                clean && candidate_count > 0 && admission->slots[candidates[0]].hold != TCP_NW_HOLD_NONE;
            uint16_t pick = 0;
            if (!take_waiting && candidate_count > 0)
                pick = static_cast<uint16_t>(
                    std::max_element(candidates, candidates + candidate_count,
                                     [&](uint16_t a, uint16_t b)
                                     {
                                         return held_by(admission, admission->slots[a].address) <
                                                held_by(admission, admission->slots[b].address);
                                     }) -
                    candidates);
            if (candidate_count > 0 &&
                (take_waiting || held_by(admission, admission->slots[candidates[pick]].address) > own))
            {
                const uint16_t slot = candidates[pick];
                tcp_nw_slot *victim = &admission->slots[slot];
                d->verdict = TCP_NW_SEAT_TAKEN;
                d->slot = slot;
                d->victim_serial = victim->serial;
                d->victim_address = victim->address;
                d->victim_held = held_by(admission, victim->address);
                d->victim_hold = victim->hold;
                free_slot(admission, victim);
                unlink_waiter(admission, w);
                d->serial = reserve(admission, slot, waiter.address, now);
                filled++;
                // The holdings changed: the rest are ordered again.
                std::copy(candidates + pick + 1, candidates + candidate_count, candidates + pick);
                candidate_count--;
                std::sort(candidates, candidates + candidate_count, by_holder{admission});
                continue;
            }
            const bool may_come_free = comes_free || (clean && waiting_soon) || most_held_protected > own;
            if (may_come_free && !elapsed(now, waiter.since, TCP_NW_ADMISSION_WAIT_MS))
            {
                note_tick(&admission->seat_tick, now, waiter.since + TCP_NW_ADMISSION_WAIT_MS);
                continue;
            }
            unlink_waiter(admission, w);
            d->verdict = TCP_NW_SEAT_REFUSED;
            d->why = may_come_free ? TCP_NW_REFUSAL_WAITED : TCP_NW_REFUSAL_FULL;
            filled++;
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
    const tcp_nw_hold hold = hold_of(admission, p, now, &retry);
    if (hold == TCP_NW_HOLD_NONE)
    {
        go_on(admission, p, now);
        return hold;
    }
    // Its own party's doing: the frame keeps nothing, and the time runs.
    p->hold = hold;
    p->hold_tick = stamp(now);
    p->header_tick = 0;
    admission->holding++;
    admission->seat_due = 1;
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
    // The waiting frames, the address served longest ago first, and of it the oldest; one
    // frame an address a call, so that no address queues another behind its frames.
    uint16_t *waiting = admission->order;
    uint16_t count = 0;
    for (uint16_t i = 0; i < admission->slot_count && count < admission->holding; ++i)
    {
        if (admission->slots[i].hold != TCP_NW_HOLD_NONE)
            waiting[count++] = i;
    }
    auto served = [&](uint16_t i)
    {
        const tcp_nw_mark *mark = address_mark(admission, admission->slots[i].address);
        return mark != nullptr ? mark->served_tick : 0;
    };
    std::sort(waiting, waiting + count,
              [&](uint16_t a, uint16_t b)
              {
                  const uint32_t sa = served(a), sb = served(b);
                  if (sa != sb)
                      return sa == 0 || (sb != 0 && static_cast<int32_t>(sa - sb) < 0);
                  const uint32_t ha = admission->slots[a].hold_tick, hb = admission->slots[b].hold_tick;
                  if (ha != hb)
                      return static_cast<int32_t>(ha - hb) < 0;
                  return a < b;
              });
    uint16_t released = 0;
    for (uint16_t i = 0; i < count; ++i)
    {
        tcp_nw_slot *p = &admission->slots[waiting[i]];
        bool served_now = false;
        for (uint16_t j = 0; j < released && !served_now; ++j)
            served_now = admission->slots[slots[j]].address == p->address;
        if (served_now)
        {
            admission->release_due = 1; // its turn comes again in the next call
            continue;
        }
        uint32_t retry = 0;
        const tcp_nw_hold hold = hold_of(admission, p, now, &retry);
        if (hold != TCP_NW_HOLD_NONE)
        {
            p->hold = hold; // the reason may change while it waits
            if (retry != 0)
                note_tick(&admission->release_tick, now, retry);
            continue;
        }
        go_on(admission, p, now);
        tcp_nw_mark *mark = tcp_nw_marks_make(admission->marks, TCP_NW_MARK_ADDRESS, p->address, now);
        if (mark != nullptr)
            mark->served_tick = stamp(now);
        slots[released++] = waiting[i];
        if (released == max)
        {
            admission->release_due = 1;
            break;
        }
    }
    return released;
}

void tcp_nw_admission_signed_on(tcp_nw_admission *admission, uint16_t slot, uint32_t serial, uint32_t now)
{
    (void)now;
    tcp_nw_slot *p = slot_of(admission, slot, serial);
    if (p == nullptr || p->state == TCP_NW_SLOT_SIGNED_ON)
        return;
    end_hold(admission, p);
    if (p->state == TCP_NW_SLOT_UNDER_WAY)
    {
        leave_under_way(admission, p);
        // The user's standing on this address: its sign-ons from here no longer wait for
        // its failures elsewhere, until one from here fails.
        tcp_nw_mark *user = user_mark(admission, p->user);
        if (user != nullptr)
            user->standing_address = p->address;
    }
    tcp_nw_mark *mark = address_mark(admission, p->address);
    if (mark != nullptr)
    {
        if (mark->held > 0)
            mark->held--;
        mark->signed_on++;
    }
    p->state = TCP_NW_SLOT_SIGNED_ON;
    admission->seat_due = 1;
}

void tcp_nw_admission_closed(tcp_nw_admission *admission, uint16_t slot, uint32_t serial, uint32_t now)
{
    (void)now;
    tcp_nw_slot *p = slot_of(admission, slot, serial);
    if (p == nullptr || p->gone != 0)
        return;
    end_hold(admission, p);
    p->gone = 1;
    admission->seat_due = 1;
}

void tcp_nw_admission_ended(tcp_nw_admission *admission, uint16_t slot, uint32_t serial, uint32_t now)
{
    tcp_nw_slot *p = slot_of(admission, slot, serial);
    if (p == nullptr)
        return;
    if (p->state == TCP_NW_SLOT_UNDER_WAY)
    {
        leave_under_way(admission, p);
        charge_failure(admission, p, now);
    }
    free_slot(admission, p);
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

tcp_nw_folds *tcp_nw_folds_create(uint32_t count)
{
    tcp_nw_folds *folds = static_cast<tcp_nw_folds *>(calloc(1, sizeof(tcp_nw_folds)));
    if (folds == nullptr)
        return nullptr;
    folds->count = count == 0 ? 1 : count;
    folds->entries = static_cast<tcp_nw_fold_entry *>(calloc(folds->count, sizeof(tcp_nw_fold_entry)));
    if (folds->entries == nullptr)
    {
        free(folds);
        return nullptr;
    }
    return folds;
}

void tcp_nw_folds_destroy(tcp_nw_folds *folds)
{
    if (folds == nullptr)
        return;
    free(folds->entries);
    free(folds);
}

// The key's entry; or, when `claim`, a free one or one whose spell is over, given to it;
// null when there is none.
static tcp_nw_fold_entry *tcp_nw_folds_of(tcp_nw_folds *folds, uint16_t code, uint32_t address,
                                          uint32_t user_id, bool claim, uint32_t now)
{
    tcp_nw_fold_entry *claimable = nullptr;
    for (uint32_t i = 0; i < folds->count; ++i)
    {
        tcp_nw_fold_entry *entry = &folds->entries[i];
        if (entry->code == code && entry->address == address && entry->user_id == user_id && code != 0)
            return entry;
        const bool spell_over = entry->fold.open == 0 || (entry->fold.left_out == 0 &&
                                                          elapsed(now, entry->fold.tick, LOG_FOLD_SECOND_MS));
        if (claimable == nullptr && (entry->code == 0 || spell_over))
            claimable = entry;
    }
    if (!claim || claimable == nullptr)
        return nullptr;
    *claimable = tcp_nw_fold_entry{code, address, user_id, log_fold{}};
    return claimable;
}

tcp_nw_fold_verdict tcp_nw_folds_admit(tcp_nw_folds *folds, uint16_t code, uint32_t address, uint32_t user_id,
                                       uint32_t now)
{
    tcp_nw_fold_entry *entry = tcp_nw_folds_of(folds, code, address, user_id, true, now);
    if (entry == nullptr)
        return TCP_NW_FOLD_NO_ENTRY;
    return log_fold_admit_at(&entry->fold, 1, now) ? TCP_NW_FOLD_AT_ONCE : TCP_NW_FOLD_COUNTED;
}

uint32_t tcp_nw_folds_due(tcp_nw_folds *folds, uint32_t now, bool all, uint16_t skip_code, tcp_nw_folded *due,
                          uint32_t max)
{
    uint32_t filled = 0;
    for (uint32_t i = 0; i < folds->count && filled < max; ++i)
    {
        tcp_nw_fold_entry *entry = &folds->entries[i];
        if (entry->code == 0 || (entry->code == skip_code && !all))
            continue;
        const uint32_t count = all ? log_fold_due_now(&entry->fold) : log_fold_due_at(&entry->fold, now);
        if (count > 0)
            due[filled++] = tcp_nw_folded{entry->code, entry->address, entry->user_id, count};
    }
    return filled;
}

uint32_t tcp_nw_folds_due_of(tcp_nw_folds *folds, uint16_t code, uint32_t address, uint32_t user_id,
                             uint32_t now)
{
    tcp_nw_fold_entry *entry = tcp_nw_folds_of(folds, code, address, user_id, false, now);
    return entry != nullptr ? log_fold_due_at(&entry->fold, now) : 0;
}
