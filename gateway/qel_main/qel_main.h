// Pieces of the gateway's main that tests drive directly.
#pragma once

#include <cstdint>
#include <ctime>

#include "common/ea_status.h"
#include "gateway/shared/stop_drain.h"

struct ea_global;
struct logger_object;
struct logger_object_container;
struct queue;
struct shared_queue;

// Sends standard output (1), error (2) or both (3) to the file, appending.
ea_status redirect_output(const char *file_name, int which);

// Writes the run-time parameter block to the logger.
void print_runtime_parameters(ea_global *global, logger_object *logger);

// The daily roll: when the local day of the year of `now` differs from *noted_day, the
// loggers move to the new day, main's logger reopens, the parameters are printed again,
// every thread's day flag is set and the new day is noted. True when it rolled.
bool qel_main_roll_day(time_t now, int *noted_day, logger_object_container *loggers,
                       logger_object *main_logger, ea_global *global);

// Local day of the year of a time, or -1.
int qel_main_day_of_year(time_t now);

// The watch of the FIX acceptor on each pass of main's loop: true, with a level 0 line
// and the shutdown flag raised, when the acceptor has stopped or its thread has ended on
// its own (no FIX client can reach the gateway any more); the gateway then stops in order
// and exits with 10000.
bool qel_main_fix_acceptor_lost(ea_global *global, logger_object *logger);

// The exit code from the threads' exit values: 10000 wins over 10001, which wins over 0.
int32_t qel_main_exit_code(const int32_t *exit_values, uint32_t count);

// Records in the shared queues that carry members' requests and the host's answers.
uint32_t qel_main_records_on_roads(shared_queue *const *queues);

// The quiet phase of an ordered stop (stop_drain.h): looks at the roads' queues and what the
// stages hold, then calls `pause`, which waits until the next look and gives false when the
// gateway must stop at once (a thread ended), until the roads drained or `bound_ms` passed.
// Logs how it ended; STOP_DRAIN_GOING when `pause` cut it short.
stop_drain_verdict qel_main_quiet_phase(shared_queue *const *queues, const stop_drain_holds *holds,
                                        uint32_t quiet_span_ms, uint32_t bound_ms,
                                        bool (*pause)(void *context), void *context, logger_object *logger);

// Once every thread has ended: moves whatever is still queued into the local queue and frees
// it, with a line for each record of a member's request or answer left on a road.
void qel_main_drain_queues(ea_global *global, queue *local, logger_object *logger);
