// Orders that a FIX client resends as possible duplicates (PossDupFlag=Y) because the
// gateway asked for them, played on the gateway binary given (the end-to-end suite's, or
// each build's in a benchmark): the gateway's store emptied between a day's orders and the
// next Logon, met by a raw client that resends exactly what it sent (its 35=g, then its
// orders, at once or once the session is ready) and by a member's order system on the
// engine (file store, keeping its numbers, trying every second); and an order that such a
// member queued while its Logons were refused (the host gone). Each is told by what the
// exchange host took (how many times each order was entered) and what the client was
// answered.
#pragma once

#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "sim/fix_client/fix_raw_client.h"
#include "support/kept_numbers_road.h"

namespace qel_test
{

struct resent_orders_outcome
{
    bool logged_on_again = false;    // ready again after the disruption
    int tries = 0;                   // its Logons until then (a member whose store was emptied)
    size_t received = 0;             // of them, those the restarted gateway received
    size_t too_low = 0;              // of them, ended by the client's "MsgSeqNum too low" Logout
    size_t in_passing = 0;           // or refused while its session before was being ended
    size_t sign_ons = 0;             // the user's sign-ons the host accepted until then
    size_t sign_offs = 0;            // and its sign-offs
    double seconds = 0;              // from the restart until then
    size_t orders = 0;               // orders the client sent (or queued)
    size_t entered = 0;              // of them, entered at the host at least once
    size_t entered_twice = 0;        // of them, entered at the host more than once
    size_t resent = 0;               // of them, resent after the disruption
    size_t answered = 0;             // of those, answered after the disruption
    size_t refused_as_duplicate = 0; // of those, answered with the possible-duplicate reject
    size_t accepted_again = 0;       // of those, answered with a new ExecutionReport
    std::string answers;             // each resent order's answer, in order
    std::string detail;              // what went wrong, for a failure's message
};

// How many times the host entered the order whose ClOrdID is `cl_ord_id` (the client order
// number the gateway writes least significant byte first).
inline size_t host_entries(const fix_road &road, uint32_t cl_ord_id)
{
    size_t n = 0;
    for (const qel_sim::sim_order &order : road.box->orders())
    {
        const qel_sim::bytes &b = order.client_order;
        if (b.size() == 4 && (b[0] | b[1] << 8 | b[2] << 16 | static_cast<uint32_t>(b[3]) << 24) == cl_ord_id)
            ++n;
    }
    return n;
}

// A field list as the raw client writes a body.
inline std::string raw_body(const qel_sim::fix_client_fields &fields)
{
    std::string body;
    for (const qel_sim::fix_client_field &f : fields)
        body += std::to_string(f.tag) + "=" + f.value + "\x01";
    return body;
}

// The answer to an order after the disruption, from the messages received since: the
// reject that names its number, or an ExecutionReport for its ClOrdID that is no journal
// replay (PossResend Y); empty while there is none.
inline std::string answer_of(const std::vector<std::string> &since, int number, uint32_t cl_ord_id)
{
    for (const std::string &m : since)
    {
        const std::string type = fix_field(m, 35);
        if ((type == "j" || type == "3") && fix_field(m, 45) == std::to_string(number))
            return "35=" + type + " " + fix_field(m, 58);
        if (type == "8" && fix_field(m, 11) == std::to_string(cl_ord_id) && fix_field(m, 97) != "Y")
            return "35=8 39=" + fix_field(m, 39);
    }
    return "";
}

// Tallies the orders (their numbers and ClOrdIDs) against the host, and the answers to
// those resent.
inline void count_orders(const fix_road &road, const std::map<int, uint32_t> &orders,
                         const std::map<int, uint32_t> &resent, const std::vector<std::string> &since,
                         resent_orders_outcome *o)
{
    o->orders = orders.size();
    for (const auto &order : orders)
    {
        const size_t entries = host_entries(road, order.second);
        o->entered += entries > 0 ? 1 : 0;
        o->entered_twice += entries > 1 ? 1 : 0;
    }
    o->resent = resent.size();
    for (const auto &order : resent)
    {
        const std::string answer = answer_of(since, order.first, order.second);
        o->answered += answer.empty() ? 0 : 1;
        o->refused_as_duplicate += answer.find("Possible duplicate") != std::string::npos ? 1 : 0;
        o->accepted_again += answer.rfind("35=8", 0) == 0 ? 1 : 0;
        o->answers += " " + std::to_string(order.first) + ":" + (answer.empty() ? "none" : answer) + ";";
    }
}

// The NewOrderSingles a member's engine sent (its number and ClOrdID), or those it resent
// as possible duplicates, from its own messages log.
inline std::map<int, uint32_t> member_orders(member_client &member, bool resent)
{
    std::map<int, uint32_t> orders;
    for (const std::string &m : client_messages(member.work_folder()))
        if (fix_field(m, 49) == fix_road::session_of(k_kept_numbers_user) && fix_field(m, 35) == "D" &&
            (fix_field(m, 43) == "Y") == resent)
            orders[std::stoi(fix_field(m, 34))] = static_cast<uint32_t>(std::stoul(fix_field(m, 11)));
    return orders;
}

// The texts of the messages the member received from the index `from` on.
inline std::vector<std::string> received_since(member_client &member, size_t from)
{
    std::vector<std::string> texts;
    const std::vector<qel_sim::fix_client_message> received = member.client().received();
    for (size_t i = from; i < received.size(); ++i)
        texts.push_back(received[i].text);
    return texts;
}

// The gateway stopped, its FIX store removed (as a new installation has none, or a store
// lost mid-day), and started again.
inline void restart_with_store_emptied(fix_road &road, const std::string &gateway)
{
    road.stop();
    std::error_code ignored;
    std::filesystem::remove_all(road.dir.file("fix_store"), ignored);
    road.start(gateway);
}

const uint32_t k_resent_orders_user = k_kept_numbers_user;
const uint32_t k_first_resent_cl_ord_id = 500;

// A raw client of the road's user that resends exactly what it sent, the messages after its
// 35=g once the session is ready when `after_status`.
inline qel_sim::fix_raw_client_options raw_client_options(const fix_road &road, bool after_status,
                                                          uint32_t timeout_ms)
{
    qel_sim::fix_raw_client_options options;
    options.port = road.fix_port;
    options.sender_comp_id = fix_road::session_of(k_resent_orders_user);
    options.target_comp_id = fix_road::gateway_comp_id;
    options.timeout_ms = timeout_ms;
    options.resend_kept = true;
    options.resend_after_status = after_status;
    return options;
}

// What the raw client received from the index `from` on.
inline std::vector<std::string> raw_received_since(const qel_sim::fix_raw_client &client, size_t from)
{
    return std::vector<std::string>(client.received().begin() + static_cast<long>(from),
                                    client.received().end());
}

// A raw client logs on, sends its 35=g and five orders, each entered and answered; the
// gateway restarts with its store emptied; the client (told to expect the gateway's numbers
// from 1) logs on with its own kept and is asked for everything it sent: it resends its 35=g
// and its orders with PossDupFlag=Y, the orders at once or only once the session is ready.
inline resent_orders_outcome resent_orders_of_a_raw_client(const std::string &gateway, bool after_status,
                                                           uint32_t timeout_ms)
{
    resent_orders_outcome o;
    std::unique_ptr<fix_road> road = kept_numbers_road();
    road->start(gateway);
    qel_sim::fix_raw_client client(raw_client_options(*road, after_status, timeout_ms));
    if (client.log_on() != qel_sim::fix_raw_outcome::ready)
    {
        o.detail = "the first logon: " + client.detail();
        return o;
    }
    // One at a time, as an order system waits for each answer: a burst can meet the user's
    // allowance before the exchange's link is known ("System is not ready").
    std::map<int, uint32_t> orders;
    for (uint32_t i = 0; i < 5; ++i)
    {
        const uint32_t id = k_first_resent_cl_ord_id + i;
        const int number = static_cast<int>(client.send_application(
            "D", raw_body(qel_sim::sample_new_order(std::to_string(id), qel_sim::utc_timestamp()))));
        orders[number] = id;
        if (!client.read_until([&](const std::string &m) { return !answer_of({m}, number, id).empty(); },
                               timeout_ms) ||
            client.received().back().find("|35=8|") == std::string::npos)
        {
            o.detail = "an order was not entered before the restart: " + client.detail();
            for (const std::string &m : client.received())
                o.detail += "\n  " + m;
            return o;
        }
    }
    restart_with_store_emptied(*road, gateway);
    const size_t before = client.received().size();
    client.expect_received(1);
    o.logged_on_again = client.log_on() == qel_sim::fix_raw_outcome::ready;
    if (!o.logged_on_again)
        o.detail = "no logon after the restart: " + client.detail();
    // Every order answered, or the time out; then what came with them.
    const auto all_answered = [&]
    {
        const std::vector<std::string> since = raw_received_since(client, before);
        for (const auto &order : orders)
            if (answer_of(since, order.first, order.second).empty())
                return false;
        return true;
    };
    if (o.logged_on_again && !all_answered())
        client.read_until([&](const std::string &) { return all_answered(); }, timeout_ms);
    const std::vector<std::string> since = raw_received_since(client, before);
    count_orders(*road, orders, orders, since, &o);
    return o;
}

// The engine's member trades five orders; the gateway restarts with its store emptied. The
// member's Logons are answered with numbers too low for it until the gateway's pass its
// own; then it logs on and its engine resends its day at once.
inline resent_orders_outcome resent_orders_of_a_member(const std::string &gateway, uint32_t timeout_ms)
{
    resent_orders_outcome o;
    std::unique_ptr<fix_road> road = kept_numbers_road();
    road->start(gateway);
    member_client member(*road, k_resent_orders_user, road->dir.file("order_system"));
    kept_numbers_outcome first;
    if (!member_trading(member, timeout_ms, &first))
    {
        o.detail = first.detail;
        return o;
    }
    // One at a time, each after the answer to the one before (see the raw client's).
    for (uint32_t i = 1; i < 5; ++i)
    {
        member.client().send_new_order_single(qel_sim::sample_new_order(
            std::to_string(k_first_resent_cl_ord_id + i), qel_sim::utc_timestamp()));
        if (!wait_until([&] { return of_type(member.client(), "8").size() >= i + 1; },
                        static_cast<int>(timeout_ms)))
        {
            o.detail = "an order was not entered before the restart";
            return o;
        }
    }
    const std::map<int, uint32_t> orders = member_orders(member, false);
    const size_t before = member.client().received().size();
    const size_t sent_before = client_messages(member.work_folder()).size();
    const size_t host_lines = road->box->lines().size();
    member.disrupted();
    restart_with_store_emptied(*road, gateway);
    const auto restarted = std::chrono::steady_clock::now();
    const kept_numbers_outcome again = member.outcome(timeout_ms);
    o.logged_on_again = again.logged_on;
    o.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - restarted).count();
    // Its Logons since the restart and the Logouts that refused their answers, from its log.
    const std::vector<std::string> logged = client_messages(member.work_folder());
    for (size_t i = sent_before; i < logged.size(); ++i)
    {
        if (fix_field(logged[i], 49) != fix_road::session_of(k_resent_orders_user))
            continue;
        o.tries += fix_field(logged[i], 35) == "A" ? 1 : 0;
        o.too_low +=
            fix_field(logged[i], 35) == "5" && fix_field(logged[i], 58).rfind("MsgSeqNum too low", 0) == 0
                ? 1
                : 0;
    }
    for (size_t i = sent_before; i < logged.size(); ++i)
        o.in_passing += fix_field(logged[i], 49) == fix_road::gateway_comp_id &&
                        fix_field(logged[i], 35) == "5" && fix_field(logged[i], 58) == "Duplicate Session";
    // A Logon sent while the gateway went down is lost with its connection; the restarted
    // gateway's own log, from the session it made at its start, tells those it received.
    const std::vector<std::string> events = engine_log_lines(
        road->dir.file("logs"), "-" + fix_road::session_of(k_resent_orders_user) + ".event.");
    for (const std::string &event : events)
        if (event.find("Created session") != std::string::npos)
            o.received = 0;
        else
            o.received += event.find("Received logon request") != std::string::npos;
    const std::vector<std::string> lines = road->box->lines();
    for (size_t i = host_lines; i < lines.size(); ++i)
    {
        o.sign_ons += lines[i].find("sign-on user " + std::to_string(k_resent_orders_user) + ": accepted") !=
                      std::string::npos;
        o.sign_offs += lines[i].find("sign-off user " + std::to_string(k_resent_orders_user) +
                                     ": signed off") != std::string::npos;
    }
    if (!again.logged_on || !again.traded)
        o.detail = "after the restart:" + again.detail;
    // What its engine resent: the orders below the gap the gateway asked for count as taken.
    const std::map<int, uint32_t> resent = member_orders(member, true);
    std::vector<std::string> since;
    const auto all_answered = [&]
    {
        since = received_since(member, before);
        for (const auto &order : resent)
            if (answer_of(since, order.first, order.second).empty())
                return false;
        return true;
    };
    wait_until(all_answered, static_cast<int>(timeout_ms));
    count_orders(*road, orders, resent, since, &o);
    return o;
}

