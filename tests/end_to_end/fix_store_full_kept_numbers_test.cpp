// FIX clients that keep their sequence numbers from one Logon to the next, as a member's
// order system does (the engine's initiator with a file store and no ResetOnLogon, and a
// raw client that checks every number it receives), whose stores a start must make on a
// full disk. Each Logon is refused without a numbered answer, so neither side counts a
// message the other did not; once the disk has room each client logs on at its first
// Logon, its numbers going on where they stood, with nothing reset on either side (the new
// store asks for the refused Logons after its Logon answer, and each client fills the gap):
// with no restart, after a gateway restart while the disk is still full, and after one once
// it has room.
//
// The gateway's working folder is a small tmpfs of the test's own mount namespace; where
// mounting is not permitted, the gateway's file size limit of 0 stands in for the full
// disk and its standard error goes into a pipe.
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/stat.h>

#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "sim/fix_client/fix_client.h"
#include "sim/fix_client/fix_raw_client.h"
#include "sim/fix_client/fix_sample_order.h"
#include "support/fix_road.h"
#include "support/fix_text.h"
#include "support/full_disk.h"
#include "support/full_log_folder.h"
#include "support/gateway_log.h"

namespace
{
const uint32_t kTimeoutMs = qel_test::k_wait_ms;
const uint32_t kEngineUser = 1001; // the engine's initiator with its file store
const uint32_t kRawUser = 1003;    // the raw client

enum class restart
{
    none,
    while_full,
    after_room,
};

struct kept_numbers_case
{
    const char *name;
    restart when;
};

void PrintTo(const kept_numbers_case &c, std::ostream *out)
{
    *out << c.name;
}

class FixStoreFullKeptNumbers : public ::testing::TestWithParam<kept_numbers_case>
{
  protected:
    void SetUp() override
    {
        m_folder = m_road.dir.file("disk");
        ASSERT_EQ(mkdir(m_folder.c_str(), 0700), 0);
        m_disk.reset(new qel_test::full_log_folder(m_folder, "4m"));
        ASSERT_EQ(mkdir((m_folder + "/logs").c_str(), 0700), 0);
        m_road.dir.write("disk/fix_settings.cfg", qel_test::read_file(m_road.dir.file("fix_settings.cfg")));
        m_said.reset(
            new qel_test::gateway_stderr(m_folder + "/qel_text_log_default.txt", !m_disk->mounted()));
        ASSERT_TRUE(m_said->ready());
        std::string error;
        if (m_disk->mounted())
        {
            ASSERT_TRUE(m_disk->fill(0, &error)) << error;
        }
        m_engine_options = m_road.client_options<qel_sim::fix_client_options>(kEngineUser);
        m_engine_options.keep_sequence_numbers = true;
        m_engine_options.work_folder = m_road.dir.file("order_system");
        qel_sim::fix_raw_client_options raw;
        raw.port = m_road.fix_port;
        raw.sender_comp_id = m_road.session_of(kRawUser);
        raw.target_comp_id = m_road.gateway_comp_id;
        raw.timeout_ms = kTimeoutMs;
        m_raw.reset(new qel_sim::fix_raw_client(raw));
    }

    // A start on the full disk (the file size limit the gateway inherits where the disk
    // is not a tmpfs).
    void start_full()
    {
        std::unique_ptr<qel_test::file_size_cap> cap;
        if (!m_disk->mounted())
            cap.reset(new qel_test::file_size_cap(0));
        m_road.start(QEL_IP_BINARY, m_folder);
    }
    void start_with_room() { m_road.start(QEL_IP_BINARY, m_folder); }

    void give_room()
    {
        std::string error;
        if (m_disk->mounted())
        {
            ASSERT_TRUE(m_disk->free_space(0, &error)) << error;
            return;
        }
        struct rlimit room; // the test's own
        ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &room), 0);
        ASSERT_EQ(prlimit(m_road.gateway->pid(), RLIMIT_FSIZE, &room, nullptr), 0);
    }

    // Both clients try once: each Logon is refused with nothing numbered, the connection
    // closed. Each client counted its own Logon and nothing else.
    void both_refused()
    {
        ++m_refusals;
        qel_sim::fix_client engine(m_engine_options);
        std::string error;
        ASSERT_TRUE(engine.start(&error)) << error;
        ASSERT_TRUE(engine.wait_for_state(qel_sim::fix_client_state::logged_out, kTimeoutMs));
        EXPECT_TRUE(engine.received().empty()) << engine.received().front().text;
        EXPECT_GT(engine.next_sent_number(), m_engine_next) << "its Logon, counted";
        m_engine_next = engine.next_sent_number();
        engine.stop();

        EXPECT_EQ(m_raw->log_on(), qel_sim::fix_raw_outcome::cut) << m_raw->detail();
        EXPECT_TRUE(m_raw->received().empty()) << m_raw->received().front();
        EXPECT_EQ(m_raw->next_sent_number(), 1u + m_refusals);
        EXPECT_EQ(m_raw->next_received_number(), 1u);
    }

    // Sessions whose slots the FIX send thread has freed (a Logon of the same user before
    // that is refused as a duplicate).
    size_t sessions_ended()
    {
        const std::vector<std::string> functions = qel_test::functions_of_lines(
            qel_test::gateway_log_lines(m_folder + "/logs", "fix_network_handler_send_thread"),
            "Sending USER_LOGOFF_FLUSH message for tws nw handle");
        return functions.size();
    }

    qel_test::fix_road m_road{
        {kEngineUser, kRawUser}, {}, {}, {{"SYSTEM_LOGGING_LEVEL", "EVENT"}}, "", false};
    std::string m_folder;
    std::unique_ptr<qel_test::full_log_folder> m_disk;
    std::unique_ptr<qel_test::gateway_stderr> m_said;
    qel_sim::fix_client_options m_engine_options;
    std::unique_ptr<qel_sim::fix_raw_client> m_raw;
    int m_refusals = 0;
    int m_engine_next = 1; // the engine client's next number, from its file store
};

