// The workstation server's own rules, driven directly: configuration defaults, network
// handles with their wrap-around, records for slots that are gone or reused, binding to a
// link, which flags hold an invitation back, a listener that binds again at once,
// connections that hold a slot without signing on or with a frame never finished, and
// which connection gives its slot to a new one when the table is full.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <climits>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "common/ea_time.h"
#include "gateway/runtime/ea_socket.h"
#include "gateway/runtime/logger.h"
#include "gateway/runtime/message.h"
#include "gateway/runtime/queue.h"
#include "gateway/tws_network_handle/tcp_nw_info.h"
#include "platform/core/pf_tick.h"
#include "support/admission_driver.h"
#include "support/gateway_config.h"
#include "support/gateway_log.h"
#include "support/held_tick.h"
#include "support/test_support.h"

namespace
{
class server_fixture : public ::testing::Test
{
  protected:
    tcp_nw_info *create(const std::map<std::string, std::string> &overrides = {},
                        const std::vector<std::string> &omitted = {}, uint16_t slots = 4)
    {
        for (const auto &entry : overrides)
            config.values[entry.first] = entry.second;
        for (const std::string &key : omitted)
            config.omitted.insert(key);
        config.values["LOG_FILE_PATH"] = dir.file("logs");
        file = config.write(dir);
        if (loggers == nullptr)
        {
            const char *names[] = {"tws_network_handler_thread"};
            loggers = logger_object_container_create(file.c_str(), names, 1);
        }
        for (int i = 0; i < 2; ++i)
        {
            ea_flag_set(&allow[i], 1);
            ea_flag_set(&overflow[i], 0);
            ea_flag_set(&recovery[i], 0);
        }
        for (ea_flag &flag : logoff)
            ea_flag_set(&flag, 0);
        return tcp_nw_info_create(file.c_str(), slots, allow, overflow, &abnormal, logoff, recovery,
                                  logger());
    }

    void TearDown() override
    {
        for (int32_t client : clients)
            ea_closesocket(client);
        tcp_nw_info_destroy(server);
        if (loggers != nullptr)
            logger_object_container_destroy(loggers);
    }

    logger_object *logger() { return loggers != nullptr ? loggers->loggers[0] : nullptr; }

    // Marks slot i in use with the given handle, as admission would.
    void use_slot(uint16_t i, int32_t handle, int32_t socket = 1000)
    {
        tcp_nw_handle *slot = &server->tcp_nw_handle_list[i];
        slot->network_handle = handle;
        slot->client_sockfd = socket;
        slot->link_index = 0;
        server->valid_client_list[server->in_use_count++] = slot;
    }

    // Frees the slots marked by use_slot without closing their made-up sockets.
    void release_slots()
    {
        for (uint16_t i = 0; i < server->in_use_count; ++i)
            server->valid_client_list[i]->client_sockfd = -1;
    }

    // A connection from the given local address, accepted by the server; the server's
    // verdict (EA_SUCCESS: waits for admission, TCP_NW_INFO_REFUSED: closed) in *verdict.
    // A non-blocking client's connection the server has not closed: nothing to read yet.
    static bool still_open(int32_t client)
    {
        uint8_t byte = 0;
        return ea_recv(client, &byte, 1) < 0;
    }

    int32_t connect_from(const char *from, ea_status *verdict)
    {
        int32_t client = ea_socket(EA_AF_INET, EA_SOCK_STREAM, EA_IPPROTO_TCP);
        EXPECT_EQ(ea_bind(client, from, 0), 0);
        EXPECT_EQ(ea_connect(client, "127.0.0.1", server->port), 0);
        EXPECT_EQ(ea_setsockopt(client, EA_SOCKOPT_NONBLOCKING), 0); // so a look at it never waits
        uint16_t pending = 0;
        *verdict = EA_VALID;
        qel_test::wait_until(
            [&]
            {
                *verdict = tcp_nw_info_get_client(server, &pending, logger());
                return *verdict != EA_VALID;
            },
            qel_test::k_wait_ms);
        clients.push_back(client);
        return client;
    }

    // Admits every accepted connection, as the box's CONNECTION_ACCEPT would.
    void admit()
    {
        queue *notifications = queue_create();
        ASSERT_EQ(tcp_nw_info_process_incoming_clients(server, TCP_NW_INFO_ADMIT,
                                                       message_create(64, CONNECTION_ACCEPT), notifications,
                                                       logger()),
                  EA_SUCCESS);
        ea_destroy_message_queue(notifications);
    }

    // Runs the server's reading until the slot's connection has begun a frame.
    bool frame_begun(uint16_t index)
    {
        queue *data = queue_create();
        queue *disconnects = queue_create();
        bool begun = qel_test::wait_until(
            [&]
            {
                uint16_t sockets = 0;
                uint32_t refused = 0;
                tcp_nw_info_get_elements(server, 1, nullptr, 0, 10, data, disconnects, &sockets, &refused,
                                         nullptr, logger());
                return server->tcp_nw_handle_list[index].frame_start_tick != 0;
            },
            qel_test::k_wait_ms);
        ea_destroy_message_queue(data);
        ea_destroy_message_queue(disconnects);
        return begun;
    }

    // Runs the server's waits and reading for a while; the frames it took in, freed.
    uint32_t read_frames(uint32_t passes = 20)
    {
        queue *data = queue_create();
        queue *disconnects = queue_create();
        for (uint32_t i = 0; i < passes; ++i)
        {
            uint16_t sockets = 0;
            uint32_t refused = 0;
            tcp_nw_info_get_elements(server, 1, nullptr, 0, 10, data, disconnects, &sockets, &refused,
                                     nullptr, logger());
            tcp_nw_info_watch_connections(server, data, &refused, "test", logger());
        }
        uint32_t frames = queue_get_count(data);
        ea_destroy_message_queue(data);
        ea_destroy_message_queue(disconnects);
        return frames;
    }

    // A whole frame of `length` bytes (only its length field filled in), sent at once.
    static void send_frame(int32_t client, uint16_t length)
    {
        std::vector<uint8_t> frame(length, 0);
        frame[0] = static_cast<uint8_t>(length >> 8);
        frame[1] = static_cast<uint8_t>(length & 0xFF);
        ASSERT_EQ(ea_send(client, frame.data(), length), length);
    }

