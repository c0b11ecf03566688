// Orders sent at a steady pace across the gateway's stops, as the end-to-end suites and the
// stop benchmark play them. The gateway runs under qelmon on the simulated host; beside it a
// member's FIX order system (the engine's initiator, file store, keeping its numbers, trying
// again every second) and a trader at a workstation each send an order every 20 ms while
// their sessions are up, through one kind of stop several times over: a console's restart
// request (8000), qelmon's stop and a new start (-a STOP, then -a RUN), or a SIGTERM to the
// gateway (qelmon starts it again). Afterwards every order is told by what its sender
// received and what the host holds: answered (entered, and the sender told so), rejected
// with a reason, or lost; and whether the host holds it twice, or the host and the sender
// disagree. The gateway's refusal lines are counted beside the refusals the senders got.
#pragma once

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "sim/fix_client/fix_client.h"
#include "sim/fix_client/fix_sample_order.h"
#include "sim/workstation/trader.h"
#include "sim/workstation/workstation_client.h"
#include "support/fix_road.h"
#include "support/fix_text.h"
#include "support/gateway_log.h"
#include "support/kept_numbers_road.h"
#include "support/qelmon_market.h"
#include "support/test_support.h"
#include "support/workstation_trader.h"

namespace qel_test
{

// One sender's orders across the stops.
struct stop_orders_counts
{
    uint32_t sent = 0;          // orders that left the sender
    uint32_t answered = 0;      // entered at the host and the sender told so
    uint32_t rejected = 0;      // refused with a reason (a Text, or the exchange's error code)
    uint32_t lost = 0;          // neither, once all is quiet
    uint32_t entered_twice = 0; // orders the host holds more than once
    uint32_t disagreeing = 0;   // the host holds it and the sender was told it was refused or
                                // nothing, or the sender was told it was entered and the host
                                // does not hold it
    uint32_t asked_again = 0;   // FIX: sent again (43=Y) as the gateway asked after a restart
    uint32_t via_journal = 0;   // confirmed only by a journal download
    // Refusals saying the system cannot take the order now (at a stop, or as the FIX
    // allowance refuses one now and then), as the sender got them.
    uint32_t not_ready_refusals = 0;
    // FIX: refusals the sender got only as the gateway resent them after its restart (43=Y):
    // their orders crossed the gateway's Logout, and their numbers were taken.
    uint32_t resent_refusals = 0;
    std::string detail; // what went wrong, for a failure's message
};

struct stop_orders_outcome
{
    stop_kind kind = stop_kind::sigterm;
    int stops = 0; // stops played through (the gateway back and both senders trading again)
    stop_orders_counts fix;
    stop_orders_counts workstation;
    // The gateway's lines of such refusals, every process: at a stop, and by the allowance.
    size_t stop_refusal_lines = 0;
    size_t allowance_refusal_lines = 0;
    std::string detail;
};

// The members of the road: the FIX user's session, the trader's user id.
const uint32_t k_stop_fix_user = 1001;
const uint32_t k_stop_trader_user = 2001;
const int32_t k_stop_first_price = 1000000; // the n-th order of the trader has this price + n

// The member's order system: an order every 20 ms while its session is ready, a journal
// asked for after each Logon answer. What it sent and received is read back from its
// messages log.
class stop_fix_member
{
  public:
    stop_fix_member(const fix_road &road, const std::string &work_folder)
    {
        qel_sim::fix_client_options options =
            road.client_options<qel_sim::fix_client_options>(k_stop_fix_user);
        options.keep_sequence_numbers = true;
        options.work_folder = work_folder;
        options.reconnect_interval_seconds = 1;
        options.logon_timeout_seconds = 30;
        m_folder = work_folder;
        m_client.reset(new qel_sim::fix_client(options));
    }
    ~stop_fix_member() { finish(); }

    bool start(std::string *error)
    {
        if (!m_client->start(error))
            return false;
        m_thread = std::thread([this] { pace(); });
        return true;
    }
    void sending(bool on) { m_sending = on; }
    // Answers to its orders as they happen (a journal's replay left out).
    size_t answers() const
    {
        size_t n = 0;
        for (const qel_sim::fix_client_message &m : m_client->received())
            n += (m.type == "8" && !m.poss_resend) || m.type == "j" ? 1 : 0;
        return n;
    }
    bool ready() const { return m_client->state() == qel_sim::fix_client_state::ready; }
    void finish()
    {
        m_done = true;
        if (m_thread.joinable())
            m_thread.join();
    }
    const std::string &folder() const { return m_folder; }
    qel_sim::fix_client &client() { return *m_client; }

