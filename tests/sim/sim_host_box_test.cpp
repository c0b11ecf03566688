// The simulated host's box and session behaviour, driven by a scripted gateway with its
// own framing: sign-on and its refusals, acknowledgements, rate updates, sign-off, heart
// beats, and the session kept across connections for relogons, with the injected faults.
#include <gtest/gtest.h>

#include <memory>

#include "sim/host/sim_host.h"
#include "sim/host/sim_host_box.h"
#include "tests/sim/sim_host_peer.h"

using namespace sim_host_test;

namespace
{

// Owns one simulated host, one box bound to it and one scripted gateway. Each test and each table
// row builds its own, so no state carries over between them.
class box_fixture
{
  public:
    // The order matters. The host must be listening before the box is attached and before the
    // gateway connects to host.port(). Faults are set before connecting, so the first sign-on
    // already sees them.
    explicit box_fixture(qel_sim::box_options options = default_options(), qel_sim::box_faults faults = {})
    {
        EXPECT_TRUE(host.start());
        box.reset(new qel_sim::sim_box_host(host, options));
        box->set_faults(faults);
        EXPECT_TRUE(gateway.connect(host.port()));
    }
    // Tears down in reverse order: the gateway's socket is closed first, then the box built on the
    // host is destroyed, and only then is the host stopped.
    ~box_fixture()
    {
        gateway.close();
        box.reset();
        host.stop();
    }

    // Box 101 with broker "12345" matches what box_sign_on(101, "12345") sends, so the default
    // sign-on succeeds. The rows below change one of these to provoke a refusal.
    static qel_sim::box_options default_options()
    {
        qel_sim::box_options options;
        options.box_id = 101;
        options.broker_id = "12345";
        return options;
    }

    // Signs box 101 on with frame 1 and takes both answers; the next number is 2.
    void sign_on()
    {
        ASSERT_TRUE(gateway.send(packet({box_sign_on(101, "12345")}), 1, 0));
        peer_frame f;
        ASSERT_TRUE(gateway.receive_transcode(23001, &f));
        ASSERT_TRUE(gateway.receive_transcode(23007, &f));
    }

    // Declared before box, so even without the explicit reset the box would be destroyed before
    // the host.
    qel_sim::sim_host host;
    std::unique_ptr<qel_sim::sim_box_host> box;
    peer gateway;
};

} // namespace

// Traces the plain path. Gateway frame 1 yields the response as host frame 1, acknowledging 1. The
// box parameters follow as frame 2, leaving the host's next number at 3.
TEST(SimHostBox, SignOnIsAnsweredWithTheResponseThenTheBoxParameters)
{
    box_fixture t;
    ASSERT_TRUE(t.gateway.send(packet({box_sign_on(101, "12345")}), 1, 0));
    peer_frame response;
    ASSERT_TRUE(t.gateway.receive(&response));
    EXPECT_EQ(response.sequence, 1);
    EXPECT_EQ(response.last, 1);
    // The response is a 38-byte record: 0x59d9 is transcode 23001, 0x0065 is box 101, then a zero
    // error word, and 0x45 at offset 14.
    EXPECT_EQ(response.body, packet({layout(38, {{0, "59d9 0065 0000"}, {14, "45"}})}));
    peer_frame parameters;
    ASSERT_TRUE(t.gateway.receive(&parameters));
    EXPECT_EQ(parameters.sequence, 2);
    // The parameters record has transcode 0x59df (23007), followed by 0x0064 and 0x000a (100 and
    // 10), then box 101.
    EXPECT_EQ(parameters.body, packet({layout(38, {{0, "59df 0064 000a 0065"}})}));
    qel_sim::box_session_state state = t.box->state();
    EXPECT_TRUE(state.signed_on);
    EXPECT_TRUE(state.parameters_sent);
    EXPECT_EQ(state.next_send, 3);
    EXPECT_EQ(state.last_received, 1);
    EXPECT_TRUE(t.box->session_faults().empty());
}