    // Whether the server has closed this client's connection (reading what waits).
    static bool closed_by_server(int32_t client)
    {
        return qel_test::wait_until(
            [&]
            {
                uint8_t bytes[128];
                return ea_recv(client, bytes, sizeof bytes) == 0;
            },
            qel_test::k_wait_ms);
    }

    message *record(uint16_t index, int32_t handle, uint16_t tag = NORMAL_MESSAGE)
    {
        message *msg = message_create(30, tag);
        msg->workstation_index = index;
        msg->workstation_network_handle = handle;
        return msg;
    }

    qel_test::held_tick held; // the server's timers move only by the test's steps
    qel_test::temp_dir dir;
    qel_test::gateway_config config;
    std::string file;
    logger_object_container *loggers = nullptr;
    ea_flag allow[2] = {};
    ea_flag overflow[2] = {};
    ea_flag recovery[2] = {};
    ea_flag logoff[16] = {};
    ea_flag abnormal{0};
    tcp_nw_info *server = nullptr;
    std::vector<int32_t> clients;
};

TEST_F(server_fixture, ConfigurationDefaults)
{
    server = create({{"MACHINE_LAN_IP", "not.an.address"}, {"FLOW_CONTROL_COUNT", "0"}},
                    {"MAX_CLIENT_PENDING_MESG_COUNT"});
    ASSERT_NE(server, nullptr);
    EXPECT_STREQ(server->listen_address, "127.0.0.1");
    EXPECT_EQ(server->invitation_count, 1);
    EXPECT_EQ(server->pending_limit, 50000);
    EXPECT_EQ(server->next_handle, 1);
    EXPECT_EQ(server->resume_position, 0xFFFF);
    // It listens on the loopback address it fell back to.
    int32_t client = ea_socket(EA_AF_INET, EA_SOCK_STREAM, EA_IPPROTO_TCP);
    EXPECT_EQ(ea_connect(client, "127.0.0.1", server->port), 0);
    ea_closesocket(client);
}

TEST_F(server_fixture, PendingLimitBelowOneTakesTheDefault)
{
    server = create({{"MAX_CLIENT_PENDING_MESG_COUNT", "-3"}});
    ASSERT_NE(server, nullptr);
    EXPECT_EQ(server->pending_limit, 50000);
}

// The port is chosen where the configuration is read, before anything binds, so the
// default (the demo's port) is checked without taking it from a gateway running here.
TEST(WorkstationServerPort, ChosenFromTheConfigurationWithoutBinding)
{
    const char *const fallback = "Valid [PORT_NUMBER] Parameter not found in config file [";
    const char *const found = "[PORT_NUMBER] Parameter found in config file [";
    struct
    {
        const char *line; // the configuration's PORT_NUMBER line ("" for none)
        bool usable;
        uint16_t port;
        const char *logged; // the start of the line logged about it
    } cases[] = {
        {"", true, 9602, fallback},
        {"PORT_NUMBER=0\n", true, 9602, fallback},
        {"PORT_NUMBER=1024\n", true, 9602, fallback},
        {"PORT_NUMBER=1025\n", true, 1025, found},
        {"PORT_NUMBER=65535\n", true, 65535, found},
        {"PORT_NUMBER=65536\n", false, 0, "[PORT_NUMBER] value [65536] in config file ["},
    };
    qel_test::gateway_test_loggers loggers({"tws_network_handler_thread"});
    logger_object *logger = loggers.get("tws_network_handler_thread");
    qel_test::temp_dir dir;
    for (const auto &c : cases)
    {
        dir.write("qel_ip.cfg", std::string("MACHINE_LAN_IP=127.0.0.1\n") + c.line);
        uint16_t port = 0;
        EXPECT_EQ(tcp_nw_info_read_port(dir.file("qel_ip.cfg").c_str(), &port, logger), c.usable) << c.line;
        if (c.usable)
        {
            EXPECT_EQ(port, c.port) << c.line;
        }
        std::vector<qel_test::gateway_log_line> lines = loggers.lines("tws_network_handler_thread");
        ASSERT_FALSE(lines.empty());
        EXPECT_EQ(lines.back().text.rfind(c.logged, 0), 0u) << c.line << lines.back().text;
    }
    EXPECT_NE(loggers.lines("tws_network_handler_thread").front().text.find("Using [9602] as default"),
              std::string::npos);
}

TEST_F(server_fixture, ListenerBindsAgainWhileOldConnectionsLinger)
{
    server = create();
    ASSERT_NE(server, nullptr);
    int32_t client = ea_socket(EA_AF_INET, EA_SOCK_STREAM, EA_IPPROTO_TCP);
    ASSERT_EQ(ea_connect(client, "127.0.0.1", server->port), 0);
    uint16_t pending = 0;
    ASSERT_TRUE(
        qel_test::wait_until([&] { return tcp_nw_info_get_client(server, &pending, logger()) == EA_SUCCESS; },
                             qel_test::k_wait_ms));
    EXPECT_EQ(pending, 1);
    // The server side closes first, so its end of the connection sits in TIME_WAIT.
    tcp_nw_info_destroy(server);
    server = nullptr;
    ea_closesocket(client);
    server = create();
    EXPECT_NE(server, nullptr);
}

TEST_F(server_fixture, HandlesCountFromOne)
{
    server = create();
    ASSERT_NE(server, nullptr);
    for (int32_t expected = 1; expected <= 3; ++expected)
    {
        int32_t handle = 0;
        ASSERT_EQ(tcp_nw_info_get_new_handle(server, &handle, logger()), EA_SUCCESS);
        EXPECT_EQ(handle, expected);
    }
}

TEST_F(server_fixture, HandlesAfterWrapAroundSkipEveryValueInUse)
{
    server = create();
    ASSERT_NE(server, nullptr);
    use_slot(0, 1);
    use_slot(1, 2);
    use_slot(2, 4);
    server->next_handle = INT32_MAX;
    int32_t handle = 0;
    ASSERT_EQ(tcp_nw_info_get_new_handle(server, &handle, logger()), EA_SUCCESS);
    EXPECT_EQ(handle, INT32_MAX);
    ASSERT_EQ(tcp_nw_info_get_new_handle(server, &handle, logger()), EA_SUCCESS);
    EXPECT_EQ(handle, 3);
    EXPECT_EQ(server->wrap_around, 1);
    ASSERT_EQ(tcp_nw_info_get_new_handle(server, &handle, logger()), EA_SUCCESS);
    EXPECT_EQ(handle, 5);
    // A search that runs past the largest value starts again from 1.
    server->next_handle = INT32_MAX;
    server->tcp_nw_handle_list[3].network_handle = INT32_MAX;
    server->valid_client_list[server->in_use_count++] = &server->tcp_nw_handle_list[3];
    ASSERT_EQ(tcp_nw_info_get_new_handle(server, &handle, logger()), EA_SUCCESS);
    EXPECT_EQ(handle, 3);
    release_slots();
}

TEST_F(server_fixture, RecordsForSlotsThatAreGoneOrReusedAreDiscarded)
{
    server = create();
    ASSERT_NE(server, nullptr);
    use_slot(2, 9);
    queue *notifications = queue_create();
    struct stale_case
    {
        const char *name;
        uint16_t index;
        int32_t handle;
        ea_status expected;
        uint32_t queued;
    };
    const stale_case cases[] = {
        {"index beyond the table", 4, 9, EA_VALID, 0},
        {"free slot", 1, -1, EA_VALID, 0},
        {"old handle of a reused slot", 2, 8, EA_VALID, 0},
        {"current handle", 2, 9, EA_VALID, 1},
    };
    for (const stale_case &c : cases)
    {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(tcp_nw_info_send_mesg(server, record(c.index, c.handle), notifications, logger()),
                  c.expected);
        EXPECT_EQ(queue_get_count(server->tcp_nw_handle_list[2].send_queue), c.queued);
    }
    EXPECT_EQ(server->total_pending, 1);
    // The session layer's orders for a connection that is not the slot's are ignored.
    message *drop = record(2, 8, DROP_CLIENT);
    EXPECT_EQ(tcp_nw_info_disconnect_client(server, drop, logger()), EA_VALID);
    message_destroy(drop);
    EXPECT_EQ(server->in_use_count, 1);
    release_slots();
    drop = record(2, 9, DROP_CLIENT);
    EXPECT_EQ(tcp_nw_info_disconnect_client(server, drop, logger()), EA_SUCCESS);
    message_destroy(drop);
    EXPECT_EQ(server->in_use_count, 0);
    EXPECT_EQ(server->total_pending, 0);
    EXPECT_EQ(server->tcp_nw_handle_list[2].network_handle, -1);
    EXPECT_EQ(server->tcp_nw_handle_list[2].link_index, 0xFFFF);
    ea_destroy_message_queue(notifications);
}

TEST_F(server_fixture, LinkIndexIsBoundOnlyForTheCurrentConnection)
{
    server = create();
    ASSERT_NE(server, nullptr);
    use_slot(1, 5);
    message *msg = record(1, 5, UPDATE_LINK_INDEX);
    msg->link_index = 2;
    EXPECT_EQ(tcp_nw_info_update_index(server, msg, 2, logger()), EA_NOT_FOUND);
    msg->link_index = 1;
    msg->workstation_network_handle = 4;
    EXPECT_EQ(tcp_nw_info_update_index(server, msg, 2, logger()), EA_VALID);
    EXPECT_EQ(server->tcp_nw_handle_list[1].link_index, 0);
    msg->workstation_network_handle = 5;
    EXPECT_EQ(tcp_nw_info_update_index(server, msg, 2, logger()), EA_SUCCESS);
    EXPECT_EQ(server->tcp_nw_handle_list[1].link_index, 1);
    message_destroy(msg);
    release_slots();
}

// An invitation that is due goes out only when every flag of its link and slot allows it,
// and never once the gateway stops.
TEST_F(server_fixture, EachFlagHoldsTheInvitationBack)
{
    server = create({{"FLOW_CONTROL_COUNT", "2"}});
    ASSERT_NE(server, nullptr);
    ea_flag stopping{0};
    server->stopping_flag = &stopping;
    server->client_invitation_message = message_create(64, CLIENT_INVITATION_MESSAGE);
    queue *notifications = queue_create();
    struct flag_case
    {
        const char *name;
        ea_flag *flag;
        uint16_t value;
        bool invited;
    };
    const flag_case cases[] = {
        {"link does not allow invitations", &allow[0], 0, false},
        {"recovery queue overflow", &overflow[0], 1, false},
        {"session recovery", &recovery[0], 1, false},
        {"abnormal state", &abnormal, 1, false},
        {"user logoff in progress", &logoff[3], 1, false},
        {"the gateway stopping", &stopping, 1, false},
        {"another link's flag", &allow[1], 0, true},
        {"another slot's logoff", &logoff[2], 1, true},
    };
    use_slot(3, 11);
    for (const flag_case &c : cases)
    {
        SCOPED_TRACE(c.name);
        uint16_t before = ea_flag_get(c.flag);
        ea_flag_set(c.flag, c.value);
        tcp_nw_handle *slot = &server->tcp_nw_handle_list[3];
        slot->received_count = 2;
        server->invitations_due = 1;
        EXPECT_EQ(tcp_nw_info_send_pending_invitations(server, notifications, logger()), EA_SUCCESS);
        EXPECT_EQ(slot->received_count, c.invited ? 0 : 2);
        EXPECT_EQ(server->invitations_due, c.invited ? 0 : 1);
        ea_flag_set(c.flag, before);
        // Empty the slot's queue between cases.
        while (message *queued = static_cast<message *>(queue_remove_head(slot->send_queue)))
        {
            EXPECT_EQ(queued->tag, CLIENT_INVITATION_MESSAGE);
            EXPECT_EQ(queued->workstation_network_handle, 11);
            EXPECT_EQ(queued->workstation_index, 3);
            message_destroy(queued);
        }
        server->total_pending = 0;
        slot->pending_count = 0;
    }
    release_slots();
    ea_destroy_message_queue(notifications);
}
// The test moves the tick count instead of waiting half a minute.
TEST_F(server_fixture, ConnectionsThatHoldASlotIdleAreClosedAfterThirtySeconds)
{
    server = create();
    ASSERT_NE(server, nullptr);
    // Three workstations connect and are admitted: one signs on and stays quiet, one signs
    // on and sends the first byte of a frame, one never signs on.
    int32_t clients[3];
    uint16_t pending = 0;
    for (int32_t &client : clients)
    {
        client = ea_socket(EA_AF_INET, EA_SOCK_STREAM, EA_IPPROTO_TCP);
        ASSERT_EQ(ea_connect(client, "127.0.0.1", server->port), 0);
        ASSERT_TRUE(qel_test::wait_until(
            [&] { return tcp_nw_info_get_client(server, &pending, logger()) == EA_SUCCESS; },
            qel_test::k_wait_ms));
    }
    queue *notifications = queue_create();
    queue *disconnects = queue_create();
    queue *data = queue_create();
    ASSERT_EQ(tcp_nw_info_process_incoming_clients(
                  server, TCP_NW_INFO_ADMIT, message_create(64, CONNECTION_ACCEPT), notifications, logger()),
              EA_SUCCESS);
    ASSERT_EQ(server->in_use_count, 3);
    for (uint16_t index : {0, 1})
        connection_book_signed_on(server->book, index, server->tcp_nw_handle_list[index].network_handle);
    uint32_t refused = 0;
    ASSERT_EQ(tcp_nw_info_watch_connections(server, data, &refused, "test", logger()), EA_SUCCESS);
    const uint8_t first_byte = 0;
    ASSERT_EQ(ea_send(clients[1], &first_byte, 1), 1);
    ASSERT_TRUE(qel_test::wait_until(
        [&]
        {
            uint16_t sockets = 0;
            uint32_t refused = 0;
            tcp_nw_info_get_elements(server, 1, nullptr, 0, 10, data, disconnects, &sockets, &refused,
                                     nullptr, logger());
            return server->tcp_nw_handle_list[1].frame_start_tick != 0;
        },
        qel_test::k_wait_ms));

    pf_tick_advance(TCP_NW_INFO_SIGN_ON_TIMEOUT_MS - 1000);
    ASSERT_EQ(tcp_nw_info_check_idle_clients(server, disconnects, logger()), EA_SUCCESS);
    EXPECT_EQ(queue_get_count(disconnects), 0u);
    pf_tick_advance(1000);
    ASSERT_EQ(tcp_nw_info_check_idle_clients(server, disconnects, logger()), EA_SUCCESS);
    std::map<uint16_t, uint16_t> reasons; // tws index to reason code
    while (message *msg = static_cast<message *>(queue_remove_head(disconnects)))
    {
        EXPECT_EQ(msg->tag, CLIENT_DISCONNECTED);
        EXPECT_EQ(msg->workstation_network_handle,
                  server->tcp_nw_handle_list[msg->workstation_index].network_handle);
        reasons[msg->workstation_index] = msg->reason_code;
        message_destroy(msg);
    }
    EXPECT_EQ(reasons, (std::map<uint16_t, uint16_t>{{1, 11028}, {2, 11027}}));
    // The quiet signed-on workstation keeps its connection; the other two are closed.
    EXPECT_NE(server->tcp_nw_handle_list[0].client_sockfd, -1);
    EXPECT_EQ(server->tcp_nw_handle_list[1].client_sockfd, -1);
    EXPECT_EQ(server->tcp_nw_handle_list[2].client_sockfd, -1);
    uint8_t byte = 0;
    EXPECT_EQ(ea_recv(clients[2], &byte, 1), 0);
    // Checked again within the second, nothing more happens.
    ASSERT_EQ(tcp_nw_info_check_idle_clients(server, disconnects, logger()), EA_SUCCESS);
    EXPECT_EQ(queue_get_count(disconnects), 0u);

    for (int32_t client : clients)
        ea_closesocket(client);
    for (queue *q : {notifications, disconnects, data})
        ea_destroy_message_queue(q);
}

} // namespace

