// The configuration dialogs against the real gateway: qel_ip runs as qel_ip_tx with the
// simulated exchange host and a FIX settings file whose [DEFAULT] holds BeginString and
// SenderCompID, KOVA's main window runs in the test with a registry that installs TX as
// FIX enabled, and a stand-in monitoring service records its controls. Each dialog is
// opened from the menu (or as "-c 2") and driven by control id; each Save restarts the
// gateway: it exits with 10001 (17 as Linux keeps it) and the test starts it again, as the
// monitoring service would. A new broker id reaches the FIX identities and a FIX user
// added by the console logs on after the restart.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <chrono>
#include <csignal>
#include <functional>
#include <memory>
#include <mutex>
#include <sys/wait.h>
#include <thread>

#include "console/kova_common_config.h"
#include "console/kova_fix_configuration.h"
#include "console/kova_fix_user_details.h"
#include "console/kova_fix_user_sessions.h"
#include "console/kova_generic_configuration.h"
#include "console/kova_logger.h"
#include "console/kova_main_window.h"
#include "console/shim/kova_list.h"
#include "end_to_end/main_road_fixture.h"
#include "platform/admin/exit_status.h"
#include "platform/admin/pf_service.h"
#include "sim/fix_client/fix_client.h"
#include "support/fix_road.h"
#include "support/fix_session_day.h"
#include "support/installation.h"
#include "support/kova_window_fixture.h"
#include "support/midday_zone.h"

namespace
{
// These are shared between the dispatcher thread and the test: controls are recorded under this
// mutex, g_service is set by service_main, and g_service_stop ends its wait loop.
std::mutex g_controls_mutex;
std::vector<uint32_t> g_controls;
std::atomic<pf_service_status_handle *> g_service{nullptr};
std::atomic<bool> g_service_stop{false};

void report(uint32_t state)
{
    // Every report says the service runs as its own process and accepts stop; only the state
    // changes.
    pf_service_status status = {PF_SERVICE_WIN32_OWN_PROCESS, state, PF_SERVICE_ACCEPT_STOP, 0, 0, 0, 0};
    pf_service_set_status(g_service, &status);
}

// Records every control code it receives, stop included, and flags stop so service_main can end.
uint32_t service_handler(uint32_t control)
{
    std::lock_guard<std::mutex> guard(g_controls_mutex);
    g_controls.push_back(control);
    if (control == PF_SERVICE_CONTROL_STOP)
        g_service_stop = true;
    return 0;
}

// Registers the handler, reports running, polls every 5 ms until stopped, then reports stopped;
// its return lets the dispatcher thread end so TearDown can join it.
void service_main(uint32_t, char **)
{
    g_service = pf_service_register_handler("QEL_IP", service_handler);
    report(PF_SERVICE_RUNNING);
    while (!g_service_stop)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    report(PF_SERVICE_STOPPED);
}

// Counts how many times control 130 ("Start Applications") has been received, taken under the same
// mutex the handler uses.
size_t controls_130()
{
    std::lock_guard<std::mutex> guard(g_controls_mutex);
    return static_cast<size_t>(std::count(g_controls.begin(), g_controls.end(), 130u));
}

struct config_end_to_end : kova_test::window_fixture
{
    std::unique_ptr<qel_sim::sim_host> host;
    std::unique_ptr<qel_sim::sim_box_host> box;
    qel_test::gateway_config config;
    std::unique_ptr<qel_test::child_process> gateway;
    std::unique_ptr<CKOVAClientPHASE4Dlg> window;
    std::thread dispatcher;
    uint16_t fix_port = 0;

