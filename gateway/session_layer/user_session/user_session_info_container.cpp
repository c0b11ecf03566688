// The user session container: its slots and the active list of admitted users, the
// lookups, the start of a user's logoff, the reset of a slot and the sign-off request.
// The request and reply handlers live in user_session_requests.cpp and
// user_session_responses.cpp.
#include "gateway/session_layer/user_session/user_session_info_container.h"

#include <cstdlib>
#include <cstring>

#include "common/ea_time.h"
#include "gateway/business_processing_layer/vrx_record.h"
#include "gateway/controller_module/box_comm_info_container.h"
#include "gateway/runtime/ea_sync_info.h"
#include "gateway/runtime/logger.h"
#include "gateway/runtime/message.h"
#include "gateway/runtime/queue.h"
#include "gateway/runtime/wire.h"
#include "gateway/session_layer/user_session/user_session_internal.h"
#include "gateway/shared/connection_book.h"

// Owns the user slots and drives the start and end of a user's logoff. Slots 0 to max_clients-1
// belong to workstation connections and the next max_clients slots to FIX sessions.
// valid_user_session_info_list points at the admitted slots in admission order, active_user_count
// gives how many of its entries are live, and connected_users_count counts them per link.
// initiate_user_logoff moves a slot to LOGOFF_IN_PROGRESS and either sends the host a sign-off
// request or sends a USER_LOGOFF_FLUSH or DROP_CLIENT record back to the user's side; delete_user
// frees the slot afterwards. The link accessors read the box state behind bounds checks that give
// 0 for an unknown link.
bool user_session_slot_in_range(const user_session_info_container *container, const message *msg)
{
    // A record with the free handle can never name a slot.
    if (msg->workstation_network_handle == USER_SESSION_FREE_HANDLE)
        return false;
    // FIX records must name the upper half of the slots. For example, max_clients 100 gives FIX
    // slots 100 to 199 and workstation slots 0 to 99.
    if (msg->user_type == USER_TYPE_FIX)
        return msg->workstation_index >= container->max_clients &&
               msg->workstation_index < container->user_slot_count;
    return msg->workstation_index < container->max_clients;
}

bool user_session_link_known(const user_session_info_container *container, uint16_t link_index)
{
    const box_comm_info_container *box = container->box_container;
    // The index must be below both the container's link count and the box container's, and the box
    // array must exist, so a disagreement between the two counts returns false instead of reading
    // past either table.
    return link_index < container->number_of_links && box != nullptr && box->box_comm_info_array != nullptr &&
           link_index < box->number_of_links;
}

uint16_t user_session_link_logon_complete(const user_session_info_container *container, uint16_t link_index)
{
    if (!user_session_link_known(container, link_index))
        return 0;
    // An unknown link also returns 0, so a caller cannot tell it from a link whose logon has not
    // completed.
    return ea_flag_get(&container->box_container->box_comm_info_array[link_index].logon_complete);
}

uint32_t user_session_link_inactivity_timer(const user_session_info_container *container, uint16_t link_index)
{
    if (!user_session_link_known(container, link_index))
        return 0;
    return container->box_container->box_comm_info_array[link_index].link_inactivity_timer.load(
        std::memory_order_acquire);
}

int32_t user_session_link_max_users(const user_session_info_container *container, uint16_t link_index)
{
    if (!user_session_link_known(container, link_index))
        return 0;
    return container->box_container->box_comm_info_array[link_index].max_users_per_box.load(
        std::memory_order_acquire);
}

int16_t user_session_link_rate_control(const user_session_info_container *container, uint16_t link_index)
{
    // A missing table or an out-of-range link reads as a rate control count of 0.
    if (container->box_rate_control_count == nullptr || link_index >= container->number_of_links)
        return 0;
    return static_cast<int16_t>(ea_flag_get(&container->box_rate_control_count[link_index]));
}

