// The workstation server: listener, admission, the connection table with its in-use list,
// network handles, the reading cycle, flow control by invitations and the driving of every
// connection's send side. One wait covers the listener, all connection sockets (one shared
// event) and the input queue; a reading cycle takes at most one frame per connection per
// pass and resumes at the next connection, so a fast workstation cannot starve the others.
//
// Connections that have not signed on (the host has not accepted a sign-on on them) hold a
// slot only while they use it (no sign-on within 30 s, a frame never finished: the slot is
// given back); who gets a slot and when a first frame goes on is the admission policy's to
// say (tcp_nw_admission.h), this file acts on it with the
// sockets; what the thread writes about such connections is held until they sign on
// (log_hold.h), and their console events are folded per reason code and user.
#include "gateway/tws_network_handle/tcp_nw_info.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "common/config_file.h"
#include "common/ea_time.h"
#include "gateway/business_processing_layer/vrx_record.h"
#include "gateway/message_validators/tws_validators.h"
#include "gateway/message_validators/vrx_network_header.h"
#include "gateway/runtime/ea_socket.h"
#include "gateway/runtime/ea_sync_info.h"
#include "gateway/runtime/logger.h"
#include "gateway/runtime/message.h"
#include "gateway/runtime/queue.h"
#include "gateway/runtime/shared_queue.h"
#include "gateway/runtime/wire.h"
#include "gateway/shared/config_value.h"
#include "platform/core/pf_file.h"

// Reads the seated socket at `position` without taking it out of the queue, so
// tcp_nw_info_stop_lines can walk every record in place while the sockets stay queued.
static tcp_nw_pending *tcp_nw_info_pending_at(const tcp_nw_info *server, uint32_t position)
{
    return static_cast<tcp_nw_pending *>(queue_peek(server->pending_sockets, position));
}

// Says that a user gained or lost its standing at an address.
static void tcp_nw_info_say_standing(const char *routine, logger_object *logger, uint32_t user,
                                     uint32_t address, bool gained)
{
    // Starts as an empty string, so the line always has a text for the address.
    char peer[TCP_NW_INFO_ADDRESS_SIZE] = "";
    ea_inet_ntoa(address, peer, sizeof(peer));
    // The loss line quotes the policy's own limits. The window is given in whole seconds, so a
    // window of 90000 ms would print as 90.
    if (gained)
        EA_LOG_IN(routine, logger, EA_LEVEL_EVENT, "User [%u] from IP [%s] has standing there from now on",
                  user, peer);
    else
        EA_LOG_IN(
            routine, logger, EA_LEVEL_EVENT,
            "User [%u] from IP [%s] lost its standing there, as more than [%u] of its sign-ons there failed within [%u] s",
            user, peer, static_cast<unsigned>(TCP_NW_STANDING_FAILURES_KEPT),
            static_cast<unsigned>(TCP_NW_STANDING_FAILURE_WINDOW_MS / 1000));
}

// The host accepted the user of the slot's connection.
static void tcp_nw_info_signed_on(tcp_nw_info *server, uint16_t index, uint32_t serial, uint32_t now,
                                  const char *routine, logger_object *logger)
{
    // User and address are read before the policy is told, so the line names what the slot's
    // record held. When no record of this serial is found, both stay 0.
    const tcp_nw_slot *p = tcp_nw_admission_slot(server->admission, index, serial);
    const uint32_t user = p != nullptr ? p->user : 0;
    const uint32_t address = p != nullptr ? p->address : 0;
    // The policy returns true only when this sign-on gave the user standing at the address, and a
    // line is written only then.
    if (tcp_nw_admission_signed_on(server->admission, index, serial, now))
        tcp_nw_info_say_standing(routine, logger, user, address, true);
}

// The slot's connection ended; `end` says who ended a sign-on under way.
static void tcp_nw_info_ended(tcp_nw_info *server, uint16_t index, uint32_t serial, tcp_nw_end end,
                              uint32_t now, const char *routine, logger_object *logger)
{
    // Same reading as for a sign-on: the record is looked up first, so the line can still name its
    // user and address.
    const tcp_nw_slot *p = tcp_nw_admission_slot(server->admission, index, serial);
    const uint32_t user = p != nullptr ? p->user : 0;
    const uint32_t address = p != nullptr ? p->address : 0;
    // True from tcp_nw_admission_ended means the user lost its standing through this end, and only
    // then is a line written.
    if (tcp_nw_admission_ended(server->admission, index, serial, end, now))
        tcp_nw_info_say_standing(routine, logger, user, address, false);
}

// Closes a socket that never got into its slot and frees the slot; what was held about it
// ends with the reason.
static void tcp_nw_info_drop_socket(tcp_nw_info *server, tcp_nw_pending *pending, uint16_t reason_code)
{
    // The hold is ended with the reason and then forgotten, so no later drop or destroy touches it
    // again. A socket still in the line or sent away has TCP_NW_INFO_NO_SLOT and has no slot to
    // give back. Ending with TCP_NW_END_NOBODY charges no failed sign-on to anyone.
    ea_closesocket(pending->socket);
    log_hold_ended(pending->held, reason_code);
    pending->held = nullptr;
    if (pending->slot != TCP_NW_INFO_NO_SLOT)
        tcp_nw_admission_ended(server->admission, pending->slot, pending->serial, TCP_NW_END_NOBODY,
                               ea_get_tick_count());
}

// For records that were allocated on the heap for the pending_sockets queue: the socket is dropped
// first, because drop_socket still reads the record, and only then is the record freed.
static void tcp_nw_info_drop_pending(tcp_nw_info *server, tcp_nw_pending *pending, uint16_t reason_code)
{
    tcp_nw_info_drop_socket(server, pending, reason_code);
    free(pending);
}

// Builds the standing file's path from the configuration file's path, taking `name` as a pointer
// into config_file as the pointer difference requires. Example: "/etc/gw/gateway.cfg" gives name
// "gateway.cfg" (length 11) and a kept prefix of 8 + 11 - 4 = 15 characters, so the path is
// "/etc/gw/gateway_standing.dat". "gw.conf" becomes "gw.conf.standing.dat", and a bare ".cfg"
// (length not over 4) becomes ".cfg.standing.dat".
void tcp_nw_info_standing_file(const char *config_file, char *path, size_t size)
{
    const char *name = ea_get_file_name(config_file);
    const size_t length = strlen(name);
    const bool cfg = length > 4 && strcmp(name + length - 4, ".cfg") == 0;
    // The %.*s precision copies only the kept prefix of config_file, so nothing is written into
    // the caller's string.
    snprintf(path, size, "%.*s%s",
             static_cast<int>(cfg ? name - config_file + length - 4 : strlen(config_file)), config_file,
             cfg ? "_standing.dat" : ".standing.dat");
}

// The users and addresses with standing, as their file keeps them (the start-up's log says
// how it went). A missing or damaged file is said in one line and the gateway starts without
// them; so is anything but a regular file, which is never waited on and never written.
static void tcp_nw_info_read_standing(tcp_nw_info *server, const char *config_file, logger_object *logger)
{
    // The path is derived even when reading fails, so that a later write can still create the file
    // there.
    tcp_nw_info_standing_file(config_file, server->standing_file, sizeof(server->standing_file));
    // The buffer is one byte larger than 64 bytes plus 16 per entry of TCP_NW_STANDING_CAPACITY. A
    // read that fills it completely therefore shows a file longer than that, and the file is
    // treated as damaged.
    std::vector<uint8_t> bytes(64 + static_cast<size_t>(TCP_NW_STANDING_CAPACITY) * 16 + 1);
    size_t length = 0;
    const pf_file_read_result read =
        pf_file_read_regular(server->standing_file, bytes.data(), bytes.size(), &length);
    // Clearing the path turns tcp_nw_info_write_standing into a no-op for the whole run, since
    // that function returns at once on an empty path.
    if (read == PF_FILE_NOT_REGULAR)
    {
        EA_LOG(
            logger, EA_LEVEL_EVENT,
            "The file of users with standing [%s] is not a regular file and is ignored. Every user and address start without standing, and it is not written",
            server->standing_file);
        server->standing_file[0] = '\0';
        return;
    }
    // A missing or unreadable file keeps its path, so the first change of standing writes a new
    // file there.
    if (read != PF_FILE_READ)
    {
        EA_LOG(
            logger, EA_LEVEL_EVENT,
            "No file of users with standing [%s]: [%d] - [%s]. Every user and address start without standing",
            server->standing_file, errno, strerror(errno));
        return;
    }
    // A file that is too long or does not parse keeps its path as well, so the next write replaces
    // it with a whole new file.
    if (length == bytes.size() ||
        !tcp_nw_standing_from_bytes(server->admission->standing, bytes.data(), static_cast<uint32_t>(length)))
    {
        EA_LOG(
            logger, EA_LEVEL_EVENT,
            "The file of users with standing [%s] is damaged and is not used. Every user and address start without standing",
            server->standing_file);
        return;
    }
    EA_LOG(logger, EA_LEVEL_EVENT, "Read [%u] users with standing at their addresses from [%s]",
           server->admission->standing->count, server->standing_file);
}

// Writes the users and addresses with standing when they changed, at most once a second
// (with `now_too`, at once): a whole new file that takes the old one's name. A failure is said
// once, and again when a write succeeds.
static void tcp_nw_info_write_standing(tcp_nw_info *server, const char *routine, logger_object *logger,
                                       bool now_too)
{
    // Returns without doing anything when there is no change, when there is no usable path, or
    // when less than the save interval has passed since the last attempt. `now_too` skips only
    // that last check. A saved tick of 0 means no attempt yet, so the first change is written at
    // once.
    tcp_nw_standing *standing = server->admission->standing;
    const uint32_t now = ea_get_tick_count();
    if (standing->changed == 0 || server->standing_file[0] == '\0' ||
        (!now_too && server->standing_saved_tick != 0 &&
         ea_get_tick_difference(now, server->standing_saved_tick) < TCP_NW_INFO_STANDING_SAVE_INTERVAL_MS))
        return;
    // The tick is taken before the attempt, so a failing write also waits out the interval before
    // it is tried again.
    server->standing_saved_tick = now;
    std::vector<uint8_t> bytes;
    tcp_nw_standing_to_bytes(standing, &bytes);
    char temporary[EA_MAX_FILE_NAME + 8];
    // The new content goes to "<path>.new" and is then renamed over the old name, so the old file
    // stays whole until the new one is complete.
    snprintf(temporary, sizeof(temporary), "%s.new", server->standing_file);
    int error = 0;
    // What is not a regular file in the temporary's place is never opened: it could block.
    const bool other = pf_file_other_than_regular(temporary);
    // No descriptor is opened for a non-regular name. EINVAL stands in as the error the failure
    // line reports.
    const int descriptor = other ? -1 : pf_file_create(temporary);
    bool written = descriptor >= 0;
    if (!written)
        error = other ? EINVAL : errno;
    else
    {
        written = pf_file_write_all(descriptor, bytes.data(), bytes.size());
        // errno is captured straight after the write, before the close can change it.
        error = errno;
        pf_file_close(descriptor);
    }
    // The rename is tried only after a complete write. Its failure makes the whole save count as
    // failed.
    if (written && pf_file_rename(temporary, server->standing_file) != 0)
    {
        written = false;
        error = errno;
    }
    // Only the first failure of a run is logged. `changed` stays set, so the save is retried after
    // the interval.
    if (!written)
    {
        if (server->standing_write_failed == 0)
            EA_LOG_IN(routine, logger, EA_LEVEL_SYSTEM_ERROR,
                      "Could not write the file of users with standing [%s]: [%d] - [%s]",
                      server->standing_file, error, strerror(error));
        server->standing_write_failed = 1;
        return;
    }
    // A success after failures says so once. `changed` is cleared only here, after a successful
    // rename.
    if (server->standing_write_failed != 0)
        EA_LOG_IN(routine, logger, EA_LEVEL_EVENT, "The file of users with standing [%s] is written again",
                  server->standing_file);
    server->standing_write_failed = 0;
    standing->changed = 0;
}

// Counts the seated sockets in pending_sockets that wait for the box's verdict, narrowed to 16
// bits for the caller's counter.
static uint16_t tcp_nw_info_pending_socket_count(const tcp_nw_info *server)
{
    return static_cast<uint16_t>(queue_get_count(server->pending_sockets));
}

// False when a key holds a value that cannot be used (start-up then fails).
static bool tcp_nw_info_read_config(tcp_nw_info *server, const char *config_file, logger_object *logger)
{
    // A missing MACHINE_LAN_IP falls back to the loopback address. tcp_nw_info_start falls back to
    // it again if the configured text does not parse.
    if (config_file_read_string(config_file, "MACHINE_LAN_IP", server->listen_address,
                                sizeof(server->listen_address)) != EA_SUCCESS)
    {
        EA_LOG(logger, EA_LEVEL_EVENT, "[%s] Parameter not found in config file [%s]", "MACHINE_LAN_IP",
               config_file);
        strcpy(server->listen_address, "127.0.0.1");
    }
    else
    {
        EA_LOG(logger, EA_LEVEL_EVENT, "[%s] Parameter found in config file [%s]", "MACHINE_LAN_IP",
               config_file);
    }

    // The port is the only key whose bad value fails start-up. The other keys fall back to
    // defaults.
    if (!tcp_nw_info_read_port(config_file, &server->port, logger))
        return false;

    int32_t count = 0;
    // The number of frames a connection may send per invitation, as tcp_nw_info_recv_mesg compares
    // received_count against it. A missing key, 0 or a negative value all become 1 without a line.
    if (config_file_read_int(config_file, "FLOW_CONTROL_COUNT", &count) != EA_SUCCESS || count < 1)
        count = 1;
    server->invitation_count = count;

    int32_t limit = 0;
    // A missing or non-positive limit takes the default silently. Only a usable value is reported
    // as found.
    if (config_file_read_int(config_file, "MAX_CLIENT_PENDING_MESG_COUNT", &limit) != EA_SUCCESS || limit < 1)
        limit = TCP_NW_INFO_DEFAULT_PENDING_LIMIT;
    else
        EA_LOG(logger, EA_LEVEL_EVENT, "[%s] Parameter found in config file [%s]",
               "MAX_CLIENT_PENDING_MESG_COUNT", config_file);
    server->pending_limit = limit;
    return true;
}

