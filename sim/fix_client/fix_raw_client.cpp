// The raw client that keeps its numbers: its own framing (fix_raw_wire), its own split of
// what it reads, and every number it receives checked against its count.
#include "sim/fix_client/fix_raw_client.h"

#include <chrono>
#include <cstdlib>
#include <thread>

#include "platform/core/pf_error.h"
#include "platform/core/pf_socket.h"
#include "sim/fix_client/fix_raw_wire.h"

namespace qel_sim
{

namespace
{

using clock_type = std::chrono::steady_clock;

const char *const FIRST_EXCHANGE_SECOND = "19800101-00:00:00";

bool transient(uint32_t error)
{
    return error == PF_WSAEWOULDBLOCK || error == PF_WSAEINTR;
}

std::string readable(std::string text)
{
    for (char &c : text)
        if (c == '\x01')
            c = '|';
    return text;
}

// Takes the first whole message off the front of `bytes` (it ends after its CheckSum);
// false while none is whole.
bool take_message(std::string &bytes, std::string *message)
{
    const size_t checksum = bytes.find("\x01"
                                       "10=");
    const size_t end = checksum == std::string::npos ? checksum : bytes.find('\x01', checksum + 1);
    if (end == std::string::npos)
        return false;
    *message = bytes.substr(0, end + 1);
    bytes.erase(0, end + 1);
    return true;
}

} // namespace

fix_raw_client::fix_raw_client(const fix_raw_client_options &options) : m_options(options) {}

fix_raw_client::~fix_raw_client()
{
    close();
}

void fix_raw_client::close()
{
    if (m_socket >= 0)
        pf_socket_close(m_socket);
    m_socket = -1;
    m_unread.clear();
}

// Numbered and counted whether or not the connection takes it, as an engine counts what
// it sends; a gap fill carries the number it fills from and counts nothing.
bool fix_raw_client::send(const std::string &type, const std::string &body, uint32_t number,
                          const std::string &orig_sending_time, std::string *sending_time)
{
    const std::string text =
        fix_raw_message(type, number != 0 ? number : m_next_sent++, m_options.sender_comp_id,
                        m_options.target_comp_id, body, orig_sending_time);
    if (sending_time != nullptr)
        *sending_time = fix_raw_value(text, 52);
    size_t sent = 0;
    const auto deadline = clock_type::now() + std::chrono::milliseconds(m_options.timeout_ms);
    while (m_socket >= 0 && sent < text.size() && clock_type::now() < deadline)
    {
        const int n = pf_socket_send(m_socket, text.data() + sent, static_cast<int32_t>(text.size() - sent));
        if (n > 0)
            sent += static_cast<size_t>(n);
        else if (n < 0 && !transient(pf_get_last_error()))
            return false;
        else
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return sent == text.size();
}

bool fix_raw_client::next_message(std::string *message, fix_raw_outcome *ended)
{
    const auto deadline = clock_type::now() + std::chrono::milliseconds(m_options.timeout_ms);
    while (clock_type::now() < deadline)
    {
        if (take_message(m_unread, message))
            return true;
        char buffer[4096];
        const int n = pf_socket_recv(m_socket, buffer, sizeof buffer);
        if (n > 0)
            m_unread.append(buffer, static_cast<size_t>(n));
        else if (n == 0 || !transient(pf_get_last_error()))
        {
            *ended = fix_raw_outcome::cut;
            return false;
        }
        else
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    *ended = fix_raw_outcome::no_answer;
    return false;
}

// A message is taken only with the number expected next; any other is a fault of the
// gateway's (too low: numbers used twice; too high: numbers it never sent).
bool fix_raw_client::counted(const std::string &message)
{
    m_received.push_back(readable(message));
    const std::string number = fix_raw_value(message, 34);
    if (number != std::to_string(m_next_received))
    {
        m_detail =
            "expected " + std::to_string(m_next_received) + ", received " + number + ": " + m_received.back();
        return false;
    }
    ++m_next_received;
    return true;
}

// A TradingSessionStatusRequest that asks for every stream's journal from the start.
uint32_t fix_raw_client::send_journal_request()
{
    std::string request = "263=0\x01"
                          "335=1\x01"
                          "6015=" +
                          std::to_string(m_streams) + "\x01";
    for (long i = 0; i < m_streams; ++i)
        request += std::string("6001=") + FIRST_EXCHANGE_SECOND + "\x01";
    return send_application("g", request);
}

uint32_t fix_raw_client::send_application(const std::string &type, const std::string &body)
{
    const uint32_t number = m_next_sent++;
    kept_message &kept = m_kept[number];
    kept.type = type;
    kept.body = body;
    return send(type, body, number, "", &kept.sending_time) ? number : 0;
}

// From begin to end, as an engine resends: each message kept, again with its number and
// PossDupFlag=Y, each run of others (Logons, Logouts, heartbeats) as one gap fill. With
// resend_after_status, what follows the first system information request waits.
void fix_raw_client::resend(uint32_t begin, uint32_t end)
{
    uint32_t gap = 0;
    for (uint32_t n = begin; n <= end; ++n)
    {
        const auto kept = m_kept.find(n);
        if (kept == m_kept.end())
        {
            gap = gap != 0 ? gap : n;
            continue;
        }
        if (gap != 0)
            send("4",
                 "123=Y\x01"
                 "36=" +
                     std::to_string(n) + "\x01",
                 gap);
        gap = 0;
        send(kept->second.type, kept->second.body, n, kept->second.sending_time);
        if (m_options.resend_after_status && kept->second.type == "g" && n < end)
        {
            m_waiting_from = n + 1;
            m_waiting_to = end;
            return;
        }
    }
    if (gap != 0)
        send("4",
             "123=Y\x01"
             "36=" +
                 std::to_string(end + 1) + "\x01",
             gap);
}

// Its own Logout in answer; then it reads, counting each message, until the gateway ends
// the connection, so that nothing sent on it goes uncounted (the gateway answers a Logout
// that answers its own with one more).
void fix_raw_client::answer_logout()
{
    send("5", "");
    std::string message;
    fix_raw_outcome ended = fix_raw_outcome::no_answer;
    while (next_message(&message, &ended) && counted(message))
    {
    }
    close();
}

void fix_raw_client::answer(const std::string &message)
{
    const std::string type = fix_raw_value(message, 35);
    if (type == "1")
        send("0", "112=" + fix_raw_value(message, 112) + "\x01");
    else if (type == "5")
    {
        m_detail = fix_raw_value(message, 58);
        answer_logout();
    }
    else if (type == "h" && m_waiting_from != 0)
    {
        const uint32_t from = m_waiting_from;
        m_waiting_from = 0;
        resend(from, m_waiting_to);
    }
    else if (type == "2")
    {
        // What it sent since this connection's Logon follows the range at the gateway.
        const uint32_t begin =
            static_cast<uint32_t>(std::strtoul(fix_raw_value(message, 7).c_str(), nullptr, 10));
        const uint32_t next = m_logon_number > begin ? m_logon_number : m_next_sent;
        if (m_options.resend_kept)
            resend(begin, next - 1);
        else
            send("4",
                 "123=Y\x01"
                 "36=" +
                     std::to_string(next) + "\x01",
                 begin);
    }
}

bool fix_raw_client::read_until(const std::function<bool(const std::string &)> &wanted, uint32_t timeout_ms)
{
    const auto deadline = clock_type::now() + std::chrono::milliseconds(timeout_ms);
    std::string message;
    fix_raw_outcome ended = fix_raw_outcome::no_answer;
    while (m_socket >= 0 && clock_type::now() < deadline && next_message(&message, &ended))
    {
        if (!counted(message))
            return false;
        answer(message);
        if (wanted(m_received.back()))
            return true;
    }
    return false;
}

fix_raw_outcome fix_raw_client::log_on()
{
    close();
    m_detail.clear();
    pf_ignore_sigpipe();
    m_socket = pf_socket_create(2, 1, 6);
    if (m_socket < 0 || pf_socket_connect(m_socket, pf_inet_addr("127.0.0.1"), m_options.port) != 0 ||
        pf_socket_set_nonblocking(m_socket, true) != 0)
    {
        close();
        return fix_raw_outcome::not_connected;
    }
    const std::string version = m_options.front_end_version;
    m_logon_number = m_next_sent;
    m_waiting_from = 0;
    send("A", "98=0\x01"
              "108=30\x01"
              "95=" +
                  std::to_string(version.size()) + "\x01" + "96=" + version + "\x01" +
                  "554=" + m_options.password + "\x01");
    std::string message;
    fix_raw_outcome outcome = fix_raw_outcome::no_answer;
    while (next_message(&message, &outcome))
    {
        if (!counted(message))
        {
            close();
            return fix_raw_outcome::out_of_sequence;
        }
        const std::string type = fix_raw_value(message, 35);
        if (type == "A")
        {
            m_streams = std::strtol(fix_raw_value(message, 6014).c_str(), nullptr, 10);
            send_journal_request();
        }
        else if (type == "h")
        {
            answer(message);
            return fix_raw_outcome::ready;
        }
        else if (type == "5")
        {
            m_detail = fix_raw_value(message, 58);
            answer_logout();
            return fix_raw_outcome::logged_out;
        }
        else
            answer(message);
    }
    close();
    return outcome;
}

bool fix_raw_client::log_out()
{
    if (m_socket < 0)
        return false;
    send("5", "");
    std::string message;
    fix_raw_outcome ended = fix_raw_outcome::no_answer;
    bool answered = false;
    while (!answered && next_message(&message, &ended) && counted(message))
        answered = fix_raw_value(message, 35) == "5";
    close();
    return answered;
}

const char *fix_raw_outcome_name(fix_raw_outcome outcome)
{
    switch (outcome)
    {
    case fix_raw_outcome::not_connected:
        return "not connected";
    case fix_raw_outcome::ready:
        return "ready";
    case fix_raw_outcome::logged_out:
        return "logged out";
    case fix_raw_outcome::cut:
        return "cut without an answer";
    case fix_raw_outcome::out_of_sequence:
        return "out of sequence";
    case fix_raw_outcome::no_answer:
        return "no answer";
    }
    return "unknown";
}

} // namespace qel_sim
