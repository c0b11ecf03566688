// The ordered stop's two ends in main: the quiet phase goes on while a record of a member
// is on a road's queue or held by a stage, and ends once the roads stayed empty for the
// quiet span, at its bound (saying what is left), or when a thread ends; the drain after
// the threads' end writes a line for each member's record it frees. The pause between two
// looks moves the held tick count, so the looks stand where the steps say.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "gateway/qel_main/ea_global.h"
#include "gateway/qel_main/qel_main.h"
#include "gateway/runtime/message.h"
#include "gateway/runtime/queue.h"
#include "gateway/runtime/shared_queue.h"
#include "platform/core/pf_tick.h"
#include "support/gateway_log.h"
#include "support/held_tick.h"

namespace
{
// The fixture creates every shared queue in a fresh ea_global before each test. The three
// network-send roads get SHARED_QUEUE_NETWORK_EVENT and all other queues get semaphore queues.
struct StopRoads : ::testing::Test
{
    StopRoads()
    {
        for (int i = 0; i < EA_SHARED_QUEUE_COUNT; ++i)
            global->array_of_shared_queues[i] = shared_queue_create(
                i == SQ_TWS_SEND_VALIDATOR_TO_TWS_NETWORK || i == SQ_TH_SEND_VALIDATOR_TO_TH_NETWORK ||
                        i == SQ_BOX_COMM_TO_TH_NETWORK
                    ? SHARED_QUEUE_NETWORK_EVENT
                    : SHARED_QUEUE_SEMAPHORE);
    }
    // Each queue is emptied into one local queue before it is destroyed, and everything gathered
    // is then freed in one call. Records a test leaves behind are freed this way before global is
    // deleted.
    ~StopRoads() override
    {
        queue *left = queue_create();
        for (shared_queue *sq : global->array_of_shared_queues)
        {
            shared_queue_get_elements_no_wait(sq, left);
            shared_queue_destroy(sq);
        }
        ea_destroy_message_queue(left);
        delete global;
    }

    // An ASSERT in a void helper returns only from the helper, so the test goes on after a failed
    // insert.
    void put(int index, message *msg)
    {
        ASSERT_EQ(shared_queue_insert_single_element(queues()[index], msg), 0);
    }
    // Moves every element of the queue into a temporary queue and returns its head. Any further
    // elements are freed along with the temporary queue, so the tests put one record on a road
    // before taking.
    message *take(int index)
    {
        queue *taken = queue_create();
        shared_queue_get_elements_no_wait(queues()[index], taken);
        message *msg = static_cast<message *>(queue_remove_head(taken));
        ea_destroy_message_queue(taken);
        return msg;
    }
    shared_queue **queues() { return global->array_of_shared_queues; }

    // Runs the phase; `step` is called at each pause with the pause's number (from 1) and
    // says whether the gateway goes on (false: a thread ended).
    stop_drain_verdict run(uint32_t bound_ms, std::function<bool(uint32_t)> step)
    {
        // The std::function travels through the void pointer inside context, because the callback
        // is a lambda without captures. pauses counts the calls.
        struct context
        {
            std::function<bool(uint32_t)> step;
            uint32_t pauses;
        } c{std::move(step), 0};
        const stop_drain_verdict verdict = qel_main_quiet_phase(
            queues(), &global->drain_holds, STOP_DRAIN_QUIET_SPAN_MS, bound_ms,
            [](void *p)
            {
                context *c = static_cast<context *>(p);
                // Each pause moves the held tick forward by exactly one look before step runs, so
                // the phase's time measure advances one look per pause whatever the real clock
                // does.
                pf_tick_advance(STOP_DRAIN_LOOK_MS);
                return c->step(++c->pauses);
            },
            &c, loggers.get("main"));
        pauses = c.pauses;
        return verdict;
    }

    qel_test::held_tick held;
    qel_test::gateway_test_loggers loggers{{"main"}};
    // global is created for each test and deleted in the destructor, after the queues it points to
    // are destroyed.
    ea_global *global = new ea_global();
    uint32_t pauses = 0;
};

// The number of pauses the roads must stay empty before the phase reports DRAINED.
const uint32_t kSpanLooks = STOP_DRAIN_QUIET_SPAN_MS / STOP_DRAIN_LOOK_MS;

// A NORMAL_MESSAGE that carries the given user id is what these tests treat as a member's record.
message *member_record(uint32_t user_id)
{
    message *msg = message_create(240, NORMAL_MESSAGE);
    msg->user_id = user_id;
    return msg;
}
} // namespace

// The record stays on the road until pause 30 takes it off. The phase must then see kSpanLooks
// more empty looks, so it ends after 30 + kSpanLooks pauses and reports DRAINED.
TEST_F(StopRoads, ARecordOnARoadKeepsThePhaseGoingUntilItLeavesAndTheSpanPasses)
{
    for (int road : {SQ_TWS_RECEIVE_VALIDATOR_TO_USER_SESSION, SQ_FIX_TO_USER_SESSION,
                     SQ_USER_SESSION_TO_REQUEST_PROCESSING, SQ_TH_SEND_VALIDATOR_TO_TH_NETWORK,
                     SQ_RESPONSE_PROCESSING_TO_USER_SESSION, SQ_USER_SESSION_TO_FIX_SEND})
    {
        SCOPED_TRACE(road);
        put(road, member_record(12345));
        uint32_t left_at = 0;
        EXPECT_EQ(run(STOP_DRAIN_BOUND_MS,
                      [&](uint32_t pause)
                      {
                          if (pause == 30)
                          {
                              message_destroy(take(road));
                              left_at = pause;
                          }
                          return true;
                      }),
                  STOP_DRAIN_DRAINED);
        EXPECT_EQ(left_at, 30u);
        EXPECT_EQ(pauses, 30 + kSpanLooks);
    }
}