const uint32_t k_queued_cl_ord_id = 4343;

// The member trades, the host goes, and while its Logons are refused its order system takes
// an order, which its engine numbers and keeps; then the host is back. The member logs on,
// the gateway asks for what it never took, and the order comes as a possible duplicate in
// that gap, ahead of the member's new system information request: it is answered as any
// order before the session is ready, and as the gateway's store holds the day, never as a
// possible duplicate.
inline resent_orders_outcome queued_order_of_a_member(const std::string &gateway, uint32_t timeout_ms)
{
    resent_orders_outcome o;
    outage_road outage;
    if (!outage.start(gateway, &o.detail))
        return o;
    fix_road &road = *outage.road;
    member_client member(road, k_resent_orders_user, road.dir.file("order_system"));
    kept_numbers_outcome first;
    if (!member_trading(member, timeout_ms, &first))
    {
        o.detail = first.detail;
        return o;
    }
    member.disrupted();
    outage.proxy.cut();
    const int tries = member.client().logons_sent();
    if (!wait_until(
            [&]
            {
                return member.client().state() == qel_sim::fix_client_state::logged_out &&
                       member.client().logons_sent() > tries;
            },
            60000))
    {
        o.detail = "the member did not try while the host was gone";
        return o;
    }
    const size_t before = member.client().received().size();
    const std::map<int, uint32_t> orders = {
        {order_queued_while_refused(member, std::to_string(k_queued_cl_ord_id), timeout_ms),
         k_queued_cl_ord_id}};
    outage.proxy.restore();
    const kept_numbers_outcome again = member.outcome(timeout_ms);
    o.logged_on_again = again.logged_on;
    if (!again.logged_on)
        o.detail = "after the outage:" + again.detail;
    std::vector<std::string> since;
    wait_until(
        [&]
        {
            since = received_since(member, before);
            return !answer_of(since, orders.begin()->first, k_queued_cl_ord_id).empty();
        },
        static_cast<int>(timeout_ms));
    count_orders(road, orders, member_orders(member, true), since, &o);
    return o;
}

