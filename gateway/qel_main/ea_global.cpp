// Creation and destruction of the global context, in the gateway's fixed order: the 23
// shared queues, the global keys, the shared arrays, then one object per module. Any
// failure logs, takes down what was built and gives null, and start-up ends with 10003.
#include "gateway/qel_main/ea_global.h"

#include <cstring>
#include <new>

#include "common/config_file.h"
#include "gateway/business_processing_layer/request_data_proc_info_container.h"
#include "gateway/business_processing_layer/response_data_proc_info_container.h"
#include "gateway/controller_module/box_comm_info_container.h"
#include "gateway/controller_module/state_controller_info.h"
#include "gateway/fix_network_handle/fix_nw_info.h"
#include "gateway/interface_module/interface_info.h"
#include "gateway/runtime/logger.h"
#include "gateway/runtime/shared_queue.h"
#include "gateway/session_layer/th_session/host_session_info_container.h"
#include "gateway/session_layer/user_session/user_session_info_container.h"
#include "gateway/shared/config_value.h"
#include "gateway/shared/user_link_info.h"
#include "gateway/th_network_handle/th_nw_info.h"
#include "gateway/tws_network_handle/tcp_nw_info.h"

// True only for the three queues that carry work towards the network handlers; ea_global_create
// makes those SHARED_QUEUE_NETWORK_EVENT queues and every other index a SHARED_QUEUE_SEMAPHORE
// queue.
static bool ea_global_is_network_event_queue(int index)
{
    return index == SQ_TWS_SEND_VALIDATOR_TO_TWS_NETWORK || index == SQ_TH_SEND_VALIDATOR_TO_TH_NETWORK ||
           index == SQ_BOX_COMM_TO_TH_NETWORK;
}

// The helpers below log under the name of the function they work for, ea_global_create,
// which hands it down as `caller`.
static bool ea_global_key_missing(const char *key, const char *config_file, logger_object *logger,
                                  const char *caller)
{
    EA_LOG_IN(caller, logger, EA_LEVEL_SYSTEM_ERROR, "[%s] parameter not found in config file [%s]", key,
              config_file);
    // Always false, so a reader can return this call's result and end the read chain with the key
    // logged.
    return false;
}

// A required integer key that must lie in [minimum, maximum]: the fields that keep these
// values are 16 bits wide, so an out-of-range value fails start-up instead of wrapping.
static bool ea_global_read_bounded(const char *config_file, const char *key, int32_t minimum, int32_t maximum,
                                   int32_t *value, logger_object *logger, const char *caller)
{
    // A value below the minimum counts as missing, as it always has for these keys.
    if (config_file_read_int(config_file, key, value) != EA_SUCCESS || *value < minimum)
        return ea_global_key_missing(key, config_file, logger, caller);
    // Only values above the maximum get this separate message with the range. Values below the
    // minimum were already reported as missing by the branch above.
    if (*value > maximum)
    {
        EA_LOG_IN(caller, logger, EA_LEVEL_SYSTEM_ERROR,
                  "[%s] value [%d] in config file [%s] is out of range [%d, %d]", key, *value, config_file,
                  minimum, maximum);
        return false;
    }
    // On true, *value lies in [minimum, maximum]. On false, *value may still hold what was read,
    // and the caller must not use it.
    return true;
}