// Example: 70000 fails start-up, because 16 bits would turn it into 4464. A missing key, 80, 0 or
// a negative value all take TCP_NW_INFO_DEFAULT_PORT, since anything under 1025 counts as not
// valid. A value from 1025 to 65535 is used as given.
bool tcp_nw_info_read_port(const char *config_file, uint16_t *port_out, logger_object *logger)
{
    int32_t port = 0;
    bool found = config_file_read_int(config_file, "PORT_NUMBER", &port) == EA_SUCCESS;
    if (found && port > 65535)
    {
        // Kept in 16 bits, such a value would silently name another port.
        EA_LOG(logger, EA_LEVEL_SYSTEM_ERROR,
               "[%s] value [%d] in config file [%s] is not a valid port number", "PORT_NUMBER", port,
               config_file);
        return false;
    }
    if (!found || port < 1025)
    {
        EA_LOG(logger, EA_LEVEL_EVENT,
               "Valid [%s] Parameter not found in config file [%s]. Using [%u] as default", "PORT_NUMBER",
               config_file, static_cast<unsigned>(TCP_NW_INFO_DEFAULT_PORT));
        port = TCP_NW_INFO_DEFAULT_PORT;
    }
    else
    {
        EA_LOG(logger, EA_LEVEL_EVENT, "[%s] Parameter found in config file [%s]", "PORT_NUMBER",
               config_file);
    }
    *port_out = static_cast<uint16_t>(port);
    return true;
}

tcp_nw_info *tcp_nw_info_create(const char *config_file, uint16_t max_clients,
                                ea_flag *allow_invitations_flag, ea_flag *recovery_queue_overflow,
                                ea_flag *abnormal_state_flag, ea_flag *user_logoff_in_progress,
                                ea_flag *session_recovery_flag, logger_object *logger)
{
    // calloc leaves every pointer null and every count 0, so tcp_nw_info_destroy can be handed the
    // half-built server from any failure below. The listener is set to invalid explicitly, because
    // 0 would be a real descriptor.
    tcp_nw_info *server = static_cast<tcp_nw_info *>(calloc(1, sizeof(tcp_nw_info)));
    if (server == nullptr)
    {
        EA_LOG(logger, EA_LEVEL_SYSTEM_ERROR, "calloc failed");
        return nullptr;
    }
    server->listen_sockfd = EA_INVALID_SOCKET;
    server->resume_position = TCP_NW_INFO_NO_RESUME;
    // Handles start at 1 and climb. tcp_nw_info_get_new_handle looks for collisions only after the
    // counter has wrapped.
    server->next_handle = 1;
    server->max_clients = max_clients;
    server->allow_invitations_flag = allow_invitations_flag;
    server->recovery_queue_overflow = recovery_queue_overflow;
    server->abnormal_state_flag = abnormal_state_flag;
    server->user_logoff_in_progress = user_logoff_in_progress;
    server->session_recovery_flag = session_recovery_flag;
    // Each failure from here on hands the partial server to tcp_nw_info_destroy and returns null.
    if (!tcp_nw_info_read_config(server, config_file, logger))
    {
        tcp_nw_info_destroy(server);
        return nullptr;
    }

    server->pending_sockets = queue_create();
    if (server->pending_sockets == nullptr)
    {
        EA_LOG(logger, EA_LEVEL_SYSTEM_ERROR, "queue_create failed");
        tcp_nw_info_destroy(server);
        return nullptr;
    }
    server->tcp_nw_handle_list = tcp_nw_handle_create(max_clients, logger);
    if (server->tcp_nw_handle_list == nullptr)
    {
        EA_LOG(logger, EA_LEVEL_SYSTEM_ERROR, "tcp_nw_handle_create failed");
        tcp_nw_info_destroy(server);
        return nullptr;
    }
    server->book = connection_book_create(max_clients);
    // The hold is built on the connection book, so a failed book leaves held_lines null and both
    // failures take this one path.
    server->held_lines = server->book != nullptr ? log_hold_create(max_clients, server->book) : nullptr;
    if (server->held_lines == nullptr)
    {
        EA_LOG(logger, EA_LEVEL_SYSTEM_ERROR, "Calloc failed for the connection book");
        tcp_nw_info_destroy(server);
        return nullptr;
    }
    // Every slot points at the same hold. tcp_nw_handle_reset keeps this pointer, so it survives
    // reuse of the slot.
    for (uint16_t i = 0; i < max_clients; ++i)
        server->tcp_nw_handle_list[i].held_lines = server->held_lines;
    // At least one element is allocated, so a table of 0 clients still gets a non-null list and is
    // not mistaken for an allocation failure.
    server->valid_client_list =
        static_cast<tcp_nw_handle **>(calloc(max_clients == 0 ? 1 : max_clients, sizeof(tcp_nw_handle *)));
    if (server->valid_client_list == nullptr)
    {
        EA_LOG(logger, EA_LEVEL_SYSTEM_ERROR, "Calloc failed for valid client list");
        tcp_nw_info_destroy(server);
        return nullptr;
    }
    server->admission = tcp_nw_admission_create(max_clients);
    // Console event folds get room for a fixed number of keys per slot plus spares. Hold and
    // refusal lines have their own, separately sized folds.
    server->event_folds = tcp_nw_folds_create(
        static_cast<uint32_t>(max_clients) * TCP_NW_EVENT_FOLDS_PER_SLOT + TCP_NW_EVENT_FOLDS_SPARE);
    server->hold_folds = tcp_nw_folds_create(TCP_NW_INFO_HOLD_LINE_KEYS);
    // waiting is indexed by the policy's waiter numbers, and sent_away is filled from 0 up to
    // sent_away_count. Both have one record per place in the policy's line and need the policy to
    // exist first.
    server->waiting = server->admission != nullptr
                          ? static_cast<tcp_nw_pending *>(
                                calloc(server->admission->waiter_capacity, sizeof(tcp_nw_pending)))
                          : nullptr;
    server->sent_away = server->admission != nullptr
                            ? static_cast<tcp_nw_pending *>(
                                  calloc(server->admission->waiter_capacity, sizeof(tcp_nw_pending)))
                            : nullptr;
    if (server->admission == nullptr || server->event_folds == nullptr || server->hold_folds == nullptr ||
        server->waiting == nullptr || server->sent_away == nullptr)
    {
        EA_LOG(logger, EA_LEVEL_SYSTEM_ERROR, "Calloc failed for the admission of connections");
        tcp_nw_info_destroy(server);
        return nullptr;
    }
    // Read after the admission policy exists, because it fills the policy's standing table. Its
    // failures are only logged.
    tcp_nw_info_read_standing(server, config_file, logger);
    server->listener_event = ea_sync_info_create(EA_SYNC_NETWORK_EVENT, 0);
    server->client_event = ea_sync_info_create(EA_SYNC_NETWORK_EVENT, 0);
    // continue_event is set once at once and never reset in this code. Waiting on it in place of
    // client_event therefore returns immediately, which lets an unfinished reading cycle resume
    // without a new socket event.
    server->continue_event = ea_sync_info_create(EA_SYNC_NETWORK_EVENT, 0);
    if (server->listener_event == nullptr || server->client_event == nullptr ||
        server->continue_event == nullptr)
    {
        EA_LOG(logger, EA_LEVEL_SYSTEM_ERROR, "ea_sync_info_create failed");
        tcp_nw_info_destroy(server);
        return nullptr;
    }
    if (ea_sync_info_set_network_event(server->continue_event) != EA_SUCCESS)
    {
        EA_LOG(logger, EA_LEVEL_SYSTEM_ERROR, "ea_sync_info_set_network_event failed");
        tcp_nw_info_destroy(server);
        return nullptr;
    }
    // Binding and listening come last, once every table that an accepted socket needs exists.
    if (tcp_nw_info_start(server, logger) != EA_SUCCESS)
    {
        EA_LOG(logger, EA_LEVEL_SYSTEM_ERROR, "tcp_nw_info_start returned EA_ERROR");
        tcp_nw_info_destroy(server);
        return nullptr;
    }
    return server;
}

// The error is read before any other socket call can change it. The listener is closed and marked
// invalid, so a later tcp_nw_info_destroy does not close it a second time.
static ea_status tcp_nw_info_start_failed(tcp_nw_info *server, const char *what, logger_object *logger)
{
    int32_t error = ea_socket_last_error();
    EA_LOG(logger, EA_LEVEL_SYSTEM_ERROR, "Error in %s: [%d] - [%s]", what, error,
           ea_socket_error_text(error));
    if (server->listen_sockfd != EA_INVALID_SOCKET)
        ea_closesocket(server->listen_sockfd);
    server->listen_sockfd = EA_INVALID_SOCKET;
    return EA_ERROR;
}

// Sets socket_library_started only after ea_socket_init succeeds, so tcp_nw_info_destroy calls
// ea_socket_cleanup only when it has something to undo.
ea_status tcp_nw_info_start(tcp_nw_info *server, logger_object *logger)
{
    char text[512];
    uint32_t length = sizeof(text);
    if (ea_socket_init(text, &length) != EA_SUCCESS)
    {
        EA_LOG(logger, EA_LEVEL_SYSTEM_ERROR, "%s", text);
        return EA_ERROR;
    }
    server->socket_library_started = 1;
    // 0xFFFFFFFF is the value inet_addr-style conversion returns for text it cannot parse. The
    // server then listens on the loopback address instead of failing.
    if (ea_inet_addr(server->listen_address) == 0xFFFFFFFFu)
    {
        int32_t error = ea_socket_last_error();
        EA_LOG(logger, EA_LEVEL_SYSTEM_ERROR, "Error in ea_inet_addr due to invalid IP Address: [%d] - [%s]",
               error, ea_socket_error_text(error));
        strcpy(server->listen_address, "127.0.0.1");
    }
    server->listen_sockfd = ea_socket(EA_AF_INET, EA_SOCK_STREAM, EA_IPPROTO_TCP);
    if (server->listen_sockfd == EA_INVALID_SOCKET)
        return tcp_nw_info_start_failed(server, "ea_socket", logger);
    // A gateway restarted by its supervisor must bind again while the connections of the
    // previous run still sit in TIME_WAIT.
    if (ea_setsockopt(server->listen_sockfd, EA_SOCKOPT_REUSEADDR) != 0 ||
        ea_setsockopt(server->listen_sockfd, EA_SOCKOPT_NONBLOCKING) != 0)
        return tcp_nw_info_start_failed(server, "ea_setsockopt", logger);
    if (ea_bind(server->listen_sockfd, server->listen_address, server->port) != 0)
        return tcp_nw_info_start_failed(server, "ea_bind", logger);
    // Past a full queue the kernel drops a connection without a word while its workstation
    // takes it as made and waits for an invitation that never comes: a crowd connecting at
    // once (a start of day) needs room for the whole table.
    const int32_t backlog = server->max_clients > static_cast<int32_t>(TCP_NW_INFO_LISTEN_BACKLOG)
                                ? server->max_clients
                                : static_cast<int32_t>(TCP_NW_INFO_LISTEN_BACKLOG);
    if (ea_listen(server->listen_sockfd, backlog) != 0)
        return tcp_nw_info_start_failed(server, "ea_listen", logger);
    // Only accept events of the listener wake the thread through listener_event.
    if (ea_sync_info_network_event_select(server->listener_event, server->listen_sockfd, EA_FD_ACCEPT) != 0)
        return tcp_nw_info_start_failed(server, "ea_sync_info_network_event_select", logger);
    return EA_SUCCESS;
}

