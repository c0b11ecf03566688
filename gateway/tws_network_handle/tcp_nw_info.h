// tcp_nw_info: the gateway's TCP server for trader workstations. It listens on one
// address, holds accepted sockets until the box communication module says whether new
// connections are admitted, gives each admitted connection a slot (its workstation index)
// and a network handle, reads frames from the connections in turn, queues outgoing
// records on the connection a record names, and invites each workstation to send its next
// FLOW_CONTROL_COUNT frames only while the host link serving it can take the traffic.
// The workstation network thread is the only thread that touches it.
#pragma once

#include <cstdint>

#include "common/ea_file.h"
#include "common/ea_status.h"
#include "gateway/runtime/ea_flag.h"
#include "gateway/shared/connection_book.h"
#include "gateway/shared/log_fold.h"
#include "gateway/shared/log_hold.h"
#include "gateway/tws_network_handle/tcp_nw_admission.h"
#include "gateway/tws_network_handle/tcp_nw_folds.h"
#include "gateway/tws_network_handle/tcp_nw_handle.h"

struct ea_sync_info;
struct logger_object;
struct message;
struct queue;
struct shared_queue;

enum
{
    TCP_NW_INFO_ADDRESS_SIZE = 16,
    TCP_NW_INFO_DEFAULT_PORT = 9602,
    TCP_NW_INFO_DEFAULT_PENDING_LIMIT = 50000,
    TCP_NW_INFO_LISTEN_BACKLOG = 5,
    TCP_NW_INFO_NO_RESUME = 0xFFFF,
    // A connection holds a slot only while it uses it: it signs on within this time of its
    // admission (time its first frame waits in the gateway counted), and no part of a frame
    // waits longer for the rest.
    TCP_NW_INFO_SIGN_ON_TIMEOUT_MS = 30000,
    TCP_NW_INFO_PARTIAL_FRAME_TIMEOUT_MS = 30000,
    TCP_NW_INFO_IDLE_CHECK_INTERVAL_MS = 1000,
    TCP_NW_INFO_STANDING_SAVE_INTERVAL_MS = 1000,
    TCP_NW_INFO_GIVEN_USERS = 64, // users named in the events of slots given, a pass
    // Users named at once in the console events of connections not signed on (as many as
    // slots when fewer), then one more every 2 s: a flood cycling user ids stays a few events
    // a second.
    TCP_NW_INFO_NAMES_AT_ONCE = 16,
    // Who and why first frames wait (tcp_nw_admission.h): the pairs of address and user
    // said by name, each with its count once a second; the rest of a reason are counted together.
    TCP_NW_INFO_HOLD_LINE_KEYS = 8,
    // The reasons said in those lines: why a first frame waits, then why a newcomer is refused.
    TCP_NW_INFO_LINE_KINDS = TCP_NW_HOLD_KINDS + TCP_NW_REFUSAL_CROWDED + 1,
};

// A socket accepted and waiting: for a slot (slot TCP_NW_INFO_NO_SLOT) or, in its slot,
// for box communication's verdict.
struct tcp_nw_pending
{
    int32_t socket;
    uint32_t address;
    uint32_t accepted_tick;
    uint16_t slot;
    uint32_t serial;      // its serial in the admission policy
    log_hold_entry *held; // what is written about it until it signs on
};

enum : uint16_t
{
    TCP_NW_INFO_NO_SLOT = 0xFFFF,
};

// Operations of tcp_nw_info_process_incoming_clients.
enum : int32_t
{
    TCP_NW_INFO_ADMIT = 26,
    TCP_NW_INFO_REFUSE = 27,
};

// Results of tcp_nw_info_get_client besides 0, 203 and 10000.
enum
{
    TCP_NW_INFO_REFUSED = 10,
};

