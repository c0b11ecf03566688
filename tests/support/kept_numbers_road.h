// FIX clients that keep their sequence numbers, as a member's order system does (the
// engine's initiator with a file store, no ResetOnLogon, trying again every second), met by a
// gateway that restarts, stops for a while, loses its host for good, or refuses Logons while
// its FIX store cannot be made. Each disruption is played on the gateway binary given (the
// end-to-end suite's, or each build's in a benchmark) and told by what the client saw: whether
// it logged on again and at which try, whether the first Logon answered logged it on, whether
// it traded, what came ahead of a Logon answer and whether the gap was asked for after it.
#pragma once

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "sim/fix_client/fix_client.h"
#include "sim/fix_client/fix_sample_order.h"
#include "support/fix_road.h"
#include "support/fix_text.h"
#include "support/full_log_folder.h"
#include "support/host_link_proxy.h"
#include "support/qelmon_market.h"

namespace qel_test
{

struct kept_numbers_outcome
{
    bool logged_on = false;       // logged on again after the disruption
    int tries = 0;                // Logons sent after the disruption until then
    int answers = 0;              // Logon answers received after the disruption until then
    bool traded = false;          // an order of its own answered afterwards
    bool queued_answered = false; // the order queued while refused answered (that disruption)
    std::string queued_answer;    // that answer's type and text
    size_t ahead_of_answer = 0;   // messages but a Heartbeat or a refusal ahead of a Logon answer
    size_t gaps_asked = 0;        // ResendRequests received after a Logon answer
    std::string detail;           // what went wrong, for a failure's message

    bool logged_on_at_first_answer() const { return logged_on && answers == 1; }
};

// The engine's logs in `folder` whose names hold `name_part`, their lines in order, each
// without its time ("time : text", "|" for SOH).
inline std::vector<std::string> engine_log_lines(const std::string &folder, const std::string &name_part)
{
    std::vector<std::string> messages;
    std::vector<std::string> names;
    std::error_code error;
    for (const std::filesystem::directory_entry &entry : std::filesystem::directory_iterator(folder, error))
        if (entry.path().filename().string().find(name_part) != std::string::npos)
            names.push_back(entry.path().string());
    std::sort(names.begin(), names.end());
    for (const std::string &file : names)
    {
        std::istringstream lines(read_file(file));
        std::string line;
        while (std::getline(lines, line))
        {
            const size_t at = line.find(" : ");
            if (at == std::string::npos)
                continue;
            std::string text = "|" + line.substr(at + 3);
            for (char &c : text)
                if (c == '\x01')
                    c = '|';
            messages.push_back(text);
        }
    }
    return messages;
}

// The client's own messages log.
inline std::vector<std::string> client_messages(const std::string &work_folder)
{
    return engine_log_lines(work_folder + "/log", ".messages.");
}

// What came ahead of each Logon answer the client received, and the gaps asked for after one,
// from the client's messages log.
inline void read_logon_order(const std::string &work_folder, kept_numbers_outcome *o)
{
    bool awaiting = false;
    for (const std::string &m : client_messages(work_folder))
    {
        const std::string type = fix_field(m, 35);
        if (fix_field(m, 49) != fix_road::gateway_comp_id)
        {
            if (type == "A")
                awaiting = true;
            continue;
        }
        if (type == "A")
            awaiting = false;
        else if (awaiting && type != "0" && type != "5")
        {
            ++o->ahead_of_answer;
            o->detail += " ahead of a Logon answer: " + m;
        }
        else if (!awaiting && type == "2")
            ++o->gaps_asked;
    }
}

// A member's order system on the road: the engine's initiator with its file store in a
// folder of its own, keeping its numbers, trying again a second after each end.
class member_client
{
  public:
    member_client(const fix_road &road, uint32_t user, const std::string &work_folder)
    {
        m_options = road.client_options<qel_sim::fix_client_options>(user);
        m_options.keep_sequence_numbers = true;
        m_options.work_folder = work_folder;
        m_options.reconnect_interval_seconds = 1;
        m_options.logon_timeout_seconds = 30;
        m_client.reset(new qel_sim::fix_client(m_options));
    }
    bool start(std::string *error) { return m_client->start(error); }
    qel_sim::fix_client &client() { return *m_client; }
    const std::string &work_folder() const { return m_options.work_folder; }