// Each row alters the options or faults of a fresh fixture. It lists the leading bytes of every
// frame the host must send, in order; after them nothing more may arrive within 200 ms.
TEST(SimHostBox, EachSignOnFaultShowsInWhatTheHostAnswers)
{
    struct row
    {
        const char *name;
        std::function<void(qel_sim::box_options &, qel_sim::box_faults &)> set;
        std::vector<std::string> expected; // first records of the frames, as hex
    } rows[] = {
        {"refused",
         [](qel_sim::box_options &, qel_sim::box_faults &f) { f.sign_on_error = 16500; },
         {"59d9 0065 4074"}},
        {"unknown box",
         [](qel_sim::box_options &o, qel_sim::box_faults &) { o.box_id = 7; },
         {"59d9 0065 3e81"}},
        {"unknown broker",
         [](qel_sim::box_options &o, qel_sim::box_faults &) { o.broker_id = "99999"; },
         {"59d9 0065 3e81"}},
        {"wrong box id in the response",
         [](qel_sim::box_options &, qel_sim::box_faults &f) { f.wrong_box_id_sign_on = true; },
         {"59d9 0066 0000", "59df 0064 000a 0065"}},
        {"wrong box id in the parameters",
         [](qel_sim::box_options &, qel_sim::box_faults &f) { f.wrong_box_id_parameters = true; },
         {"59d9 0065 0000", "59df 0064 000a 0066"}},
        {"invalid parameters",
         [](qel_sim::box_options &, qel_sim::box_faults &f) { f.invalid_parameters = true; },
         {"59d9 0065 0000", "59df 0000 0000 0065"}},
        {"parameters first",
         [](qel_sim::box_options &, qel_sim::box_faults &f) { f.parameters_first = true; },
         {"59df 0064 000a 0065", "59d9 0065 0000"}},
        {"parameters withheld",
         [](qel_sim::box_options &, qel_sim::box_faults &f) { f.withhold_parameters = true; },
         {"59d9 0065 0000"}},
        {"response withheld",
         [](qel_sim::box_options &, qel_sim::box_faults &f) { f.withhold_sign_on_response = true; },
         {}},
        {"no recovery",
         [](qel_sim::box_options &o, qel_sim::box_faults &) { o.recovery_enabled = false; },
         {"59d9 0065 0000 0000000000000000 44", "59df 0064 000a 0065"}},
    };
    // The refusal code 16500 shows up as 0x4074 in the error word. Unknown box and unknown broker
    // both give 0x3e81, because the gateway still signs on as 101/"12345". With recovery off, the
    // byte at offset 14 is 0x44 instead of the 0x45 seen in the plain test.
    for (const row &r : rows)
    {
        qel_sim::box_options options = box_fixture::default_options();
        qel_sim::box_faults faults;
        r.set(options, faults);
        // Built after the row has changed its copies, because the constructor applies options and
        // faults before connecting.
        box_fixture t(options, faults);
        ASSERT_TRUE(t.gateway.send(packet({box_sign_on(101, "12345")}), 1, 0));
        for (const std::string &expected : r.expected)
        {
            peer_frame f;
            ASSERT_TRUE(t.gateway.receive(&f)) << r.name;
            // Only the leading bytes of each frame are checked. head is compared with the body
            // from offset 2, past the packet's two-byte record count, so later fields may differ.
            bytes head = from_hex(expected);
            EXPECT_EQ(bytes(f.body.begin() + 2, f.body.begin() + 2 + static_cast<long>(head.size())), head)
                << r.name;
        }
        // The 200 ms wait catches any surplus frame. Examples are parameters sent although
        // withheld, or any answer at all when the response is withheld and the expected list is
        // empty.
        peer_frame extra;
        EXPECT_FALSE(t.gateway.receive(&extra, 200)) << r.name << ": nothing more";
    }
}

