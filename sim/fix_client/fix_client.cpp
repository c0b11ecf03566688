// The simulated FIX client: an initiator of the engine with an application that marks
// its own Logon, reads the gateway's Logon answer and keeps what arrives.
#include "sim/fix_client/fix_client.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <sstream>

#include "Application.h"
#include "FileLog.h"
#include "FileStore.h"
#include "Message.h"
#include "Session.h"
#include "SessionSettings.h"
#include "SocketInitiator.h"

namespace qel_sim
{

namespace
{

// Members of the legs of U1 and U2 in the order the dialect writes them.
const int SPREAD_LEG_ORDER[] = {600, 602, 607, 609, 611, 612, 613, 6009, 624, 685, 566, 564, 565, 0};
// The order of a U2 leg's fields: the U1 order with 6011 added after 566. Both arrays end with 0,
// which marks the end of the order list that the engine's Group takes.
const int SPREAD_REPLACE_LEG_ORDER[] = {600, 602, 607, 609,  611, 612, 613, 6009,
                                        624, 685, 566, 6011, 564, 565, 0};

// The time sent for each stream when request_journal gets no times, so the journal is asked for
// from this earliest second.
const char *const FIRST_EXCHANGE_SECOND = "19800101-00:00:00";
// Streams are numbered with at most two digits.
const long MAX_STREAM_COUNT = 99;

// The state's place in the enum: stopped < connecting < logged_on < journal_requested < ready <
// logged_out. logged_out ranks highest, so wait_for_state handles it on its own rather than as
// "further along".
int rank(fix_client_state state)
{
    return static_cast<int>(state);
}

// Returns a copy with every SOH turned into '|'. This is the form in which messages are kept in
// received() and refused().
std::string readable(std::string text)
{
    for (char &c : text)
        if (c == '\x01')
            c = '|';
    return text;
}

// With QEL_FIX_DICTIONARY_DIR defined at build time, this is the client dictionary in that folder;
// otherwise it is the bare file name.
std::string default_dictionary()
{
#ifdef QEL_FIX_DICTIONARY_DIR
    return std::string(QEL_FIX_DICTIONARY_DIR) + "/FIX42_qel_client.xml";
#else
    return "FIX42_qel_client.xml";
#endif
}

} // namespace

// Receives the engine's callbacks and keeps the state, counters and messages under m_mutex,
// notifying m_changed after each change so that fix_client's waits wake. fix_client reads and
// writes the public fields directly, always under the same mutex.
class fix_client_application : public FIX::Application
{
  public:
    // Holds a reference to the impl's copy of the options; impl declares options before
    // application, so the copy is built first and outlives the application.
    explicit fix_client_application(const fix_client_options &options) : m_options(options) {}

