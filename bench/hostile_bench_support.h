// What the end-to-end benchmarks of hostile and honest peers share (hostile_peers_bench and
// admission_bench): a gateway of its own run as a process beside the simulated host, in a
// folder of its own, with its workstation, FIX, status page and console ports, and stopped
// and started again there when an item plays a new day; the honest users who trade through
// it, the console that watches it, a newcomer's tries and the crowds of traders that sign
// on, with what came of each; what /proc says of the gateway. Every figure an item reports
// comes from here or from the simulated peers in sim/, never from the gateway's own code.
#pragma once

#include <errno.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdarg>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "bench/bench_report.h"
#include "sim/console/console_client.h"
#include "sim/fix_client/fix_client.h"
#include "sim/fix_client/fix_sample_order.h"
#include "sim/host/sim_host.h"
#include "sim/host/sim_host_box.h"
#include "sim/hostile/hostile_peers.h"
#include "sim/workstation/trader.h"
#include "sim/workstation/trader_crowd.h"
#include "support/full_log_folder.h"
#include "support/gateway_config.h"
#include "support/gateway_log.h"
#include "support/log_folder_figures.h"
#include "support/test_support.h"

namespace hostile_bench
{
typedef std::chrono::steady_clock steady;

const uint32_t kAnswerMs = 2000; // an order not answered within this counts as unanswered
const uint32_t kTraderUser = 2001;
const uint32_t kFixUser = 1001;
const uint32_t kLateFixUser = 4000;  // the sessions of Logons tried one after another are 4001 and on
const uint32_t kNewcomerUser = 5000; // newcomers at a workstation sign on as 5001 and on
const uint32_t kKnownUser = 6000;    // a user whose password the host knows
const uint32_t kCrowdUser = 7000;    // traders of a crowd sign on as 7001 and on
const uint32_t kMaxClients = 10;

inline double since_ms(steady::time_point start)
{
    return std::chrono::duration<double, std::milli>(steady::now() - start).count();
}

inline qel_sim::fix_client_fields fix_order(uint32_t id)
{
    return qel_sim::sample_new_order(std::to_string(id), qel_sim::utc_timestamp());
}

inline std::string format(const char *format, ...) __attribute__((format(printf, 1, 2)));
inline std::string format(const char *format, ...)
{
    char text[512];
    va_list args;
    va_start(args, format);
    vsnprintf(text, sizeof text, format, args);
    va_end(args);
    return text;
}

// Whether a goal was met, as the reports say it.
inline const char *met(bool ok)
{
    return ok ? "met" : "NOT met";
}

// What /proc says of the gateway: CPU seconds so far, resident and peak resident kB.
struct process_sample
{
    double cpu_seconds = 0;
    long rss_kb = 0;
    long peak_kb = 0;
};

// The fields of /proc/<pid>/stat after the process's name: its state first. None once the
// process is gone.
inline std::vector<std::string> stat_fields(int pid)
{
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    std::vector<std::string> fields;
    size_t close = text.rfind(')');
    if (close == std::string::npos)
        return fields;
    size_t at = close + 2;
    while (at < text.size())
    {
        size_t end = text.find(' ', at);
        fields.push_back(text.substr(at, end - at));
        if (end == std::string::npos)
            break;
        at = end + 1;
    }
    return fields;
}

inline process_sample sample(int pid)
{
    process_sample s;
    const std::vector<std::string> fields = stat_fields(pid);
    // utime and stime are the 14th and 15th fields, 12th and 13th after the name.
    if (fields.size() > 12)
        s.cpu_seconds =
            (std::stod(fields[11]) + std::stod(fields[12])) / static_cast<double>(sysconf(_SC_CLK_TCK));
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line))
    {
        if (line.compare(0, 6, "VmRSS:") == 0)
            s.rss_kb = std::stol(line.substr(6));
        if (line.compare(0, 6, "VmHWM:") == 0)
            s.peak_kb = std::stol(line.substr(6));
    }
    return s;
}

// Open descriptors of the gateway.
inline long descriptors(int pid)
{
    long count = 0;
    std::error_code error;
    for (std::filesystem::directory_iterator it("/proc/" + std::to_string(pid) + "/fd", error), end;
         !error && it != end; it.increment(error))
        ++count;
    return count;
}

inline uint64_t folder_bytes(const std::string &folder)
{
    uint64_t total = 0;
    std::error_code error;
    for (const auto &entry : std::filesystem::recursive_directory_iterator(folder, error))
        if (entry.is_regular_file(error))
            total += entry.file_size(error);
    return total;
}

