// A FIX client over a plain socket that keeps its sequence numbers from one connection to
// the next, as a member's own order system may: its Logon carries the next number it has
// not used (never a ResetSeqNumFlag), and it counts every message it receives, each of
// which must carry exactly the number it expects next. It takes the gateway's logon road
// (Logon, the answer with the stream count, the journal request, the trading session
// status) and answers a Logout with its own, numbered and counted as FIX asks, counting
// what comes until the gateway closes the connection. Unlike the engine's initiator it
// holds no store: its numbers live as long as the object, and a ResendRequest is answered
// with a gap fill up to this connection's Logon, or, when asked, with exactly the
// application messages it sent, resent as possible duplicates.
//
// This header includes nothing of the engine, so C++17 tests and benchmarks can use it.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace qel_sim
{

struct fix_raw_client_options
{
    uint16_t port = 0;
    std::string sender_comp_id = "12,AB,0";
    std::string target_comp_id = "GATEWAY";
    std::string password = "secret";
    std::string front_end_version = "12345";
    uint32_t timeout_ms = 30000; // for the whole logon road, and for a Logout's answer
    // A ResendRequest is answered as an engine answers it: each application message the
    // client sent in the range again, with PossDupFlag=Y and its OrigSendingTime, the rest
    // filled with gaps. Otherwise the range is one gap fill.
    bool resend_kept = false;
    // Of what is resent, the messages after the first TradingSessionStatusRequest wait for
    // the trading session status, so that they reach a session that is ready.
    bool resend_after_status = false;
};

enum class fix_raw_outcome
{
    not_connected,
    ready,           // the Logon answer, then the trading session status, all in sequence
    logged_out,      // a Logout came in sequence (its Text is the detail)
    cut,             // the gateway closed the connection without an answer
    out_of_sequence, // a message's number was not the one expected (the detail says which)
    no_answer,       // the time ran out
};

class fix_raw_client
{
  public:
    explicit fix_raw_client(const fix_raw_client_options &options);
    ~fix_raw_client();
    fix_raw_client(const fix_raw_client &) = delete;
    fix_raw_client &operator=(const fix_raw_client &) = delete;

    // Connects and takes the logon road with the numbers kept from the last connection.
    // The connection stays open when the client is ready, else it is closed.
    fix_raw_outcome log_on();
    // Sends a Logout and waits for the gateway's, in sequence; closes the connection.
    bool log_out();

    // Sends an application message ("35=<type>", the body's fields each ended by SOH) with
    // the next number and keeps it to resend; its number, or 0 when the connection did not
    // take it (numbered all the same).
    uint32_t send_application(const std::string &type, const std::string &body);
    // The system information request, asking for each stream of the last Logon answer from
    // the start; numbered and kept as send_application does.
    uint32_t send_journal_request();
    // Reads, answering TestRequests, ResendRequests and a Logout (answered, and the
    // connection closed), until a message for which `wanted` is true has come (true; it is
    // given as received() keeps it), or the connection or the time ends, or a message is
    // out of sequence (false, with the detail).
    bool read_until(const std::function<bool(const std::string &)> &wanted, uint32_t timeout_ms);
    // The number it expects next, set by hand as an operator sets it once told that the
    // gateway's store began again.
    void expect_received(uint32_t number) { m_next_received = number; }

    // The number the client's next message carries, and the one it expects next.
    uint32_t next_sent_number() const { return m_next_sent; }
    uint32_t next_received_number() const { return m_next_received; }
    // What the last outcome was about: a Logout's Text, the message out of sequence.
    const std::string &detail() const { return m_detail; }
    // Every message received, '|' between fields.
    const std::vector<std::string> &received() const { return m_received; }

  private:
    struct kept_message
    {
        std::string type;
        std::string body;
        std::string sending_time;
    };

    // Numbered and counted whether or not the connection takes it; the SendingTime it
    // carried in *sending_time when asked.
    bool send(const std::string &type, const std::string &body, uint32_t number = 0,
              const std::string &orig_sending_time = "", std::string *sending_time = nullptr);
    // Answers a TestRequest, a ResendRequest, a Logout and a TradingSessionStatus that
    // releases resends waiting for it.
    void answer(const std::string &message);
    void answer_logout();
    void resend(uint32_t begin, uint32_t end);
    // Reads until the next message arrives (true) or the connection or time ends.
    bool next_message(std::string *message, fix_raw_outcome *ended);
    bool counted(const std::string &message);
    void close();

    fix_raw_client_options m_options;
    int m_socket = -1;
    uint32_t m_next_sent = 1;
    uint32_t m_next_received = 1;
    uint32_t m_logon_number = 0;
    long m_streams = 1;                      // the stream count of the last Logon answer
    std::map<uint32_t, kept_message> m_kept; // application messages sent, by number
    uint32_t m_waiting_from = 0;             // resends waiting for the trading session status
    uint32_t m_waiting_to = 0;
    std::string m_unread;
    std::string m_detail;
    std::vector<std::string> m_received;
};

const char *fix_raw_outcome_name(fix_raw_outcome outcome);

} // namespace qel_sim