    void onCreate(const FIX::SessionID &) override {}
    // The engine counts the session logged on only after fromAdmin has seen the Logon;
    // requests sent before would be kept back, so the state moves here.
    void onLogon(const FIX::SessionID &) override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        ++m_logons;
        // Only an answer whose stream count fromAdmin accepted moves connecting to logged_on.
        // After a Logon without a valid count, m_logons still grows but the state stays
        // connecting.
        if (m_stream_count >= 0 && m_state == fix_client_state::connecting)
            m_state = fix_client_state::logged_on;
        m_changed.notify_all();
    }
    void onLogout(const FIX::SessionID &) override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // A Logout after stop() has set stopped leaves it stopped; every other state becomes
        // logged_out.
        if (m_state != fix_client_state::stopped)
            m_state = fix_client_state::logged_out;
        m_changed.notify_all();
    }

    // The engine lets a Logon leave only with the release mark, and removes the mark.
    void toAdmin(FIX::Message &message, const FIX::SessionID &) override
    {
        const std::string type = message.getHeader().getField(FIX::FIELD::MsgType);
        // The engine's own session-level Rejects are kept as text in m_refused and leave
        // unchanged.
        if (type == FIX::MsgType_Reject)
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_refused.push_back(readable(message.toString()));
            m_changed.notify_all();
            return;
        }
        if (type != FIX::MsgType_Logon)
            return;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            ++m_logons_sent;
            // A Logon sent again after a logged-out session (a reconnect try) goes back to
            // connecting, so each try can be waited on.
            if (m_state == fix_client_state::logged_out)
                m_state = fix_client_state::connecting;
            m_changed.notify_all();
        }
        // These fields are set on every Logon, retries included. NewPassword is sent only when
        // given. RawDataLength is the byte length of the version: "12345" gives 5.
        message.getHeader().setField(FIX_TAG_VALID_LOGON_MARK, "VALID_LOGON");
        message.setField(FIX_TAG_PASSWORD, m_options.password);
        if (!m_options.new_password.empty())
            message.setField(FIX_TAG_NEW_PASSWORD, m_options.new_password);
        message.setField(FIX_TAG_RAW_DATA_LENGTH, std::to_string(m_options.front_end_version.size()));
        message.setField(FIX_TAG_RAW_DATA, m_options.front_end_version);
    }
    void toApp(FIX::Message &, const FIX::SessionID &) noexcept override {}

    void fromAdmin(const FIX::Message &message, const FIX::SessionID &) noexcept override
    {
        const std::string type = message.getHeader().getField(FIX::FIELD::MsgType);
        std::lock_guard<std::mutex> lock(m_mutex);
        if (type == FIX::MsgType_Logon)
        {
            // No stream count (or one that two stream digits cannot number) means no
            // journal can be asked for: the answer is not the gateway's.
            m_stream_count = -1;
            if (message.isSetField(FIX_TAG_STREAM_COUNT))
            {
                const std::string text = message.getField(FIX_TAG_STREAM_COUNT);
                char *end = nullptr;
                // strtol reports an empty string as fully parsed, so emptiness is checked apart.
                // For example, "4" gives 4, while "4x", "", "-1" or "100" leave -1.
                const long count = strtol(text.c_str(), &end, 10);
                if (!text.empty() && *end == '\0' && count >= 0 && count <= MAX_STREAM_COUNT)
                    m_stream_count = static_cast<int>(count);
            }
        }
        else if (type == FIX::MsgType_Logout)
        {
            // Keeps the Logout's text, or "" without tag 58, and marks logged_out at once, ahead
            // of onLogout.
            m_logout_text = message.isSetField(FIX_TAG_TEXT) ? message.getField(FIX_TAG_TEXT) : "";
            m_state = fix_client_state::logged_out;
        }
        // Every session message except heartbeats is kept with administrative=true, the gateway's
        // Logon and Logout included.
        if (type != FIX::MsgType_Heartbeat)
            record(message, type, true);
        m_changed.notify_all();
    }

    void fromApp(const FIX::Message &message, const FIX::SessionID &) noexcept override
    {
        const std::string type = message.getHeader().getField(FIX::FIELD::MsgType);
        std::lock_guard<std::mutex> lock(m_mutex);
        record(message, type, false);
        // Replayed messages are recorded as they come; the TradingSessionStatus moves
        // journal_requested to ready. In any other state it is only recorded.
        if (type == FIX::MsgType_TradingSessionStatus && m_state == fix_client_state::journal_requested)
            m_state = fix_client_state::ready;
        m_changed.notify_all();
    }

    // Sets the state unconditionally. start uses it to enter connecting and to fall back to
    // stopped.
    void set_state(fix_client_state state)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_state = state;
        m_changed.notify_all();
    }

    fix_client_state m_state = fix_client_state::stopped;
    // -1 until a gateway Logon with a stream count of 0 to 99 arrives.
    int m_stream_count = -1;
    // Counts Logons handed to the engine to send, while m_logons counts those the engine
    // completed.
    int m_logons_sent = 0;
    int m_logons = 0;
    std::string m_logout_text;
    std::vector<fix_client_message> m_received;
    std::vector<std::string> m_refused;
    // Called from record under m_mutex with each kept message; empty means no calls.
    std::function<void(const fix_client_message &)> m_observer;
    mutable std::mutex m_mutex;
    mutable std::condition_variable m_changed;

  private:
    // PossResend counts only when the header field is present and exactly "Y". The observer gets
    // the element just stored, while the caller still holds the lock.
    void record(const FIX::Message &message, const std::string &type, bool administrative)
    {
        const FIX::Header &header = message.getHeader();
        const bool poss_resend =
            header.isSetField(FIX::FIELD::PossResend) && header.getField(FIX::FIELD::PossResend) == "Y";
        m_received.push_back(
            fix_client_message{type, readable(message.toString()), poss_resend, administrative});
        if (m_observer)
            m_observer(m_received.back());
    }

    const fix_client_options &m_options;
};