TEST_P(FixStoreFullKeptNumbers, EachClientLogsOnAtItsFirstLogonOnceTheStoreCanBeMade)
{
    const restart when = GetParam().when;
    start_full();
    ASSERT_TRUE(m_road.listening);
    for (int attempt = 0; attempt < 2; ++attempt)
    {
        SCOPED_TRACE(attempt);
        both_refused();
    }
    if (when == restart::while_full)
    {
        ASSERT_EQ(m_road.stop().exit_code, 0);
        start_full();
        ASSERT_TRUE(m_road.listening);
        both_refused();
    }
    give_room();
    if (when == restart::after_room)
    {
        ASSERT_EQ(m_road.stop().exit_code, 0);
        start_with_room();
        ASSERT_TRUE(m_road.listening);
    }
    m_said->text(); // the pipe, where there is one, kept from filling

    // The first Logon of each gets in: the gateway's numbers start at 1, the client's go on.
    qel_sim::fix_client engine(m_engine_options);
    std::string error;
    ASSERT_TRUE(engine.start(&error)) << error;
    ASSERT_TRUE(engine.wait_for_state(qel_sim::fix_client_state::logged_on, kTimeoutMs))
        << engine.logout_text();
    ASSERT_TRUE(engine.request_journal({}));
    ASSERT_TRUE(engine.wait_for_state(qel_sim::fix_client_state::ready, kTimeoutMs)) << engine.logout_text();
    EXPECT_EQ(engine.next_sent_number(), m_engine_next + 2) << "its Logon and journal request went on";
    ASSERT_TRUE(engine.send_new_order_single(qel_sim::sample_new_order("1", qel_sim::utc_timestamp())));
    EXPECT_TRUE(engine.wait_for_messages("8", 1, kTimeoutMs));
    int expected = 1;
    for (const qel_sim::fix_client_message &m : engine.received())
        EXPECT_EQ(qel_test::fix_field(m.text, 34), std::to_string(expected++)) << m.text;
    EXPECT_TRUE(engine.refused().empty());
    engine.stop();

    const uint32_t raw_logon = m_raw->next_sent_number();
    EXPECT_EQ(raw_logon, 1u + m_refusals);
    EXPECT_EQ(m_raw->log_on(), qel_sim::fix_raw_outcome::ready) << m_raw->detail();
    ASSERT_GE(m_raw->received().size(), 2u);
    EXPECT_EQ(qel_test::fix_field(m_raw->received()[0], 35), "A");
    EXPECT_EQ(qel_test::fix_field(m_raw->received()[1], 35), "2")
        << "its refused Logons asked for after the answer";
    EXPECT_EQ(qel_test::fix_field(m_raw->received()[1], 7), "1") << m_raw->received()[1];
    EXPECT_TRUE(m_raw->log_out()) << m_raw->detail();

    // Both log on again, as any client does once its last session is over.
    EXPECT_TRUE(qel_test::wait_until([&] { return sessions_ended() >= 2; }, kTimeoutMs));
    EXPECT_EQ(m_raw->log_on(), qel_sim::fix_raw_outcome::ready) << m_raw->detail();
    EXPECT_TRUE(m_raw->log_out()) << m_raw->detail();
    qel_sim::fix_client again(m_engine_options);
    ASSERT_TRUE(again.start(&error)) << error;
    EXPECT_TRUE(again.wait_for_state(qel_sim::fix_client_state::logged_on, kTimeoutMs))
        << again.logout_text();
    again.stop();

    qel_test::process_result result = m_road.stop();
    EXPECT_FALSE(result.timed_out);
    EXPECT_EQ(result.exit_code, 0) << result.output;
}

INSTANTIATE_TEST_SUITE_P(
    Restarts, FixStoreFullKeptNumbers,
    ::testing::Values(kept_numbers_case{"NoRestart", restart::none},
                      kept_numbers_case{"RestartWhileTheDiskIsFull", restart::while_full},
                      kept_numbers_case{"RestartOnceTheDiskHasRoom", restart::after_room}),
    [](const ::testing::TestParamInfo<kept_numbers_case> &info) { return info.param.name; });

} // namespace
