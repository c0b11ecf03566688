// The workstation-side validator threads on real shared queues: the receive validator's
// verdict and reason code for each kind of frame, control records kept in their place,
// the send validator's header and invitation frame as golden bytes, and the failures that
// stop the gateway, logged under the threads' routines.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "common/md5.h"
#include "gateway/message_validators/message_validators.h"
#include "gateway/message_validators/tws_validators.h"
#include "gateway/qel_main/ea_global.h"
#include "gateway/runtime/ea_thread.h"
#include "gateway/runtime/logger.h"
#include "gateway/runtime/message.h"
#include "gateway/runtime/queue.h"
#include "gateway/runtime/shared_queue.h"
#include "gateway/shared/connection_book.h"
#include "gateway/shared/log_fold.h"
#include "gateway/shared/log_hold.h"
#include "platform/core/pf_tick.h"
#include "support/gateway_config.h"
#include "support/gateway_log.h"
#include "support/held_tick.h"
#include "support/hex.h"
#include "support/test_support.h"

namespace
{
using qel_test::from_hex;

// Copies the message's data window for byte comparison.
std::vector<uint8_t> bytes_of(const message *msg)
{
    return std::vector<uint8_t>(msg->data, msg->data + msg->data_length);
}

// A frame from a workstation: header (length, sequence, digest of the rest) and a VRX
// record of the given size whose length field says vrx_length.
std::vector<uint8_t> frame(uint32_t sequence, uint16_t record_size, uint16_t vrx_length)
{
    // The workstation header is 22 bytes: a 2-byte length, a 4-byte sequence number written high
    // byte first, and a 16-byte digest at bytes 6-21. The record, filled with 0x33, starts at byte
    // 22.
    std::vector<uint8_t> bytes(22 + record_size, 0x33);
    // The length counts the header too, so frame(5, 40, 40) is 62 bytes, written as 00 3e. Only
    // the low 16 bits of the size are kept.
    bytes[0] = static_cast<uint8_t>(bytes.size() >> 8);
    bytes[1] = static_cast<uint8_t>(bytes.size());
    for (int i = 0; i < 4; ++i)
        bytes[2 + i] = static_cast<uint8_t>(sequence >> (24 - 8 * i));
    // The VRX length sits at record bytes 38-39, so records under 40 bytes get none and keep the
    // fill.
    if (record_size >= 40)
    {
        bytes[22 + 38] = static_cast<uint8_t>(vrx_length >> 8);
        bytes[22 + 39] = static_cast<uint8_t>(vrx_length);
    }
    // The digest is computed last and over the record alone, so the length and sequence bytes
    // never enter it.
    md5_checksum(bytes.data() + 22, record_size, bytes.data() + 6, MD5_MODE_COMPUTE);
    return bytes;
}

// Each test gets temporary log files for the two thread names and one semaphore shared queue per
// index. Argument blocks wire the receive thread from network to user session, and the send thread
// from user session and box communication to network. run_receive and run_send start the threads,
// and TearDown stops and reaps any that are still running.
class validators : public ::testing::Test
{
  protected:
    qel_test::held_tick held;
    void SetUp() override
    {
        config.values["LOG_FILE_PATH"] = dir.file("logs");
        std::string file = config.write(dir);
        const char *names[] = {"tws_receive_validator_thread", "tws_send_validator_thread"};
        loggers = logger_object_container_create(file.c_str(), names, 2);
        ASSERT_NE(loggers, nullptr);
        for (shared_queue *&sq : queues)
            sq = shared_queue_create(SHARED_QUEUE_SEMAPHORE);
        local = queue_create();
        // The receive thread gets logger 0, no connection book and 0 slots. The fold test fills in
        // book and slot_count before starting the thread.
        receive_args = {10,
                        &shutdown,
                        queues[SQ_TWS_NETWORK_TO_RECEIVE_VALIDATOR],
                        queues[SQ_TWS_RECEIVE_VALIDATOR_TO_USER_SESSION],
                        &day[0],
                        loggers->loggers[0],
                        nullptr,
                        0};
        send_args = {10,
                     5,
                     &shutdown,
                     queues[SQ_USER_SESSION_TO_TWS_SEND_VALIDATOR],
                     queues[SQ_BOX_COMM_TO_TWS_SEND_VALIDATOR],
                     queues[SQ_TWS_SEND_VALIDATOR_TO_TWS_NETWORK],
                     &day[1],
                     loggers->loggers[1],
                     nullptr,
                     0};
    }