// Reads the keys in a fixed order and stops at the first failure. Fields read before that failure
// stay set on the global, and ea_global_create then destroys the global anyway. FIX_FILE_PATH,
// MAX_TWS_CLIENTS and both ports are required. NUMBER_OF_LINKS and FLOW_CONTROL_COUNT fall back to
// 1.
static bool ea_global_read_keys(ea_global *global, const char *config_file, logger_object *logger,
                                const char *caller)
{
    // The string is read into the fixed field, and its size bounds the read.
    if (config_file_read_string(config_file, "FIX_FILE_PATH", global->fix_file_path,
                                sizeof(global->fix_file_path)) != EA_SUCCESS)
        return ea_global_key_missing("FIX_FILE_PATH", config_file, logger, caller);

    // A read that does not return EA_SUCCESS counts as an absent key: the default of one link
    // stays, and nothing is logged.
    int32_t links = 1;
    if (config_file_read_int(config_file, "NUMBER_OF_LINKS", &links) == EA_SUCCESS)
    {
        EA_LOG_IN(caller, logger, EA_LEVEL_EVENT, "[%s] parameter found in config file [%s]",
                  "NUMBER_OF_LINKS", config_file);
        // number_of_links is 16 bits wide. A value such as 70000 fails start-up here instead of
        // wrapping to 4464 in the cast below.
        if (links < 1 || links > 0xFFFF)
        {
            EA_LOG_IN(caller, logger, EA_LEVEL_SYSTEM_ERROR,
                      "[%s] value [%d] in config file [%s] is out of range [%d, %d]", "NUMBER_OF_LINKS",
                      links, config_file, 1, 0xFFFF);
            return false;
        }
    }
    // The range check above keeps links within uint16_t, so this cast does not change the value.
    global->number_of_links = static_cast<uint16_t>(links);

    // Workstation slots and FIX slots together number 2 x MAX_TWS_CLIENTS, and slot
    // indexes travel in 16-bit fields.
    int32_t clients = 0;
    // The upper bound of 0x7FFF is 32767. Twice that is 65534, which still fits in 16 bits, while
    // 32768 would give 65536, which does not.
    if (!ea_global_read_bounded(config_file, "MAX_TWS_CLIENTS", 1, 0x7FFF, &clients, logger, caller))
        return false;
    global->max_tws_clients = static_cast<uint16_t>(clients);

    // Both ports are required and bounded to [1, 65535] while they are kept as int32_t. The bound
    // lets the uint16_t casts at listener creation keep the value. If the realtime port fails, the
    // interactive port is not read.
    if (!ea_global_read_bounded(config_file, "INTERFACE_REALTIME_PORT_NUMBER", 1, 65535,
                                &global->interface_realtime_port, logger, caller) ||
        !ea_global_read_bounded(config_file, "INTERFACE_INTERACTIVE_PORT_NUMBER", 1, 65535,
                                &global->interface_interactive_port, logger, caller))
        return false;

    // One is the default when the key is absent or cannot be read.
    int32_t flow = 1;
    if (config_file_read_int(config_file, "FLOW_CONTROL_COUNT", &flow) == EA_SUCCESS)
    {
        EA_LOG_IN(caller, logger, EA_LEVEL_EVENT, "[%s] parameter found in config file [%s]",
                  "FLOW_CONTROL_COUNT", config_file);
        // Unlike the other keys, a low value is not an error. 0 or -5 becomes 1, and only an event
        // is logged, while a value above 0xFFFF still fails start-up.
        if (flow < 1)
        {
            EA_LOG_IN(caller, logger, EA_LEVEL_EVENT,
                      "FLOW_CONTROL_COUNT is [%d] so taking default value[%d]", flow, 1);
            flow = 1;
        }
        else if (flow > 0xFFFF)
        {
            EA_LOG_IN(caller, logger, EA_LEVEL_SYSTEM_ERROR,
                      "[%s] value [%d] in config file [%s] is out of range [%d, %d]", "FLOW_CONTROL_COUNT",
                      flow, config_file, 1, 0xFFFF);
            return false;
        }
    }
    global->flow_control_count = static_cast<uint16_t>(flow);
    return true;
}

// Allocates count flags without throwing and logs the array's name if that fails. Each flag is set
// to 0, so every array starts cleared.
static ea_flag *ea_global_new_flags(uint32_t count, const char *name, logger_object *logger,
                                    const char *caller)
{
    ea_flag *flags = new (std::nothrow) ea_flag[count];
    if (flags == nullptr)
    {
        EA_LOG_IN(caller, logger, EA_LEVEL_SYSTEM_ERROR, "memory allocation failed for %s", name);
        return nullptr;
    }
    for (uint32_t i = 0; i < count; ++i)
        flags[i].store(0, std::memory_order_relaxed);
    return flags;
}