// The test holds the tick count and moves it: each step is the refusals of one moment and
// what the console is due to hear then.
TEST_F(server_fixture, RefusalsReachTheConsoleFirstAtOnceThenOnceASecondWithTheirCount)
{
    server = create();
    ASSERT_NE(server, nullptr);
    struct step
    {
        uint32_t advance_ms;
        uint32_t refused;
        uint32_t at_once;
        uint32_t folded;
    } steps[] = {
        {0, 0, 0, 0},     // quiet
        {10, 1, 1, 0},    // the first refusal of a spell goes at once
        {10, 500, 0, 0},  // the rest of the second is counted
        {500, 300, 0, 0}, //
        {489, 0, 0, 0},   // 999 ms after the first: not yet
        {1, 0, 0, 800},   // a second after it, one event counts them
        {200, 4, 0, 0},   // the refusals go on: counted for the next second
        {800, 0, 0, 4},   //
        {1000, 0, 0, 0},  // a quiet second ends the spell
        {5, 2, 1, 0},     // and the next refusal goes at once again
        {1000, 0, 0, 1},  //
    };
    for (size_t i = 0; i < sizeof steps / sizeof steps[0]; ++i)
    {
        SCOPED_TRACE(i);
        pf_tick_advance(steps[i].advance_ms);
        uint32_t at_once = 9, folded = 9;
        tcp_nw_info_refusal_events(server, steps[i].refused, &at_once, &folded);
        EXPECT_EQ(at_once, steps[i].at_once);
        EXPECT_EQ(folded, steps[i].folded);
    }
}

