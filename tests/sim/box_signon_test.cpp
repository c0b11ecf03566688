// The gateway's box sign-on end to end in one process: the box communication thread, the
// host session thread, both host validators and the host network thread run on real shared
// queues against the simulated exchange host. The test plays the workstation side: it
// announces a client connection (queue 14) and reads the answer (queue 15) and the console
// events (queue 19). Time-outs of the gateway are reached by moving its tick forward.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <thread>

#include "gateway/controller_module/box_comm_info_container.h"
#include "gateway/message_validators/message_validators.h"
#include "gateway/qel_main/ea_global.h"
#include "gateway/runtime/ea_thread.h"
#include "gateway/runtime/logger.h"
#include "gateway/runtime/message.h"
#include "gateway/runtime/queue.h"
#include "gateway/runtime/shared_queue.h"
#include "gateway/session_layer/th_session/host_session_info_container.h"
#include "gateway/shared/user_link_info.h"
#include "gateway/th_network_handle/th_nw_info.h"
#include "platform/core/pf_tick.h"
#include "sim/host/sim_host.h"
#include "sim/host/sim_host_box.h"
#include "support/gateway_config.h"
#include "support/held_tick.h"

namespace
{

// One object is one complete gateway, built by the constructor and stopped by the destructor. The
// five threads hold pointers into its argument structs, flags and containers, so all of these must
// stay put until the destructor has joined the threads. A test that needs a fresh gateway, as each
// row of the refusal table does, makes a fresh object.
class box_signon_fixture
{
  public:
    // The gateway's timers move only by the test's steps, never by how long a pass takes.
    qel_test::held_tick held;
    // Started first in the constructor, because its port goes into the configuration as
    // HOST_PORT_NUMBER before any container reads the file.
    qel_sim::sim_host host;
    // Made on top of `host` with the case's options. Its faults can be replaced while the gateway
    // runs, which the rate test does.
    std::unique_ptr<qel_sim::sim_box_host> exchange;
    // Holds the written configuration file and the log directory; both are gone once the fixture
    // is.
    qel_test::temp_dir dir;
    logger_object_container *loggers = nullptr;
    user_link_info *table = nullptr;
    th_nw_info *links = nullptr;
    box_comm_info_container *box = nullptr;
    host_session_info_container *session = nullptr;
    // Arrays of one flag, matching the count of 1 that each container is created with. `rate[0]`
    // is the flag the host's rate update lands in, and `base_rate` starts at 100 and is shared by
    // the box and session containers.
    ea_flag rate[1] = {{0}};
    ea_flag invite[1] = {{0}};
    ea_flag base_rate{100};
    ea_flag overflow[1] = {{0}};
    ea_flag recovery[1] = {{0}};
    // Shared by all five argument structs; the destructor sets it to 1 to stop every thread.
    ea_flag shutdown{0};
    // One per thread, in the same order as `log`: send validator 0, receive validator 1, network
    // 2, session 3, box 4.
    ea_flag days[5] = {{0}, {0}, {0}, {0}, {0}};
    std::vector<shared_queue *> queues;
    // Indexed by the SQ_ constants. Entries the constructor does not create stay null, and the
    // destructor skips them.
    shared_queue *q[EA_SHARED_QUEUE_COUNT] = {};
    th_send_validator_thread_args send_args{};
    th_receive_validator_thread_args receive_args{};
    th_nw_handler_thread_args network_args{};
    th_session_module_thread_args session_args{};
    box_comm_thread_args box_args{};
    // Not in the order of `days` and `log`: index 1 is the network thread and index 2 the receive
    // validator.
    ea_thread *threads[5] = {};