// Latencies of one honest user in one phase.
struct orders
{
    uint32_t sent = 0;
    uint32_t answered = 0;
    std::vector<double> millis;
    void add(bool ok, double ms)
    {
        ++sent;
        if (!ok)
            return;
        ++answered;
        millis.push_back(ms);
    }
    double at(double q)
    {
        std::sort(millis.begin(), millis.end());
        return bench_percentile(millis, q);
    }
};

// How an item's gateway is set up.
struct gateway_options
{
    uint32_t max_clients = kMaxClients; // workstation slots, and users the box allows
    // FIX sessions beside the honest client's, one for each Logon a probe tries:
    // kLateFixUser + 1 and on.
    uint32_t late_fix_users = 0;
    // A log folder that can fill, mounted before the gateway starts (size of the tmpfs).
    std::string full_folder_size;
    // Users the host knows, with their passwords (it signs any other user on).
    std::vector<qel_sim::exchange_user> known_users;
    uint32_t box_users = 0; // users the box allows when not max_clients
    // The box's messages a second that the host grants (its rate control holds the rest
    // back to the next second): the simulated host's own by default.
    int16_t base_rate = qel_sim::box_options().base_rate;
    bool refuse_unknown_users = false; // the host refuses users it does not know
    // The gateway's host is a program of its own (host_process) on the configuration's
    // reserved port, started by the item; the host in the bench's process stays unused.
    bool host_program = false;
};

// The gateway with the simulated host, a workstation port, a FIX port and its status page.
struct gateway_run
{
    qel_test::temp_dir dir;
    qel_test::gateway_config config;
    std::unique_ptr<qel_test::full_log_folder> full_folder;
    std::unique_ptr<qel_test::gateway_stderr> standard_error;
    std::unique_ptr<qel_sim::sim_host> host;
    std::unique_ptr<qel_sim::sim_box_host> box;
    std::unique_ptr<qel_test::child_process> gateway;
    uint16_t workstation_port = 0, fix_port = 0, http_port = 0, interactive_port = 0, realtime_port = 0;
    uint16_t host_port = 0;           // where the gateway looks for its host
    std::vector<std::string> command; // the gateway's, run in the folder

    explicit gateway_run(const std::string &binary, const gateway_options &o = gateway_options())
    {
        qel_sim::host_options options;
        options.lifetime_ms = 3600 * 1000;
        host.reset(new qel_sim::sim_host(options));
        host->start();
        qel_sim::box_options box_options;
        box_options.box_id = 101;
        box_options.max_users = static_cast<int16_t>(o.box_users != 0 ? o.box_users : o.max_clients);
        box_options.base_rate = o.base_rate;
        qel_sim::exchange_options exchange;
        exchange.users = o.known_users;
        exchange.accept_unknown_users = !o.refuse_unknown_users;
        box.reset(new qel_sim::sim_box_host(*host, box_options, exchange));
        if (!o.host_program)
            config.values["HOST_PORT_NUMBER"] = std::to_string(host->port());
        host_port = static_cast<uint16_t>(std::stoi(config.values["HOST_PORT_NUMBER"]));
        config.values["MAX_TWS_CLIENTS"] = std::to_string(o.max_clients);
        config.values["SYSTEM_LOGGING_LEVEL"] = "EVENT";
        workstation_port = static_cast<uint16_t>(std::stoi(config.values["PORT_NUMBER"]));
        interactive_port =
            static_cast<uint16_t>(std::stoi(config.values["INTERFACE_INTERACTIVE_PORT_NUMBER"]));
        realtime_port = static_cast<uint16_t>(std::stoi(config.values["INTERFACE_REALTIME_PORT_NUMBER"]));
        std::string path = config.write(dir);
        fix_port = config.fix_port; // the configuration holds both until the gateway binds them
        http_port = config.reserve_port();
        std::string sessions = session(kFixUser);
        for (uint32_t i = 1; i <= o.late_fix_users; ++i)
            sessions += session(kLateFixUser + i);
        dir.write(config.values["FIX_FILE_PATH"],
                  "[DEFAULT]\nConnectionType=acceptor\nNicIpAddress=127.0.0.1\nSocketAcceptPort=" +
                      std::to_string(fix_port) + "\nHttpAcceptPort=" + std::to_string(http_port) +
                      "\nFileStorePath=fix_store\nFileLogPath=logs\nStartTime=00:00:00\nEndTime=00:00:00\n"
                      "HeartBtInt=30\n" +
                      sessions);
        if (!o.full_folder_size.empty())
        {
            full_folder.reset(new qel_test::full_log_folder(dir.file("logs"), o.full_folder_size));
            standard_error.reset(
                new qel_test::gateway_stderr(dir.file("qel_text_log_default.txt"), !full_folder->mounted()));
        }
        command = {binary, "-c", path};
        gateway.reset(new qel_test::child_process(command, dir.path()));
    }
    // A new day: the gateway stops in order (SIGTERM) and starts again in the same folder
    // with the same configuration, as an operator restarts it; the host and its users stay.
    // False when it did not stop within 20 s (it is killed then) or ended with an error.
    bool restart()
    {
        gateway->signal(SIGTERM);
        const qel_test::process_result stopped = gateway->wait(20000);
        gateway.reset(new qel_test::child_process(command, dir.path()));
        return !stopped.timed_out && stopped.exit_code == 0;
    }
    // With HOSTILE_BENCH_KEEP naming a folder, each gateway's folder is copied into it (as 1,
    // 2, ... in the order the gateways end), so that its logs can be read after the run.
    ~gateway_run()
    {
        if (gateway)
        {
            gateway->signal(SIGTERM);
            gateway->wait(20000);
        }
        host->stop();
        static int kept = 0;
        const char *keep = getenv("HOSTILE_BENCH_KEEP");
        std::error_code error;
        if (keep != nullptr && keep[0] != '\0')
            std::filesystem::copy(dir.path(), std::string(keep) + "/" + std::to_string(++kept),
                                  std::filesystem::copy_options::recursive, error);
    }