    void TearDown() override
    {
        // The flag goes up before the joins so that a running thread leaves its loop. Threads the
        // test already joined through exit_value have null slots and are skipped.
        ea_flag_set(&shutdown, 1);
        for (ea_thread *thread : threads)
        {
            if (thread == nullptr)
                continue;
            ea_thread_join(thread, 5000, nullptr);
            ea_thread_close(thread);
        }
        for (shared_queue *sq : queues)
        {
            // Leftover messages from every queue are gathered into local and passed to
            // ea_destroy_message_queue along with it.
            shared_queue_get_elements_no_wait(sq, local);
            shared_queue_destroy(sq);
        }
        ea_destroy_message_queue(local);
        logger_object_container_destroy(loggers);
    }

    void run_receive() { threads[0] = ea_thread_create(tws_receive_validate_thread, &receive_args, nullptr); }
    void run_send() { threads[1] = ea_thread_create(tws_send_validate_thread, &send_args, nullptr); }

    // An ASSERT inside a void helper ends only this helper, not the test.
    void put(int index, message *msg)
    {
        ASSERT_EQ(shared_queue_insert_single_element(queues[index], msg), EA_SUCCESS);
    }

    // Stamps workstation_index 3 and network handle 17 so tests can check that both survive
    // validation. An empty vector makes a record with no data, which the tests use for control
    // tags.
    message *put_bytes(int index, const std::vector<uint8_t> &bytes, uint16_t tag = NORMAL_MESSAGE)
    {
        message *msg = message_create(bytes.size(), tag);
        if (!bytes.empty())
            memcpy(msg->data, bytes.data(), bytes.size());
        msg->workstation_index = 3;
        msg->workstation_network_handle = 17;
        put(index, msg);
        return msg;
    }

    // Polls the shared queue with fetches of limit 10 until a message comes, returning nullptr
    // once k_wait_ms passes. local keeps any extra messages a fetch brought for later calls.
    message *take(int index)
    {
        message *msg = nullptr;
        qel_test::wait_until(
            [&]
            {
                if (queue_get_count(local) == 0)
                    shared_queue_get_elements_from_single_queue(queues[index], local, 10);
                msg = static_cast<message *>(queue_remove_head(local));
                return msg != nullptr;
            },
            qel_test::k_wait_ms);
        return msg;
    }

    // Joins with a limit of 5000, reads the exit value, closes the thread and clears its slot so
    // TearDown skips it.
    uint32_t exit_value(int i)
    {
        EXPECT_EQ(ea_thread_join(threads[i], 5000, nullptr), EA_SUCCESS);
        uint32_t value = static_cast<uint32_t>(threads[i]->exit_value);
        ea_thread_close(threads[i]);
        threads[i] = nullptr;
        return value;
    }