    // The order is fixed by what each step needs: host and queues, then the configuration, loggers
    // and containers, then the argument structs, and the threads last, once everything they point
    // to is filled in. Entries of `keys` are written after the two fixed values, so they can
    // override those as well.
    box_signon_fixture(const qel_sim::box_options &options, const qel_sim::box_faults &faults,
                       const std::map<std::string, std::string> &keys = {})
    {
        EXPECT_TRUE(host.start());
        exchange.reset(new qel_sim::sim_box_host(host, options));
        exchange->set_faults(faults);
        // Queues between the gateway's own threads, of the semaphore kind.
        for (int i : {SQ_REQUEST_PROCESSING_TO_HOST_SESSION, SQ_HOST_SESSION_TO_RESPONSE_PROCESSING,
                      SQ_HOST_SESSION_TO_TH_SEND_VALIDATOR, SQ_HOST_SESSION_TO_BOX_COMM,
                      SQ_BOX_COMM_TO_HOST_SESSION, SQ_TH_NETWORK_TO_TH_RECEIVE_VALIDATOR,
                      SQ_TH_RECEIVE_VALIDATOR_TO_HOST_SESSION, SQ_NOTIFICATIONS_TO_BOX_COMM,
                      SQ_BOX_COMM_TO_TWS_SEND_VALIDATOR, SQ_TH_NETWORK_TO_REQUEST_PROCESSING,
                      SQ_TH_NETWORK_TO_HOST_SESSION, SQ_EVENTS_TO_INTERFACE, SQ_BOX_COMM_TO_FIX_SEND})
            q[i] = shared_queue_create(SHARED_QUEUE_SEMAPHORE);
        // The two queues the network thread reads from its send validator and the box thread are
        // of the network-event kind.
        for (int i : {SQ_TH_SEND_VALIDATOR_TO_TH_NETWORK, SQ_BOX_COMM_TO_TH_NETWORK})
            q[i] = shared_queue_create(SHARED_QUEUE_NETWORK_EVENT);
        qel_test::gateway_config config;
        config.values["HOST_PORT_NUMBER"] = std::to_string(host.port());
        config.values["LOG_FILE_PATH"] = dir.file("logs");
        for (const auto &key : keys)
            config.values[key.first] = key.second;
        std::string file = config.write(dir);
        static const char *const names[] = {"th_send_validator_thread", "th_receive_validator_thread",
                                            "th_network_handler_thread", "th_session_module_thread",
                                            "box_communication_thread"};
        // Names are in the order the `log` indices use below. If the container fails, every `log`
        // entry stays null and the containers get null loggers.
        loggers = logger_object_container_create(file.c_str(), names, 5);
        logger_object *log[5] = {};
        for (int i = 0; i < 5 && loggers != nullptr; ++i)
            log[i] = loggers->loggers[i];
        // Created with a count of 1, like the other containers. The table is shared by the network
        // info and the box container, and the box container is handed to the session container.
        table = user_link_info_create(file.c_str(), 1, log[4]);
        links = th_nw_info_create(file.c_str(), 1, rate, table, invite, log[2]);
        box = box_comm_info_container_create(file.c_str(), 1, rate, table, &base_rate, 10, log[4]);
        session =
            host_session_info_container_create(file.c_str(), 1, box, overflow, &base_rate, recovery, log[3]);
        // EXPECT rather than ASSERT, since a constructor cannot end the test. The threads are
        // started even when a container is missing.
        EXPECT_TRUE(links != nullptr && box != nullptr && session != nullptr);
        // Each argument struct is filled by position, so this order must follow the fields of the
        // struct it fills.
        send_args = {q[SQ_HOST_SESSION_TO_TH_SEND_VALIDATOR],
                     q[SQ_TH_SEND_VALIDATOR_TO_TH_NETWORK],
                     10,
                     &shutdown,
                     &days[0],
                     log[0]};
        receive_args = {q[SQ_TH_NETWORK_TO_TH_RECEIVE_VALIDATOR],
                        q[SQ_TH_RECEIVE_VALIDATOR_TO_HOST_SESSION],
                        q[SQ_NOTIFICATIONS_TO_BOX_COMM],
                        10,
                        &shutdown,
                        &days[1],
                        log[1]};
        network_args = {links,
                        q[SQ_BOX_COMM_TO_TH_NETWORK],
                        q[SQ_TH_SEND_VALIDATOR_TO_TH_NETWORK],
                        q[SQ_TH_NETWORK_TO_TH_RECEIVE_VALIDATOR],
                        q[SQ_NOTIFICATIONS_TO_BOX_COMM],
                        q[SQ_TH_NETWORK_TO_HOST_SESSION],
                        q[SQ_TH_NETWORK_TO_REQUEST_PROCESSING],
                        q[SQ_EVENTS_TO_INTERFACE],
                        10,
                        1,
                        &shutdown,
                        &days[2],
                        log[2],
                        nullptr};
        session_args = {q[SQ_TH_NETWORK_TO_HOST_SESSION],
                        q[SQ_REQUEST_PROCESSING_TO_HOST_SESSION],
                        q[SQ_BOX_COMM_TO_HOST_SESSION],
                        q[SQ_TH_RECEIVE_VALIDATOR_TO_HOST_SESSION],
                        q[SQ_HOST_SESSION_TO_TH_SEND_VALIDATOR],
                        q[SQ_HOST_SESSION_TO_RESPONSE_PROCESSING],
                        q[SQ_HOST_SESSION_TO_BOX_COMM],
                        q[SQ_NOTIFICATIONS_TO_BOX_COMM],
                        session,
                        10,
                        &shutdown,
                        &days[3],
                        log[3]};
        box_args = {box,
                    q[SQ_HOST_SESSION_TO_BOX_COMM],
                    q[SQ_NOTIFICATIONS_TO_BOX_COMM],
                    q[SQ_BOX_COMM_TO_HOST_SESSION],
                    q[SQ_BOX_COMM_TO_TWS_SEND_VALIDATOR],
                    q[SQ_BOX_COMM_TO_FIX_SEND],
                    q[SQ_BOX_COMM_TO_TH_NETWORK],
                    q[SQ_EVENTS_TO_INTERFACE],
                    10,
                    &days[4],
                    &shutdown,
                    log[4]};
        // Started only after every argument struct is complete, because each thread reads its
        // struct through the pointer given here.
        threads[0] = ea_thread_create(th_send_validator_thread, &send_args, nullptr);
        threads[1] = ea_thread_create(th_nw_handler_thread, &network_args, nullptr);
        threads[2] = ea_thread_create(th_receive_validator_thread, &receive_args, nullptr);
        threads[3] = ea_thread_create(th_session_module_thread, &session_args, nullptr);
        threads[4] = ea_thread_create(box_comm_thread, &box_args, nullptr);
    }