    static std::string session(uint32_t user)
    {
        return "[SESSION]\nBeginString=FIX.4.2\nSenderCompID=QEL\nTargetCompID=" + std::to_string(user) +
               ",MEMBR,1\n";
    }
};

// The most phases an item has: its baseline and the phases of its attacks.
const int kPhases = 6;

// The honest users: each keeps one order in flight on its own thread (with a pause after
// each answer when one is given), filing the latencies under the phase that is running.
struct honest_users
{
    std::atomic<int> phase{0};
    std::atomic<bool> stop{false};
    uint32_t pause_ms = 0;
    orders trader_orders[kPhases], fix_orders[kPhases];
    std::atomic<uint32_t> fix_reports{0};
    std::atomic<uint32_t> fix_refusals[kPhases] = {}; // business rejects among the answers
    std::mutex lock;
    std::thread trader_thread, fix_thread;

    uint32_t all_refusals() const
    {
        uint32_t sum = 0;
        for (const std::atomic<uint32_t> &r : fix_refusals)
            sum += r;
        return sum;
    }
    void pause() const
    {
        if (pause_ms > 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(pause_ms));
    }

    // The FIX user trades only when there is one.
    void start(qel_sim::trader &trader, qel_sim::fix_client *fix_client)
    {
        trader_thread = std::thread(
            [&]
            {
                while (!stop)
                {
                    qel_sim::trader_order order;
                    int at = phase;
                    auto begin = steady::now();
                    qel_sim::trader_reply reply = trader.enter(order, kAnswerMs);
                    {
                        std::lock_guard<std::mutex> guard(lock);
                        trader_orders[at].add(reply.arrived && reply.transcode == 2073, since_ms(begin));
                    }
                    pause();
                }
            });
        if (fix_client == nullptr)
            return;
        qel_sim::fix_client &fix = *fix_client;
        fix.on_message(
            [this](const qel_sim::fix_client_message &m)
            {
                // An execution report, or a reject of the order: either answers it.
                if (!m.administrative && !m.poss_resend && m.type != "h")
                    ++fix_reports;
                if (m.type == "j")
                    ++fix_refusals[phase];
            });
        fix_thread = std::thread(
            [&]
            {
                uint32_t id = 0;
                uint32_t refusals_seen = 0;
                while (!stop)
                {
                    int at = phase;
                    auto begin = steady::now();
                    // An order counts as answered when its report (or a late one's) arrives in time.
                    uint32_t wanted = fix_reports + 1;
                    bool ok = fix.send_new_order_single(fix_order(++id));
                    while (ok && fix_reports < wanted && since_ms(begin) < kAnswerMs)
                        std::this_thread::sleep_for(std::chrono::microseconds(100));
                    ok = ok && fix_reports >= wanted;
                    {
                        std::lock_guard<std::mutex> guard(lock);
                        fix_orders[at].add(ok, since_ms(begin));
                    }
                    pause();
                    // A member's order system refused for now tries again a little later.
                    if (all_refusals() != refusals_seen)
                    {
                        refusals_seen = all_refusals();
                        std::this_thread::sleep_for(std::chrono::milliseconds(10));
                    }
                }
            });
    }
    void finish()
    {
        stop = true;
        trader_thread.join();
        if (fix_thread.joinable())
            fix_thread.join();
    }
};