    void SetUp() override
    {
        window_fixture::SetUp();
        // The zone is taken before the FIX session times are written and the gateway is started.
        qel_test::take_midday_zone();
        host.reset(new qel_sim::sim_host());
        ASSERT_TRUE(host->start());
        qel_sim::box_options box_options;
        box_options.box_id = 101;
        box.reset(new qel_sim::sim_box_host(*host, box_options, qel_sim::exchange_options()));
        config.values["HOST_PORT_NUMBER"] = std::to_string(host->port());
        config.write(dir);
        fix_port = config.fix_port; // held by the configuration until the gateway binds it
        // The session block holds only TargetCompID as user,broker,branch (1001,12345,1);
        // BeginString and SenderCompID come from [DEFAULT].
        dir.write("fix_settings.cfg",
                  "[DEFAULT]\nConnectionType=acceptor\nBeginString=FIX.4.2\nSenderCompID=QEL\n"
                  "NicIpAddress=127.0.0.1\nSocketAcceptPort=" +
                      std::to_string(fix_port) + "\nFileStorePath=fix_store\nFileLogPath=logs\n" +
                      qel_test::fix_session_times() +
                      "HeartBtInt=30\nPersistMessages=Y\n\n#BeginSession_1001\n[SESSION]\n"
                      "TargetCompID=1001,12345,1\n#EndSession_1001\n");
        std::string error;
        ASSERT_TRUE(qel_test::install_gateway(QEL_IP_BINARY, dir.path(), "qel_ip_tx", &error)) << error;
        // Registers market 2 (TX) with the gateway's realtime and interactive ports and the paths
        // of both files the dialogs edit.
        kova_test::registry_market tx(2, std::stoi(config.values["INTERFACE_REALTIME_PORT_NUMBER"]),
                                      std::stoi(config.values["INTERFACE_INTERACTIVE_PORT_NUMBER"]),
                                      dir.file("qel_ip.cfg"), dir.file("fix_settings.cfg"));
        // Creates the statistics folder so the COMMON registry entry points at a path that exists.
        ASSERT_EQ(system(("mkdir -p '" + dir.file("statistics") + "'").c_str()), 0);
        write_registry({tx}, "[SOFTWARE\\QEL_IP\\COMMON\\1]\n\"CURRENT_FILES_PATH\"=\"" +
                                 dir.file("statistics") + "\"\n");

        CKOVAClientPHASE4Dlg::SetProcessFilterForTests(kova_test::child_of_this_process);
        pf_service_entry entry = {"QEL_IP", "QEL_IP", "monitoring service", "/opt/qel_ip/qelmon", 30, 10, 0};
        ASSERT_EQ(pf_service_create(&entry), 0u);
        g_controls.clear();
        g_service_stop = false;
        // The dispatcher blocks for the service's whole life; SetUp waits until a query reports
        // RUNNING so every test starts with the service up.
        dispatcher = std::thread([] { pf_service_run_dispatcher("QEL_IP", service_main); });
        pf_service_query_result state;
        ASSERT_TRUE(qel_test::wait_until(
            [&] {
                return pf_service_query("QEL_IP", &state) == 0 &&
                       state.status.current_state == PF_SERVICE_RUNNING;
            },
            qel_test::k_wait_ms));
    }

    void TearDown() override
    {
        CKOVAClientPHASE4Dlg::SetProcessFilterForTests(nullptr);
        if (window)
        {
            // box_answer is set first so any question box shown while exiting is answered yes.
            box_answer = IDYES;
            window->ExitKOVA();
            window.reset();
        }
        if (gateway)
        {
            gateway->signal(SIGTERM);
            gateway->wait(qel_test::k_wait_ms);
        }
        if (dispatcher.joinable())
        {
            // The stop control ends service_main's loop; only then can the dispatcher thread be
            // joined.
            pf_service_control("QEL_IP", PF_SERVICE_CONTROL_STOP, nullptr);
            dispatcher.join();
        }
        if (host)
            host->stop();
        // The window sets this flag once it reads the gateway's version, so it is reset here so
        // the next test starts narrow.
        TX_USERID_INCREASE_FLAG = 0;
        window_fixture::TearDown();
    }

    void start_gateway()
    {
        // Readiness is judged by the FIX port accepting; when a window exists, its status row must
        // also read "Running".
        gateway.reset(
            new qel_test::child_process({dir.file("qel_ip_tx"), "-c", dir.file("qel_ip.cfg")}, dir.path()));
        ASSERT_TRUE(
            qel_test::wait_until([&] { return qel_test::fix_port_open(fix_port); }, qel_test::k_start_ms));
        if (window)
        {
            ASSERT_TRUE(kova_test::pump_until([&] { return status() == "Running"; }, qel_test::k_wait_ms));
        }
    }

    // The restart request was sent: the gateway ends with 10001, and is started again.
    void expect_restart(const char *what)
    {
        qel_test::process_result result = gateway->wait(qel_test::k_wait_ms);
        gateway.reset();
        EXPECT_EQ(result.exit_code, 10001) << what << ": " << result.output;
        // Linux keeps only the low 8 bits of an exit code: 10001 & 0xFF = 17, which
        // pf_exit_code_from_status maps back to 10001.
        EXPECT_EQ(pf_exit_code_from_status(10001 & 0xFF), 10001) << "seen as 17";
        ASSERT_NO_FATAL_FAILURE(start_gateway());
    }