// A hold count of 2 keeps the phase going; setting it to 0 at pause 12 starts the quiet span. The
// phase therefore ends after 12 + kSpanLooks pauses.
TEST_F(StopRoads, WhatAStageHoldsKeepsThePhaseGoing)
{
    for (stop_drain_holder holder :
         {STOP_DRAIN_PACKETS, STOP_DRAIN_HOST_FRAMES, STOP_DRAIN_WORKSTATION_OUTPUT})
    {
        SCOPED_TRACE(holder);
        stop_drain_hold(&global->drain_holds, holder, 2);
        EXPECT_EQ(run(STOP_DRAIN_BOUND_MS,
                      [&](uint32_t pause)
                      {
                          if (pause == 12)
                              stop_drain_hold(&global->drain_holds, holder, 0);
                          return true;
                      }),
                  STOP_DRAIN_DRAINED);
        EXPECT_EQ(pauses, 12 + kSpanLooks);
    }
}

// KOVA_MESSAGE records on these three queues do not keep the phase going, so it ends after exactly
// one span.
TEST_F(StopRoads, RecordsOffTheRoadsLeaveThePhaseToTheSpan)
{
    for (int index : {SQ_EVENTS_TO_INTERFACE, SQ_NOTIFICATIONS_TO_BOX_COMM, SQ_BOX_COMM_TO_FIX_SEND})
        put(index, message_create(0, KOVA_MESSAGE));
    EXPECT_EQ(run(STOP_DRAIN_BOUND_MS, [](uint32_t) { return true; }), STOP_DRAIN_DRAINED);
    EXPECT_EQ(pauses, kSpanLooks);
}

// With a 500 ms bound, the phase stops after 500 / STOP_DRAIN_LOOK_MS pauses while one record and
// 3 held frames remain. It logs one line from qel_main_quiet_phase that gives both counts.
TEST_F(StopRoads, TheBoundEndsThePhaseAndSaysWhatIsLeft)
{
    put(SQ_REQUEST_PROCESSING_TO_HOST_SESSION, member_record(12345));
    stop_drain_hold(&global->drain_holds, STOP_DRAIN_HOST_FRAMES, 3);
    EXPECT_EQ(run(500, [](uint32_t) { return true; }), STOP_DRAIN_BOUND);
    EXPECT_EQ(pauses, 500 / STOP_DRAIN_LOOK_MS);
    const std::vector<qel_test::gateway_log_line> lines = loggers.lines("main");
    EXPECT_EQ(qel_test::functions_of_lines(
                  lines,
                  "The roads did not drain in [500] ms: [1] records are in the shared queues and [3] held "
                  "by the stages"),
              std::vector<std::string>{"qel_main_quiet_phase"});
}

// step returns false at pause 3, and the phase returns STOP_DRAIN_GOING at once even though a
// record is still on the road.
TEST_F(StopRoads, AThreadThatEndsCutsThePhaseShort)
{
    put(SQ_USER_SESSION_TO_REQUEST_PROCESSING, member_record(12345));
    EXPECT_EQ(run(STOP_DRAIN_BOUND_MS, [](uint32_t pause) { return pause < 3; }), STOP_DRAIN_GOING);
    EXPECT_EQ(pauses, 3u);
}

// The roads hold two member records, a KOVA_MESSAGE and a USER_LOGOFF_FLUSH. The drain must empty
// every road and the local queue. It writes a freed line only for the two member records, plus one
// summary line from qel_main_drain_queues.
TEST_F(StopRoads, TheDrainAfterTheThreadsWritesALineForEachMembersRecordItFrees)
{
    put(SQ_USER_SESSION_TO_REQUEST_PROCESSING, member_record(12345));
    put(SQ_USER_SESSION_TO_FIX_SEND, member_record(777));
    put(SQ_EVENTS_TO_INTERFACE, message_create(0, KOVA_MESSAGE));
    message *flush = message_create(0, USER_LOGOFF_FLUSH);
    put(SQ_USER_SESSION_TO_TWS_SEND_VALIDATOR, flush);
    queue *local = queue_create();
    qel_main_drain_queues(global, local, loggers.get("main"));
    EXPECT_EQ(queue_get_count(local), 0u);
    ea_destroy_message_queue(local);
    EXPECT_EQ(qel_main_records_on_roads(queues()), 0u);
    const std::vector<qel_test::gateway_log_line> lines = loggers.lines("main");
    size_t freed = 0;
    for (const qel_test::gateway_log_line &line : lines)
        freed += line.text.rfind("Freed at the stop: a record of user", 0) == 0 ? 1 : 0;
    EXPECT_EQ(freed, 2u);
    EXPECT_EQ(qel_test::functions_of_lines(lines, "[2] records of members were freed at the stop"),
              std::vector<std::string>{"qel_main_drain_queues"});
}
