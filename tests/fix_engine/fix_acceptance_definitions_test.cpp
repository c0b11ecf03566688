// The engine's own acceptance definitions (test/definitions/server/<version>/*.def in the
// engine's source, unpacked by the build) for a Logon, played against the patched engine as
// the engine's acceptance runner plays them: a script of messages the client sends (I), of
// messages it must receive (E, compared field by field, the fields named in
// definitions/fields.fmt by pattern) and of connects and disconnects, on an acceptor set up
// as the runner's server is (ResetOnLogon, so each Logon meets a store at its beginning).
// The acceptor's application holds the engine's Logon answer and sends its own, marked, as
// the gateway does: from a thread of its own once the engine's thread has gone on with the
// Logon, or before it has (from inside the Logon's callback, as a fast host allows); and the
// engine's own answer when the application marks it. Every way passes the same definitions.
#include <gtest/gtest.h>

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <condition_variable>
#include <cstdio>
#include <ctime>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <regex>
#include <sstream>
#include <thread>
#include <vector>

#include "FileStore.h"
#include "Session.h"
#include "SocketAcceptor.h"
#include "fix_engine/fix_engine_test_support.h"
#include "support/fix_session_day.h"
#include "support/test_support.h"

namespace
{

const int kReadMs = 30000;

std::string engineRoot()
{
    const std::string spec = QEL_FIX_DATA_DICTIONARY_DIR;
    return spec.substr(0, spec.rfind('/'));
}

std::string definitionsDir()
{
    return engineRoot() + "/test/definitions";
}

enum class Answer
{
    ByTheEngine,           // the application marks the engine's own answer
    AfterTheEngine,        // a thread of the application's, once the engine has gone on
    BeforeTheEngineGoesOn, // from inside the Logon's callback
};

// The acceptor's application: Logons answered one of the three ways; application messages
// are not part of these definitions.
class AnsweringApplication : public FIX::Application
{
  public:
    explicit AnsweringApplication(Answer way) : m_way(way)
    {
        if (m_way == Answer::AfterTheEngine)
            m_thread = std::thread([this] { answerQueued(); });
    }
    ~AnsweringApplication() override
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_stop = true;
        }
        m_changed.notify_all();
        if (m_thread.joinable())
            m_thread.join();
    }

    void onCreate(const FIX::SessionID &) override {}
    void onLogon(const FIX::SessionID &id) override
    {
        if (m_way != Answer::AfterTheEngine)
            return;
        std::lock_guard<std::mutex> lock(m_mutex);
        m_queued.push_back(id);
        m_changed.notify_all();
    }
    void onLogout(const FIX::SessionID &) override {}
    void toAdmin(FIX::Message &message, const FIX::SessionID &) override
    {
        if (m_way == Answer::ByTheEngine &&
            message.getHeader().getField(FIX::FIELD::MsgType) == FIX::MsgType_Logon)
            message.getHeader().setField(99999, "VALID_LOGON");
    }
    void toApp(FIX::Message &, const FIX::SessionID &) noexcept override {}
    void fromAdmin(const FIX::Message &message, const FIX::SessionID &id) noexcept override
    {
        if (message.getHeader().getField(FIX::FIELD::MsgType) != FIX::MsgType_Logon)
            return;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_heartBtInt = message.getField(FIX::FIELD::HeartBtInt);
        }
        if (m_way == Answer::BeforeTheEngineGoesOn)
            answer(id);
    }
    void fromApp(const FIX::Message &, const FIX::SessionID &) noexcept override {}

  private:
    // The answer the engine itself would build: EncryptMethod 0, the client's HeartBtInt,
    // and the session's DefaultApplVerID on a FIXT session.
    void answer(const FIX::SessionID &id)
    {
        FIX::Message logon;
        logon.getHeader().setField(FIX::MsgType(FIX::MsgType_Logon));
        logon.getHeader().setField(99999, "VALID_LOGON");
        logon.setField(FIX::EncryptMethod(0));
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            logon.setField(FIX::FIELD::HeartBtInt, m_heartBtInt);
        }
        FIX::Session *session = FIX::Session::lookupSession(id);
        if (session != nullptr && id.isFIXT())
            logon.setField(FIX::DefaultApplVerID(session->getSenderDefaultApplVerID()));
        FIX::Session::sendToTarget(logon, id);
    }
    void answerQueued()
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        while (true)
        {
            m_changed.wait(lock, [this] { return m_stop || !m_queued.empty(); });
            if (m_stop)
                return;
            const FIX::SessionID id = m_queued.front();
            m_queued.pop_front();
            lock.unlock();
            answer(id);
            lock.lock();
        }
    }

    Answer m_way;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::deque<FIX::SessionID> m_queued;
    std::string m_heartBtInt = "30";
    bool m_stop = false;
    std::thread m_thread;
};