    // Teardown runs in the reverse of setup. Threads are joined, with up to 10000 ms each, before
    // the exchange, host and containers they use go away. The containers are destroyed session
    // first and table last, since session refers to box and the network info and box refer to the
    // table.
    ~box_signon_fixture()
    {
        ea_flag_set(&shutdown, 1);
        for (ea_thread *thread : threads)
        {
            if (thread != nullptr)
            {
                ea_thread_join(thread, 10000, nullptr);
                ea_thread_close(thread);
            }
        }
        exchange.reset();
        host.stop();
        host_session_info_container_destroy(session);
        box_comm_info_container_destroy(box);
        th_nw_info_destroy(links);
        user_link_info_destroy(table);
        // Messages still in any queue are moved into `rest`, so they are freed with it rather than
        // left behind in the destroyed queues.
        queue *rest = queue_create();
        for (shared_queue *sq : q)
        {
            if (sq != nullptr)
            {
                shared_queue_get_elements_no_wait(sq, rest);
                shared_queue_destroy(sq);
            }
        }
        ea_destroy_message_queue(rest);
        // Last, because the containers and threads above were given loggers from this container.
        if (loggers != nullptr)
            logger_object_container_destroy(loggers);
    }

    // A workstation connection asks for the box.
    void client_connects()
    {
        // Put on the notifications queue, which the box communication thread reads, as a
        // workstation's new connection would be.
        message *msg = message_create(0, INCOMING_CLIENT_CONNECTION);
        msg->user_type = 0;
        shared_queue_insert_single_element(q[SQ_NOTIFICATIONS_TO_BOX_COMM], msg);
    }