struct fix_client::impl
{
    // Members are built in declaration order, so application binds to options after it is copied.
    // The session id repeats the BeginString and CompIDs that start() writes, so sendToTarget
    // finds the session.
    explicit impl(const fix_client_options &given)
        : options(given), application(options),
          session_id("FIX.4.2", options.sender_comp_id, options.target_comp_id)
    {
    }

    // False when the engine knows no such session (before start or after stop) or when
    // sendToTarget itself returns false.
    bool send(FIX::Message &message)
    {
        try
        {
            return FIX::Session::sendToTarget(message, session_id);
        }
        catch (const FIX::SessionNotFound &)
        {
            return false;
        }
    }

    fix_client_options options;
    fix_client_application application;
    FIX::SessionID session_id;
    std::unique_ptr<FIX::SessionSettings> settings;
    std::unique_ptr<FIX::MessageStoreFactory> stores;
    std::unique_ptr<FIX::LogFactory> logs;
    std::unique_ptr<FIX::SocketInitiator> initiator;
};

fix_client::fix_client(const fix_client_options &options) : m_impl(new impl(options)) {}

fix_client::~fix_client()
{
    stop();
}

// Writes the engine's settings as text and reads them back. ResetOnLogon is Y unless
// keep_sequence_numbers is set. Empty session_times give a session day from midnight to midnight.
// A work folder adds a file store under <folder>/store and logs under <folder>/log; without one,
// the store is in memory and there is no log factory.
bool fix_client::start(std::string *error)
{
    const fix_client_options &o = m_impl->options;
    std::ostringstream text;
    text << "[DEFAULT]\nConnectionType=initiator\n"
         << (o.session_times.empty() ? "StartTime=00:00:00\nEndTime=00:00:00\n" : o.session_times)
         << "HeartBtInt=" << o.heart_beat_interval << "\nLogonTimeout=" << o.logon_timeout_seconds
         << "\nReconnectInterval=" << o.reconnect_interval_seconds
         << "\nResetOnLogon=" << (o.keep_sequence_numbers ? "N" : "Y")
         << "\nUseDataDictionary=Y\nDataDictionary="
         << (o.dictionary.empty() ? default_dictionary() : o.dictionary)
         << "\nSocketConnectHost=" << o.address << "\nSocketConnectPort=" << o.port << "\n";
    if (!o.local_address.empty())
        text << "SocketConnectSourceHost=" << o.local_address << "\n";
    if (!o.work_folder.empty())
        text << "FileStorePath=" << o.work_folder << "/store\nFileLogPath=" << o.work_folder << "/log\n";
    text << "[SESSION]\nBeginString=FIX.4.2\nSenderCompID=" << o.sender_comp_id
         << "\nTargetCompID=" << o.target_comp_id << "\n";
    try
    {
        std::istringstream in(text.str());
        m_impl->settings.reset(new FIX::SessionSettings(in));
        if (o.work_folder.empty())
        {
            m_impl->stores.reset(new FIX::MemoryStoreFactory());
            m_impl->initiator.reset(
                new FIX::SocketInitiator(m_impl->application, *m_impl->stores, *m_impl->settings));
        }
        else
        {
            m_impl->stores.reset(new FIX::FileStoreFactory(*m_impl->settings));
            m_impl->logs.reset(new FIX::FileLogFactory(*m_impl->settings));
            m_impl->initiator.reset(new FIX::SocketInitiator(m_impl->application, *m_impl->stores,
                                                             *m_impl->settings, *m_impl->logs));
        }
        // Set before the initiator starts, so a Logon answer arriving on the engine's threads
        // finds connecting and onLogon can advance it.
        m_impl->application.set_state(fix_client_state::connecting);
        m_impl->initiator->start();
    }
    catch (const FIX::Exception &e)
    {
        // On failure the initiator is dropped, so stop() does nothing, the state returns to
        // stopped, and the engine's message goes to *error when given.
        m_impl->initiator.reset();
        m_impl->application.set_state(fix_client_state::stopped);
        if (error != nullptr)
            *error = e.what();
        return false;
    }
    return true;
}