struct phase_figures
{
    process_sample start, end;
    uint32_t connections_start = 0, connections_end = 0, sign_ons_start = 0, sign_ons_end = 0,
             relogons_start = 0, relogons_end = 0;
    uint64_t log_start = 0, log_end = 0;
    long peak_rss = 0, peak_fds = 0;
    double seconds = 0;
};

inline void report_phase(bench_report &report, const char *name, phase_figures &f, orders &trader,
                         orders &fix, uint32_t fix_refusals)
{
    report.line("%s (%.0f s):", name, f.seconds);
    report.line("  trader orders   sent %6u  answered %6u  p50 %8.2f ms  p99 %8.2f ms", trader.sent,
                trader.answered, trader.at(0.5), trader.at(0.99));
    report.line("  FIX orders      sent %6u  answered %6u  p50 %8.2f ms  p99 %8.2f ms  (%u of the answers "
                "business rejects)",
                fix.sent, fix.answered, fix.at(0.5), fix.at(0.99), fix_refusals);
    report.line(
        "  gateway CPU     %.1f %% of one core;  resident %ld kB at the end, peak %ld kB (VmHWM %ld kB)",
        f.seconds > 0 ? 100.0 * (f.end.cpu_seconds - f.start.cpu_seconds) / f.seconds : 0, f.end.rss_kb,
        f.peak_rss, f.end.peak_kb);
    report.line("  host            connections %u (%u since the start), box sign-ons %u, relogons %u",
                f.connections_end - f.connections_start, f.connections_end, f.sign_ons_end - f.sign_ons_start,
                f.relogons_end - f.relogons_start);
    report.line("  logs written    %.1f MB (%.2f MB/min);  descriptors at the peak %ld",
                (f.log_end - f.log_start) / 1e6,
                f.seconds > 0 ? (f.log_end - f.log_start) / 1e6 * 60 / f.seconds : 0, f.peak_fds);
}

// Runs a phase of `seconds`, sampling the gateway every 100 ms.
inline void run_phase(gateway_run &run, phase_figures &f, int seconds)
{
    int pid = run.gateway->pid();
    f.start = sample(pid);
    f.connections_start = run.host->connections_accepted();
    f.sign_ons_start = run.box->state().sign_ons;
    f.relogons_start = run.box->state().relogons;
    f.log_start = folder_bytes(run.dir.file("logs"));
    auto begin = steady::now();
    while (since_ms(begin) < seconds * 1000.0)
    {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        f.peak_rss = std::max(f.peak_rss, sample(pid).rss_kb);
        f.peak_fds = std::max(f.peak_fds, descriptors(pid));
    }
    f.seconds = since_ms(begin) / 1000.0;
    f.end = sample(pid);
    f.connections_end = run.host->connections_accepted();
    f.sign_ons_end = run.box->state().sign_ons;
    f.relogons_end = run.box->state().relogons;
    f.log_end = folder_bytes(run.dir.file("logs"));
}

// The honest trader at a workstation and the FIX client, signed on and ready, from the
// local address `from` when one is given. What went wrong is in `error` (and on stderr).
struct honest_pair
{
    qel_sim::workstation_client trader_client;
    std::unique_ptr<qel_sim::trader> trader;
    std::unique_ptr<qel_sim::fix_client> fix;
    std::string error;

    // The trader tries to connect and sign on for up to `wait_ms` (the gateway may be
    // starting, or signing its box on to the host again).
    bool start(gateway_run &run, bool with_fix = true, const std::string &from = "", int wait_ms = 10000)
    {
        trader.reset(new qel_sim::trader(trader_client, kTraderUser));
        bool listening = false;
        const bool signed_on = qel_test::wait_until(
            [&]
            {
                trader_client.close();
                if (!trader_client.connect("127.0.0.1", run.workstation_port, from))
                    return false;
                listening = true;
                qel_sim::trader_reply reply = trader->sign_on(10000);
                return reply.arrived && reply.error_code == 0 && trader->system_information(10000).arrived;
            },
            wait_ms);
        if (!signed_on)
            return failed(listening ? "the trader could not sign on" : "the gateway does not listen");
        return !with_fix || start_fix(run, from, wait_ms);
    }

