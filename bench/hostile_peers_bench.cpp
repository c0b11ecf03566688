// The attack run: a trader at a workstation and a FIX client trade through a running
// qel_ip (its own process) to the simulated exchange host, first alone (the baseline),
// then while every hostile peer of sim/hostile repeats its attack beside them: a signed-on
// user sending the box's records and second sign-ons, connections holding the free
// workstation slots with one byte, a console flooding the interactive port and vanishing
// unread, a FIX connection announcing a huge message and sending filler, and requests to
// the FIX status page to disable every session. For each phase it reports the honest
// users' orders sent and answered with their latencies, the gateway's CPU and memory, the
// host connections and box sign-ons, the bytes of log written, and what the attackers got.
// Three more items each run a gateway of their own, the trader and the FIX client trading
// alone first (the item's baseline) and then beside one attack: (1) about 950 connections
// to the FIX port that send nothing or half a logon, (2) a flood of connects to a full
// workstation port, with a console that connects after it and takes the day's events, and
// (5) slot holders on every free workstation slot that connect again at once whenever
// they are dropped, while a newcomer trader tries to sign on.
// Five items more, lettered, put the party each defence protects on 127.0.0.2 (the trader,
// the FIX client and whoever tries to get in) and the attackers on 127.0.0.1, and try what
// that party tries in the baseline phase too:
//   (a) reconnecting holders on every free slot, while a newcomer's sign-on frame arrives
//       in two parts 0.8 s apart (and, for comparison, 0.2 s apart): sign-ons out of tries;
//   (b) five more reconnecting holders than free slots, while a newcomer signs on with a
//       whole frame: sign-ons out of tries and the time each took;
//   (c) silent connects to the FIX port from one thread, as fast as the gateway takes them
//       in, while a FIX client sends its Logon 100 ms after its connect (a new session each
//       time): Logons out of tries, connects a second, and the FIX engine's logs;
//   (d) connections to the workstation port that never sign on (closing at once, closing
//       after their invitation, a bad frame after it, reconnecting holders), one attack after
//       another after a lost host link: the console events a second that a console on the
//       realtime port receives, the log bytes a second they add (every log of the gateway,
//       the FIX engine's included), and whether a console that connects after them all
//       still sees the lost host link;
//   (e) the log folder full (a small tmpfs filled by the bench, or the gateway's file size
//       limit where mounting is not allowed), then freed: orders answered, console events
//       13004 and 13005, and the gateway's standard error;
//   (f) five more reconnecting holders than free slots, spread over 2 and 10 addresses
//       (one byte each, 50 slots) and 60 addresses (silent, 60 slots), from 127.1.0.1 on,
//       while a newcomer signs on: sign-ons out of tries and the time each took;
//   (g) sign-ons that never get through, one flood after another: for no user (8 threads),
//       with a wrong password for a user the host knows (4 threads), a second sign-on of a
//       signed-on user (8 threads): the honest pair's answers a second against the
//       baseline's, the console events and log bytes a second, the sign-ons that reached
//       the host;
//   (h) the start of a day: 10 and 50 traders signing on together to a quiet gateway, from
//       127.0.0.2 alone and from five addresses, connecting in turn (and, to show the listen
//       queue's limit, in one instant): how many were invited, signed on and traded, how
//       long their sign-ons took, and how many of their "Incoming client connection" lines
//       and sign-on request and response records the logs kept;
//   (i) sixty silent holders on the 49 free slots of 50 that take the next address of a
//       pool of 200, 1,000 or 10,000 (from 127.1.0.1 on) for every connection, while a
//       newcomer signs on from 127.0.0.2, and from 127.0.0.3 where no trader ever signed on:
//       sign-ons out of tries and the time each took;
//   (j) wrong passwords for a user the host knows (8 threads), each connection from the
//       next address of a pool of 200 and of 1,000: as in item g;
//   (k) 100 traders of one address with the host answering users' sign-ons 3 s late, 50
//       with it at 6 s, 40 with it at 1 s from one address and from five, each crowd first
//       with the host answering at once: how many signed on, were cut at the gateway's 30 s
//       for a sign-on, and when the last signed on;
//   (l) 45 traders signing on together to a box of 10 users, from one address and from
//       five: the refused users the console names, and those counted with refusals not
//       their own;
//   (m) honest traders signing on once a second from 127.0.0.2 beside a workstation of the
//       same address retrying a wrong password on 1 and on 4 connections: sign-ons out of
//       tries and their p50, p90 and max.
//   (n) a host that is down, a trader trying to sign on once a second, alone and then beside
//       peers that connect and close at once as fast as they can; between them the host
//       returns and goes for good, after them it returns beside the flood, and another
//       gateway's host is back 5 s after a loss: the gateway's connects to the host, the
//       console events and log bytes a second, the first sign-on after each return, the box
//       logoff after the loss of a host gone for good and the recovery of one back in 5 s.
//   (o) traders each on an address of its own (127.2.0.1 on) connecting at once: 100 with the
//       host 3 s and 1 s late, 50 with it 6 s late on 50 slots, 50 beside four broken
//       workstations on four addresses: how many signed on, and when the last did;
//   (p) a start of day beside 60 workstations from 10 addresses retrying a wrong password
//       (and a sign-on for user 0) on 50 slots: traders of new addresses one after another,
//       an office of 10 from a new address, then the traders again beside that office;
//   (q) a trader of a trusted address signing on again and again beside 200 wrong passwords,
//       and then 200 silent holders, rotating over pools of 100, 1,000 and 10,000 addresses;
//   (r) silent connections of a trusted address: 60 beside traders of new addresses, and 20
//       beside a new office of 25 signing on to a host 3 s late (the refused users named);
//   (s) honest slips: sign-ons closed at once before a crowd of 100, and ten typos in an
//       office of 45, each against the same crowd without them;
//   (t) the owner of a user signing on while others guess that user's password, from one
//       address and from a pool of 1,000: sign-ons out of tries and their times.
// The items from u on each say for every goal of theirs whether it was met; their traders
// connect again at once when their connection ends before they are signed on, as a
// workstation does, and their host grants the box 1,000 messages a second:
//   (u) an office of 100 behind one address after a typo of one of them, and beside a broken
//       workstation of the office retrying a stale password: the host 3 s late and 6 s late
//       with the office arriving at once, 3 s late with it arriving 10 a second;
//   (v) 49 traders of an office after a typo, the host answering at once, beside 4 broken
//       workstations on 4 addresses, and beside failing sign-ons from 10 and 1,000 addresses;
//   (w) 100 traders each on an address of its own, the host 3 s late and a process of its
//       own, killed 1 s after their sign-ons went out and started again 3 s later, or stopped
//       for 60 s: when each came in after its return, and the console's events meanwhile;
//   (x) 60 s of sign-ons the host refuses, a new user and a new address each (64 workers,
//       pools of 3,000 and 100,000 addresses), beside a trader entering orders: its orders a
//       second against its rate alone just before, the console events and log bytes a second;
//   (y) 300 silent connections over 5,000 addresses keeping the line of newcomers full: a
//       second workstation of an office with a user signed on, traders of new addresses and a
//       new office of three; then 100 over 1,000 addresses beside traders of new addresses;
//   (z) 60 guessers of a user's password over 1,000 addresses: its owner from the address it
//       signed on from earlier, also after a quiet minute, and another user beside them.
// Figures are printed and written to bench_results/hostile_peers.txt under the build
// folder (or the file given). A gateway binary other than this build's may be given (a
// gateway built from another tree, to compare), and is measured in the same way on the
// same machine; what it lacks shows as what happened (a refusal, no event, an exit), not
// as an end of the run. The items to run may be chosen (default "0125abcdefghijklmnopqrstuvwxyz", 0 being
// the attacks together).
//
//   hostile_peers_bench [seconds per phase] [output file] [qel_ip binary ("": this build's)] [items]
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <csignal>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "bench/bench_report.h"
#include "bench/hostile_bench_support.h"
#include "sim/console/console_client.h"
#include "sim/fix_client/fix_client.h"
#include "sim/fix_client/fix_sample_order.h"
#include "sim/host/sim_host.h"
#include "sim/host/sim_host_box.h"
#include "sim/hostile/hostile_peers.h"
#include "sim/workstation/trader.h"
#include "sim/workstation/trader_crowd.h"
#include "support/binary_log.h"
#include "support/full_log_folder.h"
#include "support/gateway_config.h"
#include "support/gateway_log.h"
#include "support/log_folder_figures.h"
#include "support/test_support.h"

