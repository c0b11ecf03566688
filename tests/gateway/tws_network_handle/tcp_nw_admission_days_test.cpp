// Random days of the admission policy, played in-process on an injected clock from a seed:
// honest offices of 1 to 100 traders behind one address or one each, with a typo or a
// broken workstation retrying a stale password; a host answering 0 to 6 s late, going down
// or hanging; restarts; beside random adversaries (silent holders and line fillers, floods
// of fresh users from fresh addresses, guessers of one trader's password, workstations that
// close at once), over pools of 1 to 10,000 addresses. After every step the policy's
// properties are checked:
// - a first frame is held for its user's budget only when that user failed within the
//   minute, for its address's only when eight users failed from there within the minute,
//   and for the gateway's only while that budget is failing and its address has no success
//   of its own (so a party that failed nothing and has a success never waits);
// - a frame held for others is never taken and its time does not run;
// - an end the party did not cause (a host outage or hang, an answer given up, a cut, a
//   restart) never lowers a budget;
// - a newcomer of an address with a user signed on is never sent away from a full line
//   while one of an address with none waits;
// - the bounds hold (the line, the marks, the count of waiting frames);
// and at the end of each day, once the adversaries stop and the host is well, every honest
// trader that is not broken signs on. A day that breaks one says its seed; the environment
// variable QEL_ADMISSION_DAY_SEED plays one day alone.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <deque>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "support/admission_driver.h"
#include "support/sanitizer_build.h"

namespace
{
using qel_test::admission_ptr;

const uint32_t kStep = 50;         // ms of injected time a step
const uint32_t kAttackEnd = 30000; // adversaries stop, and the host is well from here
const uint32_t kDayEnd = 80000;    // honest traders must all be in by now
const uint32_t kGiveUpMs = 40000;  // the session layer gives up an unanswered sign-on
const uint32_t kSignOnTimeout = 30000;
const int32_t kUnit = 1000;

enum role
{
    TRADER,
    HOLDER,  // connects and sends nothing
    FLOODER, // a new user from a new address each try, refused
    GUESSER, // one trader's user, a wrong password, over a pool of addresses
    CLOSER,  // signs on and closes at once
};

struct actor
{
    role kind;
    uint32_t user;
    uint32_t address; // a trader's own; an adversary's pool starts here
    uint32_t pool;    // addresses an adversary rotates over
    bool typo_first;  // a trader whose first try is refused
    bool broken;      // a trader whose every try is refused
    bool signs_again; // a trader that signs off mid-day and on again
    uint32_t tries;
    bool signed_on;
    int conn;
};

enum conn_state
{
    LINE,
    VERDICT,
    ADMITTED,
    HELD,
    UNDER_WAY,
    SIGNED_ON,
};

struct connection
{
    int actor;
    uint32_t address;
    uint32_t user;
    conn_state state;
    uint16_t waiter;
    uint16_t slot;
    uint32_t serial;
    uint32_t at;     // VERDICT: admission; ADMITTED: its frame; UNDER_WAY: the answer
    uint32_t since;  // UNDER_WAY: when it went on
    uint8_t hold;    // HELD: why
    uint32_t frozen; // HELD for others: its unsigned time then
    bool fails;      // UNDER_WAY: the host refuses it
};

// One day: its parties, the host's behaviour and the policy under test.
struct day
{
    uint32_t seed;
    std::mt19937 rng;
    admission_ptr a;
    uint16_t slots = 0;
    uint32_t now = 1000000;
    uint32_t start = 1000000;
    uint32_t host_delay = 0;
    uint32_t outage_from = 0, outage_to = 0, hang_from = 0, hang_to = 0, restart_at = 0;
    bool outage_begun = false;
    std::vector<actor> actors;
    std::vector<connection> conns;
    std::multimap<uint32_t, int> tries;                                     // tick -> actor
    std::map<uint32_t, std::deque<std::pair<uint32_t, uint32_t>>> failures; // address -> (tick, user)
    std::map<uint32_t, uint32_t> user_failed; // user -> tick of its last failure
    std::map<uint32_t, int> signed_at;        // address -> connections signed on
    std::map<uint32_t, bool> succeeded;       // address -> its last sign-on succeeded
    uint32_t next_fresh = 0;
    std::string broken_property;

