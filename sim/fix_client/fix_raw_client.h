// A FIX client over a plain socket that keeps its sequence numbers from one connection to
// the next, as a member's own order system may: its Logon carries the next number it has
// not used (never a ResetSeqNumFlag), and it counts every message it receives, each of
// which must carry exactly the number it expects next. It takes the gateway's logon road
// (Logon, the answer with the stream count, the journal request, the trading session
// status) and answers a Logout with its own, numbered and counted as FIX asks. Unlike the
// engine's initiator it holds no store: its numbers live as long as the object, and a
// ResendRequest is answered with a gap fill up to this connection's Logon.
//
// This header includes nothing of the engine, so C++17 tests and benchmarks can use it.
#pragma once

#include <cstdint>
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

    // The number the client's next message carries, and the one it expects next.
    uint32_t next_sent_number() const { return m_next_sent; }
    uint32_t next_received_number() const { return m_next_received; }
    // What the last outcome was about: a Logout's Text, the message out of sequence.
    const std::string &detail() const { return m_detail; }
    // Every message received, '|' between fields.
    const std::vector<std::string> &received() const { return m_received; }

  private:
    bool send(const std::string &type, const std::string &body, uint32_t number = 0);
    // Reads until the next message arrives (true) or the connection or time ends.
    bool next_message(std::string *message, fix_raw_outcome *ended);
    bool counted(const std::string &message);
    void close();

    fix_raw_client_options m_options;
    int m_socket = -1;
    uint32_t m_next_sent = 1;
    uint32_t m_next_received = 1;
    std::string m_unread;
    std::string m_detail;
    std::vector<std::string> m_received;
};

const char *fix_raw_outcome_name(fix_raw_outcome outcome);

} // namespace qel_sim