void user_session_set_logoff_flag(user_session_info_container *container, uint16_t slot, uint16_t value)
{
    // With no flag table the logoff flag is not kept; the slot is not range-checked here, so
    // callers must pass a valid slot.
    if (container->user_logoff_in_progress != nullptr)
        ea_flag_set(&container->user_logoff_in_progress[slot], value);
}

message *user_session_control_record(const user_session_info_container *container, uint16_t slot,
                                     uint16_t tag, uint16_t reason_code)
{
    // A control record with no data, addressed with the slot's current handle, index, user type,
    // user id and link, so the receiver can route it like the slot's own records.
    message *msg = message_create(0, tag);
    if (msg == nullptr)
        return nullptr;
    const user_session_info *info = &container->user_session_info_list[slot];
    msg->workstation_network_handle = info->tws_nw_handle;
    msg->workstation_index = slot;
    msg->user_type = static_cast<uint16_t>(info->user_type);
    msg->user_id = static_cast<uint32_t>(info->user_id);
    msg->link_index = info->link_index;
    msg->reason_code = reason_code;
    return msg;
}

ea_status user_session_append(queue *q, message *msg, logger_object *logger)
{
    // On failure the record is destroyed here, so the caller no longer owns it after any return.
    if (queue_append(q, msg) == EA_SUCCESS)
        return EA_SUCCESS;
    EA_LOG(logger, EA_LEVEL_SYSTEM_ERROR, "queue_append failed");
    message_destroy(msg);
    return EA_ERROR;
}

int16_t user_session_transcode(const message *msg)
{
    // Reads the big-endian 16-bit transcode from the record's internal header.
    return get_i16_be(msg->data, VRX_INTERNAL_TRANSCODE);
}

int16_t user_session_error_code(const message *msg)
{
    return get_i16_be(msg->data, VRX_INTERNAL_ERROR_CODE);
}

user_session_info_container *
user_session_info_container_create(uint16_t max_clients, user_link_info *link_table,
                                   box_comm_info_container *box_container, ea_flag *box_rate_control_count,
                                   ea_flag *user_logoff_in_progress, uint16_t number_of_links,
                                   logger_object *logger)
{
    user_session_info_container *container =
        static_cast<user_session_info_container *>(calloc(1, sizeof(user_session_info_container)));
    if (container == nullptr)
    {
        EA_LOG(logger, EA_LEVEL_SYSTEM_ERROR, "user_session_info_container object creation failed");
        return nullptr;
    }
    container->user_logoff_in_progress = user_logoff_in_progress;
    container->max_clients = max_clients;
    // FIX slots follow the workstation slots, so the slot count is twice max_clients.
    container->user_slot_count = static_cast<uint16_t>(2u * max_clients);
    container->request_sent_timeout = USER_SESSION_REQUEST_SENT_TIMEOUT_MS;
    container->box_container = box_container;
    container->link_table = link_table;
    container->box_rate_control_count = box_rate_control_count;
    container->number_of_links = number_of_links;

    // At least one entry is allocated, so a zero link count still yields a non-null table.
    container->connected_users_count =
        static_cast<uint16_t *>(calloc(number_of_links == 0 ? 1 : number_of_links, sizeof(uint16_t)));
    if (container->connected_users_count == nullptr)
    {
        EA_LOG(logger, EA_LEVEL_SYSTEM_ERROR,
               "user_session_info_container->connected_users_count creation failed");
        user_session_info_container_destroy(container);
        return nullptr;
    }
    uint32_t slots = container->user_slot_count == 0 ? 1 : container->user_slot_count;
    container->valid_user_session_info_list =
        static_cast<user_session_info **>(calloc(slots, sizeof(user_session_info *)));
    if (container->valid_user_session_info_list == nullptr)
    {
        EA_LOG(logger, EA_LEVEL_SYSTEM_ERROR,
               "user_session_info_container->valid_user_session_info_list creation failed");
        user_session_info_container_destroy(container);
        return nullptr;
    }
    container->user_session_info_list =
        static_cast<user_session_info *>(calloc(slots, sizeof(user_session_info)));
    if (container->user_session_info_list == nullptr)
    {
        EA_LOG(logger, EA_LEVEL_SYSTEM_ERROR,
               "user_session_info_container->user_session_info_listcreation failed");
        user_session_info_container_destroy(container);
        return nullptr;
    }
    // calloc's zeros are not the free values (the free handle and login_count are -1), so each
    // slot is reset explicitly.
    for (uint32_t i = 0; i < slots; i++)
        user_session_info_reset(&container->user_session_info_list[i]);
    // Zeroed by calloc, which marks each entry as holding no user (user id 0).
    container->owed_answers =
        static_cast<user_session_owed_answer *>(calloc(slots, sizeof(user_session_owed_answer)));
    if (container->owed_answers == nullptr)
    {
        EA_LOG(logger, EA_LEVEL_SYSTEM_ERROR, "user_session_info_container->owed_answers creation failed");
        user_session_info_container_destroy(container);
        return nullptr;
    }
    container->lock = ea_sync_info_create(EA_SYNC_CRITICAL_SECTION, 0);
    if (container->lock == nullptr)
    {
        EA_LOG(logger, EA_LEVEL_SYSTEM_ERROR, "ea_sync_info_create failed");
        user_session_info_container_destroy(container);
        return nullptr;
    }
    container->active_user_count = 0;
    return container;
}

