// The workstation front end under load: the network thread and both validator threads on
// real shared queues, with the simulated workstation on loopback. The benchmark plays the
// user session layer. Round trip: one record in from the workstation and one reply back.
// Downstream: replies of a given size pushed to one workstation.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "gateway/message_validators/message_validators.h"
#include "gateway/message_validators/tws_validators.h"
#include "gateway/qel_main/ea_global.h"
#include "gateway/runtime/ea_thread.h"
#include "gateway/runtime/logger.h"
#include "gateway/runtime/message.h"
#include "gateway/runtime/queue.h"
#include "gateway/runtime/shared_queue.h"
#include "gateway/tws_network_handle/tcp_nw_info.h"
#include "gateway/tws_network_handle/tws_nw_handler_thread.h"
#include "sim/workstation/workstation_client.h"

namespace
{
// One front end with one admitted workstation, for the life of a benchmark.
struct front_end
{
    // Set only by the destructor; all three threads get its address, and the destructor sets it
    // before joining them.
    ea_flag shutdown{0};
    ea_flag abnormal{0};
    // One entry per thread, in thread order: network, receive validator, send validator.
    ea_flag day[3] = {};
    // Set to 1 before the server is created; its single entry matches the 1 passed to
    // tcp_nw_info_create.
    ea_flag allow[1] = {};
    ea_flag overflow[1] = {};
    ea_flag recovery[1] = {};
    ea_flag logoff[2] = {};
    tcp_nw_info *server = nullptr;
    // Indexed by the SQ_ constants; only the queues created in the constructor are non-null, and
    // the destructor skips the rest.
    shared_queue *queues[EA_SHARED_QUEUE_COUNT] = {};
    // Scratch queue that take() fills and the destructor drains into.
    queue *local = nullptr;
    tws_nw_handler_thread_args network_args{};
    tws_receive_validate_thread_args receive_args{};
    tws_send_validate_thread_args send_args{};
    ea_thread *threads[3] = {};
    qel_sim::workstation_client client;
    logger_object_container *loggers = nullptr;
    std::string folder;
    // True only when every step of the constructor worked and the workstation got its invitation
    // within 3000 ms; both benchmarks skip otherwise.
    bool ready = false;