    qel_test::temp_dir dir;
    qel_test::gateway_config config;
    logger_object_container *loggers = nullptr;
    ea_flag shutdown{0};
    ea_flag day[2] = {};
    shared_queue *queues[EA_SHARED_QUEUE_COUNT] = {};
    queue *local = nullptr;
    tws_receive_validate_thread_args receive_args{};
    tws_send_validate_thread_args send_args{};
    ea_thread *threads[2] = {};
};

// A 61-byte frame is refused as short, keeping its 61 bytes and sequence 0. At 62 bytes, a VRX
// length of 40 matching the 40-byte record passes. A VRX length one off either way fails with the
// header stripped, leaving 100 bytes, and the sequence kept. A digest mismatch keeps all 22 + 100
// = 122 bytes and sequence 9. A 2025-byte record, 2047 bytes with the header, still passes.
TEST_F(validators, ReceiveVerdictForEachKindOfFrame)
{
    struct frame_case
    {
        const char *name;
        std::vector<uint8_t> bytes;
        uint16_t tag;
        uint16_t reason;
        uint16_t length_after;
        uint32_t workstation_sequence;
    };
    std::vector<uint8_t> spoilt = frame(9, 100, 100);
    spoilt.back() ^= 1;
    // Dropping the last byte leaves 61 bytes, and byte 1 is set to match so only the size is
    // wrong. The old digest no longer fits, but the short-frame reason is the one expected.
    std::vector<uint8_t> short_frame = frame(4, 40, 40);
    short_frame.pop_back();
    short_frame[1] = 61;
    const frame_case cases[] = {
        {"61 bytes", short_frame, CLIENT_VALIDATION_FAILURE, TWS_REASON_SHORT_FRAME, 61, 0},
        {"62 bytes, VRX length 40", frame(5, 40, 40), NORMAL_MESSAGE, 0, 40, 5},
        {"VRX length one more", frame(6, 100, 101), CLIENT_VALIDATION_FAILURE, TWS_REASON_VRX_LENGTH, 100, 6},
        {"VRX length one less", frame(7, 100, 99), CLIENT_VALIDATION_FAILURE, TWS_REASON_VRX_LENGTH, 100, 7},
        {"digest mismatch", spoilt, CLIENT_VALIDATION_FAILURE, TWS_REASON_CHECKSUM, 122, 9},
        {"largest frame", frame(0x01020304, 2025, 2025), NORMAL_MESSAGE, 0, 2025, 0x01020304},
    };
    // All frames are queued before any is taken, and the results come back in the order they were
    // put.
    run_receive();
    for (const frame_case &c : cases)
        put_bytes(SQ_TWS_NETWORK_TO_RECEIVE_VALIDATOR, c.bytes);
    for (const frame_case &c : cases)
    {
        SCOPED_TRACE(c.name);
        message *out = take(SQ_TWS_RECEIVE_VALIDATOR_TO_USER_SESSION);
        ASSERT_NE(out, nullptr);
        EXPECT_EQ(out->tag, c.tag);
        EXPECT_EQ(out->reason_code, c.reason);
        EXPECT_EQ(out->data_length, c.length_after);
        EXPECT_EQ(out->workstation_sequence_number, c.workstation_sequence);
        EXPECT_EQ(out->workstation_index, 3);
        EXPECT_EQ(out->workstation_network_handle, 17);
        if (c.tag == NORMAL_MESSAGE)
        {
            EXPECT_EQ(bytes_of(out), std::vector<uint8_t>(c.bytes.begin() + 22, c.bytes.end()));
        }
        message_destroy(out);
    }
}

// Disconnects, flushes and the journal request interleaved with frames come out in the order they
// went in.
TEST_F(validators, ControlRecordsKeepTheirPlaceAmongFrames)
{
    run_receive();
    put_bytes(SQ_TWS_NETWORK_TO_RECEIVE_VALIDATOR, frame(1, 40, 40));
    put_bytes(SQ_TWS_NETWORK_TO_RECEIVE_VALIDATOR, {}, CLIENT_DISCONNECTED);
    put_bytes(SQ_TWS_NETWORK_TO_RECEIVE_VALIDATOR, frame(2, 40, 40));
    put_bytes(SQ_TWS_NETWORK_TO_RECEIVE_VALIDATOR, {}, USER_LOGOFF_FLUSH);
    put_bytes(SQ_TWS_NETWORK_TO_RECEIVE_VALIDATOR, {}, BOX_LOGOFF_FLUSH);
    put_bytes(SQ_TWS_NETWORK_TO_RECEIVE_VALIDATOR, {}, SECONDARY_JOURNAL_DOWNLOAD_REQUEST);
    for (uint16_t tag : {NORMAL_MESSAGE, CLIENT_DISCONNECTED, NORMAL_MESSAGE, USER_LOGOFF_FLUSH,
                         BOX_LOGOFF_FLUSH, SECONDARY_JOURNAL_DOWNLOAD_REQUEST})
    {
        message *out = take(SQ_TWS_RECEIVE_VALIDATOR_TO_USER_SESSION);
        ASSERT_NE(out, nullptr);
        EXPECT_EQ(out->tag, tag);
        message_destroy(out);
    }
}

// A heart beat is unknown to the receive validator. The thread ends with EA_ERROR, raises shutdown
// and writes the unknown-tag line under its own routine.
TEST_F(validators, UnknownTagStopsTheReceiveValidator)
{
    run_receive();
    put_bytes(SQ_TWS_NETWORK_TO_RECEIVE_VALIDATOR, {}, HEART_BEAT_MESSAGE);
    EXPECT_EQ(exit_value(0), static_cast<uint32_t>(EA_ERROR));
    EXPECT_EQ(ea_flag_get(&shutdown), 1);
    EXPECT_EQ(qel_test::functions_of_lines(
                  qel_test::gateway_log_lines(dir.file("logs"), "tws_receive_validator_thread"),
                  "UNKNOWN MESSAGE TAG [" + std::to_string(HEART_BEAT_MESSAGE) + "]"),
              std::vector<std::string>{"tws_receive_validate_thread"});
}

// The inputs are 61 bytes of fill, a spoilt digest, a VRX length one too long and a good frame,
// then a heart beat that ends the thread so its log is complete. Each expected text must appear
// under tws_receive_validate_thread.
TEST_F(validators, ReceiveValidatorLogsItsFramesUnderItsRoutine)
{
    std::vector<uint8_t> spoilt = frame(9, 100, 100);
    spoilt.back() ^= 1;
    run_receive();
    put_bytes(SQ_TWS_NETWORK_TO_RECEIVE_VALIDATOR, std::vector<uint8_t>(61, 0x33));
    put_bytes(SQ_TWS_NETWORK_TO_RECEIVE_VALIDATOR, spoilt);
    put_bytes(SQ_TWS_NETWORK_TO_RECEIVE_VALIDATOR, frame(6, 100, 101));
    put_bytes(SQ_TWS_NETWORK_TO_RECEIVE_VALIDATOR, frame(5, 40, 40));
    put_bytes(SQ_TWS_NETWORK_TO_RECEIVE_VALIDATOR, {}, HEART_BEAT_MESSAGE);
    EXPECT_EQ(exit_value(0), static_cast<uint32_t>(EA_ERROR));
    qel_test::expect_lines_under(
        qel_test::gateway_log_lines(dir.file("logs"), "tws_receive_validator_thread"),
        {"Received NORMAL_MESSAGE message from Network Layer.", "For tws index [3] Length of the received",
         "Checksum Error for tws nw handle [17]", "Checksum Validation successful",
         "For tws index [3] Length of the message buffer [100] is less than the message length [101]"},
        "tws_receive_validate_thread");
}

// What is written about connections that ended without signing on goes through the fold:
// the first stories of a spell are written whole, the others counted, and a second later
// (the test moves the held tick count) one line under the routine says how many.
TEST_F(validators, ReceiveValidatorCountsTheLinesItLeftOutUnderItsRoutine)
{
    // Twenty-four connections are opened and closed on eight book slots, each slot used three
    // times with distinct handles 100 to 123. Each connection gets a CLIENT_DISCONNECTED before
    // the thread starts.
    const uint16_t slots = 8;
    connection_book *book = connection_book_create(slots);
    receive_args.book = book;
    receive_args.slot_count = slots;
    const int connections = 3 * slots;
    for (int i = 0; i < connections; ++i)
    {
        const uint16_t slot = static_cast<uint16_t>(i % slots);
        const int32_t handle = 100 + i;
        connection_book_opened(book, slot, handle);
        connection_book_closed(book, slot, handle);
        message *gone = message_create(0, CLIENT_DISCONNECTED);
        gone->workstation_index = slot;
        gone->workstation_network_handle = handle;
        gone->reason_code = 11009;
        put(SQ_TWS_NETWORK_TO_RECEIVE_VALIDATOR, gone);
    }
    run_receive();
    // Every disconnect is still forwarded to the user session; the fold changes only what is
    // logged.
    for (int i = 0; i < connections; ++i)
        message_destroy(take(SQ_TWS_RECEIVE_VALIDATOR_TO_USER_SESSION));
    auto lines = [&]
    { return qel_test::gateway_log_lines(dir.file("logs"), "tws_receive_validator_thread"); };
    auto stories = [&]
    { return qel_test::functions_of_lines(lines(), "Received CLIENT_DISCONNECTED").size(); };
    // Only LOG_HOLD_STORIES_AT_ONCE stories are written whole, and no count line appears until the
    // held tick moves.
    ASSERT_TRUE(
        qel_test::wait_until([&] { return stories() == LOG_HOLD_STORIES_AT_ONCE; }, qel_test::k_wait_ms))
        << stories();
    EXPECT_TRUE(qel_test::functions_of_lines(lines(), "Left out [").empty()) << "not within the second";
    // After LOG_FOLD_SECOND_MS one count line appears, naming 24 connections less the stories
    // already written.
    pf_tick_advance(LOG_FOLD_SECOND_MS);
    EXPECT_TRUE(qel_test::wait_until(
        [&] { return !qel_test::functions_of_lines(lines(), "Left out [").empty(); }, 3000));
    // Shutdown is raised only after the count line has appeared, and the thread then ends with
    // EA_SHUTDOWN.
    ea_flag_set(&shutdown, 1);
    EXPECT_EQ(exit_value(0), static_cast<uint32_t>(EA_SHUTDOWN));
    connection_book_destroy(book);

    const std::vector<qel_test::gateway_log_line> written = lines();
    EXPECT_EQ(stories(), static_cast<size_t>(LOG_HOLD_STORIES_AT_ONCE));
    std::vector<std::string> counts;
    for (const qel_test::gateway_log_line &line : written)
    {
        if (line.text.rfind("Left out [", 0) == 0)
            counts.push_back(line.text);
    }
    ASSERT_EQ(counts.size(), 1u);
    EXPECT_NE(counts[0].find("] log lines and binary log records about [" +
                             std::to_string(connections - LOG_HOLD_STORIES_AT_ONCE) +
                             "] connections from IP ["),
              std::string::npos)
        << counts[0];
    qel_test::expect_lines_under(written, {"Left out [", "Received CLIENT_DISCONNECTED"},
                                 "tws_receive_validate_thread");
}

TEST_F(validators, SendValidatorLogsItsRecordsUnderItsRoutine)
{
    // Records and control orders go on both input queues, and a final heart beat, unknown to the
    // send validator, ends it with EA_ERROR. Each expected text must come from
    // tws_send_validate_thread alone.
    run_send();
    put_bytes(SQ_USER_SESSION_TO_TWS_SEND_VALIDATOR, from_hex("01020304"));
    put_bytes(SQ_USER_SESSION_TO_TWS_SEND_VALIDATOR, {}, DROP_CLIENT);
    put_bytes(SQ_BOX_COMM_TO_TWS_SEND_VALIDATOR, {}, CONNECTION_ACCEPT);
    put_bytes(SQ_BOX_COMM_TO_TWS_SEND_VALIDATOR, {}, NEW_CONNECTION_REJECT);
    put_bytes(SQ_BOX_COMM_TO_TWS_SEND_VALIDATOR, {}, HEART_BEAT_MESSAGE);
    EXPECT_EQ(exit_value(1), static_cast<uint32_t>(EA_ERROR));
    const auto lines = qel_test::gateway_log_lines(dir.file("logs"), "tws_send_validator_thread");
    for (const char *text :
         {"Received NORMAL_MESSAGE message from Session Layer.", "Checksum applied successfully.",
          "Received DROP_CLIENT message from session layer.", "Received  CONNECTION_ACCEPT message",
          "Checksum applied successfully on CONNECTION ACCEPT message.",
          "Forwarded CONNECTION_ACCEPT message to network layer", "Received NEW_CONNECTION_REJECT Message",
          "Forwarded NEW_CONNECTION_REJECT message", "UNKNOWN MESSAGE TAG:Message tag is["})
        EXPECT_EQ(qel_test::functions_of_lines(lines, text),
                  std::vector<std::string>{"tws_send_validate_thread"})
            << text;
}

TEST_F(validators, SendValidatorPutsTheHeaderOnARecord)
{
    run_send();
    put_bytes(SQ_USER_SESSION_TO_TWS_SEND_VALIDATOR, from_hex("01020304"));
    // A 4-byte record gives 22 + 4 = 26 bytes, written as 001a. The first frame from a fresh
    // thread carries sequence 1, as the invitation below also does.
    message *out = take(SQ_TWS_SEND_VALIDATOR_TO_TWS_NETWORK);
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(out->tag, NORMAL_MESSAGE);
    EXPECT_EQ(bytes_of(out), from_hex("001a 00000001 08d6c05a21512a79a1dfeb9d2a8f262f 01020304"));
    message_destroy(out);
}

TEST_F(validators, ConnectionAcceptBecomesAFreshInvitationFrame)
{
    run_send();
    // Whatever the received record carries, none of it is used.
    message *accept = put_bytes(SQ_BOX_COMM_TO_TWS_SEND_VALIDATOR, from_hex("deadbeef"), CONNECTION_ACCEPT);
    (void)accept;
    // The invitation is built from nothing in the received record. 22 header bytes and a 42-byte
    // body make 64, written as 0040, again with sequence 1.
    message *out = take(SQ_TWS_SEND_VALIDATOR_TO_TWS_NETWORK);
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(out->tag, CONNECTION_ACCEPT);
    EXPECT_EQ(bytes_of(out), from_hex("0040 00000001 53253819dbb5c6d79cb03f76bbdee27d"
                                      "00000000 00000000 0000 3a98 0000"
                                      "000000000000000000000000000000000000000000000000"
                                      "002a 0005"));
    message_destroy(out);
}

TEST_F(validators, SendValidatorPassesControlOrdersInOrder)
{
    run_send();
    // Empty control records from the session queue pass in order with no header, at data_length 0.
    // A reject from the box queue passes too.
    put_bytes(SQ_USER_SESSION_TO_TWS_SEND_VALIDATOR, {}, USER_LOGOFF_FLUSH);
    put_bytes(SQ_USER_SESSION_TO_TWS_SEND_VALIDATOR, {}, DROP_CLIENT);
    put_bytes(SQ_USER_SESSION_TO_TWS_SEND_VALIDATOR, {}, UPDATE_LINK_INDEX);
    put_bytes(SQ_USER_SESSION_TO_TWS_SEND_VALIDATOR, {}, BOX_LOGOFF_FLUSH);
    put_bytes(SQ_USER_SESSION_TO_TWS_SEND_VALIDATOR, {}, SECONDARY_JOURNAL_DOWNLOAD_REQUEST);
    for (uint16_t tag : {USER_LOGOFF_FLUSH, DROP_CLIENT, UPDATE_LINK_INDEX, BOX_LOGOFF_FLUSH,
                         SECONDARY_JOURNAL_DOWNLOAD_REQUEST})
    {
        message *out = take(SQ_TWS_SEND_VALIDATOR_TO_TWS_NETWORK);
        ASSERT_NE(out, nullptr);
        EXPECT_EQ(out->tag, tag);
        EXPECT_EQ(out->data_length, 0);
        message_destroy(out);
    }
    put_bytes(SQ_BOX_COMM_TO_TWS_SEND_VALIDATOR, {}, NEW_CONNECTION_REJECT);
    message *out = take(SQ_TWS_SEND_VALIDATOR_TO_TWS_NETWORK);
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(out->tag, NEW_CONNECTION_REJECT);
    message_destroy(out);
}

TEST_F(validators, RecordOf2025BytesGetsItsHeader)
{
    run_send();
    put_bytes(SQ_USER_SESSION_TO_TWS_SEND_VALIDATOR, std::vector<uint8_t>(2025, 0x44));
    // 2025 bytes plus 22 make 2047, written as 07ff, and the digest in bytes 6-21 verifies over
    // the 2025 record bytes.
    message *out = take(SQ_TWS_SEND_VALIDATOR_TO_TWS_NETWORK);
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(out->data_length, 2047);
    EXPECT_EQ(out->data[0], 0x07);
    EXPECT_EQ(out->data[1], 0xff);
    EXPECT_EQ(md5_checksum(out->data + 22, 2025, out->data + 6, MD5_MODE_VERIFY), MD5_RESULT_MATCH);
    message_destroy(out);
}

TEST_F(validators, RecordOf2026BytesWithoutHeadRoomStopsTheGateway)
{
    run_send();
    // At 2026 bytes the framed record is not allocated. The thread logs the failed allocation,
    // ends with EA_ERROR and raises shutdown.
    put_bytes(SQ_USER_SESSION_TO_TWS_SEND_VALIDATOR, std::vector<uint8_t>(2026, 0x44));
    EXPECT_EQ(exit_value(1), static_cast<uint32_t>(EA_ERROR));
    EXPECT_EQ(ea_flag_get(&shutdown), 1);
    EXPECT_EQ(qel_test::functions_of_lines(
                  qel_test::gateway_log_lines(dir.file("logs"), "tws_send_validator_thread"),
                  "message_lalloc retrun NULL"),
              std::vector<std::string>{"tws_send_validate_thread"});
}

TEST_F(validators, ThreadsEndWithShutdownWhenTheFlagIsSet)
{
    run_receive();
    run_send();
    // With nothing queued, both threads see the flag and end with EA_SHUTDOWN rather than
    // EA_ERROR.
    ea_flag_set(&shutdown, 1);
    EXPECT_EQ(exit_value(0), static_cast<uint32_t>(EA_SHUTDOWN));
    EXPECT_EQ(exit_value(1), static_cast<uint32_t>(EA_SHUTDOWN));
}
} // namespace