// The listener is closed first, then the sockets in each stage of admission. Their holds are
// discarded, not ended, so nothing held about them is written.
void tcp_nw_info_destroy(tcp_nw_info *server)
{
    if (server == nullptr)
        return;
    if (server->listen_sockfd != EA_INVALID_SOCKET)
        ea_closesocket(server->listen_sockfd);
    tcp_nw_handle_destroy(server->tcp_nw_handle_list, server->max_clients, nullptr);
    free(server->valid_client_list);
    if (server->pending_sockets != nullptr)
    {
        while (queue_get_count(server->pending_sockets) > 0)
        {
            tcp_nw_pending *pending =
                static_cast<tcp_nw_pending *>(queue_remove_head(server->pending_sockets));
            ea_closesocket(pending->socket);
            log_hold_discard(pending->held);
            free(pending);
        }
        queue_destroy(server->pending_sockets);
    }
    // A non-null waiting array implies a policy exists. Only places the policy marks used hold an
    // open socket.
    for (uint16_t i = 0; server->waiting != nullptr && i < server->admission->waiter_capacity; ++i)
    {
        if (server->admission->waiters[i].used == 0)
            continue;
        ea_closesocket(server->waiting[i].socket);
        log_hold_discard(server->waiting[i].held);
    }
    free(server->waiting);
    for (uint16_t i = 0; i < server->sent_away_count; ++i)
    {
        ea_closesocket(server->sent_away[i].socket);
        log_hold_discard(server->sent_away[i].held);
    }
    free(server->sent_away);
    // Destroyed only after the walk above, which reads the policy's waiter table.
    tcp_nw_admission_destroy(server->admission);
    tcp_nw_folds_destroy(server->event_folds);
    tcp_nw_folds_destroy(server->hold_folds);
    log_hold_destroy(server->held_lines);
    connection_book_destroy(server->book);
    if (server->client_invitation_message != nullptr)
        message_destroy(server->client_invitation_message);
    if (server->listener_event != nullptr)
        ea_sync_info_destroy(server->listener_event);
    if (server->client_event != nullptr)
        ea_sync_info_destroy(server->client_event);
    if (server->continue_event != nullptr)
        ea_sync_info_destroy(server->continue_event);
    // The cleanup failure is logged without a logger, because the server's logger is not at hand
    // here.
    if (server->socket_library_started != 0 && ea_socket_cleanup() != EA_SUCCESS)
    {
        int32_t error = ea_socket_last_error();
        EA_LOG(nullptr, EA_LEVEL_SYSTEM_ERROR, "Error in ea_socket_cleanup: [%d] - [%s]\n", error,
               ea_socket_error_text(error));
    }
    free(server);
}

// Builds one wait list in a fixed order: listener, connections (client_event or continue_event),
// then the input queues. After each hit it waits again over the entries after that hit only, with
// a zero timeout, so each entry is served at most once per call. Example with five entries: a
// first wake at 1 serves the connections, a retry over 2..4 hits queue 3, a retry over 4 times
// out, and the call returns success.
ea_status tcp_nw_info_get_elements(tcp_nw_info *server, uint32_t receive_batch_limit, shared_queue **inputs,
                                   uint32_t input_count, uint32_t wait_time_ms, queue *data_queue,
                                   queue *disconnect_queue, uint16_t *pending_sockets, uint32_t *refused,
                                   queue **locals, logger_object *logger)
{
    enum
    {
        LISTENER_ENTRY = 0,
        CLIENT_ENTRY = 1,
        FIRST_QUEUE_ENTRY = 2,
    };
    uint32_t count = FIRST_QUEUE_ENTRY + input_count;
    if (count > EA_MAX_WAIT_OBJECTS)
    {
        EA_LOG(logger, EA_LEVEL_SYSTEM_ERROR,
               "Number of events [%d] are greater than MAXIMUM WAIT OBJECTS : [%d]", static_cast<int>(count),
               static_cast<int>(EA_MAX_WAIT_OBJECTS));
        return EA_ERROR;
    }
    ea_sync_info *entries[EA_MAX_WAIT_OBJECTS];
    entries[LISTENER_ENTRY] = server->listener_event;
    // The cycle is unfinished while resume_position names a connection before the last one in the
    // in-use list. Example: 5 in use and resume at 2 means 3 and 4 are still owed a read. Resume
    // at 4, or at in_use_count as a full pass leaves it, means the cycle is finished.
    bool cycle_unfinished = server->resume_position != TCP_NW_INFO_NO_RESUME &&
                            static_cast<int32_t>(server->resume_position) < server->in_use_count - 1;
    entries[CLIENT_ENTRY] = cycle_unfinished ? server->continue_event : server->client_event;
    for (uint32_t i = 0; i < input_count; ++i)
        entries[FIRST_QUEUE_ENTRY + i] = shared_queue_get_sync_info(inputs[i]);

    bool done = false;
    uint32_t first = 0;
    uint32_t timeout = wait_time_ms;
    while (first < count)
    {
        int32_t index = -1;
        ea_status status = ea_sync_info_wait_for_multiple_netwrok_event_objects(
            entries + first, count - first, false, timeout, &index);
        // A time-out on the first wait means nothing happened, so the call returns EA_NO_DATA. On
        // later zero-timeout waits it only means no later entry is ready.
        if (status == EA_WAIT_TIME_OUT)
            break;
        if (status != EA_SUCCESS || index < 0)
        {
            EA_LOG(logger, EA_LEVEL_SYSTEM_ERROR,
                   "ea_sync_info_wait_for_multiple_netwrok_event_objects failed");
            return EA_ERROR;
        }
        uint32_t entry = first + static_cast<uint32_t>(index);
        if (entry == LISTENER_ENTRY)
        {
            ea_status accepted = tcp_nw_info_get_client(server, pending_sockets, logger);
            if (accepted == EA_ERROR)
            {
                EA_LOG(logger, EA_LEVEL_SYSTEM_ERROR, "tcp_nw_info_get_client failed");
                return EA_ERROR;
            }
            // TCP_NW_INFO_REFUSED counts one refusal for the caller. EA_VALID (accept would block)
            // and success add nothing.
            if (accepted == TCP_NW_INFO_REFUSED)
                *refused += 1;
        }
        else if (entry == CLIENT_ENTRY)
        {
            // Only the real client_event is reset. continue_event must stay set for the next
            // unfinished cycle.
            if (entries[CLIENT_ENTRY] == server->client_event &&
                ea_sync_info_reset_network_event(server->client_event) != EA_SUCCESS)
            {
                EA_LOG(logger, EA_LEVEL_SYSTEM_ERROR, "ea_sync_info_reset_network_event failed.");
                return EA_ERROR;
            }
            if (tcp_nw_info_recv_mesg(server, data_queue, receive_batch_limit, disconnect_queue, logger) ==
                EA_ERROR)
            {
                EA_LOG(logger, EA_LEVEL_SYSTEM_ERROR, "tcp_nw_info_recv_mesg failed");
                return EA_ERROR;
            }
        }
        else
        {
            // The queue's elements are moved into the caller's local queue at the same index.
            uint32_t q = entry - FIRST_QUEUE_ENTRY;
            if (shared_queue_get_elements_no_wait(inputs[q], locals[q]) != EA_SUCCESS)
            {
                EA_LOG(logger, EA_LEVEL_SYSTEM_ERROR, "shared_queue_get_elements_no_wait failed");
                return EA_ERROR;
            }
        }
        done = true;
        first = entry + 1;
        timeout = 0;
    }
    return done ? EA_SUCCESS : EA_NO_DATA;
}

// The reason a first frame waits, in the words of the lines that say so.
static const char *tcp_nw_info_hold_reason(uint8_t hold)
{
    // The default covers the address-budget hold and any other code.
    switch (hold)
    {
    case TCP_NW_HOLD_PACED:
        return "as the last sign-on of the user from the address ended a moment ago by the gateway's or the host's doing";
    case TCP_NW_HOLD_BUSY:
        return "as another sign-on of the user is under way";
    case TCP_NW_HOLD_USER:
        return "as sign-ons of the user failed lately";
    default:
        return "as sign-ons without standing failed lately beyond the gateway's budget";
    }
}

// Whether the lines about a wait of this kind name its user (else its address, as the
// lines about refusals do).
static bool tcp_nw_info_hold_of_user(uint8_t code)
{
    // PACED, BUSY and USER key their lines by user. Every other code keys them by address.
    return code == TCP_NW_HOLD_PACED || code == TCP_NW_HOLD_BUSY || code == TCP_NW_HOLD_USER;
}

// Closes a connection that has not signed on so that a newcomer gets its slot, which the
// admission policy has given the newcomer already. Only the console hears of it, as one that
// did not sign on in time: naming the user of a first frame that waited (given_users), else
// counted in slots_given.
static void tcp_nw_info_give_slot(tcp_nw_info *server, const tcp_nw_seating &seating, uint32_t newcomer,
                                  logger_object *logger)
{
    // The policy decided on a victim by serial. If the slot has been freed, or has been reused by
    // another connection since then, there is nothing to close.
    tcp_nw_handle *slot = &server->tcp_nw_handle_list[seating.slot];
    if (slot->network_handle == TCP_NW_HANDLE_FREE || slot->serial != seating.victim_serial)
        return;
    log_hold_entry *held = tcp_nw_handle_held(slot);
    // The three lines are formatted only when EVENT lines are written at all.
    if (log_fold_level_on(logger, EA_LEVEL_EVENT))
    {
        char victim[TCP_NW_INFO_ADDRESS_SIZE] = "";
        char taker[TCP_NW_INFO_ADDRESS_SIZE] = "";
        ea_inet_ntoa(seating.victim_address, victim, sizeof(victim));
        ea_inet_ntoa(newcomer, taker, sizeof(taker));
        // BUSY and USER victims waited for their own user. PACED and address-budget victims lose
        // to a newcomer of a user with standing. A victim with no hold was merely idle.
        if (tcp_nw_info_hold_of_user(seating.victim_hold) && seating.victim_hold != TCP_NW_HOLD_PACED)
            EA_LOG_HELD(
                held, logger, EA_LEVEL_EVENT,
                "Giving the slot of tws nw handle [%d] at tws index [%u] to a new connection from IP [%s], as the sign-on of user [%u] from IP [%s] has waited longest in the gateway for its own user, %s",
                slot->network_handle, slot->index, taker, seating.victim_user, victim,
                tcp_nw_info_hold_reason(seating.victim_hold));
        else if (seating.victim_hold != TCP_NW_HOLD_NONE)
            EA_LOG_HELD(
                held, logger, EA_LEVEL_EVENT,
                "Giving the slot of tws nw handle [%d] at tws index [%u] to a new connection from IP [%s], which comes in the name of a user with standing there not signed on, as the sign-on of user [%u] from IP [%s] has none and has waited longest in the gateway, %s",
                slot->network_handle, slot->index, taker, seating.victim_user, victim,
                tcp_nw_info_hold_reason(seating.victim_hold));
        else
            EA_LOG_HELD(
                held, logger, EA_LEVEL_EVENT,
                "Giving the slot of tws nw handle [%d] at tws index [%u] to a new connection from IP [%s], as it is idle and IP [%s] holds the most idle slots",
                slot->network_handle, slot->index, taker, victim);
    }
    // The victim's held lines end as those of a sign-on time-out. tcp_nw_info_del_client ends it
    // with TCP_NW_END_NOBODY, so the giving is charged to no one.
    log_hold_set_reason(held, TWS_REASON_SIGN_ON_TIMEOUT);
    tcp_nw_info_del_client(server, slot->index, logger);
    // A held victim with a known user is named while given_users has room. Every other victim is
    // only counted in slots_given.
    if (seating.victim_hold != TCP_NW_HOLD_NONE && seating.victim_user != 0 &&
        server->given_user_count < TCP_NW_INFO_GIVEN_USERS)
        server->given_users[server->given_user_count++] = seating.victim_user;
    else
        server->slots_given++;
}

// Puts a socket in its slot to wait for the box's verdict; the first of a round asks box
// communication for one (box_notice_due).
static ea_status tcp_nw_info_queue_for_verdict(tcp_nw_info *server, const tcp_nw_pending &newcomer,
                                               logger_object *logger)
{
    // The newcomer is copied to the heap for the queue. If that copy cannot be made, the socket is
    // closed and its seat given back with reason 11013.
    tcp_nw_pending *pending = static_cast<tcp_nw_pending *>(malloc(sizeof(tcp_nw_pending)));
    if (pending == nullptr)
    {
        EA_LOG(logger, EA_LEVEL_SYSTEM_ERROR, "calloc failed");
        tcp_nw_pending dropped = newcomer;
        tcp_nw_info_drop_socket(server, &dropped, TWS_REASON_MAX_CONNECTIONS);
        return EA_ERROR;
    }
    *pending = newcomer;
    // Tested before the append, so only the step from an empty queue to a non-empty one sets
    // box_notice_due. That gives one notice per round. The queue empties again when
    // tcp_nw_info_process_incoming_clients admits or refuses every seated socket.
    const bool first = queue_get_count(server->pending_sockets) == 0;
    if (queue_append(server->pending_sockets, pending) != EA_SUCCESS)
    {
        EA_LOG(logger, EA_LEVEL_SYSTEM_ERROR, "queue_append failed");
        tcp_nw_info_drop_pending(server, pending, TWS_REASON_MAX_CONNECTIONS);
        return EA_ERROR;
    }
    if (first)
        server->box_notice_due = 1;
    return EA_SUCCESS;
}

// Why a newcomer is refused, in the words of the lines that say so.
static void tcp_nw_info_refusal_reason(const tcp_nw_info *server, uint8_t why, char *text, size_t size)
{
    // CROWDED quotes the size of the line and WAITED quotes the admission wait. Any other kind
    // means every slot is taken.
    if (why == TCP_NW_REFUSAL_CROWDED)
        snprintf(
            text, size,
            "as [%u] new connections waited for a slot and it was drawn among those of addresses without standing",
            static_cast<unsigned>(server->admission->waiter_capacity));
    else if (why == TCP_NW_REFUSAL_WAITED)
        snprintf(text, size, "as no slot came free for it within [%u] ms",
                 static_cast<unsigned>(TCP_NW_ADMISSION_WAIT_MS));
    else
        snprintf(text, size, "as every slot is signed on or under way");
}