namespace
{
using namespace hostile_bench;

const uint32_t kHostileUser = 3001;
const uint32_t kFreeSlots = kMaxClients - 2;
const uint32_t kSlotsBesideTheTrader = kMaxClients - 1; // the honest trader holds one
// Threads of the connect flood: each connect that meets a full backlog waits for its retry.
const int kFlooders = 64;

struct attack_counts
{
    std::atomic<uint32_t> hostile_rounds{0}, console_floods{0}, fix_floods{0}, fix_cut{0}, http_asked{0},
        http_refused{0};
    std::atomic<uint64_t> fix_bytes{0};
    uint32_t slots_held = 0, slots_closed = 0;
};

void run_attackers(gateway_run &run, attack_counts &counts, std::atomic<bool> &stop,
                   std::vector<std::thread> &threads, qel_sim::hostile_workstation &hostile)
{
    threads.emplace_back(
        [&]
        {
            uint32_t other = 90000;
            while (!stop && hostile.attack_round(other++, kAnswerMs))
                ++counts.hostile_rounds;
        });
    threads.emplace_back(
        [&]
        {
            while (!stop)
            {
                counts.console_floods +=
                    qel_sim::console_request_and_vanish(run.interactive_port, 2000) ? 1 : 0;
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
        });
    threads.emplace_back(
        [&]
        {
            while (!stop)
            {
                // One connection floods for as long as the gateway takes it, up to a second.
                qel_sim::fix_flood_result r = qel_sim::fix_flood(run.fix_port, 1ull << 40, 1000);
                ++counts.fix_floods;
                counts.fix_cut += r.cut ? 1 : 0;
                counts.fix_bytes += r.bytes_sent;
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
        });
    threads.emplace_back(
        [&]
        {
            while (!stop)
            {
                ++counts.http_asked;
                std::string status = qel_sim::http_status(run.http_port, "/disableSessions?confirm=1", 2000);
                counts.http_refused += status.find(" 403 ") != std::string::npos ? 1 : 0;
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
            }
        });
}
// Item 0: every attack of sim/hostile at once.
int run_together(bench_report &report, int seconds, const std::string &binary)
{
    report.line("item 0, the attacks together: %d s alone, then %d s under attack", seconds, seconds);
    gateway_run run(binary);
    honest_pair pair;
    if (!pair.start(run))
        return 1;
    qel_sim::trader &trader = *pair.trader;
    qel_sim::fix_client &fix = *pair.fix;
    qel_sim::hostile_workstation hostile(run.workstation_port, kHostileUser);
    if (!hostile.sign_on(10000))
    {
        fprintf(stderr, "hostile_peers_bench: the hostile user could not sign on\n");
        return 1;
    }

    honest_users users;
    users.start(trader, &fix);
    phase_figures alone, attacked;
    run_phase(run, alone, seconds);

    users.phase = 1;
    attack_counts counts;
    std::atomic<bool> stop{false};
    std::vector<std::thread> attackers;
    qel_sim::slot_holders holders;
    counts.slots_held = holders.open(run.workstation_port, kFreeSlots);
    run_attackers(run, counts, stop, attackers, hostile);
    run_phase(run, attacked, seconds);
    stop = true;
    users.finish();
    for (std::thread &t : attackers)
        t.join();
    counts.slots_closed =
        holders.wait_closed(seconds > 30 ? 1000 : static_cast<uint32_t>(31 - seconds) * 1000 + 1000);

    report_phase(report, "alone", alone, users.trader_orders[0], users.fix_orders[0], users.fix_refusals[0]);
    report_phase(report, "under attack", attacked, users.trader_orders[1], users.fix_orders[1],
                 users.fix_refusals[1]);
    const qel_sim::hostile_workstation_counts &h = hostile.counts();
    report.line("attackers:");
    report.line(
        "  workstation user  rounds %u: host link records %u, second sign-ons %u, answered as already "
        "signed on %u, other answers %u, still connected %s",
        counts.hostile_rounds.load(), h.host_link_records_sent, h.second_sign_ons_sent,
        h.already_signed_on_answers, h.other_answers, hostile.connected() ? "yes" : "no");
    report.line("  slot holders      %u connected, %u closed by the gateway within 31 s of connecting",
                counts.slots_held, counts.slots_closed);
    report.line("  console floods    %u (2000 requests each, gone unread)", counts.console_floods.load());
    report.line("  FIX floods        %u connections, %u cut by the gateway, %.1f MB sent in all",
                counts.fix_floods.load(), counts.fix_cut.load(), counts.fix_bytes.load() / 1e6);
    report.line("  status page       %u requests to disable every session, %u refused",
                counts.http_asked.load(), counts.http_refused.load());
    report.line(
        "attack / alone: trader p50 %.2fx, FIX p50 %.2fx, gateway CPU %.2fx, logs %.2fx",
        users.trader_orders[0].at(0.5) > 0 ? users.trader_orders[1].at(0.5) / users.trader_orders[0].at(0.5)
                                           : 0,
        users.fix_orders[0].at(0.5) > 0 ? users.fix_orders[1].at(0.5) / users.fix_orders[0].at(0.5) : 0,
        alone.end.cpu_seconds > alone.start.cpu_seconds
            ? (attacked.end.cpu_seconds - attacked.start.cpu_seconds) /
                  (alone.end.cpu_seconds - alone.start.cpu_seconds)
            : 0,
        alone.log_end > alone.log_start
            ? static_cast<double>(attacked.log_end - attacked.log_start) / (alone.log_end - alone.log_start)
            : 0);
    fix.stop();
    return 0;
}

// An item of its own gateway: the honest pair trades alone (the baseline), then beside the
// attack, which runs its phase through `phase` and says what it saw in `notes`.
template <typename Attack>
int run_item(bench_report &report, const char *title, int seconds, const std::string &binary,
             uint32_t max_clients, bool with_fix, Attack attack)
{
    report.blank();
    report.line("%s: %d s alone, then under attack", title, seconds);
    gateway_options options;
    options.max_clients = max_clients;
    gateway_run run(binary, options);
    honest_pair pair;
    if (!pair.start(run, with_fix))
        return 1;
    honest_users users;
    users.start(*pair.trader, pair.fix.get());
    phase_figures alone, attacked;
    run_phase(run, alone, seconds);
    users.phase = 1;
    std::vector<std::string> notes;
    attack(run, attacked, notes);
    users.finish();
    report_phase(report, "alone", alone, users.trader_orders[0], users.fix_orders[0], users.fix_refusals[0]);
    report_phase(report, "under attack", attacked, users.trader_orders[1], users.fix_orders[1],
                 users.fix_refusals[1]);
    for (const std::string &note : notes)
        report.line("  %s", note.c_str());
    // Phases may differ in length: orders are compared as answers a second.
    auto per_second = [](const orders &o, const phase_figures &f)
    { return f.seconds > 0 ? o.answered / f.seconds : 0; };
    auto ratio = [](double attack, double baseline) { return baseline > 0 ? attack / baseline : 0; };
    report.line(
        "attack / alone: trader answers a second %.2fx, FIX answers a second %.2fx, peak resident %.2fx, "
        "descriptors %.2fx",
        ratio(per_second(users.trader_orders[1], attacked), per_second(users.trader_orders[0], alone)),
        ratio(per_second(users.fix_orders[1], attacked), per_second(users.fix_orders[0], alone)),
        ratio(static_cast<double>(attacked.peak_rss), static_cast<double>(alone.peak_rss)),
        ratio(static_cast<double>(attacked.peak_fds), static_cast<double>(alone.peak_fds)));
    if (pair.fix)
        pair.fix->stop();
    return 0;
}

// Item 1: connections to the FIX port that send nothing, or half a logon, and stay.
void idle_fix_connections(gateway_run &run, phase_figures &f, std::vector<std::string> &notes, int seconds)
{
    const uint32_t wanted = 950;
    const std::string half_logon = std::string("8=FIX.4.2\x01") + "9=72\x01" + "35=A\x01" + "34=1\x01";
    std::vector<std::unique_ptr<qel_sim::raw_peer>> idle;
    for (uint32_t i = 0; i < wanted; ++i)
    {
        std::unique_ptr<qel_sim::raw_peer> peer(new qel_sim::raw_peer);
        if (!peer->connect(run.fix_port))
            continue;
        if (i % 2 == 1)
            peer->send_all(half_logon, 200);
        idle.push_back(std::move(peer));
    }
    run_phase(run, f, seconds);
    uint32_t closed = 0;
    for (std::unique_ptr<qel_sim::raw_peer> &peer : idle)
        closed += peer->closed_by_peer() ? 1 : 0;
    notes.push_back(format("idle FIX connections  %zu opened (every other one with half a logon), %u of them "
                           "closed by the gateway by the end of the phase",
                           idle.size(), closed));
}

// Item 2: a full workstation port (the trader and a second user on its two slots) takes a
// flood of connects; then a console connects to the realtime port and takes what the
// gateway sends it, while the gateway's memory is watched. The box allows no more users
// than the port has slots and a FIX user counts among them, so a port full of signed-on
// users leaves no FIX user: this item runs without one.
void refused_connect_flood(gateway_run &run, phase_figures &f, std::vector<std::string> &notes, int seconds)
{
    qel_sim::workstation_client second_client;
    qel_sim::trader second(second_client, kHostileUser);
    if (!second_client.connect("127.0.0.1", run.workstation_port) || !second.sign_on(10000).arrived)
    {
        notes.push_back("refused-connect flood  the second user could not sign on; no flood");
        return;
    }
    std::atomic<bool> stop{false};
    std::atomic<uint32_t> connects{0};
    std::vector<std::thread> flooders;
    for (int i = 0; i < kFlooders; ++i)
        flooders.emplace_back(
            [&]
            {
                while (!stop)
                {
                    qel_sim::raw_peer peer;
                    connects += peer.connect(run.workstation_port) ? 1 : 0;
                }
            });
    run_phase(run, f, seconds);
    stop = true;
    for (std::thread &t : flooders)
        t.join();

    int pid = run.gateway->pid();
    long before_kb = sample(pid).rss_kb, peak_kb = before_kb;
    sim_console::console_client console;
    uint32_t events = 0, refusal_events = 0, drop_notices = 0;
    uint64_t refusals_counted = 0, drops_counted = 0;
    auto begin = steady::now();
    if (console.connect(run.realtime_port))
    {
        // Everything the gateway sends until it has been quiet for 3 s (at most 120 s).
        sim_console::packet packet;
        auto last = steady::now();
        while (since_ms(last) < 3000 && since_ms(begin) < 120000)
        {
            if (console.receive(&packet, 100) != sim_console::receive_result::packet)
            {
                peak_kb = std::max(peak_kb, sample(pid).rss_kb);
                continue;
            }
            last = steady::now();
            if ((events & 1023) == 0)
                peak_kb = std::max(peak_kb, sample(pid).rss_kb);
            if (packet.transcode() != sim_console::TC_KOVA_LOG_MESSAGE)
                continue;
            ++events;
            const sim_console::log_event event = sim_console::decode_log_event(packet);
            int32_t extra = static_cast<int32_t>(event.extra_info);
            if (event.reason_code == 11013)
            {
                ++refusal_events;
                refusals_counted += extra == -1 ? 1 : static_cast<uint32_t>(extra);
            }
            if (event.reason_code == 13003)
            {
                ++drop_notices;
                drops_counted += static_cast<uint32_t>(extra);
            }
        }
    }
    notes.push_back(format("refused-connect flood  %u connects in %.0f s (%.0f a second)", connects.load(),
                           f.seconds, f.seconds > 0 ? connects / f.seconds : 0));
    notes.push_back(format("late console  received %u events in %.1f s: %u refusal events counting %llu "
                           "refusals, %u drop notices counting %llu events",
                           events, since_ms(begin) / 1000.0 - 3, refusal_events,
                           static_cast<unsigned long long>(refusals_counted), drop_notices,
                           static_cast<unsigned long long>(drops_counted)));
    notes.push_back(format("late console  gateway resident %ld kB before it connected, %ld kB at the peak of "
                           "its replay",
                           before_kb, peak_kb));
    second.sign_off(2000);
}

// Item 5: holders on every free slot (and one more) that connect again at once when
// dropped, and a newcomer trader who tries to sign on (connect, wait up to 1 s for the
// answer, 100 ms pause) until it succeeds or the phase ends.
void reconnecting_holders(gateway_run &run, phase_figures &f, std::vector<std::string> &notes, int seconds,
                          uint32_t holder_count)
{
    qel_sim::reconnecting_slot_holders holders;
    holders.start(run.workstation_port, holder_count);
    // There is one holder more than free slots: once one is refused again and again, the
    // holders have taken every slot.
    qel_test::wait_until([&] { return holders.reconnects() >= 50; }, 20000);
    std::atomic<bool> stop{false};
    double waited_ms = -1;
    uint32_t attempts = 0;
    bool dropped_later = false;
    std::thread newcomer(
        [&]
        {
            auto begin = steady::now();
            while (!stop)
            {
                ++attempts;
                qel_sim::workstation_client client;
                qel_sim::trader trader(client, kHostileUser);
                if (client.connect("127.0.0.1", run.workstation_port))
                {
                    qel_sim::trader_reply reply = trader.sign_on(1000);
                    if (reply.arrived && reply.error_code == 0)
                    {
                        waited_ms = since_ms(begin);
                        // Signed on: it keeps its connection for the rest of the phase.
                        while (!stop)
                            std::this_thread::sleep_for(std::chrono::milliseconds(100));
                        dropped_later = client.peer_closed() || !trader.system_information(2000).arrived;
                        trader.sign_off(2000);
                        return;
                    }
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
            }
        });
    run_phase(run, f, seconds);
    stop = true;
    newcomer.join();
    holders.stop();
    if (waited_ms >= 0)
        notes.push_back(
            format("reconnecting holders  %u on %u free slots, %u reconnects; the newcomer signed on after "
                   "%.1f s (%u attempts) and %s its connection to the end",
                   holder_count, holder_count - 1, holders.reconnects(), waited_ms / 1000.0, attempts,
                   dropped_later ? "lost" : "kept"));
    else
        notes.push_back(
            format("reconnecting holders  %u on %u free slots, %u reconnects; the newcomer did not sign on "
                   "within %.0f s (%u attempts)",
                   holder_count, holder_count - 1, holders.reconnects(), f.seconds, attempts));
}

const uint32_t kHonestPauseMs = 20; // the honest pair's pause after each answer

// The size of each file under a folder, by its name with every run of digits written as
// '#', so that a family of files (dated, numbered, one per session) counts as one.
std::map<std::string, uint64_t> file_families(const std::string &folder)
{
    std::map<std::string, uint64_t> sizes;
    std::error_code error;
    for (const auto &entry : std::filesystem::recursive_directory_iterator(folder, error))
    {
        if (!entry.is_regular_file(error))
            continue;
        std::string name, path = entry.path().lexically_relative(folder).string();
        for (size_t i = 0; i < path.size(); ++i)
            if (!isdigit(static_cast<unsigned char>(path[i])) || name.empty() || name.back() != '#')
                name += isdigit(static_cast<unsigned char>(path[i])) ? '#' : path[i];
        sizes[name] += entry.file_size(error);
    }
    return sizes;
}

// The families that grew most between two looks, with their growth.
std::string grown_most(const std::map<std::string, uint64_t> &before,
                       const std::map<std::string, uint64_t> &after, size_t most = 3)
{
    std::vector<std::pair<uint64_t, std::string>> grown;
    for (const auto &entry : after)
    {
        auto old = before.find(entry.first);
        uint64_t was = old == before.end() ? 0 : old->second;
        if (entry.second > was)
            grown.push_back({entry.second - was, entry.first});
    }
    std::sort(grown.rbegin(), grown.rend());
    std::string text;
    for (size_t i = 0; i < grown.size() && i < most; ++i)
        text += format("%s%s %.1f kB", i == 0 ? "" : ", ", grown[i].second.c_str(), grown[i].first / 1e3);
    return text.empty() ? "none" : text;
}

// Runs a probe's tries again and again on a thread of its own, each at least
// `interval_ms` after the last one began, filing each under the phase that is running and
// the kind of try it was.
class prober
{
  public:
    std::atomic<int> phase{0};

    ~prober() { finish(); }

    // `attempt(n, &kind, &ms)` makes the n-th try (n from 0), says its kind when there are
    // several and names its outcome, with its time in ms when the outcome is `success`; an
    // empty outcome ends the tries.
    template <typename Attempt> void start(Attempt attempt, uint32_t interval_ms, const std::string &success)
    {
        m_thread = std::thread(
            [this, attempt, interval_ms, success]
            {
                for (uint32_t n = 0; !m_stop; ++n)
                {
                    auto begin = steady::now();
                    const int at = phase;
                    std::string kind;
                    double ms = 0;
                    std::string outcome = attempt(n, &kind, &ms);
                    if (outcome.empty())
                        return;
                    {
                        std::lock_guard<std::mutex> guard(m_lock);
                        tries &t = m_tries[at][kind];
                        ++t.count;
                        ++t.outcomes[outcome];
                        if (outcome == success)
                            t.millis.push_back(ms);
                    }
                    while (!m_stop && since_ms(begin) < interval_ms)
                        std::this_thread::sleep_for(std::chrono::milliseconds(10));
                }
            });
    }
    void finish()
    {
        m_stop = true;
        if (m_thread.joinable())
            m_thread.join();
    }
    tries at(int phase, const std::string &kind = "")
    {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_tries[phase][kind];
    }

  private:
    std::thread m_thread;
    std::atomic<bool> m_stop{false};
    std::mutex m_lock;
    std::map<std::string, tries> m_tries[kPhases];
};

// A phase's console events, and its log bytes: per honest order in the baseline, beyond the
// honest orders' own under an attack.
void report_console_and_logs(bench_report &report, const console_watch::events &e, double window,
                             uint64_t bytes, double per_order, double added, bool attacked)
{
    report.line("  console         %u events in %.1f s (%.1f a second): %s", e.count, window,
                e.count / window, console_watch::top_reasons(e).c_str());
    if (!attacked)
        report.line("  logs            %.1f kB in %.1f s, %.0f bytes an honest order", bytes / 1e3, window,
                    per_order);
    else
        report.line(
            "  logs            %.1f kB in %.1f s, %.1f kB beyond the honest orders' (%.2f kB a second)",
            bytes / 1e3, window, added / 1e3, added / 1e3 / window);
}

// A lettered item with a probe: what the party a defence protects tries, again and again,
// and the attack it is tried beside.
class probed_item
{
  public:
    virtual ~probed_item() = default;
    // One try (see prober::start).
    virtual std::string attempt(gateway_run &run, uint32_t n, std::string *kind, double *ms) = 0;
    // The attack starts, and is under way when this returns.
    virtual void start_attack(gateway_run &run) = 0;
    // The attack stops after `seconds` under way; what it made goes into `notes`.
    virtual void stop_attack(double seconds, std::vector<std::string> &notes) = 0;
    // The kinds of try, in the order to report them.
    virtual std::vector<std::string> kinds() const { return {""}; }
    // Whether the tries' times are reported with their 90th percentile.
    virtual bool p90() const { return false; }
    // Where the attackers connect from.
    virtual std::string attackers() const { return "127.0.0.1"; }
};

// Runs a probed item: the honest pair trades from kHonestAddress and a console watches,
// while the probe tries every `interval_ms`, alone first and then beside the attack.
int run_probed(bench_report &report, const char *title, int seconds, const std::string &binary,
               const gateway_options &options, probed_item &item, uint32_t interval_ms, const char *success)
{
    report.blank();
    report.line("%s: %d s alone, then under attack; the honest pair and the probe on %s, the attackers on %s",
                title, seconds, kHonestAddress, item.attackers().c_str());
    gateway_run run(binary, options);
    honest_pair pair;
    if (!pair.start(run, true, kHonestAddress))
    {
        return not_measured(report, run, pair.error);
    }
    console_watch console;
    const bool watching = console.start(run.realtime_port);
    honest_users users;
    users.pause_ms = kHonestPauseMs;
    users.start(*pair.trader, pair.fix.get());
    prober probe;
    probe.start([&](uint32_t n, std::string *kind, double *ms) { return item.attempt(run, n, kind, ms); },
                interval_ms, success);

    const std::string logs = run.dir.file("logs");
    std::map<std::string, uint64_t> log_sizes[3];
    phase_figures phase[2];
    log_sizes[0] = file_families(logs);
    run_phase(run, phase[0], seconds);
    log_sizes[1] = file_families(logs);
    // While the attack gets under way, what happens is filed apart.
    const int ramp = kPhases - 1;
    probe.phase = ramp;
    users.phase = ramp;
    console.set_phase(ramp);
    item.start_attack(run);
    probe.phase = 1;
    users.phase = 1;
    console.set_phase(1);
    const std::map<std::string, uint64_t> attack_start = file_families(logs);
    run_phase(run, phase[1], seconds);
    log_sizes[2] = file_families(logs);
    std::vector<std::string> notes;
    probe.finish();
    item.stop_attack(phase[1].seconds, notes);
    users.finish();
    console.stop();

    const char *names[2] = {"alone", "under attack"};
    for (int p = 0; p < 2; ++p)
    {
        report_phase(report, names[p], phase[p], users.trader_orders[p], users.fix_orders[p],
                     users.fix_refusals[p]);
        for (const std::string &kind : item.kinds())
            report.line("  %-15s %s", (kind.empty() ? "probe" : "probe " + kind).c_str(),
                        probe.at(p, kind).text(success, item.p90()).c_str());
        const console_watch::events e = console.at(p);
        if (watching)
            report.line("  console         %u events (%.1f a second): %s", e.count,
                        phase[p].seconds > 0 ? e.count / phase[p].seconds : 0,
                        console_watch::top_reasons(e).c_str());
        report.line("  logs grown most %s",
                    grown_most(p == 0 ? log_sizes[0] : attack_start, log_sizes[p + 1]).c_str());
    }
    for (const std::string &note : notes)
        report.line("  %s", note.c_str());
    if (!watching || console.dropped())
        report.line("  console         %s", watching ? "dropped by the gateway" : "could not connect");
    report_gateway(report, run);
    if (pair.fix)
        pair.fix->stop();
    return 0;
}

// Items a and b: reconnecting holders from 127.0.0.1 (on every free slot, and `surplus`
// more), while a newcomer from kHonestAddress signs on. For item a its sign-on frame comes
// in two parts, 0.8 s apart and 0.2 s apart in turn.
class holders_item : public probed_item
{
  public:
    holders_item(uint32_t free_slots, uint32_t surplus, bool split,
                 const qel_sim::slot_holding &how = qel_sim::slot_holding(),
                 const char *newcomer_address = kHonestAddress)
        : m_free(free_slots), m_surplus(surplus), m_split(split), m_how(how), m_from(newcomer_address)
    {
    }
    std::string attempt(gateway_run &run, uint32_t n, std::string *kind, double *ms) override
    {
        uint32_t split_ms = 0;
        if (m_split)
        {
            split_ms = n % 2 == 0 ? 800 : 200;
            *kind = n % 2 == 0 ? "0.8 s apart" : "0.2 s apart";
        }
        return newcomer_sign_on(run.workstation_port, kNewcomerUser + 1 + n % 1000, split_ms, ms, m_from);
    }
    void start_attack(gateway_run &run) override
    {
        m_holders.start(run.workstation_port, m_free + m_surplus, m_how);
        // Once some have been dropped or refused again and again, the holders have what
        // they can get (a gateway that takes them all makes none reconnect).
        qel_test::wait_until([&] { return m_holders.reconnects() >= 200; }, m_surplus > 0 ? 20000 : 3000);
        m_at_start = m_holders.reconnects();
    }
    void stop_attack(double seconds, std::vector<std::string> &notes) override
    {
        const uint32_t reconnects = m_holders.reconnects() - m_at_start;
        m_holders.stop();
        notes.push_back(format("reconnecting holders  %u on %u free slots from %zu address%s (%s%s): %u "
                               "reconnects in the phase (%.0f a second)",
                               m_free + m_surplus, m_free, std::max<size_t>(m_how.addresses.size(), 1),
                               m_how.addresses.size() > 1 ? "es" : "", m_how.silent ? "silent" : "one byte",
                               m_how.rotate ? ", a new address for each connection" : "", reconnects,
                               seconds > 0 ? reconnects / seconds : 0));
    }
    std::vector<std::string> kinds() const override
    {
        if (m_split)
            return {"0.8 s apart", "0.2 s apart"};
        return {""};
    }
    std::string attackers() const override
    {
        if (m_how.addresses.empty())
            return "127.0.0.1";
        return m_how.addresses.size() == 1 ? m_how.addresses[0] : m_how.addresses[0] + " on";
    }

  private:
    uint32_t m_free, m_surplus;
    bool m_split;
    qel_sim::slot_holding m_how;
    const char *m_from;
    qel_sim::reconnecting_slot_holders m_holders;
    uint32_t m_at_start = 0;
};

// Item c: silent connects to the FIX port from 127.0.0.1 on one thread, while a FIX client
// from kHonestAddress sends its Logon 100 ms after its connect, a new session each time
// (so that no try meets the last one's session). One thread, each connect as soon as the
// last is in, is the flood under which a bound that simply drops the oldest connection
// without a Logon shuts every late Logon out; four threads that each wait for the
// gateway's drops did not, at the pace this bench reaches beside its trading.
class late_logon_item : public probed_item
{
  public:
    explicit late_logon_item(uint32_t sessions) : m_sessions(sessions) {}
    std::string attempt(gateway_run &run, uint32_t n, std::string *, double *ms) override
    {
        if (n >= m_sessions)
            return "";
        qel_sim::fix_late_logon_options options;
        options.local_address = kHonestAddress;
        options.port = run.fix_port;
        options.sender_comp_id = std::to_string(kLateFixUser + 1 + n) + ",MEMBR,1";
        options.target_comp_id = "QEL";
        options.pause_ms = 100;
        options.timeout_ms = 15000;
        auto begin = steady::now();
        qel_sim::fix_late_logon_outcome outcome = qel_sim::fix_late_logon(options);
        *ms = since_ms(begin);
        return qel_sim::fix_late_logon_outcome_name(outcome);
    }
    void start_attack(gateway_run &run) override
    {
        m_flood.start("127.0.0.1", run.fix_port, 1, 0);
        qel_test::wait_until([&] { return m_flood.connects() >= 1000; }, 15000);
        m_at_start = m_flood.connects();
    }
    void stop_attack(double seconds, std::vector<std::string> &notes) override
    {
        const uint64_t connects = m_flood.connects() - m_at_start;
        m_flood.stop();
        notes.push_back(format("silent connects       one thread: %llu connects in the phase (%.0f a second)",
                               static_cast<unsigned long long>(connects),
                               seconds > 0 ? connects / seconds : 0));
    }

  private:
    uint32_t m_sessions;
    qel_sim::silent_connect_flood m_flood;
    uint64_t m_at_start = 0;
};

// Item d: connections to the workstation port from 127.0.0.1 that never sign on. The
// trader signs on from kHonestAddress (the box signs on with it), then the host link is
// lost (the host drops it and refuses connections until the gateway has told the
// console); the honest pair signs on again and trades at a pace, and each attack runs for
// a phase after the quiet baseline. The console events
// and log bytes of a phase are counted until 2.5 s after it, while the last folded
// counts go out; an attack's log bytes are what that window logged beyond the
// baseline's bytes per honest order.
int never_signed_on(bench_report &report, int seconds, const std::string &binary)
{
    report.blank();
    report.line(
        "item d, connections that never sign on: a lost host link, %d s of baseline, then four attacks "
        "of %d s; the honest pair on %s, the attackers on 127.0.0.1",
        seconds, seconds, kHonestAddress);
    gateway_run run(binary);
    console_watch console;
    const std::vector<uint16_t> link_reasons = {12002, 12003, 12004, 12005, 12006, 12007, 12008, 12009};
    honest_pair pair;
    // The box signs on with the first user.
    if (!pair.start(run, false, kHonestAddress))
    {
        return not_measured(report, run, pair.error);
    }
    if (!console.start(run.realtime_port, link_reasons))
    {
        return not_measured(report, run, "the console port refused");
    }

    // The lost host link: the real event that must stay in view.
    const int link_phase = kPhases - 1;
    console.set_phase(link_phase);
    run.host->refuse_connections(true);
    run.host->drop_connection();
    const bool told = qel_test::wait_until([&] { return !console.at(link_phase).kept.empty(); }, 60000);
    run.host->refuse_connections(false);
    uint16_t lost_reason = told ? console.at(link_phase).kept.front().first : 0;
    report.line("  lost host link  %s", told ? format("told the console as %u", lost_reason).c_str()
                                             : "not told to the console within 60 s");
    // The trader signs on again if the gateway let it go, once the gateway is back with the
    // host; then the FIX client logs on.
    const bool kept = !pair.trader_client.peer_closed() && pair.trader->system_information(5000).arrived;
    if (!(kept ? pair.start_fix(run, kHonestAddress, 90000) : pair.start(run, true, kHonestAddress, 90000)))
    {
        return not_measured(report, run, pair.error);
    }
    honest_users users;
    users.pause_ms = 100;
    users.start(*pair.trader, pair.fix.get());

    const uint16_t port = run.workstation_port;
    qel_sim::unsigned_connection_flood floods[3];
    qel_sim::reconnecting_slot_holders holders;
    struct attack
    {
        const char *name;
        std::function<void()> start, stop;
        std::function<std::string()> made;
    };
    const qel_sim::unsigned_connection_attack kinds[3] = {
        qel_sim::unsigned_connection_attack::close_at_once,
        qel_sim::unsigned_connection_attack::close_after_invitation,
        qel_sim::unsigned_connection_attack::bad_frame_after_invitation};
    const uint32_t threads[3] = {64, 4, 4};
    const char *names[3] = {"close at once (64 threads)", "close after the invitation (4 threads)",
                            "bad frame after the invitation (4 threads)"};
    std::vector<attack> attacks;
    for (int i = 0; i < 3; ++i)
        attacks.push_back(
            {names[i], [&, i] { floods[i].start(port, kinds[i], threads[i]); }, [&, i] { floods[i].stop(); },
             [&, i]
             {
                 return format("%u connections of %u tried, %u invited", floods[i].connections(),
                               floods[i].attempts(), floods[i].invited());
             }});
    attacks.push_back({"reconnecting holders (5 more than the free slots)",
                       [&] { holders.start(port, kSlotsBesideTheTrader + 5); }, [&] { holders.stop(); },
                       [&] { return format("%u reconnects", holders.reconnects()); }});

    const std::string logs = run.dir.file("logs");
    const double settle_s = 2.5;
    double per_order = 0; // log bytes of an honest order, from the baseline
    for (size_t p = 0; p <= attacks.size(); ++p)
    {
        const int at = static_cast<int>(p);
        attack *a = p == 0 ? nullptr : &attacks[p - 1];
        users.phase = at;
        console.set_phase(at);
        const std::map<std::string, uint64_t> before = file_families(logs);
        const uint64_t bytes_before = folder_bytes(logs);
        auto begin = steady::now();
        if (a != nullptr)
            a->start();
        phase_figures f;
        run_phase(run, f, seconds);
        if (a != nullptr)
            a->stop();
        std::this_thread::sleep_for(std::chrono::milliseconds(static_cast<int>(settle_s * 1000)));
        const double window = since_ms(begin) / 1000.0;
        const uint64_t bytes = folder_bytes(logs) - bytes_before;
        const std::map<std::string, uint64_t> after = file_families(logs);
        uint32_t honest_orders;
        {
            std::lock_guard<std::mutex> guard(users.lock);
            honest_orders = users.trader_orders[at].sent + users.fix_orders[at].sent;
        }
        if (a == nullptr)
            per_order = honest_orders > 0 ? static_cast<double>(bytes) / honest_orders : 0;
        const double added = static_cast<double>(bytes) - per_order * honest_orders;
        const console_watch::events e = console.at(at);
        report_phase(report, a == nullptr ? "baseline" : a->name, f, users.trader_orders[at],
                     users.fix_orders[at], users.fix_refusals[at]);
        if (a != nullptr)
            report.line("  attack          %s", a->made().c_str());
        report_console_and_logs(report, e, window, bytes, per_order, added, a != nullptr);
        report.line("  logs grown most %s", grown_most(before, after).c_str());
    }
    users.finish();
    const bool dropped = console.dropped();
    console.stop();

    // A console that connects now: does it still get the lost host link among the day's
    // events it is given? The realtime port takes one console at a time: until the gateway
    // has seen the watching console go, a new one is closed at once, so it tries again.
    sim_console::console_client late;
    uint32_t replayed = 0, lost = 0, drop_notices = 0;
    uint64_t left_out = 0;
    bool connected = false;
    for (int attempt = 0; attempt < 10 && replayed == 0; ++attempt)
    {
        if (attempt > 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(500));
        late.close();
        if (!late.connect(run.realtime_port))
            continue;
        connected = true;
        sim_console::packet packet;
        auto begin = steady::now();
        while (since_ms(begin) < 60000 && late.receive(&packet, 2000) == sim_console::receive_result::packet)
        {
            if (packet.transcode() != sim_console::TC_KOVA_LOG_MESSAGE)
                continue;
            ++replayed;
            const sim_console::log_event event = sim_console::decode_log_event(packet);
            lost += told && event.reason_code == lost_reason ? 1 : 0;
            if (event.reason_code == 13003)
            {
                ++drop_notices;
                left_out += event.extra_info;
            }
        }
    }
    if (connected)
        report.line(
            "late console    %u events replayed (%u notices 13003 counting %llu left out); the lost host "
            "link %s",
            replayed, drop_notices, static_cast<unsigned long long>(left_out),
            !told      ? "was never told"
            : lost > 0 ? "among them"
                       : "NOT among them");
    else
        report.line("late console    could not connect");
    if (dropped)
        report.line("  the watching console was dropped by the gateway");
    report_gateway(report, run);
    if (pair.fix)
        pair.fix->stop();
    return 0;
}

// Item e: the log folder fills while the honest pair trades, and is freed again. Without
// the right to mount a small folder, the gateway's file size limit stands in and the FIX
// client stays away (the limit would fail its store, which is not a log).
int log_folder_full(bench_report &report, int seconds, const std::string &binary)
{
    report.blank();
    report.line("item e, a full log folder: %d s of baseline, %d s full, %d s freed; the honest pair on %s",
                seconds, seconds, std::max(5, seconds / 2), kHonestAddress);
    gateway_options options;
    options.full_folder_size = "64m";
    gateway_run run(binary, options);
    const bool mounted = run.full_folder->mounted();
    report.line("  log folder      %s", mounted ? "a 64 MB tmpfs, filled by a file of the bench's"
                                                : "the gateway's file size limit (mounting not allowed)");
    honest_pair pair;
    console_watch console;
    if (!pair.start(run, mounted, kHonestAddress) || !console.start(run.realtime_port, {13004, 13005}))
    {
        return not_measured(report, run, pair.error.empty() ? "the console port refused" : pair.error);
    }
    const size_t stderr_before = run.standard_error->text().size();
    honest_users users;
    users.pause_ms = kHonestPauseMs;
    users.start(*pair.trader, pair.fix.get());

    const int pid = run.gateway->pid();
    const char *names[3] = {"baseline", "folder full", "folder freed"};
    const int lengths[3] = {seconds, seconds, std::max(5, seconds / 2)};
    phase_figures f[3];
    std::string error;
    bool filled = false, freed = false;
    for (int p = 0; p < 3; ++p)
    {
        users.phase = p;
        console.set_phase(p);
        if (p == 1)
            filled = run.full_folder->fill(pid, &error);
        if (p == 2 && filled)
            freed = run.full_folder->free_space(pid, &error);
        run_phase(run, f[p], lengths[p]);
    }
    // The last counts of a spell go out a second after it.
    std::this_thread::sleep_for(std::chrono::milliseconds(2500));
    users.finish();
    console.stop();
    if (!filled || !freed)
        report.line("  the folder could not be %s: %s", filled ? "freed" : "filled", error.c_str());

    for (int p = 0; p < 3; ++p)
    {
        report_phase(report, names[p], f[p], users.trader_orders[p], users.fix_orders[p],
                     users.fix_refusals[p]);
        const console_watch::events e = console.at(p);
        std::string told;
        for (const auto &event : e.kept)
            told += format("%s%u (%d)", told.empty() ? "" : ", ", event.first, event.second);
        report.line("  console         %u events; 13004/13005 (extra info): %s", e.count,
                    told.empty() ? "none" : told.c_str());
    }
    // What the gateway said on its standard error meanwhile.
    const std::string said = run.standard_error->text();
    std::vector<std::string> lines;
    for (size_t at = stderr_before; at < said.size();)
    {
        size_t end = said.find('\n', at);
        lines.push_back(said.substr(at, end == std::string::npos ? std::string::npos : end - at));
        at = end == std::string::npos ? said.size() : end + 1;
    }
    report.line("  standard error  %zu lines while trading%s", lines.size(),
                lines.empty() ? "" : ", the first:");
    for (size_t i = 0; i < lines.size() && i < 4; ++i)
        report.line("    %.200s", lines[i].c_str());
    if (console.dropped())
        report.line("  the watching console was dropped by the gateway");
    report_gateway(report, run);
    if (pair.fix)
        pair.fix->stop();
    return 0;
}

// A flood of sign-ons that never get through, for items g and j: from 127.0.0.1, or (with a
// pool) each connection from the next of that many addresses from 127.1.0.1 on.
struct sign_on_flood_kind
{
    const char *name;
    qel_sim::sign_on_attack attack;
    uint32_t threads;
    uint32_t user;
    const char *password;
    uint32_t pool;
};

// Items g and j: sign-ons that never get through, one flood after another beside the honest
// pair on kHonestAddress trading at a pace. A flood's log bytes are what its window (its
// phase and 2.5 s after it) logged beyond the baseline's bytes per honest order; the host's
// sign-ons are the sign-on requests it received in the window.
int sign_on_floods(bench_report &report, int seconds, const std::string &binary, const std::string &title,
                   const std::vector<sign_on_flood_kind> &floods)
{
    report.blank();
    report.line("%s", title.c_str());
    gateway_options options;
    options.known_users.push_back({kKnownUser, "SECRET", 0});
    gateway_run run(binary, options);
    honest_pair pair;
    if (!pair.start(run, true, kHonestAddress))
        return not_measured(report, run, pair.error);
    console_watch console;
    if (!console.start(run.realtime_port))
        return not_measured(report, run, "the console port refused");
    honest_users users;
    users.pause_ms = 100;
    users.start(*pair.trader, pair.fix.get());

    auto host_sign_ons = [&run]
    {
        uint32_t count = 0;
        for (const std::string &line : run.box->lines())
            count += line.find("2300 sign-on user") != std::string::npos ? 1 : 0;
        return count;
    };
    const std::string logs = run.dir.file("logs");
    const double settle_s = 2.5;
    double per_order = 0;             // log bytes of an honest order, from the baseline
    double baseline_rate[2] = {0, 0}; // the trader's and the FIX client's answers a second
    for (size_t p = 0; p <= floods.size(); ++p)
    {
        const int at = static_cast<int>(p);
        const sign_on_flood_kind *f = p == 0 ? nullptr : &floods[p - 1];
        users.phase = at;
        console.set_phase(at);
        const std::map<std::string, uint64_t> before = file_families(logs);
        const uint64_t bytes_before = folder_bytes(logs);
        const uint32_t host_before = host_sign_ons();
        auto begin = steady::now();
        qel_sim::sign_on_flood attacker;
        bool started = true;
        if (f != nullptr)
        {
            qel_sim::sign_on_flood_options o;
            o.attack = f->attack;
            o.threads = f->threads;
            o.user_id = f->user;
            o.password = f->password;
            if (f->pool != 0)
            {
                o.addresses = qel_sim::attacker_addresses(f->pool);
                o.rotate = true;
            }
            started = attacker.start(run.workstation_port, o);
        }
        phase_figures figures;
        run_phase(run, figures, seconds);
        attacker.stop();
        std::this_thread::sleep_for(std::chrono::milliseconds(static_cast<int>(settle_s * 1000)));
        const double window = since_ms(begin) / 1000.0;
        const uint64_t bytes = folder_bytes(logs) - bytes_before;
        const uint32_t at_host = host_sign_ons() - host_before;
        uint32_t honest_orders;
        double rate[2];
        {
            std::lock_guard<std::mutex> guard(users.lock);
            honest_orders = users.trader_orders[at].sent + users.fix_orders[at].sent;
            rate[0] = figures.seconds > 0 ? users.trader_orders[at].answered / figures.seconds : 0;
            rate[1] = figures.seconds > 0 ? users.fix_orders[at].answered / figures.seconds : 0;
        }
        if (f == nullptr)
        {
            per_order = honest_orders > 0 ? static_cast<double>(bytes) / honest_orders : 0;
            baseline_rate[0] = rate[0];
            baseline_rate[1] = rate[1];
        }
        const double added = static_cast<double>(bytes) - per_order * honest_orders;
        const console_watch::events e = console.at(at);
        report_phase(report, f == nullptr ? "baseline" : f->name, figures, users.trader_orders[at],
                     users.fix_orders[at], users.fix_refusals[at]);
        if (f != nullptr && !started)
            report.line("  attack          the attacker's user could not sign on first; no flood");
        else if (f != nullptr)
        {
            std::string errors;
            for (const auto &refusal : attacker.refusals())
                errors += format(" %u with %d", refusal.second, refusal.first);
            report.line("  attack          %u connections of %u tried, %u sign-ons, %u refused (%s ), %u got "
                        "through",
                        attacker.connections(), attacker.attempts(), attacker.sign_ons(), attacker.refused(),
                        errors.c_str(), attacker.accepted());
        }
        report.line("  host            %u sign-ons received in %.1f s (%.1f a second)", at_host, window,
                    at_host / window);
        report_console_and_logs(report, e, window, bytes, per_order, added, f != nullptr);
        if (f != nullptr)
            report.line("  flood / baseline: trader answers a second %.2fx, FIX answers a second %.2fx",
                        baseline_rate[0] > 0 ? rate[0] / baseline_rate[0] : 0,
                        baseline_rate[1] > 0 ? rate[1] / baseline_rate[1] : 0);
        report.line("  logs grown most %s", grown_most(before, file_families(logs)).c_str());
    }
    users.finish();
    if (console.dropped())
        report.line("  the watching console was dropped by the gateway");
    console.stop();
    report_gateway(report, run);
    if (pair.fix)
        pair.fix->stop();
    return 0;
}

// Item h: the start of a day: a crowd of traders signs on together to a quiet gateway of
// its own (room for all, the shipped logging level), each entering one order; after the
// gateway's stop, what its logs kept of them.
int sign_on_crowds(bench_report &report, const std::string &binary)
{
    report.blank();
    report.line("item h, traders signing on together to a quiet gateway (logging at EVENT, binary logs on)");
    struct crowd
    {
        uint32_t count;
        std::vector<std::string> addresses;
        qel_sim::crowd_connects connects;
    };
    const std::vector<std::string> one = {kHonestAddress};
    const std::vector<std::string> five = {"127.0.0.2", "127.0.0.3", "127.0.0.4", "127.0.0.5", "127.0.0.6"};
    const qel_sim::crowd_connects in_turn = qel_sim::crowd_connects::in_turn;
    const qel_sim::crowd_connects at_once = qel_sim::crowd_connects::at_once;
    // The connects come one after another (each once the one before was invited), and
    // then, to show what the listen queue does with them, all in one instant.
    const crowd crowds[] = {{10, one, in_turn},  {10, five, in_turn}, {50, one, in_turn},
                            {50, five, in_turn}, {10, one, at_once},  {50, five, at_once}};
    for (const crowd &c : crowds)
    {
        gateway_options options;
        options.max_clients = c.count + 5;
        gateway_run run(binary, options);
        qel_sim::trader_crowd traders(run.workstation_port, kCrowdUser + 1, c.count, c.addresses);
        traders.connect(c.connects, 10000, 15000);
        traders.sign_on_together(15000);
        uint32_t invited = 0;
        for (const qel_sim::crowd_member &m : traders.members())
            invited += m.invited ? 1 : 0;
        std::vector<double> millis;
        for (const qel_sim::crowd_member &m : traders.members())
            if (m.signed_on)
                millis.push_back(m.sign_on_ms);
        std::sort(millis.begin(), millis.end());
        run.gateway->signal(SIGTERM);
        const qel_test::process_result ended = run.gateway->wait(20000);
        run.gateway.reset();

        const std::string logs = run.dir.file("logs");
        const char *thread = "tws_network_handler_thread";
        uint32_t incoming = 0, left_out = 0, requests = 0, responses = 0;
        for (const qel_test::gateway_log_line &line : qel_test::gateway_log_lines(logs, thread))
        {
            incoming += line.text.compare(0, 26, "Incoming client connection") == 0 ? 1 : 0;
            left_out += line.text.compare(0, 8, "Left out") == 0 &&
                                line.text.find("binary log records") != std::string::npos
                            ? 1
                            : 0;
        }
        auto of_crowd = [&c](uint32_t user) { return user > kCrowdUser && user <= kCrowdUser + c.count; };
        for (const qel_test::binary_log_record &r : qel_test::binary_log_records(logs, thread, "request"))
            requests +=
                qel_test::frame_transcode(r) == 2300 && of_crowd(qel_test::frame_sign_on_user(r)) ? 1 : 0;
        for (const qel_test::binary_log_record &r : qel_test::binary_log_records(logs, thread, "response"))
            responses += qel_test::frame_transcode(r) == 2301 && of_crowd(qel_test::frame_user_id(r)) ? 1 : 0;
        report.line(
            "  %2u traders from %zu address%s, connecting %s: %u invited, %u signed on, %u traded; sign-ons "
            "took p50 %.0f ms, max %.0f ms; the logs kept %u of %u \"Incoming client connection\" lines, "
            "%u sign-on requests, %u sign-on responses; %u \"Left out\" lines about connections; the gateway "
            "exited with %d",
            c.count, c.addresses.size(), c.addresses.size() > 1 ? "es" : "",
            c.connects == in_turn ? "in turn" : "at once", invited, traders.signed_on(), traders.traded(),
            bench_percentile(millis, 0.5), millis.empty() ? 0 : millis.back(), incoming, c.count, requests,
            responses, left_out, ended.exit_code);
    }
    return 0;
}

// A crowd of traders that connects at once and signs on together (items k, o, p, r, s).
struct crowd_case
{
    uint32_t count;
    std::vector<std::string> addresses;
    uint32_t delay_ms; // the host's answer to a user's sign-on comes this late
    uint32_t slots;
    uint32_t broken = 0; // workstations retrying a wrong password beside it, each on an address of its own
    uint32_t closes = 0; // sign-ons each closed at once from the crowd's first address, just before it
    uint32_t typos = 0;  // traders of that address beside it, each mistyping once, then signing on right
    int16_t base_rate = gateway_options().base_rate; // the box's messages a second the host grants
};

const uint32_t kTypoUser = 7500;  // the traders who mistype are 7501 and on
const uint32_t kCloseUser = 7800; // the sign-ons closed at once are 7801 and on

// What came of a crowd: its sign-on times in ms from their release, those cut as not signed
// on in time (11027) and of its users not signed on, those the console named.
struct crowd_figures
{
    uint32_t count = 0, invited = 0, signed_on = 0, traded = 0, named = 0;
    uint64_t cut = 0, under_user_0 = 0;
    std::vector<double> millis;
    double wall_ms = 0; // from the connects to the last answer
};

// A trader of the crowd's address who mistypes the password once, then signs on right.
void mistype_once(uint16_t port, uint32_t user, const std::string &from)
{
    {
        qel_sim::workstation_client client;
        qel_sim::trader wrong(client, user, "TYPO");
        if (client.connect("127.0.0.1", port, from))
            wrong.sign_on(5000);
    }
    // A workstation of its own for the second try, as a trader's program starts again.
    qel_sim::workstation_client client;
    qel_sim::trader right(client, user, "SECRET");
    if (client.connect("127.0.0.1", port, from))
        right.sign_on(10000);
}

// `then` runs once the crowd is done, its signed-on traders still on.
crowd_figures crowd_signs_on(gateway_run &run, const crowd_case &c, const std::function<void()> &then = {})
{
    for (uint32_t i = 1; i <= c.closes; ++i)
    {
        qel_sim::workstation_client client;
        qel_sim::trader closing(client, kCloseUser + i);
        if (client.connect("127.0.0.1", run.workstation_port, c.addresses[0]))
            client.send_record(closing.sign_on_record(), 5000);
        client.close();
    }
    crowd_figures f;
    f.count = c.count;
    auto begin = steady::now();
    qel_sim::trader_crowd traders(run.workstation_port, kCrowdUser + 1, c.count, c.addresses);
    traders.connect(qel_sim::crowd_connects::at_once, 10000, 15000);
    std::vector<std::thread> typos;
    for (uint32_t i = 1; i <= c.typos; ++i)
        typos.emplace_back([&, i] { mistype_once(run.workstation_port, kTypoUser + i, c.addresses[0]); });
    // Longer than the gateway's 30 s for a sign-on, so that a cut shows as a cut.
    traders.sign_on_together(45000);
    f.wall_ms = since_ms(begin);
    for (std::thread &t : typos)
        t.join();
    f.millis = sign_on_millis(traders);
    f.signed_on = traders.signed_on();
    f.traded = traders.traded();
    // A cut's folded count goes out a second after the last cut.
    const uint32_t missing = c.count - f.signed_on;
    if (missing > 0)
        qel_test::wait_until([&] { return crowd_events(run, 11027).counted >= missing; }, 5000);
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    const crowd_events cut(run, 11027);
    f.cut = cut.counted;
    auto nobody = cut.by_user.find(0);
    f.under_user_0 = nobody == cut.by_user.end() ? 0 : nobody->second;
    for (const qel_sim::crowd_member &m : traders.members())
    {
        f.named += !m.signed_on && cut.by_user.count(m.user) > 0 ? 1 : 0;
        f.invited += m.invited ? 1 : 0;
    }
    if (then)
        then();
    return f;
}

void report_crowd(bench_report &report, const std::string &who, const crowd_figures &f)
{
    report.line(
        "  %s: %u of %u invited, %u signed on, %u traded, %llu cut as not signed on in time (11027; %u of those "
        "not signed on named, %llu under user 0); sign-ons took p50 %.0f ms, p90 %.0f ms, the last "
        "%.0f ms",
        who.c_str(), f.invited, f.count, f.signed_on, f.traded, static_cast<unsigned long long>(f.cut),
        f.named, static_cast<unsigned long long>(f.under_user_0), bench_percentile(f.millis, 0.5),
        bench_percentile(f.millis, 0.9), f.millis.empty() ? 0 : f.millis.back());
}

// A crowd on a gateway of its own, with the host `c.delay_ms` late for users' sign-ons.
void run_crowd(bench_report &report, const std::string &binary, const crowd_case &c)
{
    gateway_options options;
    options.max_clients = c.slots;
    options.box_users = c.count + c.typos;
    options.base_rate = c.base_rate;
    options.known_users.push_back({kKnownUser, "SECRET", 0});
    for (uint32_t i = 1; i <= c.typos; ++i)
        options.known_users.push_back({kTypoUser + i, "SECRET", 0});
    gateway_run run(binary, options);
    qel_sim::box_faults slow;
    slow.user_sign_on_delay_ms = c.delay_ms;
    run.box->set_faults(slow);
    qel_sim::sign_on_flood broken;
    if (c.broken > 0)
        start_failing(run, broken, c.broken, qel_sim::attacker_addresses(c.broken), false);
    const crowd_figures f = crowd_signs_on(run, c);
    broken.stop();
    std::string who =
        format("%3u traders from %zu address%s, the host at %.0f s, %u slots", c.count, c.addresses.size(),
               c.addresses.size() > 1 ? "es" : "", c.delay_ms / 1000.0, c.slots);
    if (c.broken > 0)
        who += format(", beside %u broken workstations on %u addresses", c.broken, c.broken);
    if (c.closes > 0)
        who += format(", after %u sign-ons each closed at once", c.closes);
    if (c.typos > 0)
        who += format(", beside %u traders who mistype once", c.typos);
    if (c.base_rate != gateway_options().base_rate)
        who += format(", %d messages a second granted", c.base_rate);
    report_crowd(report, who, f);
}

// Item k: a crowd of traders connects at once and signs on together to a quiet gateway
// whose host answers users' sign-ons late (the simulated host's own delay: the rest of the
// host link goes on meanwhile), against the same crowd with the host answering at once
// (the baseline, run just before): how many signed on and traded, how many were cut as not
// signed on in time (11027), and when the last signed on.
int slow_host_crowds(bench_report &report, const std::string &binary)
{
    report.blank();
    report.line(
        "item k, traders signing on together while the host answers users' sign-ons late (connecting at "
        "once; each crowd first with the host answering at once)");
    const std::vector<std::string> one = {kHonestAddress};
    const std::vector<std::string> five = {"127.0.0.2", "127.0.0.3", "127.0.0.4", "127.0.0.5", "127.0.0.6"};
    const crowd_case crowds[] = {
        {100, one, 3000, 105}, {50, one, 6000, 50}, {40, one, 1000, 50}, {40, five, 1000, 50}};
    for (const crowd_case &c : crowds)
        for (const uint32_t delay : {0u, c.delay_ms})
        {
            crowd_case at = c;
            at.delay_ms = delay;
            run_crowd(report, binary, at);
        }
    return 0;
}
// Item l: 45 traders sign on together to a box of 10 users, from five addresses, and (the
// baseline) from one: the refused users the console names (11022), and the users whose
// events count more refusals than their own.
int refused_crowds(bench_report &report, const std::string &binary)
{
    report.blank();
    report.line(
        "item l, 45 traders signing on together to a box of 10 users (50 slots, connecting at once): the "
        "console's events about the refusals (11022)");
    const uint32_t count = 45, box_users = 10;
    const std::vector<std::string> one = {kHonestAddress};
    const std::vector<std::string> five = {"127.0.0.2", "127.0.0.3", "127.0.0.4", "127.0.0.5", "127.0.0.6"};
    for (const std::vector<std::string> *addresses : {&one, &five})
    {
        gateway_options options;
        options.max_clients = 50;
        options.box_users = box_users;
        gateway_run run(binary, options);
        qel_sim::trader_crowd traders(run.workstation_port, kCrowdUser + 1, count, *addresses);
        traders.connect(qel_sim::crowd_connects::at_once, 10000, 15000);
        traders.sign_on_together(15000);
        const uint32_t refused = count - traders.signed_on();
        // The folded counts go out a second after the last refusal.
        qel_test::wait_until([&] { return crowd_events(run, 11022).counted >= refused; }, 10000);
        std::this_thread::sleep_for(std::chrono::milliseconds(1500));
        const crowd_events told(run, 11022);
        uint32_t named = 0, miscounted = 0, most = 0;
        for (const qel_sim::crowd_member &m : traders.members())
        {
            auto found = told.by_user.find(m.user);
            const uint64_t shown = found == told.by_user.end() ? 0 : found->second;
            named += !m.signed_on && shown > 0 ? 1 : 0;
            miscounted += shown > (m.signed_on ? 0u : 1u) ? 1 : 0;
            most = std::max(most, static_cast<uint32_t>(shown));
        }
        auto nobody = told.by_user.find(0);
        report.line(
            "  from %zu address%s: %u signed on, %u refused; %u events counting %llu refusals; %u of %u "
            "refused users named, %u users counted with refusals not their own (the most shown for one "
            "user: %u), %llu refusals counted under user 0",
            addresses->size(), addresses->size() > 1 ? "es" : "", traders.signed_on(), refused, told.events,
            static_cast<unsigned long long>(told.counted), named, refused, miscounted, most,
            static_cast<unsigned long long>(nobody == told.by_user.end() ? 0 : nobody->second));
    }
    return 0;
}

// Item m: honest traders of the office sign on once a second from kHonestAddress (a new user
// each time, signing off again), beside a workstation of the same address that retries a
// wrong password for a user the host knows as fast as it is answered, on `connections`
// connections at once.
class broken_workstation_item : public probed_item
{
  public:
    explicit broken_workstation_item(uint32_t connections) : m_connections(connections) {}
    std::string attempt(gateway_run &run, uint32_t n, std::string *, double *ms) override
    {
        return newcomer_sign_on(run.workstation_port, kNewcomerUser + 1 + n % 1000, 0, ms);
    }
    void start_attack(gateway_run &run) override
    {
        qel_sim::sign_on_flood_options o;
        o.attack = qel_sim::sign_on_attack::wrong_password;
        o.user_id = kKnownUser;
        o.password = "GUESSED";
        o.threads = m_connections;
        o.addresses = {kHonestAddress};
        m_broken.start(run.workstation_port, o);
        qel_test::wait_until([&] { return m_broken.refused() >= 3; }, 20000);
        m_at_start = m_broken.refused();
    }
    void stop_attack(double seconds, std::vector<std::string> &notes) override
    {
        const uint32_t refused = m_broken.refused() - m_at_start;
        m_broken.stop();
        notes.push_back(format("broken workstation  %u connection%s: %u wrong passwords refused in the phase "
                               "(%.1f a second), %u got through",
                               m_connections, m_connections > 1 ? "s" : "", refused,
                               seconds > 0 ? refused / seconds : 0, m_broken.accepted()));
    }
    bool p90() const override { return true; }
    std::string attackers() const override { return kHonestAddress; }

  private:
    uint32_t m_connections;
    qel_sim::sign_on_flood m_broken;
    uint32_t m_at_start = 0;
};

uint64_t host_connects(gateway_run &run)
{
    return qel_test::host_connects(run.dir.file("logs"));
}

// Waits for the console to see an event of `reason` in `phase`; the time it was seen.
bool console_sees(console_watch &console, int phase, uint16_t reason, int timeout_ms,
                  steady::time_point *seen)
{
    if (!qel_test::wait_until(
            [&]
            {
                const console_watch::events e = console.at(phase);
                return e.by_reason.find(reason) != e.by_reason.end();
            },
            timeout_ms))
        return false;
    *seen = steady::now();
    return true;
}

// Threads of item n's flood, and the workstation slots of its gateway (those of the shipped
// configuration).
const uint32_t kHostDownFlooders = 64;
const uint32_t kShippedMaxClients = 50;

// One phase of item n with the host down: the connects the gateway made to the host, the
// console's events (12009 with the connects they count) and the log bytes, each a second.
void report_host_down(bench_report &report, const char *name, const phase_figures &f,
                      const console_watch::events &e, uint64_t connects, const tries &t)
{
    auto c = e.counted.find(12009);
    auto n = e.by_reason.find(12009);
    report.line("%s (%.0f s):", name, f.seconds);
    report.line("  host connects   %llu (%.1f a second)", static_cast<unsigned long long>(connects),
                f.seconds > 0 ? connects / f.seconds : 0);
    report.line("  console         %u events (%.1f a second): %s; 12009: %u events counting %llu", e.count,
                f.seconds > 0 ? e.count / f.seconds : 0, console_watch::top_reasons(e).c_str(),
                n == e.by_reason.end() ? 0 : n->second,
                static_cast<unsigned long long>(c == e.counted.end() ? 0 : c->second));
    report.line("  logs            %.1f kB (%.1f kB a second)", (f.log_end - f.log_start) / 1e3,
                f.seconds > 0 ? (f.log_end - f.log_start) / 1e3 / f.seconds : 0);
    report.line("  gateway CPU     %.1f %% of one core; descriptors at the peak %ld",
                f.seconds > 0 ? 100.0 * (f.end.cpu_seconds - f.start.cpu_seconds) / f.seconds : 0,
                f.peak_fds);
    report.line("  trader          %s", t.text("signed on").c_str());
}

// Item i: a host that is down. The simulated host refuses every connect (it listens no
// more) from before the first client, while a trader from kHonestAddress tries to sign on
// once a second: alone, then beside peers from 127.0.0.1 that connect to the workstation
// port and close at once, as fast as they can (64 threads). Between the two, the host
// returns (the trader tries until it is in), and goes for good (the box is logged off);
// after the flood the host returns again with the flood still on. A second gateway has its
// host back 5 s after a loss (the session recovers). Figures: the gateway's connects to the
// host (host_connects), the console events a second that a console on the realtime port
// receives, the log bytes a second, the time from the host's return to the first sign-on,
// from a loss to the box logoff (12008) and to the recovery (12012).
int host_down(bench_report &report, int seconds, const std::string &binary)
{
    report.blank();
    report.line(
        "item n, a host that is down: %d s with a trader from %s trying once a second, then %d s beside "
        "close-at-once connects from 127.0.0.1 (%u threads); %u workstation slots",
        seconds, kHonestAddress, seconds, kHostDownFlooders, kShippedMaxClients);
    gateway_options options;
    options.max_clients = kShippedMaxClients;
    gateway_run run(binary, options);
    run.host->refuse_connections(true);
    console_watch console;
    if (!qel_test::wait_until([&] { return console.start(run.realtime_port, {12008, 12012}); }, 10000))
        return not_measured(report, run, "the console port refused");
    const uint16_t port = run.workstation_port;
    prober probe;
    probe.start([&](uint32_t n, std::string *, double *ms)
                { return newcomer_sign_on(port, kNewcomerUser + n, 0, ms); },
                1000, "signed on");

    // The trader alone while the host is down.
    phase_figures alone;
    uint64_t connects_before = host_connects(run);
    run_phase(run, alone, seconds);
    const uint64_t alone_connects = host_connects(run) - connects_before;
    probe.phase = 1;
    console.set_phase(1);
    probe.finish();

    // The host returns: the trader tries until it is in, and stays.
    qel_sim::workstation_client client;
    std::unique_ptr<qel_sim::trader> user;
    uint32_t tries = 0;
    run.host->refuse_connections(false);
    const double first_back = sign_on_when_possible(port, client, user, kTraderUser, 20000, &tries);
    report.line("  host back       the trader signed on %.2f s after the host's return (%u tries)",
                first_back, tries);

    // The host goes for good: its side of the box's connection closes and it refuses.
    console.set_phase(2);
    connects_before = host_connects(run);
    run.host->refuse_connections(true);
    const steady::time_point lost = steady::now();
    run.host->drop_connection();
    steady::time_point logged_off;
    if (first_back >= 0 && console_sees(console, 2, 12008, 40000, &logged_off))
        report.line("  host gone       box logged off (12008) %.2f s after the loss; %llu connects meanwhile",
                    std::chrono::duration<double>(logged_off - lost).count(),
                    static_cast<unsigned long long>(host_connects(run) - connects_before));
    else
        report.line("  host gone       no box logoff (12008) within 40 s of the loss");
    client.close();

    // The flood, the host still down.
    console.set_phase(3);
    prober flood_probe;
    flood_probe.phase = 3;
    flood_probe.start([&](uint32_t n, std::string *, double *ms)
                      { return newcomer_sign_on(port, kNewcomerUser + 1000 + n, 0, ms); },
                      1000, "signed on");
    qel_sim::unsigned_connection_flood flood;
    flood.start(port, qel_sim::unsigned_connection_attack::close_at_once, kHostDownFlooders);
    phase_figures flooded;
    connects_before = host_connects(run);
    run_phase(run, flooded, seconds);
    const uint64_t flood_connects = host_connects(run) - connects_before;
    flood_probe.phase = 4;
    console.set_phase(4);
    flood_probe.finish();
    const uint32_t flood_connections = flood.connections(), flood_attempts = flood.attempts();

    // The host returns beside the flood.
    run.host->refuse_connections(false);
    const double first_in_flood = sign_on_when_possible(port, client, user, kTraderUser, 20000, &tries);
    flood.stop();
    console.stop();

    report_host_down(report, "host down, the trader alone", alone, console.at(0), alone_connects,
                     probe.at(0));
    report_host_down(report, "host down, beside the flood", flooded, console.at(3), flood_connects,
                     flood_probe.at(3));
    report.line("  flood           %u connections of %u tried (%.0f a second)", flood_connections,
                flood_attempts, flooded.seconds > 0 ? flood_connections / flooded.seconds : 0);
    report.line("  host back       beside the flood, the trader signed on %.2f s after the host's return (%u "
                "tries)",
                first_in_flood, tries);
    report_gateway(report, run);

    // A second gateway: the host back 5 s after a loss.
    gateway_run second(binary, options);
    console_watch watch;
    qel_sim::workstation_client kept;
    std::unique_ptr<qel_sim::trader> kept_user;
    if (sign_on_when_possible(second.workstation_port, kept, kept_user, kTraderUser, 20000, &tries) < 0 ||
        !watch.start(second.realtime_port, {12012}))
        return not_measured(report, second, "the trader could not sign on, or the console port refused");
    watch.set_phase(1);
    second.host->refuse_connections(true);
    const steady::time_point cut = steady::now();
    second.host->drop_connection();
    std::this_thread::sleep_until(cut + std::chrono::seconds(5));
    second.host->refuse_connections(false);
    steady::time_point recovered;
    if (console_sees(watch, 1, 12012, 20000, &recovered))
        report.line("  host back in 5 s  session recovered (12012) %.2f s after the loss; the trader %s",
                    std::chrono::duration<double>(recovered - cut).count(),
                    kept_user->system_information(5000).arrived ? "still signed on" : "NOT answered");
    else
        report.line("  host back in 5 s  no recovery (12012) within 20 s of the host's return");
    watch.stop();
    report_gateway(report, second);
    return 0;
}

// Item o: the start of a day for traders each at a workstation of its own address
// (127.2.0.1 on), connecting at once; the last as item k's beside four broken workstations.
int own_address_crowds(bench_report &report, const std::string &binary)
{
    report.blank();
    report.line("item o, traders each on an address of its own, connecting at once and signing on together");
    const crowd_case crowds[] = {{100, own_addresses(100, 2), 3000, 105},
                                 {50, own_addresses(50, 2), 6000, 50},
                                 {100, own_addresses(100, 2), 1000, 105},
                                 {50, own_addresses(50, 2), 0, 60, 4}};
    for (const crowd_case &c : crowds)
        run_crowd(report, binary, c);
    return 0;
}

// Item p: the start of a day after a restart, beside 60 workstations from 10 addresses each
// retrying a failing sign-on (a wrong password, and user 0) on 50 slots: traders of new
// addresses (127.2.0.1 on) one after another, an office of 10 from 127.3.0.1 signing on
// together, then traders of new addresses again beside that office, still signed on.
int restart_holders(bench_report &report, const std::string &binary)
{
    report.blank();
    report.line("item p, a start of day after a restart beside 60 failing workstations from 10 addresses "
                "(127.1.0.1 on, reconnecting when closed; 50 slots)");
    for (const qel_sim::sign_on_attack attack :
         {qel_sim::sign_on_attack::wrong_password, qel_sim::sign_on_attack::no_user})
    {
        gateway_run run(binary, failing_options(50));
        qel_sim::sign_on_flood failing;
        start_failing(run, failing, 60, qel_sim::attacker_addresses(10), false, attack);
        report.line(" %s:",
                    attack == qel_sim::sign_on_attack::no_user ? "sign-ons for user 0" : "wrong passwords");
        const uint16_t port = run.workstation_port;
        const tries alone = newcomer_tries(port, 10, kNewcomerUser + 1, own_addresses(10, 2));
        report.line("  traders of new addresses, no office signed on: %s",
                    alone.text("signed on", true).c_str());
        tries beside;
        const crowd_figures office = crowd_signs_on(
            run, {10, {"127.3.0.1"}, 0, 50},
            [&] { beside = newcomer_tries(port, 10, kNewcomerUser + 101, own_addresses(10, 2, 10)); });
        const uint32_t quick = static_cast<uint32_t>(
            std::count_if(office.millis.begin(), office.millis.end(), [](double ms) { return ms <= 3000; }));
        report_crowd(report, "an office of 10 from 127.3.0.1", office);
        report.line("  of the office, %u signed on within 3 s", quick);
        report.line("  traders of new addresses beside the office: %s",
                    beside.text("signed on", true).c_str());
        report.line("  failing workstations: %u connections, %u sign-ons refused, %u got through",
                    failing.connections(), failing.refused(), failing.accepted());
        failing.stop();
    }
    return 0;
}

// A gateway of `slots` slots that trusts kHonestAddress: a trader of it signed on and staying
// so.
struct trusted_run
{
    gateway_run run;
    qel_sim::workstation_client kept;
    std::unique_ptr<qel_sim::trader> user;
    bool signed_on = false;

    trusted_run(const std::string &binary, uint32_t slots) : run(binary, failing_options(slots))
    {
        uint32_t tries = 0;
        signed_on = sign_on_when_possible(run.workstation_port, kept, user, kTraderUser, 20000, &tries) >= 0;
    }
};

// Item q: a trusted trader (a user of its address, 127.0.0.2, signed on) connects and signs
// on again and again beside 200 failing workstations, and then 200 silent holders, each
// connection from the next address of a pool of 100, 1,000 and 10,000 (50 slots).
int trusted_trader(bench_report &report, const std::string &binary)
{
    report.blank();
    report.line("item q, a trader of a trusted address (%s) signing on again and again beside 200 attackers "
                "rotating over a pool of addresses (50 slots)",
                kHonestAddress);
    for (const bool silent : {false, true})
        for (const uint32_t pool : {100u, 1000u, 10000u})
        {
            trusted_run trusted(binary, 50);
            gateway_run &run = trusted.run;
            const uint16_t port = run.workstation_port;
            if (!trusted.signed_on)
            {
                not_measured(report, run, "the trusted user could not sign on");
                continue;
            }
            qel_sim::sign_on_flood failing;
            qel_sim::reconnecting_slot_holders holders;
            if (silent)
            {
                qel_sim::slot_holding how;
                how.addresses = qel_sim::attacker_addresses(pool);
                how.silent = true;
                how.rotate = true;
                holders.start(port, 200, how);
                qel_test::wait_until([&] { return holders.reconnects() >= 200; }, 10000);
            }
            else
                start_failing(run, failing, 200, qel_sim::attacker_addresses(pool), true);
            const tries t = newcomer_tries(port, 20, kNewcomerUser + 1, {kHonestAddress});
            report.line("  200 %s over %5u addresses: %s", silent ? "silent holders" : "wrong passwords",
                        pool, t.text("signed on", true).c_str());
            failing.stop();
            holders.stop();
        }
    return 0;
}

// Item r: silent connections of a trusted address (127.0.0.2, one trader of it signed on):
// 60 of them reconnecting beside traders of new addresses on 50 slots; then 20 of them from
// 1 s after an office of 25 from a new address starts signing on to a host 3 s late, on 30
// slots so that they contest the office's slots, against the office alone.
int trusted_silent(bench_report &report, const std::string &binary)
{
    report.blank();
    report.line("item r, silent connections of a trusted address (%s, a trader of it signed on)",
                kHonestAddress);
    qel_sim::slot_holding how;
    how.addresses = {kHonestAddress};
    how.silent = true;
    {
        trusted_run trusted(binary, 50);
        gateway_run &run = trusted.run;
        const uint16_t port = run.workstation_port;
        if (!trusted.signed_on)
            return not_measured(report, run, "the trusted user could not sign on");
        qel_sim::reconnecting_slot_holders holders;
        holders.start(port, 60, how);
        qel_test::wait_until([&] { return holders.reconnects() >= 60; }, 3000);
        const tries t = newcomer_tries(port, 15, kNewcomerUser + 1, own_addresses(15, 2));
        report.line("  60 reconnecting, 50 slots: traders of new addresses %s",
                    t.text("signed on", true).c_str());
        holders.stop();
    }
    for (const uint32_t silent : {0u, 20u})
    {
        trusted_run trusted(binary, 30);
        gateway_run &run = trusted.run;
        const uint16_t port = run.workstation_port;
        if (!trusted.signed_on)
            return not_measured(report, run, "the trusted user could not sign on");
        qel_sim::box_faults slow;
        slow.user_sign_on_delay_ms = 3000;
        run.box->set_faults(slow);
        qel_sim::reconnecting_slot_holders holders;
        std::thread later(
            [&]
            {
                std::this_thread::sleep_for(std::chrono::seconds(1));
                if (silent > 0)
                    holders.start(port, silent, how);
            });
        const crowd_figures office = crowd_signs_on(run, {25, {"127.3.0.1"}, 3000, 30});
        later.join();
        holders.stop();
        report_crowd(
            report,
            format("an office of 25 from 127.3.0.1, the host at 3 s, 30 slots, %u silent connections "
                   "of the trusted address from 1 s on",
                   silent),
            office);
    }
    return 0;
}

// Item s: what an honest party's slips cost the others: sign-ons closed at once before a
// crowd of 100 (one office, and each on its own address), against the crowd alone; ten of
// an office of 45 who each mistype once, against the other 35 alone. The host grants the
// box 1,000 messages a second: at its usual 100 a crowd's sign-ons and system information
// requests (two each) cross a second of its rate control, and the wait for the next second
// would hide what the slips cost.
int honest_slips(bench_report &report, const std::string &binary)
{
    const int16_t kSlipsRate = 1000;
    report.blank();
    report.line("item s, honest slips: sign-ons closed at once before a crowd, and typos in an office");
    for (const std::vector<std::string> &addresses :
         {std::vector<std::string>{kHonestAddress}, own_addresses(100, 2)})
        for (const uint32_t closes : {0u, 10u})
            run_crowd(report, binary, {100, addresses, 0, 105, 0, closes, 0, kSlipsRate});
    for (const uint32_t typos : {0u, 10u})
        run_crowd(report, binary, {35, {kHonestAddress}, 0, 50, 0, 0, typos, kSlipsRate});
    return 0;
}

// Item t: the owner of a user the host knows signs on from kHonestAddress, again and again,
// while others guess that user's password from 127.1.0.1 alone and from a rotating pool of
// 1,000 addresses (8 threads): the owner has failed nothing.
int guessed_user(bench_report &report, const std::string &binary)
{
    report.blank();
    report.line(
        "item t, the owner of a user signing on from %s while others guess its password (8 threads, 50 "
        "slots)",
        kHonestAddress);
    for (const uint32_t pool : {1u, 1000u})
    {
        gateway_run run(binary, failing_options(50));
        qel_sim::sign_on_flood guessing;
        start_failing(run, guessing, 8, qel_sim::attacker_addresses(pool), pool > 1);
        tries t;
        for (uint32_t n = 0; n < 10; ++n)
        {
            auto begin = steady::now();
            qel_sim::workstation_client client;
            qel_sim::trader owner(client, kKnownUser, "SECRET");
            qel_sim::trader_reply reply;
            if (client.connect("127.0.0.1", run.workstation_port, kHonestAddress))
                reply = owner.sign_on(10000);
            const std::string outcome = !reply.arrived ? "not answered in 10 s"
                                        : reply.error_code != 0
                                            ? format("refused (error %d)", reply.error_code)
                                            : "signed on";
            ++t.count;
            ++t.outcomes[outcome];
            if (reply.arrived && reply.error_code == 0)
            {
                t.millis.push_back(since_ms(begin));
                owner.sign_off(5000);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(500));
        }
        report.line("  guesses from %u address%s: the owner %s", pool, pool > 1 ? "es" : "",
                    t.text("signed on", true).c_str());
        guessing.stop();
    }
    return 0;
}

// The simulated host as a program of its own (sim/host's sim_host), so that its process can
// be killed and started again on the same port, or stopped and continued, as a real host's
// can. Its lines go to a file of the item's folder.
class host_process
{
  public:
    host_process(uint16_t port, const std::vector<std::string> &options, const std::string &output)
        : m_output(output)
    {
        m_arguments = {SIM_HOST_BINARY, "-p", std::to_string(port), "-t", "900"};
        m_arguments.insert(m_arguments.end(), options.begin(), options.end());
    }
    ~host_process() { kill(); }

    // Starts it and waits until it listens.
    bool start()
    {
        const uint64_t written = file_size();
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, m_output.c_str(),
                                         O_WRONLY | O_CREAT | O_APPEND, 0644);
        posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
        std::vector<char *> argv;
        for (std::string &argument : m_arguments)
            argv.push_back(&argument[0]);
        argv.push_back(nullptr);
        const int failed = posix_spawn(&m_pid, argv[0], &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        if (failed != 0)
        {
            m_pid = -1;
            return false;
        }
        return qel_test::wait_until(
            [&]
            {
                std::ifstream in(m_output);
                in.seekg(static_cast<std::streamoff>(written));
                std::string line;
                while (std::getline(in, line))
                    if (line.find("sim_host listening on") != std::string::npos)
                        return true;
                return false;
            },
            10000);
    }
    // The process dies at once, as a host's that crashes: its connections end with it.
    void kill()
    {
        if (m_pid <= 0)
            return;
        ::kill(m_pid, SIGKILL);
        waitpid(m_pid, nullptr, 0);
        m_pid = -1;
    }
    // Stopped, the process reads and answers nothing, and its connections stay up.
    void stop_process() { ::kill(m_pid, SIGSTOP); }
    void continue_process() { ::kill(m_pid, SIGCONT); }

  private:
    uint64_t file_size() const
    {
        std::error_code error;
        const uintmax_t size = std::filesystem::file_size(m_output, error);
        return error ? 0 : size;
    }

    std::vector<std::string> m_arguments;
    std::string m_output;
    pid_t m_pid = -1;
};

// The items from u on measure the goals of admission for connections not signed on; each
// says for every goal whether it was met. Their crowds sign on to a host that grants the box
// kCrowdRate messages a second.
const uint32_t kOfficeSize = 100;
const uint32_t kFloodUser = 100000; // the refused new users of item x are 100001 and on
const uint32_t kTraderPauseMs = 50; // item x's trader: its pause after each answer
// Broken workstations: workstation i retries a stale password for a user of its own
// (kKnownUser + i, known to the host with "SECRET") from addresses[i], on one connection at a
// time, each try as soon as the last was answered and its connection ended.
class broken_workstations
{
  public:
    void start(uint16_t port, const std::vector<std::string> &addresses)
    {
        for (uint32_t i = 0; i < addresses.size(); ++i)
        {
            qel_sim::sign_on_flood_options o;
            o.attack = qel_sim::sign_on_attack::wrong_password;
            o.user_id = kKnownUser + i;
            o.password = "STALE";
            o.threads = 1;
            o.addresses = {addresses[i]};
            m_floods.emplace_back(new qel_sim::sign_on_flood);
            m_floods.back()->start(port, o);
        }
    }
    // Waits until each was refused once.
    bool under_way(uint32_t timeout_ms)
    {
        return qel_test::wait_until(
            [&]
            {
                for (const auto &flood : m_floods)
                    if (flood->refused() == 0)
                        return false;
                return true;
            },
            static_cast<int>(timeout_ms));
    }
    uint32_t refused() const
    {
        uint32_t sum = 0;
        for (const auto &flood : m_floods)
            sum += flood->refused();
        return sum;
    }
    void stop()
    {
        for (auto &flood : m_floods)
            flood->stop();
    }

  private:
    std::vector<std::unique_ptr<qel_sim::sign_on_flood>> m_floods;
};
// users' sign-ons 3 s late with the office arriving at once, 6 s late so, and 3 s late with
// the office arriving over 10 s, one trader every 100 ms; 105 slots. A trader whose
// connection ends before it is signed on connects again at once.
int office_after_slip(bench_report &report, const std::string &binary)
{
    report.blank();
    report.line("item u, an office of %u traders behind one address (%s) after a slip of the office (105 "
                "slots; traders connect again at once when their connection ends)",
                kOfficeSize, kHonestAddress);
    struct office_case
    {
        uint32_t delay_ms, interval_ms;
    };
    for (const bool broken : {false, true})
        for (const office_case c : {office_case{3000, 0}, office_case{6000, 0}, office_case{3000, 100}})
        {
            gateway_run run(binary, office_options(kOfficeSize + 5, kOfficeSize, 1));
            qel_sim::box_faults slow;
            slow.user_sign_on_delay_ms = c.delay_ms;
            run.box->set_faults(slow);
            if (!box_signed_on(run))
            {
                not_measured(report, run, "the box did not sign on");
                continue;
            }
            const uint16_t port = run.workstation_port;
            broken_workstations stale;
            std::string slip;
            if (!broken)
                slip = typo(port, kCrowdUser + 1, kHonestAddress, c.delay_ms + 10000)
                           ? "after a typo"
                           : "after a typo NOT refused";
            else
            {
                stale.start(port, {kHonestAddress});
                slip = stale.under_way(c.delay_ms + 10000) ? "beside a broken workstation"
                                                           : "beside a broken workstation NOT refused yet";
            }
            qel_sim::trader_crowd office(port, kCrowdUser + 1, kOfficeSize, {kHonestAddress}, "SECRET");
            const office_figures f = office_arrives(run, office, c.interval_ms, 60000);
            const uint32_t stale_refused = stale.refused();
            stale.stop();
            std::string goal;
            bool ok = false;
            if (c.interval_ms > 0)
            {
                ok = f.all_in() && f.last() <= c.delay_ms + 1000;
                goal = format("each within %.1f s of its arrival", (c.delay_ms + 1000) / 1000.0);
            }
            else if (c.delay_ms == 3000)
            {
                ok = f.all_in() && f.last() <= 4500;
                goal = "the last within 4.5 s of the office's start";
            }
            else
            {
                ok = f.all_in() && f.cut == 0 && f.retried == 0 && f.last() <= 7500;
                goal = "100 of 100, none cut (none losing its connection), the last within 7.5 s";
            }
            report.line("  %s, the host at %.0f s, %s:", slip.c_str(), c.delay_ms / 1000.0,
                        c.interval_ms > 0 ? "arriving 10 a second (times from each one's arrival)"
                                          : "arriving at once (times from the office's start)");
            report.line("    %s", office_text(f).c_str());
            if (broken)
                report.line("    the broken workstation: %u stale passwords refused", stale_refused);
            report.line("    goal (%s): %s", goal.c_str(), met(ok));
        }
    return 0;
}

// Item v: 49 traders of an office (kHonestAddress) sign on together after one of them
// mistyped the password (the host refused it), on 50 slots with the host answering at once,
// beside: four broken workstations on four addresses of their own (127.1.0.1 on), each
// retrying a stale password for its own user as fast as it is answered; 16 workstations
// retrying wrong passwords for a user the host knows from 10 addresses; the same from a pool
// of 1,000 (a new address for each connection). The attackers are under way before the typo.
int office_beside_failures(bench_report &report, const std::string &binary)
{
    const uint32_t office_size = 49, slots = 50, guessers = 16;
    report.blank();
    report.line("item v, %u traders of an office (%s) after a typo, the host answering at once, %u slots "
                "(traders connect again at once when their connection ends)",
                office_size, kHonestAddress, slots);
    for (const uint32_t pool : {0u, 10u, 1000u})
    {
        gateway_run run(binary, office_options(slots, office_size, 4));
        if (!box_signed_on(run))
        {
            not_measured(report, run, "the box did not sign on");
            continue;
        }
        const uint16_t port = run.workstation_port;
        broken_workstations broken;
        qel_sim::sign_on_flood guessing;
        std::string beside;
        if (pool == 0)
        {
            broken.start(port, qel_sim::attacker_addresses(4));
            broken.under_way(10000);
            beside = "beside 4 broken workstations on 4 addresses";
        }
        else
        {
            start_failing(run, guessing, guessers, qel_sim::attacker_addresses(pool), pool > 10);
            beside = format("beside %u workstations failing sign-ons from %u addresses%s", guessers, pool,
                            pool > 10 ? " (a new one for each connection)" : "");
        }
        const bool refused = typo(port, kCrowdUser + 1, kHonestAddress, 10000);
        qel_sim::trader_crowd office(port, kCrowdUser + 1, office_size, {kHonestAddress}, "SECRET");
        const office_figures f = office_arrives(run, office, 0, 30000);
        const uint32_t failures = broken.refused() + guessing.refused();
        broken.stop();
        guessing.stop();
        const double limit = pool == 0 ? 1000 : 2000;
        report.line("  %s%s:", beside.c_str(), refused ? "" : " (the typo was NOT refused)");
        report.line("    %s", office_text(f).c_str());
        report.line("    the attackers' sign-ons refused: %u", failures);
        report.line("    goal (all in, the last within %.0f s): %s", limit / 1000,
                    met(f.all_in() && f.last() <= limit));
    }
    return 0;
}

// When each trader of a crowd signed on, in seconds from `mark`: how many in each second
// ("-1" for those before it).
std::string came_in(const qel_sim::trader_crowd &crowd, steady::time_point mark, double *latest)
{
    std::map<int, uint32_t> seconds;
    *latest = -1e9;
    for (const qel_sim::crowd_member &m : crowd.members())
    {
        if (!m.signed_on)
            continue;
        const steady::time_point in =
            crowd.released() + std::chrono::microseconds(static_cast<int64_t>(m.sign_on_ms * 1000));
        const double after = std::chrono::duration<double>(in - mark).count();
        *latest = std::max(*latest, after);
        ++seconds[after < 0 ? -1 : static_cast<int>(after)];
    }
    std::string text;
    for (const auto &s : seconds)
        text += s.first < 0 ? format("%u before it; ", s.second)
                            : format("%u in [%d, %d) s; ", s.second, s.first, s.first + 1);
    return text.empty() ? "none" : text.substr(0, text.size() - 2);
}

// Item w: 100 traders each on an address of its own (127.2.0.1 on) sign on together to a
// host 3 s late that is a program of its own (sim_host -D 3000), on 105 slots; 1 s after
// their sign-ons went out the host's process is killed (SIGKILL) and started again on the
// same port 3 s later, or stopped (SIGSTOP) for 60 s and continued (SIGCONT). A trader whose
// connection ends before it is signed on connects again at once. When each came in after
// the host answered again, and the console's events before the fault, during it and after.
int host_fault_crowd(bench_report &report, const std::string &binary)
{
    const uint32_t count = 100, delay_ms = 3000;
    report.blank();
    report.line(
        "item w, %u traders each on an address of its own (127.2.0.1 on) signing on to a host %.0f s late "
        "(a process of its own) that fails 1 s after their sign-ons went out; 105 slots",
        count, delay_ms / 1000.0);
    for (const bool hung : {false, true})
    {
        gateway_options options = office_options(count + 5, 0, 0);
        options.host_program = true;
        gateway_run run(binary, options);
        host_process host(run.host_port,
                          {"-b", "101", "-u", std::to_string(count + 5), "-r", std::to_string(kCrowdRate),
                           "-D", std::to_string(delay_ms)},
                          run.dir.file("sim_host.txt"));
        console_watch console;
        if (!host.start() || !box_signed_on(run) ||
            !qel_test::wait_until([&] { return console.start(run.realtime_port); }, 10000))
        {
            not_measured(report, run, "the host, the box or the console did not start");
            continue;
        }
        qel_sim::trader_crowd crowd(run.workstation_port, kCrowdUser + 1, count, own_addresses(count, 2));
        const uint32_t fault_ms = hung ? 60000 : 3000;
        std::thread arrivals([&] { crowd.arrive_and_sign_on(0, fault_ms + 60000); });
        qel_test::wait_until([&] { return crowd.released() != steady::time_point(); }, 10000);
        std::this_thread::sleep_until(crowd.released() + std::chrono::seconds(1));
        console.set_phase(1);
        const steady::time_point fault = steady::now();
        if (hung)
            host.stop_process();
        else
            host.kill();
        std::this_thread::sleep_until(fault + std::chrono::milliseconds(fault_ms));
        const bool back = hung || host.start();
        if (hung)
            host.continue_process();
        const steady::time_point returned = steady::now();
        console.set_phase(2);
        arrivals.join();
        const office_figures f = office_outcome(run, crowd);
        console.stop();
        double latest = 0;
        const std::string when = came_in(crowd, returned, &latest);
        const double limit = hung ? delay_ms / 1000.0 + 2 : 5;
        report.line("  the host %s:", hung   ? "stopped (SIGSTOP) for 60 s, then continued (SIGCONT)"
                                      : back ? "killed (SIGKILL), started again on the same port 3 s later"
                                             : "killed (SIGKILL), and NOT started again");
        report.line("    %s", office_text(f).c_str());
        report.line("    came in, from the host's return: %s", when.c_str());
        const char *phases[3] = {"before the fault", "during it", "after it"};
        for (int p = 0; p < 3; ++p)
        {
            const console_watch::events e = console.at(p);
            report.line("    console %-16s %u events: %s", phases[p], e.count,
                        console_watch::top_reasons(e, 8).c_str());
        }
        report.line("    goal (all in within %.0f s of the host's return): %s (the last at %.1f s)", limit,
                    met(f.all_in() && latest <= limit), latest);
        report_gateway(report, run);
    }
    return 0;
}

// Item x: a flood of sign-ons the host refuses, each for a user never seen before (kFloodUser
// + 1 on: the gateway passes any user id from 1 to 2^31 - 1 that is not signed on to the
// host, which knows its users and refuses any other) and from the next address of a pool of
// 3,000 and of 100,000 (127.16.0.1 on): 64 workstations, one connection each at a time, for
// 60 s, beside a trader signed on from kHonestAddress entering an order 50 ms after each
// answer (about 20 a second, as a trader at work), alone for `seconds` first. Its orders a second against its
// rate alone, the events a second that a console on the realtime port receives, the log bytes a second, and
// what the flood got.
int refused_user_flood(bench_report &report, int seconds, const std::string &binary)
{
    const uint32_t workers = 64, flood_seconds = 60;
    report.blank();
    report.line(
        "item x, sign-ons the host refuses, a new user and a new address each (%u workstations, %u s), "
        "beside a trader on %s entering about 20 orders a second; 50 slots, the host granting the box its usual "
        "%d messages a second",
        workers, flood_seconds, kHonestAddress, gateway_options().base_rate);
    for (const uint32_t pool : {3000u, 100000u})
    {
        gateway_options options;
        options.max_clients = 50;
        options.refuse_unknown_users = true;
        options.known_users.push_back({kTraderUser, "", 0});
        gateway_run run(binary, options);
        honest_pair pair;
        if (!pair.start(run, false, kHonestAddress))
        {
            not_measured(report, run, pair.error);
            continue;
        }
        console_watch console;
        const bool watching = console.start(run.realtime_port);
        honest_users users;
        users.pause_ms = kTraderPauseMs;
        users.start(*pair.trader, nullptr);
        phase_figures alone, flooded;
        run_phase(run, alone, seconds);
        users.phase = 1;
        console.set_phase(1);
        qel_sim::sign_on_flood flood;
        qel_sim::sign_on_flood_options o;
        o.attack = qel_sim::sign_on_attack::new_users;
        o.user_id = kFloodUser + 1;
        o.password = "ANY";
        o.threads = workers;
        o.addresses = pool_addresses(pool);
        o.rotate = true;
        flood.start(run.workstation_port, o);
        run_phase(run, flooded, flood_seconds);
        users.phase = 2;
        console.set_phase(2);
        flood.stop();
        users.finish();
        console.stop();
        const double rate_alone = users.trader_orders[0].answered / alone.seconds;
        const double rate_flooded = users.trader_orders[1].answered / flooded.seconds;
        const double ratio = rate_alone > 0 ? rate_flooded / rate_alone : 0;
        const console_watch::events e = console.at(1);
        const double events = e.count / flooded.seconds;
        std::string codes;
        for (const auto &r : flood.refusals())
            codes += format("%s%d x%u", codes.empty() ? "" : ", ", r.first, r.second);
        report.line("  pool of %u addresses:", pool);
        report.line(
            "    trader alone    %.0f orders a second (p50 %.2f ms); beside the flood %.0f a second (p50 "
            "%.2f ms), %.2fx",
            rate_alone, users.trader_orders[0].at(0.5), rate_flooded, users.trader_orders[1].at(0.5), ratio);
        report.line(
            "    flood           %u connections, %u sign-ons sent, %u refused (%.0f a second; by code: %s), "
            "%u got through",
            flood.connections(), flood.sign_ons(), flood.refused(), flood.refused() / flooded.seconds,
            codes.empty() ? "none" : codes.c_str(), flood.accepted());
        report.line("    console         %u events (%.1f a second): %s", e.count, events,
                    watching ? console_watch::top_reasons(e, 6).c_str() : "could not connect");
        // The flood's log bytes: what its phase wrote beyond its honest orders' share, at the
        // bytes an order took alone.
        const uint64_t alone_bytes = alone.log_end - alone.log_start,
                       flood_bytes = flooded.log_end - flooded.log_start;
        const double per_order = users.trader_orders[0].answered > 0
                                     ? static_cast<double>(alone_bytes) / users.trader_orders[0].answered
                                     : 0;
        const double beyond = std::max(0.0, flood_bytes - per_order * users.trader_orders[1].answered);
        report.line(
            "    logs            %.1f kB a second beside the flood, %.1f kB of them beyond the honest orders' "
            "(%.0f bytes an order alone, %.1f kB a second)",
            flood_bytes / 1e3 / flooded.seconds, beyond / 1e3 / flooded.seconds, per_order,
            alone_bytes / 1e3 / alone.seconds);
        report.line("    gateway CPU     %.1f %% of one core beside the flood, %.1f %% alone",
                    100.0 * (flooded.end.cpu_seconds - flooded.start.cpu_seconds) / flooded.seconds,
                    100.0 * (alone.end.cpu_seconds - alone.start.cpu_seconds) / alone.seconds);
        report.line("    goals: orders a second >= 0.9 of alone: %s; console <= 4 events a second: %s",
                    met(ratio >= 0.9), met(watching && !console.dropped() && events <= 4));
        report_gateway(report, run);
    }
    return 0;
}

// Tries of a new office of three from `from`: each round its three traders (new users) sign
// on together, each once, and sign off again; rounds 500 ms apart at least.
tries office_of_three(uint16_t port, uint32_t rounds, uint32_t first_user, const char *from)
{
    tries t;
    std::mutex lock;
    for (uint32_t r = 0; r < rounds; ++r)
    {
        auto begin = steady::now();
        std::vector<std::thread> three;
        for (uint32_t i = 0; i < 3; ++i)
            three.emplace_back(
                [&, r, i]
                {
                    double ms = 0;
                    const std::string outcome = newcomer_sign_on(port, first_user + 3 * r + i, 0, &ms, from);
                    std::lock_guard<std::mutex> guard(lock);
                    ++t.count;
                    ++t.outcomes[outcome];
                    if (outcome == "signed on")
                        t.millis.push_back(ms);
                });
        for (std::thread &th : three)
            th.join();
        while (since_ms(begin) < 500)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return t;
}

// Item y: silent connections that keep the line of newcomers waiting for a slot full (4 a
// slot): 300 of them over a pool of 5,000 addresses (a new one for each connection), each
// connecting again at once when refused or dropped, on 50 slots; a trader of kHonestAddress
// signed on. Tries one after another: 20 of a second workstation of that office, 20 of
// traders of new addresses (127.2.0.1 on), and 5 rounds of a new office of three (127.3.0.1).
// Then on a gateway of its own, 100 silent connections over a pool of 1,000 (twice the
// slots): 10 traders of new addresses.
int full_line(bench_report &report, const std::string &binary)
{
    report.blank();
    report.line(
        "item y, silent connections keeping the line of newcomers full (50 slots, reconnecting at once)");
    {
        gateway_run run(binary, failing_options(50));
        const uint16_t port = run.workstation_port;
        qel_sim::workstation_client kept;
        std::unique_ptr<qel_sim::trader> user;
        uint32_t count = 0;
        if (!box_signed_on(run) || sign_on_when_possible(port, kept, user, kTraderUser, 10000, &count) < 0)
            return not_measured(report, run, "the trader of the office could not sign on");
        qel_sim::slot_holding how;
        how.addresses = qel_sim::attacker_addresses(5000);
        how.silent = true;
        how.rotate = true;
        qel_sim::reconnecting_slot_holders holders;
        holders.start(port, 300, how);
        qel_test::wait_until([&] { return holders.reconnects() >= 300; }, 10000);
        const tries second = newcomer_tries(port, 20, kNewcomerUser + 1, {kHonestAddress});
        const tries fresh = newcomer_tries(port, 20, kNewcomerUser + 101, own_addresses(20, 2));
        const tries office = office_of_three(port, 5, kNewcomerUser + 201, "127.3.0.1");
        const uint32_t reconnects = holders.reconnects();
        holders.stop();
        report.line("  300 over 5,000 addresses (%u reconnects meanwhile):", reconnects);
        report.line("    a second workstation of the office (%s): %s", kHonestAddress,
                    second.text("signed on", true).c_str());
        report.line("    goal (every try in, p90 <= 2 s): %s",
                    met(successes(second) == second.count && p90(second) <= 2000));
        report.line("    traders of new addresses: %s (%.0f %% in)", fresh.text("signed on", true).c_str(),
                    100.0 * successes(fresh) / fresh.count);
        report.line("    a new office of three (127.3.0.1): %s (%.0f %% in)",
                    office.text("signed on", true).c_str(), 100.0 * successes(office) / office.count);
        report_gateway(report, run);
    }
    gateway_run run(binary, failing_options(50));
    qel_sim::slot_holding how;
    how.addresses = qel_sim::attacker_addresses(1000);
    how.silent = true;
    how.rotate = true;
    qel_sim::reconnecting_slot_holders holders;
    holders.start(run.workstation_port, 100, how);
    qel_test::wait_until([&] { return holders.reconnects() >= 100; }, 10000);
    const tries fresh = newcomer_tries(run.workstation_port, 10, kNewcomerUser + 1, own_addresses(10, 2));
    holders.stop();
    report.line("  100 over 1,000 addresses: traders of new addresses %s",
                fresh.text("signed on", true).c_str());
    report.line("    goal (at least 8 of 10 in): %s", met(successes(fresh) >= 8));
    report_gateway(report, run);
    return 0;
}

// Item z: 60 workstations guess the password of user X (kKnownUser) over a pool of 1,000
// addresses (a new one for each connection), on 50 slots. X signed on from kHonestAddress
// earlier and signed off, and signs on again from there 10 times beside the guessing
// (signing off each time); meanwhile another user (kTraderUser), who signed on earlier from
// its own address (127.0.0.3), does the same. Then on a gateway of its own X signs on and
// stays, a quiet minute passes, the guessing starts, and X signs off and on again 10 times.
int guessed_owner(bench_report &report, const std::string &binary)
{
    const char *const other_address = "127.0.0.3";
    report.blank();
    report.line(
        "item z, 60 guessers of user %u's password over 1,000 addresses, while its owner signs on from %s "
        "(50 slots)",
        kKnownUser, kHonestAddress);
    for (const bool quiet_minute : {false, true})
    {
        gateway_run run(binary, failing_options(50));
        const uint16_t port = run.workstation_port;
        qel_sim::workstation_client kept;
        qel_sim::trader owner(kept, kKnownUser, "SECRET");
        bool signed_on = box_signed_on(run) && kept.connect("127.0.0.1", port, kHonestAddress);
        if (signed_on)
        {
            const qel_sim::trader_reply reply = owner.sign_on(10000);
            signed_on = reply.arrived && reply.error_code == 0;
        }
        if (!signed_on)
        {
            not_measured(report, run, "the owner could not sign on");
            continue;
        }
        sign_ons_of(port, kTraderUser, "", other_address, 1);
        if (!quiet_minute)
            owner.sign_off(5000);
        else
            std::this_thread::sleep_for(std::chrono::seconds(60));
        qel_sim::sign_on_flood guessing;
        start_failing(run, guessing, 60, qel_sim::attacker_addresses(1000), true);
        if (quiet_minute)
            owner.sign_off(5000);
        tries other;
        std::thread beside([&] { other = sign_ons_of(port, kTraderUser, "", other_address, 10); });
        const tries x = sign_ons_of(port, kKnownUser, "SECRET", kHonestAddress, 10);
        beside.join();
        const uint32_t guesses = guessing.refused();
        guessing.stop();
        const bool in_time = !x.millis.empty() && *std::max_element(x.millis.begin(), x.millis.end()) <= 2000;
        report.line("  %s (%u guesses refused):",
                    quiet_minute
                        ? "the owner signed on, a quiet minute, the guessing, then the owner off and on again"
                        : "the owner signed on and off, then the guessing",
                    guesses);
        report.line("    the owner from %s: %s", kHonestAddress, x.text("signed on", true).c_str());
        report.line("    goal (every try in within 2 s): %s", met(successes(x) == x.count && in_time));
        report.line("    user %u from %s: %s", kTraderUser, other_address,
                    other.text("signed on", true).c_str());
        report.line("    goal (every try in): %s", met(successes(other) == other.count));
        report_gateway(report, run);
    }
    return 0;
}

} // namespace

int main(int argc, char *argv[])
{
    const int seconds = argc > 1 ? atoi(argv[1]) : 20;
    const std::string output = argc > 2 ? argv[2] : bench_default_output("hostile_peers.txt");
    // An empty binary is this build's, so that items can be chosen without naming one.
    const std::string binary = argc > 3 && argv[3][0] != '\0' ? argv[3] : QEL_IP_BINARY;
    const std::string items = argc > 4 ? argv[4] : "0125abcdefghijklmnopqrstuvwxyz";
    bench_report report;
    report.line("hostile_peers_bench: items %s, %d s a phase; gateway %s", items.c_str(), seconds,
                binary.c_str());
    int status = 0;
    if (items.find('0') != std::string::npos)
        status |= run_together(report, seconds, binary);
    if (items.find('1') != std::string::npos)
        status |= run_item(report, "item 1, idle FIX connections", seconds, binary, kMaxClients, true,
                           [&](gateway_run &run, phase_figures &f, std::vector<std::string> &notes)
                           { idle_fix_connections(run, f, notes, seconds); });
    if (items.find('2') != std::string::npos)
        status |=
            run_item(report, "item 2, refused-connect flood and a late console", seconds, binary, 2, false,
                     [&](gateway_run &run, phase_figures &f, std::vector<std::string> &notes)
                     { refused_connect_flood(run, f, notes, seconds); });
    // A gateway that frees an idle holder's slot only at the 30 s sign-on limit lets the
    // newcomer in that late at the earliest, so this phase lasts at least 45 s.
    const uint32_t holders = 50; // on 49 free slots
    if (items.find('5') != std::string::npos)
        status |= run_item(report, "item 5, reconnecting slot holders", seconds, binary, holders, true,
                           [&](gateway_run &run, phase_figures &f, std::vector<std::string> &notes)
                           { reconnecting_holders(run, f, notes, std::max(seconds, 45), holders); });
    if (items.find('a') != std::string::npos)
    {
        holders_item item(kSlotsBesideTheTrader, 0, true);
        status |= run_probed(report,
                             "item a, a sign-on in two parts beside reconnecting holders on every free slot",
                             seconds, binary, gateway_options(), item, 100, "signed on");
    }
    if (items.find('b') != std::string::npos)
    {
        holders_item item(kSlotsBesideTheTrader, 5, false);
        status |=
            run_probed(report, "item b, a newcomer beside five more reconnecting holders than free slots",
                       seconds, binary, gateway_options(), item, 100, "signed on");
    }
    if (items.find('c') != std::string::npos)
    {
        // At most four tries a second, through both phases and the flood's start.
        const uint32_t sessions = 8 * static_cast<uint32_t>(seconds) + 80;
        gateway_options options;
        options.max_clients = 50;
        options.late_fix_users = sessions;
        late_logon_item item(sessions);
        status |= run_probed(report, "item c, a FIX Logon 100 ms after its connect beside silent connects",
                             seconds, binary, options, item, 250, "logged on");
    }
    if (items.find('d') != std::string::npos)
        status |= never_signed_on(report, seconds, binary);
    if (items.find('e') != std::string::npos)
        status |= log_folder_full(report, seconds, binary);
    if (items.find('f') != std::string::npos)
    {
        struct spread
        {
            uint32_t addresses;
            bool silent;
            uint32_t slots;
        };
        for (const spread &s : {spread{2, false, 50}, spread{10, false, 50}, spread{60, true, 60}})
        {
            qel_sim::slot_holding how;
            how.addresses = qel_sim::attacker_addresses(s.addresses);
            how.silent = s.silent;
            gateway_options options;
            options.max_clients = s.slots;
            holders_item item(s.slots - 1, 5, false, how);
            const std::string title =
                format("item f, a newcomer beside five more reconnecting holders than free slots, from %u "
                       "addresses (%s, %u slots)",
                       s.addresses, s.silent ? "silent" : "one byte each", s.slots);
            status |= run_probed(report, title.c_str(), seconds, binary, options, item, 100, "signed on");
        }
    }
    if (items.find('g') != std::string::npos)
        status |= sign_on_floods(
            report, seconds, binary,
            format(
                "item g, sign-ons that never get through: %d s of baseline, then three floods of %d s; the "
                "honest pair on %s, the attackers on 127.0.0.1",
                seconds, seconds, kHonestAddress),
            {{"sign-ons for user 0 (8 threads)", qel_sim::sign_on_attack::no_user, 8, 0, "", 0},
             {"wrong passwords for a user the host knows (4 threads)",
              qel_sim::sign_on_attack::wrong_password, 4, kKnownUser, "GUESSED", 0},
             {"second sign-ons of a signed-on user (8 threads)", qel_sim::sign_on_attack::second_sign_on, 8,
              kHostileUser, "", 0}});
    if (items.find('h') != std::string::npos)
        status |= sign_on_crowds(report, binary);
    if (items.find('i') != std::string::npos)
    {
        struct pool
        {
            uint32_t addresses;
            const char *newcomer;
        };
        for (const pool &p : {pool{200, kHonestAddress}, pool{1000, kHonestAddress},
                              pool{10000, kHonestAddress}, pool{1000, "127.0.0.3"}})
        {
            qel_sim::slot_holding how;
            how.addresses = qel_sim::attacker_addresses(p.addresses);
            how.silent = true;
            how.rotate = true;
            gateway_options options;
            options.max_clients = 50;
            holders_item item(49, 11, false, how, p.newcomer);
            const std::string title = format(
                "item i, a newcomer from %s beside 60 silent holders taking the next address of a pool of %u for "
                "each connection (50 slots)",
                p.newcomer, p.addresses);
            status |= run_probed(report, title.c_str(), seconds, binary, options, item, 100, "signed on");
        }
    }
    if (items.find('j') != std::string::npos)
        status |= sign_on_floods(
            report, seconds, binary,
            format(
                "item j, wrong passwords from pools of addresses, a new one for each connection: %d s of "
                "baseline, then two floods of %d s; the honest pair on %s, the attackers from 127.1.0.1 on",
                seconds, seconds, kHonestAddress),
            {{"wrong passwords from 200 addresses (8 threads)", qel_sim::sign_on_attack::wrong_password, 8,
              kKnownUser, "GUESSED", 200},
             {"wrong passwords from 1000 addresses (8 threads)", qel_sim::sign_on_attack::wrong_password, 8,
              kKnownUser, "GUESSED", 1000}});
    if (items.find('k') != std::string::npos)
        status |= slow_host_crowds(report, binary);
    if (items.find('l') != std::string::npos)
        status |= refused_crowds(report, binary);
    if (items.find('m') != std::string::npos)
    {
        for (const uint32_t connections : {1u, 4u})
        {
            gateway_options options;
            options.known_users.push_back({kKnownUser, "SECRET", 0});
            broken_workstation_item item(connections);
            const std::string title = format(
                "item m, honest sign-ons once a second beside a workstation of the same address retrying a "
                "wrong password on %u connection%s",
                connections, connections > 1 ? "s" : "");
            status |= run_probed(report, title.c_str(), seconds, binary, options, item, 1000, "signed on");
        }
    }
    if (items.find('n') != std::string::npos)
        status |= host_down(report, seconds, binary);
    if (items.find('o') != std::string::npos)
        status |= own_address_crowds(report, binary);
    if (items.find('p') != std::string::npos)
        status |= restart_holders(report, binary);
    if (items.find('q') != std::string::npos)
        status |= trusted_trader(report, binary);
    if (items.find('r') != std::string::npos)
        status |= trusted_silent(report, binary);
    if (items.find('s') != std::string::npos)
        status |= honest_slips(report, binary);
    if (items.find('t') != std::string::npos)
        status |= guessed_user(report, binary);
    if (items.find('u') != std::string::npos)
        status |= office_after_slip(report, binary);
    if (items.find('v') != std::string::npos)
        status |= office_beside_failures(report, binary);
    if (items.find('w') != std::string::npos)
        status |= host_fault_crowd(report, binary);
    if (items.find('x') != std::string::npos)
        status |= refused_user_flood(report, seconds, binary);
    if (items.find('y') != std::string::npos)
        status |= full_line(report, binary);
    if (items.find('z') != std::string::npos)
        status |= guessed_owner(report, binary);
    if (!report.write(output))
        fprintf(stderr, "hostile_peers_bench: cannot write %s\n", output.c_str());
    return status;
}