    // The FIX client logs on, trying again for up to `wait_ms`.
    bool start_fix(gateway_run &run, const std::string &from, int wait_ms = 10000)
    {
        qel_sim::fix_client_options options;
        options.port = run.fix_port;
        options.local_address = from;
        options.sender_comp_id = std::to_string(kFixUser) + ",MEMBR,1";
        options.target_comp_id = "QEL";
        std::string why;
        auto begin = steady::now();
        do
        {
            fix.reset(new qel_sim::fix_client(options));
            why.clear();
            if (fix->start(&why) && fix->wait_for_state(qel_sim::fix_client_state::logged_on, 10000) &&
                fix->request_journal({}) && fix->wait_for_state(qel_sim::fix_client_state::ready, 10000))
                return true;
            why += fix->logout_text();
            fix->stop();
        } while (since_ms(begin) < wait_ms);
        return failed("the FIX client is not ready: " + (why.empty() ? std::string("no Logon answer") : why));
    }

    bool failed(const std::string &why)
    {
        error = why;
        fprintf(stderr, "%s: %s\n", program_invocation_short_name, why.c_str());
        return false;
    }
};

// The party a defence protects is on this address in the lettered items, the attackers on
// others.
const char *const kHonestAddress = "127.0.0.2";

// True while the process runs (a zombie has ended).
inline bool alive(int pid)
{
    const std::vector<std::string> fields = stat_fields(pid);
    return !fields.empty() && fields[0] != "Z";
}

inline void report_gateway(bench_report &report, gateway_run &run)
{
    report.line("  gateway         %s at the end of the item",
                alive(run.gateway->pid()) ? "still running" : "had ended");
}

// The end of an item that could not be measured: why, and whether the gateway still runs.
inline int not_measured(bench_report &report, gateway_run &run, const std::string &why)
{
    report.line("  not measured: %s", why.c_str());
    report_gateway(report, run);
    return 1;
}

// How many happenings a console event stands for: one, or the count that a folded one
// carries as its extra info. The event of a sign-on the host refused (11005) carries the
// host's error code there instead (16000 and up), never a count that large.
inline uint64_t stands_for(uint16_t reason, int32_t extra)
{
    if (extra == -1 || (reason == 11005 && extra >= 16000))
        return 1;
    return static_cast<uint32_t>(extra);
}

// A console on the realtime port that reads everything the gateway sends on a thread of
// its own and files each console event under the phase that is running.
class console_watch
{
  public:
    struct events
    {
        uint32_t count = 0;
        std::map<uint16_t, uint32_t> by_reason;
        std::map<uint16_t, uint64_t> counted;           // per reason: the events and the counts they carry
        std::vector<std::pair<uint16_t, int32_t>> kept; // reason and extra info of the kept reasons
    };

    ~console_watch() { stop(); }

    // Connects and takes the day's replay (until the gateway is quiet for a second), then
    // watches. Events of the reasons in `keep` are kept one by one.
    bool start(uint16_t port, const std::vector<uint16_t> &keep = {})
    {
        m_keep = keep;
        if (!m_console.connect(port))
            return false;
        sim_console::packet packet;
        auto begin = steady::now();
        while (since_ms(begin) < 30000 &&
               m_console.receive(&packet, 1000) == sim_console::receive_result::packet)
        {
        }
        m_thread = std::thread([this] { watch(); });
        return true;
    }
    void set_phase(int phase) { m_phase = phase; }
    // Stops watching and closes the connection (a gateway may serve one console at a time).
    void stop()
    {
        m_stop = true;
        if (m_thread.joinable())
            m_thread.join();
        m_console.close();
    }
    events at(int phase)
    {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_events[phase];
    }
    bool dropped() const { return m_dropped; }

    static std::string top_reasons(const events &e, size_t most = 5)
    {
        std::vector<std::pair<uint32_t, uint16_t>> sorted;
        for (const auto &r : e.by_reason)
            sorted.push_back({r.second, r.first});
        std::sort(sorted.rbegin(), sorted.rend());
        std::string text;
        for (size_t i = 0; i < sorted.size() && i < most; ++i)
        {
            auto c = e.counted.find(sorted[i].second);
            text += format("%s%u x%u (counting %llu)", i == 0 ? "" : ", ", sorted[i].second, sorted[i].first,
                           static_cast<unsigned long long>(c == e.counted.end() ? 0 : c->second));
        }
        return text.empty() ? "none" : text;
    }