// The acceptor as the engine's acceptance runner sets up its server; its FIXT session's
// default application version is the one the definitions of that version expect back.
std::string acceptorSettings(const std::string &folder, uint16_t port, const std::string &defaultApplVerID)
{
    const std::string spec = QEL_FIX_DATA_DICTIONARY_DIR;
    std::ostringstream text;
    text << "[DEFAULT]\nConnectionType=acceptor\nSocketAcceptPort=" << port << "\nSocketReuseAddress=Y\n"
         << qel_test::fix_session_times()
         << "SenderCompID=ISLD\nTargetCompID=TW\nResetOnLogon=Y\nFileStorePath=" << folder << "/store\n";
    for (const char *version : {"4.0", "4.1", "4.2", "4.3", "4.4"})
    {
        std::string name = std::string("FIX") + version;
        name.erase(name.find('.'), 1);
        text << "[SESSION]\nBeginString=FIX." << version << "\nDataDictionary=" << spec << "/" << name
             << ".xml\n";
    }
    text << "[SESSION]\nBeginString=FIXT.1.1\nDefaultApplVerID=" << defaultApplVerID
         << "\nTransportDataDictionary=" << spec << "/FIXT11.xml\nAppDataDictionary=" << spec
         << "/FIX50.xml\nAppDataDictionary.FIX.5.0SP1=" << spec
         << "/FIX50SP1.xml\nAppDataDictionary.FIX.5.0SP2=" << spec << "/FIX50SP2.xml\n";
    return text.str();
}

// The definitions' own text rules: <TIME> and <TIME+n>/<TIME-n> are now in UTC, n seconds on;
// BodyLength and CheckSum are added where a message has none.
std::string utcTime(time_t when)
{
    tm utc;
    gmtime_r(&when, &utc);
    char text[32];
    strftime(text, sizeof text, "%Y%m%d-%H:%M:%S", &utc);
    return text;
}

std::string timed(std::string message)
{
    const std::regex time("<TIME(([+-])(\\d+))?>");
    std::smatch found;
    while (std::regex_search(message, found, time))
    {
        time_t when = ::time(nullptr);
        if (found[1].matched)
            when += (found[2] == "+" ? 1 : -1) * std::stol(found[3]);
        message.replace(static_cast<size_t>(found.position(0)), static_cast<size_t>(found.length(0)),
                        utcTime(when));
    }
    return message;
}

std::string framed(const std::string &message)
{
    const size_t headEnd = message.find('\x01');
    if (message.compare(0, 2, "8=") != 0 || headEnd == std::string::npos)
        return message;
    const std::string head = message.substr(0, headEnd + 1);
    std::string body = message.substr(headEnd + 1);
    const bool hasLength = message.find("\x01"
                                        "9=") != std::string::npos;
    const size_t checksumAt = body.rfind("\x01"
                                         "10=");
    const bool hasChecksum = checksumAt != std::string::npos && body.back() == '\x01';
    std::string checksum;
    if (hasChecksum)
    {
        checksum = body.substr(checksumAt + 1);
        body.erase(checksumAt + 1);
    }
    const std::string length = hasLength ? "" : "9=" + std::to_string(body.size()) + "\x01";
    if (!hasChecksum)
    {
        unsigned sum = 0;
        for (char c : head + length + body)
            sum += static_cast<unsigned char>(c);
        char text[8];
        snprintf(text, sizeof text, "%03u", sum % 256);
        checksum = std::string("10=") + text + "\x01";
    }
    return head + length + body + checksum;
}