    // The gateway has ended (it stays to be reaped by wait).
    bool gateway_exited()
    {
        siginfo_t info = {};
        // WNOWAIT checks for the exit without reaping the child, so expect_restart's later wait
        // can still collect its exit code; with WNOHANG, an si_pid of 0 means the child is still
        // running.
        return waitid(P_PID, static_cast<id_t>(gateway->pid()), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
               info.si_pid != 0;
    }

    std::string status() { return window->StatusList()->GetItemText(0, 1).toStdString(); }

    // Runs command; script drives the modal dialog of type T it opens and closes it.
    template <typename T> void run_dialog(int32_t command, std::function<void(T *)> script)
    {
        EXPECT_TRUE(kova_test::run_modal<T>(window.get(), command, script));
    }

    std::unique_ptr<qel_sim::fix_client> logged_on_client(const std::string &identity)
    {
        // Logs on to the gateway as the given SenderCompID; each test keeps the client in its own
        // block, so it is destroyed before the next step.
        qel_sim::fix_client_options options;
        options.port = fix_port;
        options.sender_comp_id = identity;
        options.target_comp_id = "QEL";
        options.session_times = qel_test::fix_session_times();
        std::unique_ptr<qel_sim::fix_client> client(new qel_sim::fix_client(options));
        std::string error;
        EXPECT_TRUE(client->start(&error)) << error;
        EXPECT_TRUE(client->wait_for_state(qel_sim::fix_client_state::logged_on, qel_test::k_wait_ms))
            << identity << ": " << client->logout_text();
        return client;
    }
};
} // namespace

TEST_F(config_end_to_end, EachSaveRestartsTheGatewayAndAnAddedFixUserLogsOn)
{
    ASSERT_NO_FATAL_FAILURE(start_gateway());
    window.reset(new CKOVAClientPHASE4Dlg());
    window->OnInitDialog();
    window->show();
    ASSERT_TRUE(kova_test::pump_until([&] { return status() == "Running"; }, qel_test::k_wait_ms));
    // The flag turns to 1 once the window has read the gateway's version.
    ASSERT_TRUE(kova_test::pump_until([&] { return TX_USERID_INCREASE_FLAG == 1; }, qel_test::k_wait_ms))
        << "version 41402 read";

    // Market configuration from the menu: a new broker id; the restart request (40 bytes:
    // the TX page accepted 41402), then "Start Applications" (control 130).
    box_answer = IDYES;
    run_dialog<CGenericConfiguration>(
        CKOVAClientPHASE4Dlg::ID_QEL_CONFIGURATION_TX,
        [&](CGenericConfiguration *d)
        {
            EXPECT_EQ(d->windowTitle().toStdString(), "TX - Configuration");
            // 1027 is the broker id field and 1020 is Save; the dialog stays open after saving, so
            // the script waits for control 130 before closing it.
            QLineEdit *broker = d->Item<QLineEdit>(1027);
            broker->selectAll();
            QTest::keyClicks(broker, "67890");
            d->Item<QPushButton>(1020)->click();
            EXPECT_TRUE(kova_test::pump_until([&] { return controls_130() == 1; }, qel_test::k_wait_ms));
            d->OnCancel();
        });
    EXPECT_NE(qel_test::read_file(window->Logger()->CurrentFilePath()).find("Request to kill TX qel sent."),
              std::string::npos)
        << "40 bytes: the TX page accepted 41402";
    EXPECT_NE(dir.read("qel_ip.cfg").find("BROKER_ID=67890\n"), std::string::npos);
    // The new broker id replaces the middle field of the existing session's TargetCompID.
    EXPECT_NE(dir.read("fix_settings.cfg").find("TargetCompID=1001,67890,1\n"), std::string::npos);
    ASSERT_NO_FATAL_FAILURE(expect_restart("market configuration"));
    // Two boxes appear in order: the restart question, answered yes through box_answer, and then
    // the success notice.
    EXPECT_EQ(box_texts(),
              (std::vector<std::string>{
                  " QEL will restart to take changes into effect. Do you want to continue?",
                  "Parameter(s) updated successfully in QEL configuration file. QEL will restart to "
                  "take changes into effect."}));
    {
        std::unique_ptr<qel_sim::fix_client> user = logged_on_client("1001,67890,1");
    }

    // FIX users from the menu: New 2002 in branch 3; closing restarts the gateway.
    run_dialog<CFixUserSessions>(
        CKOVAClientPHASE4Dlg::ID_FIX_USER_CONFIGURATION_FIRST + 1,
        [&](CFixUserSessions *d)
        {
            EXPECT_EQ(d->List()->GetItemCount(), 1);
            // Clicking New (1041) opens a modal details dialog and blocks; this zero-delay timer
            // runs inside that nested loop, waits for the dialog, enters user 2002 (1056) and
            // branch 3 (1058), then saves.
            QTimer::singleShot(
                0,
                []
                {
                    kova_test::pump_until(
                        [] { return qobject_cast<CFixUserDetails *>(QApplication::activeModalWidget()); },
                        qel_test::k_wait_ms);
                    auto *details = qobject_cast<CFixUserDetails *>(QApplication::activeModalWidget());
                    ASSERT_NE(details, nullptr);
                    QTest::keyClicks(details->Item<QLineEdit>(1056), "2002");
                    QTest::keyClicks(details->Item<QLineEdit>(1058), "3");
                    details->Item<QPushButton>(1020)->click();
                });
            d->Item<QPushButton>(1041)->click();
            EXPECT_EQ(d->List()->GetItemCount(), 2);
            // 1032 sends the restart request, after which the dialog closes itself.
            d->Item<QPushButton>(1032)->click();
            EXPECT_TRUE(kova_test::pump_until([&] { return d->IsEnded(); }, qel_test::k_wait_ms))
                << "closes once the request is sent";
        });
    // The added block takes the broker id saved earlier, 67890.
    EXPECT_NE(dir.read("fix_settings.cfg")
                  .find("\n#BeginSession_2002\n[SESSION]\nTargetCompID=2002,67890,3\n#EndSession_2002\n"),
              std::string::npos);
    ASSERT_NO_FATAL_FAILURE(expect_restart("FIX users"));
    {
        std::unique_ptr<qel_sim::fix_client> added = logged_on_client("2002,67890,3");
        EXPECT_EQ(added->state(), qel_sim::fix_client_state::logged_on);
    }

    // FIX configuration from the menu: PersistMessages off.
    run_dialog<CFixConfiguration>(
        CKOVAClientPHASE4Dlg::ID_FIX_SESSION_CONFIGURATION_FIRST + 1,
        [&](CFixConfiguration *d)
        {
            // Toggling 1080 turns PersistMessages from Y to N; this save is confirmed by the
            // gateway exiting rather than by control 130.
            d->Item<QCheckBox>(1080)->click();
            d->Item<QPushButton>(1020)->click();
            EXPECT_TRUE(kova_test::pump_until([&] { return gateway_exited(); }, qel_test::k_wait_ms));
            d->OnCancel();
        });
    EXPECT_NE(dir.read("fix_settings.cfg").find("PersistMessages=N\n"), std::string::npos);
    ASSERT_NO_FATAL_FAILURE(expect_restart("FIX configuration"));

    // The -c form: the restart request, but no "Start Applications".
    size_t before = controls_130();
    run_dialog<CGenericConfiguration>(
        CKOVAClientPHASE4Dlg::ID_COMMAND_LINE_CONFIGURATION_BASE + 2,
        [&](CGenericConfiguration *d)
        {
            QLineEdit *broker = d->Item<QLineEdit>(1027);
            broker->selectAll();
            QTest::keyClicks(broker, "12345");
            d->Item<QPushButton>(1020)->click();
            EXPECT_TRUE(kova_test::pump_until([&] { return gateway_exited(); }, qel_test::k_wait_ms));
            d->OnCancel();
        });
    ASSERT_NO_FATAL_FAILURE(expect_restart("-c 2"));
    // The extra pumping gives a late control 130 time to arrive before the count is compared.
    kova_test::pump_for(300);
    EXPECT_EQ(controls_130(), before);
    {
        // The broker id is now 12345, while user 2002 keeps branch 3.
        std::unique_ptr<qel_sim::fix_client> added = logged_on_client("2002,12345,3");
    }

    // The common configuration from the menu: its file (the registry's path) is absent
    // here, so it ends at once with the setup error.
    size_t shown = box_texts().size();
    // Exactly one box is added, and it is the setup error.
    window->OnCommand(CKOVAClientPHASE4Dlg::ID_QEL_CONFIGURATION_COMMON);
    ASSERT_EQ(box_texts().size(), shown + 1);
    EXPECT_EQ(box_texts().back(), "QEL Setup Error.");
}

TEST_F(config_end_to_end, ABlockOfTargetCompIDAloneNeedsBeginStringInDefault)
{
    // The console's blocks carry TargetCompID alone: without BeginString in [DEFAULT] the
    // gateway cannot start.
    dir.write(
        "fix_settings.cfg",
        "[DEFAULT]\nConnectionType=acceptor\nSenderCompID=QEL\nSocketAcceptPort=" + std::to_string(fix_port) +
            "\nFileStorePath=fix_store\nFileLogPath=logs\n\n#BeginSession_1001\n[SESSION]\n"
            "TargetCompID=1001,12345,1\n#EndSession_1001\n");
    qel_test::process_result result = qel_test::run_process(
        {dir.file("qel_ip_tx"), "-c", dir.file("qel_ip.cfg")}, dir.path(), qel_test::k_wait_ms);
    EXPECT_EQ(result.exit_code, 10003) << result.output;
}