  private:
    void pace()
    {
        int journal_asked_at = 0;
        uint32_t next = 0;
        while (!m_done)
        {
            const qel_sim::fix_client_state state = m_client->state();
            if (state == qel_sim::fix_client_state::logged_on && m_client->logons() != journal_asked_at)
            {
                journal_asked_at = m_client->logons();
                m_client->request_journal({});
            }
            else if (state == qel_sim::fix_client_state::ready && m_sending)
                m_client->send_new_order_single(
                    qel_sim::sample_new_order(std::to_string(++next), qel_sim::utc_timestamp()));
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }

    std::string m_folder;
    std::unique_ptr<qel_sim::fix_client> m_client;
    std::thread m_thread;
    std::atomic<bool> m_done{false};
    std::atomic<bool> m_sending{true};
};

// The trader: signs on (again after each end of its connection) and enters an order every
// 20 ms, each waited for until its answer or the connection's end.
class stop_trader
{
  public:
    explicit stop_trader(uint16_t port) : m_port(port) {}
    ~stop_trader() { finish(); }

    void start()
    {
        m_thread = std::thread([this] { pace(); });
    }
    void sending(bool on) { m_sending = on; }
    void finish()
    {
        m_done = true;
        if (m_thread.joinable())
            m_thread.join();
    }
    size_t answers() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_answers.size();
    }
    // By order number n: what answered it (2073, or the refusal's transcode), and its error code.
    struct answer
    {
        int16_t transcode = 0;
        int16_t error_code = 0;
    };
    std::set<uint32_t> sent() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_sent;
    }
    std::map<uint32_t, answer> answers_by_order() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_answers;
    }
    std::set<uint32_t> in_journal() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_journal;
    }

  private:
    void pace()
    {
        uint32_t next = 1;
        while (!m_done)
        {
            qel_sim::workstation_client client;
            qel_sim::trader trader(client, k_stop_trader_user);
            if (!client.connect("127.0.0.1", m_port) || !answered(trader.sign_on(5000), 2301) ||
                !answered(trader.system_information(5000), 1601) || !download_journal(client))
            {
                std::this_thread::sleep_for(std::chrono::milliseconds(200));
                continue;
            }
            while (!m_done && client.connected() && !client.peer_closed())
            {
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
                if (!m_sending)
                    continue;
                qel_sim::trader_order order;
                order.price = k_stop_first_price + static_cast<int32_t>(next);
                if (!client.send_record(trader.order_record(2000, order), 1000))
                {
                    if (client.peer_closed() || !client.connected())
                        break;
                    continue; // not invited: the order stays with the trader
                }
                {
                    std::lock_guard<std::mutex> lock(m_mutex);
                    m_sent.insert(next);
                }
                const uint32_t order_number = next++;
                if (!take_answer(client, order_number))
                    break;
            }
        }
    }

    // The journal of the day (stream 1 from its start), as a workstation asks for it at each
    // sign-on: every order the host holds for the trader, the answers a stop kept from it
    // among them. False when the trailer does not come.
    bool download_journal(qel_sim::workstation_client &client)
    {
        std::vector<uint8_t> request = qel_sim::workstation_make_record(7000, k_stop_trader_user, 48);
        request[8] = '1';
        request[9] = 0;
        std::fill(request.begin() + 40, request.end(), 0); // from the start of the day
        if (!client.send_record(request, 5000))
            return false;
        qel_sim::workstation_frame frame;
        while (client.receive(&frame, 10000))
        {
            const int16_t transcode = qel_sim::workstation_record_transcode(frame.record);
            if (transcode == 7031)
                return true;
            const std::vector<uint8_t> &r = frame.record;
            if (transcode != 7021 || r.size() < 40 + qel_sim::ORDER_PRICE_OFFSET + 4)
                continue;
            const std::vector<uint8_t> inner(r.begin() + 40, r.end());
            if (qel_sim::workstation_record_transcode(inner) != 2073)
                continue;
            std::lock_guard<std::mutex> lock(m_mutex);
            m_journal.insert(static_cast<uint32_t>(price_of(inner) - k_stop_first_price));
        }
        return false;
    }

    static int32_t price_of(const std::vector<uint8_t> &r)
    {
        return static_cast<int32_t>((static_cast<uint32_t>(r[qel_sim::ORDER_PRICE_OFFSET]) << 24) |
                                    (static_cast<uint32_t>(r[qel_sim::ORDER_PRICE_OFFSET + 1]) << 16) |
                                    (static_cast<uint32_t>(r[qel_sim::ORDER_PRICE_OFFSET + 2]) << 8) |
                                    r[qel_sim::ORDER_PRICE_OFFSET + 3]);
    }

    // Reads until the answer of the order comes (true) or the connection ends (false).
    bool take_answer(qel_sim::workstation_client &client, uint32_t order_number)
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        qel_sim::workstation_frame frame;
        while (std::chrono::steady_clock::now() < deadline)
        {
            if (!client.receive(&frame, 1000))
            {
                if (client.peer_closed() || !client.connected())
                    return false;
                continue;
            }
            const int16_t transcode = qel_sim::workstation_record_transcode(frame.record);
            if (transcode != 2073 && transcode != 2231)
                continue;
            if (frame.record.size() < qel_sim::ORDER_PRICE_OFFSET + 4)
                continue;
            const std::vector<uint8_t> &r = frame.record;
            const int32_t price = price_of(r);
            answer a;
            a.transcode = transcode;
            a.error_code = static_cast<int16_t>((r[12] << 8) | r[13]);
            const uint32_t of = static_cast<uint32_t>(price - k_stop_first_price);
            std::lock_guard<std::mutex> lock(m_mutex);
            m_answers[of] = a;
            if (of == order_number)
                return true;
        }
        return true; // unanswered in time: the connection stays, the order counts as lost
    }

    uint16_t m_port;
    std::thread m_thread;
    std::atomic<bool> m_done{false};
    std::atomic<bool> m_sending{true};
    mutable std::mutex m_mutex;
    std::set<uint32_t> m_sent;
    std::map<uint32_t, answer> m_answers;
    std::set<uint32_t> m_journal; // orders a journal download showed entered
};

