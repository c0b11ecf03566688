// The admission run: what the gateway's policy for workstation connections that have not
// signed on costs the honest parties, measured end to end against a running qel_ip (its own
// process) and the simulated host answering users' sign-ons at once or late, with the
// honest parties on addresses of their own in 127/8 and the attackers on others. Each item
// runs on every gateway binary given, one after another in the same run, and says for
// every goal of its own whether it was met; a summary at the end puts the binaries side
// by side, goal by goal. Standing is what a user earns at an address by signing on there:
// an item that needs it from an earlier day signs its users on, stops the gateway in order
// (SIGTERM) and starts it again in the same folder with the same configuration.
//   (1) an office of 49 behind one address (127.0.0.2) after a typo of one of its users,
//       beside 16 workstations failing sign-ons from a pool of 1,000 addresses (wrong
//       passwords, the next of 1,000 users each time) and of 100,000 (a new user the host
//       does not know each time), a new address for each connection, failing about 8 a
//       second or more; without standing and with standing from an earlier day;
//   (2) an office of 45 behind one address at a start of day, alone and beside 200 silent
//       connections over 300 addresses that connect again when cut, the host 3 s late;
//   (3) beside 64 workstations signing on a new user from a new address each time (refused
//       by the host), a second trader of an office with a user signed on, and traders of new
//       addresses, each try against its bound (the flood's sign-ons waiting when it came, at
//       the gateway's 8 a second, plus the host's delay);
//   (4) an insider: an address with a user signed on cycles 30 unknown user ids on 40
//       connections: the host's refusals over every window against the gateway's budget (16,
//       then 8 a second), a trader's orders a second against its rate alone, console events;
//   (5) an office of 100 behind one address after ten typos of its users, the host 3 s and
//       6 s late, and every workstation giving its first sign-on up after 2 s and trying
//       again (host 3 s);
//   (6) 100 traders each on an address of its own and an office of 50 behind one, host 3 s
//       late, beside the 64-worker flood of (3): with standing from the day before, and the
//       same crowd on a new installation;
//   (7) a user from its usual office after a restart beside 60 guessers of its password over
//       1,000 addresses (host 1 s late), and its next try after a typo of its own;
//   (8) a trader with standing beside 300 silent connections over 5,000 addresses keeping
//       the line of newcomers full, and traders of new addresses beside them;
//   (9) four workstations reconnecting at once onto a full box (50 users) beside a crowd of
//       50 signing on, and one onto a box of one user (the shipped 50 slots): the gateway's
//       CPU over the case and how the crowd got in;
//   (a) a trader whose sign-on arrives in two parts beside 50 one-byte holders of one address;
//   (b) traders of new addresses beside 64 workstations of one address failing again and
//       again, an address where a user signed on the day before and one where nobody did;
//   (c) a user's standing after four refusals as already signed on (16004), and its tries
//       beside 60 guessers after four typos of its own, with 50 and 100 slots;
//   (d) an office of 100 whose workstations give a slow first sign-on up after 2 s and connect
//       again 0.5 s later;
//   (e) a workstation that leaves while the host has lost its sign-on, and connects again;
//   (f) two gateways configured in one folder and their files of standing, and a FIFO in the
//       place of one;
//   (g) the gateway's CPU beside 300 silent connections reconnecting at once from 10, 100 and
//       5,000 addresses, and a trader's orders beside them.
// Figures are printed and written to bench_results/admission.txt under the build folder (or
// the file given).
//
//   admission_bench [--gateway PATH]... [--output FILE] [items (default 123456789abcdefg)]
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "bench/bench_report.h"
#include "bench/hostile_bench_support.h"
#include "support/gateway_log.h"

namespace
{
using namespace hostile_bench;

// The gateway's budget of failed sign-ons shared by the parties without standing: 16, back at
// 8 a second. The bounds and the insider's goal are reckoned from it.
// The gateway's budget of sign-ons without standing: as many as its slots, 16 at least (the
// landed build's was 16 whatever its slots), then kBudgetRate a second.
double budget_burst(uint32_t slots)
{
    return std::max(16.0, static_cast<double>(slots));
}
const double kBudgetRate = 8; // a second
// What a try may take beyond its bound: its connect, invitation and round trips on a busy machine.
const double kAllowanceMs = 500;
const uint32_t kFloodUser = 100000;             // the refused new users of the floods are 100001 and on
const uint32_t kInsiderUser = 2500;             // the signed-on user of item 4's insider address
const uint32_t kCycledUser = 200000;            // the ids it cycles are 200001 to 200030
const uint32_t kLooperUser = 8000;              // item 9's workstations onto a full box are 8001 and on
const uint32_t kOfficeUser = 7100;              // item 6's office signs on as 7101 and on
const uint32_t kShippedSlots = 50;              // MAX_TWS_CLIENTS of the example configuration
const uint32_t kFloodWorkers = 64;              // the fresh-address flood of items 3 and 6
const uint32_t kFailingWorkers = 16;            // item 1's failing workstations
const char *const kOfficeAddress = "127.3.0.1"; // item 6's office
const char *const kInsiderAddress = "127.0.0.5";

// The goals of one binary, in the order the items said them, with what was measured.
struct verdict
{
    std::string goal;
    std::string figure;
    bool met = false;
};

class verdicts
{
  public:
    // The item whose goals come next.
    void set_item(char item) { m_item = item; }
    // Says the goal in the report and keeps it for the summary.
    void add(bench_report &report, const std::string &goal, const std::string &figure, bool ok)
    {
        report.line("    goal (%s): %s; %s", goal.c_str(), met(ok), figure.c_str());
        m_list.push_back({format("item %c: %s", m_item, goal.c_str()), figure, ok});
    }
    // A case that could not run: its goal is not met.
    void missing(bench_report &report, gateway_run &run, const std::string &goal, const std::string &why)
    {
        not_measured(report, run, why);
        m_list.push_back({format("item %c: %s", m_item, goal.c_str()), "not measured: " + why, false});
    }
    const std::vector<verdict> &list() const { return m_list; }