// Whether a line about `address` and `user` with the fold code `code` (a hold or a refusal)
// is said at once: the first of a spell for that key; the others are counted under the key,
// or past the keys said by name, with the others of their code.
static bool tcp_nw_info_fold_line(tcp_nw_info *server, uint16_t code, uint32_t address, uint32_t user)
{
    // AT_ONCE lines are said now, and COUNTED ones wait for tcp_nw_info_report_holds. NO_ENTRY,
    // when the folds have no room for the key, falls back to the per-code hold_others fold and is
    // never said at once.
    const tcp_nw_fold_verdict verdict =
        tcp_nw_folds_admit(server->hold_folds, code, address, user, ea_get_tick_count());
    if (verdict == TCP_NW_FOLD_NO_ENTRY && log_fold_admit(&server->hold_others[code], 0))
        server->hold_others[code].left_out++;
    return verdict == TCP_NW_FOLD_AT_ONCE;
}

// The fold code of the lines that say why a newcomer is refused, past those of holds.
static uint16_t tcp_nw_info_refusal_code(tcp_nw_refusal why)
{
    // A refusal of kind r takes code TCP_NW_HOLD_KINDS + r, so holds and refusals share one fold
    // table and one hold_others array without clashing. tcp_nw_info_say_more subtracts the offset
    // again.
    return static_cast<uint16_t>(TCP_NW_HOLD_KINDS + why);
}

// Closes a refused newcomer. Why is said with its address: the first of a spell for that
// address and reason at once, at EVENT; the others counted, once a second
// (tcp_nw_info_report_holds).
static void tcp_nw_info_refuse(tcp_nw_info *server, tcp_nw_pending *newcomer, tcp_nw_refusal why,
                               logger_object *logger)
{
    // The per-connection line goes to the newcomer's own hold. The console line below is folded by
    // address with user 0.
    EA_LOG_HELD(newcomer->held, logger, EA_LEVEL_EVENT,
                "Rejected connection from socket [%d] as max connections [%d] was exceeded", newcomer->socket,
                server->max_clients);
    if (log_fold_level_on(logger, EA_LEVEL_EVENT))
    {
        if (tcp_nw_info_fold_line(server, tcp_nw_info_refusal_code(why), newcomer->address, 0))
        {
            char address[TCP_NW_INFO_ADDRESS_SIZE] = "";
            char reason[160] = "";
            ea_inet_ntoa(newcomer->address, address, sizeof(address));
            tcp_nw_info_refusal_reason(server, why, reason, sizeof(reason));
            EA_LOG(logger, EA_LEVEL_EVENT, "The connection from IP [%s] is refused, %s", address, reason);
        }
    }
    // Dropped only after both lines, because dropping ends the hold the first line went to.
    tcp_nw_info_drop_socket(server, newcomer, TWS_REASON_MAX_CONNECTIONS);
}

// The newcomer the policy's line numbers `waiter`, taken out of the server's record of them.
static tcp_nw_pending tcp_nw_info_take_waiter(tcp_nw_info *server, uint16_t waiter)
{
    // The copy takes over the socket and the hold. The place is blanked with an invalid socket, so
    // the record left behind owns nothing.
    tcp_nw_pending newcomer = server->waiting[waiter];
    server->waiting[waiter] = tcp_nw_pending{};
    server->waiting[waiter].socket = EA_INVALID_SOCKET;
    return newcomer;
}

// A newcomer a full line sends away: closed at the next look (tcp_nw_info_leave_gone), or at
// once when as many wait for it as the line holds.
static void tcp_nw_info_send_away(tcp_nw_info *server, tcp_nw_pending *newcomer, logger_object *logger)
{
    // Deferring the close keeps a burst of newcomers from costing a close each on the accepting
    // path. Once sent_away is full, the newcomer is refused and closed on the spot.
    if (server->sent_away_count < server->admission->waiter_capacity)
        server->sent_away[server->sent_away_count++] = *newcomer;
    else
        tcp_nw_info_refuse(server, newcomer, TCP_NW_REFUSAL_CROWDED, logger);
}

// Once a second: those a full line sent away are closed, and the waiting newcomers whose
// workstations left leave the line, closed as lost connections (11009). Their sockets are not
// among those the thread's wait watches: a full line's worth of them would cost every pass a
// look at each.
static void tcp_nw_info_leave_gone(tcp_nw_info *server, logger_object *logger)
{
    // Runs at most once per idle-check interval. A tick of 0 is stored as 1, because 0 here means
    // never checked.
    const uint32_t now = ea_get_tick_count();
    if (server->last_gone_check != 0 &&
        ea_get_tick_difference(now, server->last_gone_check) < TCP_NW_INFO_IDLE_CHECK_INTERVAL_MS)
        return;
    server->last_gone_check = now != 0 ? now : 1;
    // Everyone sent away since the last look is refused and closed now, and the list starts empty
    // again.
    for (uint16_t i = 0; i < server->sent_away_count; ++i)
        tcp_nw_info_refuse(server, &server->sent_away[i], TCP_NW_REFUSAL_CROWDED, logger);
    server->sent_away_count = 0;
    for (uint16_t i = 0; i < server->admission->waiter_capacity; ++i)
    {
        // Only used places whose peer has gone are handled. The policy frees the place before the
        // record is taken, then the socket is closed as lost and counted for the console.
        if (server->admission->waiters[i].used == 0 || ea_socket_peer_ended(server->waiting[i].socket) == 0)
            continue;
        tcp_nw_admission_leave(server->admission, i);
        tcp_nw_pending gone = tcp_nw_info_take_waiter(server, i);
        tcp_nw_info_drop_socket(server, &gone, TWS_REASON_CONNECTION_LOST);
        server->lost_at_admission++;
    }
}

// Serves the line of waiting newcomers as the policy decides, oldest first: each one seated
// waits in its slot for the box's verdict, each one refused is closed. A refusal of the
// newcomer `own` (TCP_NW_ADMISSION_NO_WAITER: none) sets *own_refused; the others are
// counted in refused_waiting.
static ea_status tcp_nw_info_serve_line(tcp_nw_info *server, uint16_t own, bool *own_refused,
                                        logger_object *logger)
{
    // Decisions come in batches of up to 64. A full batch means more may be ready, so the policy
    // is asked again. Example: 70 ready decisions come as 64 and then 6.
    tcp_nw_seating decisions[64];
    uint16_t count = 0;
    do
    {
        count = tcp_nw_admission_seat(server->admission, ea_get_tick_count(), decisions, 64);
        for (uint16_t i = 0; i < count; ++i)
        {
            const tcp_nw_seating &d = decisions[i];
            tcp_nw_pending newcomer = tcp_nw_info_take_waiter(server, d.waiter);
            // The caller learns whether its own newcomer was refused. Other refusals are added to
            // the caller's count later, through refused_waiting.
            if (d.verdict == TCP_NW_SEAT_REFUSED)
            {
                tcp_nw_info_refuse(server, &newcomer, d.why, logger);
                if (d.waiter == own)
                    *own_refused = true;
                else
                    server->refused_waiting++;
                continue;
            }
            // A TAKEN verdict first closes the unsigned connection it displaces. Every seated
            // newcomer then waits in pending_sockets with its slot and serial.
            if (d.verdict == TCP_NW_SEAT_TAKEN)
                tcp_nw_info_give_slot(server, d, newcomer.address, logger);
            newcomer.slot = d.slot;
            newcomer.serial = d.serial;
            // A failed queueing stops serving at once. The newcomer is already closed by
            // tcp_nw_info_queue_for_verdict.
            if (tcp_nw_info_queue_for_verdict(server, newcomer, logger) != EA_SUCCESS)
                return EA_ERROR;
        }
    } while (count == 64);
    return EA_SUCCESS;
}

// Accepts at most one connection per wake-up. With the listener non-blocking, a wake-up with
// nothing to accept returns EA_VALID and the current count of seated sockets.
ea_status tcp_nw_info_get_client(tcp_nw_info *server, uint16_t *pending_sockets, logger_object *logger)
{
    if (ea_sync_info_reset_network_event(server->listener_event) != EA_SUCCESS)
    {
        EA_LOG(logger, EA_LEVEL_SYSTEM_ERROR, "ea_sync_info_reset_network_event failed");
        return EA_ERROR;
    }
    // The event stays signalled while the listener's recorded accept is unread; reading
    // it here keeps a served accept from waking every later wait.
    ea_network_events events;
    memset(&events, 0, sizeof(events));
    ea_enum_network_events(server->listen_sockfd, &events);
    char peer[TCP_NW_INFO_ADDRESS_SIZE] = "";
    uint16_t peer_port = 0;
    int32_t socket = ea_accept(server->listen_sockfd, peer, sizeof(peer), &peer_port);
    if (socket == EA_INVALID_SOCKET)
    {
        int32_t error = ea_socket_last_error();
        if (error == EA_WSAEWOULDBLOCK)
        {
            EA_LOG(logger, EA_LEVEL_SYSTEM_ERROR, "ea_accept() would have blocked");
            *pending_sockets = tcp_nw_info_pending_socket_count(server);
            return EA_VALID;
        }
        EA_LOG(logger, EA_LEVEL_SYSTEM_ERROR, "Error in ea_accept: [%d] - [%s]", error,
               ea_socket_error_text(error));
        return EA_ERROR;
    }
    // Not seated yet (TCP_NW_INFO_NO_SLOT). Its lines go to a hold keyed by its address until it
    // signs on.
    tcp_nw_pending newcomer = {};
    newcomer.socket = socket;
    newcomer.address = ea_inet_addr(peer);
    newcomer.accepted_tick = ea_get_tick_count();
    newcomer.slot = TCP_NW_INFO_NO_SLOT;
    newcomer.held = log_hold_entry_create(server->held_lines, newcomer.address);
    EA_LOG_HELD(newcomer.held, logger, EA_LEVEL_EVENT, "Incoming client connection from socket [%d], IP [%s]",
                socket, peer);
    // tcp_nw_admission_come gives the newcomer a place in the line, or TCP_NW_ADMISSION_NO_WAITER
    // when it is the one sent away. crowded_out names an older waiter displaced to make room,
    // which is sent away too and counted as a refusal of the line.
    uint16_t crowded_out = TCP_NW_ADMISSION_NO_WAITER;
    const uint16_t own =
        tcp_nw_admission_come(server->admission, newcomer.address, newcomer.accepted_tick, &crowded_out);
    if (own == TCP_NW_ADMISSION_NO_WAITER)
    {
        tcp_nw_info_send_away(server, &newcomer, logger);
        *pending_sockets = tcp_nw_info_pending_socket_count(server);
        return static_cast<ea_status>(TCP_NW_INFO_REFUSED);
    }
    if (crowded_out != TCP_NW_ADMISSION_NO_WAITER)
    {
        tcp_nw_pending refused = tcp_nw_info_take_waiter(server, crowded_out);
        tcp_nw_info_send_away(server, &refused, logger);
        server->refused_waiting++;
    }
    // The record goes into its place before the line is served, because tcp_nw_info_serve_line
    // takes waiters by their number.
    server->waiting[own] = newcomer;
    bool refused_at_once = false;
    const ea_status served = tcp_nw_info_serve_line(server, own, &refused_at_once, logger);
    *pending_sockets = tcp_nw_info_pending_socket_count(server);
    if (served != EA_SUCCESS)
        return EA_ERROR;
    // Reports TCP_NW_INFO_REFUSED when this call's own newcomer was refused while the line was
    // served.
    return refused_at_once ? static_cast<ea_status>(TCP_NW_INFO_REFUSED) : EA_SUCCESS;
}

static const char *tcp_nw_info_send_result_name(ea_status status)
{
    // Every status except EA_NOT_FOUND is named "Ea_Error" in the lines.
    return status == EA_NOT_FOUND ? "Ea_Not_Found" : "Ea_Error";
}

static ea_status tcp_nw_info_add_connection(tcp_nw_info *server, tcp_nw_pending *pending,
                                            int32_t *network_handle, uint16_t *workstation_index,
                                            logger_object *logger);
static ea_status tcp_nw_info_remove(tcp_nw_info *server, uint16_t workstation_index, tcp_nw_end end,
                                    logger_object *logger);