// Each delay is 1500 ms, so nothing may arrive in the first 100 ms. After the response, a further
// 100 ms of silence shows that the parameters' delay is not covered by the response's.
TEST(SimHostBox, LateAnswersComeAfterTheirDelays)
{
    qel_sim::box_faults faults;
    faults.sign_on_delay_ms = 1500;
    faults.parameters_delay_ms = 1500;
    box_fixture t(box_fixture::default_options(), faults);
    ASSERT_TRUE(t.gateway.send(packet({box_sign_on(101, "12345")}), 1, 0));
    peer_frame f;
    EXPECT_FALSE(t.gateway.receive(&f, 100)) << "the response is late";
    ASSERT_TRUE(t.gateway.receive(&f, qel_test::k_wait_ms));
    EXPECT_EQ(f.transcode(), 23001);
    EXPECT_FALSE(t.gateway.receive(&f, 100)) << "the parameters are later still";
    ASSERT_TRUE(t.gateway.receive(&f, qel_test::k_wait_ms));
    EXPECT_EQ(f.transcode(), 23007);
}

// After sign_on the gateway's next number is 2 and the host's is 3; these fix the sequence values
// checked below.
TEST(SimHostBox, NumberedFramesAreAcknowledgedUnlessAcknowledgementsAreWithheld)
{
    box_fixture t;
    t.sign_on();
    // A rate-control heart beat gets a numbered acknowledgement naming it.
    ASSERT_TRUE(t.gateway.send(packet({from_hex("59dc 0000")}), 2, 2));
    peer_frame ack;
    ASSERT_TRUE(t.gateway.receive(&ack));
    EXPECT_EQ(ack.sequence, 3);
    EXPECT_EQ(ack.last, 2);
    // 0x61ab is transcode 25003, the acknowledgement; 0x0002 names the frame it acknowledges.
    EXPECT_EQ(ack.body, packet({from_hex("61ab 0002")}));
    // The gateway's own heart beats travel unnumbered and get nothing.
    ASSERT_TRUE(t.gateway.send(packet({from_hex("5bd2")}), 0, 3));
    peer_frame none;
    EXPECT_FALSE(t.gateway.receive(&none, 200));

    qel_sim::box_faults faults;
    faults.withhold_acknowledgements = true;
    // Faults can be swapped mid-session; here only the acknowledgements stop, while the connection
    // stays up.
    t.box->set_faults(faults);
    ASSERT_TRUE(t.gateway.send(packet({from_hex("59dc 0000")}), 3, 3));
    EXPECT_FALSE(t.gateway.receive(&none, 200)) << "no acknowledgement";
    // Replies still flow, but their header acknowledges nothing beyond 2.
    t.box->send_rate_update(0);
    peer_frame rate;
    ASSERT_TRUE(t.gateway.receive(&rate));
    // Frame 3 was received (last_received is 3 below), but its acknowledgement was withheld, so
    // the header's last number stays at 2.
    EXPECT_EQ(rate.last, 2);
    EXPECT_EQ(rate.body, packet({from_hex("5bd0 0000")}));
    qel_sim::box_session_state state = t.box->state();
    EXPECT_EQ(state.last_received, 3);
    // Two rate-control heart beats were counted (gateway frames 2 and 3) and one plain heart beat,
    // the unnumbered 0x5bd2.
    EXPECT_EQ(state.rate_heart_beats_received, 2u);
    EXPECT_EQ(state.heart_beats_received, 1u);
}