    // Builds the whole front end in order: a temporary config, the loggers, the listening server,
    // the shared queues, the three threads, then the simulated workstation connects and is
    // admitted. Any early return leaves ready false, and the destructor still tears down whatever
    // was built.
    explicit front_end(uint16_t port)
    {
        // The port is part of the name, so front ends on different ports never share a config
        // file.
        std::string file = "/tmp/workstation_bench_" + std::to_string(port) + ".cfg";
        FILE *config = fopen(file.c_str(), "w");
        if (config == nullptr)
            return;
        // Only failures are logged, as in a tuned production set-up.
        folder =
            (std::filesystem::temp_directory_path() / ("workstation_bench_" + std::to_string(port))).string();
        std::filesystem::create_directories(folder);
        fprintf(
            config,
            "MACHINE_LAN_IP=127.0.0.1\nPORT_NUMBER=%u\nFLOW_CONTROL_COUNT=1000\nMAX_CLIENT_PENDING_MESG_COUNT=1000000\nLOG_FILE_PATH=%s\nSYSTEM_LOGGING_LEVEL=SYSTEM_ERROR\nSYSTEM_BINARY_LOGGING_ENABLED=FALSE\n",
            static_cast<unsigned>(port), folder.c_str());
        fclose(config);
        const char *names[] = {"tws_network_handler_thread", "tws_receive_validator_thread",
                               "tws_send_validator_thread"};
        // Logger i goes with thread i, in the order of names.
        loggers = logger_object_container_create(file.c_str(), names, 3);
        ea_flag_set(&allow[0], 1);
        if (loggers != nullptr)
            server = tcp_nw_info_create(file.c_str(), 1, allow, overflow, &abnormal, logoff, recovery,
                                        loggers->loggers[0]);
        // The config is removed once both create calls have read it; nothing later opens it again.
        remove(file.c_str());
        if (server == nullptr)
            return;
        for (int i : {SQ_TWS_NETWORK_TO_RECEIVE_VALIDATOR, SQ_TWS_RECEIVE_VALIDATOR_TO_USER_SESSION,
                      SQ_USER_SESSION_TO_TWS_SEND_VALIDATOR, SQ_NOTIFICATIONS_TO_BOX_COMM,
                      SQ_BOX_COMM_TO_TWS_SEND_VALIDATOR, SQ_EVENTS_TO_INTERFACE})
            queues[i] = shared_queue_create(SHARED_QUEUE_SEMAPHORE);
        // The only queue of the network-event kind, and the one handed to the network thread as
        // its input from the send validator.
        queues[SQ_TWS_SEND_VALIDATOR_TO_TWS_NETWORK] = shared_queue_create(SHARED_QUEUE_NETWORK_EVENT);
        local = queue_create();
        network_args = {server,
                        {queues[SQ_TWS_SEND_VALIDATOR_TO_TWS_NETWORK]},
                        queues[SQ_TWS_NETWORK_TO_RECEIVE_VALIDATOR],
                        queues[SQ_NOTIFICATIONS_TO_BOX_COMM],
                        queues[SQ_EVENTS_TO_INTERFACE],
                        10,
                        1,
                        1,
                        &shutdown,
                        &day[0],
                        loggers->loggers[0],
                        nullptr};
        receive_args = {10,
                        &shutdown,
                        queues[SQ_TWS_NETWORK_TO_RECEIVE_VALIDATOR],
                        queues[SQ_TWS_RECEIVE_VALIDATOR_TO_USER_SESSION],
                        &day[1],
                        loggers->loggers[1],
                        nullptr, // no connection book: the validators write every line at once
                        0};
        send_args = {10,
                     1000,
                     &shutdown,
                     queues[SQ_USER_SESSION_TO_TWS_SEND_VALIDATOR],
                     queues[SQ_BOX_COMM_TO_TWS_SEND_VALIDATOR],
                     queues[SQ_TWS_SEND_VALIDATOR_TO_TWS_NETWORK],
                     &day[2],
                     loggers->loggers[2],
                     nullptr,
                     0};
        // The argument structs are members, so their addresses stay valid until the destructor has
        // joined the threads.
        threads[0] = ea_thread_create(tws_nw_handler_thread, &network_args, nullptr);
        threads[1] = ea_thread_create(tws_receive_validate_thread, &receive_args, nullptr);
        threads[2] = ea_thread_create(tws_send_validate_thread, &send_args, nullptr);
        if (!client.connect("127.0.0.1", port))
            return;
        // Waits for the first message the network thread posts on queue 14 after the connect; if
        // none arrives within take's roughly 3 s, ready stays false.
        message *note = take(14);
        if (note == nullptr)
            return;
        message_destroy(note);
        // A CONNECTION_ACCEPT on the box-comm queue stands in for the admission, and the
        // workstation should then receive its invitation.
        shared_queue_insert_single_element(queues[SQ_BOX_COMM_TO_TWS_SEND_VALIDATOR],
                                           message_create(0, CONNECTION_ACCEPT));
        ready = client.wait_for_invitation(3000);
    }

    ~front_end()
    {
        // The flag is set before any join, so each thread can see it; a thread still running after
        // 5000 ms is closed anyway.
        ea_flag_set(&shutdown, 1);
        for (ea_thread *thread : threads)
        {
            if (thread != nullptr)
            {
                ea_thread_join(thread, 5000, nullptr);
                ea_thread_close(thread);
            }
        }
        for (shared_queue *sq : queues)
        {
            if (sq != nullptr)
            {
                // Pending elements move into local first, so they go with local when it is
                // destroyed below.
                shared_queue_get_elements_no_wait(sq, local);
                shared_queue_destroy(sq);
            }
        }
        if (local != nullptr)
            ea_destroy_message_queue(local);
        tcp_nw_info_destroy(server);
        if (loggers != nullptr)
            logger_object_container_destroy(loggers);
        if (!folder.empty())
            std::filesystem::remove_all(folder);
    }