// The && chain stops at the first allocation that fails. The arrays already made are released by
// ea_global_destroy in the caller. Four arrays hold one flag per link. user_logoff_in_progress
// holds two per workstation client, so 100 clients give 200 flags.
static bool ea_global_allocate_arrays(ea_global *global, logger_object *logger, const char *caller)
{
    uint32_t links = global->number_of_links;
    return (global->box_rate_control_count =
                ea_global_new_flags(links, "box_rate_control_count", logger, caller)) &&
           (global->recovery_queue_overflow =
                ea_global_new_flags(links, "recovery_queue_overflow", logger, caller)) &&
           (global->allow_invitations_flag =
                ea_global_new_flags(links, "allow_invitations_flag", logger, caller)) &&
           (global->user_logoff_in_progress = ea_global_new_flags(
                2u * global->max_tws_clients, "user_logoff_in_progress", logger, caller)) &&
           (global->session_recovery_flag =
                ea_global_new_flags(links, "session_recovery_flag", logger, caller));
}

// Logs the field that could not be created; always false so it ends the creation chain.
static bool ea_global_module_failed(const char *text, logger_object *logger, const char *caller)
{
    // Logged at continuation level, after whatever the failed create call itself logged.
    EA_LOG_IN(caller, logger, EA_LEVEL_CONTINUATION, "%s", text);
    return false;
}

