// Random days of the admission policy, played in-process from a seed on an injected clock and
// driven as the workstation server drives it (come, seat, admitted, bytes, first_frame,
// released, signed_on, closed, ended, each end judged as the session layer judges it).
// A day: offices of 1 to 100 traders behind one address or one each, some with standing from
// an earlier day, with typos, a broken workstation, workstations that give a slow first
// sign-on up after 2 s; a host answering 0 to 6 s late, going down or hanging; a gateway
// restart (the standing saved as bytes and read by a new policy); beside holders and stallers
// filling slots and the line, floods of fresh users from fresh addresses, guessers of one
// trader's password over 1 to 10,000 addresses, an insider cycling user ids at an office's
// address, workstations that close at once, and workstations looping onto a full box.
//
// Beside the day the test keeps its own model of the stated rules: the pairs with standing,
// each user's failures and sign-ons under way, each pair's pace, and the gateway's budget of
// strangers' sign-ons (a unit each, given back on a success or an end of nobody's doing).
// After every step it checks both sides:
// (a) a sign-on with standing goes on at once, waiting only for its own user's other sign-on
//     under way or its own pair's pace, and never for a budget;
// (b) a stranger's sign-on free to go but for the gateway's budget goes on within the frames
//     of strangers ahead of it then, plus one, at 8 a second (plus one step of the clock), so
//     it is in within that and the host's delay;
// (c) over every window, the strangers' sign-ons that went on and failed are no more than the
//     units the budget held at its start, those lent to sign-ons then under way included (they
//     may come back; the two together never pass the budget's size), and its refill within
//     the window, plus one;
// (c') no such sign-on waits while the budget holds a unit;
// (d) no stranger's sign-on goes on while an earlier one, free to go but for the budget, waits;
// - a user's sign-ons go on one at a time, with standing or without;
// - a first frame waits for its user's budget only when that user itself failed eight times
//   within the 4 s the budget takes to come back (no address, no other user is charged), and
//   one without standing never goes on while its user's failures leave the budget (8, back at
//   2 a second) without a unit;
// - a pair's sign-on goes on no sooner than its pace after an end of nobody's doing;
// - a newcomer in the name of standing (its address has fewer connections and waiters ahead
//   of it than users with standing) is never
//   crowded out of the line while a stranger waits in it, never refused nor left waiting
//   while a stranger's first frame waits in a slot; only such a newcomer takes a frame that
//   waits for others, the one that has waited longest, and only when no slot is free or idle;
// - no newcomer waits in line or is refused while a first frame without standing waits in a
//   slot for its own user (its failures, or its sign-on under way) past the grace of its
//   admission: it takes the slot of the one that has waited longest when no slot is free or
//   idle, before any frame that waits for others, and never one inside its grace;
// - an idle slot taken is idle (past its grace, and no byte of a frame within 5 s) and of the
//   address holding the most idle ones, the oldest of them;
// - at the day's end, once the adversaries stop and the host is well, every honest trader
//   whose workstation works is signed on.
// A day that breaks a property says each property it broke, with its seed and the first time;
// QEL_ADMISSION_DAY_SEED=<n> plays that day alone, QEL_ADMISSION_DAYS=<n> plays n days a shard.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <deque>
#include <iostream>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <unordered_map>
#include <vector>

#include "gateway/tws_network_handle/tcp_nw_admission.h"
#include "support/admission_driver.h"
#include "support/sanitizer_build.h"