// create calls this after any failed step. Pointers not yet allocated are still null from calloc;
// free ignores null pointers and the lock is checked before it is destroyed.
void user_session_info_container_destroy(user_session_info_container *container)
{
    if (container == nullptr)
        return;
    if (container->lock != nullptr)
        ea_sync_info_destroy(container->lock);
    free(container->user_session_info_list);
    free(container->valid_user_session_info_list);
    free(container->connected_users_count);
    free(container->owed_answers);
    log_hold_destroy(container->held_lines);
    free(container);
}

bool user_session_info_container_set_connection_book(user_session_info_container *container,
                                                     connection_book *book)
{
    // The hold made for any previous book is destroyed. A new hold sized by max_clients is made
    // for a non-null book; with a null book, lines are written at once.
    log_hold_destroy(container->held_lines);
    container->book = book;
    container->held_lines = book != nullptr ? log_hold_create(container->max_clients, book) : nullptr;
    // Returns false only when a book was given but its hold could not be made.
    return book == nullptr || container->held_lines != nullptr;
}

void user_session_info_container_set_stop_flag(user_session_info_container *container,
                                               const ea_flag *stopping)
{
    container->stopping = stopping;
}

ea_status user_session_info_container_get_index(user_session_info_container *container, int32_t key,
                                                int16_t key_type, uint16_t *slot, logger_object *logger)
{
    // User id 0 marks a slot with no user and handle -1 a free slot, so neither value can be
    // searched for.
    if (key_type == USERID_KEY && key == 0)
    {
        EA_LOG(logger, EA_LEVEL_BUSINESS_ERROR, "Invalid key [%ld] for USERID_KEY", static_cast<long>(key));
        return EA_NOT_FOUND;
    }
    if (key_type == TWS_NW_HANDLE_KEY && key == -1)
    {
        EA_LOG(logger, EA_LEVEL_BUSINESS_ERROR, "Invalid key [%ld] for TWS_NW_HANDLE_KEY. Surely a Bug",
               static_cast<long>(key));
        return EA_NOT_FOUND;
    }
    if (key_type != USERID_KEY && key_type != TWS_NW_HANDLE_KEY)
    {
        EA_LOG(logger, EA_LEVEL_BUSINESS_ERROR, "Invalid keytype [%d]. Surely a Bug", key_type);
        return EA_NOT_FOUND;
    }
    // Only admitted users are searched, in admission order, so a connection whose user has not
    // been admitted is not found by its handle either.
    for (int32_t i = 0; i < container->active_user_count; i++)
    {
        const user_session_info *info = container->valid_user_session_info_list[i];
        if (info == nullptr)
            continue;
        int32_t value = key_type == USERID_KEY ? info->user_id : info->tws_nw_handle;
        if (value == key)
        {
            *slot = static_cast<uint16_t>(info - container->user_session_info_list);
            return EA_SUCCESS;
        }
    }
    return EA_NOT_FOUND;
}