std::vector<std::string> fields(const std::string &message)
{
    std::vector<std::string> out;
    std::istringstream in(message);
    std::string field;
    while (std::getline(in, field, '\x01'))
        out.push_back(field);
    return out;
}

// The runner's comparison: the same fields in the same order, each value equal, or matching
// its tag's pattern where fields.fmt names one.
class Comparator
{
  public:
    explicit Comparator(const std::string &formats)
    {
        std::istringstream in(formats);
        std::string line;
        while (std::getline(in, line))
        {
            const size_t at = line.find('=');
            if (at != std::string::npos)
                m_patterns[std::stoi(line.substr(0, at))] = std::regex(line.substr(at + 1));
        }
    }
    std::string mismatch(const std::string &expected, const std::string &received) const
    {
        const std::vector<std::string> left = fields(expected), right = fields(received);
        if (left.size() != right.size())
            return "Number of fields do not match";
        for (size_t i = 0; i < left.size(); ++i)
        {
            const std::string tag = left[i].substr(0, left[i].find('='));
            if (tag != right[i].substr(0, right[i].find('=')))
                return "Expected field (" + tag + ") but found field (" + right[i] + ")";
            const std::string value = right[i].substr(right[i].find('=') + 1);
            const auto pattern = m_patterns.find(std::atoi(tag.c_str()));
            if (pattern == m_patterns.end() ? left[i] != right[i]
                                            : !std::regex_search(value, pattern->second))
                return "Value in field (" + tag + ") should be (" + left[i] + ") but was (" + right[i] + ")";
        }
        return "";
    }

  private:
    std::map<int, std::regex> m_patterns;
};

// One connection of the script, read message by message.
class Connection
{
  public:
    explicit Connection(uint16_t port) : m_socket(fix_test::connectTo(port)) {}
    ~Connection()
    {
        if (m_socket >= 0)
            ::close(m_socket);
    }
    bool connected() const { return m_socket >= 0; }
    bool send(const std::string &text)
    {
        return ::send(m_socket, text.data(), text.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(text.size());
    }
    // The next whole message, empty when the connection ended or nothing came in time.
    std::string next()
    {
        while (true)
        {
            const size_t length = m_buffer.find("\x01"
                                                "9=");
            const size_t lengthEnd = length == std::string::npos ? length : m_buffer.find('\x01', length + 1);
            if (lengthEnd != std::string::npos)
            {
                const size_t end =
                    lengthEnd + 1 + std::stoul(m_buffer.substr(length + 3, lengthEnd - length - 3));
                const size_t checksumEnd = m_buffer.find('\x01', end);
                if (end <= m_buffer.size() && checksumEnd != std::string::npos)
                {
                    const std::string message = m_buffer.substr(0, checksumEnd + 1);
                    m_buffer.erase(0, checksumEnd + 1);
                    return message;
                }
            }
            if (!read())
                return "";
        }
    }
    // Whether the acceptor closed the connection, with nothing more sent.
    bool closedByPeer()
    {
        while (m_buffer.empty())
            if (!read())
                return m_buffer.empty() && m_ended;
        return false;
    }

  private:
    bool read()
    {
        pollfd in = {m_socket, POLLIN, 0};
        if (::poll(&in, 1, kReadMs) != 1)
            return false;
        char chunk[4096];
        const ssize_t got = ::recv(m_socket, chunk, sizeof chunk, 0);
        if (got <= 0)
        {
            m_ended = true;
            return false;
        }
        m_buffer.append(chunk, static_cast<size_t>(got));
        return true;
    }
    int m_socket;
    std::string m_buffer;
    bool m_ended = false;
};

// Plays one definition; empty when it passed, else the line that failed and why.
std::string play(const std::string &definition, uint16_t port, const Comparator &comparator)
{
    std::istringstream in(fix_test::readFile(definition));
    std::unique_ptr<Connection> connection;
    std::string line;
    int number = 0;
    while (std::getline(in, line))
    {
        ++number;
        if (!line.empty() && line.back() == '\r') // some definitions end their lines so
            line.pop_back();
        const std::string where = "line " + std::to_string(number) + ": ";
        if (line.empty() || line[0] == '#')
            continue;
        if (line.size() > 2 && std::isdigit(static_cast<unsigned char>(line[1])) && line[2] == ',')
            return where + "a definition of several connections";
        const std::string body = line.substr(1);
        if (line == "iCONNECT")
        {
            connection.reset(new Connection(port));
            if (!connection->connected())
                return where + "no connection";
        }
        else if (line == "iDISCONNECT")
            connection.reset();
        else if (line == "eDISCONNECT")
        {
            if (!connection || !connection->closedByPeer())
                return where + "expected disconnection, got data or nothing in time";
        }
        else if (line[0] == 'I')
        {
            if (!connection || !connection->send(framed(timed(body))))
                return where + "unable to send message because connection was dropped";
        }
        else if (line[0] == 'E')
        {
            const std::string received = connection ? connection->next() : "";
            if (received.empty())
                return where + "was disconnected, expected data";
            const std::string why = comparator.mismatch(framed(body), received);
            if (!why.empty())
                return where + why + "\n  expected " + fix_test::readable(body) + "\n  received " +
                       fix_test::readable(received);
        }
        else
            return where + "syntax error: " + line;
    }
    return "";
}

struct DefinitionCase
{
    std::string version;
    std::string name;
    Answer way;
};

std::string caseName(const ::testing::TestParamInfo<DefinitionCase> &info)
{
    const char *ways[] = {"AnsweredByTheEngine", "AnsweredAfterTheEngine", "AnsweredBeforeTheEngineGoesOn"};
    std::string name =
        info.param.version + "_" + info.param.name.substr(3) + "_" + ways[static_cast<int>(info.param.way)];
    for (char &c : name)
        if (!std::isalnum(static_cast<unsigned char>(c)))
            c = '_';
    return name;
}

class AcceptanceDefinition : public ::testing::TestWithParam<DefinitionCase>
{
  protected:
    void SetUp() override
    {
        m_application.reset(new AnsweringApplication(GetParam().way));
        const std::string version = GetParam().version;
        const std::string applVerID = version == "fix50sp1"   ? "FIX.5.0SP1"
                                      : version == "fix50sp2" ? "FIX.5.0SP2"
                                                              : "FIX.5.0";
        m_settings = fix_test::settingsFrom(acceptorSettings(m_folder.path(), m_port, applVerID));
        m_stores.reset(new FIX::FileStoreFactory(m_settings));
        m_acceptor.reset(new FIX::SocketAcceptor(*m_application, *m_stores, m_settings));
        m_acceptor->start();
    }
    void TearDown() override
    {
        m_acceptor->stop(true);
        m_acceptor.reset();
        m_application.reset();
    }

