// The marks of users and of pairs (tcp_nw_marks.h): a fixed array of marks,
// chained from a power-of-two array of buckets, with a list of free marks. A mark that
// carries nothing stays in its chain until a sweep frees it (once a second, or at once
// when no mark is free), so a lookup never meets a mark that moved.
#include "gateway/tws_network_handle/tcp_nw_marks.h"

#include <cstdlib>

#include "common/ea_time.h"

namespace
{
// Sweeps that are not forced run at most once per this many milliseconds; a sweep that is forced
// ignores it.
const uint32_t k_sweep_interval_ms = 1000;
// One whole sign-on in the budget's thousandths: spending takes this much, giving back adds it,
// and a budget below it lacks a unit.
const int32_t k_unit = 1000;

// The kind is mixed into the top bits of the key before the multiply, so a user mark and a pair
// mark with the same key usually fall in different buckets. Callers mask the high 32 bits that are
// returned to the bucket count.
uint32_t tcp_nw_marks_hash(uint8_t kind, uint64_t key)
{
    const uint64_t value = (key ^ (static_cast<uint64_t>(kind) << 61)) * 0x9E3779B97F4A7C15ull;
    return static_cast<uint32_t>(value >> 32);
}

// A tick that is never 0 (0 means "never" in a mark).
uint32_t tcp_nw_marks_stamp(uint32_t now)
{
    // A stamp taken at tick 0 therefore reads as 1, one millisecond late.
    return now != 0 ? now : 1;
}

// A mark counts connections only while under_way is nonzero, and such a mark is never picked to
// make room.
bool tcp_nw_marks_counted(const tcp_nw_mark *mark)
{
    return mark->under_way != 0;
}

// The chain is found by hashing the stored kind and key again, so neither may change while the
// mark is linked. Links hold index+1, and the walk looks only for that value, so the mark must be
// in its chain.
void tcp_nw_marks_unlink(tcp_nw_marks *marks, uint32_t index)
{
    tcp_nw_mark *mark = &marks->marks[index];
    uint32_t *link = &marks->buckets[tcp_nw_marks_hash(mark->kind, mark->key) & marks->bucket_mask];
    while (*link != index + 1)
        link = &marks->marks[*link - 1].next;
    *link = mark->next;
    *mark = tcp_nw_mark{};
    // Clearing the mark sets its kind to NONE. The index goes on top of the free list, so make
    // takes it next.
    marks->free_list[marks->free_count++] = index;
}

// The mark that makes room when none is free: of those that count no connection, the one
// touched longest ago; UINT32_MAX when every mark counts connections.
uint32_t tcp_nw_marks_room(tcp_nw_marks *marks, uint32_t now)
{
    // UINT32_MAX means none found yet, so the first uncounted mark is taken whatever its age.
    uint32_t oldest = UINT32_MAX;
    uint32_t oldest_age = 0;
    for (uint32_t i = 0; i < marks->capacity; ++i)
    {
        const tcp_nw_mark *mark = &marks->marks[i];
        const uint32_t age = ea_get_tick_difference(now, mark->touched);
        // A strict greater-than keeps the lowest index among marks of equal age.
        if (!tcp_nw_marks_counted(mark) && (oldest == UINT32_MAX || age > oldest_age))
        {
            oldest = i;
            oldest_age = age;
        }
    }
    return oldest;
}
} // namespace

// A tick of 0 means the budget is full, so full is returned without reading now. Otherwise the
// refill is the elapsed milliseconds times refill_per_ms, summed in 64 bits. Example: full 5000,
// refill 2, left 1000 at tick 100, now 1100: 1000 + 1000×2 = 3000.
int32_t tcp_nw_budget_now(tcp_nw_budget *budget, const tcp_nw_budget_rules &rules, uint32_t now)
{
    if (budget->tick == 0)
        return budget->left = rules.full;
    const int64_t refilled =
        static_cast<int64_t>(budget->left) +
        static_cast<int64_t>(ea_get_tick_difference(now, budget->tick)) * rules.refill_per_ms;
    // Once the budget is back to full, tick goes back to 0, so later calls skip the arithmetic.
    if (refilled >= rules.full)
    {
        budget->left = rules.full;
        budget->tick = 0;
        return rules.full;
    }
    budget->left = static_cast<int32_t>(refilled);
    // Stamping now with the refilled value keeps the refill from being counted again on the next
    // call.
    budget->tick = tcp_nw_marks_stamp(now);
    return budget->left;
}