// The 50 ms heart beat interval makes the host's heart beat, transcode 23006, arrive well within
// the wait.
TEST(SimHostBox, HostActionsReachTheGateway)
{
    qel_sim::box_options options = box_fixture::default_options();
    options.heart_beat_interval_ms = 50;
    box_fixture t(options);
    t.sign_on();
    peer_frame f;
    ASSERT_TRUE(t.gateway.receive_transcode(23006, &f));
    EXPECT_EQ(f.sequence, 0) << "host heart beats are unnumbered";
    EXPECT_EQ(f.body, packet({from_hex("59de")}));

    t.box->send_rate_update(50);
    ASSERT_TRUE(t.gateway.receive_transcode(23504, &f));
    // The rate goes out as a big-endian word after transcode 0x5bd0 (23504): 50 becomes 0x0032.
    EXPECT_EQ(f.body, packet({from_hex("5bd0 0032")}));
    t.box->send_box_parameters(200, 20);
    ASSERT_TRUE(t.gateway.receive_transcode(23007, &f));
    // 200 and 20 show up as 0x00c8 and 0x0014, followed by box 101.
    EXPECT_EQ(f.body, packet({layout(38, {{0, "59df 00c8 0014 0065"}})}));
    t.box->sign_off_box(7);
    ASSERT_TRUE(t.gateway.receive_transcode(20322, &f));
    // The sign-off, transcode 0x4f62 (20322), carries box 101 and reason 7 at offset 8, and it
    // clears signed_on in the box's state.
    EXPECT_EQ(f.body, packet({layout(38, {{0, "4f62 0065"}, {8, "0007"}})}));
    EXPECT_FALSE(t.box->state().signed_on);
}

// The host sends 1 and 2 during sign-on and 3 and 4 as rate updates. It then sends 5 to
// acknowledge gateway frame 2, whose header tells the host the gateway has taken only up to 3.
TEST(SimHostBox, RelogonResumesTheSessionOnANewConnection)
{
    box_fixture t;
    t.sign_on();
    // The host sends 3 and 4; the gateway has taken only up to 3 when the link breaks.
    t.box->send_rate_update(0);
    t.box->send_rate_update(100);
    peer_frame f;
    ASSERT_TRUE(t.gateway.receive_transcode(23504, &f));
    ASSERT_TRUE(t.gateway.receive_transcode(23504, &f));
    ASSERT_TRUE(t.gateway.send(packet({from_hex("59dc 0000")}), 2, 3));
    // The acknowledgement is itself numbered, so it becomes frame 5, the second host frame the
    // gateway has not confirmed.
    ASSERT_TRUE(t.gateway.receive_transcode(25003, &f));
    EXPECT_EQ(f.sequence, 5);
    t.gateway.close();
    // The close is seen asynchronously. Waiting for connection to reach 0 ensures the box has
    // dropped the old link before the new one connects.
    ASSERT_TRUE(t.box->wait_for_state([](const qel_sim::box_session_state &s) { return s.connection == 0; },
                                      qel_test::k_wait_ms));

    ASSERT_TRUE(t.gateway.connect(t.host.port()));
    // The relogon travels unnumbered. Its last argument, 3, tells the host which of its frames the
    // gateway holds, so 4 and 5 must be resent.
    ASSERT_TRUE(t.gateway.send(packet({box_relogon(101, "12345", 3, 3)}), 0, 0));
    ASSERT_TRUE(t.gateway.receive(&f));
    EXPECT_EQ(f.sequence, 0);
    // The relogon answer has transcode 0x5bcf, box 101 and error 0. At offset 18 is the next
    // number the host expects from the gateway: 3, since gateway frames 1 and 2 arrived before the
    // break.
    EXPECT_EQ(f.body, packet({layout(38, {{0, "5bcf 0065 0000"}, {18, "0003"}})})) << "next expected: 3";
    // Frames 4 and 5 again, with their numbers.
    ASSERT_TRUE(t.gateway.receive(&f));
    EXPECT_EQ(f.sequence, 4);
    EXPECT_EQ(f.body, packet({from_hex("5bd0 0064")}));
    ASSERT_TRUE(t.gateway.receive(&f));
    EXPECT_EQ(f.sequence, 5);
    // The session goes on: the next numbered frame from the gateway is 3.
    ASSERT_TRUE(t.gateway.send(packet({from_hex("59dc 0000")}), 3, 5));
    ASSERT_TRUE(t.gateway.receive_transcode(25003, &f));
    // Numbering continues from the resent 5, so this acknowledgement is 6 and confirms gateway
    // frame 3.
    EXPECT_EQ(f.sequence, 6);
    EXPECT_EQ(f.last, 3);
    qel_sim::box_session_state state = t.box->state();
    EXPECT_EQ(state.relogons, 1u);
    // Exactly the two resent frames, 4 and 5, are counted.
    EXPECT_EQ(state.records_retransmitted, 2u);
    EXPECT_TRUE(t.box->session_faults().empty());
}

