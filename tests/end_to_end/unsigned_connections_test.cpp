// Connections to the workstation port that never sign on, against the running gateway
// while a trader on another address (127.0.0.2) keeps trading: thousands a second from
// 127.0.0.1 that close as soon as they are connected or invited, or send a bad frame after
// their invitation (each spends its address's budget of sign-ons that fail, so they get a
// few a second through), or hold slots with one byte and connect again when refused. Each attack raises a
// handful of console events a second, the first of each kind at once and then one a second that counts the
// others, so that the console hears of every connection exactly once; it adds a few kB a second to the logs
// whatever its rate; and a real event of the day (a lost host link) stays in the view of a console that
// connects after it. Consoles that connect and go at once are counted the same way. The trader is answered
// every time. The gateway logs at the shipped level (EVENT, binary logs on).
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <initializer_list>
#include <iostream>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "sim/console/console_client.h"
#include "sim/hostile/hostile_peers.h"
#include "sim/workstation/trader.h"
#include "support/fix_road.h"
#include "support/log_folder_figures.h"

namespace
{
const uint32_t kTimeoutMs = qel_test::k_wait_ms;
const int kPhaseSeconds = 6;
const uint32_t kTraderUser = 2001;
const char *const kTraderAddress = "127.0.0.2";
// Threads of an attack that waits for its invitation; one that closes at once meets a full
// listen backlog often and then waits for its connect to be retried, so it runs on more.
const uint32_t kFloodThreads = 4;
const uint32_t kCloseAtOnceThreads = 64;
// The trader's pace. Its orders log the same bytes each, so what an attack adds to the logs
// is what its phase logged less the quiet phase's bytes per order for each of its orders.
const int kOrderPauseMs = 100;
// What an attack may add to the logs for each second it lasts (and the two after it, in
// which the last counts go out), and the console events it may raise in that time.
const long kLogBytesPerSecond = 8 * 1024;
const size_t kEventsPerSecond = 4;
// How long the console events may take to account for an attack after its end.
const int kAccountTimeoutMs = 30000;

const uint16_t kConnectionLost = 11009;
const uint16_t kInvalidLength = 11011;
const uint16_t kRefused = 11013;
const uint16_t kShortFrame = 11024;
const uint16_t kNoSignOnInTime = 11027;

using qel_test::console_event;

std::vector<console_event> console_events(const qel_test::temp_dir &dir)
{
    return qel_test::day_console_events(dir);
}

bool has_event(const std::vector<console_event> &events, uint16_t reason)
{
    for (const console_event &e : events)
        if (e.reason == reason)
            return true;
    return false;
}

// What the log folder grew by, in all and (for the report) file by file, named by logger.
long growth(const std::map<std::string, long> &before, const std::map<std::string, long> &after,
            std::string *by_file)
{
    long sum = 0;
    for (const auto &entry : after)
    {
        auto old = before.find(entry.first);
        long grown = entry.second - (old == before.end() ? 0 : old->second);
        sum += grown;
        if (grown > 0)
            *by_file += " " + entry.first.substr(0, entry.first.find('.')) + " " + std::to_string(grown);
    }
    return sum;
}

// A gateway at the shipped logging level with a trader on 127.0.0.2 signed on.
struct attacked_gateway
{
    qel_test::fix_road road{
        {1001}, qel_sim::box_options(), qel_sim::exchange_options(), {{"SYSTEM_LOGGING_LEVEL", "EVENT"}}};
    qel_sim::workstation_client client;
    std::unique_ptr<qel_sim::trader> trader;