namespace
{
using qel_test::admission_ptr;

const uint32_t kStep = 20;         // ms of the clock a step
const uint32_t kAttackEnd = 30000; // adversaries stop, and the host is well, from here
// Every honest trader is in by now: an adversary's connection seated as they stop keeps its
// first frame up to 30 s, a guessed user's sign-ons go on one at a time (the host answering
// each up to 6 s late), and then a trader's own typo and its next try.
const uint32_t kDayEnd = 100000;
const uint32_t kGiveUpMs = 40000; // the session layer gives an unanswered sign-on up
const uint32_t kSignOnMs = 30000; // the server cuts a connection not signed on
const uint32_t kNever = UINT32_MAX;
const int64_t kUnit = 1000; // a budget's unit, in thousandths
const uint32_t kUnitMs = 1000 / TCP_NW_ADMISSION_GATEWAY_BUDGET_PER_SECOND;
// A user's budget: 8, back at 2 a second (the rule's numbers, not the policy's constants). It
// lacks a unit only after as many failures as it holds, within the time it takes to come back
// whole.
const uint32_t kUserFailures = 8;
const uint32_t kUserWindowMs = 4000;
// (b): a frame is seen to go on at the first step after its unit came.
const uint32_t kBoundSlackMs = kStep + 2;
// The line is looked at by the first step after a tick it noted.
const uint32_t kLookSlackMs = kStep + 2;

enum property
{
    STANDING_AT_ONCE,
    STRANGER_BOUND,
    FAILURES_WITHIN_BUDGET,
    NO_WAIT_WITH_A_UNIT,
    ARRIVAL_ORDER,
    OWN_FAILURES_ONLY,
    USER_BUDGET_HOLDS,
    ONE_AT_A_TIME,
    PACE,
    LINE_KEEPS_STANDING,
    STANDING_REFUSED_BESIDE_A_FRAME,
    STANDING_WAITS_BESIDE_A_FRAME,
    NEWCOMER_BESIDE_OWN_WAIT,
    FRAME_TAKEN,
    IDLE_TAKEN,
    ALL_IN,
    DRIVEN_AS_THE_SERVER,
    PROPERTY_COUNT,
};

const char *const k_property_names[PROPERTY_COUNT] = {
    "(a) standing goes on at once",
    "(b) a stranger within its bound",
    "(c) failures within the gateway's budget",
    "(c') no wait while the budget has a unit",
    "(d) strangers in the order they came",
    "a user's failures hold only that user",
    "a user's budget holds its sign-ons without standing",
    "a user's sign-ons one at a time",
    "a pair's pace after an end of nobody's doing",
    "standing never crowded out before a stranger",
    "standing never refused while a stranger's frame waits",
    "standing never waits while a stranger's frame waits",
    "no newcomer waits while a frame waits for its own user",
    "a waiting frame taken",
    "an idle slot taken",
    "every honest trader in at the day's end",
    "the policy answers as the server expects",
};

enum role
{
    TRADER,
    LOOPER,  // a user whose box is full: every sign-on ends by nobody's doing, and again at once
    HOLDER,  // connects and sends nothing
    STALLER, // sends the first bytes of a frame and never the rest
    FLOODER, // a new user from a new address each try, refused
    GUESSER, // one trader's user with a wrong password, over a pool of addresses
    INSIDER, // an office's address, a new unknown user each try
    CLOSER,  // leaves at once: before it sends anything, or right after its sign-on went on
};

struct actor
{
    role kind;
    uint32_t user;
    uint32_t address; // a trader's own; the first of an adversary's pool
    uint32_t pool;
    bool typo_first = false;  // its first try is refused
    bool broken = false;      // every try is refused
    bool gives_up = false;    // its workstation gives its first sign-on up after 2 s
    bool slow = false;        // sends the first bytes, the rest of the frame later
    bool signs_again = false; // signs off once during the day and on again
    uint32_t tries = 0;
    bool in = false;
    int conn = -1;
};

enum conn_state
{
    DEAD,
    LINE,
    VERDICT,
    ADMITTED,
    PARTIAL, // the first bytes of its first frame came
    HELD,
    UNDER_WAY,
    LEFT, // its workstation left while its sign-on was under way: it waits to be judged
    SIGNED_ON,
};

enum fate
{
    SUCCEEDS,
    FAILS,
    NOBODYS,
};

struct connection
{
    int actor = -1;
    uint32_t address = 0;
    uint32_t user = 0;
    conn_state state = DEAD;
    uint16_t waiter = 0;
    uint16_t slot = 0;
    uint32_t serial = 0;
    uint32_t due = kNever; // when it next does something of its own
    uint32_t admitted_at = 0;
    uint32_t bytes_at = kNever;
    uint64_t came = 0;          // its place in the line
    uint32_t leave_at = kNever; // its workstation gives up
    // Its first frame.
    uint64_t arrival = 0;
    bool standing = false;
    uint8_t hold = TCP_NW_HOLD_NONE;
    bool free_but_budget = false; // waits for nothing but the gateway's budget, in the model
    uint32_t free_since = 0;
    uint32_t ahead = 0; // strangers' frames waiting ahead of it then
    // Its sign-on under way.
    uint32_t went_on = 0;
    uint32_t answer_at = 0;
    fate verdict = FAILS;
    int64_t units_then = 0; // (c): the budget's units and those lent out, as it went on
};

struct user_model
{
    uint32_t under_way = 0;
    std::deque<uint32_t> failures;
    std::deque<uint32_t> strangers_failures; // of its sign-ons without standing
};

struct pace_model
{
    uint32_t pace_ms = 0;
    uint32_t went_on = 0;
};

struct standing_model
{
    uint64_t used;
    uint32_t failed_at;
    uint32_t failures;
};

struct failure_record
{
    uint32_t went_on;
    int64_t units_then;
};

uint64_t pair_of(uint32_t user, uint32_t address)
{
    return (static_cast<uint64_t>(user) << 32) | address;
}

// The gateway's budget of strangers' sign-ons as the rules state it, in thousandths.
// The gateway's budget: it holds at most its size less the units lent to sign-ons under way.
struct budget_model
{
    int64_t full = 0;
    int64_t left = 0;
    uint32_t at = 0;
    uint32_t lent = 0;

    int64_t cap() const { return full - static_cast<int64_t>(lent) * kUnit; }
    int64_t now(uint32_t t)
    {
        left =
            std::min(cap(), left + static_cast<int64_t>(t - at) * TCP_NW_ADMISSION_GATEWAY_BUDGET_PER_SECOND);
        at = t;
        return left;
    }
    void lend(uint32_t t)
    {
        left = std::max<int64_t>(now(t) - kUnit, 0);
        lent++;
    }
    // The lent unit's sign-on ended: its room comes back, and the unit too unless it failed.
    void settle(uint32_t t, bool back)
    {
        now(t);
        lent--;
        if (back)
            left = std::min(cap(), left + kUnit);
    }
};

// One day: its parties, the host, the policy under test and the model beside it.
struct day
{
    uint32_t seed;
    std::mt19937 rng;
    admission_ptr a;
    uint16_t slots = 0;
    uint32_t start = 1000000; // the tick of the day's first ms
    uint32_t t = 0;           // ms into the day
    uint32_t host_delay = 0;
    uint32_t outage_from = kNever, outage_to = 0, hang_from = kNever, hang_to = 0, restart_at = kNever;
    bool outage_begun = false;
    double rate_refused = 0; // share of honest sign-ons refused by a box out of rate
    std::vector<actor> actors;
    std::vector<connection> conns;
    std::vector<int> free_conns;
    std::vector<int> by_slot;
    std::vector<int> by_waiter;
    std::multimap<uint32_t, int> tries; // ms -> actor
    uint32_t next_fresh = 0;
    uint64_t next_arrival = 0;
    uint64_t next_came = 0;
    // The model.
    std::unordered_map<uint32_t, user_model> users;
    std::unordered_map<uint64_t, pace_model> paces;
    std::unordered_map<uint64_t, standing_model> standing;
    std::unordered_map<uint32_t, uint32_t> standing_at;
    uint64_t next_used = 0;
    budget_model gateway;
    std::vector<failure_record> failures;
    std::string broken[PROPERTY_COUNT];
    bool trace = false;

    explicit day(uint32_t s) : seed(s), rng(s) { trace = getenv("QEL_ADMISSION_DAY_TRACE") != nullptr; }

    uint32_t pick(uint32_t lo, uint32_t hi) { return std::uniform_int_distribution<uint32_t>(lo, hi)(rng); }
    bool chance(double p) { return std::uniform_real_distribution<double>(0, 1)(rng) < p; }
    uint32_t tick() const { return start + t; }
    bool host_down() const { return t >= outage_from && t < outage_to; }
    bool host_hung() const { return t >= hang_from && t < hang_to; }

    void fail(property p, const std::string &what)
    {
        if (!broken[p].empty())
            return;
        std::ostringstream out;
        out << "seed " << seed << " at " << t << " ms: " << k_property_names[p] << ": " << what;
        broken[p] = out.str();
    }
    bool any_broken() const
    {
        for (const std::string &b : broken)
            if (!b.empty())
                return true;
        return false;
    }
    void say(const connection &c, const char *what)
    {
        if (trace)
            std::cout << t << " " << what << " user " << c.user << " from " << (c.address & 0xFFFFFF)
                      << " slot " << c.slot << " arrival " << c.arrival << (c.standing ? " standing" : "")
                      << "\n";
    }