// The same for a raw client whose order system, while its Logons are refused, asks for the
// journal and then takes an order: both are resent as possible duplicates in the gap, the
// order once the session is ready again. It must be entered, once, and answered.
inline resent_orders_outcome queued_order_of_a_raw_client(const std::string &gateway, uint32_t timeout_ms)
{
    resent_orders_outcome o;
    outage_road outage;
    if (!outage.start(gateway, &o.detail))
        return o;
    fix_road &road = *outage.road;
    qel_sim::fix_raw_client client(raw_client_options(road, true, timeout_ms));
    if (client.log_on() != qel_sim::fix_raw_outcome::ready)
    {
        o.detail = "the first logon: " + client.detail();
        return o;
    }
    outage.proxy.cut();
    if (!client.read_until([](const std::string &m) { return fix_field(m, 35) == "5"; }, timeout_ms))
    {
        o.detail = "the client was never logged off in the outage: " + client.detail();
        return o;
    }
    if (client.log_on() == qel_sim::fix_raw_outcome::ready)
    {
        o.detail = "a Logon while the host was gone was taken";
        return o;
    }
    client.send_journal_request();
    const int number = static_cast<int>(client.next_sent_number());
    client.send_application("D", raw_body(qel_sim::sample_new_order(std::to_string(k_queued_cl_ord_id),
                                                                    qel_sim::utc_timestamp())));
    const std::map<int, uint32_t> orders = {{number, k_queued_cl_ord_id}};
    outage.proxy.restore();
    const size_t before = client.received().size();
    // It tries every second, as a member's order system does, until a Logon is taken.
    o.logged_on_again = wait_until(
        [&]
        {
            if (client.log_on() == qel_sim::fix_raw_outcome::ready)
                return true;
            std::this_thread::sleep_for(std::chrono::seconds(1));
            return false;
        },
        static_cast<int>(timeout_ms));
    if (!o.logged_on_again)
    {
        o.detail = "no logon after the outage: " + client.detail();
        for (const std::string &m : client.received())
            o.detail += "\n  " + m;
    }
    const auto answered = [&]
    {
        const std::vector<std::string> since = raw_received_since(client, before);
        return !answer_of(since, number, k_queued_cl_ord_id).empty();
    };
    if (o.logged_on_again && !answered())
        client.read_until([&](const std::string &) { return answered(); }, timeout_ms);
    const std::vector<std::string> since = raw_received_since(client, before);
    count_orders(road, orders, orders, since, &o);
    return o;
}

} // namespace qel_test