struct tcp_nw_info
{
    char listen_address[TCP_NW_INFO_ADDRESS_SIZE];
    uint16_t port;
    int32_t listen_sockfd;
    uint16_t socket_library_started;
    ea_sync_info *listener_event;
    ea_sync_info *client_event;   // shared by every connection socket
    ea_sync_info *continue_event; // always set; stands in for client_event mid-cycle
    queue *pending_sockets;       // tcp_nw_pending records: accepted, waiting for the box's verdict
    tcp_nw_handle *tcp_nw_handle_list;
    tcp_nw_handle **valid_client_list; // slots in use, in order of admission
    uint16_t in_use_count;
    uint16_t max_clients;
    int32_t next_handle;
    int32_t wrap_around;
    int32_t total_pending;
    int32_t pending_limit;
    uint16_t resume_position;
    int32_t invitation_count;
    uint32_t receive_sequence;
    message *client_invitation_message;
    ea_flag *recovery_queue_overflow; // per link
    ea_flag *allow_invitations_flag;  // per link
    ea_flag *session_recovery_flag;   // per link
    ea_flag *user_logoff_in_progress; // per user slot
    ea_flag *abnormal_state_flag;
    const ea_flag *stopping_flag; // ea_global's: no invitation once the gateway stops (none: always)
    uint16_t invitations_due;
    uint32_t last_idle_check; // tick of the last look for connections that hold a slot idle
    uint32_t last_gone_check; // tick of the last look for waiting newcomers that left
    uint32_t slots_given;     // connections closed to give their slot to a new one, not yet reported
    // Of those, the users whose first frame the gateway held (named in their event); past the
    // room here, counted in slots_given.
    uint32_t given_users[TCP_NW_INFO_GIVEN_USERS];
    uint16_t given_user_count;
    uint32_t lost_at_admission; // sockets the peer reset before their admission, not yet reported
    uint32_t refused_waiting;   // newcomers refused after they waited, not yet reported
    // Who gets a slot, and which first frames go on (tcp_nw_admission.h); the newcomers
    // waiting for a slot, by their number in the policy's line.
    tcp_nw_admission *admission;
    tcp_nw_pending *waiting;
    // Those a full line sent away, closed at the next look for waiters that left (as many as
    // the line holds; past that at once): a workstation that connects again the moment it is
    // turned away then turns a full line over once a second, not as fast as it can.
    tcp_nw_pending *sent_away;
    uint16_t sent_away_count;
    uint16_t box_notice_due; // a socket came to an empty queue of those waiting for a verdict
    // Which connection holds each slot and which signed on (shared with the threads that
    // hold their lines), and this thread's own hold of what it writes about connections.
    connection_book *book;
    log_hold *held_lines;
    // Lines about admission rounds, which serve every socket waiting at once.
    log_fold admission_lines;
    // Lines saying why first frames wait and why newcomers are refused, per reason, address
    // and user, and the rest of each reason together; the marks the policy forgot, as last
    // said.
    tcp_nw_folds *hold_folds;
    log_fold hold_others[TCP_NW_INFO_LINE_KINDS];
    uint64_t marks_forgotten_said;
    uint64_t marks_not_made_said;
    uint32_t marks_said_tick;
    // Console events about connections that have not signed on, folded per reason and user,
    // and the users that may still be named at once (one a slot, back at one every 2 s).
    tcp_nw_folds *event_folds;
    tcp_nw_budget names;
    // Where the users and addresses with standing are kept across restarts
    // (tcp_nw_info_standing_file), empty when that is not a regular file (ignored); when they
    // were last written there, and whether the last write failed (said once).
    char standing_file[EA_MAX_FILE_NAME];
    uint32_t standing_saved_tick;
    uint8_t standing_write_failed;
};

// The file of users and addresses with standing of the gateway whose configuration file is
// `config_file`, in its folder and named after it, so that no two gateways share one: the
// name less ".cfg" and "_standing.dat" ("qel_ip.cfg": "qel_ip_standing.dat"); a name without
// ".cfg" whole and ".standing.dat".
void tcp_nw_info_standing_file(const char *config_file, char *path, size_t size);

tcp_nw_info *tcp_nw_info_create(const char *config_file, uint16_t max_clients,
                                ea_flag *allow_invitations_flag, ea_flag *recovery_queue_overflow,
                                ea_flag *abnormal_state_flag, ea_flag *user_logoff_in_progress,
                                ea_flag *session_recovery_flag, logger_object *logger);
void tcp_nw_info_destroy(tcp_nw_info *server);
// PORT_NUMBER as the server listens on it (the default when the key is missing or below
// 1025), read and logged without binding it. False for a value past 65535.
bool tcp_nw_info_read_port(const char *config_file, uint16_t *port, logger_object *logger);

ea_status tcp_nw_info_start(tcp_nw_info *server, logger_object *logger);
ea_status tcp_nw_info_get_elements(tcp_nw_info *server, uint32_t receive_batch_limit, shared_queue **inputs,
                                   uint32_t input_count, uint32_t wait_time_ms, queue *data_queue,
                                   queue *disconnect_queue, uint16_t *pending_sockets, uint32_t *refused,
                                   queue **locals, logger_object *logger);
// A newcomer joins the line of those waiting for a slot, and the line is served at once: a
// free slot, the slot of a connection that has not signed on (closed at once, counted in
// slots_given), a wait for one that may come free, or a refusal (tcp_nw_admission.h). 10
// when the newcomer itself was refused at once; those refused to make room for it, or after
// they waited, are counted in refused_waiting.
ea_status tcp_nw_info_get_client(tcp_nw_info *server, uint16_t *pending_sockets, logger_object *logger);
ea_status tcp_nw_info_process_incoming_clients(tcp_nw_info *server, int32_t operation, message *msg,
                                               queue *notifications, logger_object *logger);