    // The answer on queue 15, with the console reasons seen meanwhile. While waiting the
    // gateway's tick moves `step_ms` forward every 50 ms, so that its timers can run out.
    uint16_t wait_for_answer(uint32_t step_ms, int timeout_ms = qel_test::k_wait_ms)
    {
        // Each pass first drains the console events, then waits up to 50 ms on queue 15. It keeps
        // the first accept or reject tag and drops every other message. Returns 0 when the
        // deadline passes with no answer.
        auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
        while (std::chrono::steady_clock::now() < end)
        {
            take_console_events();
            queue *local = queue_create();
            shared_queue_get_elements_from_single_queue(q[SQ_BOX_COMM_TO_TWS_SEND_VALIDATOR], local, 50);
            uint16_t answer = 0;
            while (message *msg = static_cast<message *>(queue_remove_head(local)))
            {
                if (answer == 0 && (msg->tag == CONNECTION_ACCEPT || msg->tag == NEW_CONNECTION_REJECT))
                    answer = msg->tag;
                message_destroy(msg);
            }
            queue_destroy(local);
            if (answer != 0)
            {
                // Drained once more, so that reasons raised together with the answer are in
                // `reasons` when the caller checks them.
                take_console_events();
                return answer;
            }
            // Only passes without an answer move the held tick. With `step_ms` of 1000, the
            // sign-on's 10 s timer runs out after about ten such passes, roughly half a second of
            // real time.
            if (step_ms != 0)
                pf_tick_advance(step_ms);
        }
        return 0;
    }

    void take_console_events()
    {
        queue *local = queue_create();
        // Does not block. Only KOVA_MESSAGE events give a reason code, and every other message is
        // dropped.
        shared_queue_get_elements_no_wait(q[SQ_EVENTS_TO_INTERFACE], local);
        while (message *msg = static_cast<message *>(queue_remove_head(local)))
        {
            if (msg->tag == KOVA_MESSAGE)
                reasons.insert(msg->reason_code);
            message_destroy(msg);
        }
        queue_destroy(local);
    }