    // Signs the trader on and waits until the console has heard of it, so that the events
    // of the start-up are all in before anything is measured.
    bool trader_signed_on()
    {
        if (!road.listening ||
            !qel_test::wait_until(
                [&] { return client.connect("127.0.0.1", road.workstation_port, kTraderAddress); },
                qel_test::k_start_ms))
            return false;
        trader.reset(new qel_sim::trader(client, kTraderUser));
        return trader->sign_on(kTimeoutMs).arrived && trader->system_information(kTimeoutMs).arrived &&
               qel_test::wait_until([&] { return has_event(console_events(road.dir), 11018); }, kTimeoutMs);
    }
};

using event_counts = std::map<uint16_t, uint64_t>; // per reason: the connections its events count
struct phase_figures;
// Whether the events of a phase so far account for what its attack did.
using accounting = std::function<bool(const phase_figures &, const event_counts &)>;

struct phase_figures
{
    uint32_t connections = 0;
    uint32_t taken = 0;
    uint32_t attempts = 0;
    uint32_t invited = 0;
    uint32_t orders = 0;
    uint32_t answered = 0;
    double seconds = 0;
    long log_bytes = 0;
    std::string by_file;
    std::vector<console_event> events; // about unsigned connections, until all are out
    event_counts connections_counted;  // per reason: the events and the counts they carry
};

// An attack beside the trader: started with its phase, stopped at its end, and asked then
// how many connections it made, how many of them the gateway's system took (none: it cannot
// tell) and how many were invited. The phase waits, within a bound, until the console events
// are `accounted` (none: nothing to wait for).
struct attack_run
{
    std::function<void()> start;
    std::function<void()> stop;
    std::function<uint32_t()> connections;
    std::function<uint32_t()> attempts;
    std::function<uint32_t()> invited;
    std::function<uint32_t()> taken;
    accounting accounted;
};

attack_run flood_run(qel_sim::unsigned_connection_flood &flood, uint16_t port,
                     qel_sim::unsigned_connection_attack attack, uint32_t threads)
{
    return {[&flood, port, attack, threads] { flood.start(port, attack, threads); },
            [&flood] { flood.stop(); },
            [&flood] { return flood.connections(); },
            [&flood] { return flood.attempts(); },
            [&flood] { return flood.invited(); },
            [&flood] { return flood.taken(); },
            nullptr};
}

// The events about unsigned connections from the `first`-th of the day on, and what they count.
std::vector<console_event> unsigned_events_from(const qel_test::temp_dir &dir, size_t first,
                                                event_counts *counts)
{
    std::vector<console_event> found;
    const std::vector<console_event> events = console_events(dir);
    for (size_t i = first; i < events.size(); ++i)
        if (qel_test::about_unsigned_connection(events[i]))
            found.push_back(events[i]);
    counts->clear();
    for (const console_event &e : found)
        (*counts)[e.reason] += e.extra == -1 ? 1 : static_cast<uint64_t>(e.extra);
    return found;
}

// One phase: the trader trades at its pace for kPhaseSeconds, beside the attack when there
// is one; then 2.5 s for the last folded counts to go out.
phase_figures run_phase(attacked_gateway &g, const attack_run *attack)
{
    phase_figures f;
    const size_t events_before = console_events(g.road.dir).size();
    const std::map<std::string, long> logs_before = qel_test::log_folder_sizes(g.road.dir);
    const auto start = std::chrono::steady_clock::now();
    if (attack != nullptr)
        attack->start();
    const auto end = start + std::chrono::seconds(kPhaseSeconds);
    while (std::chrono::steady_clock::now() < end)
    {
        qel_sim::trader_order order;
        ++f.orders;
        qel_sim::trader_reply reply = g.trader->enter(order, kTimeoutMs);
        f.answered += reply.arrived && reply.transcode == 2073 ? 1 : 0;
        std::this_thread::sleep_for(std::chrono::milliseconds(kOrderPauseMs));
    }
    if (attack != nullptr)
    {
        attack->stop();
        f.connections = attack->connections();
        f.taken = attack->taken ? attack->taken() : 0;
        f.attempts = attack->attempts();
        f.invited = attack->invited();
    }
    f.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // The last folded counts go out a second or so after the attack's end; on a loaded
    // machine later. What the attack's account needs is waited for, within a bound; the
    // figures are read once no event has come for two seconds besides.
    std::this_thread::sleep_for(std::chrono::milliseconds(2500));
    if (attack != nullptr && attack->accounted)
        qel_test::wait_until(
            [&]
            {
                unsigned_events_from(g.road.dir, events_before, &f.connections_counted);
                return attack->accounted(f, f.connections_counted);
            },
            kAccountTimeoutMs);
    size_t seen = console_events(g.road.dir).size();
    for (int quiet_ms = 0, waited_ms = 0; quiet_ms < 2000 && waited_ms < 20000; waited_ms += 250)
    {
        std::this_thread::sleep_for(std::chrono::milliseconds(250));
        const size_t now = console_events(g.road.dir).size();
        quiet_ms = now == seen ? quiet_ms + 250 : 0;
        seen = now;
    }
    // Only the events about connections that never signed on: the FIX client's session
    // ending on a slow machine raises 11009 too, under its user id.
    f.events = unsigned_events_from(g.road.dir, events_before, &f.connections_counted);
    f.log_bytes = growth(logs_before, qel_test::log_folder_sizes(g.road.dir), &f.by_file);
    return f;
}

// The trader's phase without an attack, then the attack's; what the attack cost is what it
// added to the quiet phase's figures.
struct attack_result
{
    phase_figures quiet;
    phase_figures attack;
    long added_log_bytes = 0;
    double seconds = 0; // the attack's and the two after it
};

attack_result run_attack(attacked_gateway &g, const attack_run &attack, const char *name)
{
    attack_result r;
    r.quiet = run_phase(g, nullptr);
    r.attack = run_phase(g, &attack);
    const double per_order = r.quiet.orders > 0 ? static_cast<double>(r.quiet.log_bytes) / r.quiet.orders : 0;
    r.added_log_bytes = r.attack.log_bytes - static_cast<long>(per_order * r.attack.orders);
    r.seconds = r.attack.seconds + 2.5;
    const std::string taken = attack.taken ? std::to_string(r.attack.taken) + " taken by the gateway, " : "";
    std::cout << name << ": " << r.attack.connections << " connections of " << r.attack.attempts
              << " connects tried (" << taken << r.attack.invited << " invited) in " << r.attack.seconds
              << " s; " << r.attack.events.size() << " console events (" << r.attack.events.size() / r.seconds
              << " a second); " << r.added_log_bytes << " bytes of log added ("
              << r.added_log_bytes / r.seconds << " a second); trader " << r.attack.answered << " of "
              << r.attack.orders << " answered\n  quiet:" << r.quiet.by_file
              << "\n  attack:" << r.attack.by_file << "\n";
    return r;
}

// Every console event of the attack is one of the attack's reasons, the first of each goes
// out on its own and the later ones count others; the trader was answered every time.
void expect_bounded(const attack_result &r, const std::vector<uint16_t> &reasons,
                    uint64_t least_connections = 100)
{
    EXPECT_GT(r.attack.connections, least_connections);
    EXPECT_EQ(r.attack.answered, r.attack.orders);
    EXPECT_EQ(r.quiet.answered, r.quiet.orders);
    EXPECT_LE(r.attack.events.size(), kEventsPerSecond * static_cast<size_t>(r.seconds + 1));
    EXPECT_LE(r.added_log_bytes, static_cast<long>(kLogBytesPerSecond * (r.seconds + 1)));
    std::map<uint16_t, bool> seen;
    for (const console_event &e : r.attack.events)
    {
        bool known = false;
        for (uint16_t reason : reasons)
            known = known || e.reason == reason;
        EXPECT_TRUE(known) << "event with reason " << e.reason;
        if (!seen[e.reason])
        {
            EXPECT_EQ(e.extra, -1) << "the first event of reason " << e.reason << " counts others";
        }
        seen[e.reason] = true;
    }
}

uint64_t counted(const event_counts &counts, std::initializer_list<uint16_t> reasons)
{
    uint64_t sum = 0;
    for (uint16_t reason : reasons)
    {
        auto c = counts.find(reason);
        sum += c == counts.end() ? 0 : c->second;
    }
    return sum;
}

uint64_t counted(const attack_result &r, uint16_t reason)
{
    return counted(r.attack.connections_counted, {reason});
}

// Every connection the gateway's system took reached the console once, refused or lost. A
// connect that succeeded need not be one (the listen queue was full): it reaches the gateway
// later or never, so only those taken bound the count from below; and a connect the
// attacker gave up on may have reached the gateway all the same, so the attempts bound it
// from above. Beside the attacker's, a connect or two from elsewhere may reach the port: the
// gateway binds a port the system picks, and a test running beside this one may still be
// trying to connect to its own gateway's port, ended and given out again. And a flood that
// overflows the gateway's queues makes its system answer SYNs with cookies, and now and then
// hand the gateway two sockets for one connection: one peer address and port accepted twice
// within a millisecond, as when the handshake's ACK and the FIN right behind it each pass
// the cookie check. The gateway's own account is exact (each accepted socket refused or
// reported closed once); two strays and one connection in a hundred accepted twice are
// allowed.
const uint64_t kStrayConnects = 2;

uint64_t most_reached(const phase_figures &f)
{
    return f.attempts + f.attempts / 100 + kStrayConnects;
}

// A connection that closed at once may have its slot given before its close is read: it is
// counted as one that did not sign on in time.
bool each_taken_connection_counted(const phase_figures &f, const event_counts &counts)
{
    return counted(counts, {kConnectionLost, kRefused, kNoSignOnInTime}) >= f.taken;
}

void expect_each_connection_once(const attack_result &r)
{
    std::string events;
    for (const console_event &e : r.attack.events)
        events += " " + std::to_string(e.reason) + ":" + std::to_string(e.extra);
    const uint64_t reached =
        counted(r.attack.connections_counted, {kConnectionLost, kRefused, kNoSignOnInTime});
    EXPECT_GE(reached, r.attack.taken) << "events (reason:count)" << events;
    EXPECT_LE(reached, most_reached(r.attack)) << "events (reason:count)" << events;
}

// One flood of connections that never sign on, beside the trader; the phase waits until the
// console events account for it as `accounted` says.
attack_result flood_attack(attacked_gateway &g, qel_sim::unsigned_connection_attack attack, uint32_t threads,
                           const char *name, accounting accounted)
{
    qel_sim::unsigned_connection_flood flood;
    attack_run run = flood_run(flood, g.road.workstation_port, attack, threads);
    run.accounted = accounted;
    return run_attack(g, run, name);
}
} // namespace