// The table holds 4. The test moves the tick count instead of waiting. The first byte of a
// frame protects its connection's slot for five seconds: a sign-on arriving in parts is never
// cut for a silent connection's sake.
TEST_F(server_fixture, AFrameProtectsItsSlotForAWhileFromItsFirstByte)
{
    server = create();
    ASSERT_NE(server, nullptr);
    ea_status verdict = EA_VALID;
    int32_t byte_sent = connect_from("127.0.0.1", &verdict);
    int32_t silent = connect_from("127.0.0.1", &verdict);
    connect_from("127.0.0.3", &verdict);
    connect_from("127.0.0.1", &verdict);
    admit();
    ASSERT_EQ(server->in_use_count, 4);
    const uint8_t first_byte = 0;
    ASSERT_EQ(ea_send(byte_sent, &first_byte, 1), 1);
    ASSERT_TRUE(frame_begun(0));
    ASSERT_TRUE(qel_test::wait_until(
        [&]
        {
            read_frames(1);
            return server->tcp_nw_handle_list[0].frame_start_tick != 0;
        },
        qel_test::k_wait_ms));
    pf_tick_advance(TCP_NW_ADMISSION_GRACE_MS);

    connect_from("127.0.0.2", &verdict);
    EXPECT_EQ(verdict, EA_SUCCESS);
    EXPECT_EQ(server->slots_given, 1u);
    EXPECT_TRUE(closed_by_server(silent));
    EXPECT_NE(server->tcp_nw_handle_list[0].client_sockfd, -1);

    // Past the protection the stalled frame no longer keeps the slot.
    admit();
    pf_tick_advance(TCP_NW_ADMISSION_FRAME_PROTECTION_MS);
    connect_from("127.0.0.4", &verdict);
    EXPECT_EQ(verdict, EA_SUCCESS);
    EXPECT_EQ(server->slots_given, 2u);
    EXPECT_TRUE(closed_by_server(byte_sent));
}