void fix_client::stop()
{
    // Does nothing when the client never started or start failed.
    if (!m_impl->initiator)
        return;
    m_impl->initiator->stop();
    m_impl->initiator.reset();
    std::lock_guard<std::mutex> lock(m_impl->application.m_mutex);
    // The lock is taken only after the initiator has stopped. A logged_out state stays, so
    // logout_text and waits for logged_out still see the end of the session; any other state
    // becomes stopped.
    if (m_impl->application.m_state != fix_client_state::logged_out)
        m_impl->application.m_state = fix_client_state::stopped;
}

fix_client_state fix_client::state() const
{
    std::lock_guard<std::mutex> lock(m_impl->application.m_mutex);
    return m_impl->application.m_state;
}

bool fix_client::wait_for_state(fix_client_state wanted, uint32_t timeout_ms) const
{
    const fix_client_application &a = m_impl->application;
    std::unique_lock<std::mutex> lock(a.m_mutex);
    // Wakes once the state reaches the wanted rank or becomes logged_out. Waiting for logged_on is
    // satisfied by logged_on, journal_requested or ready. Waiting for logged_out is satisfied only
    // by logged_out. Both answers are false on timeout.
    a.m_changed.wait_for(
        lock, std::chrono::milliseconds(timeout_ms),
        [&] { return a.m_state == fix_client_state::logged_out || rank(a.m_state) >= rank(wanted); });
    if (wanted == fix_client_state::logged_out)
        return a.m_state == fix_client_state::logged_out;
    return a.m_state != fix_client_state::logged_out && rank(a.m_state) >= rank(wanted);
}

int fix_client::stream_count() const
{
    std::lock_guard<std::mutex> lock(m_impl->application.m_mutex);
    return m_impl->application.m_stream_count;
}

std::string fix_client::logout_text() const
{
    std::lock_guard<std::mutex> lock(m_impl->application.m_mutex);
    return m_impl->application.m_logout_text;
}

int fix_client::next_sent_number() const
{
    // Asks the engine's session for its expected sender number; 0 without an initiator or when the
    // engine has no such session.
    FIX::Session *session = m_impl->initiator ? FIX::Session::lookupSession(m_impl->session_id) : nullptr;
    return session != nullptr ? session->getExpectedSenderNum() : 0;
}

int fix_client::logons_sent() const
{
    std::lock_guard<std::mutex> lock(m_impl->application.m_mutex);
    return m_impl->application.m_logons_sent;
}

int fix_client::logons() const
{
    std::lock_guard<std::mutex> lock(m_impl->application.m_mutex);
    return m_impl->application.m_logons;
}

bool fix_client::request_journal(const std::vector<std::string> &last_host_message_times)
{
    std::vector<std::string> times = last_host_message_times;
    // Without given times, one time per stream is used. A count of -1 is clamped to 0, so no
    // entries are sent. For example, a count of 3 gives three LastHostMessageTime entries.
    if (times.empty())
        times.assign(static_cast<size_t>(std::max(stream_count(), 0)), FIRST_EXCHANGE_SECOND);
    FIX::Message request;
    request.getHeader().setField(FIX::FIELD::MsgType, FIX::MsgType_TradingSessionStatusRequest);
    request.setField(FIX::FIELD::TradSesReqID, "1");
    request.setField(FIX::FIELD::SubscriptionRequestType, "0");
    for (const std::string &time : times)
    {
        FIX::Group entry(FIX_TAG_NO_LAST_HOST_TIMES, FIX_TAG_LAST_HOST_MESSAGE_TIME);
        entry.setField(FIX_TAG_LAST_HOST_MESSAGE_TIME, time);
        request.addGroup(entry);
    }
    // No group was added, so the count field is set to 0 explicitly.
    if (times.empty())
        request.setField(FIX_TAG_NO_LAST_HOST_TIMES, "0");
    // The state moves first: the replay and the status may arrive before send() returns.
    fix_client_application &a = m_impl->application;
    {
        std::lock_guard<std::mutex> lock(a.m_mutex);
        // Only logged_on advances. From any other state the request is still sent and the state is
        // left as it is.
        if (a.m_state == fix_client_state::logged_on)
            a.m_state = fix_client_state::journal_requested;
    }
    if (m_impl->send(request))
        return true;
    // A failed send undoes the move, but only if nothing has moved the state on meanwhile.
    std::lock_guard<std::mutex> lock(a.m_mutex);
    if (a.m_state == fix_client_state::journal_requested)
        a.m_state = fix_client_state::logged_on;
    return false;
}