TEST(UnsignedConnections, ClosesAfterTheInvitationReachTheConsoleFoldedAndLogLittle)
{
    attacked_gateway g;
    ASSERT_TRUE(g.trader_signed_on());
    attack_result r = flood_attack(g, qel_sim::unsigned_connection_attack::close_after_invitation,
                                   kFloodThreads, "close after the invitation",
                                   [](const phase_figures &f, const event_counts &counts) {
                                       return counted(counts, {kConnectionLost}) >= f.invited &&
                                              each_taken_connection_counted(f, counts);
                                   });
    expect_bounded(r, {kConnectionLost, kRefused});
    // Each connection reached the console once: lost after its invitation, or refused.
    EXPECT_GE(counted(r, kConnectionLost), r.attack.invited);
    expect_each_connection_once(r);
}

TEST(UnsignedConnections, BadFramesAfterTheInvitationReachTheConsoleFoldedAndLogLittle)
{
    attacked_gateway g;
    ASSERT_TRUE(g.trader_signed_on());
    attack_result r = flood_attack(g, qel_sim::unsigned_connection_attack::bad_frame_after_invitation,
                                   kFloodThreads, "bad frame after the invitation",
                                   [](const phase_figures &f, const event_counts &counts) {
                                       return counted(counts, {kShortFrame, kConnectionLost}) >= f.invited;
                                   });
    expect_bounded(r, {kShortFrame, kInvalidLength, kConnectionLost, kRefused}, kFloodThreads);
    // Each invited connection reached the console once: its short frame, or its close while
    // its frame waited unread.
    EXPECT_GE(counted(r, kShortFrame) + counted(r, kConnectionLost), r.attack.invited);
    EXPECT_LE(counted(r, kShortFrame) + counted(r, kConnectionLost) + counted(r, kRefused),
              most_reached(r.attack));
    // Each bad frame that went to the session layer is a failed sign-on of a frame that named
    // no user, user 0: its budget is 8, and 2 a second more, with at most 8 under way past it.
    EXPECT_LE(counted(r, kShortFrame), 8 + 2 * static_cast<uint64_t>(r.seconds + 1) + 8);
}

