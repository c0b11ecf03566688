// The console's link against the real qel_ip running against the simulated exchange
// host: the version first on both ports, the user list for a 40-byte request, the live
// events with their reason texts, and one OnConnectionLost per link when the gateway
// exits.
#include <gtest/gtest.h>

#include <QObject>
#include <map>
#include <string>
#include <unistd.h>
#include <vector>

#include "console/kova_helper.h"
#include "console/kova_logger.h"
#include "console/kova_reason_codes.h"
#include "console/shim/kova_message_box.h"
#include "end_to_end/main_road_fixture.h"
#include "support/kova_test_app.h"

namespace
{
// Keeps a copy of every message the helper routes to it and counts connects and losses, so the
// test can check order and content after pumping the event loop.
struct recording_listener : CConnectionListener
{
    // One vector per message in arrival order, copied so the bytes can be read after RouteMessage
    // has returned.
    std::vector<std::vector<uint8_t>> packets;
    int established = 0;
    // Counts OnConnectionLost; connect() zeroes it once the link is up, so only the losses at the
    // gateway's exit remain.
    int lost = 0;

    void RouteMessage(const uint8_t *p, uint16_t transcode) override
    {
        // Messages are read as a little-endian length in bytes 0 and 1 and a transcode in bytes 20
        // and 21; exactly length bytes are copied from p.
        uint16_t length = static_cast<uint16_t>(p[0] | (p[1] << 8));
        // The transcode passed in must match the one stored in the message itself.
        EXPECT_EQ(transcode, static_cast<uint16_t>(p[20] | (p[21] << 8)));
        packets.emplace_back(p, p + length);
    }
    void OnConnectionEstablished() override { ++established; }
    void OnConnectionLost() override { ++lost; }
};

uint16_t u16(const std::vector<uint8_t> &p, size_t at)
{
    // Little-endian read of two bytes, e.g. 0x12 then 0x27 give 0x2712 = 10002.
    return static_cast<uint16_t>(p[at] | (p[at + 1] << 8));
}

uint32_t u32(const std::vector<uint8_t> &p, size_t at)
{
    // Two little-endian halves, low first: bytes BA A1 00 00 give 0xA1BA = 41402 with a high half
    // of 0.
    return static_cast<uint32_t>(u16(p, at)) | (static_cast<uint32_t>(u16(p, at + 2)) << 16);
}

// Connects, trying again while the gateway is still starting (a refused connect ends
// the attempt with OnConnectionLost).
bool connect(CKOVAHelper &helper, recording_listener &listener, const std::string &port)
{
    // Up to 100 tries with a 100 ms pause after each refusal, which gives the starting gateway
    // some ten seconds plus the waits.
    for (int attempt = 0; attempt < 100; ++attempt)
    {
        // A refused connect shows up as a rise of lost above this count, not as a return value.
        int lost_before = listener.lost;
        // Any return other than 1 ends the tries at once, without waiting or pausing.
        if (helper.EstablishConnection("127.0.0.1", port) != 1)
            return false;
        kova_test::pump_until([&] { return listener.established == 1 || listener.lost > lost_before; },
                              qel_test::k_wait_ms);
        if (listener.established == 1)
        {
            // The losses counted for earlier refused tries are cleared, so the final check of
            // exactly one loss per link holds.
            listener.lost = 0;
            return true;
        }
        usleep(100 * 1000);
    }
    return false;
}
} // namespace