    // The console event of the reason, raised by the host network thread when it closes
    // the link, may come after the answer.
    bool wait_for_reason(uint16_t reason, int timeout_ms = qel_test::k_wait_ms)
    {
        // A reason taken by any earlier drain, even during `wait_for_answer`, counts at once.
        // Otherwise the queue is polled every 10 ms until the deadline, checking one last time
        // after it.
        auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
        for (;;)
        {
            take_console_events();
            if (reasons.count(reason) != 0)
                return true;
            if (std::chrono::steady_clock::now() >= end)
                return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }

    // Only grows over the fixture's life and keeps each code once, so `count` is 0 or 1.
    std::set<uint16_t> reasons;
};

// The box and broker the simulated exchange expects. The first test checks that the sign-on
// carried exactly these, and the "unknown box" row changes the box id.
qel_sim::box_options sim_options()
{
    qel_sim::box_options options;
    options.box_id = 101;
    options.broker_id = "12345";
    return options;
}

} // namespace

TEST(BoxSignOn, TheBoxSignsOnAndTheClientIsAccepted)
{
    // The tick is held and `wait_for_answer(0)` never moves it, so the accept comes without any
    // gateway timer running out.
    box_signon_fixture t(sim_options(), {});
    t.client_connects();
    ASSERT_EQ(t.wait_for_answer(0), CONNECTION_ACCEPT);
    EXPECT_EQ(t.box->box_comm_info_array[0].box_status.load(), LOGGED_ON);
    EXPECT_EQ(ea_flag_get(&t.base_rate), 100);
    EXPECT_EQ(t.box->box_comm_info_array[0].max_users_per_box.load(), 10);
    EXPECT_EQ(ea_flag_get(&t.box->box_comm_info_array[0].session_recovery_enabled), 1);
    for (uint16_t reason : {12015, 12016, 12010})
        EXPECT_EQ(t.reasons.count(reason), 1u) << reason;
    qel_sim::box_session_state state = t.exchange->state();
    EXPECT_TRUE(state.signed_on);
    EXPECT_EQ(state.box_id, 101);
    EXPECT_EQ(state.broker_id, "12345");
    EXPECT_TRUE(t.exchange->session_faults().empty());
    EXPECT_TRUE(t.host.errors().empty());
}

TEST(BoxSignOn, ALateButTimelyAnswerStillSignsTheBoxOn)
{
    qel_sim::box_faults faults;
    // Delays on the host's side in real time. Only the single 9000 ms step below moves the
    // gateway's clock.
    faults.sign_on_delay_ms = 300;
    faults.parameters_delay_ms = 300;
    box_signon_fixture t(sim_options(), faults);
    t.client_connects();
    // Late by the gateway's clock too: 9 of the sign-on's 10 s pass before the answer comes.
    ASSERT_TRUE(t.exchange->wait_for_line("<- 23000", qel_test::k_wait_ms));
    // One step, taken after the host has the sign-on. `wait_for_answer(0)` then holds the tick at
    // 9 s, under the 10 s limit.
    pf_tick_advance(9000);
    EXPECT_EQ(t.wait_for_answer(0), CONNECTION_ACCEPT);
}

TEST(BoxSignOn, EachRefusalRejectsTheClientWithItsReason)
{
    struct row
    {
        const char *name;
        std::function<void(qel_sim::box_options &, qel_sim::box_faults &)> set;
        uint16_t reason;
        // 0 for refusals the host answers itself; 1000 where the gateway must time out, or reject
        // what it got, once its timer runs out.
        uint32_t step_ms; // the gateway's timers must run out first
    } rows[] = {
        {"refused", [](qel_sim::box_options &, qel_sim::box_faults &f) { f.sign_on_error = 16500; }, 12001,
         0},
        {"unknown box", [](qel_sim::box_options &o, qel_sim::box_faults &) { o.box_id = 7; }, 12001, 0},
        {"response withheld",
         [](qel_sim::box_options &, qel_sim::box_faults &f) { f.withhold_sign_on_response = true; }, 12003,
         1000},
        {"wrong box id in the response",
         [](qel_sim::box_options &, qel_sim::box_faults &f) { f.wrong_box_id_sign_on = true; }, 12003, 1000},
        {"parameters withheld",
         [](qel_sim::box_options &, qel_sim::box_faults &f) { f.withhold_parameters = true; }, 12017, 1000},
        {"invalid parameters",
         [](qel_sim::box_options &, qel_sim::box_faults &f) { f.invalid_parameters = true; }, 12017, 1000},
        {"wrong box id in the parameters",
         [](qel_sim::box_options &, qel_sim::box_faults &f) { f.wrong_box_id_parameters = true; }, 12017,
         1000},
        {"parameters before the response",
         [](qel_sim::box_options &, qel_sim::box_faults &f) { f.parameters_first = true; }, 12017, 1000},
    };
    for (const row &r : rows)
    {
        qel_sim::box_options options = sim_options();
        qel_sim::box_faults faults;
        r.set(options, faults);
        // A fresh gateway and host for each row, so no state carries from one refusal to the next.
        box_signon_fixture t(options, faults);
        t.client_connects();
        // The gateway's timers start only once the host has the sign-on in hand.
        ASSERT_TRUE(t.exchange->wait_for_line("<- 23000", qel_test::k_wait_ms)) << r.name;
        EXPECT_EQ(t.wait_for_answer(r.step_ms), NEW_CONNECTION_REJECT) << r.name;
        EXPECT_TRUE(t.wait_for_reason(r.reason)) << r.name;
        // The reason the accepted sign-on raises, which no refusal may raise.
        EXPECT_EQ(t.reasons.count(12010), 0u) << r.name;
        EXPECT_EQ(t.box->box_comm_info_array[0].box_status.load(), LOGGED_OFF) << r.name;
        // The gateway, not the host, ends the link after a refusal; the host sees one peer close.
        EXPECT_TRUE(t.host.wait_for_peer_close(1, qel_test::k_wait_ms))
            << r.name << ": the gateway closes the link";
    }
}

TEST(BoxSignOn, ADroppedLinkIsRecoveredByARelogonThatResumesTheSession)
{
    box_signon_fixture t(sim_options(), {});
    t.client_connects();
    ASSERT_EQ(t.wait_for_answer(0), CONNECTION_ACCEPT);
    t.exchange->drop_link();
    // Both reasons must come, first not ready, then ready, before the host is checked for the
    // relogon.
    EXPECT_TRUE(t.wait_for_reason(12011)) << "system not ready while recovering";
    EXPECT_TRUE(t.wait_for_reason(12012)) << "ready again";
    ASSERT_TRUE(t.exchange->wait_for_line("-> 23503 relogon accepted: next expected 2", qel_test::k_wait_ms));
    qel_sim::box_session_state state = t.exchange->state();
    EXPECT_EQ(state.relogons, 1u);
    EXPECT_EQ(state.last_relogon_least_sent, 2) << "nothing outstanding: the gateway's next number";
    EXPECT_EQ(state.last_relogon_last_received, 2) << "the sign-on response and the box parameters";
    EXPECT_EQ(t.box->box_comm_info_array[0].box_status.load(), LOGGED_ON);
    EXPECT_TRUE(t.exchange->session_faults().empty());
}

TEST(BoxSignOn, TheHostsBoxSignOffLogsTheBoxOff)
{
    box_signon_fixture t(sim_options(), {});
    t.client_connects();
    ASSERT_EQ(t.wait_for_answer(0), CONNECTION_ACCEPT);
    // After this, only the reason and the closed link show that the gateway logged the box off.
    t.exchange->sign_off_box(0);
    EXPECT_TRUE(t.wait_for_reason(12002));
    EXPECT_TRUE(t.host.wait_for_peer_close(1, qel_test::k_wait_ms));
}

TEST(BoxSignOn, RateUpdatesAndWithheldAcknowledgements)
{
    // The overrides make the gateway send heart beats every 5 s while the rate is 0, and give the
    // host 20 s to acknowledge.
    box_signon_fixture t(
        sim_options(), {},
        {{"RATE_CONTROL_HEART_BEAT_TIME_INTERVAL", "5000"}, {"HOST_RESPONSE_TIMEOUT", "20000"}});
    t.client_connects();
    ASSERT_EQ(t.wait_for_answer(0), CONNECTION_ACCEPT);
    t.exchange->send_rate_update(50);
    ASSERT_TRUE(t.exchange->wait_for_line("-> 23504 rate update 50%", qel_test::k_wait_ms));
    // Its result is not checked itself; the EXPECT below reports the flag's value if the update
    // never arrived.
    qel_test::wait_until([&] { return ea_flag_get(&t.rate[0]) == 50; }, qel_test::k_wait_ms);
    EXPECT_EQ(ea_flag_get(&t.rate[0]), 50);

    qel_sim::box_faults faults;
    // A new default set of faults with only this one turned on, so the earlier delays and refusals
    // are not in play.
    faults.withhold_acknowledgements = true;
    t.exchange->set_faults(faults);
    t.exchange->send_rate_update(0);
    EXPECT_TRUE(t.wait_for_reason(12011)) << "system not ready";
    // With the rate at 0 the gateway sends rate-control heart beats; the host takes them
    // but acknowledges none, so the gateway's response timer runs out and it logs off.
    qel_test::wait_until(
        [&]
        {
            // The held tick moves 1 s every 20 ms, so the 5 s heart beat interval is reached after
            // about five passes.
            pf_tick_advance(1000);
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            return t.exchange->state().rate_heart_beats_received > 0;
        },
        qel_test::k_wait_ms);
    ASSERT_GT(t.exchange->state().rate_heart_beats_received, 0u);
    const bool timed_out = qel_test::wait_until(
        [&]
        {
            // Each 1 s step is followed by a 20 ms poll for the time-out reason. The held tick
            // moves only here, so the 20 s response time-out is reached only through these steps.
            pf_tick_advance(1000);
            return t.wait_for_reason(12005, 20);
        },
        qel_test::k_wait_ms);
    EXPECT_TRUE(timed_out) << "the host never acknowledged";
    EXPECT_TRUE(t.host.wait_for_peer_close(1, qel_test::k_wait_ms));
}