// The FIX member's orders, from its messages log and the host's book.
inline stop_orders_counts count_fix_orders(const std::string &work_folder,
                                           const std::vector<qel_sim::sim_order> &book)
{
    stop_orders_counts c;
    std::map<std::string, int> entered; // ClOrdID -> times the host holds it
    for (const qel_sim::sim_order &o : book)
    {
        if (o.user_id != k_stop_fix_user || o.client_order.size() != 4)
            continue;
        const uint32_t id = static_cast<uint32_t>(o.client_order[0]) |
                            (static_cast<uint32_t>(o.client_order[1]) << 8) |
                            (static_cast<uint32_t>(o.client_order[2]) << 16) |
                            (static_cast<uint32_t>(o.client_order[3]) << 24);
        ++entered[std::to_string(id)];
    }
    std::map<std::string, std::string> order_of_number; // MsgSeqNum -> ClOrdID
    std::vector<std::string> sent;
    std::set<std::string> asked_again, confirmed, journal, refused, stopping, resent;
    for (const std::string &m : client_messages(work_folder))
    {
        const std::string type = fix_field(m, 35);
        if (fix_field(m, 49) != fix_road::gateway_comp_id)
        {
            if (type != "D")
                continue;
            const std::string id = fix_field(m, 11);
            if (fix_field(m, 43) == "Y")
                asked_again.insert(id);
            else if (order_of_number.emplace(fix_field(m, 34), id).second)
                sent.push_back(id);
            continue;
        }
        if (type == "8")
        {
            const std::string id = fix_field(m, 11);
            const std::string status = fix_field(m, 39);
            if (status == "8" && !fix_field(m, 58).empty())
                refused.insert(id);
            else if (fix_field(m, 97) == "Y")
                journal.insert(id);
            else
                confirmed.insert(id);
        }
        else if ((type == "j" || type == "3") && !fix_field(m, 58).empty())
        {
            const auto of = order_of_number.find(fix_field(m, 45));
            if (of == order_of_number.end())
                continue;
            refused.insert(of->second);
            if (fix_field(m, 43) == "Y")
                resent.insert(of->second);
            if (fix_field(m, 58) == "System is not ready to accept requests.")
                stopping.insert(of->second);
        }
    }
    for (const std::string &id : sent)
    {
        ++c.sent;
        const int held = entered.count(id) ? entered[id] : 0;
        const bool told_entered = confirmed.count(id) || journal.count(id);
        if (held > 1)
            ++c.entered_twice;
        if (asked_again.count(id))
            ++c.asked_again;
        if (stopping.count(id))
            ++c.not_ready_refusals;
        if (resent.count(id))
            ++c.resent_refusals;
        if (told_entered)
        {
            ++c.answered;
            if (!confirmed.count(id))
                ++c.via_journal;
            if (held == 0)
            {
                ++c.disagreeing;
                c.detail += " " + id + " confirmed, not at the host;";
            }
        }
        else if (refused.count(id))
        {
            ++c.rejected;
            if (held > 0)
            {
                ++c.disagreeing;
                c.detail += " " + id + " refused, yet at the host;";
            }
        }
        else
        {
            ++c.lost;
            c.detail += " " + id + (held > 0 ? " lost (at the host);" : " lost;");
            if (held > 0)
                ++c.disagreeing;
        }
    }
    return c;
}