user_session_info *
user_session_info_container_get_user_session_info_array(user_session_info_container *container,
                                                        uint32_t *count)
{
    uint32_t slots = container->user_slot_count;
    user_session_info *copy =
        static_cast<user_session_info *>(calloc(slots == 0 ? 1 : slots, sizeof(user_session_info)));
    if (copy == nullptr)
        return nullptr;
    // The copy is taken under the lock so it never mixes a slot's states from before and after a
    // change. The allocation happens before the lock is taken, which keeps the held section short.
    ea_sync_info_enter_critical_section(container->lock);
    memcpy(copy, container->user_session_info_list, slots * sizeof(user_session_info));
    ea_sync_info_leave_critical_section(container->lock);
    *count = slots;
    return copy;
}

message *user_session_info_container_create_user_logoff_message(user_session_info_container *container,
                                                                uint16_t slot, logger_object *logger)
{
    message *msg = message_create(USER_LOGOFF_MESSAGE_LENGTH, NORMAL_MESSAGE);
    if (msg == nullptr)
    {
        EA_LOG(logger, EA_LEVEL_SYSTEM_ERROR, "message_create failed");
        return nullptr;
    }
    const user_session_info *info = &container->user_session_info_list[slot];
    uint8_t *data = msg->data;
    // The body is zeroed so the unset bytes of the 40-byte request are 0; the two characters after
    // the user id are blanks.
    memset(data, 0, USER_LOGOFF_MESSAGE_LENGTH);
    put_u32_be(data, VRX_INTERNAL_USER_ID, static_cast<uint32_t>(info->user_id));
    data[VRX_INTERNAL_CHARS] = ' ';
    data[VRX_INTERNAL_CHARS + 1] = ' ';
    put_i16_be(data, VRX_INTERNAL_TRANSCODE, TRANSCODE_SIGN_OFF_REQUEST);
    put_u16_be(data, VRX_INTERNAL_LENGTH, static_cast<uint16_t>(USER_LOGOFF_MESSAGE_LENGTH));
    // The routing fields are copied from the slot, so the request goes out on the user's link with
    // the user's handle.
    msg->user_id = static_cast<uint32_t>(info->user_id);
    msg->transcode = TRANSCODE_SIGN_OFF_REQUEST;
    msg->link_index = info->link_index;
    msg->user_type = static_cast<uint16_t>(info->user_type);
    msg->workstation_index = slot;
    msg->workstation_network_handle = info->tws_nw_handle;
    return msg;
}

void user_session_mark_logoff(user_session_info_container *container, uint16_t slot)
{
    // LOGOFF_IN_PROGRESS plus the discard flag makes the network check drop any further request of
    // the slot, and the shared per-slot logoff flag is set to 1.
    user_session_info *info = &container->user_session_info_list[slot];
    info->logon_status = logon_status::LOGOFF_IN_PROGRESS;
    info->validation_failure_flag = EA_DO_NOT_FORWARD;
    user_session_set_logoff_flag(container, slot, 1);
}

log_hold_entry *user_session_held(user_session_info_container *container, const message *msg)
{
    // Only workstation records are held; lines about FIX records are written at once.
    if (msg->user_type != USER_TYPE_WORKSTATION)
        return nullptr;
    return log_hold_of_record(container->held_lines, msg);
}