  private:
    void watch()
    {
        sim_console::packet packet;
        while (!m_stop)
        {
            sim_console::receive_result r = m_console.receive(&packet, 100);
            if (r == sim_console::receive_result::closed)
            {
                m_dropped = true;
                return;
            }
            if (r != sim_console::receive_result::packet ||
                packet.transcode() != sim_console::TC_KOVA_LOG_MESSAGE)
                continue;
            const sim_console::log_event event = sim_console::decode_log_event(packet);
            const uint16_t reason = event.reason_code;
            const int32_t extra = static_cast<int32_t>(event.extra_info);
            std::lock_guard<std::mutex> guard(m_lock);
            events &e = m_events[m_phase];
            ++e.count;
            ++e.by_reason[reason];
            e.counted[reason] += stands_for(reason, extra);
            if (std::find(m_keep.begin(), m_keep.end(), reason) != m_keep.end())
                e.kept.push_back({reason, extra});
        }
    }

    sim_console::console_client m_console;
    std::vector<uint16_t> m_keep;
    std::thread m_thread;
    std::atomic<bool> m_stop{false};
    std::atomic<bool> m_dropped{false};
    std::atomic<int> m_phase{0};
    std::mutex m_lock;
    events m_events[kPhases];
};

// What a probe's tries came to in one phase, by outcome.
struct tries
{
    uint32_t count = 0;
    std::map<std::string, uint32_t> outcomes;
    std::vector<double> millis; // of the tries that succeeded

    std::string text(const char *success, bool p90 = false) const
    {
        auto ok = outcomes.find(success);
        std::string t = format("%u of %u %s", ok == outcomes.end() ? 0 : ok->second, count, success);
        for (const auto &o : outcomes)
            if (o.first != success)
                t += format(", %u %s", o.second, o.first.c_str());
        if (!millis.empty())
        {
            std::vector<double> sorted = millis;
            std::sort(sorted.begin(), sorted.end());
            if (p90)
                t += format("; those took p50 %.0f ms, p90 %.0f ms, max %.0f ms",
                            bench_percentile(sorted, 0.5), bench_percentile(sorted, 0.9), sorted.back());
            else
                t += format("; those took p50 %.0f ms, max %.0f ms", bench_percentile(sorted, 0.5),
                            sorted.back());
        }
        return t;
    }
};

// A newcomer at a workstation from kHonestAddress (or `from`): connects, signs on (the
// sign-on frame in two parts `split_ms` apart when not 0) and signs off again once in.
inline std::string newcomer_sign_on(uint16_t port, uint32_t user, uint32_t split_ms, double *ms,
                                    const char *from = kHonestAddress)
{
    auto begin = steady::now();
    qel_sim::workstation_client client;
    client.faults().mid_frame_pause_ms = split_ms;
    qel_sim::trader newcomer(client, user);
    if (!client.connect("127.0.0.1", port, from))
        return "not connected";
    qel_sim::trader_reply reply = newcomer.sign_on(5000);
    if (reply.arrived && reply.error_code == 0)
    {
        *ms = since_ms(begin);
        newcomer.sign_off(5000);
        return "signed on";
    }
    if (reply.arrived)
        return format("refused (error %d)", reply.error_code);
    if (client.peer_closed())
        return client.invitations() == 0 ? "closed before the invitation" : "closed";
    return "not answered in 5 s";
}