// Each row opens a fresh session, applies its fault after sign-on and relogs on. The host has
// received only gateway frame 1, so the plain next expected number is 2.
TEST(SimHostBox, RelogonFaults)
{
    struct row
    {
        const char *name;
        qel_sim::box_faults faults;
        std::string answer;
    };
    std::vector<row> rows(4);
    rows[0] = {"one below", {}, "5bcf 0065 0000"};
    rows[0].faults.relogon_offset = -1;
    rows[1] = {"one above", {}, "5bcf 0065 0000"};
    rows[1].faults.relogon_offset = 1;
    rows[2] = {"refused", {}, "5bcf 0065 3e80"};
    rows[2].faults.relogon_error = 16000;
    rows[3] = {"wrong box id", {}, "5bcf 0066 0000"};
    rows[3].faults.wrong_box_id_relogon = true;
    // Traced per row: offset -1 gives 1, offset +1 gives 3, a refused relogon (16000 as 0x3e80)
    // gives 0, and a wrong box id (0x0066) leaves the number at 2.
    uint16_t expected_next[] = {1, 3, 0, 2};
    for (size_t i = 0; i < rows.size(); ++i)
    {
        box_fixture t;
        t.sign_on();
        // Set after sign-on, so the faults affect only the relogon.
        t.box->set_faults(rows[i].faults);
        t.gateway.close();
        ASSERT_TRUE(t.box->wait_for_state(
            [](const qel_sim::box_session_state &s) { return s.connection == 0; }, qel_test::k_wait_ms));
        ASSERT_TRUE(t.gateway.connect(t.host.port()));
        ASSERT_TRUE(t.gateway.send(packet({box_relogon(101, "12345", 2, 2)}), 0, 0));
        peer_frame f;
        ASSERT_TRUE(t.gateway.receive(&f)) << rows[i].name;
        bytes head = from_hex(rows[i].answer);
        EXPECT_EQ(bytes(f.body.begin() + 2, f.body.begin() + 2 + static_cast<long>(head.size())), head)
            << rows[i].name;
        // Body offset 20 is the record's offset 18, past the two-byte record count.
        EXPECT_EQ(be16(f.body, 20), expected_next[i]) << rows[i].name;
    }

    // A relogon for a box that never signed on is refused.
    box_fixture t;
    ASSERT_TRUE(t.gateway.send(packet({box_relogon(101, "12345", 1, 0)}), 0, 0));
    peer_frame f;
    ASSERT_TRUE(t.gateway.receive(&f));
    // This fresh fixture has no session for box 101, so the relogon is refused with error 0x3e82.
    EXPECT_EQ(bytes(f.body.begin() + 2, f.body.begin() + 8), from_hex("5bcf 0065 3e82"));
}