// Connections from 127.0.0.1 and 127.0.0.3 that send nothing fill the table of 4; each new
// connection takes the oldest idle slot of the address holding the most idle ones, its own
// address too, so idle connections never keep a slot from a newcomer.
TEST_F(server_fixture, ANewConnectionTakesTheOldestIdleSlotOfTheAddressHoldingTheMost)
{
    server = create();
    ASSERT_NE(server, nullptr);
    const char *from[] = {"127.0.0.1", "127.0.0.1", "127.0.0.3", "127.0.0.3", // the table is full
                          "127.0.0.1",                                        // 2 and 2: the oldest, of .1
                          "127.0.0.2",                                        // 2 and 2 again: .1's
                          "127.0.0.2",                                        // .3 holds 2
                          "127.0.0.2"};                                       // .2 holds 2: its own
    for (size_t i = 0; i < sizeof from / sizeof from[0]; ++i)
    {
        SCOPED_TRACE(i);
        ea_status verdict = EA_VALID;
        connect_from(from[i], &verdict);
        admit();
        pf_tick_advance(TCP_NW_ADMISSION_GRACE_MS);
        EXPECT_EQ(verdict, EA_SUCCESS);
        EXPECT_EQ(server->slots_given, i < 4 ? 0u : i - 3);
    }
    for (int given : {0, 1, 2, 5})
        EXPECT_TRUE(closed_by_server(clients[given])) << given;
    EXPECT_EQ(server->in_use_count, 4);
}

// A connection is admitted whenever a slot is free, however many of the others come from
// its address (one office behind one address).
TEST_F(server_fixture, ConnectionsFromOneAddressAreAdmittedWhileASlotIsFree)
{
    server = create();
    ASSERT_NE(server, nullptr);
    ea_status verdict = EA_VALID;
    for (int i = 0; i < 4; ++i)
    {
        connect_from("127.0.0.1", &verdict);
        EXPECT_EQ(verdict, EA_SUCCESS);
    }
    admit();
    EXPECT_EQ(server->in_use_count, 4);
    // Inside their grace, a fifth waits in line for one of them.
    connect_from("127.0.0.1", &verdict);
    EXPECT_EQ(verdict, EA_SUCCESS);
    EXPECT_EQ(server->admission->waiter_count, 1u);
}

// Every slot signed on, so each newcomer is refused at once: the first refusal of each address
// is said with its address and reason, the rest counted per address once a second, and those
// of addresses past the ones said by name counted together.
TEST_F(server_fixture, EachRefusalIsSaidWithItsAddressAndReason)
{
    server = create();
    ASSERT_NE(server, nullptr);
    ea_status verdict = EA_VALID;
    for (int i = 0; i < 4; ++i)
        connect_from("127.0.0.1", &verdict);
    admit();
    ASSERT_EQ(server->in_use_count, 4);
    for (uint16_t i = 0; i < 4; ++i)
        tcp_nw_admission_signed_on(server->admission, i, server->tcp_nw_handle_list[i].serial,
                                   pf_tick_count());
    for (int round = 0; round < 2; ++round)
    {
        for (int a = 10; a < 20; ++a)
        {
            connect_from(("127.0.1." + std::to_string(a)).c_str(), &verdict);
            EXPECT_EQ(verdict, TCP_NW_INFO_REFUSED) << a;
        }
    }
    pf_tick_advance(1000);
    tcp_nw_info_report_holds(server, "test", logger(), false);

    const std::string reason = ", as every slot is signed on or under way";
    std::map<std::string, int> said;
    for (const qel_test::gateway_log_line &line :
         qel_test::gateway_log_lines(dir.file("logs"), "tws_network_handler_thread"))
    {
        if (line.text.find("refused") != std::string::npos)
            said[line.text]++;
    }
    for (int a = 10; a < 18; ++a)
    {
        const std::string address = "127.0.1." + std::to_string(a);
        EXPECT_EQ(said["The connection from IP [" + address + "] is refused" + reason], 1) << address;
        EXPECT_EQ(said["[1] more connections from IP [" + address + "] were refused" + reason], 1) << address;
    }
    EXPECT_EQ(said["[4] more connections from other IP addresses were refused" + reason], 1);
    EXPECT_EQ(said.size(), 17u);
}

// A first frame of a sign-on (transcode 2300) for `user`, whole, sent at once.
void send_sign_on(int32_t client, uint32_t user)
{
    std::vector<uint8_t> frame(22 + 40 + 8, 0);
    frame[0] = 0;
    frame[1] = static_cast<uint8_t>(frame.size());
    frame[22 + 10] = 2300 >> 8;
    frame[22 + 11] = 2300 & 0xFF;
    for (int i = 0; i < 4; ++i)
        frame[22 + 40 + i] = static_cast<uint8_t>(user >> (24 - 8 * i));
    ASSERT_EQ(ea_send(client, frame.data(), static_cast<int32_t>(frame.size())),
              static_cast<int32_t>(frame.size()));
}

// Nine traders of an address that failed nothing sign on at once beside another address:
// every first frame goes on as it comes, however many are under way.
TEST_F(server_fixture, FirstFramesOfAnAddressThatFailedNothingGoOnAtOnce)
{
    server = create({}, {}, 10);
    ASSERT_NE(server, nullptr);
    ea_status verdict = EA_VALID;
    std::vector<int32_t> office;
    for (int i = 0; i < 9; ++i)
        office.push_back(connect_from("127.0.0.1", &verdict));
    int32_t other = connect_from("127.0.0.2", &verdict);
    admit();
    ASSERT_EQ(server->in_use_count, 10);
    for (int i = 0; i < 9; ++i)
        send_sign_on(office[i], 4001 + i);
    send_sign_on(other, 4200);
    uint32_t frames = 0;
    ASSERT_TRUE(qel_test::wait_until([&] { return (frames += read_frames(1)) == 10; }, qel_test::k_wait_ms));
    for (uint16_t index = 0; index < 10; ++index)
    {
        const tcp_nw_handle &slot = server->tcp_nw_handle_list[index];
        const tcp_nw_slot *held = tcp_nw_admission_slot(server->admission, index, slot.serial);
        ASSERT_NE(held, nullptr);
        EXPECT_EQ(held->state, TCP_NW_SLOT_UNDER_WAY);
        EXPECT_EQ(slot.parked, nullptr);
    }
}