// Called with the box's verdict on the seated sockets. REFUSE closes every one of them with reason
// 11016. ADMIT gives each its slot and handle and sends it an invitation. msg is consumed on every
// path.
ea_status tcp_nw_info_process_incoming_clients(tcp_nw_info *server, int32_t operation, message *msg,
                                               queue *notifications, logger_object *logger)
{
    if (operation == TCP_NW_INFO_REFUSE)
    {
        while (queue_get_count(server->pending_sockets) > 0)
            tcp_nw_info_drop_pending(
                server, static_cast<tcp_nw_pending *>(queue_remove_head(server->pending_sockets)),
                TWS_REASON_CONNECTIONS_REJECTED);
        EA_LOG_FOLDED(&server->admission_lines, logger, EA_LEVEL_EVENT, "All new client sockets closed");
        message_destroy(msg);
        return EA_SUCCESS;
    }
    if (operation != TCP_NW_INFO_ADMIT)
    {
        EA_LOG(logger, EA_LEVEL_SYSTEM_ERROR, "Invalid operation [%d] specified", operation);
        message_destroy(msg);
        return EA_ERROR;
    }
    // The first ADMIT record is kept as the template for every later invitation
    // (tcp_nw_info_send_pending_invitations).
    if (server->client_invitation_message == nullptr)
    {
        server->client_invitation_message = message_copy(msg);
        if (server->client_invitation_message == nullptr)
        {
            EA_LOG(logger, EA_LEVEL_SYSTEM_ERROR, "message_copy failed");
            message_destroy(msg);
            return EA_ERROR;
        }
    }
    server->client_invitation_message->tag = CLIENT_INVITATION_MESSAGE;

    while (queue_get_count(server->pending_sockets) > 0)
    {
        tcp_nw_pending *pending = static_cast<tcp_nw_pending *>(queue_remove_head(server->pending_sockets));
        int32_t handle = TCP_NW_HANDLE_FREE;
        uint16_t index = 0;
        // EA_ERROR aborts the whole admission. Any other failure means the socket could not be set
        // up, so it is closed as lost and the loop goes on.
        ea_status added = tcp_nw_info_add_connection(server, pending, &handle, &index, logger);
        if (added == EA_ERROR)
        {
            EA_LOG(logger, EA_LEVEL_SYSTEM_ERROR, "tcp_nw_info_add_new_client failed");
            tcp_nw_info_drop_pending(server, pending, TWS_REASON_CONNECTION_LOST);
            message_destroy(msg);
            return EA_ERROR;
        }
        if (added != EA_SUCCESS)
        {
            // The socket was closed instead (the peer reset it meanwhile): it is a lost
            // connection like any other, and the console hears of it.
            tcp_nw_info_drop_pending(server, pending, TWS_REASON_CONNECTION_LOST);
            server->lost_at_admission++;
            continue;
        }
        // On success add_connection has moved the socket and hold into the slot, so only the
        // record itself is freed.
        free(pending);
        // msg is stamped with each new connection's handle and index and then copied.
        // tcp_nw_info_send_mesg takes ownership of the copy, and it returns EA_VALID even on
        // success.
        msg->workstation_network_handle = handle;
        msg->workstation_index = index;
        message *invitation = message_copy(msg);
        if (invitation == nullptr)
        {
            EA_LOG(logger, EA_LEVEL_SYSTEM_ERROR, "Message allocation failed.");
            message_destroy(msg);
            return EA_ERROR;
        }
        ea_status sent = tcp_nw_info_send_mesg(server, invitation, notifications, logger);
        if (sent != EA_SUCCESS && sent != EA_VALID)
        {
            EA_LOG(logger, EA_LEVEL_SYSTEM_ERROR, "tcp_nw_info_send_mesg returned %s for Invitation Message",
                   tcp_nw_info_send_result_name(sent));
            message_destroy(msg);
            return EA_ERROR;
        }
    }
    EA_LOG_FOLDED(&server->admission_lines, logger, EA_LEVEL_EVENT, "All new client sockets added");
    message_destroy(msg);
    return EA_SUCCESS;
}

// Gives a waiting socket its slot and handle; what was held about it moves to the slot.
// 203 when it cannot be given them: the caller closes the socket and frees its slot.
static ea_status tcp_nw_info_add_connection(tcp_nw_info *server, tcp_nw_pending *pending,
                                            int32_t *network_handle, uint16_t *workstation_index,
                                            logger_object *logger)
{
    // Every option must take. A failure returns EA_VALID, and the caller closes the socket and
    // gives back the seat.
    const int32_t socket = pending->socket;
    static const int32_t options[] = {EA_SOCKOPT_NONBLOCKING, EA_SOCKOPT_TCP_NODELAY, EA_SOCKOPT_KEEPALIVE};
    for (int32_t option : options)
    {
        if (ea_setsockopt(socket, option) != 0)
        {
            int32_t error = ea_socket_last_error();
            EA_LOG_HELD(pending->held, logger, EA_LEVEL_SYSTEM_ERROR, "Error in ea_setsockopt: [%d] - [%s]",
                        error, ea_socket_error_text(error));
            return EA_VALID;
        }
    }
    // The socket joins the one shared client_event, for reads and closes.
    if (ea_sync_info_network_event_select(server->client_event, socket, EA_FD_READ | EA_FD_CLOSE) != 0)
    {
        int32_t error = ea_socket_last_error();
        EA_LOG_HELD(pending->held, logger, EA_LEVEL_SYSTEM_ERROR,
                    "Error in ea_sync_info_network_event_select: [%d] - [%s]", error,
                    ea_socket_error_text(error));
        return EA_VALID;
    }
    // The slot is the one the connection was given when it was seated.
    tcp_nw_handle *slot =
        pending->slot < server->max_clients ? &server->tcp_nw_handle_list[pending->slot] : nullptr;
    // The seat must still be free, and the in-use list must have room, before anything in the slot
    // changes.
    if (slot == nullptr || slot->network_handle != TCP_NW_HANDLE_FREE ||
        server->in_use_count >= server->max_clients)
    {
        EA_LOG(logger, EA_LEVEL_SYSTEM_ERROR, "No free slot remaining for new client.");
        return EA_VALID;
    }
    int32_t handle = TCP_NW_HANDLE_FREE;
    if (tcp_nw_info_get_new_handle(server, &handle, logger) != EA_SUCCESS)
    {
        EA_LOG(logger, EA_LEVEL_SYSTEM_ERROR, "tcp_nw_info_get_new_handle failed");
        return EA_VALID;
    }
    // The whole slot is cleared, so the connection counts as bound to link 0 until
    // UPDATE_LINK_INDEX names its link.
    tcp_nw_handle_reset(slot);
    slot->client_sockfd = socket;
    slot->network_handle = handle;
    slot->link_index = 0;
    slot->serial = pending->serial;
    slot->peer_address = pending->address;
    // The policy learns that the seat now holds a live connection.
    tcp_nw_admission_admitted(server->admission, pending->slot, pending->serial, ea_get_tick_count());
    // The socket is the slot's now.
    pending->socket = EA_INVALID_SOCKET;
    pending->slot = TCP_NW_INFO_NO_SLOT;
    connection_book_opened(server->book, slot->index, handle);
    // The hold is rebound to the slot and handle, so lines held since the accept stay with this
    // connection.
    log_hold_attach(pending->held, slot->index, handle);
    pending->held = nullptr;
    EA_LOG_HELD(tcp_nw_handle_held(slot), logger, EA_LEVEL_EVENT,
                "Added new network handle [%d] for socket [%d] at tws index [%u].", handle, socket,
                slot->index);
    // The in-use list stays dense: positions 0 to in_use_count - 1 are the live slots, in the
    // order they were added.
    server->valid_client_list[server->in_use_count++] = slot;
    *network_handle = handle;
    *workstation_index = slot->index;
    return EA_SUCCESS;
}

// Skips the line and the box. The policy hands out any free seat for address 0, and with none free
// the slot stays TCP_NW_INFO_NO_SLOT, so add_connection fails. No hold entry is made for a socket
// added this way, and a failure closes it with reason 0.
ea_status tcp_nw_info_add_new_client(tcp_nw_info *server, int32_t socket, int32_t *network_handle,
                                     uint16_t *workstation_index, logger_object *logger)
{
    const uint32_t now = ea_get_tick_count();
    tcp_nw_pending pending = {socket, 0, now, TCP_NW_INFO_NO_SLOT, 0, nullptr};
    const int32_t free = tcp_nw_admission_take_free(server->admission, 0, now, &pending.serial);
    if (free >= 0)
        pending.slot = static_cast<uint16_t>(free);
    const ea_status added =
        tcp_nw_info_add_connection(server, &pending, network_handle, workstation_index, logger);
    if (added != EA_SUCCESS)
        tcp_nw_info_drop_socket(server, &pending, 0);
    return added;
}

// A linear scan of the in-use list, used only once handles have wrapped.
static bool tcp_nw_info_handle_in_use(const tcp_nw_info *server, int32_t handle)
{
    for (uint16_t i = 0; i < server->in_use_count; ++i)
    {
        if (server->valid_client_list[i]->network_handle == handle)
            return true;
    }
    return false;
}

// Before a wrap, handles are handed out in order without checks. Once the counter goes past
// INT32_MAX it turns negative, wrap_around is set, and numbering restarts at 1, skipping handles
// still in use. Example: next_handle INT32_MAX returns INT32_MAX and leaves the counter negative,
// so the next call starts at 1; with 1 and 2 in use it returns 3. Reaching INT32_MAX a second time
// within one call fails.
ea_status tcp_nw_info_get_new_handle(tcp_nw_info *server, int32_t *network_handle, logger_object *logger)
{
    int32_t h = server->next_handle;
    if (h < 1)
    {
        h = 1;
        server->wrap_around = 1;
        EA_LOG(logger, EA_LEVEL_DEBUG, "Wrap_around occurred");
    }
    int wraps = 0;
    while (server->wrap_around != 0 && tcp_nw_info_handle_in_use(server, h))
    {
        if (h == INT32_MAX)
        {
            if (wraps++ != 0)
            {
                EA_LOG(logger, EA_LEVEL_SYSTEM_ERROR, "Can not generate new network handle.");
                return EA_ERROR;
            }
            h = 1;
            EA_LOG(logger, EA_LEVEL_DEBUG, "Wrap_around occurred twice");
        }
        else
        {
            ++h;
        }
    }
    *network_handle = h;
    // Past the largest value the counter turns negative, which the next call takes as the wrap.
    server->next_handle = static_cast<int32_t>(static_cast<uint32_t>(h) + 1u);
    return EA_SUCCESS;
}

// EA_SUCCESS only when the socket has a read or close event recorded. An invalid socket, a failed
// enumeration or no event all give EA_VALID, and tcp_nw_info_recv_mesg then skips the connection.
ea_status tcp_nw_info_get_client_status(tcp_nw_info *server, uint16_t workstation_index,
                                        logger_object *logger)
{
    tcp_nw_handle *slot = &server->tcp_nw_handle_list[workstation_index];
    if (slot->client_sockfd == EA_INVALID_SOCKET)
    {
        EA_LOG(logger, EA_LEVEL_ACTIVITY, "Existing socket is INVALID");
        return EA_VALID;
    }
    ea_network_events events;
    memset(&events, 0, sizeof(events));
    if (ea_enum_network_events(slot->client_sockfd, &events) != 0)
        return EA_VALID;
    if (ea_check_network_event(&events, EA_FD_READ, nullptr) ||
        ea_check_network_event(&events, EA_FD_CLOSE, nullptr))
        return EA_SUCCESS;
    return EA_VALID;
}

// Reports the connection as gone: a CLIENT_DISCONNECTED record for the session layer, and
// the socket closed at once. The slot stays in use until the session layer deletes it; a
// first frame of it that waited in the gateway waits no more.
static ea_status tcp_nw_info_raise_disconnect(tcp_nw_info *server, tcp_nw_handle *slot, uint16_t reason_code,
                                              queue *disconnect_queue, logger_object *logger)
{
    // Tagged CLIENT_DISCONNECTED and carrying the slot's handle, index, reason and peer address,
    // so the session layer can tell which connection went.
    message *notification = message_create(0, CLIENT_DISCONNECTED);
    if (notification == nullptr)
    {
        EA_LOG(logger, EA_LEVEL_SYSTEM_ERROR, "Message creation failed.");
        return EA_ERROR;
    }
    notification->workstation_network_handle = slot->network_handle;
    notification->workstation_index = slot->index;
    notification->reason_code = reason_code;
    notification->peer_address = slot->peer_address;
    // A first frame the gateway holds names its user, though the session layer never saw it.
    const tcp_nw_slot *admitted = tcp_nw_admission_slot(server->admission, slot->index, slot->serial);
    if (slot->parked != nullptr && admitted != nullptr)
        notification->user_id = admitted->user;
    // The reason is set before the record is queued, so the held lines end with it.
    log_hold_set_reason(tcp_nw_handle_held(slot), reason_code);
    if (queue_append(disconnect_queue, notification) != EA_SUCCESS)
    {
        EA_LOG(logger, EA_LEVEL_SYSTEM_ERROR, "queue_append failed for handle [%d]", slot->network_handle);
        message_destroy(notification);
        return EA_ERROR;
    }
    // The socket is closed now while the slot stays in use. Its invalid socket then keeps the slot
    // from being read, invited, flushed or reported again.
    if (slot->client_sockfd != EA_INVALID_SOCKET)
        ea_closesocket(slot->client_sockfd);
    slot->client_sockfd = EA_INVALID_SOCKET;
    tcp_nw_admission_closed(server->admission, slot->index, slot->serial, ea_get_tick_count());
    return EA_SUCCESS;
}

// Sets which events of this socket signal the shared client_event. A failure is logged with the
// socket error and reported as EA_ERROR.
static ea_status tcp_nw_info_select(tcp_nw_info *server, int32_t socket, int32_t mask, logger_object *logger)
{
    if (ea_sync_info_network_event_select(server->client_event, socket, mask) != 0)
    {
        int32_t error = ea_socket_last_error();
        EA_LOG(logger, EA_LEVEL_SYSTEM_ERROR, "Error in ea_sync_info_network_event_select: [%d] - [%s]",
               error, ea_socket_error_text(error));
        return EA_ERROR;
    }
    return EA_SUCCESS;
}

// A lost connection: the session layer hears of it with the reason.
static ea_status tcp_nw_info_lose(tcp_nw_info *server, tcp_nw_handle *slot, uint16_t reason,
                                  queue *disconnect_queue, logger_object *logger)
{
    if (tcp_nw_info_raise_disconnect(server, slot, reason, disconnect_queue, logger) != EA_SUCCESS)
        return EA_ERROR;
    EA_LOG_HELD(
        tcp_nw_handle_held(slot), logger, EA_LEVEL_EVENT,
        "Sent CLIENT_DISCONNECTED notification for tws nw handle [%d] and tws index [%u].reason code [%d]",
        slot->network_handle, slot->index, reason);
    return EA_SUCCESS;
}