    explicit day(uint32_t s) : seed(s), rng(s) {}

    uint32_t pick(uint32_t lo, uint32_t hi) { return std::uniform_int_distribution<uint32_t>(lo, hi)(rng); }
    bool chance(double p) { return std::uniform_real_distribution<double>(0, 1)(rng) < p; }
    uint32_t t() const { return now - start; }

    void fail(const std::string &what)
    {
        if (broken_property.empty())
        {
            std::ostringstream out;
            out << "seed " << seed << " at " << t() << " ms: " << what;
            broken_property = out.str();
        }
    }

    void plan();
    void add_office(uint32_t first_user, uint32_t traders, bool one_address, uint32_t arrive_over);
    void add_adversary(role kind, uint32_t count, uint32_t pool, uint32_t user);
    void step();
    bool played();

    void come(int i);
    void seat();
    void admit_and_frame();
    void frame(connection &c);
    void release();
    void answer();
    void cut_idle();
    void host_events();
    void retry(int actor_index, uint32_t after);
    void close(int ci);
    void end_under_way(int ci, tcp_nw_end end);
    void check_hold(const connection &c, uint8_t hold);
    void check_bounds();
    void check_frozen();
    bool has_success(uint32_t address) { return signed_at[address] > 0 || succeeded[address]; }
    bool host_down() const { return now >= outage_from && now < outage_to; }
    bool host_hung() const { return now >= hang_from && now < hang_to; }
};

void day::add_office(uint32_t first_user, uint32_t traders, bool one_address, uint32_t arrive_over)
{
    const uint32_t office = qel_test::admission_address(100000 + pick(0, 50000) * 100);
    for (uint32_t i = 0; i < traders; ++i)
    {
        actor trader = {
            TRADER, first_user + i, one_address ? office : office + i, 1, false, false, false, 0, false, -1};
        actors.push_back(trader);
        tries.emplace(start + pick(0, arrive_over), static_cast<int>(actors.size() - 1));
    }
    const size_t first = actors.size() - traders;
    if (chance(0.5))
        actors[first + pick(0, traders - 1)].typo_first = true;
    if (chance(0.3))
        actors[first + pick(0, traders - 1)].broken = true;
}

void day::add_adversary(role kind, uint32_t count, uint32_t pool, uint32_t user)
{
    const uint32_t base = qel_test::admission_address(pick(1, 50000));
    for (uint32_t i = 0; i < count; ++i)
    {
        actor bad = {kind, user, base, pool, false, false, false, 0, false, -1};
        actors.push_back(bad);
        tries.emplace(start + pick(0, 5000), static_cast<int>(actors.size() - 1));
    }
}

void day::plan()
{
    const uint16_t sizes[] = {10, 50, 100, 250};
    slots = sizes[pick(0, 3)];
    a.reset(tcp_nw_admission_create(slots));
    const uint32_t delays[] = {0, 10, 1000, 3000, 6000};
    host_delay = delays[pick(0, 4)];
    const uint32_t offices = pick(1, 3);
    for (uint32_t o = 0; o < offices; ++o)
    {
        const uint32_t traders = std::min<uint32_t>(pick(1, 100), slots / offices);
        add_office(1000 + o * 1000, std::max<uint32_t>(traders, 1), chance(0.5), chance(0.5) ? 0 : 10000);
    }
    const uint32_t traders = static_cast<uint32_t>(actors.size());
    actors[pick(0, traders - 1)].signs_again = true;
    const uint32_t pools[] = {1, 10, 100, 1000, 10000};
    if (chance(0.5))
        add_adversary(HOLDER, pick(1, 2 * slots), pools[pick(0, 4)], 0);
    if (chance(0.4))
        add_adversary(FLOODER, pick(1, 64), 0, 0);
    if (chance(0.4))
        add_adversary(GUESSER, pick(1, 60), pools[pick(0, 4)], actors[pick(0, traders - 1)].user);
    if (chance(0.3))
        add_adversary(CLOSER, pick(1, 8), pools[pick(0, 4)], 0);
    if (chance(0.3))
    {
        outage_from = start + pick(1000, kAttackEnd - 6000);
        outage_to = outage_from + pick(1000, 5000);
    }
    if (chance(0.2))
    {
        hang_from = start + pick(1000, kAttackEnd - 6000);
        hang_to = std::min(hang_from + pick(5000, 60000), start + kAttackEnd);
    }
    if (chance(0.2))
        restart_at = start + pick(2000, kAttackEnd);
}

void day::retry(int i, uint32_t after)
{
    actors[i].conn = -1;
    const bool adversary = actors[i].kind != TRADER;
    if (adversary && now + after >= start + kAttackEnd)
        return;
    tries.emplace(now + after, i);
}

// A newcomer of the actor comes; the line may send a waiter away to make room for it.
void day::come(int i)
{
    actor &who = actors[i];
    if (who.signed_on || who.conn >= 0)
        return;
    connection c = {};
    c.actor = i;
    c.state = LINE;
    c.user = who.user;
    c.address = who.address;
    if (who.kind == FLOODER)
    {
        c.user = 7000000 + next_fresh;
        c.address = qel_test::admission_address(200000 + next_fresh++);
    }
    else if (who.kind != TRADER)
        c.address = who.address + pick(0, who.pool - 1);
    if (who.kind == HOLDER || who.kind == CLOSER)
        c.user = who.kind == CLOSER ? 8000000 + pick(0, 1000) : 0;
    uint16_t crowded = TCP_NW_ADMISSION_NO_WAITER;
    c.waiter = tcp_nw_admission_come(a.get(), c.address, now, &crowded);
    auto spared_waiting = [&](int except)
    {
        for (size_t k = 0; k < conns.size(); ++k)
            if (static_cast<int>(k) != except && conns[k].state == LINE && conns[k].actor >= 0 &&
                signed_at[conns[k].address] == 0)
                return true;
        return false;
    };
    if (crowded != TCP_NW_ADMISSION_NO_WAITER)
    {
        for (size_t k = 0; k < conns.size(); ++k)
            if (conns[k].actor >= 0 && conns[k].state == LINE && conns[k].waiter == crowded)
            {
                if (signed_at[conns[k].address] > 0 && spared_waiting(static_cast<int>(k)))
                    fail("a waiter of an address with a user signed on left a full line before others");
                const int gone = conns[k].actor;
                conns[k].actor = -1;
                retry(gone, pick(0, 20));
            }
    }
    if (c.waiter == TCP_NW_ADMISSION_NO_WAITER)
    {
        if (signed_at[c.address] > 0 && spared_waiting(-1))
            fail("a newcomer of an address with a user signed on was refused before others");
        retry(i, who.kind == TRADER ? pick(100, 1000) : pick(0, 20));
        return;
    }
    conns.push_back(c);
    who.conn = static_cast<int>(conns.size() - 1);
}

void day::seat()
{
    for (const tcp_nw_seating &d : qel_test::seat_all(a.get(), now))
    {
        auto mine = std::find_if(conns.begin(), conns.end(),
                                 [&](const connection &c)
                                 { return c.actor >= 0 && c.state == LINE && c.waiter == d.waiter; });
        if (mine == conns.end())
        {
            fail("a decision about a waiter the line did not hold");
            continue;
        }
        if (d.verdict == TCP_NW_SEAT_REFUSED)
        {
            const int who = mine->actor;
            mine->actor = -1;
            retry(who, actors[who].kind == TRADER ? pick(100, 1000) : pick(0, 20));
            continue;
        }
        if (d.verdict == TCP_NW_SEAT_TAKEN)
        {
            if (tcp_nw_admission_hold_for_others(d.victim_hold))
                fail("a frame held for others was taken");
            for (connection &v : conns)
                if (v.actor >= 0 && v.state != LINE && v.slot == d.slot && v.serial == d.victim_serial)
                {
                    const int who = v.actor;
                    v.actor = -1;
                    retry(who, actors[who].kind == TRADER ? pick(0, 1000) : pick(0, 20));
                }
        }
        mine->state = VERDICT;
        mine->slot = d.slot;
        mine->serial = d.serial;
        mine->at = now + pick(0, 50);
    }
}

void day::check_hold(const connection &c, uint8_t hold)
{
    if (hold == TCP_NW_HOLD_USER)
    {
        const bool failed = user_failed.count(c.user) != 0 && now - user_failed[c.user] < 60000;
        const tcp_nw_mark *user = tcp_nw_marks_find(a->marks, TCP_NW_MARK_USER, c.user);
        if (!failed && (user == nullptr || user->owner_frames == 0))
            fail("a first frame waited for the budget of a user that failed nothing");
    }
    if (hold == TCP_NW_HOLD_ADDRESS)
    {
        std::map<uint32_t, bool> users;
        for (const auto &f : failures[c.address])
            if (now - f.first < 60000)
                users[f.second] = true;
        if (users.size() < TCP_NW_ADMISSION_PARTY_BUDGET)
            fail("a first frame waited for the budget of an address with fewer failing users than it");
    }
    if (hold == TCP_NW_HOLD_GATEWAY || hold == TCP_NW_HOLD_GATEWAY_FAILED)
    {
        tcp_nw_budget budget = a->gateway_budget;
        const tcp_nw_budget_rules rules = {TCP_NW_ADMISSION_GATEWAY_BUDGET * kUnit,
                                           TCP_NW_ADMISSION_GATEWAY_BUDGET_PER_SECOND};
        if (!tcp_nw_budget_lacks_unit(&budget, rules, now, nullptr) && a->gateway_frames <= 1)
            fail("a first frame waited for the gateway's budget while it had a unit and nobody waited");
        if (has_success(c.address))
            fail("a first frame of an address with a success of its own waited for the gateway's budget");
        const bool failed_lately = (user_failed.count(c.user) != 0 && now - user_failed[c.user] < 60000) ||
                                   qel_test::party_left(a.get(), TCP_NW_MARK_ADDRESS, c.address, now) <
                                       TCP_NW_ADMISSION_PARTY_BUDGET * kUnit;
        if (hold == TCP_NW_HOLD_GATEWAY_FAILED && !failed_lately)
            fail("a wait for the gateway's budget was charged to a party that failed nothing");
    }
}

void day::frame(connection &c)
{
    tcp_nw_admission_header(a.get(), c.slot, c.serial, now);
    const tcp_nw_hold hold = tcp_nw_admission_first_frame(a.get(), c.slot, c.serial, c.user, now);
    if (hold == TCP_NW_HOLD_NONE)
    {
        c.state = UNDER_WAY;
        c.since = now;
        const actor &who = actors[c.actor];
        c.fails = who.kind != TRADER || who.broken || (who.typo_first && who.tries == 0);
        c.at = now + (who.kind == CLOSER ? 0 : host_delay + pick(0, 20));
        actors[c.actor].tries++;
        return;
    }
    check_hold(c, hold);
    c.state = HELD;
    c.hold = hold;
    c.frozen = tcp_nw_admission_unsigned_ms(a.get(), c.slot, c.serial, now);
}

void day::admit_and_frame()
{
    for (connection &c : conns)
    {
        if (c.actor < 0)
            continue;
        if (c.state == VERDICT && c.at <= now)
        {
            tcp_nw_admission_admitted(a.get(), c.slot, c.serial, now);
            c.state = ADMITTED;
            const role kind = actors[c.actor].kind;
            c.at = kind == HOLDER ? UINT32_MAX : now + (kind == TRADER ? pick(0, 200) : pick(0, 20));
        }
        else if (c.state == ADMITTED && c.at <= now)
            frame(c);
    }
}

void day::release()
{
    for (uint16_t slot : qel_test::released(a.get(), now))
    {
        auto mine = std::find_if(conns.begin(), conns.end(),
                                 [&](const connection &c)
                                 { return c.actor >= 0 && c.state == HELD && c.slot == slot; });
        if (mine == conns.end())
        {
            fail("a frame went on that no connection held");
            continue;
        }
        // It went on: the policy counts it under way from now.
        const tcp_nw_slot *p = tcp_nw_admission_slot(a.get(), mine->slot, mine->serial);
        if (p == nullptr || p->state != TCP_NW_SLOT_UNDER_WAY)
            fail("a released frame is not under way");
        mine->state = UNDER_WAY;
        mine->since = now;
        const actor &who = actors[mine->actor];
        mine->fails = who.kind != TRADER || who.broken || (who.typo_first && who.tries == 0);
        mine->at = now + (who.kind == CLOSER ? 0 : host_delay + pick(0, 20));
        actors[mine->actor].tries++;
    }
}

// An end the party did not cause lowers no budget.
void day::end_under_way(int ci, tcp_nw_end end)
{
    connection &c = conns[ci];
    using qel_test::party_left;
    const int32_t gateway = qel_test::gateway_left(a.get(), now);
    const int32_t user = party_left(a.get(), TCP_NW_MARK_USER, c.user, now);
    const int32_t address = party_left(a.get(), TCP_NW_MARK_ADDRESS, c.address, now);
    tcp_nw_admission_ended(a.get(), c.slot, c.serial, end, now);
    if (end == TCP_NW_END_NOBODY && (qel_test::gateway_left(a.get(), now) < gateway ||
                                     party_left(a.get(), TCP_NW_MARK_USER, c.user, now) < user ||
                                     party_left(a.get(), TCP_NW_MARK_ADDRESS, c.address, now) < address))
        fail("an end the party did not cause was charged");
    if (end == TCP_NW_END_FAILED)
    {
        failures[c.address].push_back({now, c.user});
        while (!failures[c.address].empty() && now - failures[c.address].front().first >= 60000)
            failures[c.address].pop_front();
        user_failed[c.user] = now;
        succeeded[c.address] = false;
    }
    const int who = c.actor;
    c.actor = -1;
    retry(who, actors[who].kind == TRADER ? pick(0, 1000) : pick(0, 20));
}

void day::answer()
{
    for (size_t i = 0; i < conns.size(); ++i)
    {
        connection &c = conns[i];
        if (c.actor < 0 || c.state != UNDER_WAY)
            continue;
        if (now - c.since >= kGiveUpMs)
        {
            end_under_way(static_cast<int>(i), TCP_NW_END_NOBODY); // given up, the host never answered
            continue;
        }
        if (c.at > now || host_hung())
            continue;
        if (host_down())
        {
            end_under_way(static_cast<int>(i), TCP_NW_END_NOBODY); // all links down
            continue;
        }
        if (c.fails)
        {
            end_under_way(static_cast<int>(i), TCP_NW_END_FAILED);
            continue;
        }
        tcp_nw_admission_signed_on(a.get(), c.slot, c.serial, now);
        c.state = SIGNED_ON;
        signed_at[c.address]++;
        succeeded[c.address] = true;
        actors[c.actor].signed_on = true;
    }
}

// A connection the server closes outside a sign-on (a cut, a sign-off, a restart).
void day::close(int ci)
{
    connection &c = conns[ci];
    tcp_nw_admission_closed(a.get(), c.slot, c.serial, now);
    tcp_nw_admission_ended(a.get(), c.slot, c.serial, TCP_NW_END_NOBODY, now);
    if (c.state == SIGNED_ON)
    {
        signed_at[c.address]--;
        actors[c.actor].signed_on = false;
    }
    const int who = c.actor;
    c.actor = -1;
    retry(who, pick(0, 1000));
}

void day::cut_idle()
{
    for (size_t i = 0; i < conns.size(); ++i)
    {
        connection &c = conns[i];
        if (c.actor < 0 || (c.state != ADMITTED && c.state != HELD))
            continue;
        const uint32_t unsigned_ms = tcp_nw_admission_unsigned_ms(a.get(), c.slot, c.serial, now);
        if (unsigned_ms >= kSignOnTimeout)
            close(static_cast<int>(i));
    }
}

void day::host_events()
{
    if (outage_from != 0 && now >= outage_from && !outage_begun && (outage_begun = true))
        for (size_t i = 0; i < conns.size(); ++i)
            if (conns[i].actor >= 0 && conns[i].state == UNDER_WAY)
                end_under_way(static_cast<int>(i), TCP_NW_END_NOBODY); // the box logged off
    if (restart_at != 0 && now >= restart_at)
    {
        restart_at = 0;
        a.reset(tcp_nw_admission_create(slots));
        for (connection &c : conns)
            if (c.actor >= 0)
            {
                const int who = c.actor;
                c.actor = -1;
                actors[who].signed_on = false;
                retry(who, pick(0, 2000));
            }
        signed_at.clear();
        succeeded.clear();
    }
    for (size_t i = 0; i < conns.size(); ++i)
    {
        connection &c = conns[i];
        const bool again =
            c.actor >= 0 && c.state == SIGNED_ON && actors[c.actor].signs_again && t() < kAttackEnd;
        if (again && chance(kStep / 20000.0))
        {
            actors[c.actor].signs_again = false;
            close(static_cast<int>(i));
        }
    }
}

// A frame held for others since the last step has not seen its time run.
void day::check_frozen()
{
    for (connection &c : conns)
    {
        if (c.actor < 0 || c.state != HELD)
            continue;
        const tcp_nw_slot *p = tcp_nw_admission_slot(a.get(), c.slot, c.serial);
        const uint8_t hold = p != nullptr ? p->hold : static_cast<uint8_t>(TCP_NW_HOLD_NONE);
        const uint32_t unsigned_ms = tcp_nw_admission_unsigned_ms(a.get(), c.slot, c.serial, now);
        if (tcp_nw_admission_hold_for_others(hold) && tcp_nw_admission_hold_for_others(c.hold) &&
            unsigned_ms != c.frozen)
            fail("the time of a frame held for others ran");
        c.hold = hold; // the reason may change while it waits
        c.frozen = unsigned_ms;
    }
}

void day::check_bounds()
{
    if (a->waiter_count > a->waiter_capacity)
        fail("the line holds more than its bound");
    if (a->marks->not_made != 0)
        fail("a connection went uncounted for want of a mark");
    uint16_t held = 0;
    for (uint16_t i = 0; i < a->slot_count; ++i)
        held += a->slots[i].hold != TCP_NW_HOLD_NONE;
    if (held != a->holding)
        fail("the count of waiting frames is wrong");
}

void day::step()
{
    while (!tries.empty() && tries.begin()->first <= now)
    {
        const int who = tries.begin()->second;
        tries.erase(tries.begin());
        come(who);
    }
    host_events();
    seat();
    admit_and_frame();
    release();
    answer();
    if (t() % 500 == 0)
    {
        cut_idle();
        conns.erase(
            std::remove_if(conns.begin(), conns.end(), [](const connection &c) { return c.actor < 0; }),
            conns.end());
        for (size_t i = 0; i < conns.size(); ++i)
            actors[conns[i].actor].conn = static_cast<int>(i);
    }
    check_bounds();
    check_frozen();
}

bool day::played()
{
    plan();
    for (now = start; now < start + kDayEnd && broken_property.empty(); now += kStep)
        step();
    for (const actor &who : actors)
        if (who.kind == TRADER && !who.broken && !who.signed_on && broken_property.empty())
            fail("an honest trader (user " + std::to_string(who.user) +
                 ") was not signed on at the end of the day");
    return broken_property.empty();
}

uint32_t env_or(const char *name, uint32_t fallback)
{
    const char *value = getenv(name);
    return value != nullptr ? static_cast<uint32_t>(strtoul(value, nullptr, 10)) : fallback;
}

// The days are played in shards that the suite runs side by side, each its own seeds: with
// QEL_ADMISSION_DAYS raised, shard k plays the k-th run of that many, so no seed is played twice.
// A sanitizer's build plays a day some fifty times slower: it plays five days a shard, enough
// for what it looks for, so that a busy machine does not run a shard past its time.
const uint32_t kDaysAShard = qel_test::k_under_sanitizer ? 5 : 75;

class TcpNwAdmissionDays : public ::testing::TestWithParam<uint32_t>
{
};

TEST_P(TcpNwAdmissionDays, RandomDaysKeepEveryProperty)
{
    const uint32_t one = env_or("QEL_ADMISSION_DAY_SEED", 0);
    const uint32_t count = one != 0 ? 1 : env_or("QEL_ADMISSION_DAYS", kDaysAShard);
    const uint32_t first = one != 0 ? one : 1 + GetParam() * count;
    uint32_t broken = 0;
    for (uint32_t seed = first; seed < first + count; ++seed)
    {
        day d(seed);
        if (!d.played())
        {
            ADD_FAILURE() << d.broken_property;
            if (++broken == 5)
                break;
        }
    }
    std::cout << "played the days of seeds " << first << " to " << first + count - 1 << "\n";
}
INSTANTIATE_TEST_SUITE_P(Shards, TcpNwAdmissionDays, ::testing::Range(0u, 16u));
} // namespace
