// The client that stops reading: the engine's message class frames what it sends and its
// parser splits what it reads during the logon road; the socket is driven directly, so
// that nothing reads behind the client's back once it stops.
#include "sim/fix_client/fix_deaf_client.h"

#include <chrono>
#include <cstdlib>
#include <thread>
#include <vector>

#include "Parser.h"
#include "platform/core/pf_error.h"
#include "platform/core/pf_socket.h"
#include "sim/fix_client/fix_raw_wire.h"
#include "sim/fix_client/fix_sample_order.h"

namespace qel_sim
{

namespace
{

using clock_type = std::chrono::steady_clock;

// Sent once per stream in the journal request, asking each stream's journal from this earliest
// second.
const char *const FIRST_EXCHANGE_SECOND = "19800101-00:00:00";
// Orders framed at a time: enough to keep the connection full between two sends.
const size_t ORDERS_PER_BATCH = 64;

// Would-block and interrupted errors mean "try again after a pause"; any other error ends the
// connection.
bool transient(uint32_t error)
{
    return error == PF_WSAEWOULDBLOCK || error == PF_WSAEINTR;
}

void pause_briefly()
{
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

} // namespace

fix_deaf_client::fix_deaf_client(const fix_deaf_client_options &options) : m_options(options) {}

// Closes the socket if it is still open.
fix_deaf_client::~fix_deaf_client()
{
    close();
}

void fix_deaf_client::close()
{
    // m_socket is -1 when there is no socket, so a second close does nothing.
    if (m_socket >= 0)
        pf_socket_close(m_socket);
    m_socket = -1;
}

// A message of the session with the next sequence number and the sending time of now;
// `body` holds the body's fields, each ended by SOH.
std::string fix_deaf_client::next_message(const std::string &type, const std::string &body)
{
    // Post-increment: after log_on sets 1, the Logon carries 1, the journal request 2, and each
    // order the next number.
    return fix_raw_message(type, m_next_sequence++, m_options.sender_comp_id, m_options.target_comp_id, body);
}

bool fix_deaf_client::read_until(const std::string &type, std::string *message, std::string *error)
{
    // One deadline of logon_timeout_ms covers the whole wait, however many reads it takes.
    const auto deadline = clock_type::now() + std::chrono::milliseconds(m_options.logon_timeout_ms);
    FIX::Parser parser;
    // Starts with any bytes kept in m_unread from earlier, then clears them.
    parser.addToStream(m_unread);
    m_unread.clear();
    while (clock_type::now() < deadline)
    {
        std::string next;
        while (parser.readFixMessage(next))
        {
            const std::string got = fix_raw_value(next, 35);
            if (got == type)
            {
                *message = next;
                return true;
            }
            // Messages of other types are passed over. A Logout ends the wait with its text in
            // *error.
            if (got == "5")
            {
                *error = "logged out: " + fix_raw_value(next, 58);
                return false;
            }
        }
        char buffer[4096];
        const int n = pf_socket_recv(m_socket, buffer, sizeof buffer);
        if (n > 0)
            parser.addToStream(buffer, static_cast<size_t>(n));
        else if (n == 0 || !transient(pf_get_last_error()))
        {
            *error = "the gateway closed the connection";
            return false;
        }
        else
            pause_briefly();
    }
    *error = "no message of type " + type + " in time";
    return false;
}

bool fix_deaf_client::log_on(std::string *error, bool take_journal)
{
    close();
    pf_ignore_sigpipe();
    m_socket = pf_socket_create(2, 1, 6);
    if (m_socket < 0 ||
        (!m_options.local_address.empty() &&
         pf_socket_bind(m_socket, pf_inet_addr(m_options.local_address.c_str()), 0) != 0) ||
        pf_socket_connect(m_socket, pf_inet_addr("127.0.0.1"), m_options.port) != 0 ||
        pf_socket_set_nonblocking(m_socket, true) != 0)
    {
        *error = "cannot connect";
        close();
        return false;
    }
    m_next_sequence = 1;
    const std::string version = m_options.front_end_version;
    const std::string logon = next_message("A", "98=0\x01"
                                                "108=30\x01"
                                                "141=Y\x01"
                                                "95=" +
                                                    std::to_string(version.size()) +
                                                    "\x01"
                                                    "96=" +
                                                    version +
                                                    "\x01"
                                                    "554=" +
                                                    m_options.password + "\x01");
    std::string answer;
    // The whole Logon must be taken in one send, or log_on fails. It then waits for the gateway's
    // Logon answer.
    if (pf_socket_send(m_socket, logon.data(), static_cast<int32_t>(logon.size())) !=
            static_cast<int>(logon.size()) ||
        !read_until("A", &answer, error))
        return false;

    // A missing or non-numeric count gives 0. For example, "3" gives 6015=3 and three 6001
    // entries, while 0 gives 6015=0 and no entries.
    const long streams = std::strtol(fix_raw_value(answer, 6014).c_str(), nullptr, 10);
    std::string request = "263=0\x01"
                          "335=1\x01"
                          "6015=" +
                          std::to_string(streams) + "\x01";
    for (long i = 0; i < streams; ++i)
        request += std::string("6001=") + FIRST_EXCHANGE_SECOND + "\x01";
    const std::string journal = next_message("g", request);
    if (pf_socket_send(m_socket, journal.data(), static_cast<int32_t>(journal.size())) !=
        static_cast<int>(journal.size()))
    {
        *error = "the journal request was not taken";
        return false;
    }
    std::string status;
    // With take_journal false, log_on returns once the request is sent, without waiting for the
    // TradingSessionStatus.
    return !take_journal || read_until("h", &status, error);
}

fix_deaf_client_outcome fix_deaf_client::send_without_reading(uint32_t duration_ms)
{
    fix_deaf_client_outcome outcome;
    const auto began = clock_type::now();
    const auto end = began + std::chrono::milliseconds(duration_ms);
    // pending holds one batch of framed orders, and ends holds each order's end offset in it. A
    // new batch is framed only once every byte of the last has been taken.
    std::string pending;      // framed orders not yet taken
    size_t taken = 0;         // bytes of `pending` the connection took
    std::vector<size_t> ends; // where each framed order of `pending` ends
    size_t next_end = 0;
    uint64_t id = 0;
    while (m_socket >= 0 && clock_type::now() < end)
    {
        if (taken == pending.size())
        {
            pending.clear();
            ends.clear();
            taken = 0;
            next_end = 0;
            // All orders of a batch share one timestamp and get ids D1, D2, ... across batches.
            const std::string now = utc_timestamp();
            for (size_t i = 0; i < ORDERS_PER_BATCH; ++i)
            {
                std::string body;
                for (const fix_client_field &field : sample_new_order("D" + std::to_string(++id), now))
                    body += std::to_string(field.tag) + "=" + field.value + "\x01";
                pending += next_message("D", body);
                ends.push_back(pending.size());
            }
        }
        const int n =
            pf_socket_send(m_socket, pending.data() + taken, static_cast<int32_t>(pending.size() - taken));
        if (n > 0)
        {
            taken += static_cast<size_t>(n);
            // An order counts as sent only once its last byte is taken. If the first order ends at
            // 300 bytes and 450 are taken, one order counts.
            while (next_end < ends.size() && ends[next_end] <= taken)
            {
                ++next_end;
                ++outcome.orders_sent;
            }
            continue;
        }
        // A non-transient error is taken as the gateway ending the connection. The seconds since
        // the start are recorded and the socket closed. The loop otherwise ends when duration_ms
        // has passed.
        if (n < 0 && !transient(pf_get_last_error()))
        {
            outcome.ended_by_gateway = true;
            outcome.ended_after_seconds = std::chrono::duration<double>(clock_type::now() - began).count();
            close();
            break;
        }
        // The connection is full: the client waits, reading nothing.
        pause_briefly();
    }
    return outcome;
}

} // namespace qel_sim