    // The plan of the day.
    void plan();
    void add_office(uint32_t first_user, uint32_t traders);
    void add_adversaries(role kind, uint32_t most, bool pooled, uint32_t user, uint32_t address);
    void load_standing(const std::vector<std::pair<uint32_t, uint32_t>> &pairs);
    // The model.
    bool has_standing(uint32_t user, uint32_t address) const
    {
        return standing.count(pair_of(user, address)) != 0;
    }
    bool in_standing(uint32_t address, const connection *waiter) const;
    void standing_succeeded(uint32_t user, uint32_t address);
    void standing_failed(uint32_t user, uint32_t address);
    uint32_t recent_failures(uint32_t user);
    bool busy(uint32_t user) { return users.count(user) != 0 && users[user].under_way > 0; }
    bool paced(const connection &c);
    bool free_but_for_budget(connection &c);
    // The day.
    bool played();
    void step();
    int new_conn();
    void drop(int ci, uint32_t retry_after);
    void retry(int actor_index, uint32_t after);
    void come(int actor_index);
    void serve_line();
    void took(const tcp_nw_seating &d, int ci);
    void connections_act();
    void send_frame(int ci);
    void go_on(int ci);
    void release();
    void answer();
    void judge(int ci, fate how);
    void close(int ci, uint32_t retry_after);
    void cut_idle();
    void host_events();
    void restart();
    // The checks.
    void check_hold(const connection &c, uint8_t hold);
    void check_order(const std::vector<int> &gone_on);
    void check_waits();
    void check_failures();
    void check_user_budget(const connection &c);
    bool stranger_frame_waits() const;
    bool own_wait_frame_waits() const;
};

void day::load_standing(const std::vector<std::pair<uint32_t, uint32_t>> &pairs)
{
    tcp_nw_standing *earlier = tcp_nw_standing_create(TCP_NW_STANDING_CAPACITY);
    for (const auto &p : pairs)
    {
        tcp_nw_standing_succeeded(earlier, p.first, p.second, 1);
        standing_succeeded(p.first, p.second);
    }
    std::vector<uint8_t> bytes;
    tcp_nw_standing_to_bytes(earlier, &bytes);
    tcp_nw_standing_destroy(earlier);
    if (!tcp_nw_standing_from_bytes(a->standing, bytes.data(), static_cast<uint32_t>(bytes.size())))
        fail(DRIVEN_AS_THE_SERVER, "the standing of an earlier day was not read");
}

void day::add_office(uint32_t first_user, uint32_t traders)
{
    const bool one_address = chance(0.5);
    const uint32_t office = qel_test::admission_address(100000 + pick(0, 50000) * 128);
    const uint32_t arrive_over = chance(0.5) ? 0 : pick(1000, 10000);
    const bool gives_up = host_delay > 2000 && chance(0.3);
    const size_t first = actors.size();
    for (uint32_t i = 0; i < traders; ++i)
    {
        actor trader{TRADER, first_user + i, one_address ? office : office + i, 1};
        trader.gives_up = gives_up;
        trader.slow = chance(0.1);
        actors.push_back(trader);
        tries.emplace(pick(0, arrive_over), static_cast<int>(actors.size() - 1));
    }
    if (chance(0.6))
        for (uint32_t typos = pick(1, std::min<uint32_t>(10, traders)); typos > 0; --typos)
            actors[first + pick(0, traders - 1)].typo_first = true;
    if (chance(0.3))
        actors[first + pick(0, traders - 1)].broken = true;
}

// Up to `most` adversaries of a kind, over a pool of 1 to 10,000 addresses when `pooled`,
// from `address` or from somewhere of their own.
void day::add_adversaries(role kind, uint32_t most, bool pooled, uint32_t user, uint32_t address)
{
    const uint32_t pools[] = {1, 10, 100, 1000, 10000};
    const uint32_t count = pick(1, most);
    const uint32_t pool = pooled ? pools[pick(0, 4)] : 1;
    if (address == 0)
        address = qel_test::admission_address(pick(7000000, 8000000));
    for (uint32_t i = 0; i < count; ++i)
    {
        actors.push_back(actor{kind, user, address, pool});
        tries.emplace(pick(0, 5000), static_cast<int>(actors.size() - 1));
    }
}

void day::plan()
{
    if (chance(0.125))
        start = 0xFFFFFFFFu - 20000u + 7u; // the tick wraps during the day, never at a step
    const uint16_t sizes[] = {10, 16, 50, 100, 250};
    slots = sizes[pick(0, 4)];
    a.reset(tcp_nw_admission_create(slots));
    by_slot.assign(slots, -1);
    by_waiter.assign(a->waiter_capacity, -1);
    gateway.full = std::max<int64_t>(TCP_NW_ADMISSION_GATEWAY_BUDGET, slots) * kUnit;
    gateway.left = gateway.full;
    const uint32_t delays[] = {0, 10, 1000, 3000, 6000};
    host_delay = delays[pick(0, 4)];
    if (chance(0.3))
        rate_refused = 0.05;
    // The honest: offices with room for all of them, some of whose pairs signed on on an
    // earlier day.
    const uint32_t offices = pick(1, 3);
    std::vector<std::pair<uint32_t, uint32_t>> earlier;
    for (uint32_t o = 0; o < offices; ++o)
    {
        const size_t first = actors.size();
        add_office(1000 + o * 1000,
                   std::max<uint32_t>(1, std::min<uint32_t>(pick(1, 100), (slots - 4) / offices)));
        const double known_share = chance(0.5) ? (chance(0.5) ? 1.0 : 0.5) : 0.0;
        for (size_t i = first; i < actors.size(); ++i)
            if (chance(known_share))
                earlier.emplace_back(actors[i].user, actors[i].address);
    }
    const uint32_t traders = static_cast<uint32_t>(actors.size());
    actors[pick(0, traders - 1)].signs_again = true;
    if (chance(0.25))
        for (uint32_t n = pick(1, 4); n > 0; --n)
        {
            const uint32_t user = 50000 + n;
            const uint32_t address = qel_test::admission_address(90000 + n);
            actors.push_back(actor{LOOPER, user, address, 1});
            tries.emplace(pick(0, 5000), static_cast<int>(actors.size() - 1));
            if (chance(0.5))
                earlier.emplace_back(user, address);
        }
    load_standing(earlier);
    // The adversaries (each draw its own statement, so that a seed plays the same day
    // whatever order a compiler evaluates arguments in).
    if (chance(0.4))
        add_adversaries(HOLDER, slots <= 50 && chance(0.5) ? 6 * slots : 2 * slots, true, 0, 0);
    if (chance(0.2))
        add_adversaries(STALLER, slots, true, 0, 0);
    if (chance(0.5))
        add_adversaries(FLOODER, 64, false, 0, 0);
    if (chance(0.3))
    {
        const uint32_t guessed = actors[pick(0, traders - 1)].user;
        add_adversaries(GUESSER, 60, true, guessed, 0);
    }
    if (chance(0.2))
    {
        const uint32_t office = actors[pick(0, traders - 1)].address;
        add_adversaries(INSIDER, 4, false, 0, office);
    }
    if (chance(0.3))
        add_adversaries(CLOSER, 8, true, 0, 0);
    if (chance(0.3))
    {
        outage_from = pick(1000, kAttackEnd - 6000);
        outage_to = outage_from + pick(1000, 5000);
    }
    if (chance(0.2))
    {
        hang_from = pick(1000, kAttackEnd - 6000);
        hang_to = std::min(hang_from + pick(5000, 60000), kAttackEnd);
    }
    if (chance(0.3))
        restart_at = pick(2000, kAttackEnd) / kStep * kStep;
}

// The model's standing, as the rules state it: earned by a success, the least recently used
// forgotten when the table is full, lost by more failures of the pair than it may make within
// the window.
void day::standing_succeeded(uint32_t user, uint32_t address)
{
    if (user == 0)
        return;
    const uint64_t key = pair_of(user, address);
    if (standing.count(key) == 0)
    {
        if (standing.size() >= TCP_NW_STANDING_CAPACITY)
        {
            auto oldest = standing.begin();
            for (auto i = standing.begin(); i != standing.end(); ++i)
                if (i->second.used < oldest->second.used)
                    oldest = i;
            const uint32_t gone = static_cast<uint32_t>(oldest->first);
            if (--standing_at[gone] == 0)
                standing_at.erase(gone);
            standing.erase(oldest);
        }
        standing_at[address]++;
    }
    standing[key] = standing_model{++next_used, 0, 0};
}

void day::standing_failed(uint32_t user, uint32_t address)
{
    auto p = standing.find(pair_of(user, address));
    if (user == 0 || p == standing.end())
        return;
    if (p->second.failures == 0 || t - p->second.failed_at >= TCP_NW_STANDING_FAILURE_WINDOW_MS)
    {
        p->second.failures = 0;
        p->second.failed_at = t;
    }
    if (++p->second.failures > TCP_NW_STANDING_FAILURES_KEPT)
    {
        if (--standing_at[address] == 0)
            standing_at.erase(address);
        standing.erase(p);
    }
}

uint32_t day::recent_failures(uint32_t user)
{
    auto u = users.find(user);
    if (u == users.end())
        return 0;
    std::deque<uint32_t> &f = u->second.failures;
    while (!f.empty() && t - f.front() >= kUserWindowMs)
        f.pop_front();
    return static_cast<uint32_t>(f.size());
}

// Whether a newcomer from `address` comes in the name of standing: the waiter `waiter` in
// line (null: one not yet in line, behind every waiter).
bool day::in_standing(uint32_t address, const connection *waiter) const
{
    auto at = standing_at.find(address);
    if (at == standing_at.end())
        return false;
    uint32_t used = 0;
    for (const connection &c : conns)
    {
        if (c.address != address)
            continue;
        if (c.state == VERDICT || c.state == ADMITTED || c.state == PARTIAL || c.state == HELD ||
            c.state == UNDER_WAY || c.state == SIGNED_ON)
            used++;
        if (c.state == LINE && (waiter == nullptr || c.came < waiter->came))
            used++;
    }
    return used < at->second;
}

bool day::paced(const connection &c)
{
    auto p = paces.find(pair_of(c.user, c.address));
    return p != paces.end() && p->second.pace_ms != 0 && t - p->second.went_on < p->second.pace_ms;
}

// A stranger's first frame that waits for nothing but the gateway's budget: its pair is not
// paced, no other sign-on of its user is under way and its user's budget has a unit.
bool day::free_but_for_budget(connection &c)
{
    return !c.standing && !paced(c) && !busy(c.user) && recent_failures(c.user) < kUserFailures;
}

int day::new_conn()
{
    if (!free_conns.empty())
    {
        const int ci = free_conns.back();
        free_conns.pop_back();
        conns[ci] = connection{};
        return ci;
    }
    conns.emplace_back();
    return static_cast<int>(conns.size() - 1);
}

void day::retry(int i, uint32_t after)
{
    actors[i].conn = -1;
    const bool stops = actors[i].kind != TRADER;
    if (stops && t + after >= kAttackEnd)
        return;
    tries.emplace(t + after, i);
}

// The connection is gone from the day (the policy is told by the caller, when at all).
void day::drop(int ci, uint32_t retry_after)
{
    connection &c = conns[ci];
    if (c.state == LINE)
        by_waiter[c.waiter] = -1;
    else if (c.state != DEAD && by_slot[c.slot] == ci)
        by_slot[c.slot] = -1;
    const int who = c.actor;
    c.state = DEAD;
    c.actor = -1;
    free_conns.push_back(ci);
    if (who >= 0 && actors[who].conn == ci)
        retry(who, retry_after);
}

// After a refusal by the line: a trader tries again a moment later, an adversary at once.
uint32_t retry_ms(day *d, role kind)
{
    return kind == TRADER ? d->pick(100, 1000) : d->pick(10, 100);
}

bool day::stranger_frame_waits() const
{
    for (const connection &c : conns)
        if (c.state == HELD && !c.standing)
            return true;
    return false;
}

// A first frame that waits for its own user: that user's failures, or its sign-on under way.
bool waits_for_its_user(uint8_t hold)
{
    return hold == TCP_NW_HOLD_USER || hold == TCP_NW_HOLD_BUSY;
}

// (a look of the line later than its grace: the line is looked at by the tick it notes)
bool day::own_wait_frame_waits() const
{
    for (const connection &c : conns)
        if (c.state == HELD && !c.standing && waits_for_its_user(c.hold) &&
            t - c.admitted_at > TCP_NW_ADMISSION_GRACE_MS + kLookSlackMs)
            return true;
    return false;
}

// A newcomer of the actor comes; the line may send a waiter away to make room for it.
void day::come(int i)
{
    actor &who = actors[i];
    if (who.in || who.conn >= 0)
        return;
    uint32_t address = who.address + (who.pool > 1 ? pick(0, who.pool - 1) : 0);
    uint32_t user = who.user;
    if (who.kind == FLOODER)
    {
        user = 7000000 + next_fresh;
        address = qel_test::admission_address(20000000 + next_fresh++);
    }
    else if (who.kind == INSIDER)
        user = 6000000 + next_fresh++;
    else if (who.kind == CLOSER)
        user = 8000000 + pick(0, 1000);
    else if (who.kind == HOLDER || who.kind == STALLER)
        user = 0;
    uint16_t crowded = TCP_NW_ADMISSION_NO_WAITER;
    const uint16_t me = tcp_nw_admission_come(a.get(), address, tick(), &crowded);
    auto stranger_waits = [&](int except)
    {
        for (int w : by_waiter)
            if (w >= 0 && w != except && !in_standing(conns[w].address, &conns[w]))
                return true;
        return false;
    };
    if (crowded != TCP_NW_ADMISSION_NO_WAITER)
    {
        const int gone = by_waiter[crowded];
        if (gone < 0)
            fail(DRIVEN_AS_THE_SERVER, "the line sent away a waiter it did not hold");
        else
        {
            if (in_standing(conns[gone].address, &conns[gone]))
                fail(LINE_KEEPS_STANDING, "a waiter in the name of standing was sent away from a full line");
            drop(gone, retry_ms(this, actors[conns[gone].actor].kind));
        }
    }
    if (me == TCP_NW_ADMISSION_NO_WAITER)
    {
        if (in_standing(address, nullptr) && stranger_waits(-1))
            fail(LINE_KEEPS_STANDING, "a newcomer in the name of standing was refused by a full line");
        retry(i, retry_ms(this, who.kind));
        return;
    }
    const int ci = new_conn();
    connection &c = conns[ci];
    c.actor = i;
    c.address = address;
    c.user = user;
    c.state = LINE;
    c.came = ++next_came;
    c.waiter = me;
    by_waiter[me] = ci;
    who.conn = ci;
}

// The model's idle slots: admitted, nothing sent past its grace, or a frame stalled 5 s.
bool idle(const connection &c, uint32_t t)
{
    if (c.state == ADMITTED)
        return t - c.admitted_at >= TCP_NW_ADMISSION_GRACE_MS;
    if (c.state == PARTIAL)
        return t - c.admitted_at >= TCP_NW_ADMISSION_GRACE_MS && t - c.bytes_at >= 5000;
    return false;
}

// A newcomer took the slot of the connection `ci`.
void day::took(const tcp_nw_seating &d, int ci)
{
    const connection &v = conns[ci];
    const connection &newcomer = conns[by_waiter[d.waiter]];
    std::map<uint32_t, uint32_t> idle_at;
    for (const connection &c : conns)
        if (idle(c, t))
            idle_at[c.address]++;
    if (d.victim_hold != TCP_NW_HOLD_NONE)
    {
        // A frame waits for its own user, for this, only past the grace of its admission.
        auto own_wait = [&](const connection &c)
        { return waits_for_its_user(c.hold) && t - c.admitted_at >= TCP_NW_ADMISSION_GRACE_MS; };
        const bool own = waits_for_its_user(d.victim_hold) && t - v.admitted_at >= TCP_NW_ADMISSION_GRACE_MS;
        if (v.state != HELD || v.standing)
            fail(FRAME_TAKEN, "the slot of a frame that is not a stranger's waiting one was taken");
        if (!own && !in_standing(newcomer.address, &newcomer))
            fail(FRAME_TAKEN, "a newcomer not in the name of standing took a frame's slot it may not take");
        if (!own && own_wait_frame_waits())
            fail(FRAME_TAKEN, "a frame waiting for others was taken while one waited for its own user");
        if (!idle_at.empty())
            fail(FRAME_TAKEN, "a waiting frame's slot was taken while a slot was idle");
        for (const connection &c : conns)
            if (c.state == HELD && !c.standing && own_wait(c) == own && c.arrival < v.arrival)
                fail(FRAME_TAKEN, "a waiting frame was taken while an older one waited");
        return;
    }
    if (!idle(v, t))
    {
        fail(IDLE_TAKEN, "a slot that is not idle was taken");
        return;
    }
    const uint32_t held_there = idle_at[v.address];
    for (const auto &n : idle_at)
        if (n.second > held_there)
            fail(IDLE_TAKEN, "an idle slot was taken from an address holding fewer than another");
    for (const connection &c : conns)
        if (c.address == v.address && idle(c, t) && static_cast<int32_t>(c.admitted_at - v.admitted_at) < 0)
            fail(IDLE_TAKEN, "an idle slot was taken before an older one of its address");
}

// Every decision the line takes now, as the server asks for them.
void day::serve_line()
{
    for (const tcp_nw_seating &d : qel_test::seat_all(a.get(), tick()))
    {
        const int ci = d.waiter < by_waiter.size() ? by_waiter[d.waiter] : -1;
        if (ci < 0)
        {
            fail(DRIVEN_AS_THE_SERVER, "a decision about a waiter the line did not hold");
            continue;
        }
        if (d.verdict == TCP_NW_SEAT_REFUSED)
        {
            if (in_standing(conns[ci].address, &conns[ci]) && stranger_frame_waits())
                fail(STANDING_REFUSED_BESIDE_A_FRAME,
                     "a newcomer in the name of standing was refused while a stranger's frame waited");
            if (own_wait_frame_waits())
                fail(NEWCOMER_BESIDE_OWN_WAIT,
                     "a newcomer was refused while a frame waited for its own user");
            drop(ci, retry_ms(this, actors[conns[ci].actor].kind));
            continue;
        }
        if (d.verdict == TCP_NW_SEAT_TAKEN)
        {
            const int victim = by_slot[d.slot];
            if (victim < 0 || conns[victim].serial != d.victim_serial)
                fail(DRIVEN_AS_THE_SERVER, "the slot of a connection the server does not hold was taken");
            else
            {
                took(d, victim);
                say(conns[victim], "taken");
                drop(victim, actors[conns[victim].actor].kind == TRADER ? pick(0, 500) : pick(0, 20));
            }
        }
        else if (by_slot[d.slot] >= 0)
            fail(DRIVEN_AS_THE_SERVER, "a newcomer was seated in a slot that is not free");
        connection &c = conns[ci];
        by_waiter[c.waiter] = -1;
        c.state = VERDICT;
        c.slot = d.slot;
        c.serial = d.serial;
        c.due = t + pick(0, 50);
        by_slot[d.slot] = ci;
    }
}

// A first frame that waits: why, as the policy says it, must be one the rules allow.
void day::check_hold(const connection &c, uint8_t hold)
{
    if (c.standing && (hold == TCP_NW_HOLD_USER || hold == TCP_NW_HOLD_GATEWAY))
        fail(STANDING_AT_ONCE, "a sign-on with standing waited for a budget");
    if (hold == TCP_NW_HOLD_USER && recent_failures(c.user) < kUserFailures)
        fail(OWN_FAILURES_ONLY,
             "a first frame waited for the budget of a user that failed less than it holds");
}

void day::send_frame(int ci)
{
    connection &c = conns[ci];
    c.arrival = ++next_arrival;
    c.standing = has_standing(c.user, c.address);
    const actor &who = actors[c.actor];
    if (who.gives_up)
        c.leave_at = t + 2000;
    if (who.kind == CLOSER)
        c.leave_at = t;
    const tcp_nw_hold hold = tcp_nw_admission_first_frame(a.get(), c.slot, c.serial, c.user, tick());
    if (hold == TCP_NW_HOLD_NONE)
    {
        go_on(ci);
        check_order({ci});
        return;
    }
    check_hold(c, hold);
    c.state = HELD;
    c.hold = hold;
    c.free_but_budget = false;
    say(c, "held");
}

// The sign-on goes on: the host's answer to it is settled now.
void day::go_on(int ci)
{
    connection &c = conns[ci];
    auto p = paces.find(pair_of(c.user, c.address));
    if (p != paces.end() && p->second.pace_ms != 0 && t - p->second.went_on < p->second.pace_ms &&
        a->marks->forgotten == 0)
        fail(PACE, "a pair's sign-on went on within its pace after an end of nobody's doing");
    if (busy(c.user))
        fail(ONE_AT_A_TIME, "a sign-on went on while another of its user was under way");
    if (!c.standing)
        check_user_budget(c);
    actor &who = actors[c.actor];
    c.state = UNDER_WAY;
    c.went_on = t;
    c.answer_at = t + host_delay + pick(0, 20);
    users[c.user].under_way++;
    if (!c.standing)
    {
        c.units_then = gateway.now(t) + static_cast<int64_t>(gateway.lent) * kUnit;
        gateway.lend(t);
    }
    if (host_down())
    {
        c.verdict = NOBODYS; // every link down
        c.answer_at = t + pick(0, 50);
    }
    else if (who.kind == TRADER)
    {
        const bool refused = who.broken || (who.typo_first && who.tries == 0);
        c.verdict = refused ? FAILS : chance(rate_refused) ? NOBODYS : SUCCEEDS;
    }
    else
        c.verdict = who.kind == LOOPER ? NOBODYS : FAILS;
    who.tries++;
    say(c, "goes on");
}

// The connections do what they do next: the box admits them, they send their first frames.
void day::connections_act()
{
    for (size_t i = 0; i < conns.size(); ++i)
    {
        connection &c = conns[i];
        if (c.state == DEAD || c.due > t)
            continue;
        const role kind = actors[c.actor].kind;
        if (c.state == VERDICT)
        {
            tcp_nw_admission_admitted(a.get(), c.slot, c.serial, tick());
            c.state = ADMITTED;
            c.admitted_at = t;
            if (kind == HOLDER)
                c.due = kNever;
            else if (kind == CLOSER && chance(0.5))
                c.due = c.leave_at = t; // it leaves before it sends anything
            else
                c.due = t + (kind == TRADER ? pick(0, 200) : pick(0, 20));
            continue;
        }
        if (c.state == ADMITTED && t >= c.leave_at)
        {
            close(static_cast<int>(i), pick(0, 20));
            continue;
        }
        if (c.state == ADMITTED)
        {
            tcp_nw_admission_bytes(a.get(), c.slot, c.serial, tick());
            if (kind == STALLER || actors[c.actor].slow)
            {
                c.state = PARTIAL;
                c.bytes_at = t;
                c.due = kind == STALLER ? kNever : t + pick(100, 6000);
                continue;
            }
        }
        if (c.state == ADMITTED || c.state == PARTIAL)
        {
            c.due = kNever;
            send_frame(static_cast<int>(i));
        }
    }
}

// (d) for the frames that went on just now: none is a stranger's while an earlier stranger's
// frame, free to go but for the gateway's budget, still waits.
void day::check_order(const std::vector<int> &gone_on)
{
    for (int li : gone_on)
    {
        const connection &l = conns[li];
        if (l.standing)
            continue;
        for (connection &e : conns)
            if (e.state == HELD && !e.standing && e.arrival < l.arrival && free_but_for_budget(e))
            {
                std::ostringstream out;
                out << "frame " << l.arrival << " (user " << l.user << ") went on while frame " << e.arrival
                    << " (user " << e.user << "), free to go but for the budget, waited";
                fail(ARRIVAL_ORDER, out.str());
                return;
            }
    }
}

void day::release()
{
    std::vector<int> gone_on;
    for (uint16_t slot : qel_test::released(a.get(), tick()))
    {
        const int ci = slot < by_slot.size() ? by_slot[slot] : -1;
        if (ci < 0 || conns[ci].state != HELD)
        {
            fail(DRIVEN_AS_THE_SERVER, "a frame went on that no connection held");
            continue;
        }
        go_on(ci);
        gone_on.push_back(ci);
    }
    check_order(gone_on);
    // The reason a frame waits may change while it waits.
    for (connection &c : conns)
    {
        if (c.state != HELD)
            continue;
        const tcp_nw_slot *p = tcp_nw_admission_slot(a.get(), c.slot, c.serial);
        if (p == nullptr || p->hold == TCP_NW_HOLD_NONE)
        {
            fail(DRIVEN_AS_THE_SERVER, "a waiting frame was lost by the policy");
            continue;
        }
        if (p->hold != c.hold)
            check_hold(c, p->hold);
        c.hold = p->hold;
    }
}

// The end of a sign-on under way as the session layer judges it, in the policy and the model.
void day::judge(int ci, fate how)
{
    connection &c = conns[ci];
    const uint32_t now = tick();
    if (how == SUCCEEDS)
        tcp_nw_admission_signed_on(a.get(), c.slot, c.serial, now);
    if (how != SUCCEEDS || c.state == LEFT)
        tcp_nw_admission_ended(a.get(), c.slot, c.serial,
                               how == FAILS ? TCP_NW_END_FAILED : TCP_NW_END_NOBODY, now);
    user_model &u = users[c.user];
    u.under_way--;
    if (!c.standing)
    {
        gateway.settle(t, how != FAILS);
        if (how == FAILS)
            failures.push_back({c.went_on, c.units_then});
    }
    pace_model &p = paces[pair_of(c.user, c.address)];
    if (how == FAILS)
    {
        u.failures.push_back(t);
        if (!c.standing)
            u.strangers_failures.push_back(t);
        standing_failed(c.user, c.address);
    }
    else if (how == NOBODYS)
    {
        p.pace_ms = TCP_NW_ADMISSION_PACE_MS;
        p.went_on = c.went_on;
    }
    else
    {
        p.pace_ms = 0;
        standing_succeeded(c.user, c.address);
    }
    say(c, how == SUCCEEDS ? "signed on" : how == FAILS ? "failed" : "ended by nobody");
    actor &who = actors[c.actor];
    if (how == SUCCEEDS && c.state == UNDER_WAY)
    {
        c.state = SIGNED_ON;
        who.in = true;
        return;
    }
    if (c.state == LEFT)
    {
        drop(ci, 0); // its workstation is already trying again
        return;
    }
    const uint32_t after = who.kind == TRADER   ? (how == FAILS ? pick(500, 2000) : pick(0, 1000))
                           : who.kind == LOOPER ? 0
                                                : pick(0, 20);
    drop(ci, after);
}

// The server closes a connection whose sign-on is not under way: a cut, a sign-off, a close by
// its workstation. Nothing is charged.
void day::close(int ci, uint32_t retry_after)
{
    connection &c = conns[ci];
    tcp_nw_admission_closed(a.get(), c.slot, c.serial, tick());
    tcp_nw_admission_ended(a.get(), c.slot, c.serial, TCP_NW_END_NOBODY, tick());
    if (c.state == SIGNED_ON)
        actors[c.actor].in = false;
    say(c, "closed");
    drop(ci, retry_after);
}

void day::answer()
{
    for (size_t i = 0; i < conns.size(); ++i)
    {
        connection &c = conns[i];
        const int ci = static_cast<int>(i);
        if (c.state == HELD && t >= c.leave_at)
        {
            actors[c.actor].gives_up = false;
            close(ci, 0); // the workstation gave up waiting and tries again
            continue;
        }
        if (c.state != UNDER_WAY && c.state != LEFT)
            continue;
        if (c.state == UNDER_WAY && t >= c.leave_at)
        {
            tcp_nw_admission_closed(a.get(), c.slot, c.serial, tick());
            c.state = LEFT;
            say(c, "left");
            const int who = c.actor;
            actors[who].gives_up = false;
            actors[who].conn = -1;
            retry(who, actors[who].kind == TRADER ? 0 : pick(0, 20));
        }
        if (t - c.went_on >= kGiveUpMs)
            judge(ci, NOBODYS); // the answer never came
        else if (t >= c.answer_at && !host_hung())
            judge(ci, c.verdict);
    }
}

void day::cut_idle()
{
    for (size_t i = 0; i < conns.size(); ++i)
    {
        const connection &c = conns[i];
        if (c.state != ADMITTED && c.state != PARTIAL && c.state != HELD)
            continue;
        if (tcp_nw_admission_unsigned_ms(a.get(), c.slot, c.serial, tick()) >= kSignOnMs)
            close(static_cast<int>(i), actors[c.actor].kind == TRADER ? pick(0, 1000) : pick(0, 20));
    }
}

// A sign-on without standing goes on: its user's budget must hold a unit. The user's sign-ons
// go on one at a time and one without standing only with a unit, so each of its failures took
// a whole unit: over any window of them up to now, the budget holds at most 8 less those
// failures plus 2 a second of the window.
void day::check_user_budget(const connection &c)
{
    auto u = users.find(c.user);
    if (u == users.end())
        return;
    std::deque<uint32_t> &f = u->second.strangers_failures;
    while (!f.empty() && t - f.front() >= kUserWindowMs)
        f.pop_front();
    for (size_t k = 0; k < f.size(); ++k)
    {
        const int64_t most = 8 * kUnit - static_cast<int64_t>(f.size() - k) * kUnit + 2 * (t - f[k]);
        if (most < kUnit)
        {
            std::ostringstream out;
            out << "user " << c.user << " went on after " << f.size() - k << " failures within " << t - f[k]
                << " ms";
            fail(USER_BUDGET_HOLDS, out.str());
            return;
        }
    }
}

// (c) over the failures since the policy began.
void day::check_failures()
{
    std::sort(failures.begin(), failures.end(),
              [](const failure_record &x, const failure_record &y) { return x.went_on < y.went_on; });
    for (size_t i = 0; i < failures.size(); ++i)
    {
        // The failures that went on at the same ms are all of the window that begins then.
        size_t first = i;
        while (first > 0 && failures[first - 1].went_on == failures[i].went_on)
            --first;
        int64_t units_then = failures[i].units_then;
        for (size_t k = first; k <= i; ++k)
            units_then = std::max(units_then, failures[k].units_then);
        for (size_t j = i; j < failures.size(); ++j)
        {
            const int64_t span = failures[j].went_on - failures[i].went_on;
            const int64_t refill = span * TCP_NW_ADMISSION_GATEWAY_BUDGET_PER_SECOND;
            const int64_t count = static_cast<int64_t>(j - first + 1);
            if (count > (units_then + refill) / kUnit + 1)
            {
                std::ostringstream out;
                out << count << " strangers' sign-ons that failed went on within " << span << " ms from "
                    << failures[i].went_on << " ms, with " << units_then << " thousandths of units then";
                fail(FAILURES_WITHIN_BUDGET, out.str());
                return;
            }
        }
    }
}

void day::restart()
{
    check_failures();
    failures.clear();
    std::vector<uint8_t> bytes;
    tcp_nw_standing_to_bytes(a->standing, &bytes);
    a.reset(tcp_nw_admission_create(slots));
    if (!tcp_nw_standing_from_bytes(a->standing, bytes.data(), static_cast<uint32_t>(bytes.size())))
        fail(DRIVEN_AS_THE_SERVER, "the standing saved at the restart was not read");
    for (size_t i = 0; i < actors.size(); ++i)
    {
        actors[i].in = false;
        if (actors[i].conn >= 0)
            retry(static_cast<int>(i), pick(0, 2000));
    }
    for (size_t i = 0; i < conns.size(); ++i)
        if (conns[i].state != DEAD)
        {
            conns[i] = connection{};
            free_conns.push_back(static_cast<int>(i));
        }
    by_slot.assign(slots, -1);
    by_waiter.assign(a->waiter_capacity, -1);
    // What the policy keeps in memory is gone; the pairs' counts of failures start again.
    users.clear();
    paces.clear();
    for (auto &p : standing)
        p.second.failures = 0;
    gateway.left = gateway.full;
    gateway.at = t;
    gateway.lent = 0;
}

void day::host_events()
{
    if (!outage_begun && t >= outage_from && (outage_begun = true))
        for (size_t i = 0; i < conns.size(); ++i)
            if (conns[i].state == UNDER_WAY || conns[i].state == LEFT)
                judge(static_cast<int>(i), NOBODYS); // the box logged off
    if (t >= restart_at)
    {
        restart_at = kNever;
        restart();
    }
    for (size_t i = 0; i < conns.size(); ++i)
    {
        connection &c = conns[i];
        if (c.state == SIGNED_ON && actors[c.actor].signs_again && t < kAttackEnd && chance(kStep / 20000.0))
        {
            actors[c.actor].signs_again = false;
            close(static_cast<int>(i), pick(0, 1000));
        }
    }
}

// After the step, the frames that wait: (a), (b) and (c'); and the line beside them.
void day::check_waits()
{
    const int64_t units = gateway.now(t);
    for (connection &c : conns)
    {
        if (c.state != HELD)
            continue;
        if (c.standing)
        {
            if (!busy(c.user) && !paced(c))
                fail(STANDING_AT_ONCE, "a sign-on with standing waits, its user idle and its pair not paced");
            continue;
        }
        const bool free = free_but_for_budget(c);
        if (free && !c.free_but_budget)
        {
            c.free_since = t;
            c.ahead = 0;
            for (const connection &e : conns)
                c.ahead += e.state == HELD && !e.standing && e.arrival < c.arrival;
        }
        c.free_but_budget = free;
        if (!free)
            continue;
        if (units >= kUnit)
            fail(NO_WAIT_WITH_A_UNIT,
                 "a stranger's sign-on free to go waits while the gateway's budget has a unit");
        const uint32_t bound = (c.ahead + 1) * kUnitMs + kBoundSlackMs;
        if (t - c.free_since > bound)
        {
            std::ostringstream out;
            out << "frame " << c.arrival << " (user " << c.user << ") waited " << t - c.free_since
                << " ms with " << c.ahead << " ahead of it";
            fail(STRANGER_BOUND, out.str());
        }
    }
    if (stranger_frame_waits())
        for (int w : by_waiter)
            if (w >= 0 && in_standing(conns[w].address, &conns[w]))
                fail(
                    STANDING_WAITS_BESIDE_A_FRAME,
                    "a newcomer in the name of standing waits in line while a stranger's frame waits in a slot");
    if (own_wait_frame_waits() && !by_waiter.empty())
        for (int w : by_waiter)
            if (w >= 0)
                fail(NEWCOMER_BESIDE_OWN_WAIT,
                     "a newcomer waits in line while a frame without standing waits for its own user");
    if (a->marks->not_made != 0)
        fail(DRIVEN_AS_THE_SERVER, "a connection went uncounted for want of a mark");
}

void day::step()
{
    host_events();
    while (!tries.empty() && tries.begin()->first <= t)
    {
        const int who = tries.begin()->second;
        tries.erase(tries.begin());
        come(who);
    }
    answer();
    cut_idle();
    release();
    serve_line();
    connections_act();
    release();
    serve_line();
    check_waits();
}

bool day::played()
{
    plan();
    for (t = 0; t < kDayEnd; t += kStep)
        step();
    check_failures();
    for (const actor &who : actors)
        if (who.kind == TRADER && !who.broken && !who.in)
            fail(ALL_IN, "an honest trader (user " + std::to_string(who.user) + ") is not signed on");
    return !any_broken();
}

uint32_t env_or(const char *name, uint32_t fallback)
{
    const char *value = getenv(name);
    return value != nullptr ? static_cast<uint32_t>(strtoul(value, nullptr, 10)) : fallback;
}

// The days are played in shards that the suite runs side by side, each its own seeds: with
// QEL_ADMISSION_DAYS raised, shard k plays the k-th run of that many, so no seed is played
// twice. A sanitizer's build plays a day many times slower, so it plays a few days a shard.
const uint32_t kDaysAShard = qel_test::k_under_sanitizer ? 6 : 75;

class TcpNwAdmissionDays : public ::testing::TestWithParam<uint32_t>
{
};

TEST_P(TcpNwAdmissionDays, RandomDaysKeepEveryProperty)
{
    const uint32_t one = env_or("QEL_ADMISSION_DAY_SEED", 0);
    const uint32_t count = one != 0 ? 1 : env_or("QEL_ADMISSION_DAYS", kDaysAShard);
    const uint32_t first = one != 0 ? one : 1 + GetParam() * count;
    uint32_t broken_days = 0;
    for (uint32_t seed = first; seed < first + count; ++seed)
    {
        day d(seed);
        if (d.played())
            continue;
        for (const std::string &b : d.broken)
            if (!b.empty())
                ADD_FAILURE() << b;
        if (++broken_days == 5)
            break;
    }
    std::cout << "played the days of seeds " << first << " to " << first + count - 1 << "\n";
}
INSTANTIATE_TEST_SUITE_P(Shards, TcpNwAdmissionDays, ::testing::Range(0u, 16u));
} // namespace