log_hold_entry *user_session_held_slot(user_session_info_container *container, uint16_t slot)
{
    // Only workstation slots lie below max_clients.
    if (slot >= container->max_clients)
        return nullptr;
    const user_session_info *info = &container->user_session_info_list[slot];
    if (info->user_type != USER_TYPE_WORKSTATION || info->tws_nw_handle == USER_SESSION_FREE_HANDLE)
        return nullptr;
    return log_hold_of_slot(container->held_lines, slot, info->tws_nw_handle, info->peer_address);
}

void user_session_signed_on(user_session_info_container *container, uint16_t slot)
{
    if (slot >= container->max_clients)
        return;
    const user_session_info *info = &container->user_session_info_list[slot];
    if (info->user_type != USER_TYPE_WORKSTATION || info->tws_nw_handle == USER_SESSION_FREE_HANDLE)
        return;
    // After the book records the sign-on, the slot's hold is fetched again; its result is not
    // used.
    connection_book_signed_on(container->book, slot, info->tws_nw_handle);
    log_hold_of_slot(container->held_lines, slot, info->tws_nw_handle, info->peer_address);
}

void user_session_judge_end(const user_session_info *info, message *msg)
{
    // Sets or clears MESSAGE_FLAG_SIGN_ON_FAILED on the record that ends the slot, from the reason
    // code and what the host answered.
    bool failed = false;
    switch (msg->reason_code)
    {
    // These reasons never mark a failed sign-on on their own.
    case REASON_BOX_LOGGED_OFF:
    case REASON_ALL_LINKS_DOWN:
    case REASON_LINK_LOGON_IN_PROGRESS:
    case REASON_RATE_CONTROL_ZERO:
    case REASON_LINK_USER_LIMIT:
    case REASON_STATUS_QUERY_TIMED_OUT:
    case REASON_USER_ALREADY_LOGGED_ON:
        break;
    // A refused logon counts as failed unless the host gave no error code or said the user was
    // already signed on. For example, event_value -1 casts to 0xFFFFFFFF, the no-error value, so
    // it is not failed.
    case REASON_HOST_REFUSED_LOGON:
        failed = static_cast<uint32_t>(msg->event_value) != USER_SESSION_NO_HOST_ERROR &&
                 msg->event_value != VRX_ERROR_ALREADY_SIGNED_ON;
        break;
    // For any other reason, the end is failed if no sign-on was sent, or if the host refused it
    // with an error other than already signed on.
    default:
        failed = info->sign_on_answer == SIGN_ON_NOT_SENT ||
                 (info->sign_on_answer == SIGN_ON_REFUSED &&
                  info->logoff_error_code != static_cast<uint32_t>(VRX_ERROR_ALREADY_SIGNED_ON));
        break;
    }
    // A user who reached LOGGED_ON or whose sign-on was accepted never ends with a failed sign-on,
    // whatever the cases above decided.
    if (info->logon_status == logon_status::LOGGED_ON || info->sign_on_answer == SIGN_ON_ACCEPTED)
        failed = false;
    msg->flags = static_cast<uint16_t>(failed ? msg->flags | MESSAGE_FLAG_SIGN_ON_FAILED
                                              : msg->flags & ~MESSAGE_FLAG_SIGN_ON_FAILED);
}

