// Set-up of the FIX application through its entry points: what makes creation fail, the
// dummy session of a settings file without sessions, FIX_LOGGING, the poll of a stopped
// acceptor, the acceptor's daily roll of the FIX logs, and the admission test with its
// message allowance.
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include "gateway/fix_network_handle/fix_front_end_test_support.h"
#include "gateway/runtime/logger.h"

using namespace fix_front_end_test;

namespace
{
// False both when nothing is at the path and when the path is not a directory.
bool folderExists(const std::string &path)
{
    struct stat info;
    return stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

// Makes the acceptor's listening socket on the port stop listening, as a broken listener
// does; false when this process has no such socket.
bool breakListener(uint16_t port)
{
    // Descriptors 0 to 1023 are probed; on any that is not a socket getsockname fails and the
    // descriptor is skipped.
    for (int fd = 0; fd < 1024; ++fd)
    {
        sockaddr_in address = {};
        socklen_t length = sizeof(address);
        int listening = 0;
        socklen_t size = sizeof(listening);
        // Only an IPv4 socket bound to this port and marked as accepting connections is the
        // acceptor's listener.
        if (getsockname(fd, reinterpret_cast<sockaddr *>(&address), &length) != 0 ||
            address.sin_family != AF_INET || ntohs(address.sin_port) != port ||
            getsockopt(fd, SOL_SOCKET, SO_ACCEPTCONN, &listening, &size) != 0 || listening == 0)
            continue;
        // shutdown ends the listening without closing the descriptor, so the acceptor still owns
        // that descriptor number.
        return shutdown(fd, SHUT_RDWR) == 0;
    }
    return false;
}
} // namespace

TEST(FixApplicationSetUp, MissingContractExpiryOffsetOrSettingsGiveNoApplication)
{
    GatewaySide side;
    // The configuration has FIX_LOGGING but no CONTRACT_EXPIRY_OFFSET, so creation returns null.
    Application noOffset(side, 4, true, "FIX_LOGGING=Y\n");
    EXPECT_EQ(noOffset.app, nullptr);
    // A blank value reads as an empty one and is refused the same way.
    Application blankOffset(side, 4, true, "CONTRACT_EXPIRY_OFFSET= \nFIX_LOGGING=Y\n");
    EXPECT_EQ(blankOffset.app, nullptr);

    fix_test::TempFolder dir;
    std::ofstream(dir.file("qel_ip.cfg")) << "CONTRACT_EXPIRY_OFFSET=15:30:00\n";
    // Here the offset is present but the settings file does not exist, which also gives null.
    FixNwInfoClass *app =
        fix_nw_info_create(1, dir.file("missing.cfg").c_str(), dir.file("qel_ip.cfg").c_str(),
                           side.toUserSession(), side.toBoxComm(), side.toInterface(), 4, &side.shutdown,
                           &side.stopping, side.allowInvitations, side.recoveryQueueOverflow, &side.holdWord,
                           side.sessionRecovery, side.userLogoffInProgress, &side.dayFlag14, nullptr);
    EXPECT_EQ(app, nullptr);
    // Destroy is given null, as after any failed create.
    fix_nw_info_destroy(nullptr);
}

TEST(FixApplicationSetUp, StartThatFailsPartWayLeavesNoEngineSessionBehind)
{
    GatewaySide side;
    Application listening(side, 4);
    ASSERT_NE(listening.app, nullptr);
    // A second application on the same port makes its session, then cannot listen.
    const char *const other = "1002,MEMBR,1";
    fix_test::TempFolder dir;
    std::ofstream(dir.file("fix_settings.cfg")) << acceptorSettings(dir, listening.port, true, {other});
    std::ofstream(dir.file("qel_ip.cfg")) << "CONTRACT_EXPIRY_OFFSET=15:30:00\n";
    FixNwInfoClass *app =
        fix_nw_info_create(2, dir.file("fix_settings.cfg").c_str(), dir.file("qel_ip.cfg").c_str(),
                           side.toUserSession(), side.toBoxComm(), side.toInterface(), 4, &side.shutdown,
                           &side.stopping, side.allowInvitations, side.recoveryQueueOverflow, &side.holdWord,
                           side.sessionRecovery, side.userLogoffInProgress, &side.dayFlag14, nullptr);
    EXPECT_EQ(app, nullptr);
    fix_nw_info_destroy(app);
    // The failed create must have removed the session it made, leaving no engine session for that
    // target.
    EXPECT_EQ(FIX::Session::lookupSession(FIX::SessionID("FIX.4.2", GATEWAY_COMP_ID, other)), nullptr);
    // The first application is untouched.
    EXPECT_NE(FIX::Session::lookupSession(FIX::SessionID("FIX.4.2", GATEWAY_COMP_ID, CLIENT_COMP_ID)),
              nullptr);
    // A poll result of 0 means the first acceptor is still running.
    EXPECT_EQ(fix_nw_info_poll_acceptor(listening.app), 0);
}

TEST(FixApplicationSetUp, SettingsWithoutSessionsGiveTheDummySession)
{
    GatewaySide side;
    Application a(side, 4, false);
    ASSERT_NE(a.app, nullptr);
    // Without configured sessions the application registers this dummy session instead.
    FIX::SessionID dummy("FIX.4.2", "000,000000,0", "000,000000,0");
    EXPECT_NE(FIX::Session::lookupSession(dummy), nullptr);
    // Only configured sessions have their logs rolled.
    EXPECT_EQ(a.app->loggerObject()->count, 0u);
    EXPECT_TRUE(fix_test::canConnect("127.0.0.1", a.port));
    EXPECT_EQ(fix_nw_info_poll_acceptor(a.app), 0);
    fix_nw_info_stop(a.app);
    // After a stop the poll reports 10000 instead of 0.
    EXPECT_EQ(fix_nw_info_poll_acceptor(a.app), 10000);
}

TEST(FixApplicationSetUp, ListenerEndingOnItsOwnIsSeenByThePoll)
{
    GatewaySide side;
    Application a(side, 4, true);
    ASSERT_NE(a.app, nullptr);
    ASSERT_EQ(fix_nw_info_poll_acceptor(a.app), 0);
    // The listener is stopped behind the acceptor's back; the poll must notice this by itself and
    // report 10000.
    ASSERT_TRUE(breakListener(a.port));
    EXPECT_TRUE(
        fix_test::waitUntil([&] { return fix_nw_info_poll_acceptor(a.app) == 10000; }, qel_test::k_wait_ms))
        << "the acceptor's thread went on without a listener";
    EXPECT_FALSE(fix_test::canConnect("127.0.0.1", a.port));
}

TEST(FixApplicationSetUp, FixLoggingOtherThanYTurnsFileLogsOff)
{
    // File logs are kept only when FIX_LOGGING is absent or exactly "Y"; a lowercase "y" turns
    // them off like "N".
    struct
    {
        const char *config;
        bool fileLogs;
    } cases[] = {
        {"CONTRACT_EXPIRY_OFFSET=15:30:00\n", true},
        {"CONTRACT_EXPIRY_OFFSET=15:30:00\nFIX_LOGGING=Y\n", true},
        {"CONTRACT_EXPIRY_OFFSET=15:30:00\nFIX_LOGGING=y\n", false},
        {"CONTRACT_EXPIRY_OFFSET=15:30:00\nFIX_LOGGING=N\n", false},
    };
    for (const auto &c : cases)
    {
        GatewaySide side;
        Application a(side, 4, true, c.config);
        ASSERT_NE(a.app, nullptr) << c.config;
        // The fixlog folder exists only when file logs are on.
        EXPECT_EQ(folderExists(a.dir.file("fixlog")), c.fileLogs) << c.config;
    }
}

TEST(FixApplicationSetUp, DayFlagRollsTheSessionLogsOnTheAcceptorThread)
{
    fix_test::TempFolder logs;
    // The logger container writes under the temporary folder, and its one logger is handed to the
    // application.
    std::ofstream(logs.file("log.cfg")) << "LOG_FILE_PATH=" << logs.path() << "\n";
    const char *names[] = {"fix_network_handler_recv_thread"};
    logger_object_container *loggers = logger_object_container_create(logs.file("log.cfg").c_str(), names, 1);
    ASSERT_NE(loggers, nullptr);
    {
        GatewaySide side;
        Application a(side, 4, true, "CONTRACT_EXPIRY_OFFSET=15:30:00\n", CLIENT_COMP_ID, "",
                      loggers->loggers[0]);
        ASSERT_NE(a.app, nullptr);
        ASSERT_EQ(a.app->loggerObject()->count, 1u);
        FIX::Log *log =
            fixNwInfoGetSessionLog(FIX::Session::lookupSession(*a.app->loggerObject()->session_id_array[0]));
        ASSERT_NE(log, nullptr);
        // The messages file name carries an eight-digit date just before its last dot; that date
        // is overwritten in place with 20000101, so a roll back to today's name is visible.
        std::string &name = *log->getMessagesFileName();
        const std::string::size_type dot = name.rfind('.');
        const std::string today = name.substr(dot - 8, 8);
        name.replace(dot - 8, 8, "20000101");
        // The expected rolled name is the same name with today's eight digits restored, e.g. the
        // 20000101 part becomes the current date again.
        const std::string rolled = name.substr(0, dot - 8) + today + name.substr(dot);

        // The acceptor thread clears the day flag once it has rolled the logs, and the gateway
        // must not be shut down by it.
        ea_flag_set(&side.dayFlag14, 1);
        // The acceptor thread rolls between two socket waits.
        EXPECT_TRUE(fix_test::waitUntil([&] { return ea_flag_get(&side.dayFlag14) == 0; }));
        EXPECT_EQ(*log->getMessagesFileName(), rolled);
        EXPECT_EQ(ea_flag_get(&side.shutdown), 0);
    }
    logger_object_container_destroy(loggers);
}

TEST(FixAdmission, AllowanceIsRefreshedOnlyWhileTheLinkIsFree)
{
    GatewaySide side;
    Application a(side, 4, true, "CONTRACT_EXPIRY_OFFSET=15:30:00\n");
    ASSERT_NE(a.app, nullptr);
    FixSessionInfoContainer *c = a.app->sessionContainer();
    // An allowance of one message: the first admitted message uses it up.
    c->flow_control_count = 1;
    FIX::SessionID id("FIX.4.2", GATEWAY_COMP_ID, CLIENT_COMP_ID);
    int32_t handle = 0;
    uint16_t slot = 0;
    ASSERT_EQ(c->fixSessionInfoContainerAddSession(new FIX::SessionID(id), &handle, &slot, nullptr), 0);
    FixSessionSlot &s = c->slots[slot];
    s.link_index = 0;

    struct
    {
        uint16_t state;
        int32_t result;
    } states[] = {{0, -5}, {1, -4}, {3, -6}};
    for (const auto &st : states)
    {
        s.state = st.state;
        EXPECT_EQ(a.app->fixNwInfoProcessSession(id, &slot, nullptr), st.result) << st.state;
    }
    // A ready slot with a message still pending is held back with -300.
    s.state = FIX_SLOT_READY;
    s.pending = 1;
    EXPECT_EQ(a.app->fixNwInfoProcessSession(id, &slot, nullptr), -300);
    s.pending = 0;
    // With nothing pending the message is admitted and takes the single allowance.
    EXPECT_EQ(a.app->fixNwInfoProcessSession(id, &slot, nullptr), 0);
    // The allowance of one is used up; a busy link keeps it so.
    ea_flag_set(&side.holdWord, 1);
    EXPECT_EQ(a.app->fixNwInfoProcessSession(id, &slot, nullptr), -300);
    ea_flag_set(&side.holdWord, 0);
    ea_flag_set(&side.userLogoffInProgress[slot + c->index_base], 1);
    EXPECT_EQ(a.app->fixNwInfoProcessSession(id, &slot, nullptr), -300);
    ea_flag_set(&side.userLogoffInProgress[slot + c->index_base], 0);
    ea_flag_set(&side.allowInvitations[0], 0);
    EXPECT_EQ(a.app->fixNwInfoProcessSession(id, &slot, nullptr), -300);
    ea_flag_set(&side.allowInvitations[0], 1);
    // Only with the link free again is the allowance refreshed, and the message is admitted.
    EXPECT_EQ(a.app->fixNwInfoProcessSession(id, &slot, nullptr), 0);
    FIX::SessionID unknown("FIX.4.2", GATEWAY_COMP_ID, "9,X,1");
    // A session the container does not know gives -1.
    EXPECT_EQ(a.app->fixNwInfoProcessSession(unknown, &slot, nullptr), -1);
}