    fix_test::TempFolder m_folder;
    qel_test::reserved_port m_reservation;
    uint16_t m_port = m_reservation.number();
    FIX::SessionSettings m_settings;
    std::unique_ptr<AnsweringApplication> m_application;
    std::unique_ptr<FIX::FileStoreFactory> m_stores;
    std::unique_ptr<FIX::SocketAcceptor> m_acceptor;
};

TEST_P(AcceptanceDefinition, Passes)
{
    const std::string definition =
        definitionsDir() + "/server/" + GetParam().version + "/" + GetParam().name + ".def";
    ASSERT_TRUE(fix_test::fileExists(definition)) << definition;
    const Comparator comparator(fix_test::readFile(definitionsDir() + "/fields.fmt"));
    EXPECT_EQ("", play(definition, m_port, comparator)) << definition;
}

// A Logon too high in every version, and one with the expected number beside them.
std::vector<DefinitionCase> logonCases()
{
    std::vector<DefinitionCase> cases;
    for (Answer way : {Answer::ByTheEngine, Answer::AfterTheEngine, Answer::BeforeTheEngineGoesOn})
    {
        for (const char *version :
             {"fix40", "fix41", "fix42", "fix43", "fix44", "fix50", "fix50sp1", "fix50sp2"})
            cases.push_back(DefinitionCase{version, "1a_ValidLogonMsgSeqNumTooHigh", way});
        cases.push_back(DefinitionCase{"fix42", "1a_ValidLogonWithCorrectMsgSeqNum", way});
    }
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Logon, AcceptanceDefinition, ::testing::ValuesIn(logonCases()), caseName);

} // namespace