TEST(SimHostBox, LostFramesThenADroppedLinkAreRecoveredByARelogon)
{
    box_fixture t;
    t.sign_on();
    qel_sim::box_faults faults;
    // Both gateway frames below are discarded unseen, and then the host drops the connection.
    faults.lose_then_drop = 2;
    t.box->set_faults(faults);
    ASSERT_TRUE(t.gateway.send(packet({from_hex("59dc 0000")}), 2, 2));
    ASSERT_TRUE(t.gateway.send(packet({from_hex("59dc 0000")}), 3, 2));
    EXPECT_TRUE(t.gateway.closed_by_host(5000));
    ASSERT_TRUE(t.box->wait_for_state([](const qel_sim::box_session_state &s) { return s.connection == 0; },
                                      qel_test::k_wait_ms));
    // last_received stays at 1, from the sign-on frame, because the lost frames never advanced it.
    EXPECT_EQ(t.box->state().last_received, 1) << "neither frame counted";

    ASSERT_TRUE(t.gateway.connect(t.host.port()));
    ASSERT_TRUE(t.gateway.send(packet({box_relogon(101, "12345", 2, 2)}), 0, 0));
    peer_frame f;
    ASSERT_TRUE(t.gateway.receive(&f));
    // The host asks for 2 again, so the gateway resends both lost frames under their first
    // numbers, and the session reaches 3 with no fault recorded.
    EXPECT_EQ(be16(f.body, 20), 2) << "the host wants 2 again";
    ASSERT_TRUE(t.gateway.send(packet({from_hex("59dc 0000")}), 2, 2));
    ASSERT_TRUE(t.gateway.send(packet({from_hex("59dc 0000")}), 3, 2));
    ASSERT_TRUE(t.box->wait_for_state(
        [](const qel_sim::box_session_state &s) { return s.last_received == 3; }, qel_test::k_wait_ms));
    EXPECT_TRUE(t.box->session_faults().empty());
}

// restart_sequence_after 1 lets one more numbered frame out, which is 3; after that the host's
// numbering starts over at 1.
TEST(SimHostBox, SequenceFaultsOnBothSides)
{
    box_fixture t;
    t.sign_on();
    qel_sim::box_faults faults;
    faults.restart_sequence_after = 1;
    t.box->set_faults(faults);
    t.box->send_rate_update(10);
    t.box->send_rate_update(20);
    peer_frame f;
    ASSERT_TRUE(t.gateway.receive_transcode(23504, &f));
    EXPECT_EQ(f.sequence, 3);
    ASSERT_TRUE(t.gateway.receive_transcode(23504, &f));
    EXPECT_EQ(f.sequence, 1) << "the host's numbering restarted";

    // The gateway repeating a number is a duplicate; skipping one is a gap.
    ASSERT_TRUE(t.gateway.send(packet({from_hex("59dc 0000")}), 2, 1));
    ASSERT_TRUE(t.gateway.send(packet({from_hex("59dc 0000")}), 2, 1));
    ASSERT_TRUE(t.gateway.send(packet({from_hex("59dc 0000")}), 4, 1));
    // Waits for the box's log line about the gap, so both faults are recorded before
    // session_faults is read. The first frame 2 is accepted normally.
    ASSERT_TRUE(t.box->wait_for_line("(gap)", qel_test::k_wait_ms));
    std::vector<qel_sim::session_fault> seen = t.box->session_faults();
    // Faults are listed in arrival order: the repeated 2 as a duplicate, then 4 arriving where 3
    // was due.
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_NE(seen[0].what.find("duplicate frame 2"), std::string::npos);
    EXPECT_NE(seen[1].what.find("frame 4 where 3 was due"), std::string::npos);
}

// A record sent before any box sign-on is logged as a FAULT and dropped with neither an answer nor
// an acknowledgement.
TEST(SimHostBox, RecordsBeforeTheSignOnAreFaultsAndGetNoAnswer)
{
    box_fixture t;
    ASSERT_TRUE(t.gateway.send(packet({exchange_record(1600, 1001, 44)}), 1, 0));
    ASSERT_TRUE(t.box->wait_for_line("FAULT", qel_test::k_wait_ms));
    peer_frame f;
    EXPECT_FALSE(t.gateway.receive(&f, 200));
    // A sign-on numbered other than 1 is reported but answered.
    ASSERT_TRUE(t.gateway.send(packet({box_sign_on(101, "12345")}), 5, 0));
    ASSERT_TRUE(t.gateway.receive_transcode(23001, &f));
    // Two faults: the early record, and the sign-on numbered 5 instead of 1.
    EXPECT_EQ(t.box->session_faults().size(), 2u);
}