// Whether the peer of a connection whose first frame waits in the gateway has left.
static bool tcp_nw_info_peer_left(const tcp_nw_handle *slot)
{
    // Only a recorded close counts as leaving. An invalid socket or a failed enumeration reads as
    // still there, and the frame keeps waiting.
    ea_network_events events;
    memset(&events, 0, sizeof(events));
    if (slot->client_sockfd == EA_INVALID_SOCKET || ea_enum_network_events(slot->client_sockfd, &events) != 0)
        return false;
    return ea_check_network_event(&events, EA_FD_CLOSE, nullptr);
}

// The user a first frame signs on as: the user id of a sign-on request, 0 for any other
// frame or one too short to name one. The frame is whole, its network header included.
static uint32_t tcp_nw_info_sign_on_user(const message *msg)
{
    // The frame must reach past the network header and the record header by 4 bytes. The transcode
    // is a big-endian 16-bit field, and the user is the big-endian 32-bit word right after the
    // record header.
    const uint32_t record = VRX_NETWORK_HEADER_SIZE;
    if (msg->data_length < record + VRX_HEADER_SIZE + 4 ||
        get_i16_be(msg->data, record + VRX_INTERNAL_TRANSCODE) != TRANSCODE_SIGN_ON_REQUEST)
        return 0;
    return get_u32_be(msg->data, record + VRX_HEADER_SIZE);
}

// Says why a first frame waits, naming the party held back (the user, or the address) with
// its address and user: the first of a spell at once, at EVENT; the others counted, once a
// second (tcp_nw_info_report_holds).
static void tcp_nw_info_say_hold(tcp_nw_info *server, uint32_t peer_address, uint32_t user, tcp_nw_hold hold,
                                 logger_object *logger)
{
    // With EVENT lines off, nothing is counted either.
    if (!log_fold_level_on(logger, EA_LEVEL_EVENT))
        return;
    // Holds of the user are folded by user, and the others by address.
    const bool user_held = tcp_nw_info_hold_of_user(hold);
    if (!tcp_nw_info_fold_line(server, hold, user_held ? 0 : peer_address, user_held ? user : 0))
        return;
    char address[TCP_NW_INFO_ADDRESS_SIZE] = "";
    ea_inet_ntoa(peer_address, address, sizeof(address));
    EA_LOG(logger, EA_LEVEL_EVENT, "The sign-on of user [%u] from IP [%s] waits in the gateway, %s", user,
           address, tcp_nw_info_hold_reason(hold));
}

// Delivers a connection's first frame to the session layer, or keeps it in the gateway
// while the admission policy holds it back: then only the connection's close is watched,
// and what it sends next waits in the socket.
static ea_status tcp_nw_info_first_frame(tcp_nw_info *server, tcp_nw_handle *slot, message *msg,
                                         bool *delivered, logger_object *logger)
{
    *delivered = true;
    // Only a connection that the policy has admitted but not yet let through is judged. Any other
    // state delivers the frame.
    const tcp_nw_slot *held = tcp_nw_admission_slot(server->admission, slot->index, slot->serial);
    if (held == nullptr || held->state != TCP_NW_SLOT_ADMITTED)
        return EA_SUCCESS;
    const uint32_t user = tcp_nw_info_sign_on_user(msg);
    // The policy judges the frame by the user it signs on as (0 when it is no sign-on).
    const tcp_nw_hold hold =
        tcp_nw_admission_first_frame(server->admission, slot->index, slot->serial, user, ea_get_tick_count());
    if (hold == TCP_NW_HOLD_NONE)
        return EA_SUCCESS;
    *delivered = false;
    slot->parked = msg;
    EA_LOG_HELD(tcp_nw_handle_held(slot), logger, EA_LEVEL_ACTIVITY,
                "The first frame of tws nw handle [%d] waits in the gateway, sequence number [%lu]",
                slot->network_handle, static_cast<unsigned long>(msg->sequence_number));
    tcp_nw_info_say_hold(server, slot->peer_address, user, hold, logger);
    // From now on only a close wakes the thread for this socket, so its later frames stay unread
    // in the socket.
    return tcp_nw_info_select(server, slot->client_sockfd, EA_FD_CLOSE, logger);
}

ea_status tcp_nw_info_recv_mesg(tcp_nw_info *server, queue *data_queue, uint32_t receive_batch_limit,
                                queue *disconnect_queue, logger_object *logger)
{
    // Resumes right after the last connection served. Past the end it starts again at 0. Example:
    // 5 in use and resume at 2 reads 3 and 4 and ends the cycle. The next cycle then starts at 0,
    // because in_use_count + 1 is past the end.
    uint16_t position = static_cast<uint16_t>(server->resume_position + 1);
    if (position >= server->in_use_count)
        position = 0;
    uint32_t frames = 0;
    for (; position < server->in_use_count; ++position)
    {
        tcp_nw_handle *slot = server->valid_client_list[position];
        uint16_t index = slot->index;
        // A connection whose first frame is parked gets no reads, only a check for its close.
        if (slot->parked != nullptr)
        {
            // Only its close is watched while its first frame waits.
            if (tcp_nw_info_peer_left(slot) && tcp_nw_info_lose(server, slot, TWS_REASON_CONNECTION_LOST,
                                                                disconnect_queue, logger) != EA_SUCCESS)
                return EA_ERROR;
            continue;
        }
        // Only sockets with a recorded read or close are read in this pass.
        if (tcp_nw_info_get_client_status(server, index, logger) != EA_SUCCESS)
            continue;

        int32_t socket = slot->client_sockfd;
        message *msg = nullptr;
        uint16_t reason = 0;
        // The interest is narrowed to closes while the frame is read and then restored to reads
        // and closes, so the socket's read interest is set afresh after each read.
        if (tcp_nw_info_select(server, socket, EA_FD_CLOSE, logger) != EA_SUCCESS)
            return EA_ERROR;
        ea_status status = tcp_nw_handle_recv(slot, &msg, &server->receive_sequence, &reason, logger);
        if (tcp_nw_info_select(server, socket, EA_FD_READ | EA_FD_CLOSE, logger) != EA_SUCCESS)
        {
            if (msg != nullptr)
                message_destroy(msg);
            return EA_ERROR;
        }
        // While an unsigned connection holds part of a frame, the policy is told when that frame
        // began.
        if (slot->frame_start_tick != 0 && slot->signed_on == 0)
            tcp_nw_admission_bytes(server->admission, index, slot->serial, slot->frame_start_tick);

        if (status == EA_SUCCESS)
        {
            msg->workstation_index = index;
            // received_count is the count the handle's receive leaves. Reaching the limit makes an
            // invitation due, and going past it means the workstation sent without one. Example
            // with a count of 1: the first frame makes an invitation due, and a second frame
            // before that invitation resets the count is refused.
            if (slot->received_count == server->invitation_count)
                server->invitations_due = 1;
            if (slot->received_count > server->invitation_count)
            {
                EA_LOG_HELD(
                    tcp_nw_handle_held(slot), logger, EA_LEVEL_BUSINESS_ERROR,
                    "Disconnecting client with tws nw handle [%d] and tws index [%u], as it exceeded the invitation count. So discarding sequence number [%lu]",
                    slot->network_handle, index, static_cast<unsigned long>(msg->sequence_number));
                // The frame is discarded, not delivered. The slot stays until the session layer
                // deletes it.
                message_destroy(msg);
                if (tcp_nw_info_raise_disconnect(server, slot, TWS_REASON_INVITATION_EXCEEDED,
                                                 disconnect_queue, logger) != EA_SUCCESS)
                    return EA_ERROR;
                EA_LOG_HELD(
                    tcp_nw_handle_held(slot), logger, EA_LEVEL_EVENT,
                    "Sent CLIENT_DISCONNECTED notification for tws nw handle [%d] and tws index [%u]. reason code [%d]",
                    slot->network_handle, index, TWS_REASON_INVITATION_EXCEEDED);
                continue;
            }
            msg->peer_address = slot->peer_address;
            bool delivered = true;
            // Only a connection the thread has not yet seen signed on can have its first frame
            // held.
            if (slot->signed_on == 0 &&
                tcp_nw_info_first_frame(server, slot, msg, &delivered, logger) != EA_SUCCESS)
                return EA_ERROR;
            if (!delivered)
                continue;
            if (queue_append(data_queue, msg) != EA_SUCCESS)
            {
                EA_LOG(logger, EA_LEVEL_SYSTEM_ERROR, "queue_append failed");
                message_destroy(msg);
                return EA_ERROR;
            }
            // Example with a limit of 3: the third delivered frame stops the pass and saves its
            // position, so the next wake-up resumes with the next connection.
            if (++frames >= receive_batch_limit)
            {
                server->resume_position = position;
                return EA_SUCCESS;
            }
        }
        else if (status == TCP_NW_HANDLE_CONNECTION_LOST)
        {
            if (tcp_nw_info_lose(server, slot, reason, disconnect_queue, logger) != EA_SUCCESS)
                return EA_ERROR;
        }
        else if (status == EA_ERROR)
        {
            EA_LOG(logger, EA_LEVEL_SYSTEM_ERROR, "tcp_nw_handle_recv failed");
            return EA_ERROR;
        }
    }
    // A full pass leaves resume_position at in_use_count, which tcp_nw_info_get_elements reads as
    // a finished cycle.
    server->resume_position = server->in_use_count;
    // EA_VALID tells the caller that nothing was delivered in this pass.
    return frames > 0 ? EA_SUCCESS : EA_VALID;
}

// The slot a record names, or null (logged) when the index is out of range or the handle
// is not the slot's current one.
static tcp_nw_handle *tcp_nw_info_slot_of(tcp_nw_info *server, const message *msg)
{
    // The handle check keeps a record meant for an earlier connection in a reused slot away from
    // its successor.
    if (msg->workstation_index >= server->max_clients)
        return nullptr;
    tcp_nw_handle *slot = &server->tcp_nw_handle_list[msg->workstation_index];
    if (slot->network_handle == TCP_NW_HANDLE_FREE || slot->network_handle != msg->workstation_network_handle)
        return nullptr;
    return slot;
}

ea_status tcp_nw_info_send_mesg(tcp_nw_info *server, message *msg, queue *notifications,
                                logger_object *logger)
{
    // Stale or out-of-range records are destroyed and reported as EA_VALID, because the connection
    // they were meant for is already gone.
    if (msg->workstation_index >= server->max_clients)
    {
        EA_LOG(
            logger, EA_LEVEL_BUSINESS_ERROR,
            "Received message with invalid tws index [%u]. Maximum tws index is [%u]. Hence discarding the message. Sequence number [%lu]",
            msg->workstation_index, server->max_clients, static_cast<unsigned long>(msg->sequence_number));
        message_destroy(msg);
        return EA_VALID;
    }
    tcp_nw_handle *slot = tcp_nw_info_slot_of(server, msg);
    if (slot == nullptr)
    {
        EA_LOG(
            logger, EA_LEVEL_BUSINESS_ERROR,
            "The tws nw handle [%d] in message for tws index [%u] does not match with tws nw handle [%d] in the client list. Discarding message. Sequence number [%lu]",
            msg->workstation_network_handle, msg->workstation_index,
            server->tcp_nw_handle_list[msg->workstation_index].network_handle,
            static_cast<unsigned long>(msg->sequence_number));
        message_destroy(msg);
        return EA_VALID;
    }
    // An invitation resets received_count, so the connection may send invitation_count more
    // frames.
    if (msg->tag == CLIENT_INVITATION_MESSAGE)
    {
        EA_LOG_HELD(tcp_nw_handle_held(slot), logger, EA_LEVEL_ACTIVITY,
                    "Sending client invitation for handle [%d] and index [%u]", slot->network_handle,
                    msg->workstation_index);
        slot->received_count = 0;
    }
    // total_pending is kept equal to the sum of every slot's pending_count by taking the slot's
    // share out before the send and adding it back after.
    server->total_pending -= slot->pending_count;
    ea_status status = tcp_nw_handle_send(slot, TCP_NW_HANDLE_QUEUE_MESSAGE, msg, &slot->pending_count,
                                          notifications, logger);
    server->total_pending += slot->pending_count;
    if (status == EA_ERROR)
    {
        EA_LOG(logger, EA_LEVEL_SYSTEM_ERROR, "tcp_nw_handle_send return EA_ERROR");
        return EA_ERROR;
    }
    return EA_VALID;
}

ea_status tcp_nw_info_send_pending(tcp_nw_info *server, queue *disconnect_queue, queue *notifications,
                                   logger_object *logger)
{
    // The cheap check skips the walk when nothing is queued anywhere.
    if (server->total_pending == 0)
        return EA_SUCCESS;
    for (uint16_t i = 0; i < server->in_use_count; ++i)
    {
        tcp_nw_handle *slot = server->valid_client_list[i];
        if (slot->pending_count <= 0)
            continue;
        server->total_pending -= slot->pending_count;
        ea_status status = tcp_nw_handle_send(slot, TCP_NW_HANDLE_SEND_PENDING, nullptr, &slot->pending_count,
                                              notifications, logger);
        server->total_pending += slot->pending_count;
        if (status == EA_ERROR)
        {
            EA_LOG(logger, EA_LEVEL_SYSTEM_ERROR, "tcp_nw_handle_send failed");
            return EA_ERROR;
        }
        // The socket check keeps a connection that is already reported from being reported again:
        // raise_disconnect invalidates the socket, while the queue stays counted until the slot is
        // deleted.
        if (slot->client_sockfd != EA_INVALID_SOCKET && slot->pending_count > server->pending_limit)
        {
            uint16_t index = static_cast<uint16_t>(slot - server->tcp_nw_handle_list);
            EA_LOG(
                logger, EA_LEVEL_EVENT,
                "Disconnecting the client with nw handle [%d] and tws index [%u] as number of pending messages [%d] exceeded the threshold value [%d]",
                slot->network_handle, index, slot->pending_count, server->pending_limit);
            if (tcp_nw_info_raise_disconnect(server, slot, TWS_REASON_TOO_MANY_PENDING, disconnect_queue,
                                             logger) != EA_SUCCESS)
                return EA_ERROR;
        }
    }
    if (server->total_pending == 0)
    {
        EA_LOG(logger, EA_LEVEL_DEBUG, "All pending messages sent");
        return EA_SUCCESS;
    }
    EA_LOG(logger, EA_LEVEL_DEBUG, "Some messages still pending");
    return EA_VALID;
}

