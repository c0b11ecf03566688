// One user slot: its free values and the per-connection network check of a request
// (handle ownership, discard flag, workstation sequence numbers).
#include "gateway/session_layer/user_session/user_session_info.h"

#include <cstdlib>

#include "gateway/runtime/logger.h"
#include "gateway/runtime/message.h"
#include "gateway/shared/log_hold.h"

// Keeps one user slot's per-connection state. Reset writes the free-slot values. The network check
// decides, for each incoming record, whether it is processed, dropped or reported as a sequence
// error. list_destroy frees a console copy of the slots. The slot's tws_nw_handle ties these
// together: reset sets it to USER_SESSION_FREE_HANDLE, and the next record checked adopts its
// handle and peer address and restarts the sequence count at 0, so that workstation record must
// carry sequence number 1. Once validation_failure_flag is EA_DO_NOT_FORWARD, every later record
// of the slot is dropped until the slot is reset.
void user_session_info_reset(user_session_info *info)
{
    info->recv_sequence_no = 0;
    // EA_FORWARD_MESSAGE clears the discard state left by a sequence error or a logoff, so the
    // next owner's records can pass the network check.
    info->validation_failure_flag = EA_FORWARD_MESSAGE;
    info->user_id = 0;
    info->user_type = USER_TYPE_WORKSTATION;
    info->logon_status = logon_status::NO_USER;
    // The free handle lets the next record's handle take the slot in the network check, and it is
    // the value the container's functions test to find an empty slot.
    info->tws_nw_handle = USER_SESSION_FREE_HANDLE;
    info->request_sent_timer = 0;
    info->immediate_status_query = 0;
    info->status_query = 0;
    info->status_query_count = 0;
    info->link_index = USER_SESSION_NO_LINK;
    // Reason 0 with event value -1, the setter's default.
    user_session_set_logoff_reason(info, 0);
    info->logoff_error_code = 0;
    info->login_count = -1;
    // With SIGN_ON_NOT_SENT, user_session_judge_end marks an end for most reasons as a failed
    // sign-on unless the user reached LOGGED_ON.
    info->sign_on_answer = SIGN_ON_NOT_SENT;
}

int32_t user_session_info_req_network_validate(user_session_info *info, uint16_t tws_index, message *msg,
                                               logger_object *logger, log_hold_entry *held)
{
    // A taken slot accepts only records of its own handle; a record from another connection is
    // dropped without touching the slot's state.
    if (info->tws_nw_handle != USER_SESSION_FREE_HANDLE &&
        info->tws_nw_handle != msg->workstation_network_handle)
    {
        EA_LOG_HELD(
            held, logger, EA_LEVEL_BUSINESS_ERROR,
            "The tws_nw_handle [%d] in message and tws_nw_handle [%d] is user session info are different for tws index [%u]",
            msg->workstation_network_handle, info->tws_nw_handle, static_cast<unsigned>(tws_index));
        return EA_DO_NOT_FORWARD;
    }
    if (info->tws_nw_handle == USER_SESSION_FREE_HANDLE)
    {
        EA_LOG_HELD(held, logger, EA_LEVEL_EVENT,
                    "TWS Network Handle [%d] not found hence adding the same at tws index [%u].",
                    msg->workstation_network_handle, static_cast<unsigned>(tws_index));
        // First record of a new connection: the slot is taken, and its user id and sequence count
        // start afresh.
        info->tws_nw_handle = msg->workstation_network_handle;
        info->peer_address = msg->peer_address;
        info->user_id = 0;
        info->recv_sequence_no = 0;
        info->validation_failure_flag = EA_FORWARD_MESSAGE;
        // FIX records skip the discard and sequence checks, so the slot is only marked as FIX and
        // the record is processed.
        if (msg->user_type == USER_TYPE_FIX)
        {
            info->user_type = USER_TYPE_FIX;
            return 0;
        }
    }
    // This flag is set by an earlier sequence error or by a logoff, and it drops every further
    // record until reset.
    if (info->validation_failure_flag == EA_DO_NOT_FORWARD)
    {
        EA_LOG_HELD(
            held, logger, EA_LEVEL_BUSINESS_ERROR,
            "Discard flag is set for tws index [%u] as validation failed for tws nw handle [%d]. Hence discarding message. sequence number[%lu]",
            static_cast<unsigned>(tws_index), msg->workstation_network_handle,
            static_cast<unsigned long>(msg->sequence_number));
        return EA_DO_NOT_FORWARD;
    }
    // FIX users carry no workstation sequence numbers, so either side being FIX ends the check
    // here.
    if (msg->user_type == USER_TYPE_FIX || info->user_type == USER_TYPE_FIX)
        return 0;

    // Counted in unsigned arithmetic: past 2147483647 the next expected number is 1.
    uint32_t next = static_cast<uint32_t>(info->recv_sequence_no) + 1u;
    if (next > 0x7FFFFFFFu)
    {
        next = 1;
        EA_LOG_HELD(held, logger, EA_LEVEL_EVENT,
                    "Wraparound happened for recv_sequence_no for tws nw handle [%d] having tws index [%u]",
                    msg->workstation_network_handle, static_cast<unsigned>(tws_index));
    }
    // The expected number is stored before the comparison, so the count advances even on a
    // mismatch. For example, count 5 and a record carrying 7: the count becomes 6 and a sequence
    // error is returned.
    info->recv_sequence_no = static_cast<int32_t>(next);
    if (next == msg->workstation_sequence_number)
        return 0;
    EA_LOG_HELD(
        held, logger, EA_LEVEL_BUSINESS_ERROR,
        "Sequence Error for nw_handle [%d] having tws_index[%u]. Received sequence number [%d] is different than expected [%d], sequence number [%lu]",
        msg->workstation_network_handle, static_cast<unsigned>(tws_index),
        static_cast<int32_t>(msg->workstation_sequence_number), info->recv_sequence_no,
        static_cast<unsigned long>(msg->sequence_number));
    // Raising the discard flag makes every later record of this slot fail the discard check above.
    info->validation_failure_flag = EA_DO_NOT_FORWARD;
    return USER_SESSION_SEQUENCE_ERROR;
}

void user_session_info_list_destroy(user_session_info *list)
{
    // Frees a copy made with calloc by user_session_info_container_get_user_session_info_array.
    free(list);
}
