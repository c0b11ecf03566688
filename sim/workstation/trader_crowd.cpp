// The crowd's traders (trader_crowd.h), each on its own thread, held at a start line until
// every thread is ready, so that their sign-ons (and, when asked, their connects) come
// together.
#include "sim/workstation/trader_crowd.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>

namespace qel_sim
{

// Builds one client and one trader per user, and each trader is given a reference to its own
// client. Addresses are shared out in turn: with 5 traders and addresses {a, b}, traders 0 to 4
// connect from a, b, a, b, a. With no addresses, each trader gets an empty one and binds no local
// address.
trader_crowd::trader_crowd(uint16_t port, uint32_t first_user, uint32_t count,
                           const std::vector<std::string> &addresses, const std::string &password)
    : m_port(port)
{
    for (uint32_t i = 0; i < count; ++i)
    {
        crowd_member member;
        member.user = first_user + i;
        member.address = addresses.empty() ? "" : addresses[i % addresses.size()];
        m_members.push_back(member);
        // Each client sits behind a unique_ptr. A later push_back may reallocate m_clients, but
        // the client object that a trader refers to stays where it is.
        m_clients.emplace_back(new workstation_client);
        m_traders.emplace_back(new trader(*m_clients.back(), member.user, password));
    }
}

// Members are destroyed in reverse order of declaration, so m_traders goes before m_clients and no
// trader outlives the client it refers to.
trader_crowd::~trader_crowd() = default;

namespace
{
typedef std::chrono::steady_clock crowd_clock;

// Connects a trader, trying again until the deadline.
void crowd_connect(crowd_member &member, workstation_client &client, uint16_t port,
                   crowd_clock::time_point deadline)
{
    // The assignment records each attempt's outcome in member.connected. At least one attempt is
    // made even when the deadline has already passed (connect_ms 0, say), and a last failure
    // leaves connected false.
    while (!(member.connected = client.connect("127.0.0.1", port, member.address)) &&
           crowd_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
}

// Runs `step(i)` for every trader on a thread of its own, all released at once; *released
// is the time of the release, set before any step runs.
template <typename Step> void all_at_once(size_t count, crowd_clock::time_point *released, Step step)
{
    // ready counts the threads that have started, and go is raised only once all count of them
    // have, so no step begins while threads are still being created. Both live on this frame and
    // the lambdas capture them by reference; joining every thread before returning keeps them
    // alive long enough.
    std::atomic<size_t> ready{0};
    std::atomic<bool> go{false};
    std::vector<std::thread> threads;
    for (size_t i = 0; i < count; ++i)
        threads.emplace_back(
            [&, i]
            {
                ++ready;
                while (!go)
                    std::this_thread::yield();
                step(i);
            });
    // *released is written before go is set, so each step that sees go true also sees the release
    // time. With count 0 the loop ends at once and no step runs.
    while (ready < count)
        std::this_thread::yield();
    *released = crowd_clock::now();
    go = true;
    for (std::thread &t : threads)
        t.join();
}
} // namespace

void trader_crowd::connect(crowd_connects how, uint32_t connect_ms, uint32_t answer_ms)
{
    // Every trader shares one deadline, so with in_turn or paced the later traders get only what
    // the earlier ones left of connect_ms.
    const crowd_clock::time_point deadline = crowd_clock::now() + std::chrono::milliseconds(connect_ms);
    if (how == crowd_connects::at_once)
    {
        crowd_clock::time_point released;
        // The release time is not used here; only sign-ons are timed from a release.
        all_at_once(m_members.size(), &released,
                    [&](size_t i) { crowd_connect(m_members[i], *m_clients[i], m_port, deadline); });
        return;
    }
    // With in_turn, this trader's invitation is awaited before the next trader connects; paced
    // only spaces the connects 100 ms apart. Only in_turn sets invited here, and a trader that did
    // not connect stays uninvited.
    for (size_t i = 0; i < m_members.size(); ++i)
    {
        crowd_connect(m_members[i], *m_clients[i], m_port, deadline);
        if (how == crowd_connects::paced)
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        else
            m_members[i].invited = m_members[i].connected && m_clients[i]->wait_for_invitation(answer_ms);
    }
}

void trader_crowd::sign_on_together(uint32_t answer_ms)
{
    crowd_clock::time_point released;
    all_at_once(m_members.size(), &released,
                [&](size_t i)
                {
                    crowd_member &member = m_members[i];
                    trader &person = *m_traders[i];
                    // A trader already invited during connect skips this wait. One that never
                    // connected stays uninvited and returns at the next check.
                    if (member.connected && !member.invited)
                        member.invited = m_clients[i]->wait_for_invitation(answer_ms);
                    if (!member.invited)
                        return;
                    // sign_on_ms counts from the shared release, so it includes any wait for the
                    // invitation above.
                    trader_reply reply = person.sign_on(answer_ms);
                    member.sign_on_ms =
                        std::chrono::duration<double, std::milli>(crowd_clock::now() - released).count();
                    member.sign_on_error = reply.error_code;
                    member.signed_on = reply.arrived && reply.error_code == 0;
                    if (!member.signed_on)
                        return;
                    // The order is entered whether or not system information answered; informed
                    // and traded are recorded separately. traded needs a reply of transcode 2073
                    // with error code 0.
                    member.informed = person.system_information(answer_ms).arrived;
                    trader_order order;
                    trader_reply entered = person.enter(order, answer_ms);
                    member.traded = entered.arrived && entered.transcode == 2073 && entered.error_code == 0;
                });
}

void trader_crowd::arrive_and_sign_on(uint32_t interval_ms, uint32_t limit_ms)
{
    crowd_clock::time_point released;
    all_at_once(
        m_members.size(), &released,
        [&](size_t i)
        {
            // Only trader 0's thread stores the release time, once per call.
            if (i == 0)
                m_released = released;
            // Arrivals are staggered from the shared release: with interval_ms 50, trader 3 wakes
            // 150 ms after it, and with interval 0 all arrive together.
            const crowd_clock::time_point arrival =
                released + std::chrono::milliseconds(interval_ms * static_cast<uint32_t>(i));
            std::this_thread::sleep_until(arrival);
            const crowd_clock::time_point deadline = arrival + std::chrono::milliseconds(limit_ms);
            crowd_member &member = m_members[i];
            workstation_client &client = *m_clients[i];
            // Each pass is one connect attempt, counted in tries. A failed connect is tried again
            // after 10 ms until limit_ms after the arrival.
            while (!member.signed_on && crowd_clock::now() < deadline)
            {
                ++member.tries;
                if (!(member.connected = client.connect("127.0.0.1", m_port, member.address)))
                {
                    std::this_thread::sleep_for(std::chrono::milliseconds(10));
                    continue;
                }
                // The time left is clamped to at least 1 ms, so a deadline that passed since the
                // loop test still gives sign_on a positive wait.
                const uint32_t left = static_cast<uint32_t>(std::max<long long>(
                    1, std::chrono::duration_cast<std::chrono::milliseconds>(deadline - crowd_clock::now())
                           .count()));
                // Only the first try may give up, and only when the give-up time is shorter than
                // what is left. With m_give_up_ms 2000 and 30000 ms left, the sign-on waits 2000
                // ms; with 1500 ms left, it waits the full 1500.
                const bool may_give_up = member.tries == 1 && m_give_up_ms != 0 && m_give_up_ms < left;
                trader_reply reply = m_traders[i]->sign_on(may_give_up ? m_give_up_ms : left);
                // invited stays true once set. invitations() counts over all of the client's
                // connections, not only the current one.
                member.invited = member.invited || client.invitations() > 0;
                // When the gateway has already closed the connection, there is no give-up. It
                // falls through like any unanswered sign-on, and the loop connects again; connect
                // closes the old socket first.
                if (may_give_up && !reply.arrived && !client.peer_closed())
                {
                    client.close();
                    std::this_thread::sleep_for(std::chrono::milliseconds(m_give_up_pause_ms));
                    continue;
                }
                member.sign_on_error = reply.error_code;
                member.signed_on = reply.arrived && reply.error_code == 0;
                // A refused sign-on's connection is ended by the gateway; the
                // workstation starts again when it is.
                if (reply.arrived && !member.signed_on)
                    client.wait_for_close(left);
            }
            // Counts from this trader's arrival, not from the release, and covers every try,
            // failed ones included.
            member.sign_on_ms =
                std::chrono::duration<double, std::milli>(crowd_clock::now() - arrival).count();
        });
}

// Counts the members whose last sign-on was answered without an error, whichever call set them.
uint32_t trader_crowd::signed_on() const
{
    uint32_t count = 0;
    for (const crowd_member &member : m_members)
        count += member.signed_on ? 1 : 0;
    return count;
}

uint32_t trader_crowd::traded() const
{
    uint32_t count = 0;
    for (const crowd_member &member : m_members)
        count += member.traded ? 1 : 0;
    return count;
}

// Traders not signed on are skipped. A sign-off counts only when its reply arrived within
// timeout_ms, whatever the reply says.
uint32_t trader_crowd::sign_off(uint32_t timeout_ms)
{
    uint32_t let_go = 0;
    for (size_t i = 0; i < m_members.size(); ++i)
        if (m_members[i].signed_on)
            let_go += m_traders[i]->sign_off(timeout_ms).arrived ? 1 : 0;
    return let_go;
}

// Failures come client by client in member order, each client's in the order they were found,
// prefixed with the user number, e.g. "1005: sequence 7 where 5 was due".
std::vector<std::string> trader_crowd::check_failures() const
{
    std::vector<std::string> failures;
    for (size_t i = 0; i < m_members.size(); ++i)
        for (const std::string &failure : m_clients[i]->check_failures())
            failures.push_back(std::to_string(m_members[i].user) + ": " + failure);
    return failures;
}

} // namespace qel_sim