// Whether the host link and the gateway can take more traffic from this connection now. A
// gateway that stops takes none: its workstations keep what they have not sent.
static bool tcp_nw_info_may_invite(const tcp_nw_info *server, const tcp_nw_handle *slot, uint16_t index)
{
    // 0xFFFF means the connection is not bound to a link yet. A closed socket gets no invitation
    // either.
    if (slot->link_index == TCP_NW_HANDLE_NO_LINK || slot->client_sockfd == EA_INVALID_SOCKET)
        return false;
    if (server->stopping_flag != nullptr && ea_flag_get(server->stopping_flag) != 0)
        return false;
    // The recovery and invitation flags are per link. The logoff flag is per workstation index,
    // and the abnormal-state flag is one for the whole gateway.
    uint16_t link = slot->link_index;
    return ea_flag_get(&server->allow_invitations_flag[link]) == 1 &&
           ea_flag_get(&server->recovery_queue_overflow[link]) == 0 &&
           ea_flag_get(&server->session_recovery_flag[link]) == 0 &&
           ea_flag_get(server->abnormal_state_flag) == 0 &&
           ea_flag_get(&server->user_logoff_in_progress[index]) == 0;
}

ea_status tcp_nw_info_send_pending_invitations(tcp_nw_info *server, queue *notifications,
                                               logger_object *logger)
{
    // There is nothing to do until some connection has used up its invitation and a template
    // exists.
    if (server->invitations_due == 0 || server->client_invitation_message == nullptr)
        return EA_SUCCESS;
    bool stayed_due = false;
    for (uint16_t i = 0; i < server->in_use_count; ++i)
    {
        tcp_nw_handle *slot = server->valid_client_list[i];
        // Only connections that have sent exactly their allowance are owed an invitation.
        if (slot->received_count != server->invitation_count)
            continue;
        uint16_t index = static_cast<uint16_t>(slot - server->tcp_nw_handle_list);
        if (!tcp_nw_info_may_invite(server, slot, index))
        {
            stayed_due = true;
            continue;
        }
        // The one template is stamped for each connection and then copied, and
        // tcp_nw_info_send_mesg takes the copy.
        server->client_invitation_message->workstation_network_handle = slot->network_handle;
        server->client_invitation_message->workstation_index = index;
        message *invitation = message_copy(server->client_invitation_message);
        if (invitation == nullptr)
        {
            EA_LOG(logger, EA_LEVEL_SYSTEM_ERROR, "Message copy failed.");
            return EA_ERROR;
        }
        ea_status sent = tcp_nw_info_send_mesg(server, invitation, notifications, logger);
        if (sent != EA_SUCCESS && sent != EA_VALID)
        {
            EA_LOG(logger, EA_LEVEL_SYSTEM_ERROR, "tcp_nw_info_send_mesg returned %s for Invitation Message",
                   tcp_nw_info_send_result_name(sent));
            return EA_ERROR;
        }
        // Cleared after any invitation is sent. stayed_due puts it back when some owed connection
        // could not be invited now.
        server->invitations_due = 0;
    }
    if (stayed_due)
        server->invitations_due = 1;
    return EA_SUCCESS;
}

// The connection a control record names by slot and handle, or null (logged) when the
// slot is out of range or holds another connection now.
static tcp_nw_handle *tcp_nw_info_addressed_slot(tcp_nw_info *server, const message *msg,
                                                 logger_object *logger)
{
    // Lines about a record that names no current connection go the way of that connection's.
    log_hold_entry *held = log_hold_of_record(server->held_lines, msg);
    // Out-of-range index: the record is ignored and the caller gets null.
    if (msg->workstation_index >= server->max_clients)
    {
        EA_LOG_HELD(
            held, logger, EA_LEVEL_EVENT,
            "Received message with invalid tws index [%u]. Maximum tws index is [%u]. Hence ignoring the message.",
            msg->workstation_index, server->max_clients);
        return nullptr;
    }
    tcp_nw_handle *slot = tcp_nw_info_slot_of(server, msg);
    if (slot == nullptr)
        EA_LOG_HELD(
            held, logger, EA_LEVEL_BUSINESS_ERROR,
            "The tws nw handle [%d] in message for tws index [%u] does not match with tws nw handle [%d] in the client list. Ignoring message.",
            msg->workstation_network_handle, msg->workstation_index,
            server->tcp_nw_handle_list[msg->workstation_index].network_handle);
    return slot;
}

// One non-blocking attempt to write what is queued on a connection about to close.
// Journal-download requests met while packing have no one left to serve them.
static void tcp_nw_info_flush_before_close(tcp_nw_handle *slot, logger_object *logger)
{
    // A temporary queue catches journal-download records, so nothing is handed to a consumer. The
    // local pending count leaves the server's totals alone, and what cannot be written now is
    // discarded when the slot is removed.
    queue *notifications = queue_create();
    if (notifications == nullptr)
        return;
    int32_t pending = 0;
    tcp_nw_handle_send(slot, TCP_NW_HANDLE_SEND_PENDING, nullptr, &pending, notifications, logger);
    // Each caught record is logged and destroyed.
    while (message *orphan = static_cast<message *>(queue_remove_head(notifications)))
    {
        EA_LOG(logger, EA_LEVEL_BUSINESS_ERROR,
               "Discarding message with tag [%u] of the closing connection with handle [%d]", orphan->tag,
               slot->network_handle);
        message_destroy(orphan);
    }
    queue_destroy(notifications);
}

// Who ended a connection whose sign-on was under way, as the user session layer judged it.
static tcp_nw_end tcp_nw_info_end_of(const message *msg)
{
    // Only a record flagged as a failed sign-on charges the end to its party. Every other end is
    // charged to no one.
    return (msg->flags & MESSAGE_FLAG_SIGN_ON_FAILED) != 0 ? TCP_NW_END_FAILED : TCP_NW_END_NOBODY;
}

// A record naming no current connection is ignored with EA_VALID. Otherwise the socket is flushed
// once, closed and marked invalid before the slot is freed.
ea_status tcp_nw_info_disconnect_client(tcp_nw_info *server, message *msg, logger_object *logger)
{
    tcp_nw_handle *slot = tcp_nw_info_addressed_slot(server, msg, logger);
    if (slot == nullptr)
        return EA_VALID;
    if (slot->client_sockfd != EA_INVALID_SOCKET)
    {
        // What the session layer queued before the logoff (a refused sign-on's response,
        // for one) leaves before the connection closes, as far as the socket takes it now.
        tcp_nw_info_flush_before_close(slot, logger);
        ea_closesocket(slot->client_sockfd);
    }
    slot->client_sockfd = EA_INVALID_SOCKET;
    if (tcp_nw_info_remove(server, msg->workstation_index, tcp_nw_info_end_of(msg), logger) != EA_SUCCESS)
    {
        EA_LOG(logger, EA_LEVEL_SYSTEM_ERROR, "tcp_nw_info_del_client failed");
        return EA_ERROR;
    }
    return EA_SUCCESS;
}

// Ends the connection as nobody's doing, so no failed sign-on is charged.
ea_status tcp_nw_info_del_client(tcp_nw_info *server, uint16_t workstation_index, logger_object *logger)
{
    return tcp_nw_info_remove(server, workstation_index, TCP_NW_END_NOBODY, logger);
}

// Frees the slot; a sign-on under way that ends so is charged to its party when `end` says
// it failed, and one whose user the host accepted just before its connection went is counted
// signed on.
static ea_status tcp_nw_info_remove(tcp_nw_info *server, uint16_t workstation_index, tcp_nw_end end,
                                    logger_object *logger)
{
    // The handle is kept before the reset, because the book and the hold are told about this
    // connection by its old handle.
    tcp_nw_handle *slot = &server->tcp_nw_handle_list[workstation_index];
    const int32_t handle = slot->network_handle;
    log_hold_entry *held = tcp_nw_handle_held(slot);
    if (handle != TCP_NW_HANDLE_FREE)
    {
        const uint32_t now = ea_get_tick_count();
        // A sign-on the book recorded but this thread has not yet seen is counted as signed on
        // first, so the policy hears of the end of a signed-on connection.
        if (slot->signed_on == 0 &&
            connection_book_verdict(server->book, workstation_index, handle) == CONNECTION_SIGNED_ON)
            tcp_nw_info_signed_on(server, workstation_index, slot->serial, now, __func__, logger);
        tcp_nw_info_ended(server, workstation_index, slot->serial, end, now, __func__, logger);
    }
    // A first frame still parked never reaches the session layer.
    if (slot->parked != nullptr)
    {
        EA_LOG_HELD(
            held, logger, EA_LEVEL_EVENT,
            "Discarding the first frame of tws nw handle [%d], which waited in the gateway, sequence number [%lu]",
            handle, static_cast<unsigned long>(slot->parked->sequence_number));
        message_destroy(slot->parked);
        slot->parked = nullptr;
    }
    server->total_pending -= slot->pending_count;
    // Records of a batch in flight are destroyed along with the slot.
    for (uint16_t i = 0; i < slot->batch_record_count; ++i)
    {
        message *sent = slot->last_sent_message[i];
        if (sent == nullptr)
            continue;
        EA_LOG_HELD(held, logger, EA_LEVEL_EVENT,
                    "Discarding message with th nw handle [%d], sequence number [%lu]",
                    sent->workstation_network_handle, static_cast<unsigned long>(sent->sequence_number));
        message_destroy(sent);
        slot->last_sent_message[i] = nullptr;
    }
    // The send queue is emptied, because tcp_nw_handle_reset requires an empty queue.
    while (message *queued = static_cast<message *>(queue_remove_head(slot->send_queue)))
    {
        EA_LOG_HELD(held, logger, EA_LEVEL_EVENT,
                    "Discarding message with tws nw handle [%d], tws index [%u]. sequence number [%lu]",
                    queued->workstation_network_handle, queued->workstation_index,
                    static_cast<unsigned long>(queued->sequence_number));
        message_destroy(queued);
    }
    if (slot->client_sockfd != EA_INVALID_SOCKET)
        ea_closesocket(slot->client_sockfd);
    tcp_nw_handle_reset(slot);
    // The in-use list is closed up in order. Example: [A, B, C, D] without B becomes [A, C, D]
    // with a count of 3.
    for (uint16_t i = 0; i < server->in_use_count; ++i)
    {
        if (server->valid_client_list[i] != slot)
            continue;
        for (uint16_t j = i; j + 1 < server->in_use_count; ++j)
            server->valid_client_list[j] = server->valid_client_list[j + 1];
        server->valid_client_list[--server->in_use_count] = nullptr;
        break;
    }
    EA_LOG_HELD(held, logger, EA_LEVEL_EVENT, "Deleted the network handle at index [%d]", workstation_index);
    // The connection has left: what was held about it goes the way of a connection that
    // ended without signing on.
    connection_book_closed(server->book, workstation_index, handle);
    log_hold_end_slot(server->held_lines, workstation_index, handle, 0);
    return EA_SUCCESS;
}

// The link range is checked before the slot, giving EA_NOT_FOUND. A stale slot gives EA_VALID.
ea_status tcp_nw_info_update_index(tcp_nw_info *server, message *msg, uint16_t number_of_links,
                                   logger_object *logger)
{
    if (msg->link_index >= number_of_links)
    {
        EA_LOG(
            logger, EA_LEVEL_BUSINESS_ERROR,
            "Received invalid link index [%u] tws nw handle[%d] in the message. Hence not updating link index.",
            msg->link_index, msg->workstation_network_handle);
        return EA_NOT_FOUND;
    }
    tcp_nw_handle *slot = tcp_nw_info_addressed_slot(server, msg, logger);
    if (slot == nullptr)
        return EA_VALID;
    slot->link_index = msg->link_index;
    EA_LOG_HELD(tcp_nw_handle_held(slot), logger, EA_LEVEL_EVENT,
                "Link index [%u] added for tws network handle [%d]", msg->link_index,
                msg->workstation_network_handle);
    return EA_SUCCESS;
}

// The reason a connection no longer deserves its slot, or 0.
static uint16_t tcp_nw_info_idle_reason(const tcp_nw_info *server, const tcp_nw_handle *slot, uint32_t now)
{
    // A missed sign-on wins over an unfinished frame when both apply.
    if (slot->signed_on == 0 && tcp_nw_admission_unsigned_ms(server->admission, slot->index, slot->serial,
                                                             now) >= TCP_NW_INFO_SIGN_ON_TIMEOUT_MS)
        return TWS_REASON_SIGN_ON_TIMEOUT;
    if (slot->frame_start_tick != 0 &&
        ea_get_tick_difference(now, slot->frame_start_tick) >= TCP_NW_INFO_PARTIAL_FRAME_TIMEOUT_MS)
        return TWS_REASON_PARTIAL_FRAME_TIMEOUT;
    return 0;
}

