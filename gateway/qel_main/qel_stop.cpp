// The ordered stop's two ends as main runs them: the quiet phase, in which the roads drain
// while the edges refuse (stop_drain.h), and the drain of the shared queues once the threads
// have ended, which frees what is left there and writes a line for each record a member
// sent or is owed, so that an operator can count what a stop left unanswered.
#include <cstdio>

#include "common/ea_time.h"
#include "gateway/qel_main/ea_global.h"
#include "gateway/qel_main/qel_main.h"
#include "gateway/runtime/logger.h"
#include "gateway/runtime/message.h"
#include "gateway/runtime/queue.h"
#include "gateway/runtime/shared_queue.h"

// The queues that carry members' requests to the host and its answers back to them.
static const int qel_road_queues[] = {
    SQ_TWS_NETWORK_TO_RECEIVE_VALIDATOR,
    SQ_TWS_RECEIVE_VALIDATOR_TO_USER_SESSION,
    SQ_FIX_TO_USER_SESSION,
    SQ_USER_SESSION_TO_REQUEST_PROCESSING,
    SQ_TH_NETWORK_TO_REQUEST_PROCESSING,
    SQ_REQUEST_PROCESSING_TO_HOST_SESSION,
    SQ_HOST_SESSION_TO_TH_SEND_VALIDATOR,
    SQ_TH_SEND_VALIDATOR_TO_TH_NETWORK,
    SQ_TH_NETWORK_TO_TH_RECEIVE_VALIDATOR,
    SQ_TH_RECEIVE_VALIDATOR_TO_HOST_SESSION,
    SQ_HOST_SESSION_TO_RESPONSE_PROCESSING,
    SQ_RESPONSE_PROCESSING_TO_USER_SESSION,
    SQ_USER_SESSION_TO_TWS_SEND_VALIDATOR,
    SQ_TWS_SEND_VALIDATOR_TO_TWS_NETWORK,
    SQ_USER_SESSION_TO_FIX_SEND,
};

static bool qel_stop_is_road_queue(int index)
{
    for (int road : qel_road_queues)
        if (road == index)
            return true;
    return false;
}

uint32_t qel_main_records_on_roads(shared_queue *const *queues)
{
    uint32_t count = 0;
    for (int index : qel_road_queues)
        count += shared_queue_is_empty(queues[index]); // the count, read under the queue's lock
    return count;
}

stop_drain_verdict qel_main_quiet_phase(shared_queue *const *queues, const stop_drain_holds *holds,
                                        uint32_t quiet_span_ms, uint32_t bound_ms,
                                        bool (*pause)(void *context), void *context, logger_object *logger)
{
    stop_drain drain;
    stop_drain_begin(&drain, ea_get_tick_count(), quiet_span_ms, bound_ms);
    for (;;)
    {
        const uint32_t queued = qel_main_records_on_roads(queues);
        const uint32_t held = stop_drain_held(holds);
        const uint32_t now = ea_get_tick_count();
        const stop_drain_verdict verdict = stop_drain_look(&drain, now, queued + held);
        const uint32_t spent = ea_get_tick_difference(now, drain.started);
        if (verdict == STOP_DRAIN_DRAINED)
        {
            EA_LOG(logger, EA_LEVEL_EVENT,
                   "The roads drained in [%u] ms: nothing a member sent is left inside", spent);
            return verdict;
        }
        if (verdict == STOP_DRAIN_BOUND)
        {
            EA_LOG(
                logger, EA_LEVEL_BUSINESS_ERROR,
                "The roads did not drain in [%u] ms: [%u] records are in the shared queues and [%u] held by the stages",
                spent, queued, held);
            return verdict;
        }
        if (!pause(context))
        {
            EA_LOG(logger, EA_LEVEL_EVENT, "A thread ended after [%u] ms of the roads' drain", spent);
            return STOP_DRAIN_GOING;
        }
    }
}

void qel_main_drain_queues(ea_global *global, queue *local, logger_object *logger)
{
    uint32_t unanswered = 0;
    for (int index = 0; index < EA_SHARED_QUEUE_COUNT; ++index)
    {
        shared_queue *sq = global->array_of_shared_queues[index];
        if (shared_queue_get_type(sq) == SHARED_QUEUE_SEMAPHORE)
            shared_queue_get_elements_from_single_queue(sq, local, 0);
        else
            shared_queue_get_elements_no_wait(sq, local);
        const bool road = qel_stop_is_road_queue(index);
        while (message *msg = static_cast<message *>(queue_remove_head(local)))
        {
            if (road && msg->tag == NORMAL_MESSAGE)
            {
                ++unanswered;
                EA_LOG(
                    logger, EA_LEVEL_BUSINESS_ERROR,
                    "Freed at the stop: a record of user [%ld] of user type [%u] with [%u] bytes left in shared queue [%d], sequence number [%lu]",
                    static_cast<long>(static_cast<int32_t>(msg->user_id)),
                    static_cast<unsigned>(msg->user_type), static_cast<unsigned>(msg->data_length), index,
                    static_cast<unsigned long>(msg->sequence_number));
            }
            message_destroy(msg);
        }
    }
    if (unanswered > 0)
        EA_LOG(logger, EA_LEVEL_BUSINESS_ERROR, "[%u] records of members were freed at the stop", unanswered);
}