    // Ready (journal asked for and replayed) and one order answered, within timeout_ms.
    bool trades(uint32_t timeout_ms, std::string *detail)
    {
        if (!wait_until([&] { return m_client->state() == qel_sim::fix_client_state::logged_on; },
                        static_cast<int>(timeout_ms)) ||
            !m_client->request_journal({}) ||
            !m_client->wait_for_state(qel_sim::fix_client_state::ready, timeout_ms))
        {
            *detail += std::string(" not ready (") + qel_sim::fix_client_state_name(m_client->state()) + ")";
            return false;
        }
        const size_t before = of_type(*m_client, "8").size();
        const std::string id = std::to_string(++m_orders);
        if (!m_client->send_new_order_single(
                qel_sim::sample_new_order("77" + id, qel_sim::utc_timestamp())) ||
            !wait_until([&] { return of_type(*m_client, "8").size() > before; },
                        static_cast<int>(timeout_ms)))
        {
            *detail += " its order unanswered";
            return false;
        }
        return true;
    }

    // Marks the disruption's start: what follows counts from here.
    void disrupted()
    {
        m_tries_before = m_client->logons_sent();
        m_logons_before = m_client->logons();
        m_answers_before = answers();
    }

    // Waits for the client to log on again; then whether it trades.
    kept_numbers_outcome outcome(uint32_t timeout_ms)
    {
        kept_numbers_outcome o;
        o.logged_on =
            wait_until([&] { return m_client->logons() > m_logons_before; }, static_cast<int>(timeout_ms));
        o.tries = m_client->logons_sent() - m_tries_before;
        o.answers = answers() - m_answers_before;
        if (o.logged_on)
            o.traded = trades(timeout_ms, &o.detail);
        else
            o.detail += " never logged on again (" + std::to_string(o.tries) + " Logons, state " +
                        qel_sim::fix_client_state_name(m_client->state()) + ")";
        read_logon_order(m_options.work_folder, &o);
        return o;
    }

  private:
    int answers() const
    {
        int n = 0;
        for (const qel_sim::fix_client_message &m : m_client->received())
            n += m.type == "A" ? 1 : 0;
        return n;
    }