// `count` newcomers try to sign on one after another, each at least 500 ms after the one
// before began, newcomer n from from[n modulo their number]: what they came to.
inline tries newcomer_tries(uint16_t port, uint32_t count, uint32_t first_user,
                            const std::vector<std::string> &from)
{
    tries t;
    for (uint32_t n = 0; n < count; ++n)
    {
        auto begin = steady::now();
        double ms = 0;
        const std::string outcome =
            newcomer_sign_on(port, first_user + n, 0, &ms, from[n % from.size()].c_str());
        ++t.count;
        ++t.outcomes[outcome];
        if (outcome == "signed on")
            t.millis.push_back(ms);
        while (since_ms(begin) < 500)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return t;
}

// `count` sign-ons of `user` with `password` from `from`, each at least 500 ms after the one
// before began, each waiting up to 10 s for its answer and signing off once in.
inline tries sign_ons_of(uint16_t port, uint32_t user, const char *password, const char *from, uint32_t count)
{
    tries t;
    for (uint32_t n = 0; n < count; ++n)
    {
        auto begin = steady::now();
        qel_sim::workstation_client client;
        qel_sim::trader person(client, user, password);
        qel_sim::trader_reply reply;
        if (client.connect("127.0.0.1", port, from))
            reply = person.sign_on(10000);
        const std::string outcome = !reply.arrived
                                        ? (client.peer_closed() ? "closed" : "not answered in 10 s")
                                    : reply.error_code != 0 ? format("refused (error %d)", reply.error_code)
                                                            : "signed on";
        ++t.count;
        ++t.outcomes[outcome];
        if (outcome == "signed on")
        {
            t.millis.push_back(since_ms(begin));
            person.sign_off(5000);
        }
        while (since_ms(begin) < 500)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return t;
}

inline uint32_t successes(const tries &t)
{
    auto ok = t.outcomes.find("signed on");
    return ok == t.outcomes.end() ? 0 : ok->second;
}

inline double p90(const tries &t)
{
    std::vector<double> sorted = t.millis;
    std::sort(sorted.begin(), sorted.end());
    return bench_percentile(sorted, 0.9);
}

// A trader from kHonestAddress (or `from`) who tries to sign on again each time the gateway
// refuses its connection, for up to `limit_ms`: how long it took (< 0: it did not get in) and how
// many tries. Signed on, it stays so on `client`.
inline double sign_on_when_possible(uint16_t port, qel_sim::workstation_client &client,
                                    std::unique_ptr<qel_sim::trader> &user, uint32_t user_id,
                                    uint32_t limit_ms, uint32_t *tries, const char *from = kHonestAddress)
{
    auto begin = steady::now();
    *tries = 0;
    while (since_ms(begin) < limit_ms)
    {
        ++*tries;
        client.close();
        user.reset(new qel_sim::trader(client, user_id));
        if (!client.connect("127.0.0.1", port, from))
        {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            continue;
        }
        qel_sim::trader_reply reply = user->sign_on(5000);
        if (reply.arrived && reply.error_code == 0)
            return since_ms(begin) / 1000.0;
        if (reply.arrived)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return -1;
}

// What a crowd's console events about a reason say (items k and l): the events, and the
// happenings they stand for, in all and naming each user.
struct crowd_events
{
    uint32_t events = 0;
    uint64_t counted = 0;
    std::map<uint32_t, uint64_t> by_user;

    crowd_events(const gateway_run &run, uint16_t reason)
    {
        for (const qel_test::console_event &e : qel_test::day_console_events(run.dir))
        {
            if (e.reason != reason)
                continue;
            const uint64_t n = stands_for(reason, e.extra);
            ++events;
            counted += n;
            by_user[e.user] += n;
        }
    }
};

// A crowd's sign-on times, in ms from the release of its sign-ons: those that signed on.
inline std::vector<double> sign_on_millis(const qel_sim::trader_crowd &crowd)
{
    std::vector<double> millis;
    for (const qel_sim::crowd_member &m : crowd.members())
        if (m.signed_on)
            millis.push_back(m.sign_on_ms);
    std::sort(millis.begin(), millis.end());
    return millis;
}

// Addresses of honest parties other than kHonestAddress and the attackers' (127.1/16):
// `count` of 127.<net>/16 from the `first`-th on, one for each party.
inline std::vector<std::string> own_addresses(uint32_t count, uint32_t net, uint32_t first = 0)
{
    std::vector<std::string> addresses;
    for (uint32_t i = first; i < first + count; ++i)
        addresses.push_back(format("127.%u.%u.%u", net, i / 250, i % 250 + 1));
    return addresses;
}

// Addresses of a pool wider than 127.1/16 holds: `count` from 127.16.0.1 on, 250 of each /24
// and 250 /24s of each /16, apart from every honest party's.
inline std::vector<std::string> pool_addresses(uint32_t count)
{
    std::vector<std::string> addresses;
    for (uint32_t i = 0; i < count; ++i)
        addresses.push_back(format("127.%u.%u.%u", 16 + i / 62500, i / 250 % 250, i % 250 + 1));
    return addresses;
}

// Workstations whose sign-ons fail (a wrong password for kKnownUser, or user 0), one
// connection each, reconnecting when closed: `threads` of them from `addresses` (rotating:
// a new one of them for each connection). Under way when this returns.
inline void start_failing(gateway_run &run, qel_sim::sign_on_flood &flood, uint32_t threads,
                          const std::vector<std::string> &addresses, bool rotate,
                          qel_sim::sign_on_attack attack = qel_sim::sign_on_attack::wrong_password)
{
    qel_sim::sign_on_flood_options o;
    o.attack = attack;
    o.user_id = attack == qel_sim::sign_on_attack::wrong_password ? kKnownUser : 0;
    o.password = "GUESSED";
    o.threads = threads;
    o.addresses = addresses;
    o.rotate = rotate;
    flood.start(run.workstation_port, o);
    qel_test::wait_until([&] { return flood.refused() >= std::min(threads, 20u); }, 5000);
}

// A gateway of `slots` slots whose host knows kKnownUser's password.
inline gateway_options failing_options(uint32_t slots)
{
    gateway_options options;
    options.max_clients = slots;
    options.known_users.push_back({kKnownUser, "SECRET", 0});
    return options;
}

// The box's messages a second that the host grants beside a crowd, so that its rate control
// spreads no crowd's sign-ons over seconds.
const int16_t kCrowdRate = 1000;
// The box signs on before an item's crowd, with a user and an address that play no other part.
const char *const kWarmUpAddress = "127.0.0.9";
const uint32_t kWarmUpUser = 2900;

// A user of kWarmUpAddress signs on and off, so that the box is signed on to the host.
inline bool box_signed_on(gateway_run &run)
{
    qel_sim::workstation_client client;
    std::unique_ptr<qel_sim::trader> user;
    uint32_t tries = 0;
    if (sign_on_when_possible(run.workstation_port, client, user, kWarmUpUser, 30000, &tries,
                              kWarmUpAddress) < 0)
        return false;
    user->sign_off(5000);
    return true;
}

// One trader of an office signs on with a wrong password: true when the host refused it.
inline bool typo(uint16_t port, uint32_t user, const char *from, uint32_t wait_ms)
{
    qel_sim::workstation_client client;
    qel_sim::trader wrong(client, user, "TYPO");
    if (!client.connect("127.0.0.1", port, from))
        return false;
    const qel_sim::trader_reply reply = wrong.sign_on(wait_ms);
    return reply.arrived && reply.error_code != 0;
}

// What came of a crowd that arrived as trader_crowd::arrive_and_sign_on says: the sign-on
// times of those signed on (from their arrival), those that connected more than once, and
// the connections the gateway closed as not signed on (11027: at its 30 s for a sign-on, or
// for a newcomer that took the slot), those the console's events name the crowd's users in.
struct office_figures
{
    uint32_t count = 0, signed_on = 0, retried = 0;
    uint64_t cut = 0, cut_all = 0; // naming the crowd's users; and in all (user 0 too)
    std::vector<double> millis;    // sorted
    double last() const { return millis.empty() ? 0 : millis.back(); }
    bool all_in() const { return signed_on == count; }
};

inline office_figures office_outcome(gateway_run &run, const qel_sim::trader_crowd &office)
{
    office_figures f;
    f.count = static_cast<uint32_t>(office.members().size());
    f.signed_on = office.signed_on();
    f.millis = sign_on_millis(office);
    // A cut's folded count goes out a second after the cut.
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    const crowd_events cut(run, 11027);
    f.cut_all = cut.counted;
    for (const qel_sim::crowd_member &m : office.members())
    {
        f.retried += m.tries > 1 ? 1 : 0;
        auto found = cut.by_user.find(m.user);
        f.cut += found == cut.by_user.end() ? 0 : found->second;
    }
    return f;
}

inline office_figures office_arrives(gateway_run &run, qel_sim::trader_crowd &office, uint32_t interval_ms,
                                     uint32_t limit_ms)
{
    office.arrive_and_sign_on(interval_ms, limit_ms);
    return office_outcome(run, office);
}

inline std::string office_text(const office_figures &f)
{
    return format(
        "%u of %u signed on (%u connecting more than once); closed as not signed on (11027, the 30 s cut or a "
        "slot taken): %llu naming them, %llu in all; p50 %.0f ms, p90 %.0f ms, the last %.0f ms",
        f.signed_on, f.count, f.retried, static_cast<unsigned long long>(f.cut),
        static_cast<unsigned long long>(f.cut_all), bench_percentile(f.millis, 0.5),
        bench_percentile(f.millis, 0.9), f.last());
}

// A gateway of `slots` slots for an office's crowd: the host knows the crowd's users
// (kCrowdUser + 1 on) and `broken` users of broken workstations (kKnownUser on), all with
// "SECRET", and grants kCrowdRate messages a second.
inline gateway_options office_options(uint32_t slots, uint32_t crowd, uint32_t broken)
{
    gateway_options options;
    options.max_clients = slots;
    options.box_users = slots; // the gateway takes no box of more users than it has slots
    options.base_rate = kCrowdRate;
    for (uint32_t i = 1; i <= crowd; ++i)
        options.known_users.push_back({kCrowdUser + i, "SECRET", 0});
    for (uint32_t i = 0; i < std::max(broken, 1u); ++i)
        options.known_users.push_back({kKnownUser + i, "SECRET", 0});
    return options;
}

// Item u: an office of 100 traders behind one address (kHonestAddress) signs on after a slip
// of the office: one of them mistyped the password first (the host refused it), or a broken
// workstation of the office retries a stale password for a user of its own, as fast as it is
// answered (refused once before the office starts, and on beside it). The host answers

} // namespace hostile_bench