void tcp_nw_budget_spend(tcp_nw_budget *budget, const tcp_nw_budget_rules &rules, uint32_t now)
{
    const int32_t before = tcp_nw_budget_now(budget, rules, now);
    // Spending stops at 0: 600 left becomes 0, not -400. The new stamp makes refill start from
    // this moment, even if the budget was full.
    budget->left = before >= k_unit ? before - k_unit : 0;
    budget->tick = tcp_nw_marks_stamp(now);
}

void tcp_nw_budget_give_back(tcp_nw_budget *budget, const tcp_nw_budget_rules &rules, uint32_t now)
{
    const int32_t before = tcp_nw_budget_now(budget, rules, now);
    // Reaching full resets tick to 0. Otherwise the stamp set by tcp_nw_budget_now stays.
    if (before + k_unit >= rules.full)
    {
        budget->left = rules.full;
        budget->tick = 0;
        return;
    }
    budget->left = before + k_unit;
}

bool tcp_nw_budget_lacks_unit(tcp_nw_budget *budget, const tcp_nw_budget_rules &rules, uint32_t now,
                              uint32_t *retry)
{
    const int32_t left = tcp_nw_budget_now(budget, rules, now);
    if (left >= k_unit)
        return false;
    if (retry != nullptr)
    {
        // The retry tick is now plus the milliseconds needed to refill the shortfall, rounded up.
        // Example: left 400 and refill 2 gives (1000 - 400 + 1) / 2 = 300 ms.
        const uint32_t at = tcp_nw_marks_stamp(
            now + static_cast<uint32_t>((k_unit - left + rules.refill_per_ms - 1) / rules.refill_per_ms));
        // The signed difference orders ticks across wraparound, so *retry keeps the earliest tick
        // offered; 0 means none yet.
        if (*retry == 0 || static_cast<int32_t>(at - *retry) < 0)
            *retry = at;
    }
    return true;
}

tcp_nw_marks *tcp_nw_marks_create(uint32_t capacity, const tcp_nw_marks_rules &rules)
{
    tcp_nw_marks *marks = static_cast<tcp_nw_marks *>(calloc(1, sizeof(tcp_nw_marks)));
    if (marks == nullptr)
        return nullptr;
    marks->rules = rules;
    // A capacity of 0 becomes 1.
    marks->capacity = capacity == 0 ? 1 : capacity;
    uint32_t buckets = 1;
    // The bucket count is the smallest power of two at least twice the capacity. Example: capacity
    // 100 gives 256 buckets and mask 255.
    while (buckets < marks->capacity * 2)
        buckets <<= 1;
    marks->bucket_mask = buckets - 1;
    // calloc zeroes the arrays, so every mark starts as NONE and every bucket as an empty chain.
    marks->marks = static_cast<tcp_nw_mark *>(calloc(marks->capacity, sizeof(tcp_nw_mark)));
    marks->buckets = static_cast<uint32_t *>(calloc(buckets, sizeof(uint32_t)));
    marks->free_list = static_cast<uint32_t *>(calloc(marks->capacity, sizeof(uint32_t)));
    if (marks->marks == nullptr || marks->buckets == nullptr || marks->free_list == nullptr)
    {
        tcp_nw_marks_destroy(marks);
        return nullptr;
    }
    // The list is filled in reverse so marks are handed out from index 0 upward.
    for (uint32_t i = 0; i < marks->capacity; ++i)
        marks->free_list[i] = marks->capacity - 1 - i;
    marks->free_count = marks->capacity;
    return marks;
}