    // Polls the queue up to 300 times with a 10 ms wait each, about 3 s in all. Anything already
    // in local is returned first, so an earlier leftover is taken before any new message.
    message *take(int index)
    {
        for (int i = 0; i < 300 && queue_get_count(local) == 0; ++i)
            shared_queue_get_elements_from_single_queue(queues[index], local, 10);
        return static_cast<message *>(queue_remove_head(local));
    }

    // Plays the user session layer: it addresses the record to network handle 1 and workstation
    // index 0, the one admitted workstation.
    void reply(const std::vector<uint8_t> &record)
    {
        message *msg = message_create(record.size(), NORMAL_MESSAGE);
        memcpy(msg->data, record.data(), record.size());
        msg->workstation_network_handle = 1;
        msg->workstation_index = 0;
        shared_queue_insert_single_element(queues[SQ_USER_SESSION_TO_TWS_SEND_VALIDATOR], msg);
    }
};

// The first call picks a start between 20000 and 39999 from the tick count, and each later call
// takes the next port. For example, a tick count of 123456 gives 23456, then 23457 for the next
// benchmark.
uint16_t bench_port()
{
    static uint16_t next = 0;
    if (next == 0)
        next = static_cast<uint16_t>(20000 + (ea_get_tick_count() % 20000));
    return next++;
}

void BM_WorkstationRoundTrip(benchmark::State &state)
{
    front_end fe(bench_port());
    if (!fe.ready)
    {
        state.SkipWithError("front end did not start");
        return;
    }
    // The third argument is the record size, as the downstream benchmark also uses it; the order
    // and the answer differ only in their first argument.
    std::vector<uint8_t> order = qel_sim::workstation_make_record(2000, 42, 240);
    std::vector<uint8_t> answer = qel_sim::workstation_make_record(2001, 42, 240);
    qel_sim::workstation_frame frame;
    for (auto _ : state)
    {
        // When the workstation has used up its credit, it waits for a new invitation before
        // sending.
        if (fe.client.credit() == 0 && !fe.client.wait_for_invitation(3000))
        {
            state.SkipWithError("no invitation");
            break;
        }
        fe.client.send_record(order, 3000);
        // The record must reach the user-session side, queue 1, before the reply is queued, so
        // each iteration times a full round trip.
        message *in = fe.take(1);
        if (in == nullptr)
        {
            state.SkipWithError("record lost");
            break;
        }
        message_destroy(in);
        fe.reply(answer);
        if (!fe.client.receive(&frame, 3000))
        {
            state.SkipWithError("reply lost");
            break;
        }
    }
}
BENCHMARK(BM_WorkstationRoundTrip)->UseRealTime();

void BM_WorkstationDownstream(benchmark::State &state)
{
    front_end fe(bench_port());
    if (!fe.ready)
    {
        state.SkipWithError("front end did not start");
        return;
    }
    std::vector<uint8_t> answer =
        qel_sim::workstation_make_record(2001, 42, static_cast<uint16_t>(state.range(0)));
    // The 100 replies are all queued before any is read, so the send path is timed under a
    // backlog.
    const int burst = 100;
    qel_sim::workstation_frame frame;
    for (auto _ : state)
    {
        for (int i = 0; i < burst; ++i)
            fe.reply(answer);
        for (int i = 0; i < burst; ++i)
        {
            if (!fe.client.receive(&frame, 3000))
            {
                state.SkipWithError("reply lost");
                return;
            }
        }
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * burst);
    // Counts 22 bytes beyond the body for each record. With 240 that is 262 bytes per record and
    // 26200 per iteration.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * burst * (state.range(0) + 22));
}
BENCHMARK(BM_WorkstationDownstream)->Arg(64)->Arg(240)->Arg(2000)->UseRealTime();
} // namespace

BENCHMARK_MAIN();