    qel_sim::fix_client_options m_options;
    std::unique_ptr<qel_sim::fix_client> m_client;
    int m_orders = 0;
    int m_tries_before = 0;
    int m_logons_before = 0;
    int m_answers_before = 0;
};

// The member of every disruption.
const uint32_t k_kept_numbers_user = 1001;

// A road of that one member, its gateway not started yet.
inline std::unique_ptr<fix_road> kept_numbers_road()
{
    return std::unique_ptr<fix_road>(new fix_road({k_kept_numbers_user}, qel_sim::box_options(),
                                                  qel_sim::exchange_options(), {}, "", false));
}

// An order the member's order system takes while its Logons are refused: its engine numbers
// it and keeps it to send once asked. Returns its number once the member has tried again.
inline int order_queued_while_refused(member_client &member, const std::string &cl_ord_id,
                                      uint32_t timeout_ms)
{
    const int number = member.client().next_sent_number();
    member.client().send_new_order_single(qel_sim::sample_new_order(cl_ord_id, qel_sim::utc_timestamp()));
    const int tries = member.client().logons_sent();
    wait_until([&] { return member.client().logons_sent() > tries; }, static_cast<int>(timeout_ms));
    return number;
}

// The member logs on and trades; the outcome says why it did not.
inline bool member_trading(member_client &member, uint32_t timeout_ms, kept_numbers_outcome *o)
{
    std::string error;
    if (!member.start(&error))
    {
        o->detail = "the client did not start: " + error;
        return false;
    }
    if (!member.trades(timeout_ms, &o->detail))
    {
        o->detail = "before the disruption:" + o->detail;
        return false;
    }
    return true;
}

// The gateway stopped, the member trying every second while it is down, and started again.
inline kept_numbers_outcome kept_numbers_after_stop_with_tries(const std::string &gateway,
                                                               uint32_t timeout_ms)
{
    kept_numbers_outcome o;
    std::unique_ptr<fix_road> road = kept_numbers_road();
    road->start(gateway);
    member_client member(*road, k_kept_numbers_user, road->dir.file("order_system"));
    if (!member_trading(member, timeout_ms, &o))
        return o;
    member.disrupted();
    road->stop();
    std::this_thread::sleep_for(std::chrono::seconds(3)); // its connects refused meanwhile
    road->start(gateway);
    return member.outcome(timeout_ms);
}

// The gateway restarted by qelmon after a console's restart request.
inline kept_numbers_outcome kept_numbers_after_console_restart(const std::string &gateway,
                                                               const std::string &qelmon, uint32_t timeout_ms)
{
    kept_numbers_outcome o;
    qelmon_market market(kept_numbers_road(), gateway, qelmon);
    if (!market.start(&o.detail))
        return o;
    member_client member(market.road(), k_kept_numbers_user, market.road().dir.file("order_system"));
    if (!member_trading(member, timeout_ms, &o))
        return o;
    member.disrupted();
    if (market.stop(stop_kind::console_restart, &o.detail))
        o = member.outcome(timeout_ms);
    return o;
}

// A road whose host link runs through a relay that a test cuts: the host gone for good (no
// session recovery), every user logged off, each Logon refused until it is back.
struct outage_road
{
    std::unique_ptr<fix_road> road = kept_numbers_road();
    host_link_proxy proxy{road->host->port()};

