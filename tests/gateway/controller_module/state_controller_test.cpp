// The queue watchdog: when a shared queue counts as stalled, which event it raises and
// when the gateway counts as normal again. Time is moved with the tick offset.
#include "gateway/controller_module/state_controller_info.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "gateway/runtime/message.h"
#include "gateway/runtime/queue.h"
#include "gateway/runtime/shared_queue.h"
#include "platform/core/pf_tick.h"
#include "support/gateway_log.h"
#include "support/held_tick.h"

namespace
{
struct StateController : ::testing::Test
{
    qel_test::held_tick held;
    shared_queue *queues[STATE_CONTROLLER_QUEUE_COUNT] = {};
    ea_flag state_flag{0};
    // With the timeout factor of 100 that the tests assume, this base rate gives a threshold of
    // 100 × 100 = 10000 ms, the figure the stall tests step around.
    ea_flag base_rate{100};
    state_controller_info *controller = nullptr;
    queue *events = nullptr;

    void SetUp() override
    {
        for (shared_queue *&sq : queues)
            sq = shared_queue_create(SHARED_QUEUE_SEMAPHORE);
        // The controller is given the state flag it sets and clears, the base rate it derives its
        // threshold from, and the queue array it watches; no logger is passed here.
        controller = state_controller_info_create(&state_flag, &base_rate, queues, nullptr);
        events = queue_create();
    }
    // The shared queues are drained into a local queue before each is destroyed, so records a test
    // left behind are freed with it.
    void TearDown() override
    {
        ea_destroy_message_queue(events);
        state_controller_info_destroy(controller);
        for (shared_queue *sq : queues)
        {
            queue *drained = queue_create();
            shared_queue_get_elements_no_wait(sq, drained);
            ea_destroy_message_queue(drained);
            shared_queue_destroy(sq);
        }
    }
    // Each record is a 10-byte NORMAL_MESSAGE; the ASSERT ends only this helper on failure, not
    // the calling test.
    void put_record(int index)
    {
        ASSERT_EQ(shared_queue_insert_single_element(queues[index], message_create(10, NORMAL_MESSAGE)),
                  EA_SUCCESS);
    }
    void drain(int index)
    {
        queue *drained = queue_create();
        shared_queue_get_elements_no_wait(queues[index], drained);
        ea_destroy_message_queue(drained);
    }
    // Reason codes of the events raised since the last call.
    std::vector<uint16_t> take_events()
    {
        std::vector<uint16_t> codes;
        // Every event must be a KOVA_MESSAGE with no data and a user id of all ones; only its
        // reason code is kept.
        while (message *event = static_cast<message *>(queue_remove_head(events)))
        {
            EXPECT_EQ(event->tag, KOVA_MESSAGE);
            EXPECT_EQ(event->data_length, 0);
            EXPECT_EQ(event->user_id, 0xFFFFFFFFu);
            codes.push_back(event->reason_code);
            message_destroy(event);
        }
        return codes;
    }
    // Runs one pass of the watchdog without a logger and returns what that pass raised.
    std::vector<uint16_t> check()
    {
        EXPECT_EQ(state_controller_info_monitor_squeue(controller, events, nullptr), EA_SUCCESS);
        return take_events();
    }
};
} // namespace

TEST_F(StateController, EmptyGatewayStaysNormal)
{
    // With every queue empty, a million milliseconds pass without any event, so elapsed time alone
    // never counts as a stall.
    pf_tick_advance(1000000);
    EXPECT_TRUE(check().empty());
    EXPECT_EQ(ea_flag_get(&state_flag), 0);
}

TEST_F(StateController, StallIsAboveTheThresholdNotAtIt)
{
    // The record is put in at the current tick; at exactly 10000 ms later nothing is raised, and
    // at 10001 ms the stall is reported, the state flag becomes 1 and the threshold is stored.
    put_record(4);
    pf_tick_advance(10000); // the threshold: 100 x 100 ms
    EXPECT_TRUE(check().empty());
    pf_tick_advance(1);
    EXPECT_EQ(check(), std::vector<uint16_t>{REASON_ABNORMAL_STATE});
    EXPECT_EQ(ea_flag_get(&state_flag), 1);
    EXPECT_EQ(controller->threshold.load(), 10000u);

    // Only the change of state raises an event; staying stalled for another 5000 ms adds nothing.
    pf_tick_advance(5000);
    EXPECT_TRUE(check().empty()) << "a stall that persists raises no second event";

    // Once the stalled queue is empty, one check raises the normal event and clears the flag.
    drain(4);
    EXPECT_EQ(check(), std::vector<uint16_t>{REASON_NORMAL_STATE});
    EXPECT_EQ(ea_flag_get(&state_flag), 0);
}