ea_status user_session_info_container_initiate_user_logoff(user_session_info_container *container,
                                                           message *msg, queue *to_request_processing,
                                                           queue *to_user_side, logger_object *logger)
{
    log_hold_entry *held = user_session_held(container, msg);
    // The reason is given to the hold before any check, so it is set even when the record is then
    // discarded.
    log_hold_set_reason(held, msg->reason_code);
    // An out-of-range record is consumed and 0 is returned, so the caller treats it as handled.
    if (!user_session_slot_in_range(container, msg))
    {
        EA_LOG_HELD(
            held, logger, EA_LEVEL_BUSINESS_ERROR,
            "Discarding message having Invalid tws index [%u] or Invalid tws_nw_handle[%d] message type [%d].",
            static_cast<unsigned>(msg->workstation_index), msg->workstation_network_handle, msg->user_type);
        message_destroy(msg);
        return EA_SUCCESS;
    }
    uint16_t slot = msg->workstation_index;
    user_session_info *info = &container->user_session_info_list[slot];

    // No connection in the slot: the record itself goes back as DROP_CLIENT with the slot's user
    // type, and the logoff flag is raised; the slot's other state is untouched.
    if (info->tws_nw_handle == USER_SESSION_FREE_HANDLE)
    {
        msg->tag = DROP_CLIENT;
        msg->user_type = static_cast<uint16_t>(info->user_type);
        user_session_judge_end(info, msg);
        user_session_set_logoff_flag(container, slot, 1);
        EA_LOG_HELD(
            held, logger, EA_LEVEL_EVENT,
            "Sending DROP_CLIENT having message type[%d], to Validation Layer as User corresponding to tws nw handle [%d] and tws index [%u] not found. ",
            msg->user_type, msg->workstation_network_handle, static_cast<unsigned>(slot));
        return user_session_append(to_user_side, msg, logger);
    }
    // Another connection owns the slot, so the record is stale and is dropped.
    if (info->tws_nw_handle != msg->workstation_network_handle)
    {
        EA_LOG_HELD(
            held, logger, EA_LEVEL_BUSINESS_ERROR,
            "Discarding the message having message type [%d], as Nw handle mismatch. The tws nw handle in received message is[%d] and in user session object is[%d] for tws index [%u]",
            msg->user_type, msg->workstation_network_handle, info->tws_nw_handle,
            static_cast<unsigned>(slot));
        message_destroy(msg);
        return EA_SUCCESS;
    }
    // The connection has no admitted user id, so nothing is signed off with the host; the slot is
    // marked and the flush goes straight back to the user's side.
    if (info->user_id == 0)
    {
        user_session_mark_logoff(container, slot);
        msg->tag = USER_LOGOFF_FLUSH;
        user_session_judge_end(info, msg);
        EA_LOG_HELD(
            held, logger, EA_LEVEL_EVENT,
            "Sent USER_LOGOFF_FLUSH message for user type [%d]for tws index [%u] having tws nw handle [%d] to Validation Layer",
            msg->user_type, static_cast<unsigned>(slot), msg->workstation_network_handle);
        return user_session_append(to_user_side, msg, logger);
    }

    msg->user_id = static_cast<uint32_t>(info->user_id);
    switch (info->logon_status)
    {
    // A logoff is already running, so the repeated request is consumed.
    case logon_status::LOGOFF_IN_PROGRESS:
        message_destroy(msg);
        return EA_SUCCESS;
    // Logged-on user: the record is replaced by a sign-off request to the host, and
    // request_sent_timer starts the timeout that the supervision pass checks.
    case logon_status::LOGGED_ON:
    {
        user_session_mark_logoff(container, slot);
        // The reason and event value are saved on the slot for the flush sent when the logoff
        // completes.
        user_session_set_logoff_reason(info, msg->reason_code, msg->event_value);
        EA_LOG_HELD(
            held, logger, EA_LEVEL_EVENT,
            "Status of user [%ld] of user type[%d] with nw handle [%d] having tws index [%u] set to LOGOFF_IN_PROGRESS. reason code [%d]",
            static_cast<long>(info->user_id), info->user_type, info->tws_nw_handle,
            static_cast<unsigned>(slot), msg->reason_code);
        // The incoming record is destroyed before the request is built; its reason lives on in the
        // slot.
        message_destroy(msg);
        message *logoff = user_session_info_container_create_user_logoff_message(container, slot, logger);
        if (logoff == nullptr)
        {
            EA_LOG_HELD(held, logger, EA_LEVEL_CONTINUATION, "create_user_logoff_message failed");
            return EA_ERROR;
        }
        if (user_session_append(to_request_processing, logoff, logger) != EA_SUCCESS)
            return EA_ERROR;
        EA_LOG_HELD(held, logger, EA_LEVEL_EVENT,
                    "Sent user logoff message for user id [%ld] having user type[%d] to Processing Layer",
                    static_cast<long>(info->user_id), info->user_type);
        // The timer is stamped only after the request is queued; on a queue failure the slot stays
        // LOGOFF_IN_PROGRESS with its timer unchanged.
        info->request_sent_timer = ea_get_tick_count();
        return EA_SUCCESS;
    }
    // Sign-on still unanswered: no sign-off is sent here, and status_query and
    // immediate_status_query are set for the supervision pass.
    case logon_status::LOGON_IN_PROGRESS:
        user_session_set_logoff_reason(info, msg->reason_code, msg->event_value);
        user_session_mark_logoff(container, slot);
        EA_LOG_HELD(
            held, logger, EA_LEVEL_EVENT,
            "Status of user [%ld] having user type [%d], with nw handle [%d] having tws index [%u] set to LOGOFF_IN_PROGRESS. Also set the request sent timer reason code [%d]",
            static_cast<long>(info->user_id), info->user_type, info->tws_nw_handle,
            static_cast<unsigned>(slot), msg->reason_code);
        message_destroy(msg);
        info->status_query = 1;
        info->immediate_status_query = 1;
        return EA_SUCCESS;
    // Any other status with a user id: the slot is marked and flushed as in the no-user case.
    default:
        EA_LOG_HELD(
            held, logger, EA_LEVEL_BUSINESS_ERROR,
            "The user [%ld] of user type [%d], with tws nw handle [%d] having tws index [%u] having logon_status flag [%d] is already deleted from qel. Surely a bug",
            static_cast<long>(info->user_id), info->user_type, info->tws_nw_handle,
            static_cast<unsigned>(slot), info->logon_status);
        user_session_mark_logoff(container, slot);
        msg->tag = USER_LOGOFF_FLUSH;
        user_session_judge_end(info, msg);
        EA_LOG_HELD(
            held, logger, EA_LEVEL_EVENT,
            "Sent USER_LOGOFF_FLUSH for user id [%ld] having user type [%d] and tws nw handle [%d] having tws index [%u]",
            static_cast<long>(info->user_id), info->user_type, info->tws_nw_handle,
            static_cast<unsigned>(slot));
        return user_session_append(to_user_side, msg, logger);
    }
}