// Runs at most once per idle-check interval. Connections whose socket is closed are already
// reported and are skipped.
ea_status tcp_nw_info_check_idle_clients(tcp_nw_info *server, queue *disconnect_queue, logger_object *logger)
{
    uint32_t now = ea_get_tick_count();
    if (server->last_idle_check != 0 &&
        ea_get_tick_difference(now, server->last_idle_check) < TCP_NW_INFO_IDLE_CHECK_INTERVAL_MS)
        return EA_SUCCESS;
    server->last_idle_check = now;
    for (uint16_t position = 0; position < server->in_use_count; ++position)
    {
        tcp_nw_handle *slot = server->valid_client_list[position];
        if (slot->client_sockfd == EA_INVALID_SOCKET)
            continue;
        uint16_t reason = tcp_nw_info_idle_reason(server, slot, now);
        if (reason == 0)
            continue;
        uint16_t index = slot->index;
        EA_LOG_HELD(
            tcp_nw_handle_held(slot), logger, EA_LEVEL_BUSINESS_ERROR,
            "Disconnecting client with tws nw handle [%d] and tws index [%u], as it %s within [%u] ms",
            slot->network_handle, index,
            reason == TWS_REASON_SIGN_ON_TIMEOUT ? "did not sign on" : "did not complete its frame",
            static_cast<unsigned>(reason == TWS_REASON_SIGN_ON_TIMEOUT
                                      ? TCP_NW_INFO_SIGN_ON_TIMEOUT_MS
                                      : TCP_NW_INFO_PARTIAL_FRAME_TIMEOUT_MS));
        if (tcp_nw_info_raise_disconnect(server, slot, reason, disconnect_queue, logger) != EA_SUCCESS)
            return EA_ERROR;
        EA_LOG_HELD(
            tcp_nw_handle_held(slot), logger, EA_LEVEL_EVENT,
            "Sent CLIENT_DISCONNECTED notification for tws nw handle [%d] and tws index [%u]. reason code [%d]",
            slot->network_handle, index, reason);
    }
    return EA_SUCCESS;
}

// The first frames the admission policy lets go on now, to the session layer; each
// connection's next frames are read again.
static ea_status tcp_nw_info_release_frames(tcp_nw_info *server, queue *data_queue, logger_object *logger)
{
    // Released frames come in batches of 64 until the policy releases none.
    uint16_t indices[64];
    uint16_t released = 0;
    const uint32_t now = ea_get_tick_count();
    while ((released = tcp_nw_admission_released(server->admission, now, indices, 64)) > 0)
    {
        for (uint16_t i = 0; i < released; ++i)
        {
            tcp_nw_handle *slot = &server->tcp_nw_handle_list[indices[i]];
            message *frame = slot->parked;
            slot->parked = nullptr;
            // A frame whose connection closed meanwhile is destroyed instead of delivered.
            if (frame == nullptr || slot->client_sockfd == EA_INVALID_SOCKET)
            {
                if (frame != nullptr)
                    message_destroy(frame);
                continue;
            }
            EA_LOG_HELD(tcp_nw_handle_held(slot), logger, EA_LEVEL_ACTIVITY,
                        "The first frame of tws nw handle [%d] goes on, sequence number [%lu]",
                        slot->network_handle, static_cast<unsigned long>(frame->sequence_number));
            if (queue_append(data_queue, frame) != EA_SUCCESS)
            {
                EA_LOG(logger, EA_LEVEL_SYSTEM_ERROR, "queue_append failed");
                message_destroy(frame);
                return EA_ERROR;
            }
            // Readable again: what came meanwhile wakes the next wait.
            if (tcp_nw_info_select(server, slot->client_sockfd, EA_FD_READ | EA_FD_CLOSE, logger) !=
                EA_SUCCESS)
                return EA_ERROR;
        }
    }
    return EA_SUCCESS;
}

// The order matters. Sign-ons are noted first, so the policy's release and seating below see them.
// Released frames are delivered before the line is served, and the held lines and standing file
// come last.
ea_status tcp_nw_info_watch_connections(tcp_nw_info *server, queue *data_queue, uint32_t *refused,
                                        const char *routine, logger_object *logger)
{
    const uint32_t now = ea_get_tick_count();
    for (uint16_t position = 0; position < server->in_use_count; ++position)
    {
        tcp_nw_handle *slot = server->valid_client_list[position];
        if (slot->signed_on == 0 &&
            connection_book_verdict(server->book, slot->index, slot->network_handle) == CONNECTION_SIGNED_ON)
        {
            // Set before the policy is told, so later passes neither read the book again nor hold
            // this connection's lines.
            slot->signed_on = 1;
            tcp_nw_info_signed_on(server, slot->index, slot->serial, now, routine, logger);
            // The lines held about the connection are released when this thread first sees its
            // sign-on.
            log_hold_of_slot(server->held_lines, slot->index, slot->network_handle, slot->peer_address);
        }
    }
    if (tcp_nw_info_release_frames(server, data_queue, logger) != EA_SUCCESS)
        return EA_ERROR;
    tcp_nw_info_leave_gone(server, logger);
    bool unused = false;
    if (tcp_nw_info_serve_line(server, TCP_NW_ADMISSION_NO_WAITER, &unused, logger) != EA_SUCCESS)
        return EA_ERROR;
    *refused += server->refused_waiting;
    server->refused_waiting = 0;
    log_hold_pass(server->held_lines, routine, logger);
    tcp_nw_info_write_standing(server, routine, logger, false);
    return EA_SUCCESS;
}

// Ends the holds of sockets still seated or waiting (reason 0) while their sockets stay open for
// tcp_nw_info_destroy. Everyone sent away is refused now, and the standing file is written at
// once.
void tcp_nw_info_stop_lines(tcp_nw_info *server, const char *routine, logger_object *logger)
{
    server->held_lines->routine = routine;
    server->held_lines->logger = logger;
    const uint32_t waiting = queue_get_count(server->pending_sockets);
    for (uint32_t i = 0; i < waiting; ++i)
    {
        tcp_nw_pending *pending = tcp_nw_info_pending_at(server, i);
        log_hold_ended(pending->held, 0);
        pending->held = nullptr;
    }
    for (uint16_t i = 0; i < server->admission->waiter_capacity; ++i)
    {
        if (server->admission->waiters[i].used == 0)
            continue;
        log_hold_ended(server->waiting[i].held, 0);
        server->waiting[i].held = nullptr;
    }
    for (uint16_t i = 0; i < server->sent_away_count; ++i)
        tcp_nw_info_refuse(server, &server->sent_away[i], TCP_NW_REFUSAL_CROWDED, logger);
    server->sent_away_count = 0;
    log_hold_stop(server->held_lines, routine, logger);
    tcp_nw_info_write_standing(server, routine, logger, true);
}

// Says a folded count of first frames that waited or newcomers refused, by their fold code,
// `who` naming the party ("from IP [a]", "of user [u]", or the others together).
static void tcp_nw_info_say_more(const tcp_nw_info *server, const char *routine, logger_object *logger,
                                 uint8_t code, uint32_t count, const char *who)
{
    // Codes under TCP_NW_HOLD_KINDS are holds. Higher codes are refusals, shifted back by that
    // offset.
    if (code < TCP_NW_HOLD_KINDS)
    {
        EA_LOG_IN(routine, logger, EA_LEVEL_EVENT, "[%u] more sign-ons %s waited in the gateway, %s", count,
                  who, tcp_nw_info_hold_reason(code));
        return;
    }
    char reason[160] = "";
    tcp_nw_info_refusal_reason(server, code - TCP_NW_HOLD_KINDS, reason, sizeof(reason));
    EA_LOG_IN(routine, logger, EA_LEVEL_EVENT, "[%u] more connections %s were refused, %s", count, who,
              reason);
}

// With `all`, every folded count is said now instead of only those that are due.
void tcp_nw_info_report_holds(tcp_nw_info *server, const char *routine, logger_object *logger, bool all)
{
    const uint32_t now = ea_get_tick_count();
    tcp_nw_folded due[TCP_NW_INFO_HOLD_LINE_KEYS];
    const uint32_t count = tcp_nw_folds_due(server->hold_folds, now, all, 0, due, TCP_NW_INFO_HOLD_LINE_KEYS);
    for (uint32_t i = 0; i < count; ++i)
    {
        const uint8_t code = static_cast<uint8_t>(due[i].code);
        char who[48] = "";
        if (tcp_nw_info_hold_of_user(code))
            snprintf(who, sizeof(who), "of user [%u]", due[i].user_id);
        else
        {
            char address[TCP_NW_INFO_ADDRESS_SIZE] = "";
            ea_inet_ntoa(due[i].address, address, sizeof(address));
            snprintf(who, sizeof(who), "from IP [%s]", address);
        }
        tcp_nw_info_say_more(server, routine, logger, code, due[i].count, who);
    }
    // Counts folded without a key of their own are said together, per code.
    for (uint8_t code = TCP_NW_HOLD_USER; code < TCP_NW_INFO_LINE_KINDS; ++code)
    {
        log_fold *others = &server->hold_others[code];
        const uint32_t more = all ? log_fold_due_now(others) : log_fold_due(others);
        if (more > 0)
            tcp_nw_info_say_more(server, routine, logger, code, more,
                                 tcp_nw_info_hold_of_user(code) ? "of other users"
                                                                : "from other IP addresses");
    }
    // The marks the policy dropped for want of room, once a second while it goes on.
    const tcp_nw_marks *marks = server->admission->marks;
    // Said only when a count moved since the last line, at most once a second unless `all`. The
    // stored tick is never 0, since 0 means never said.
    if ((marks->forgotten != server->marks_forgotten_said ||
         marks->not_made != server->marks_not_made_said) &&
        (all || server->marks_said_tick == 0 ||
         ea_get_tick_difference(now, server->marks_said_tick) >= LOG_FOLD_SECOND_MS))
    {
        server->marks_said_tick = now != 0 ? now : 1;
        EA_LOG_IN(
            routine, logger, EA_LEVEL_EVENT,
            "The workstation server forgot [%llu] users' failed sign-ons or paces for want of room ([%llu] in all), and could not remember [%llu] connections ([%llu] in all)",
            static_cast<unsigned long long>(marks->forgotten - server->marks_forgotten_said),
            static_cast<unsigned long long>(marks->forgotten),
            static_cast<unsigned long long>(marks->not_made - server->marks_not_made_said),
            static_cast<unsigned long long>(marks->not_made));
        server->marks_forgotten_said = marks->forgotten;
        server->marks_not_made_said = marks->not_made;
    }
}

// Only a real user id, neither 0 nor UINT32_MAX, that is not already in a spell for this reason
// draws on the naming budget. When fewer than 2000 units remain, the event loses its name and is
// folded under user 0. Returns true unless the event was only counted.
bool tcp_nw_info_unsigned_event(tcp_nw_info *server, uint16_t reason_code, uint32_t *user_id)
{
    const uint32_t now = ea_get_tick_count();
    const bool named_user = *user_id != 0 && *user_id != UINT32_MAX;
    if (named_user && !tcp_nw_folds_in_spell(server->event_folds, reason_code, 0, *user_id, now))
    {
        // A name is two units of a budget that comes back at one a second.
        const int32_t names = std::min<int32_t>(server->max_clients, TCP_NW_INFO_NAMES_AT_ONCE);
        const tcp_nw_budget_rules rules = {names * 2000, 1};
        if (tcp_nw_budget_now(&server->names, rules, now) < 2000)
            *user_id = 0;
        else
        {
            tcp_nw_budget_spend(&server->names, rules, now);
            tcp_nw_budget_spend(&server->names, rules, now);
        }
    }
    return tcp_nw_folds_admit(server->event_folds, reason_code, 0, *user_id, now) != TCP_NW_FOLD_COUNTED;
}

// The refusal reason 11013 is left out of this report.
uint32_t tcp_nw_info_unsigned_events_due(tcp_nw_info *server, tcp_nw_folded *due, uint32_t max, bool all)
{
    // Refusals have their own report (tcp_nw_info_refusal_events) until the stop.
    return tcp_nw_folds_due(server->event_folds, ea_get_tick_count(), all, TWS_REASON_MAX_CONNECTIONS, due,
                            max);
}

// *folded is the count due for the refusal key right now. Each of `refused` refusals is then
// admitted once, and *at_once counts those the folds let through immediately.
void tcp_nw_info_refusal_events(tcp_nw_info *server, uint32_t refused, uint32_t *at_once, uint32_t *folded)
{
    const uint32_t now = ea_get_tick_count();
    *folded = tcp_nw_folds_due_of(server->event_folds, TWS_REASON_MAX_CONNECTIONS, 0, 0, now);
    *at_once = 0;
    for (uint32_t i = 0; i < refused; ++i)
        *at_once += tcp_nw_folds_admit(server->event_folds, TWS_REASON_MAX_CONNECTIONS, 0, 0, now) !=
                            TCP_NW_FOLD_COUNTED
                        ? 1
                        : 0;
}

// An out-of-range index counts as signed on (false). Otherwise anything the book does not record
// as signed on, including a handle it does not know, counts as unsigned.
bool tcp_nw_info_is_unsigned(tcp_nw_info *server, const message *msg)
{
    if (msg->workstation_index >= server->max_clients)
        return false;
    return connection_book_verdict(server->book, msg->workstation_index, msg->workstation_network_handle) !=
           CONNECTION_SIGNED_ON;
}