TEST(ConsoleLinkToGateway, UsersEventsAndTheEndOfTheGateway)
{
    kova_test::application();
    qel_test::main_road road;
    qel_sim::workstation_client client;
    road.connect(client);
    // Trader 5001 signs on before the console connects, so the user list and the day's events
    // below include it.
    qel_sim::trader trader(client, 5001);
    ASSERT_TRUE(qel_test::answered(trader.sign_on(qel_test::kTimeoutMs), 2301));
    ASSERT_TRUE(qel_test::answered(trader.system_information(qel_test::kTimeoutMs), 1601));

    // The working directory is saved here and restored at the end, after the chdir below.
    char cwd[4096];
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    ASSERT_EQ(chdir(road.dir.path().c_str()), 0); // the console's log goes beside the gateway's
    // Set to a file inside the test directory for the code under test, and unset again at the end
    // of the test.
    setenv("QEL_REGISTRY_FILE", road.dir.file("no_registry").c_str(), 1);
    std::vector<std::string> boxes;
    // Every box is recorded and answered IDOK, so none waits for a click; the end of the test
    // expects no box at all.
    KovaSetMessageBoxHook(
        [&](const KovaMessageBoxCall &call)
        {
            boxes.push_back(call.text.toStdString());
            return IDOK;
        });
    {
        // The logger, helpers and listeners live in an inner scope, so they are destroyed before
        // the hook is removed and the directory restored.
        CLogger logger;
        QObject page, dialog;
        recording_listener realtime, interactive;
        CKOVAHelper realtime_helper(&logger), interactive_helper(&logger);
        realtime_helper.SetListener(&realtime, KOVA_MARKET_KR);
        realtime_helper.Create(&page);
        interactive_helper.SetListener(&interactive, KOVA_MARKET_KR);
        interactive_helper.Create(&dialog);

        // Both port numbers come from the configuration the road fixture started the gateway with.
        ASSERT_TRUE(connect(realtime_helper, realtime, road.config.values["INTERFACE_REALTIME_PORT_NUMBER"]));
        ASSERT_TRUE(connect(interactive_helper, interactive,
                            road.config.values["INTERFACE_INTERACTIVE_PORT_NUMBER"]));
        EXPECT_EQ(realtime.m_connected, 1);

        // A 40-byte user information request, built as the active users list builds it.
        uint8_t request[KOVA_REQUEST_WIDENED] = {};
        // The array's size and the length written into the network header must agree, so the KR
        // request length is asserted to be the widened size.
        ASSERT_EQ(KovaRequestLength(KOVA_MARKET_KR), KOVA_REQUEST_WIDENED);
        interactive_helper.GeneratePacketHeader(request, 10001);
        interactive_helper.GenerateNetworkHeader(request, KovaRequestLength(KOVA_MARKET_KR));
        ASSERT_EQ(interactive_helper.SendPacket(request, sizeof request), 1);
        // The reply is taken as complete once the latest packet carries transcode 10005; all
        // earlier packets are then checked.
        ASSERT_TRUE(kova_test::pump_until(
            [&] { return !interactive.packets.empty() && u16(interactive.packets.back(), 20) == 10005; },
            qel_test::k_wait_ms));
        // At least the version, the 10003 packet, one user packet and the closing 10005 packet.
        ASSERT_GE(interactive.packets.size(), 4u);
        EXPECT_EQ(u16(interactive.packets[0], 20), 10002) << "the version comes first";
        EXPECT_EQ(u32(interactive.packets[0], 30), 41402u);
        EXPECT_EQ(u16(interactive.packets[1], 20), 10003);
        std::map<uint32_t, uint16_t> users;
        for (const std::vector<uint8_t> &p : interactive.packets)
        {
            // In 10004 packets the user id is at byte 30 and its state at 34; a later packet for
            // the same user overwrites the earlier one.
            if (u16(p, 20) == 10004)
                users[u32(p, 30)] = u16(p, 34);
        }
        ASSERT_EQ(users.count(5001), 1u);
        EXPECT_EQ(users[5001], 2) << "logged on";

        // The realtime port: the version, then the day's events so far.
        ASSERT_TRUE(kova_test::pump_until([&] { return realtime.packets.size() >= 2; }, qel_test::k_wait_ms));
        EXPECT_EQ(u16(realtime.packets[0], 20), 10002);
        EXPECT_EQ(u32(realtime.packets[0], 30), 41402u);
        bool logon_event = false;
        ASSERT_TRUE(kova_test::pump_until(
            [&]
            {
                // Index 0 is the version, so events start at 1. The predicate runs on every pass,
                // so all earlier events are checked again each time and a bad one may be reported
                // more than once.
                for (size_t i = 1; i < realtime.packets.size(); ++i)
                {
                    const std::vector<uint8_t> &p = realtime.packets[i];
                    EXPECT_EQ(u16(p, 20), 10000);
                    // 42 bytes is the widened event size, the only form expected on this link.
                    EXPECT_EQ(p.size(), 42u);
                    std::string text = ReasonCodeText(u16(p, 36));
                    // Every reason code received must have a known text; the text for an unknown
                    // code contains "No description".
                    EXPECT_EQ(text.find("No description"), std::string::npos) << u16(p, 36);
                    logon_event =
                        logon_event ||
                        (u32(p, 32) == 5001 && text == "The user successfully logged on to the trading host");
                }
                return logon_event;
            },
            qel_test::k_wait_ms));

        // The gateway exits: each link ends once.
        qel_test::process_result result = road.stop();
        EXPECT_EQ(result.exit_code, 0) << result.output;
        ASSERT_TRUE(kova_test::pump_until([&] { return realtime.lost == 1 && interactive.lost == 1; },
                                          qel_test::k_wait_ms));
        // A further 300 ms, so a second OnConnectionLost on either link would be counted before
        // the checks below.
        kova_test::pump_for(300);
        EXPECT_EQ(realtime.lost, 1);
        EXPECT_EQ(interactive.lost, 1);
        EXPECT_EQ(realtime.m_connected, 0);
        EXPECT_EQ(interactive.m_connected, 0);
        EXPECT_TRUE(boxes.empty());
    }
    // The hook captures boxes by reference, so it is removed before the test returns and boxes is
    // gone.
    KovaSetMessageBoxHook(nullptr);
    unsetenv("QEL_REGISTRY_FILE");
    EXPECT_EQ(chdir(cwd), 0);
}