ea_status user_session_info_container_delete_user(user_session_info_container *container, uint16_t slot)
{
    user_session_info *info = &container->user_session_info_list[slot];
    // The link index is read before the reset, which sets it to USER_SESSION_NO_LINK.
    uint16_t link_index = info->link_index;
    // The logoff flag raised by mark_logoff is cleared to 0.
    user_session_set_logoff_flag(container, slot, 0);
    user_session_info_reset(info);

    // The count is copied because the loop decrements active_user_count.
    int32_t count = container->active_user_count;
    for (int32_t i = 0; i < count; i++)
    {
        if (container->valid_user_session_info_list[i] != info)
            continue;
        container->active_user_count--;
        // The per-link count never goes below 0, and it is left alone for a link out of range such
        // as USER_SESSION_NO_LINK.
        if (link_index < container->number_of_links && container->connected_users_count[link_index] > 0)
            container->connected_users_count[link_index]--;
        // Entries after the match shift down one place to keep admission order. For example, count
        // 3 with a match at 0: entries 1 and 2 move to 0 and 1, and entry 2 is cleared.
        memmove(&container->valid_user_session_info_list[i], &container->valid_user_session_info_list[i + 1],
                static_cast<size_t>(count - i - 1) * sizeof(user_session_info *));
        container->valid_user_session_info_list[count - 1] = nullptr;
        break;
    }
    // A slot missing from the admitted list is still reset, and 0 is returned either way.
    return EA_SUCCESS;
}