// Whether user's budget is below full now (it failed lately).
bool user_failed_lately(tcp_nw_info *server, uint32_t user)
{
    const tcp_nw_mark *mark = tcp_nw_marks_find(server->admission->marks, TCP_NW_MARK_USER, user);
    const tcp_nw_budget_rules rules = {TCP_NW_ADMISSION_USER_BUDGET * 1000,
                                       TCP_NW_ADMISSION_USER_BUDGET_PER_SECOND};
    tcp_nw_budget budget = mark != nullptr ? mark->budget : tcp_nw_budget{rules.full, 0};
    return tcp_nw_budget_now(&budget, rules, ea_get_tick_count()) < rules.full;
}

// Sign-ons of one user that the session layer judged failed spend that user's budget: past it,
// the first frame of another of its connections waits in the gateway, while the same address
// signing on as another user goes on. The wait is the failing user's own: its 30 s to sign on
// run, and its cut names the user. A waiting frame whose workstation leaves is dropped and
// never goes on; a sign-on whose user the host accepted just before its connection went is
// charged no failure, nor is any number of ends the session layer did not judge failures
// (a box logged off, a box full, a sign-on the host never answered), each a while apart.
TEST_F(server_fixture, SignOnsThatFailHoldBackTheirUserWhoseTimeRuns)
{
    server = create({}, {}, 8);
    ASSERT_NE(server, nullptr);
    ea_status verdict = EA_VALID;
    // One sign-on of `user` that goes on and is ended by the session layer with `reason`,
    // judged a failure or not.
    auto sign_on_ended = [&](uint32_t user, uint16_t reason, bool failed)
    {
        int32_t client = connect_from("127.0.0.1", &verdict);
        admit();
        ASSERT_EQ(server->in_use_count, 1);
        tcp_nw_handle *slot = server->valid_client_list[0];
        send_sign_on(client, user);
        ASSERT_TRUE(qel_test::wait_until([&] { return read_frames(1) == 1; }, qel_test::k_wait_ms));
        message *drop = record(slot->index, slot->network_handle, DROP_CLIENT);
        drop->reason_code = reason;
        drop->flags = failed ? MESSAGE_FLAG_SIGN_ON_FAILED : 0;
        ASSERT_EQ(tcp_nw_info_disconnect_client(server, drop, logger()), EA_SUCCESS);
        message_destroy(drop);
    };
    for (uint16_t reason : {11002, 11022, 11023, 11017, 11008, 11005})
        for (int i = 0; i < 2 * TCP_NW_ADMISSION_USER_BUDGET; ++i)
        {
            pf_tick_advance(TCP_NW_ADMISSION_PACE_MS); // each past the pace of the one before
            sign_on_ended(5003, reason, false);
        }
    EXPECT_FALSE(user_failed_lately(server, 5003));
    EXPECT_EQ(qel_test::gateway_left(server->admission, pf_tick_count()), 16 * 1000);
    for (int i = 0; i < TCP_NW_ADMISSION_USER_BUDGET; ++i)
        sign_on_ended(5001, 11005, true);
    EXPECT_TRUE(user_failed_lately(server, 5001));
    int32_t waiting = connect_from("127.0.0.1", &verdict);
    int32_t other_user = connect_from("127.0.0.1", &verdict);
    int32_t leaving = connect_from("127.0.0.3", &verdict);
    admit();
    send_sign_on(waiting, 5001);
    send_sign_on(other_user, 5002);
    send_sign_on(leaving, 5001);
    uint32_t frames = 0;
    ASSERT_TRUE(qel_test::wait_until(
        [&]
        {
            frames += read_frames(1);
            return frames == 1 && server->tcp_nw_handle_list[0].parked != nullptr &&
                   server->tcp_nw_handle_list[2].parked != nullptr;
        },
        qel_test::k_wait_ms));
    frames += read_frames();
    EXPECT_EQ(frames, 1u);

    // The workstation of one waiting frame leaves: its frame waits no more.
    ea_closesocket(leaving);
    clients.erase(std::find(clients.begin(), clients.end(), leaving));
    ASSERT_TRUE(qel_test::wait_until(
        [&]
        {
            read_frames(1);
            const tcp_nw_handle &slot = server->tcp_nw_handle_list[2];
            return slot.client_sockfd == EA_INVALID_SOCKET;
        },
        qel_test::k_wait_ms));
    const tcp_nw_slot *gone =
        tcp_nw_admission_slot(server->admission, 2, server->tcp_nw_handle_list[2].serial);
    ASSERT_NE(gone, nullptr);
    EXPECT_EQ(gone->hold, TCP_NW_HOLD_NONE);
    EXPECT_EQ(gone->state, TCP_NW_SLOT_ADMITTED);

    // Half a minute waiting for its own failures is half a minute without a sign-on.
    queue *disconnects = queue_create();
    pf_tick_advance(TCP_NW_INFO_SIGN_ON_TIMEOUT_MS + 1000);
    ASSERT_EQ(tcp_nw_info_check_idle_clients(server, disconnects, logger()), EA_SUCCESS);
    ASSERT_EQ(queue_get_count(disconnects), 1u);
    message *cut = static_cast<message *>(queue_remove_head(disconnects));
    EXPECT_EQ(cut->workstation_index, 0);
    EXPECT_EQ(cut->reason_code, 11027);
    EXPECT_EQ(cut->user_id, 5001u);
    message_destroy(cut);
    ea_destroy_message_queue(disconnects);
    // Neither frame goes on, though the user's budget is back.
    frames += read_frames();
    EXPECT_EQ(frames, 1u);

    // The other user's sign-on was accepted by the host, and its connection went before
    // the server looked: no failure is charged to its address.
    const tcp_nw_handle &accepted = server->tcp_nw_handle_list[1];
    connection_book_signed_on(server->book, 1, accepted.network_handle);
    message *flush = record(1, accepted.network_handle, USER_LOGOFF_FLUSH);
    ASSERT_EQ(tcp_nw_info_disconnect_client(server, flush, logger()), EA_SUCCESS);
    message_destroy(flush);
    EXPECT_FALSE(user_failed_lately(server, 5002));
    EXPECT_EQ(server->admission->slots_taken, 2u); // the two closed still wait for their deletion
}