TEST(UnsignedConnections, ClosesAtOnceReachTheConsoleFoldedAndLogLittle)
{
    attacked_gateway g;
    ASSERT_TRUE(g.trader_signed_on());
    attack_result r = flood_attack(g, qel_sim::unsigned_connection_attack::close_at_once, kCloseAtOnceThreads,
                                   "close at once", each_taken_connection_counted);
    expect_bounded(r, {kConnectionLost, kRefused, kNoSignOnInTime});
    expect_each_connection_once(r);
}

// Holders that send one byte and connect again whenever they are refused or dropped, five
// more than the free slots (the trader has one of the gateway's 10).
TEST(UnsignedConnections, ReconnectingHoldersReachTheConsoleFoldedAndLogLittle)
{
    attacked_gateway g;
    ASSERT_TRUE(g.trader_signed_on());
    qel_sim::reconnecting_slot_holders holders;
    const uint16_t port = g.road.workstation_port;
    // Silent: a byte of a frame would keep each slot for 5 s, and the attack would be slow.
    qel_sim::slot_holding silent;
    silent.silent = true;
    attack_run run{[&] { holders.start(port, 9 + 5, silent); },
                   [&] { holders.stop(); },
                   [&] { return holders.reconnects(); },
                   [&] { return holders.reconnects(); },
                   [] { return 0u; },
                   nullptr,
                   nullptr};
    attack_result r = run_attack(g, run, "reconnecting holders");
    // Holders take each other's idle slots, each past its grace: a few connections a second.
    expect_bounded(r, {kRefused, kConnectionLost, kNoSignOnInTime}, 40);
    EXPECT_GT(counted(r, kRefused) + counted(r, kNoSignOnInTime), 40u);
}