ea_status tcp_nw_info_add_new_client(tcp_nw_info *server, int32_t socket, int32_t *network_handle,
                                     uint16_t *workstation_index, logger_object *logger);
ea_status tcp_nw_info_get_new_handle(tcp_nw_info *server, int32_t *network_handle, logger_object *logger);
ea_status tcp_nw_info_recv_mesg(tcp_nw_info *server, queue *data_queue, uint32_t receive_batch_limit,
                                queue *disconnect_queue, logger_object *logger);
ea_status tcp_nw_info_get_client_status(tcp_nw_info *server, uint16_t workstation_index,
                                        logger_object *logger);
ea_status tcp_nw_info_send_mesg(tcp_nw_info *server, message *msg, queue *notifications,
                                logger_object *logger);
ea_status tcp_nw_info_send_pending(tcp_nw_info *server, queue *disconnect_queue, queue *notifications,
                                   logger_object *logger);
ea_status tcp_nw_info_send_pending_invitations(tcp_nw_info *server, queue *notifications,
                                               logger_object *logger);
ea_status tcp_nw_info_disconnect_client(tcp_nw_info *server, message *msg, logger_object *logger);
ea_status tcp_nw_info_del_client(tcp_nw_info *server, uint16_t workstation_index, logger_object *logger);
ea_status tcp_nw_info_update_index(tcp_nw_info *server, message *msg, uint16_t number_of_links,
                                   logger_object *logger);
// At most once a second: closes every connection that has not signed on (nor sent its
// sign-on on) within 30 s of its admission, or has held part of a frame for 30 s, each with a
// CLIENT_DISCONNECTED record on the disconnect queue (so the user session layer and the console hear of it).
// 0 or 10000.
ea_status tcp_nw_info_check_idle_clients(tcp_nw_info *server, queue *disconnect_queue, logger_object *logger);

// Every pass: the connections the book says signed on (what was held about them is
// written), the first frames that may now go on (to `data_queue`), the newcomers waiting for
// a slot, the held lines' verdicts and counts. 0 or 10000.
// Newcomers refused since the last pass, but for those get_client returned, are added to
// *refused.
ea_status tcp_nw_info_watch_connections(tcp_nw_info *server, queue *data_queue, uint32_t *refused,
                                        const char *routine, logger_object *logger);
// At the thread's stop: the sockets still waiting and every connection still held count as
// ended, every count due is written now, and so is the file of standing.
void tcp_nw_info_stop_lines(tcp_nw_info *server, const char *routine, logger_object *logger);

// The console events due for refused connections, `refused` more of them just now: the
// first after a quiet second is raised at once with its usual event (*at_once 1); the later
// ones are counted and, a second after the last event, raised as one event whose extra
// info says how many (*folded, 0 when none is due).
void tcp_nw_info_refusal_events(tcp_nw_info *server, uint32_t refused, uint32_t *at_once, uint32_t *folded);

// Writes under `routine` the counts of first frames that waited in the gateway beyond the
// first of a spell, and what the policy's marks forgot, once a second (with `all`, now).
void tcp_nw_info_report_holds(tcp_nw_info *server, const char *routine, logger_object *logger, bool all);

// Console events about connections that have not signed on are folded so, one fold per
// reason code and user id (0 for a connection that named no user): true when an event of
// this pair is to be raised now, false when it is counted instead. A user not in a spell of
// its own is named only while names are left (16, or as many as slots when fewer, back at one
// every 2 s); past them *user_id becomes 0 and the event goes with those of connections that
// named none.
bool tcp_nw_info_unsigned_event(tcp_nw_info *server, uint16_t reason_code, uint32_t *user_id);
// The folded events due now, at most `max`; the number filled. With `all`, every count
// still open is due (the thread's stop).
uint32_t tcp_nw_info_unsigned_events_due(tcp_nw_info *server, tcp_nw_folded *due, uint32_t max, bool all);

// Whether a record that the session layer sends down (DROP_CLIENT, USER_LOGOFF_FLUSH) is
// about a connection on which no user signed on (the host never accepted its sign-on), as
// the connection book says, whether the connection still holds its slot or not.
bool tcp_nw_info_is_unsigned(tcp_nw_info *server, const message *msg);

// The workstation network thread (tws_nw_handler_thread.cpp); its argument record is
// tws_nw_handler_thread_args (tws_nw_handler_thread.h).
uint32_t tws_nw_handler_thread(void *argument);