// The trader's orders, from what it kept and the host's book.
inline stop_orders_counts count_trader_orders(const stop_trader &trader,
                                              const std::vector<qel_sim::sim_order> &book)
{
    stop_orders_counts c;
    std::map<uint32_t, int> entered;
    for (const qel_sim::sim_order &o : book)
        if (o.user_id == k_stop_trader_user)
            ++entered[static_cast<uint32_t>(o.price - k_stop_first_price)];
    const std::map<uint32_t, stop_trader::answer> answers = trader.answers_by_order();
    const std::set<uint32_t> journal = trader.in_journal();
    for (uint32_t n : trader.sent())
    {
        ++c.sent;
        const int held = entered.count(n) ? entered[n] : 0;
        if (held > 1)
            ++c.entered_twice;
        const auto a = answers.find(n);
        const bool confirmed = a != answers.end() && a->second.transcode == 2073;
        if (confirmed || journal.count(n))
        {
            ++c.answered;
            if (!confirmed)
                ++c.via_journal;
            if (held == 0)
            {
                ++c.disagreeing;
                c.detail += " " + std::to_string(n) + " confirmed, not at the host;";
            }
        }
        else if (a != answers.end() && a->second.error_code != 0)
        {
            ++c.rejected;
            c.not_ready_refusals += a->second.error_code == 16123 ? 1 : 0;
            if (held > 0)
            {
                ++c.disagreeing;
                c.detail += " " + std::to_string(n) + " refused, yet at the host;";
            }
        }
        else
        {
            ++c.lost;
            c.detail += " " + std::to_string(n) + (held > 0 ? " lost (at the host);" : " lost;");
            if (held > 0)
                ++c.disagreeing;
        }
    }
    return c;
}

// The gateway's lines of refusals that say the system cannot take a request now, of every
// process that wrote into the folder: at a stop, and by the FIX allowance.
inline void count_refusal_lines(const std::string &log_folder, stop_orders_outcome *o)
{
    for (const char *logger : {"fix_network_handler_recv_thread", "user_session_thread"})
        for (const gateway_log_line &line : gateway_log_lines(log_folder, logger))
        {
            o->stop_refusal_lines += line.text.rfind("The gateway is stopping: refused", 0) == 0 ? 1 : 0;
            o->allowance_refusal_lines +=
                line.text.rfind("fixNwInfoProcessSession return EA_DISCARD", 0) == 0 ? 1 : 0;
        }
}

// `rounds` stops of one kind with both senders trading through them; the counts afterwards.
inline stop_orders_outcome orders_across_stops(const std::string &gateway, const std::string &qelmon,
                                               stop_kind kind, int rounds, uint32_t timeout_ms)
{
    stop_orders_outcome o;
    o.kind = kind;
    qelmon_market supervised(
        std::unique_ptr<fix_road>(new fix_road({k_stop_fix_user}, qel_sim::box_options(),
                                               qel_sim::exchange_options(), {}, "", false)),
        gateway, qelmon);
    fix_road &road = supervised.road();
    if (!supervised.start(&o.detail))
        return o;
    stop_fix_member member(road, road.dir.file("order_system"));
    stop_trader trader(road.workstation_port);
    std::string error;
    if (!member.start(&error))
    {
        o.detail = "the member did not start: " + error;
        return o;
    }
    trader.start();
    const auto trading_after = [&](size_t fix_before, size_t trader_before)
    {
        return wait_until(
            [&] {
                return member.ready() && member.answers() >= fix_before + 3 &&
                       trader.answers() >= trader_before + 3;
            },
            static_cast<int>(timeout_ms));
    };
    if (!trading_after(0, 0))
    {
        o.detail = "the senders never traded before the first stop";
        return o;
    }
    for (int round = 0; round < rounds; ++round)
    {
        std::this_thread::sleep_for(std::chrono::milliseconds(500)); // orders flow before the stop
        const size_t fix_before = member.answers();
        const size_t trader_before = trader.answers();
        if (!supervised.stop(kind, &o.detail))
            break;
        if (!trading_after(fix_before, trader_before))
        {
            o.detail = "the senders never traded again after stop " + std::to_string(round + 1);
            break;
        }
        ++o.stops;
    }
    member.sending(false);
    trader.sending(false);
    // What is still on its way comes in; the gateway's gap fills are asked for at a Logon.
    std::this_thread::sleep_for(std::chrono::seconds(2));
    member.finish();
    trader.finish();
    const std::vector<qel_sim::sim_order> book = road.box->orders();
    o.fix = count_fix_orders(member.folder(), book);
    o.workstation = count_trader_orders(trader, book);
    count_refusal_lines(road.dir.file("logs"), &o);
    return o;
}

} // namespace qel_test