// A newcomer waiting in the line for a slot whose workstation leaves is taken out of the
// line within a second, as a lost connection, and the room it held serves the next.
TEST_F(server_fixture, AWaitingNewcomerWhoseWorkstationLeftLeavesTheLine)
{
    server = create({}, {}, 1);
    ASSERT_NE(server, nullptr);
    ea_status verdict = EA_VALID;
    connect_from("127.0.0.1", &verdict);
    admit();
    ASSERT_EQ(server->in_use_count, 1);
    int32_t newcomer = connect_from("127.0.0.2", &verdict);
    EXPECT_EQ(verdict, EA_SUCCESS); // waits: the one slot is inside its grace
    ASSERT_EQ(server->admission->waiter_count, 1u);
    ea_closesocket(newcomer);
    clients.erase(std::find(clients.begin(), clients.end(), newcomer));
    ASSERT_TRUE(qel_test::wait_until(
        [&]
        {
            pf_tick_advance(TCP_NW_INFO_IDLE_CHECK_INTERVAL_MS);
            read_frames(1);
            return server->admission->waiter_count == 0;
        },
        qel_test::k_wait_ms));
    EXPECT_EQ(server->lost_at_admission, 1u);
}

// A full line sends a stranger away for each newcomer, but closes those it sent away only at
// its next look, once a second: workstations that connect again the moment they are turned
// away turn a full line over once a second, not as fast as they can.
TEST_F(server_fixture, AFullLineClosesThoseItSendsAwayOnceASecond)
{
    server = create({}, {}, 1);
    ASSERT_NE(server, nullptr);
    ea_status verdict = EA_VALID;
    connect_from("127.0.0.1", &verdict);
    admit();
    read_frames(1); // the once-a-second look has just been
    const uint16_t capacity = server->admission->waiter_capacity;
    std::vector<int32_t> newcomers;
    for (uint16_t i = 0; i < capacity + 3; ++i)
        newcomers.push_back(connect_from(("127.0.1." + std::to_string(10 + i)).c_str(), &verdict));
    read_frames(1);
    EXPECT_EQ(server->admission->waiter_count, capacity);
    EXPECT_EQ(server->sent_away_count, 3u);
    for (int32_t client : newcomers)
        EXPECT_TRUE(still_open(client));
    pf_tick_advance(TCP_NW_INFO_IDLE_CHECK_INTERVAL_MS);
    read_frames(1);
    EXPECT_EQ(server->sent_away_count, 0u);
    uint32_t closed = 0;
    for (int32_t client : newcomers)
        closed += still_open(client) ? 0 : 1;
    EXPECT_EQ(closed, 3u);
}

// Ten times the line's size of newcomers from as many new addresses: the line keeps its
// size, those it sends away wait for its look only up to the line's size and the rest are
// closed at once; at the look those it sent away are closed and the line is left.
TEST_F(server_fixture, AFloodOfTenTimesTheLineKeepsWhatItSendsAwayToTheLinesSize)
{
    server = create({}, {}, 1);
    ASSERT_NE(server, nullptr);
    ea_status verdict = EA_VALID;
    connect_from("127.0.0.1", &verdict);
    admit();
    read_frames(1);
    const uint16_t capacity = server->admission->waiter_capacity;
    std::vector<int32_t> newcomers;
    for (uint16_t i = 0; i < capacity * 10; ++i)
        newcomers.push_back(connect_from(("127.0.2." + std::to_string(10 + i)).c_str(), &verdict));
    read_frames(1);
    EXPECT_EQ(server->admission->waiter_count, capacity);
    EXPECT_EQ(server->sent_away_count, capacity);
    uint32_t open = 0;
    for (int32_t client : newcomers)
        open += still_open(client) ? 1 : 0;
    EXPECT_EQ(open, 2u * capacity) << "the line and those waiting for its look";
    pf_tick_advance(TCP_NW_INFO_IDLE_CHECK_INTERVAL_MS);
    read_frames(1);
    EXPECT_EQ(server->sent_away_count, 0u);
    open = 0;
    for (int32_t client : newcomers)
        open += still_open(client) ? 1 : 0;
    EXPECT_EQ(open, static_cast<uint32_t>(capacity)) << "the line alone";
}

// Console events of refused users: as many users as slots are named at once, then one more
// every 2 s; the others go with the events of connections that named no user (user id 0),
// one at once and the rest counted, so a flood of new users makes a few events a second.
TEST_F(server_fixture, RefusedUsersAreNamedWhileNamesAreLeftAndTheRestCountedTogether)
{
    server = create({}, {}, 4);
    ASSERT_NE(server, nullptr);
    std::vector<uint32_t> raised;
    for (uint32_t user = 5001; user <= 5020; ++user)
    {
        uint32_t id = user;
        if (tcp_nw_info_unsigned_event(server, 11005, &id))
            raised.push_back(id);
    }
    EXPECT_EQ(raised, (std::vector<uint32_t>{5001, 5002, 5003, 5004, 0}));
    // A user already named in its spell is counted under its own name.
    uint32_t again = 5002;
    EXPECT_FALSE(tcp_nw_info_unsigned_event(server, 11005, &again));
    EXPECT_EQ(again, 5002u);
    pf_tick_advance(1999);
    uint32_t early = 5021;
    EXPECT_FALSE(tcp_nw_info_unsigned_event(server, 11005, &early));
    EXPECT_EQ(early, 0u);
    pf_tick_advance(1);
    uint32_t named = 5022;
    EXPECT_TRUE(tcp_nw_info_unsigned_event(server, 11005, &named));
    EXPECT_EQ(named, 5022u);
    tcp_nw_folded due[16];
    const uint32_t count = tcp_nw_info_unsigned_events_due(server, due, 16, true);
    uint32_t counted_together = 0;
    for (uint32_t i = 0; i < count; ++i)
        if (due[i].user_id == 0)
            counted_together += due[i].count;
    EXPECT_EQ(counted_together, 16u); // 5006 to 5020 and 5021
}