// The modules are created in dependency order: each create takes objects made before it, such as
// user_link_info, which th_nw_info, box comm and user sessions all receive. A failure returns
// false without taking anything down; ea_global_create does that through ea_global_destroy.
static bool ea_global_create_modules(ea_global *g, const char *config_file, logger_object *logger,
                                     logger_object *fix_logger, const char *caller)
{
    if (!(g->state_controller_info_p = state_controller_info_create(
              &g->abnormal_state_flag, &g->base_rate_control, g->array_of_shared_queues, logger)))
        return ea_global_module_failed("ea_global_ptr->state_controller_info: is NULL.", logger, caller);
    if (!(g->user_link_info_p = user_link_info_create(config_file, g->number_of_links, logger)))
        return ea_global_module_failed("ea_global_ptr->user_link_info: is NULL.", logger, caller);
    if (!(g->tcp_nw_info_p = tcp_nw_info_create(
              config_file, g->max_tws_clients, g->allow_invitations_flag, g->recovery_queue_overflow,
              &g->abnormal_state_flag, g->user_logoff_in_progress, g->session_recovery_flag, logger)))
        return ea_global_module_failed("ea_global_ptr->tcp_nw_info_p: is NULL.", logger, caller);
    if (!(g->th_nw_info_p = th_nw_info_create(config_file, g->number_of_links, g->box_rate_control_count,
                                              g->user_link_info_p, g->allow_invitations_flag, logger)))
        return ea_global_module_failed("ea_global_ptr->th_nw_info: is NULL.", logger, caller);
    if (!(g->box_com_info_container_p = box_comm_info_container_create(
              config_file, g->number_of_links, g->box_rate_control_count, g->user_link_info_p,
              &g->base_rate_control, g->max_tws_clients, logger)))
        return ea_global_module_failed("ea_global_ptr->box_com_info_container_p: is NULL.", logger, caller);
    if (!(g->user_session_info_container_p = user_session_info_container_create(
              g->max_tws_clients, g->user_link_info_p, g->box_com_info_container_p, g->box_rate_control_count,
              g->user_logoff_in_progress, g->number_of_links, logger)))
        return ea_global_module_failed("ea_global_ptr->user_session_info_container_p: is NULL", logger,
                                       caller);
    // The user session layer says which workstation connections signed on.
    user_session_info_container_set_connection_book(g->user_session_info_container_p, g->tcp_nw_info_p->book);
    // Once the gateway is asked to stop, workstations are invited no more and their orders refused.
    user_session_info_container_set_stop_flag(g->user_session_info_container_p, &g->stopping_flag);
    // The same stopping_flag goes to the user session container above and to fix_nw_info below. A
    // single raise of it therefore reaches all three.
    g->tcp_nw_info_p->stopping_flag = &g->stopping_flag;
    if (!(g->host_session_container_p = host_session_info_container_create(
              config_file, g->number_of_links, g->box_com_info_container_p, g->recovery_queue_overflow,
              &g->base_rate_control, g->session_recovery_flag, logger)))
        return ea_global_module_failed("ea_global_ptr->host_session_container_p: is NULL.", logger, caller);
    // This takes the link count and the per-link box_rate_control_count array, so it relies on
    // both the key read and the array allocation having succeeded.
    if (!(g->request_data_proc_info_container_p =
              request_data_proc_info_container_create(g->number_of_links, g->box_rate_control_count, logger)))
        return ea_global_module_failed(
            "ea_global_ptr->ea_global_ptr->request_data_proc_info_container: is NULL.", logger, caller);
    if (!(g->response_data_proc_info_container_p = response_data_proc_info_container_create(logger)))
        return ea_global_module_failed("ea_global_ptr->response_data_proc_info_container:is NULL.", logger,
                                       caller);
    // Needs the user session, box comm and user link objects, which is why it comes after all
    // three.
    if (!(g->interface_info_p =
              interface_info_create(config_file, g->user_session_info_container_p,
                                    g->box_com_info_container_p, g->user_link_info_p, logger)))
        return ea_global_module_failed("ea_global_ptr->interface_info: is NULL.", logger, caller);
    // The port was bounded to [1, 65535] at key read, so the uint16_t cast keeps it.
    if (!(g->interface_nw_info_interactive =
              interface_nw_info_create(1, static_cast<uint16_t>(g->interface_interactive_port), logger)))
        return ea_global_module_failed("ea_global_ptr->interface_nw_info_interactive: is NULL.", logger,
                                       caller);
    if (!(g->interface_nw_info_realtime =
              interface_nw_info_create(1, static_cast<uint16_t>(g->interface_realtime_port), logger)))
        return ea_global_module_failed("ea_global_ptr->interface_nw_info_realtime: is NULL.", logger, caller);
    // Created last, with its own logger. It takes three shared queues by index, all the shared
    // flag arrays, and the stop flags. ea_global_destroy stops it before anything else.
    if (!(g->fix_nw_info = fix_nw_info_create(g->flow_control_count, g->fix_file_path, config_file,
                                              g->array_of_shared_queues[SQ_FIX_TO_USER_SESSION],
                                              g->array_of_shared_queues[SQ_NOTIFICATIONS_TO_BOX_COMM],
                                              g->array_of_shared_queues[SQ_EVENTS_TO_INTERFACE],
                                              g->max_tws_clients, &g->shutdown_flag, &g->stopping_flag,
                                              g->allow_invitations_flag, g->recovery_queue_overflow,
                                              &g->abnormal_state_flag, g->session_recovery_flag,
                                              g->user_logoff_in_progress, &g->day_flags[14], fix_logger)))
        return ea_global_module_failed("ea_global_ptr->fix_nw_info: is NULL.", logger, caller);
    return true;
}