// Body fields go in the caller's order. Each leg becomes one NoLegs entry, ordered by the U2 table
// for "U2" and by the U1 table for every other type. With no legs, no group is added.
bool fix_client::send_message(const std::string &type, const fix_client_fields &body,
                              const std::vector<fix_client_fields> &legs)
{
    FIX::Message message;
    message.getHeader().setField(FIX::FIELD::MsgType, type);
    for (const fix_client_field &field : body)
        message.setField(field.tag, field.value);
    const int *order = type == "U2" ? SPREAD_REPLACE_LEG_ORDER : SPREAD_LEG_ORDER;
    for (const fix_client_fields &leg : legs)
    {
        FIX::Group entry(FIX_TAG_NO_LEGS, FIX_TAG_LEG_SYMBOL, order);
        for (const fix_client_field &field : leg)
            entry.setField(field.tag, field.value);
        message.addGroup(entry);
    }
    return m_impl->send(message);
}

// The send_ wrappers pass the dialect's type letters; only U1 and U2 carry legs.
bool fix_client::send_new_order_single(const fix_client_fields &body)
{
    return send_message("D", body);
}

bool fix_client::send_order_cancel_request(const fix_client_fields &body)
{
    return send_message("F", body);
}

bool fix_client::send_order_cancel_replace_request(const fix_client_fields &body)
{
    return send_message("G", body);
}

bool fix_client::send_spread_multi_leg_single(const fix_client_fields &body,
                                              const std::vector<fix_client_fields> &legs)
{
    return send_message("U1", body, legs);
}

bool fix_client::send_spread_cancel_replace_request(const fix_client_fields &body,
                                                    const std::vector<fix_client_fields> &legs)
{
    return send_message("U2", body, legs);
}

bool fix_client::send_position_maintenance_request(const fix_client_fields &body)
{
    return send_message("U4", body);
}

std::vector<std::string> fix_client::refused() const
{
    std::lock_guard<std::mutex> lock(m_impl->application.m_mutex);
    return m_impl->application.m_refused;
}

// Returns a copy taken under the lock, so the caller can read it while the engine keeps adding.
std::vector<fix_client_message> fix_client::received() const
{
    std::lock_guard<std::mutex> lock(m_impl->application.m_mutex);
    return m_impl->application.m_received;
}

bool fix_client::wait_for_messages(const std::string &type, size_t count, uint32_t timeout_ms) const
{
    const fix_client_application &a = m_impl->application;
    std::unique_lock<std::mutex> lock(a.m_mutex);
    // Counts every message of the type received so far, including those before the call. Two
    // ExecutionReports already kept satisfy count 2 at once. wait_for returns the predicate's last
    // value, so a timeout gives false.
    return a.m_changed.wait_for(lock, std::chrono::milliseconds(timeout_ms),
                                [&]
                                {
                                    size_t seen = 0;
                                    for (const fix_client_message &m : a.m_received)
                                        seen += m.type == type ? 1 : 0;
                                    return seen >= count;
                                });
}

void fix_client::on_message(std::function<void(const fix_client_message &)> observer)
{
    std::lock_guard<std::mutex> lock(m_impl->application.m_mutex);
    // Replaces any earlier observer; an empty function stops the calls.
    m_impl->application.m_observer = std::move(observer);
}

const char *fix_client_state_name(fix_client_state state)
{
    switch (state)
    {
    case fix_client_state::stopped:
        return "stopped";
    case fix_client_state::connecting:
        return "connecting";
    case fix_client_state::logged_on:
        return "logged on";
    case fix_client_state::journal_requested:
        return "journal requested";
    case fix_client_state::ready:
        return "ready";
    case fix_client_state::logged_out:
        return "logged out";
    }
    // Reached only for values outside the enum.
    return "unknown";
}

} // namespace qel_sim