void tcp_nw_marks_destroy(tcp_nw_marks *marks)
{
    if (marks == nullptr)
        return;
    free(marks->marks);
    free(marks->buckets);
    free(marks->free_list);
    free(marks);
}

tcp_nw_mark *tcp_nw_marks_find(tcp_nw_marks *marks, uint8_t kind, uint64_t key)
{
    // Bucket and next values are index+1, so 0 can end a chain.
    uint32_t at = marks->buckets[tcp_nw_marks_hash(kind, key) & marks->bucket_mask];
    while (at != 0)
    {
        tcp_nw_mark *mark = &marks->marks[at - 1];
        if (mark->kind == kind && mark->key == key)
            return mark;
        at = mark->next;
    }
    return nullptr;
}

tcp_nw_mark *tcp_nw_marks_make(tcp_nw_marks *marks, uint8_t kind, uint64_t key, uint32_t now)
{
    // Finding an existing mark only refreshes touched, which puts off its turn to make room.
    tcp_nw_mark *found = tcp_nw_marks_find(marks, kind, key);
    if (found != nullptr)
    {
        found->touched = tcp_nw_marks_stamp(now);
        return found;
    }
    // A forced sweep frees the marks that carry nothing. A mark that still carries something is
    // forgotten only if the sweep freed none.
    if (marks->free_count == 0)
        tcp_nw_marks_sweep(marks, now, true);
    if (marks->free_count == 0)
    {
        const uint32_t room = tcp_nw_marks_room(marks, now);
        if (room == UINT32_MAX)
        {
            marks->not_made++;
            return nullptr;
        }
        // forgotten counts marks dropped that may still have held a budget or a pace.
        marks->forgotten++;
        tcp_nw_marks_unlink(marks, room);
    }
    const uint32_t index = marks->free_list[--marks->free_count];
    tcp_nw_mark *mark = &marks->marks[index];
    *mark = tcp_nw_mark{};
    mark->kind = kind;
    mark->key = key;
    // The budget starts full, with tick 0.
    mark->budget = tcp_nw_budget{marks->rules.budget.full, 0};
    mark->touched = tcp_nw_marks_stamp(now);
    // The new mark goes to the head of its chain.
    uint32_t *bucket = &marks->buckets[tcp_nw_marks_hash(kind, key) & marks->bucket_mask];
    mark->next = *bucket;
    *bucket = index + 1;
    return mark;
}

bool tcp_nw_marks_live(const tcp_nw_marks *marks, const tcp_nw_mark *mark, uint32_t now)
{
    if (mark->kind == TCP_NW_MARK_NONE)
        return false;
    tcp_nw_budget budget = mark->budget; // looked at, not brought up to now
    // A mark lives while it counts connections, while its budget stays below full after refilling
    // to now, or while a pair's pace is younger than pace_kept_ms, counted from nobody_tick.
    return tcp_nw_marks_counted(mark) ||
           tcp_nw_budget_now(&budget, marks->rules.budget, now) < marks->rules.budget.full ||
           (mark->pace_ms != 0 && ea_get_tick_difference(now, mark->nobody_tick) < marks->rules.pace_kept_ms);
}

void tcp_nw_marks_sweep(tcp_nw_marks *marks, uint32_t now, bool force)
{
    // A last_sweep of 0 means never swept, so the first call always runs.
    if (!force && marks->last_sweep != 0 &&
        ea_get_tick_difference(now, marks->last_sweep) < k_sweep_interval_ms)
        return;
    marks->last_sweep = tcp_nw_marks_stamp(now);
    // The scan visits every mark. Unlinking during the scan changes only chains and the free list,
    // never the indices being walked.
    for (uint32_t i = 0; i < marks->capacity; ++i)
    {
        if (marks->marks[i].kind != TCP_NW_MARK_NONE && !tcp_nw_marks_live(marks, &marks->marks[i], now))
            tcp_nw_marks_unlink(marks, i);
    }
}