// Returns a fully built global or null. Every failure path logs and calls ea_global_destroy on the
// partial global before returning null.
ea_global *ea_global_create(const char *config_file, logger_object *logger, logger_object *fix_logger)
{
    ea_global *global = new (std::nothrow) ea_global();
    if (global == nullptr)
    {
        EA_LOG(logger, EA_LEVEL_SYSTEM_ERROR, "ea_global_ptr:malloc fail.");
        return nullptr;
    }
    global->receive_count = 1;

    // The queues come first because state_controller_info and fix_nw_info receive them at
    // creation. If one queue fails, destroy releases only those already made.
    for (int i = 0; i < EA_SHARED_QUEUE_COUNT; ++i)
    {
        uint32_t type =
            ea_global_is_network_event_queue(i) ? SHARED_QUEUE_NETWORK_EVENT : SHARED_QUEUE_SEMAPHORE;
        global->array_of_shared_queues[i] = shared_queue_create(type);
        if (global->array_of_shared_queues[i] == nullptr)
        {
            EA_LOG(logger, EA_LEVEL_SYSTEM_ERROR, "shared_queue_create fail for array_of_shared_queues[%d]",
                   i);
            ea_global_destroy(global, logger);
            return nullptr;
        }
    }

    // Set before the modules that receive base_rate_control's address are created.
    ea_flag_set(&global->base_rate_control, EA_INITIAL_BASE_RATE_CONTROL);
    // The three stages short-circuit. __func__ is handed down, so the helpers log under
    // ea_global_create's name.
    if (!ea_global_read_keys(global, config_file, logger, __func__) ||
        !ea_global_allocate_arrays(global, logger, __func__) ||
        !ea_global_create_modules(global, config_file, logger, fix_logger, __func__))
    {
        ea_global_destroy(global, logger);
        return nullptr;
    }
    return global;
}

// Accepts a null global or an absent fix_nw_info, so it can run both at shutdown and on a partly
// built global.
void ea_global_stop_fix(ea_global *global)
{
    if (global != nullptr && global->fix_nw_info != nullptr)
        fix_nw_info_stop(global->fix_nw_info);
}

// Calls destroy only on a built object and nulls the field afterwards. That way, a partial global
// left by a failed create is taken down field by field, with the fields that were never built
// skipped.
template <typename T> static void ea_global_release(T *&object, void (*destroy)(T *))
{
    if (object != nullptr)
    {
        destroy(object);
        object = nullptr;
    }
}

static void ea_global_free_flags(ea_flag *&flags)
{
    // delete[] of a null pointer does nothing, so arrays that were never allocated pass through.
    delete[] flags;
    flags = nullptr;
}

// The FIX application is stopped before anything else goes, so that the engine's
// acceptor thread cannot use a queue that is already destroyed.
void ea_global_destroy(ea_global *global, logger_object *)
{
    // A null global is accepted and ignored.
    if (global == nullptr)
        return;
    ea_global_stop_fix(global);
    // Teardown runs in this order: queues, then modules in creation order, then flag arrays, then
    // the global itself.
    for (shared_queue *&sq : global->array_of_shared_queues)
        ea_global_release(sq, shared_queue_destroy);
    ea_global_release(global->state_controller_info_p, state_controller_info_destroy);
    ea_global_release(global->user_link_info_p, user_link_info_destroy);
    ea_global_release(global->tcp_nw_info_p, tcp_nw_info_destroy);
    ea_global_release(global->th_nw_info_p, th_nw_info_destroy);
    ea_global_release(global->box_com_info_container_p, box_comm_info_container_destroy);
    ea_global_release(global->user_session_info_container_p, user_session_info_container_destroy);
    ea_global_release(global->host_session_container_p, host_session_info_container_destroy);
    ea_global_release(global->request_data_proc_info_container_p, request_data_proc_info_container_destroy);
    ea_global_release(global->response_data_proc_info_container_p, response_data_proc_info_container_destroy);
    ea_global_release(global->interface_info_p, interface_info_destroy);
    ea_global_release(global->interface_nw_info_interactive, interface_nw_info_destroy);
    ea_global_release(global->interface_nw_info_realtime, interface_nw_info_destroy);
    ea_global_release(global->fix_nw_info, fix_nw_info_destroy);
    ea_global_free_flags(global->box_rate_control_count);
    ea_global_free_flags(global->recovery_queue_overflow);
    ea_global_free_flags(global->allow_invitations_flag);
    ea_global_free_flags(global->user_logoff_in_progress);
    ea_global_free_flags(global->session_recovery_flag);
    // After this call the global is freed, and no pointer to it may be used again, including for a
    // second destroy.
    delete global;
}