// Consoles that connect to the interactive port and go at once, again and again from two
// threads, as fast as the port takes them: what the gateway writes about them is counted in
// a line a second, not written connection by connection, and an operator's console that
// connects after them is served.
TEST(UnsignedConnections, ConsolesThatConnectAndGoAtOnceLogLittle)
{
    attacked_gateway g;
    ASSERT_TRUE(g.trader_signed_on());
    const uint16_t interactive =
        static_cast<uint16_t>(std::stoi(g.road.config.values["INTERFACE_INTERACTIVE_PORT_NUMBER"]));
    std::atomic<bool> stop{false};
    std::atomic<uint32_t> connects{0};
    std::vector<std::thread> threads;
    attack_run run{[&]
                   {
                       for (int i = 0; i < 2; ++i)
                           threads.emplace_back(
                               [&]
                               {
                                   while (!stop)
                                   {
                                       sim_console::console_client console;
                                       if (console.connect(interactive))
                                           ++connects;
                                       console.close();
                                   }
                               });
                   },
                   [&]
                   {
                       stop = true;
                       for (std::thread &t : threads)
                           t.join();
                   },
                   [&] { return connects.load(); },
                   [&] { return connects.load(); },
                   [] { return 0u; },
                   nullptr,
                   nullptr};
    attack_result r = run_attack(g, run, "consoles that connect and go");
    // The console port takes them a few a second; each connection written whole would add
    // some 450 bytes, so a few a second would pass a kilobyte a second.
    expect_bounded(r, {}, 10);
    EXPECT_LE(r.added_log_bytes, static_cast<long>(1024 * (r.seconds + 1)));
    sim_console::console_client operator_console;
    ASSERT_TRUE(operator_console.connect(
        static_cast<uint16_t>(std::stoi(g.road.config.values["INTERFACE_REALTIME_PORT_NUMBER"]))));
    sim_console::packet packet;
    EXPECT_EQ(operator_console.receive(&packet, kTimeoutMs), sim_console::receive_result::packet)
        << "the day's events are replayed to a console that stays";
}

// The gateway loses its host link and logs on again; then the bad-frame attack runs, and a
// console that connects after it still gets the lost link among the day's events.
TEST(UnsignedConnections, ALostHostLinkStaysInTheViewOfAConsoleThatConnectsAfterAnAttack)
{
    attacked_gateway g;
    ASSERT_TRUE(g.trader_signed_on());
    // The host drops the link and takes no connection for a while: the session cannot be
    // recovered, and the gateway logs off.
    const size_t before = console_events(g.road.dir).size();
    g.road.host->refuse_connections(true);
    ASSERT_TRUE(g.road.host->drop_connection());
    uint16_t lost_reason = 0;
    ASSERT_TRUE(qel_test::wait_until(
        [&]
        {
            std::vector<console_event> events = console_events(g.road.dir);
            for (size_t i = before; i < events.size(); ++i)
                if (events[i].reason >= 12002 && events[i].reason <= 12009)
                    lost_reason = events[i].reason;
            return lost_reason != 0;
        },
        60000));
    g.road.host->refuse_connections(false);
    // The trader signs on again once the gateway is back with the host.
    g.client.close();
    ASSERT_TRUE(qel_test::wait_until(
        [&]
        {
            if (!g.client.connect("127.0.0.1", g.road.workstation_port, kTraderAddress))
                return false;
            qel_sim::trader_reply reply = g.trader->sign_on(5000);
            if (reply.arrived && reply.error_code == 0)
                return true;
            g.client.close();
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            return false;
        },
        60000));

    qel_sim::unsigned_connection_flood flood;
    flood.start(g.road.workstation_port, qel_sim::unsigned_connection_attack::bad_frame_after_invitation,
                kFloodThreads);
    std::this_thread::sleep_for(std::chrono::seconds(kPhaseSeconds));
    flood.stop();
    EXPECT_GE(flood.connections(), kFloodThreads);

    sim_console::console_client console;
    ASSERT_TRUE(console.connect(
        static_cast<uint16_t>(std::stoi(g.road.config.values["INTERFACE_REALTIME_PORT_NUMBER"]))));
    std::vector<uint16_t> replayed;
    sim_console::packet packet;
    while (console.receive(&packet, 2000) == sim_console::receive_result::packet)
        if (packet.transcode() == 10000)
            replayed.push_back(packet.u16(36));
    size_t lost = 0;
    for (uint16_t reason : replayed)
        lost += reason == lost_reason ? 1 : 0;
    EXPECT_GE(lost, 1u) << replayed.size() << " events replayed";
    std::cout << "late console: " << replayed.size() << " events replayed after " << flood.connections()
              << " connections with bad frames, " << lost << " of them the lost host link (" << lost_reason
              << ")\n";
    EXPECT_TRUE(g.trader->system_information(kTimeoutMs).arrived);
}