    bool start(const std::string &gateway, std::string *detail)
    {
        if (!proxy.start())
        {
            *detail = "the host link proxy did not start";
            return false;
        }
        const std::string settings_file = road->config.values["FIX_FILE_PATH"];
        const std::string settings = road->dir.read(settings_file);
        road->config.values["HOST_PORT_NUMBER"] = std::to_string(proxy.port());
        road->config_file = road->config.write(road->dir);
        road->dir.write(settings_file, settings);
        road->start(gateway);
        return true;
    }
};

// The exchange host gone until the box is logged off (no session recovery), every user with
// it, the member trying every second meanwhile; then the host back.
inline kept_numbers_outcome kept_numbers_after_host_outage(const std::string &gateway, uint32_t timeout_ms)
{
    kept_numbers_outcome o;
    outage_road outage;
    if (!outage.start(gateway, &o.detail))
        return o;
    fix_road *road = outage.road.get();
    host_link_proxy &proxy = outage.proxy;
    member_client member(*road, k_kept_numbers_user, road->dir.file("order_system"));
    if (!member_trading(member, timeout_ms, &o))
        return o;
    member.disrupted();
    proxy.cut();
    if (!wait_until([&] { return member.client().state() == qel_sim::fix_client_state::logged_out; }, 60000))
    {
        o.detail = "the member was never logged off in the outage";
        return o;
    }
    std::this_thread::sleep_for(std::chrono::seconds(3)); // its Logons meet a gateway without host
    proxy.restore();
    return member.outcome(timeout_ms);
}

// A first start whose FIX store cannot be made (fix_store/ full on a disk of its own): each
// Logon of the member is refused unanswered; meanwhile its order system takes an order
// (ClOrdID 4242), which its engine numbers and keeps to send once asked; then the disk has
// room. The order must be answered: taken, or rejected with a reason.
inline kept_numbers_outcome kept_numbers_after_refusals(const std::string &gateway, uint32_t timeout_ms)
{
    kept_numbers_outcome o;
    std::unique_ptr<fix_road> road = kept_numbers_road();
    const std::string store = road->dir.file("fix_store");
    mkdir(store.c_str(), 0700);
    full_log_folder disk(store, "4m");
    if (!disk.mounted() || !disk.fill(0, &o.detail))
    {
        o.detail = "no full disk may be mounted here " + o.detail;
        return o;
    }
    road->start(gateway);
    member_client member(*road, k_kept_numbers_user, road->dir.file("order_system"));
    member.disrupted();
    std::string error;
    if (!member.start(&error))
    {
        o.detail = "the client did not start: " + error;
        return o;
    }
    if (!wait_until([&] { return member.client().logons_sent() >= 2; }, static_cast<int>(timeout_ms)))
    {
        o.detail = "the member never tried twice";
        return o;
    }
    const int order_number = order_queued_while_refused(member, "4242", timeout_ms);
    disk.free_space(0, &error);
    o = member.outcome(timeout_ms);
    o.queued_answered = wait_until(
        [&]
        {
            for (const qel_sim::fix_client_message &m : member.client().received())
                if ((m.type == "8" && fix_field(m.text, 11) == "4242") ||
                    ((m.type == "j" || m.type == "3") &&
                     fix_field(m.text, 45) == std::to_string(order_number)))
                {
                    o.queued_answer = "35=" + m.type + " " + fix_field(m.text, 58);
                    return true;
                }
            return false;
        },
        static_cast<int>(timeout_ms));
    if (!o.queued_answered)
        o.detail += " the order 4242 (34=" + std::to_string(order_number) + ") was never answered";
    return o;
}

// sim_fix_client -k, a run a session with its numbers kept in its work folder: logged on and
// waiting when the gateway is stopped under it, then run again once the gateway is back.
inline kept_numbers_outcome kept_numbers_sim_client_across_restart(const std::string &gateway,
                                                                   const std::string &sim_fix_client,
                                                                   uint32_t timeout_ms)
{
    kept_numbers_outcome o;
    std::unique_ptr<fix_road> road = kept_numbers_road();
    road->start(gateway);
    const std::string folder = road->dir.file("order_system");
    const std::vector<std::string> command = {sim_fix_client,
                                              "-p",
                                              std::to_string(road->fix_port),
                                              "-s",
                                              fix_road::session_of(k_kept_numbers_user),
                                              "-t",
                                              fix_road::gateway_comp_id,
                                              "-f",
                                              folder,
                                              "-k",
                                              "-n",
                                              "1"};
    std::vector<std::string> waiting = command;
    for (const char *more : {"-B", "-w", "120000"})
        waiting.push_back(more); // no broadcast comes: it waits until its session ends
    child_process first(waiting, road->dir.path());
    const auto answered = [&]
    {
        for (const std::string &m : client_messages(folder))
            if (fix_field(m, 49) == fix_road::gateway_comp_id && fix_field(m, 35) == "8")
                return true;
        return false;
    };
    if (!wait_until(answered, static_cast<int>(timeout_ms)))
    {
        o.detail = "the first run never traded: " + first.wait(1000).output;
        return o;
    }
    road->stop();
    const process_result ended = first.wait(static_cast<int>(timeout_ms));
    if (ended.timed_out)
        o.detail = "the first run went on after its session ended;";
    const size_t answers_before = [&]
    {
        size_t n = 0;
        for (const std::string &m : client_messages(folder))
            n += fix_field(m, 49) == fix_road::gateway_comp_id && fix_field(m, 35) == "A" ? 1 : 0;
        return n;
    }();
    road->start(gateway);
    const process_result again = run_process(command, road->dir.path(), static_cast<int>(timeout_ms) + 60000);
    o.tries = 1;
    o.logged_on = again.output.find("road: Logon answered") != std::string::npos;
    o.traded = again.exit_code == 0;
    for (const std::string &m : client_messages(folder))
        o.answers += fix_field(m, 49) == fix_road::gateway_comp_id && fix_field(m, 35) == "A" ? 1 : 0;
    o.answers -= static_cast<int>(answers_before);
    read_logon_order(folder, &o);
    if (!o.traded)
        o.detail += " the second run: " + again.output;
    return o;
}

} // namespace qel_test