// A newcomer takes the slot of a first frame without standing that waits for its own user's
// failures: the console's event about the close names that user, not user 0.
TEST_F(server_fixture, ASlotTakenFromAHeldFrameNamesItsUser)
{
    server = create({}, {}, 1);
    ASSERT_NE(server, nullptr);
    ea_status verdict = EA_VALID;
    for (int i = 0; i < TCP_NW_ADMISSION_USER_BUDGET; ++i)
    {
        int32_t client = connect_from("127.0.0.1", &verdict);
        admit();
        tcp_nw_handle *slot = server->valid_client_list[0];
        send_sign_on(client, 5001);
        ASSERT_TRUE(qel_test::wait_until([&] { return read_frames(1) == 1; }, qel_test::k_wait_ms));
        message *drop = record(slot->index, slot->network_handle, DROP_CLIENT);
        drop->reason_code = 11005;
        drop->flags = MESSAGE_FLAG_SIGN_ON_FAILED;
        ASSERT_EQ(tcp_nw_info_disconnect_client(server, drop, logger()), EA_SUCCESS);
        message_destroy(drop);
    }
    int32_t held = connect_from("127.0.0.1", &verdict);
    admit();
    send_sign_on(held, 5001);
    ASSERT_TRUE(qel_test::wait_until(
        [&]
        {
            read_frames(1);
            return server->tcp_nw_handle_list[0].parked != nullptr;
        },
        qel_test::k_wait_ms));
    // Past the grace of its admission.
    pf_tick_advance(TCP_NW_ADMISSION_GRACE_MS);
    connect_from("127.0.0.3", &verdict);
    EXPECT_EQ(verdict, EA_SUCCESS);
    ASSERT_EQ(server->given_user_count, 1u);
    EXPECT_EQ(server->given_users[0], 5001u);
    EXPECT_EQ(server->slots_given, 0u);
}

// The file of standing is named after the configuration file, in its folder, so that two
// gateways configured in one folder never share one; the shipped name keeps its file's name.
TEST(TcpNwInfoStandingFile, IsNamedAfterTheConfigurationFile)
{
    const struct
    {
        const char *config;
        const char *standing;
    } cases[] = {
        {"/opt/qel/qel_ip.cfg", "/opt/qel/qel_ip_standing.dat"},
        {"/opt/qel/market_two.cfg", "/opt/qel/market_two_standing.dat"},
        {"qel_ip.cfg", "qel_ip_standing.dat"},
        {"/opt/qel/qel_ip", "/opt/qel/qel_ip.standing.dat"},
        {"/opt/qel/qel_ip.conf", "/opt/qel/qel_ip.conf.standing.dat"},
        {"/opt/qel.cfg/gateway", "/opt/qel.cfg/gateway.standing.dat"},
        {"/opt/qel/.cfg", "/opt/qel/.cfg.standing.dat"},
    };
    for (const auto &c : cases)
    {
        char path[256] = "";
        tcp_nw_info_standing_file(c.config, path, sizeof(path));
        EXPECT_STREQ(path, c.standing) << c.config;
    }
}

// The users with standing at their addresses are read from their file beside the
// configuration at the start, written there (owner only) within a second of a change and at
// the stop; a missing or damaged file is one line and a start without them, and a folder
// that refuses the file is said once, and once more when it takes it again. A FIFO in the
// file's place is one line, never waited on and never written.
TEST_F(server_fixture, StandingIsKeptInItsFileAcrossStarts)
{
    const std::string path = dir.file("qel_ip_standing.dat");
    auto said = [&](const std::string &text)
    {
        int count = 0;
        for (const qel_test::gateway_log_line &line :
             qel_test::gateway_log_lines(dir.file("logs"), "tws_network_handler_thread"))
            count += line.text.find(text) != std::string::npos ? 1 : 0;
        return count;
    };
    server = create();
    ASSERT_NE(server, nullptr);
    EXPECT_EQ(said("No file of users with standing [" + path + "]"), 1);
    const uint32_t office = ea_inet_addr("127.0.0.7");
    tcp_nw_standing_succeeded(server->admission->standing, 4001, office, pf_tick_count());
    read_frames(1);
    ASSERT_TRUE(std::filesystem::exists(path));
    EXPECT_EQ(std::filesystem::status(path).permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    tcp_nw_standing_succeeded(server->admission->standing, 4002, office, pf_tick_count());
    tcp_nw_info_stop_lines(server, "test", logger());
    tcp_nw_info_destroy(server);
    server = create();
    ASSERT_NE(server, nullptr);
    EXPECT_EQ(said("Read [2] users with standing at their addresses from [" + path + "]"), 1);
    EXPECT_TRUE(tcp_nw_standing_has(server->admission->standing, 4002, office));
    tcp_nw_info_destroy(server);

    std::string bytes = qel_test::read_file(path);
    bytes[bytes.size() / 2] ^= 1;
    dir.write("qel_ip_standing.dat", bytes);
    server = create();
    ASSERT_NE(server, nullptr);
    EXPECT_EQ(said("The file of users with standing [" + path + "] is damaged and is not used"), 1);
    EXPECT_EQ(server->admission->standing->count, 0u);

    // The file's name taken by a folder: the write fails, said once; then it is written again.
    std::filesystem::remove(path);
    std::filesystem::create_directories(path + "/inside");
    for (uint32_t user = 4100; user < 4103; ++user)
    {
        tcp_nw_standing_succeeded(server->admission->standing, user, office, pf_tick_count());
        pf_tick_advance(TCP_NW_INFO_STANDING_SAVE_INTERVAL_MS);
        read_frames(1);
    }
    EXPECT_EQ(said("Could not write the file of users with standing [" + path + "]"), 1);
    std::filesystem::remove_all(path);
    pf_tick_advance(TCP_NW_INFO_STANDING_SAVE_INTERVAL_MS);
    read_frames(1);
    EXPECT_EQ(said("The file of users with standing [" + path + "] is written again"), 1);
    EXPECT_TRUE(std::filesystem::exists(path));
    tcp_nw_info_destroy(server);

    // A FIFO: the start goes on at once without it, and nothing is written there.
    std::filesystem::remove(path);
    ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
    server = create();
    ASSERT_NE(server, nullptr);
    EXPECT_EQ(said("The file of users with standing [" + path + "] is not a regular file and is ignored"), 1);
    EXPECT_EQ(server->admission->standing->count, 0u);
    tcp_nw_standing_succeeded(server->admission->standing, 4200, office, pf_tick_count());
    pf_tick_advance(TCP_NW_INFO_STANDING_SAVE_INTERVAL_MS);
    read_frames(1);
    tcp_nw_info_stop_lines(server, "test", logger());
    EXPECT_TRUE(std::filesystem::is_fifo(path));
    EXPECT_EQ(said("Could not write the file of users with standing [" + path + "]"), 1);
}