TEST_F(StateController, TwoStalledQueuesGiveOneEvent)
{
    // Both queues pass 10000 ms together yet give a single abnormal event, and the normal event
    // waits until the last stalled queue is drained.
    put_record(7);
    put_record(2);
    pf_tick_advance(10100);
    EXPECT_EQ(check(), std::vector<uint16_t>{REASON_ABNORMAL_STATE});
    drain(2);
    EXPECT_TRUE(check().empty()) << "queue 7 still keeps the state abnormal";
    drain(7);
    EXPECT_EQ(check(), std::vector<uint16_t>{REASON_NORMAL_STATE});
}

TEST_F(StateController, ThresholdFollowsTheBaseRate)
{
    // A rate of 20 gives a threshold of 20 × 100 = 2000 ms, so 2100 ms is already a stall.
    ea_flag_set(&base_rate, 20);
    put_record(0);
    pf_tick_advance(2100);
    EXPECT_EQ(check(), std::vector<uint16_t>{REASON_ABNORMAL_STATE});
    EXPECT_EQ(controller->threshold.load(), 2000u);
}

// At the day's roll main writes the run-time parameters, the threshold among them, while the
// watchdog goes on looking at queues that hold records and works the threshold out again.
TEST_F(StateController, TheThresholdIsReadWhileTheWatchdogWorksItOut)
{
    put_record(5);
    std::atomic<bool> done{false};
    // The watchdog thread cycles the rate through 1 to 200 (rate % 200 + 1 turns 200 back to 1)
    // and reworks the threshold on each pass, while this thread reads it concurrently.
    std::thread watchdog(
        [&]
        {
            queue *local = queue_create();
            for (uint16_t rate = 1; !done; rate = static_cast<uint16_t>(rate % 200 + 1))
            {
                ea_flag_set(&base_rate, rate);
                state_controller_info_monitor_squeue(controller, local, nullptr);
            }
            ea_destroy_message_queue(local);
        });
    for (int i = 0; i < 2000; ++i)
    {
        // Every value read must be a whole multiple of the factor and no more than 200 times it,
        // so a reader never sees a value outside what some rate produces.
        const uint32_t threshold = controller->threshold.load(std::memory_order_relaxed);
        EXPECT_EQ(threshold % STATE_CONTROLLER_TIMEOUT_FACTOR, 0u);
        EXPECT_LE(threshold, 200u * STATE_CONTROLLER_TIMEOUT_FACTOR);
    }
    done = true;
    watchdog.join();
}

TEST_F(StateController, EachCheckLogsItsLinesUnderItsOwnName)
{
    // Only the named logger is set up, and its file lines are read back afterwards.
    qel_test::gateway_test_loggers loggers({"state_controller_thread"});
    logger_object *logger = loggers.get("state_controller_thread");
    put_record(3);
    pf_tick_advance(10100);
    EXPECT_EQ(state_controller_info_monitor_squeue(controller, events, logger), EA_SUCCESS);
    drain(3);
    EXPECT_EQ(state_controller_info_monitor_squeue(controller, events, logger), EA_SUCCESS);
    EXPECT_EQ(take_events(), (std::vector<uint16_t>{REASON_ABNORMAL_STATE, REASON_NORMAL_STATE}));
    // All five lines, the stalled queue's index and both reason codes among them, must appear
    // under the monitor function's own name.
    qel_test::expect_lines_under(loggers.lines("state_controller_thread"),
                                 {"QEL application is in Abnormal State",
                                  "Shared Queue [3] is not functioning",
                                  "QEL application is now in Normal State",
                                  "Sent KOVA_MESSAGE to Interface Thread with reason code [13001]",
                                  "Sent KOVA_MESSAGE to Interface Thread with reason code [13002]"},
                                 "state_controller_info_monitor_squeue");
}

TEST_F(StateController, TickWrapBetweenInsertAndCheck)
{
    // The tick is placed 3000 ms before the 32-bit counter wraps, so the 8000 ms step ends past
    // zero and must still count as 8000 ms, below the threshold; the further 2100 ms makes it
    // 10100.
    pf_tick_set(0xFFFFFFFFu - 3000);
    put_record(9);
    pf_tick_advance(8000); // across the wrap: 8000 ms have passed
    EXPECT_TRUE(check().empty());
    pf_tick_advance(2100);
    EXPECT_EQ(check(), std::vector<uint16_t>{REASON_ABNORMAL_STATE});
}