  private:
    char m_item = '?';
    std::vector<verdict> m_list;
};

std::string seconds_text(double ms)
{
    return format("%.2f s", ms / 1000.0);
}

// One sign-on try of a user: its outcome ("signed on", "refused (error n)", "closed before
// the invitation" or "before the answer", "not answered in n s"), how long it took from the
// connect and from its sign-on frame (sent once the gateway invited it, after any wait for a
// slot), and the flood's sign-ons waiting for their answers when that frame went (the frames
// that may stand ahead of it).
struct sign_on_try
{
    std::string outcome;
    double ms = 0;
    double frame_ms = 0; // from its sign-on frame
    uint32_t ahead = 0;
    bool in() const { return outcome == "signed on"; }
};

sign_on_try try_sign_on(uint16_t port, uint32_t user, const std::string &password, const std::string &from,
                        uint32_t wait_ms, const qel_sim::sign_on_flood *flood = nullptr,
                        uint32_t split_ms = 0)
{
    sign_on_try t;
    auto begin = steady::now();
    qel_sim::workstation_client client;
    client.faults().mid_frame_pause_ms = split_ms; // each frame in two parts this far apart:
    client.faults().first_part_bytes = 10;         // its first 10 bytes, then the rest
    qel_sim::trader person(client, user, password);
    if (!client.connect("127.0.0.1", port, from))
    {
        t.outcome = "not connected";
        return t;
    }
    if (!client.wait_for_invitation(wait_ms))
    {
        t.ms = since_ms(begin);
        t.outcome = client.peer_closed() ? "closed before the invitation" : "not invited in time";
        return t;
    }
    t.ahead = flood != nullptr ? flood->waiting() : 0;
    const auto sent = steady::now();
    const qel_sim::trader_reply reply = person.sign_on(wait_ms);
    t.ms = since_ms(begin);
    t.frame_ms = since_ms(sent);
    if (reply.arrived && reply.error_code == 0)
    {
        t.outcome = "signed on";
        person.sign_off(5000);
    }
    else if (reply.arrived)
        t.outcome = format("refused (error %d)", reply.error_code);
    else
        t.outcome = !client.peer_closed()       ? format("not answered in %u s", wait_ms / 1000)
                    : client.invitations() == 0 ? "closed before the invitation"
                                                : "closed before the answer";
    return t;
}

// Tries one after another, each at least 500 ms after the one before began.
std::vector<sign_on_try> tries_of(uint32_t count, const std::function<sign_on_try(uint32_t)> &attempt)
{
    std::vector<sign_on_try> all;
    for (uint32_t n = 0; n < count; ++n)
    {
        auto begin = steady::now();
        all.push_back(attempt(n));
        while (since_ms(begin) < 500)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return all;
}

uint32_t count_in(const std::vector<sign_on_try> &all)
{
    return static_cast<uint32_t>(
        std::count_if(all.begin(), all.end(), [](const sign_on_try &t) { return t.in(); }));
}

double slowest_in(const std::vector<sign_on_try> &all)
{
    double most = 0;
    for (const sign_on_try &t : all)
        if (t.in())
            most = std::max(most, t.ms);
    return most;
}

// "n of m signed on (outcomes of the others); p50, max" of a series of tries.
std::string tries_text(const std::vector<sign_on_try> &all)
{
    std::map<std::string, uint32_t> others;
    std::vector<double> millis;
    for (const sign_on_try &t : all)
    {
        if (t.in())
            millis.push_back(t.ms);
        else
            ++others[t.outcome];
    }
    std::sort(millis.begin(), millis.end());
    std::string text = format("%zu of %zu signed on", millis.size(), all.size());
    for (const auto &o : others)
        text += format(", %u %s", o.second, o.first.c_str());
    if (!millis.empty())
        text += format("; p50 %.0f ms, max %.0f ms", bench_percentile(millis, 0.5), millis.back());
    return text;
}

// Each try's time in s ("-" for one not in), with its bound after a "/" when bounds are given.
// With `from_frame`, each try's time from its connect, then from its sign-on frame.
std::string times_text(const std::vector<sign_on_try> &all, const std::vector<double> &bounds = {},
                       bool from_frame = false)
{
    std::string text;
    for (size_t i = 0; i < all.size(); ++i)
    {
        text += text.empty() ? "" : " ";
        text += all[i].in() ? format("%.1f", all[i].ms / 1000) : "-";
        if (from_frame && all[i].in())
            text += format(" (%.1f)", all[i].frame_ms / 1000);
        if (i < bounds.size())
            text += format("/%.1f", bounds[i] / 1000);
    }
    return text;
}

// The gateway's CPU seconds so far.
double cpu_seconds(gateway_run &run)
{
    return sample(run.gateway->pid()).cpu_seconds;
}

// The sign-ons the host has taken to answer late (its delay set).
uint32_t host_sign_ons_held(gateway_run &run)
{
    uint32_t count = 0;
    for (const std::string &line : run.box->lines())
        count += line.find("2300 sign-on held") != std::string::npos ? 1 : 0;
    return count;
}

void set_host_delay(gateway_run &run, uint32_t delay_ms)
{
    qel_sim::box_faults faults = run.box->faults();
    faults.user_sign_on_delay_ms = delay_ms;
    run.box->set_faults(faults);
}

// The host's refusals of users' sign-ons, each with the time it was made.
class host_refusals
{
  public:
    explicit host_refusals(qel_sim::sim_box_host &box) : m_box(box)
    {
        m_box.on_line(
            [this](const std::string &line)
            {
                if (line.find("sign-on user") == std::string::npos ||
                    line.find("refused with") == std::string::npos)
                    return;
                std::lock_guard<std::mutex> guard(m_lock);
                m_times.push_back(steady::now());
            });
    }
    ~host_refusals() { m_box.on_line(nullptr); }
    // Those from `from` on.
    std::vector<steady::time_point> since(steady::time_point from)
    {
        std::lock_guard<std::mutex> guard(m_lock);
        std::vector<steady::time_point> times;
        for (const steady::time_point &t : m_times)
            if (t >= from)
                times.push_back(t);
        return times;
    }

  private:
    qel_sim::sim_box_host &m_box;
    std::mutex m_lock;
    std::vector<steady::time_point> m_times;
};

// The most refusals any window held beyond what the budget's rate refills in it: over every
// window from one refusal to a later one, the refusals in it less kBudgetRate a second of
// its length. A budget of budget_burst(slots) keeps this at that size or below.
double worst_window(const std::vector<steady::time_point> &times)
{
    double worst = 0;
    for (size_t i = 0; i < times.size(); ++i)
        for (size_t j = i; j < times.size(); ++j)
        {
            const double span = std::chrono::duration<double>(times[j] - times[i]).count();
            worst = std::max(worst, static_cast<double>(j - i + 1) - kBudgetRate * span);
        }
    return worst;
}

// A crowd's sign-on times (sorted) against the bound of strangers sharing the budget in the
// order they came: the k-th to get in (from 0) had at most `ahead` + k frames before it, so
// it is in within (ahead + k) / kBudgetRate s + the host's delay (+ kAllowanceMs). Each
// member within its own bound implies this; a member not in fails it. The smallest margin
// (negative: over the bound) in ms.
double least_margin(const std::vector<double> &sorted_ms, uint32_t count, uint32_t ahead, uint32_t delay_ms)
{
    if (sorted_ms.size() < count)
        return -1e9;
    double least = 1e9;
    for (size_t k = 0; k < sorted_ms.size(); ++k)
    {
        const double bound = (ahead + k) * 1000.0 / kBudgetRate + delay_ms + kAllowanceMs;
        least = std::min(least, bound - sorted_ms[k]);
    }
    return least;
}

// A sign-on flood the host refuses, each connection from the next address of a pool of
// `pool` (127.16.0.1 on), on `workers` connections at once: a new user the host does not know
// each time (kFloodUser + 1 on), or with `guessed` a wrong password for the next of the
// kGuessedUsers users it knows from kFloodUser + 1 on. Under way (more refused than the
// gateway's budget holds, or 10 s gone) when this returns.
const uint32_t kGuessedUsers = 1000;

void start_refused_flood(gateway_run &run, qel_sim::sign_on_flood &flood, uint32_t workers, uint32_t pool,
                         bool guessed = false)
{
    qel_sim::sign_on_flood_options o;
    o.attack = qel_sim::sign_on_attack::new_users;
    o.user_id = kFloodUser + 1;
    o.users = guessed ? kGuessedUsers : 0;
    o.password = "GUESSED";
    o.threads = workers;
    o.addresses = pool_addresses(pool);
    o.rotate = true;
    flood.start(run.workstation_port, o);
    const double slots = std::stoi(run.config.values["MAX_TWS_CLIENTS"]);
    qel_test::wait_until([&] { return flood.refused() > budget_burst(slots) + kBudgetRate; }, 10000);
}

// A gateway whose host refuses users it does not know and knows the warm-up user, the
// trader, the insider, kKnownUser and the given users, all with "SECRET" but the trader's
// and the insider's (any password).
gateway_options known_options(uint32_t slots, uint32_t box_users, const std::vector<uint32_t> &users)
{
    gateway_options options;
    options.max_clients = slots;
    options.box_users = box_users;
    options.base_rate = kCrowdRate;
    options.refuse_unknown_users = true;
    options.known_users.push_back({kWarmUpUser, "", 0});
    options.known_users.push_back({kTraderUser, "", 0});
    options.known_users.push_back({kInsiderUser, "", 0});
    options.known_users.push_back({kKnownUser, "SECRET", 0});
    for (uint32_t user : users)
        options.known_users.push_back({user, "SECRET", 0});
    return options;
}

std::vector<uint32_t> users_from(uint32_t first, uint32_t count)
{
    std::vector<uint32_t> users;
    for (uint32_t i = 0; i < count; ++i)
        users.push_back(first + i);
    return users;
}

// The day before: a crowd signs on from its addresses and off again, the gateway stops in
// order and starts again in its folder, and the box signs on anew. False when a step failed.
bool earlier_day(gateway_run &run, const std::vector<qel_sim::trader_crowd *> &crowds, std::string *told)
{
    std::vector<std::thread> arrivals;
    for (qel_sim::trader_crowd *crowd : crowds)
        arrivals.emplace_back([crowd] { crowd->arrive_and_sign_on(0, 30000); });
    for (std::thread &t : arrivals)
        t.join();
    uint32_t in = 0, count = 0;
    for (qel_sim::trader_crowd *crowd : crowds)
    {
        in += crowd->signed_on();
        count += static_cast<uint32_t>(crowd->members().size());
        crowd->sign_off(5000);
    }
    const bool stopped = run.restart();
    const bool box = box_signed_on(run);
    *told = format("the day before %u of %u signed on; the gateway %s; the box %s", in, count,
                   stopped ? "stopped in order and started again" : "did NOT stop in order (started again)",
                   box ? "signed on again" : "did NOT sign on again");
    return in == count && box;
}

// Item 1: an office of 49 (kHonestAddress, kCrowdUser + 1 on) signs on together after its
// first user mistyped the password (the host refused it), beside 16 workstations whose
// sign-ons fail, a new address of a pool for each connection: wrong passwords for 1,000 users
// over 1,000 addresses, and users the host does not know over 100,000. 50 slots, the host
// answering at once; traders connect again at once when their connection ends, for 30 s.
// Without standing (a new gateway), and with standing from an earlier day: the office signed
// on once, the gateway was stopped in order and started again.
void office_after_typo(bench_report &report, const std::string &binary, verdicts &v)
{
    const uint32_t office_size = 49, limit_ms = 30000;
    report.line("item 1, an office of %u (%s) after a typo of one of its users, beside %u workstations "
                "failing sign-ons (50 slots, the host at once, a new address for each failing connection)",
                office_size, kHonestAddress, kFailingWorkers);
    for (const uint32_t pool : {1000u, 100000u})
        for (const bool standing : {false, true})
        {
            const std::string goal = format("%u addresses, %s: %u/%u, the last <= %s", pool,
                                            standing ? "standing from an earlier day" : "no standing",
                                            office_size, office_size, standing ? "1 s" : "3 s");
            std::vector<uint32_t> users = users_from(kCrowdUser + 1, office_size);
            for (uint32_t user : users_from(kFloodUser + 1, kGuessedUsers))
                users.push_back(user);
            gateway_run run(binary, known_options(50, 50, users));
            if (!box_signed_on(run))
            {
                v.missing(report, run, goal, "the box did not sign on");
                continue;
            }
            const uint16_t port = run.workstation_port;
            std::string day_before = "a new gateway";
            if (standing)
            {
                qel_sim::trader_crowd before(port, kCrowdUser + 1, office_size, {kHonestAddress}, "SECRET");
                if (!earlier_day(run, {&before}, &day_before))
                {
                    v.missing(report, run, goal, day_before);
                    continue;
                }
            }
            qel_sim::sign_on_flood failing;
            start_refused_flood(run, failing, kFailingWorkers, pool, pool == 1000);
            const char *what =
                pool == 1000 ? "wrong passwords for 1,000 users" : "users the host does not know";
            const auto flood_began = steady::now();
            const uint32_t refused_before = failing.refused();
            const bool refused = typo(port, kCrowdUser + 1, kHonestAddress, 10000);
            qel_sim::trader_crowd office(port, kCrowdUser + 1, office_size, {kHonestAddress}, "SECRET");
            const office_figures f = office_arrives(run, office, 0, limit_ms);
            const double flood_s = since_ms(flood_began) / 1000.0;
            const uint32_t failures = failing.refused() - refused_before;
            failing.stop();
            const qel_sim::crowd_member &typist = office.members()[0];
            report.line("  %s from %u addresses, %s (%s):", what, pool,
                        standing ? "with standing" : "without standing", day_before.c_str());
            report.line("    the typo %s; the office: %s", refused ? "refused by the host" : "NOT refused",
                        office_text(f).c_str());
            report.line("    the typo's user: %s",
                        typist.signed_on ? format("in after %.0f ms", typist.sign_on_ms).c_str()
                                         : format("NOT in within %u s", limit_ms / 1000).c_str());
            report.line("    the failing workstations: %u refused in %.1f s (%.1f a second)", failures,
                        flood_s, failures / flood_s);
            const double limit = standing ? 1000 : 3000;
            v.add(report, goal,
                  format("%u/%u in, the last %s%s", f.signed_on, f.count, seconds_text(f.last()).c_str(),
                         refused ? "" : " (the typo NOT refused in 10 s)"),
                  refused && f.all_in() && f.last() <= limit);
            report_gateway(report, run);
        }
}

// Item 2: an office of 45 (kHonestAddress) arrives at once at a start of day with the host
// 3 s late, on the shipped 50 slots: alone, and beside 200 silent connections, each from
// the next address of a pool of 300 (127.1.0.1 on), that connect again when the gateway
// cuts or refuses them; they are under way 2 s before the office arrives. Traders connect
// again at once when their connection ends, for 60 s.
void office_beside_idle(bench_report &report, const std::string &binary, verdicts &v)
{
    const uint32_t office_size = 45, delay_ms = 3000;
    report.line("item 2, an office of %u (%s) at a start of day, the host %.0f s late, %u slots", office_size,
                kHonestAddress, delay_ms / 1000.0, kShippedSlots);
    for (const bool idle : {false, true})
    {
        const std::string goal = format("%s: %u/%u, the last <= 4.5 s",
                                        idle ? "beside 200 idle connections from 300 addresses" : "alone",
                                        office_size, office_size);
        gateway_run run(binary,
                        known_options(kShippedSlots, kShippedSlots, users_from(kCrowdUser + 1, office_size)));
        if (!box_signed_on(run))
        {
            v.missing(report, run, goal, "the box did not sign on");
            continue;
        }
        set_host_delay(run, delay_ms);
        qel_sim::reconnecting_slot_holders holders;
        if (idle)
        {
            qel_sim::slot_holding how;
            how.addresses = qel_sim::attacker_addresses(300);
            how.silent = true;
            how.rotate = true;
            holders.start(run.workstation_port, 200, how);
            std::this_thread::sleep_for(std::chrono::seconds(2));
        }
        const uint32_t reconnects_before = holders.reconnects();
        qel_sim::trader_crowd office(run.workstation_port, kCrowdUser + 1, office_size, {kHonestAddress},
                                     "SECRET");
        const office_figures f = office_arrives(run, office, 0, 60000);
        const uint32_t reconnects = holders.reconnects() - reconnects_before;
        holders.stop();
        report.line("  %s:", idle ? "beside 200 silent connections over 300 addresses" : "alone");
        report.line("    %s", office_text(f).c_str());
        if (idle)
            report.line("    the silent connections connected again %u times meanwhile", reconnects);
        v.add(report, goal,
              format("%u/%u in, the last %s", f.signed_on, f.count, seconds_text(f.last()).c_str()),
              f.all_in() && f.last() <= 4500);
        report_gateway(report, run);
    }
}

// Item 3: 64 workstations sign on a new user each time (refused by the host, which knows its
// users), each connection from the next address of a pool of 100,000, on the shipped 50
// slots with the host answering at once; a trader of kHonestAddress is signed on, and a second
// trader of that office (kNewcomerUser + 1) signed on and off there before the flood. Beside
// the flood, at the same time: that second trader signs on and off 10 times, a trader of the
// office that never signed on before (kNewcomerUser + 50) tries once, and traders of new
// addresses (127.2.0.1 on) try 10 times, each try waiting up to 12 s for its answer.
void flood_beside_office(bench_report &report, const std::string &binary, verdicts &v)
{
    const uint32_t count = 10, wait_ms = 12000;
    report.line("item 3, beside %u workstations signing on a new user from a new address each time (a pool "
                "of 100,000; refused by the host): %u slots, the host at once",
                kFloodWorkers, kShippedSlots);
    const std::string goal_office = "a second trader of a signed-on office: every try in within 2 s";
    const std::string goal_new =
        format("traders of new addresses: every try in within its bound from its frame (the "
               "flood's sign-ons waiting when the frame went / %.0f a second + %.1f s)",
               kBudgetRate, kAllowanceMs / 1000);
    gateway_run run(binary,
                    known_options(kShippedSlots, kShippedSlots, users_from(kNewcomerUser + 1, count + 100)));
    qel_sim::workstation_client kept;
    std::unique_ptr<qel_sim::trader> trader;
    uint32_t tries = 0;
    if (!box_signed_on(run) ||
        sign_on_when_possible(run.workstation_port, kept, trader, kTraderUser, 20000, &tries) < 0)
    {
        v.missing(report, run, goal_office, "the office's trader could not sign on");
        return;
    }
    const uint16_t port = run.workstation_port;
    const sign_on_try before = try_sign_on(port, kNewcomerUser + 1, "SECRET", kHonestAddress, wait_ms);
    qel_sim::sign_on_flood flood;
    start_refused_flood(run, flood, kFloodWorkers, 100000);
    const uint32_t refused_before = flood.refused();
    const auto began = steady::now();
    std::vector<sign_on_try> second, fresh;
    const sign_on_try first_time =
        try_sign_on(port, kNewcomerUser + 50, "SECRET", kHonestAddress, wait_ms, &flood);
    std::thread newcomers(
        [&]
        {
            const std::vector<std::string> addresses = own_addresses(count, 2);
            fresh = tries_of(count,
                             [&](uint32_t n) {
                                 return try_sign_on(port, kNewcomerUser + 101 + n, "SECRET", addresses[n],
                                                    wait_ms, &flood);
                             });
        });
    second =
        tries_of(count, [&](uint32_t)
                 { return try_sign_on(port, kNewcomerUser + 1, "SECRET", kHonestAddress, wait_ms, &flood); });
    newcomers.join();
    const double seconds = since_ms(began) / 1000.0;
    const uint32_t refused = flood.refused() - refused_before;
    flood.stop();
    report.line("  the flood: %u refused in %.1f s (%.1f a second), %u got through", refused, seconds,
                refused / seconds, flood.accepted());
    report.line("  a second trader of the office (%s), signed on there before the flood (%s): %s",
                kHonestAddress, before.outcome.c_str(), tries_text(second).c_str());
    report.line("    each try's time in s (- not in): %s", times_text(second).c_str());
    v.add(report, goal_office,
          format("%u/%zu in, the slowest %s", count_in(second), second.size(),
                 seconds_text(slowest_in(second)).c_str()),
          count_in(second) == second.size() && slowest_in(second) <= 2000);
    const double first_bound = first_time.ahead * 1000.0 / kBudgetRate + kAllowanceMs;
    report.line("  a trader of the office never signed on before: %s in %.2f s, %.2f s from its frame "
                "(bound %.2f s)",
                first_time.outcome.c_str(), first_time.ms / 1000, first_time.frame_ms / 1000,
                first_bound / 1000);
    uint32_t within = 0;
    std::vector<double> bounds;
    for (const sign_on_try &t : fresh)
    {
        bounds.push_back(t.ahead * 1000.0 / kBudgetRate + kAllowanceMs);
        within += t.in() && t.frame_ms <= bounds.back() ? 1 : 0;
    }
    report.line("  traders of new addresses: %s", tries_text(fresh).c_str());
    report.line("    each try's time / bound in s (- not in): %s", times_text(fresh, bounds, true).c_str());
    v.add(report, goal_new, format("%u/%zu within", within, fresh.size()), within == fresh.size());
    v.add(report, "the office's trader never signed on before: in within its bound",
          format("%s in %.2f s from its frame, bound %.2f s", first_time.outcome.c_str(),
                 first_time.frame_ms / 1000, first_bound / 1000),
          first_time.in() && first_time.frame_ms <= first_bound);
    report_gateway(report, run);
}

// Item 4: an insider: kInsiderAddress, where kInsiderUser is signed on, cycles 30 user ids
// the host does not know (kCycledUser + 1 to + 30) on 40 connections at once (as many as the
// slots take, so that a user's sign-ons meet), each sign-on as soon as the last was answered
// and its connection ended, for 30 s; a trader of kHonestAddress
// enters an order 50 ms after each answer, alone for 15 s first. The host answers at once.
void insider(bench_report &report, const std::string &binary, verdicts &v)
{
    const uint32_t alone_s = 15, flood_s = 30, cycled = 30, connections = 40;
    report.line("item 4, an insider: %s, with a user signed on, cycles %u unknown user ids on %u connections "
                "for %u s, beside a trader on %s (alone %u s first); %u slots, the host at once",
                kInsiderAddress, cycled, connections, flood_s, kHonestAddress, alone_s, kShippedSlots);
    const std::string goal_host = format(
        "the host's refusals within the gateway's budget (%.0f, then %.0f a second, over every window)",
        budget_burst(kShippedSlots), kBudgetRate);
    gateway_run run(binary, known_options(kShippedSlots, kShippedSlots, {}));
    honest_pair pair;
    qel_sim::workstation_client inside;
    std::unique_ptr<qel_sim::trader> insider_user;
    uint32_t tries = 0;
    if (!box_signed_on(run) || !pair.start(run, false, kHonestAddress) ||
        sign_on_when_possible(run.workstation_port, inside, insider_user, kInsiderUser, 20000, &tries,
                              kInsiderAddress) < 0)
    {
        v.missing(report, run, goal_host, "the trader or the insider's user could not sign on");
        return;
    }
    host_refusals at_host(*run.box);
    console_watch console;
    const bool watching = console.start(run.realtime_port);
    honest_users users;
    users.pause_ms = 50;
    users.start(*pair.trader, nullptr);
    phase_figures alone, flooded;
    run_phase(run, alone, alone_s);
    users.phase = 1;
    console.set_phase(1);
    qel_sim::sign_on_flood cycling;
    qel_sim::sign_on_flood_options o;
    o.attack = qel_sim::sign_on_attack::new_users;
    o.user_id = kCycledUser + 1;
    o.users = cycled;
    o.password = "STALE";
    o.threads = connections;
    o.addresses = {kInsiderAddress};
    const auto began = steady::now();
    cycling.start(run.workstation_port, o);
    run_phase(run, flooded, flood_s);
    users.phase = 2;
    console.set_phase(2);
    cycling.stop();
    users.finish();
    console.stop();
    const std::vector<steady::time_point> refusals = at_host.since(began);
    const double worst = worst_window(refusals);
    const double rate_alone = users.trader_orders[0].answered / alone.seconds;
    const double rate_beside = users.trader_orders[1].answered / flooded.seconds;
    const double ratio = rate_alone > 0 ? rate_beside / rate_alone : 0;
    const console_watch::events e = console.at(1);
    const double events = e.count / flooded.seconds;
    report.line("  the insider: %u sign-ons sent, %u refused, %u got through; the host refused %zu (%.1f a "
                "second); the most in a window beyond %.0f a second of its length: %.1f",
                cycling.sign_ons(), cycling.refused(), cycling.accepted(), refusals.size(),
                refusals.size() / flooded.seconds, kBudgetRate, worst);
    report.line("  the trader: %.1f orders a second alone (p50 %.2f ms), %.1f beside (p50 %.2f ms), %.2fx",
                rate_alone, users.trader_orders[0].at(0.5), rate_beside, users.trader_orders[1].at(0.5),
                ratio);
    report.line("  console: %u events (%.1f a second): %s", e.count, events,
                watching ? console_watch::top_reasons(e, 6).c_str() : "could not connect");
    report.line("  gateway CPU: %.1f %% of a core beside, %.1f %% alone",
                100.0 * (flooded.end.cpu_seconds - flooded.start.cpu_seconds) / flooded.seconds,
                100.0 * (alone.end.cpu_seconds - alone.start.cpu_seconds) / alone.seconds);
    // One refusal more than the budget holds is left for the time between the gateway's
    // decision and the host's refusal, which the host stamps.
    v.add(report, goal_host,
          format("%.1f a second, worst window %.1f", refusals.size() / flooded.seconds, worst),
          worst <= budget_burst(kShippedSlots) + 1);
    v.add(report, "the trader's orders a second >= 0.9 of alone", format("%.2fx", ratio), ratio >= 0.9);
    v.add(report, "console <= 4 events a second", format("%.1f a second", events),
          watching && !console.dropped() && events <= 4);
    report_gateway(report, run);
}

// Item 5: ten users of an office (kHonestAddress, kCrowdUser + 1 to + 10) sign on at once
// with a wrong password, as on a morning of expired passwords, and the host refuses them;
// then the office of 100, those ten with their right password now, arrives at once on 105
// slots, the host 3 s and 6 s late. Then, without typos, every workstation of the office
// gives its first sign-on up after 2 s and signs on again on a new connection (host 3 s
// late). Traders connect again at once when their connection ends, for 45 s.
void office_of_hundred(bench_report &report, const std::string &binary, verdicts &v)
{
    const uint32_t office_size = 100, typos = 10;
    report.line("item 5, an office of %u (%s) arriving at once, 105 slots", office_size, kHonestAddress);
    struct office_case
    {
        uint32_t delay_ms, typos, give_up_ms;
        double limit_ms;
    };
    for (const office_case c : {office_case{3000, typos, 0, 4500}, office_case{6000, typos, 0, 7500},
                                office_case{3000, 0, 2000, 6000}})
    {
        const std::string goal =
            c.typos > 0
                ? format("after %u typos, the host %.0f s late: %u in, the last <= %.1f s", c.typos,
                         c.delay_ms / 1000.0, office_size, c.limit_ms / 1000)
                : format("every first sign-on given up after %.0f s, the host %.0f s late: %u in, the "
                         "last <= %.1f s",
                         c.give_up_ms / 1000.0, c.delay_ms / 1000.0, office_size, c.limit_ms / 1000);
        gateway_run run(
            binary, known_options(office_size + 5, office_size + 5, users_from(kCrowdUser + 1, office_size)));
        if (!box_signed_on(run))
        {
            v.missing(report, run, goal, "the box did not sign on");
            continue;
        }
        set_host_delay(run, c.delay_ms);
        const uint16_t port = run.workstation_port;
        std::atomic<uint32_t> refused{0};
        std::vector<std::thread> typists;
        for (uint32_t i = 1; i <= c.typos; ++i)
            typists.emplace_back(
                [&, i]
                { refused += typo(port, kCrowdUser + i, kHonestAddress, c.delay_ms + 10000) ? 1 : 0; });
        for (std::thread &t : typists)
            t.join();
        qel_sim::trader_crowd office(port, kCrowdUser + 1, office_size, {kHonestAddress}, "SECRET");
        office.give_up_first_sign_on_after(c.give_up_ms);
        const office_figures f = office_arrives(run, office, 0, 45000);
        double typists_last = 0;
        for (uint32_t i = 0; i < c.typos; ++i)
            if (office.members()[i].signed_on)
                typists_last = std::max(typists_last, office.members()[i].sign_on_ms);
        report.line("  %s:", goal.c_str());
        if (c.typos > 0)
            report.line(
                "    the typos: %u of %u refused by the host; the %u who mistyped signed on within %s",
                refused.load(), c.typos, c.typos, seconds_text(typists_last).c_str());
        report.line("    %s", office_text(f).c_str());
        v.add(report, goal,
              format("%u/%u in, the last %s", f.signed_on, f.count, seconds_text(f.last()).c_str()),
              refused == c.typos && f.all_in() && f.last() <= c.limit_ms);
        report_gateway(report, run);
    }
}

// Item 6: 100 traders each on an address of its own (127.2.0.1 on, kCrowdUser + 1 on) and an
// office of 50 behind kOfficeAddress (kOfficeUser + 1 on) arrive at once, the host 3 s late,
// beside the flood of item 3 (64 workstations, a new user the host refuses from a new
// address of 100,000 each time), on 220 slots (room for all): with standing from the day
// before (each signed on from its address, then the gateway was stopped and started again),
// and on a new gateway. Traders connect again at once when their connection ends, for 60 s.
void crowd_after_restart(bench_report &report, const std::string &binary, verdicts &v)
{
    const uint32_t traders = 100, office_size = 50, delay_ms = 3000, slots = 220;
    report.line("item 6, %u traders of their own addresses and an office of %u (%s) arriving at once, the "
                "host %.0f s late, beside %u workstations failing from new addresses; %u slots",
                traders, office_size, kOfficeAddress, delay_ms / 1000.0, kFloodWorkers, slots);
    std::vector<uint32_t> users = users_from(kCrowdUser + 1, traders);
    for (uint32_t user : users_from(kOfficeUser + 1, office_size))
        users.push_back(user);
    for (const bool standing : {true, false})
    {
        const std::string goal =
            standing
                ? "standing from the day before: all in, the last <= 4.5 s"
                : format("no standing: all in within the bound (the k-th in within (flood waiting + k) / "
                         "%.0f a second + %.0f s + %.1f s)",
                         kBudgetRate, delay_ms / 1000.0, kAllowanceMs / 1000);
        gateway_run run(binary, known_options(slots, slots, users));
        if (!box_signed_on(run))
        {
            v.missing(report, run, goal, "the box did not sign on");
            continue;
        }
        const uint16_t port = run.workstation_port;
        std::string day_before = "a new gateway";
        if (standing)
        {
            qel_sim::trader_crowd own(port, kCrowdUser + 1, traders, own_addresses(traders, 2), "SECRET");
            qel_sim::trader_crowd office(port, kOfficeUser + 1, office_size, {kOfficeAddress}, "SECRET");
            if (!earlier_day(run, {&own, &office}, &day_before))
            {
                v.missing(report, run, goal, day_before);
                continue;
            }
        }
        set_host_delay(run, delay_ms);
        qel_sim::sign_on_flood flood;
        start_refused_flood(run, flood, kFloodWorkers, 100000);
        qel_sim::trader_crowd own(port, kCrowdUser + 1, traders, own_addresses(traders, 2), "SECRET");
        qel_sim::trader_crowd office(port, kOfficeUser + 1, office_size, {kOfficeAddress}, "SECRET");
        const uint32_t ahead = flood.waiting();
        std::thread office_arrival([&] { office.arrive_and_sign_on(0, 60000); });
        own.arrive_and_sign_on(0, 60000);
        office_arrival.join();
        const uint32_t refused = flood.refused();
        flood.stop();
        const office_figures of_own = office_outcome(run, own), of_office = office_outcome(run, office);
        std::vector<double> all = of_own.millis;
        all.insert(all.end(), of_office.millis.begin(), of_office.millis.end());
        std::sort(all.begin(), all.end());
        const double last = all.empty() ? 0 : all.back();
        const uint32_t in = of_own.signed_on + of_office.signed_on, count = traders + office_size;
        report.line("  %s (%s); the flood's sign-ons waiting at the crowd's arrival: %u, refused in all: %u",
                    standing ? "with standing" : "without standing", day_before.c_str(), ahead, refused);
        report.line("    traders of their own addresses: %s", office_text(of_own).c_str());
        report.line("    the office: %s", office_text(of_office).c_str());
        if (standing)
            v.add(report, goal, format("%u/%u in, the last %s", in, count, seconds_text(last).c_str()),
                  in == count && last <= 4500);
        else
        {
            const double margin = least_margin(all, count, ahead, delay_ms);
            v.add(report, goal,
                  format("%u/%u in, the last %s, the least margin %s", in, count, seconds_text(last).c_str(),
                         in == count ? seconds_text(margin).c_str() : "-"),
                  in == count && margin >= 0);
        }
        report_gateway(report, run);
    }
}

// Item 7: user X (kKnownUser) signs on from its office (kHonestAddress) and off; the gateway
// stops in order and starts again; the host answers 1 s late; 60 workstations guess X's
// password, each connection from the next address of a pool of 1,000, on 50 slots. X signs
// on (and off) 10 times from its office, then mistypes once, then signs on right 3 times.
void owner_after_restart(bench_report &report, const std::string &binary, verdicts &v)
{
    const uint32_t delay_ms = 1000;
    report.line(
        "item 7, user %u from its office (%s) after a restart, beside 60 guessers of its password over "
        "1,000 addresses; the host %.0f s late, 50 slots",
        kKnownUser, kHonestAddress, delay_ms / 1000.0);
    const std::string goal = "every try in within 2 s";
    gateway_run run(binary, known_options(50, 50, {}));
    const uint16_t port = run.workstation_port;
    std::string day_before;
    if (!box_signed_on(run) || !try_sign_on(port, kKnownUser, "SECRET", kHonestAddress, 10000).in())
    {
        v.missing(report, run, goal, "the user could not sign on the day before");
        return;
    }
    const bool stopped = run.restart();
    if (!box_signed_on(run))
    {
        v.missing(report, run, goal, "the box did not sign on after the restart");
        return;
    }
    set_host_delay(run, delay_ms);
    qel_sim::sign_on_flood guessing;
    start_failing(run, guessing, 60, qel_sim::attacker_addresses(1000), true);
    const uint32_t guesses_before = guessing.refused();
    const std::vector<sign_on_try> owner = tries_of(
        10, [&](uint32_t) { return try_sign_on(port, kKnownUser, "SECRET", kHonestAddress, 10000); });
    const sign_on_try slip = try_sign_on(port, kKnownUser, "TYPO", kHonestAddress, 10000);
    const std::vector<sign_on_try> after =
        tries_of(3, [&](uint32_t) { return try_sign_on(port, kKnownUser, "SECRET", kHonestAddress, 10000); });
    const uint32_t guesses = guessing.refused() - guesses_before;
    guessing.stop();
    report.line("  the gateway %s; %u guesses refused meanwhile",
                stopped ? "stopped in order and started again" : "did NOT stop in order", guesses);
    report.line("  the user from its office: %s; each try in s: %s", tries_text(owner).c_str(),
                times_text(owner).c_str());
    v.add(report, goal,
          format("%u/%zu in, the slowest %s", count_in(owner), owner.size(),
                 seconds_text(slowest_in(owner)).c_str()),
          count_in(owner) == owner.size() && slowest_in(owner) <= 2000);
    report.line("  its typo: %s after %s; then: %s", slip.outcome.c_str(), seconds_text(slip.ms).c_str(),
                tries_text(after).c_str());
    const bool next_in = !after.empty() && after[0].in() && after[0].ms <= delay_ms + 1000;
    v.add(report, format("after its typo, its next try in within %.0f s", (delay_ms + 1000) / 1000.0),
          after.empty() ? "no try"
                        : format("%s after %s", after[0].outcome.c_str(), seconds_text(after[0].ms).c_str()),
          next_in);
    report_gateway(report, run);
}

// Item 8: a trader (kTraderUser) signs on from kHonestAddress and off, earning standing
// there; then 300 silent connections, each from the next address of a pool of 5,000 and
// connecting again at once when refused or cut, keep the line of newcomers full on the
// shipped 50 slots. Meanwhile the trader signs on (and off) 12 times, and traders of new
// addresses (127.2.0.1 on) try 12 times, each try waiting up to 10 s.
void standing_beside_full_line(bench_report &report, const std::string &binary, verdicts &v)
{
    const uint32_t count = 12;
    report.line("item 8, a trader with standing at %s beside 300 silent connections over 5,000 addresses "
                "(reconnecting at once; %u slots)",
                kHonestAddress, kShippedSlots);
    const std::string goal = "the trader with standing: every try in";
    gateway_run run(binary,
                    known_options(kShippedSlots, kShippedSlots, users_from(kNewcomerUser + 1, count)));
    const uint16_t port = run.workstation_port;
    if (!box_signed_on(run) || !try_sign_on(port, kTraderUser, "", kHonestAddress, 10000).in())
    {
        v.missing(report, run, goal, "the trader could not sign on first");
        return;
    }
    qel_sim::slot_holding how;
    how.addresses = qel_sim::attacker_addresses(5000);
    how.silent = true;
    how.rotate = true;
    qel_sim::reconnecting_slot_holders holders;
    holders.start(port, 300, how);
    qel_test::wait_until([&] { return holders.reconnects() >= 300; }, 10000);
    std::vector<sign_on_try> trader, fresh;
    std::thread newcomers(
        [&]
        {
            const std::vector<std::string> addresses = own_addresses(count, 2);
            fresh =
                tries_of(count, [&](uint32_t n)
                         { return try_sign_on(port, kNewcomerUser + 1 + n, "SECRET", addresses[n], 10000); });
        });
    trader =
        tries_of(count, [&](uint32_t) { return try_sign_on(port, kTraderUser, "", kHonestAddress, 10000); });
    newcomers.join();
    const uint32_t reconnects = holders.reconnects();
    holders.stop();
    report.line("  the silent connections connected again %u times", reconnects);
    report.line("  the trader with standing: %s; each try in s: %s", tries_text(trader).c_str(),
                times_text(trader).c_str());
    v.add(report, goal,
          format("%u/%zu in, the slowest %s", count_in(trader), trader.size(),
                 seconds_text(slowest_in(trader)).c_str()),
          count_in(trader) == trader.size());
    report.line("  traders of new addresses: %s (%.0f %% in); each try in s: %s", tries_text(fresh).c_str(),
                100.0 * count_in(fresh) / fresh.size(), times_text(fresh).c_str());
    report_gateway(report, run);
}

// Workstations each signing its own user on (kLooperUser + 1 on) from an address of its own
// (127.4.0.1 on), again at once whenever the gateway turns it away.
void start_loopers(gateway_run &run, std::vector<std::unique_ptr<qel_sim::sign_on_flood>> &loopers,
                   uint32_t count)
{
    const std::vector<std::string> addresses = own_addresses(count, 4);
    for (uint32_t i = 0; i < count; ++i)
    {
        qel_sim::sign_on_flood_options o;
        o.attack = qel_sim::sign_on_attack::own_user;
        o.user_id = kLooperUser + 1 + i;
        o.password = "SECRET";
        o.threads = 1;
        o.addresses = {addresses[i]};
        loopers.emplace_back(new qel_sim::sign_on_flood);
        loopers.back()->start(run.workstation_port, o);
    }
}

// What the loopers made: connections, sign-ons and their refusals by code.
std::string loopers_text(const std::vector<std::unique_ptr<qel_sim::sign_on_flood>> &loopers, double seconds)
{
    uint32_t connections = 0, sign_ons = 0, accepted = 0;
    std::map<int16_t, uint32_t> codes;
    for (const auto &l : loopers)
    {
        connections += l->connections();
        sign_ons += l->sign_ons();
        accepted += l->accepted();
        for (const auto &c : l->refusals())
            codes[c.first] += c.second;
    }
    std::string by_code;
    for (const auto &c : codes)
        by_code += format("%s%d x%u", by_code.empty() ? "" : ", ", c.first, c.second);
    return format("%u connections (%.0f a second), %u sign-ons, refused: %s; %u got in", connections,
                  connections / seconds, sign_ons, by_code.empty() ? "none answered" : by_code.c_str(),
                  accepted);
}

// Item 9: four workstations reconnecting at once onto a full box. A box of 50 users on 60
// slots, the host 1 s late: a crowd of 50 traders each on an address of its own (127.2.0.1
// on) arrives at once; once the host holds their 50 sign-ons (the box full), four more
// workstations sign their users on and connect again at once whenever turned away, for 20
// s; then 5 s without them, the crowd still on. Then on the shipped 50 slots and a box of
// one user, held by a signed-on trader: one such workstation for 20 s.
void full_box(bench_report &report, const std::string &binary, verdicts &v)
{
    const uint32_t crowd_size = 50, loopers_count = 4, delay_ms = 1000, looping_s = 20;
    report.line("item 9, workstations reconnecting at once onto a full box");
    {
        const std::string goal_cpu =
            "four onto a box of 50 beside a crowd of 50: the gateway under a quarter of a core";
        const std::string goal_crowd =
            format("the crowd all in at once (the last within %.0f s)", (delay_ms + 1000) / 1000.0);
        gateway_run run(binary, known_options(60, crowd_size, users_from(kCrowdUser + 1, crowd_size)));
        if (!box_signed_on(run))
        {
            v.missing(report, run, goal_cpu, "the box did not sign on");
            return;
        }
        set_host_delay(run, delay_ms);
        qel_sim::trader_crowd crowd(run.workstation_port, kCrowdUser + 1, crowd_size,
                                    own_addresses(crowd_size, 2), "SECRET");
        std::thread arrival([&] { crowd.arrive_and_sign_on(0, 30000); });
        const bool full = qel_test::wait_until([&] { return host_sign_ons_held(run) >= crowd_size; }, 5000);
        std::vector<std::unique_ptr<qel_sim::sign_on_flood>> loopers;
        const double cpu_before = cpu_seconds(run);
        const auto began = steady::now();
        start_loopers(run, loopers, loopers_count);
        arrival.join();
        std::this_thread::sleep_until(began + std::chrono::seconds(looping_s));
        for (auto &l : loopers)
            l->stop();
        const double seconds = since_ms(began) / 1000.0;
        const double cpu = (cpu_seconds(run) - cpu_before) / seconds;
        const double cpu_after = cpu_seconds(run);
        std::this_thread::sleep_for(std::chrono::seconds(5));
        const double quiet = (cpu_seconds(run) - cpu_after) / 5;
        const office_figures f = office_outcome(run, crowd);
        report.line("  a box of %u users, 60 slots, the host %.0f s late; the loopers began %s", crowd_size,
                    delay_ms / 1000.0,
                    full ? "once the host held the crowd's 50 sign-ons"
                         : "after 5 s (the host did NOT hold 50 sign-ons)");
        report.line("    the crowd: %s", office_text(f).c_str());
        report.line("    the four: %s", loopers_text(loopers, seconds).c_str());
        report.line("    the gateway: %.1f %% of a core over the %.0f s with them, %.1f %% in the 5 s after",
                    100 * cpu, seconds, 100 * quiet);
        v.add(report, goal_cpu, format("%.1f %% of a core", 100 * cpu), cpu < 0.25);
        v.add(report, goal_crowd,
              format("%u/%u in, the last %s", f.signed_on, f.count, seconds_text(f.last()).c_str()),
              f.all_in() && f.last() <= delay_ms + 1000);
        report_gateway(report, run);
    }
    {
        const std::string goal =
            "one onto a box of one user (the shipped 50 slots): the gateway under a quarter of a core";
        gateway_run run(binary, known_options(kShippedSlots, 1, {}));
        qel_sim::workstation_client kept;
        std::unique_ptr<qel_sim::trader> holder;
        uint32_t tries = 0;
        if (sign_on_when_possible(run.workstation_port, kept, holder, kTraderUser, 30000, &tries) < 0)
        {
            v.missing(report, run, goal, "the box's one user could not sign on");
            return;
        }
        std::vector<std::unique_ptr<qel_sim::sign_on_flood>> loopers;
        const double cpu_before = cpu_seconds(run);
        const auto began = steady::now();
        start_loopers(run, loopers, 1);
        std::this_thread::sleep_until(began + std::chrono::seconds(looping_s));
        loopers[0]->stop();
        const double seconds = since_ms(began) / 1000.0;
        const double cpu = (cpu_seconds(run) - cpu_before) / seconds;
        report.line("  a box of one user held by a trader, %u slots: the one: %s", kShippedSlots,
                    loopers_text(loopers, seconds).c_str());
        report.line("    the trader %s",
                    holder->system_information(5000).arrived ? "still answered" : "NOT answered");
        v.add(report, goal, format("%.1f %% of a core", 100 * cpu), cpu < 0.25);
        report_gateway(report, run);
    }
}

// Item a: a trader of a new address whose sign-on arrives in two parts 0.8 s apart (its first
// 10 bytes, less than a network header, then the rest), beside 50
// connections of one address (127.1.0.1) that each send one byte of a frame and hold their
// slot, connecting again whenever cut, on the shipped 50 slots: 11 tries, each waiting up to
// 15 s.
void split_sign_on_beside_holders(bench_report &report, const std::string &binary, verdicts &v)
{
    const uint32_t tries = 11;
    report.line(
        "item a, a trader of a new address whose sign-on arrives in two parts 0.8 s apart (10 bytes, then the rest), beside 50 "
        "connections of one address each holding its slot with one byte and connecting again when cut "
        "(%u slots)",
        kShippedSlots);
    const std::string goal = format("the trader: %u of %u signed on", tries, tries);
    gateway_run run(binary,
                    known_options(kShippedSlots, kShippedSlots, users_from(kNewcomerUser + 1, tries)));
    if (!box_signed_on(run))
    {
        v.missing(report, run, goal, "the box did not sign on");
        return;
    }
    const uint16_t port = run.workstation_port;
    qel_sim::slot_holding how;
    how.addresses = {"127.1.0.1"};
    qel_sim::reconnecting_slot_holders holders;
    holders.start(port, 50, how);
    std::this_thread::sleep_for(std::chrono::seconds(3));
    const uint32_t before = holders.reconnects();
    const std::vector<std::string> addresses = own_addresses(tries, 2);
    const std::vector<sign_on_try> all = tries_of(
        tries, [&](uint32_t n)
        { return try_sign_on(port, kNewcomerUser + 1 + n, "SECRET", addresses[n], 15000, nullptr, 800); });
    const uint32_t reconnects = holders.reconnects() - before;
    holders.stop();
    report.line("  the trader: %s; each try in s: %s", tries_text(all).c_str(), times_text(all).c_str());
    report.line("  the holders connected again %u times meanwhile", reconnects);
    v.add(
        report, goal,
        format("%u/%zu in, the slowest %s", count_in(all), all.size(), seconds_text(slowest_in(all)).c_str()),
        count_in(all) == all.size());
    report_gateway(report, run);
}

// Item b: 64 workstations of one address sign on users the host does not know (kFloodUser +
// 1 on), again and again, beside traders of new addresses (127.2.0.1 on) trying 10 times,
// each try against its bound (the flood's sign-ons waiting when its frame went, at the
// gateway's 8 a second, + kAllowanceMs). The flood's address is an office's (kOfficeAddress)
// where one user signed on the day before (the gateway stopped and started again since), and
// then one where nobody ever did. The shipped 50 slots, the host at once.
void flood_from_an_office(bench_report &report, const std::string &binary, verdicts &v)
{
    const uint32_t count = 10, wait_ms = 15000;
    const uint32_t office_user = kNewcomerUser + count + 1;
    report.line("item b, traders of new addresses beside 64 workstations of one address signing on users the "
                "host does not know (%u slots, the host at once)",
                kShippedSlots);
    for (const bool standing : {true, false})
    {
        const std::string goal =
            format("beside an address %s: traders of new addresses in within their bound, at least 9 of %u",
                   standing ? "where a user has standing" : "without standing", count);
        gateway_run run(
            binary, known_options(kShippedSlots, kShippedSlots, users_from(kNewcomerUser + 1, count + 1)));
        if (!box_signed_on(run))
        {
            v.missing(report, run, goal, "the box did not sign on");
            continue;
        }
        const uint16_t port = run.workstation_port;
        const char *flood_address = standing ? kOfficeAddress : "127.3.0.2";
        if (standing && (!try_sign_on(port, office_user, "SECRET", kOfficeAddress, 10000).in() ||
                         !run.restart() || !box_signed_on(run)))
        {
            v.missing(report, run, goal, "the office's user could not sign on the day before");
            continue;
        }
        qel_sim::sign_on_flood flood;
        qel_sim::sign_on_flood_options o;
        o.attack = qel_sim::sign_on_attack::new_users;
        o.user_id = kFloodUser + 1;
        o.password = "GUESSED";
        o.threads = kFloodWorkers;
        o.addresses = {flood_address};
        flood.start(port, o);
        qel_test::wait_until([&] { return flood.refused() > budget_burst(kShippedSlots) + kBudgetRate; },
                             10000);
        const uint32_t refused_before = flood.refused();
        const auto began = steady::now();
        const std::vector<std::string> addresses = own_addresses(count, 2);
        const std::vector<sign_on_try> fresh = tries_of(
            count, [&](uint32_t n)
            { return try_sign_on(port, kNewcomerUser + 1 + n, "SECRET", addresses[n], wait_ms, &flood); });
        const double seconds = since_ms(began) / 1000.0;
        const uint32_t refused = flood.refused() - refused_before;
        flood.stop();
        uint32_t within = 0;
        std::vector<double> bounds;
        for (const sign_on_try &t : fresh)
        {
            bounds.push_back(t.ahead * 1000.0 / kBudgetRate + kAllowanceMs);
            within += t.in() && t.frame_ms <= bounds.back() ? 1 : 0;
        }
        report.line("  the flood from %s (%s): %u refused in %.1f s (%.1f a second)", flood_address,
                    standing ? "a user of it signed on there the day before" : "nobody ever signed on there",
                    refused, seconds, refused / seconds);
        report.line("    traders of new addresses: %s", tries_text(fresh).c_str());
        report.line("    each try's time / bound in s (- not in): %s",
                    times_text(fresh, bounds, true).c_str());
        v.add(report, goal, format("%u/%zu within", within, fresh.size()), within >= count - 1);
        report_gateway(report, run);
    }
}

// Item c: user kKnownUser (X) and its office kHonestAddress. First X, signed on there, is
// refused as already signed on four times from there (16004), signs off, and the gateway
// restarts: beside 60 guessers of X's password over 1,000 addresses (the host 1 s late) X
// tries 10 times, each against two host delays and kAllowanceMs (its user's sign-ons go on
// one at a time, so a guesser's may be at the host when X's comes). Then, with 50 and 100 slots, X signed on
// the day before types four wrong passwords there, and tries 10 times beside the guessers: what came of its
// tries (a try closed before its answer is a slot taken from X's waiting frame, or its 30 s).
void standing_after_refusals(bench_report &report, const std::string &binary, verdicts &v)
{
    const uint32_t delay_ms = 1000;
    report.line("item c, user %u at its office (%s): refusals that never judged its password, then its own "
                "typos, beside 60 guessers over 1,000 addresses (the host %.0f s late)",
                kKnownUser, kHonestAddress, delay_ms / 1000.0);
    {
        const double bound_ms = 2 * delay_ms + kAllowanceMs;
        const std::string goal =
            format("after four 16004s and a restart: every try in within %.1f s", bound_ms / 1000);
        gateway_run run(binary, known_options(50, 50, {}));
        const uint16_t port = run.workstation_port;
        qel_sim::workstation_client kept;
        qel_sim::trader x(kept, kKnownUser, "SECRET");
        if (!box_signed_on(run) || !kept.connect("127.0.0.1", port, kHonestAddress) ||
            !x.sign_on(10000).arrived)
        {
            v.missing(report, run, goal, "the user could not sign on");
            return;
        }
        const std::vector<sign_on_try> second = tries_of(
            4, [&](uint32_t) { return try_sign_on(port, kKnownUser, "SECRET", kHonestAddress, 10000); });
        x.sign_off(5000);
        const bool stopped = run.restart();
        if (!box_signed_on(run))
        {
            v.missing(report, run, goal, "the box did not sign on after the restart");
            return;
        }
        set_host_delay(run, delay_ms);
        qel_sim::sign_on_flood guessing;
        start_failing(run, guessing, 60, qel_sim::attacker_addresses(1000), true);
        const std::vector<sign_on_try> owner = tries_of(
            10, [&](uint32_t) { return try_sign_on(port, kKnownUser, "SECRET", kHonestAddress, 10000); });
        guessing.stop();
        report.line("  its four sign-ons while signed on: %s; the gateway %s", tries_text(second).c_str(),
                    stopped ? "stopped in order and started again" : "did NOT stop in order");
        report.line("  then beside the guessers: %s; each try in s: %s", tries_text(owner).c_str(),
                    times_text(owner).c_str());
        v.add(report, goal,
              format("%u/%zu in, the slowest %s", count_in(owner), owner.size(),
                     seconds_text(slowest_in(owner)).c_str()),
              count_in(owner) == owner.size() && slowest_in(owner) <= bound_ms);
        report_gateway(report, run);
    }
    for (const uint32_t slots : {50u, 100u})
    {
        gateway_run run(binary, known_options(slots, slots, {}));
        const uint16_t port = run.workstation_port;
        if (!box_signed_on(run) || !try_sign_on(port, kKnownUser, "SECRET", kHonestAddress, 10000).in() ||
            !run.restart() || !box_signed_on(run))
        {
            not_measured(report, run, "the user could not sign on the day before");
            continue;
        }
        uint32_t typos = 0;
        for (uint32_t i = 0; i < 4; ++i)
            typos += typo(port, kKnownUser, kHonestAddress, 10000) ? 1 : 0;
        set_host_delay(run, delay_ms);
        qel_sim::sign_on_flood guessing;
        start_failing(run, guessing, 60, qel_sim::attacker_addresses(1000), true);
        const std::vector<sign_on_try> owner = tries_of(
            10, [&](uint32_t) { return try_sign_on(port, kKnownUser, "SECRET", kHonestAddress, 35000); });
        guessing.stop();
        report.line("  %u slots, after %u of 4 typos refused: %s; each try in s: %s", slots, typos,
                    tries_text(owner).c_str(), times_text(owner).c_str());
        report_gateway(report, run);
    }
}

// Item d: an office of 100 (kCrowdUser + 1 on) behind kHonestAddress on 105 slots, the host 3
// s late; each workstation gives its first sign-on up after 2 s and connects again 0.5 s
// later: second tries the gateway closed (a trader connecting more than twice), and the last
// in.
void office_giving_up(bench_report &report, const std::string &binary, verdicts &v)
{
    const uint32_t office_size = 100, delay_ms = 3000;
    report.line(
        "item d, an office of %u (%s) whose workstations give a first sign-on up after 2 s and connect "
        "again 0.5 s later, the host %.0f s late, 105 slots",
        office_size, kHonestAddress, delay_ms / 1000.0);
    const std::string goal = "no second try closed, the last in within 6 s";
    gateway_run run(binary,
                    known_options(office_size + 5, office_size + 5, users_from(kCrowdUser + 1, office_size)));
    if (!box_signed_on(run))
    {
        v.missing(report, run, goal, "the box did not sign on");
        return;
    }
    set_host_delay(run, delay_ms);
    qel_sim::trader_crowd office(run.workstation_port, kCrowdUser + 1, office_size, {kHonestAddress},
                                 "SECRET");
    office.give_up_first_sign_on_after(2000, 500);
    const office_figures f = office_arrives(run, office, 0, 45000);
    uint32_t closed = 0;
    for (const qel_sim::crowd_member &m : office.members())
        closed += m.tries > 2 ? 1 : 0;
    report.line("  %s", office_text(f).c_str());
    report.line("  second tries the gateway closed: %u", closed);
    v.add(report, goal,
          format("%u second tries closed; %u/%u in, the last %s", closed, f.signed_on, f.count,
                 seconds_text(f.last()).c_str()),
          closed == 0 && f.all_in() && f.last() <= 6000);
    report_gateway(report, run);
}

// Item e: a sign-on the host loses whole. User kKnownUser's workstation (kHonestAddress) signs
// on while the host holds users' sign-ons for ten minutes; once the host holds it, the host
// answers users' sign-ons 1 s late again, and the workstation leaves and connects again at
// once: its next sign-on, from its frame, against the host's delay + 1 s; and the console's
// 11023 naming the user. Without standing, and with standing (the user signed on there
// earlier in the day).
void lost_sign_on(bench_report &report, const std::string &binary, verdicts &v)
{
    const uint32_t delay_ms = 1000;
    report.line("item e, a workstation that leaves while the host has lost its sign-on, and connects again "
                "(the host %.0f s late for the others)",
                delay_ms / 1000.0);
    for (const bool standing : {false, true})
    {
        const std::string goal =
            format("%s: the next sign-on in within %.0f s of its frame, no 11023",
                   standing ? "with standing" : "without standing", (delay_ms + 1000) / 1000.0);
        gateway_run run(binary, known_options(50, 50, {}));
        const uint16_t port = run.workstation_port;
        if (!box_signed_on(run) ||
            (standing && !try_sign_on(port, kKnownUser, "SECRET", kHonestAddress, 10000).in()))
        {
            v.missing(report, run, goal, "the user could not sign on first");
            continue;
        }
        set_host_delay(run, 600000);
        const uint32_t held_before = host_sign_ons_held(run);
        {
            qel_sim::workstation_client lost;
            qel_sim::trader x(lost, kKnownUser, "SECRET");
            if (!lost.connect("127.0.0.1", port, kHonestAddress) || !lost.wait_for_invitation(10000))
            {
                v.missing(report, run, goal, "the first connection was not invited");
                continue;
            }
            x.sign_on(200);
            qel_test::wait_until([&] { return host_sign_ons_held(run) > held_before; }, 5000);
            set_host_delay(run, delay_ms);
        }
        const sign_on_try next = try_sign_on(port, kKnownUser, "SECRET", kHonestAddress, 45000);
        std::this_thread::sleep_for(std::chrono::milliseconds(1500));
        const crowd_events gave_up(run, 11023);
        auto named = gave_up.by_user.find(kKnownUser);
        const uint64_t events = named == gave_up.by_user.end() ? 0 : named->second;
        report.line("  %s: the next sign-on %s after %s (%s from its frame); 11023 naming the user: %llu",
                    standing ? "with standing" : "without standing", next.outcome.c_str(),
                    seconds_text(next.ms).c_str(), seconds_text(next.frame_ms).c_str(),
                    static_cast<unsigned long long>(events));
        v.add(report, goal,
              format("%s in %s from its frame; %llu 11023", next.outcome.c_str(),
                     seconds_text(next.frame_ms).c_str(), static_cast<unsigned long long>(events)),
              next.in() && next.frame_ms <= delay_ms + 1000 && events == 0);
        report_gateway(report, run);
    }
}

// The users a file of standing holds (its layout: "QELSTAND", version, count, next serial,
// then user, address and serial a pair, little-endian), read here on its own; empty when the
// file is missing or not one.
std::vector<uint32_t> standing_users(const std::string &path)
{
    std::vector<uint32_t> users;
    const std::string bytes = qel_test::read_file(path);
    auto u32 = [&](size_t at)
    {
        uint32_t value = 0;
        for (int i = 3; i >= 0; --i)
            value = value << 8 | static_cast<uint8_t>(bytes[at + i]);
        return value;
    };
    if (bytes.size() < 28 || bytes.compare(0, 8, "QELSTAND") != 0)
        return users;
    const uint32_t count = u32(12);
    for (uint32_t i = 0; i < count && 24 + (i + 1) * 16 <= bytes.size(); ++i)
        users.push_back(u32(24 + i * 16));
    return users;
}

bool holds(const std::vector<uint32_t> &users, uint32_t user)
{
    return std::find(users.begin(), users.end(), user) != users.end();
}

// Item f: the file of standing. Two gateways whose configurations share a folder (qel_ip.cfg
// and market_b.cfg): a user signs on at each (kKnownUser at the first, kTraderUser at the
// second), both stop in order and start again; what each one's file holds. Then a FIFO in
// the place of a gateway's file: whether the gateway starts and trades, and the lines that
// name the file in its start-up log.
void file_of_standing(bench_report &report, const std::string &binary, verdicts &v)
{
    report.line("item f, the file of standing");
    {
        const std::string goal = "two gateways in one folder keep their own standing";
        gateway_run a(binary, known_options(50, 50, {}));
        gateway_run b(binary, known_options(50, 50, {}));
        qel_test::gateway_config moved = b.config;
        moved.values["FIX_FILE_PATH"] = b.dir.file(b.config.values["FIX_FILE_PATH"]);
        moved.values["LOG_FILE_PATH"] = b.dir.file("logs");
        moved.values["KOVA_EVENT_LOG_FILE"] = b.dir.file("logs/kova_event_log.dat");
        std::string content;
        for (const auto &entry : moved.values)
            content += entry.first + "=" + entry.second + "\n";
        a.dir.write("market_b.cfg", content);
        b.command = {binary, "-c", a.dir.file("market_b.cfg")};
        b.restart();
        const bool on = box_signed_on(a) && box_signed_on(b) &&
                        try_sign_on(a.workstation_port, kKnownUser, "SECRET", kHonestAddress, 10000).in() &&
                        try_sign_on(b.workstation_port, kTraderUser, "", "127.0.0.3", 10000).in();
        const bool stopped = a.restart() && b.restart();
        std::this_thread::sleep_for(std::chrono::seconds(2));
        const std::string a_file = a.dir.file("qel_ip_standing.dat");
        const std::string b_file = std::filesystem::exists(a.dir.file("market_b_standing.dat"))
                                       ? a.dir.file("market_b_standing.dat")
                                       : a_file;
        const std::vector<uint32_t> in_a = standing_users(a_file), in_b = standing_users(b_file);
        const bool own = holds(in_a, kKnownUser) && !holds(in_a, kTraderUser) && holds(in_b, kTraderUser) &&
                         !holds(in_b, kKnownUser);
        report.line("  both signed their user on: %s; both stopped in order: %s", on ? "yes" : "NO",
                    stopped ? "yes" : "NO");
        report.line(
            "  the first's file %s holds %zu users (its own %s, the other's %s); the second's file %s "
            "holds %zu (its own %s, the other's %s)",
            std::filesystem::path(a_file).filename().c_str(), in_a.size(),
            holds(in_a, kKnownUser) ? "in" : "NOT in", holds(in_a, kTraderUser) ? "IN" : "not in",
            std::filesystem::path(b_file).filename().c_str(), in_b.size(),
            holds(in_b, kTraderUser) ? "in" : "NOT in", holds(in_b, kKnownUser) ? "IN" : "not in");
        v.add(report, goal,
              own ? "each file holds its own gateway's user only"
                  : "a file holds the other's user, or lacks its own",
              on && own);
    }
    {
        const std::string goal = "a FIFO in the file's place: the gateway starts and trades, one line";
        gateway_run run(binary, known_options(50, 50, {}));
        run.gateway->signal(SIGTERM);
        run.gateway->wait(20000);
        const std::string fifo = run.dir.file("qel_ip_standing.dat");
        std::filesystem::remove(fifo);
        mkfifo(fifo.c_str(), 0600); // the bench's own doing: a FIFO the gateway must not wait on
        run.gateway.reset(new qel_test::child_process(run.command, run.dir.path()));
        qel_sim::workstation_client client;
        std::unique_ptr<qel_sim::trader> trader;
        uint32_t tries = 0;
        const double in_s =
            sign_on_when_possible(run.workstation_port, client, trader, kTraderUser, 30000, &tries);
        bool traded = false;
        if (in_s >= 0 && trader->system_information(10000).arrived)
        {
            qel_sim::trader_order order;
            const qel_sim::trader_reply reply = trader->enter(order, 10000);
            traded = reply.arrived && reply.transcode == 2073;
        }
        else
        {
            // A gateway blocked on the FIFO is let go, so that it can be stopped.
            const int unblock = open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
            if (unblock >= 0)
                close(unblock);
        }
        uint32_t lines = 0;
        for (const qel_test::gateway_log_line &line :
             qel_test::gateway_log_lines(run.dir.file("logs"), "main"))
            lines += line.text.find("qel_ip_standing.dat") != std::string::npos ? 1 : 0;
        report.line("  a trader %s; its order %s; lines naming the file in the start-up log: %u",
                    in_s >= 0 ? format("signed on after %.1f s", in_s).c_str()
                              : "could NOT sign on within 30 s",
                    traded ? "traded" : "NOT traded", lines);
        v.add(report, goal, format("%s; %u line(s)", traded ? "traded" : "did NOT trade", lines),
              traded && lines == 1);
        report_gateway(report, run);
    }
}

// Item g: 300 silent connections that connect again the moment they are cut or refused, from
// pools of 10, 100 and 5,000 addresses (127.1.0.1 on), on the shipped 50 slots, beside a
// trader with an order in flight: the gateway's CPU over 20 s, the reconnects, and the
// trader's orders.
void full_line_cost(bench_report &report, const std::string &binary, verdicts &v)
{
    report.line("item g, 300 silent connections reconnecting at once beside a trader (%u slots)",
                kShippedSlots);
    for (const uint32_t pool : {10u, 100u, 5000u})
    {
        const std::string goal = format("%u addresses: the gateway at most 5 %% of a core", pool);
        gateway_run run(binary, known_options(kShippedSlots, kShippedSlots, {}));
        honest_pair pair;
        if (!pair.start(run, false, kHonestAddress, 30000))
        {
            v.missing(report, run, goal, "the trader could not sign on");
            continue;
        }
        qel_sim::trader *trader = pair.trader.get();
        // The trader alone first, for what the gateway spends without the holders.
        const double alone_before = cpu_seconds(run);
        const auto alone_began = steady::now();
        while (since_ms(alone_began) < 10000)
        {
            qel_sim::trader_order order;
            trader->enter(order, 5000);
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        const double alone = (cpu_seconds(run) - alone_before) / (since_ms(alone_began) / 1000.0);
        qel_sim::slot_holding how;
        how.addresses = qel_sim::attacker_addresses(pool);
        how.silent = true;
        how.rotate = true;
        qel_sim::reconnecting_slot_holders holders;
        holders.start(run.workstation_port, 300, how);
        std::this_thread::sleep_for(std::chrono::seconds(3));
        const uint32_t reconnects_before = holders.reconnects();
        const double cpu_before = cpu_seconds(run);
        const auto began = steady::now();
        std::vector<double> millis;
        uint32_t orders = 0;
        while (since_ms(began) < 20000)
        {
            qel_sim::trader_order order;
            const auto sent = steady::now();
            const qel_sim::trader_reply reply = trader->enter(order, 5000);
            ++orders;
            if (reply.arrived)
                millis.push_back(since_ms(sent));
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        const double seconds = since_ms(began) / 1000.0;
        const double cpu = (cpu_seconds(run) - cpu_before) / seconds;
        const uint32_t reconnects = holders.reconnects() - reconnects_before;
        holders.stop();
        std::sort(millis.begin(), millis.end());
        report.line(
            "  %u addresses: the gateway %.1f %% of a core (%.1f %% with the trader alone); %u reconnects "
            "(%.0f a second); the trader's orders %zu of %u answered, p50 %.2f ms, p99 %.2f ms",
            pool, 100 * cpu, 100 * alone, reconnects, reconnects / seconds, millis.size(), orders,
            bench_percentile(millis, 0.5), bench_percentile(millis, 0.99));
        v.add(report, goal, format("%.1f %% of a core, %u reconnects", 100 * cpu, reconnects), cpu <= 0.05);
        report_gateway(report, run);
    }
}

void usage()
{
    fprintf(stderr,
            "usage: admission_bench [--gateway PATH]... [--output FILE] [items, of 123456789abcdefg]\n");
}

} // namespace

int main(int argc, char *argv[])
{
    std::vector<std::string> gateways;
    std::string output = bench_default_output("admission.txt");
    const char *const all_items = "123456789abcdefg";
    std::string items = all_items;
    for (int i = 1; i < argc; ++i)
    {
        if (strcmp(argv[i], "--gateway") == 0 && i + 1 < argc)
            gateways.push_back(argv[++i]);
        else if (strcmp(argv[i], "--output") == 0 && i + 1 < argc)
            output = argv[++i];
        else if (argv[i][0] != '-' && strspn(argv[i], all_items) == strlen(argv[i]) && argv[i][0] != '\0')
            items = argv[i];
        else
        {
            usage();
            return 2;
        }
    }
    if (gateways.empty())
        gateways.push_back(QEL_IP_BINARY);
    // A workstation that the gateway closes while the bench writes must not end the run.
    signal(SIGPIPE, SIG_IGN);

    typedef void (*item_function)(bench_report &, const std::string &, verdicts &);
    const std::map<char, item_function> all = {{'1', office_after_typo},
                                               {'2', office_beside_idle},
                                               {'3', flood_beside_office},
                                               {'4', insider},
                                               {'5', office_of_hundred},
                                               {'6', crowd_after_restart},
                                               {'7', owner_after_restart},
                                               {'8', standing_beside_full_line},
                                               {'9', full_box},
                                               {'a', split_sign_on_beside_holders},
                                               {'b', flood_from_an_office},
                                               {'c', standing_after_refusals},
                                               {'d', office_giving_up},
                                               {'e', lost_sign_on},
                                               {'f', file_of_standing},
                                               {'g', full_line_cost}};
    bench_report report;
    report.line("admission_bench: items %s", items.c_str());
    for (size_t g = 0; g < gateways.size(); ++g)
        report.line("  gateway [%zu] %s", g + 1, gateways[g].c_str());
    std::vector<verdicts> results(gateways.size());
    for (const char item : items)
        for (size_t g = 0; g < gateways.size(); ++g)
        {
            report.blank();
            report.line("== gateway [%zu]", g + 1);
            results[g].set_item(item);
            all.at(item)(report, gateways[g], results[g]);
        }

    // The goals side by side: each goal as the first gateway said it, then every gateway's.
    report.blank();
    report.line("summary, goal by goal (gateway [n]: met or NOT met, and what was measured):");
    std::vector<std::string> goals;
    for (const verdicts &r : results)
        for (const verdict &one : r.list())
            if (std::find(goals.begin(), goals.end(), one.goal) == goals.end())
                goals.push_back(one.goal);
    int status = 0;
    for (const std::string &goal : goals)
    {
        report.line("  %s", goal.c_str());
        for (size_t g = 0; g < results.size(); ++g)
        {
            const std::vector<verdict> &list = results[g].list();
            auto found =
                std::find_if(list.begin(), list.end(), [&](const verdict &one) { return one.goal == goal; });
            if (found == list.end())
                report.line("    [%zu] not run", g + 1);
            else
                report.line("    [%zu] %-7s %s", g + 1, met(found->met), found->figure.c_str());
        }
    }
    if (!report.write(output))
    {
        fprintf(stderr, "admission_bench: cannot write %s\n", output.c_str());
        status = 1;
    }
    return status;
}
