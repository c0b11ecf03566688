// KOVA against the real gateway: qel_ip runs as qel_ip_tx (a copy, version 41402:
// release 414 of TX) against the simulated exchange host, with a registry that installs
// TX; the console runs in the test. Traders sign on; the status list shows TX running
// with its version, the TX page shows the replayed and then the live events newest
// first, the active users dialog lists the traders with their states and the box; the
// gateway exits and starts again, and the page reconnects and refills; statistics files
// show on the Common and TX pages.
//
// And the example installation as shipped in config/ (the registry, the gateway's
// configuration and FIX settings, the common configuration), installed into the test's
// folder with the test's own ports: every page and dialog of the console opens on it
// without an error, and a FIX user edited in the console keeps the identity that the
// demo's FIX client logs on with.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>
#include <csignal>
#include <cstdio>
#include <ctime>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "console/kova_about_dlg.h"
#include "console/kova_active_users.h"
#include "console/kova_common_config.h"
#include "console/kova_fix_configuration.h"
#include "console/kova_fix_user_details.h"
#include "console/kova_fix_user_sessions.h"
#include "console/kova_generic_configuration.h"
#include "console/kova_generic_statistics.h"
#include "console/kova_logger.h"
#include "console/kova_main_window.h"
#include "console/kova_page_tab_ctrl.h"
#include "console/shim/kova_ip_address.h"
#include "console/shim/kova_list.h"
#include "console/shim/kova_screenshot.h"
#include "end_to_end/main_road_fixture.h"
#include "sim/fix_client/fix_client.h"
#include "support/fix_road.h"
#include "support/installation.h"
#include "support/kova_window_fixture.h"
#include "support/midday_zone.h"

namespace
{
// The gateway under its market name, in the road's folder.
struct tx_gateway
{
    // Reference to the fixture's temporary folder, where the gateway copy is installed and run, so
    // the fixture's folder must outlive this object.
    qel_test::temp_dir &dir;
    // The path returned by gateway_config::write; every start() passes it after -c, so a restart
    // reuses the same configuration.
    std::string config_path;
    // Null until start() and null again after stop(); the fixture's TearDown checks it so that a
    // gateway the test already stopped is not stopped twice.
    std::unique_ptr<qel_test::child_process> process;

    // Installs the copy named qel_ip_tx into the folder; a failed install is only an EXPECT, so
    // SetUp goes on and the test fails later when the copy cannot run.
    tx_gateway(qel_test::temp_dir &dir_, const std::string &config) : dir(dir_), config_path(config)
    {
        std::string error;
        EXPECT_TRUE(qel_test::install_gateway(QEL_IP_BINARY, dir.path(), "qel_ip_tx", &error)) << error;
    }
    void start()
    {
        // The working directory is the road's folder, so relative paths in the configuration
        // resolve there; a second start() without stop() replaces the handle.
        process.reset(new qel_test::child_process({dir.file("qel_ip_tx"), "-c", config_path}, dir.path()));
    }
    // Requires a running process: sends SIGTERM, waits up to k_wait_ms and drops the handle, which
    // lets start() be called again for the restart and returns the exit code and output for the
    // test to check.
    qel_test::process_result stop()
    {
        process->signal(SIGTERM);
        qel_test::process_result result = process->wait(qel_test::k_wait_ms);
        process.reset();
        return result;
    }
};

// Shared state for the running-gateway test: the simulated host and its box, the gateway's
// configuration and process, and the console window, created in SetUp and torn down in reverse.
struct end_to_end_fixture : kova_test::window_fixture
{
    std::unique_ptr<qel_sim::sim_host> host;
    std::unique_ptr<qel_sim::sim_box_host> box;
    qel_test::gateway_config config;
    std::unique_ptr<tx_gateway> gateway;
    std::unique_ptr<CKOVAClientPHASE4Dlg> window;

    void SetUp() override
    {
        // The process filter set here is reset to nullptr in TearDown, so it holds only for this
        // test.
        window_fixture::SetUp();
        CKOVAClientPHASE4Dlg::SetProcessFilterForTests(kova_test::child_of_this_process);
        qel_test::take_midday_zone();
        host.reset(new qel_sim::sim_host());
        // The host must be started before its port is read into HOST_PORT_NUMBER below.
        ASSERT_TRUE(host->start());
        qel_sim::box_options box_options;
        // Box 101 is the id the active users dialog later shows in its box field.
        box_options.box_id = 101;
        box.reset(new qel_sim::sim_box_host(*host, box_options, qel_sim::exchange_options()));
        // All values must be set before config.write on the next line, which produces the file the
        // gateway is started with.
        config.values["HOST_PORT_NUMBER"] = std::to_string(host->port());
        gateway.reset(new tx_gateway(dir, config.write(dir)));
        // The statistics folder is named in the registry's COMMON key as CURRENT_FILES_PATH; the
        // test later writes its statistics files into it.
        ASSERT_EQ(system(("mkdir -p '" + dir.file("statistics") + "'").c_str()), 0);
        // Market 2 is the number the test's TX statistics records carry and the one the active
        // users dialog is opened for; its ports come from the values that config.write wrote for
        // the gateway.
        kova_test::registry_market tx(2, std::stoi(config.values["INTERFACE_REALTIME_PORT_NUMBER"]),
                                      std::stoi(config.values["INTERFACE_INTERACTIVE_PORT_NUMBER"]),
                                      dir.file("qel_ip.cfg"));
        write_registry({tx}, "[SOFTWARE\\QEL_IP\\COMMON\\1]\n\"CURRENT_FILES_PATH\"=\"" +
                                 dir.file("statistics") + "\"\n");
    }

    void TearDown() override
    {
        if (window)
        {
            // IDYES is set as the box answer before ExitKOVA, so a yes/no box raised while the
            // console exits is answered and does not block TearDown.
            box_answer = IDYES;
            window->ExitKOVA();
            window.reset();
        }
        // The process is null when the test has already stopped the gateway, so this avoids
        // calling stop() on a null handle.
        if (gateway && gateway->process)
            gateway->stop();
        if (host)
            host->stop();
        // The test expects the console to set this global to 1; resetting it lets the next test
        // start from 0.
        TX_USERID_INCREASE_FLAG = 0;
        CKOVAClientPHASE4Dlg::SetProcessFilterForTests(nullptr);
        window_fixture::TearDown();
    }

    // Signs a trader on; a workstation that the gateway sends away while it is still
    // starting comes again.
    void sign_on(qel_sim::workstation_client &client, qel_sim::trader &trader)
    {
        // The workstation port is the PORT_NUMBER value that config.write chose.
        uint16_t port = static_cast<uint16_t>(std::stoi(config.values["PORT_NUMBER"]));
        qel_sim::trader_reply reply;
        // Up to 20 attempts, ending as soon as a reply answers 2301; each retry closes the
        // connection and pauses 100 ms, so the pauses alone add up to at most 19 × 100 ms = 1.9 s
        // on top of the connect waits.
        for (int attempt = 0; attempt < 20 && !qel_test::answered(reply, 2301); ++attempt)
        {
            if (attempt > 0)
            {
                client.close();
                usleep(100 * 1000);
            }
            // An ASSERT here returns only from this helper, which is why the test wraps each call
            // in ASSERT_NO_FATAL_FAILURE.
            ASSERT_TRUE(qel_test::wait_until([&] { return client.connect("127.0.0.1", port); },
                                             qel_test::k_start_ms));
            reply = trader.sign_on(qel_test::kTimeoutMs);
        }
        // The last reply's arrival, transcode and error code are printed when every attempt
        // failed.
        ASSERT_TRUE(qel_test::answered(reply, 2301)) << "arrived " << reply.arrived << " transcode "
                                                     << reply.transcode << " error " << reply.error_code;
        // A signed-on trader must also get a 1601 answer to a system information request before
        // the helper counts the sign-on as done.
        ASSERT_TRUE(qel_test::answered(trader.system_information(qel_test::kTimeoutMs), 1601));
    }

    // Log page 0 is the TX page whose list the event assertions read.
    CListCtrl *events() { return window->LogPage(0)->List(); }

    // The rows' (user, message) from the top.
    std::vector<std::pair<std::string, std::string>> event_rows()
    {
        // Column 0 holds the user and column 2 the message; row 0 is the top of the list, so with
        // newest first it is the latest event.
        std::vector<std::pair<std::string, std::string>> rows;
        for (int r = 0; r < events()->GetItemCount(); ++r)
            rows.emplace_back(events()->GetItemText(r, 0).toStdString(),
                              events()->GetItemText(r, 2).toStdString());
        return rows;
    }

    // Returns the index of the first row from the top that matches both user and message, or -1;
    // since the newest row is on top, duplicates yield the most recent one, and 0 means the latest
    // event.
    int row_of(const std::string &user, const std::string &message)
    {
        std::vector<std::pair<std::string, std::string>> rows = event_rows();
        for (size_t r = 0; r < rows.size(); ++r)
            if (rows[r].first == user && rows[r].second == message)
                return static_cast<int>(r);
        return -1;
    }

    // Row 0 of the status list is TX; the test reads column 1 for the running state and column 2
    // for the version.
    std::string status(int col) { return window->StatusList()->GetItemText(0, col).toStdString(); }
};

// Matched exactly against column 2; the box's own events carry an empty user column.
const char *const k_logged_on = "QEL successfully logged on to the trading host";
const char *const k_ready = "System is ready to accept requests";
const char *const k_not_ready = "System is not ready to accept requests";
const char *const k_user_on = "The user successfully logged on to the trading host";
} // namespace

TEST_F(end_to_end_fixture, TheConsoleFollowsARunningGatewayAcrossItsRestart)
{
    // The gateway and the first sign-on come before the console opens, so that sign-on can only
    // reach the page as part of the replayed day.
    gateway->start();
    qel_sim::workstation_client first_client;
    qel_sim::trader first(first_client, 5001);
    // sign_on's ASSERTs return only from the helper; this wrapper stops the test when one of them
    // failed.
    ASSERT_NO_FATAL_FAILURE(sign_on(first_client, first));

    window.reset(new CKOVAClientPHASE4Dlg());
    // OnInitDialog is called directly before show(), as a dialog's initialisation would be.
    window->OnInitDialog();
    window->show();
    ASSERT_TRUE(kova_test::pump_until([&] { return status(1) == "Running"; }, qel_test::k_wait_ms));
    ASSERT_TRUE(kova_test::pump_until([&] { return status(2) == "41402"; }, qel_test::k_wait_ms));
    EXPECT_EQ(TX_USERID_INCREASE_FLAG, 1);

    // The day so far, replayed: the box logged on, then the first trader.
    ASSERT_TRUE(kova_test::pump_until([&] { return row_of("5001", k_user_on) >= 0; }, qel_test::k_wait_ms));
    int logged_on = row_of("", k_logged_on);
    ASSERT_GE(logged_on, 0);
    // The trader signed on after the box, so with newest first its row index is lower than the
    // box's.
    EXPECT_LT(row_of("5001", k_user_on), logged_on) << "newest on top";

    // Live: the host holds the box's orders and lets them go again; a second trader signs on.
    box->send_rate_update(0);
    ASSERT_TRUE(kova_test::pump_until([&] { return row_of("", k_not_ready) == 0; }, qel_test::k_wait_ms));
    box->send_rate_update(100);
    ASSERT_TRUE(kova_test::pump_until([&] { return row_of("", k_ready) == 0; }, qel_test::k_wait_ms));
    qel_sim::workstation_client second_client;
    qel_sim::trader second(second_client, 5002);
    ASSERT_NO_FATAL_FAILURE(sign_on(second_client, second));
    ASSERT_TRUE(kova_test::pump_until([&] { return row_of("5002", k_user_on) == 0; }, qel_test::k_wait_ms));
    // The second trader's sign-on pushes the ready event from row 0 down to row 1.
    EXPECT_EQ(row_of("", k_ready), 1);
    EXPECT_EQ(events()->GetItemText(1, 3).toStdString(), "") << "no extra information";
    EXPECT_NE(events()->GetItemText(0, 1).toStdString().find(", 20"), std::string::npos) << "a time text";
    EXPECT_EQ(window->LinkStatusLine()->text().toStdString(), "Link to the TX gateway: up");

    // Statistics files of qelstat's form: Common (100) and TX (2) records.
    int64_t next = static_cast<int64_t>(time(nullptr)) + 60;
    // Records have the fields id, name, value, unit and time, separated by '|' when one file holds
    // several; the Common file has one record with id 100 and the TX file two with id 2, so the
    // lists should show 1 and 2 rows.
    dir.write("statistics/cpu.20260101.000000.current.txt",
              "100,CPU load,12.50,%," + std::to_string(next) + "\n");
    dir.write("statistics/tx.20260101.000000.current.txt", "2,Packets sent,420,per s," +
                                                               std::to_string(next) + "|2,Users,2,," +
                                                               std::to_string(next) + "\n");
    // Statistics page 0 is Common and page 1 is TX.
    CGenericStatistics *common = window->StatisticsPage(0);
    CGenericStatistics *tx = window->StatisticsPage(1);
    ASSERT_TRUE(kova_test::pump_until(
        [&] { return common->List()->GetItemCount() == 1 && tx->List()->GetItemCount() == 2; },
        qel_test::k_wait_ms));
    EXPECT_EQ(common->List()->GetItemText(0, 1).toStdString(), "12.50");
    EXPECT_EQ(tx->List()->GetItemText(0, 0).toStdString(), "Packets sent");
    // Row 1, column 1 is the value of the second TX record, Users, which is 2.
    EXPECT_EQ(tx->List()->GetItemText(1, 1).toStdString(), "2");

    KovaSaveScreenshot(window.get(), "kova_main_window_tx_running");
    KovaSaveScreenshot(window->LogPage(0), "kova_log_page_tx_live");
    // The TX tab is selected before its screenshot is taken.
    window->StatisticsTabs()->SetCurSel(1);
    KovaSaveScreenshot(tx, "kova_statistics_tx");
    KovaSaveScreenshot(common, "kova_statistics_common_live");

    // The active users of TX.
    {
        // The block scope destroys the dialog before the gateway is stopped below.
        CGenericActiveUsersList users(2, window->InteractivePort(1), window->Logger(), window.get());
        users.OnInitDialog();
        users.show();
        ASSERT_TRUE(
            kova_test::pump_until([&] { return users.List()->GetItemCount() == 2; }, qel_test::k_wait_ms));
        // After both rows arrive, 100 more ms of event pumping let further updates land before the
        // rows are sorted.
        kova_test::pump_for(100);
        // Sorting column 0 as numbers makes the order 5001, 5002 regardless of the order in which
        // the rows arrived.
        SortListControl(users.List(), 0, KOVA_SORT_ASCENDING, KOVA_SORT_KEY_NUMBER);
        EXPECT_EQ(users.List()->GetItemText(0, 0).toStdString(), "5001");
        EXPECT_EQ(users.List()->GetItemText(1, 0).toStdString(), "5002");
        EXPECT_EQ(users.List()->GetItemText(0, 1).toStdString(), "Logged on.");
        EXPECT_EQ(users.BoxIdText().toStdString(), "101");
        EXPECT_EQ(users.BoxStatusText().toStdString(), "Logged on.");
        EXPECT_EQ(users.ConnectedUsersText().toStdString(), "2");
        KovaSaveScreenshot(&users, "kova_active_users_tx_live");
        users.OnCancel();
    }

    // The gateway stops; the status says so and the page keeps its rows.
    int rows_before = events()->GetItemCount();
    qel_test::process_result stopped = gateway->stop();
    // The gateway must exit with 0 on SIGTERM; its output is printed otherwise.
    EXPECT_EQ(stopped.exit_code, 0) << stopped.output;
    ASSERT_TRUE(kova_test::pump_until([&] { return status(1) == "Not Running"; }, qel_test::k_wait_ms));
    ASSERT_TRUE(kova_test::pump_until([&] { return !window->LogPage(0)->LinkUp(); }, qel_test::k_wait_ms));
    EXPECT_EQ(events()->GetItemCount(), rows_before);
    EXPECT_EQ(window->LinkStatusLine()->text().toStdString(), "Link to the TX gateway: down");

    // It starts again: the page reconnects, is emptied and refilled with the day's events.
    gateway->start();
    ASSERT_TRUE(kova_test::pump_until([&] { return status(1) == "Running"; }, qel_test::k_wait_ms));
    ASSERT_TRUE(kova_test::pump_until([&] { return window->LogPage(0)->LinkUp(); }, qel_test::k_wait_ms));
    // After reconnecting, the page is refilled from the replay, so waiting for at least the old
    // count means the day's events are back.
    ASSERT_TRUE(
        kova_test::pump_until([&] { return events()->GetItemCount() >= rows_before; }, qel_test::k_wait_ms));
    EXPECT_GE(row_of("5002", k_user_on), 0);
    // 5001 signed on before 5002, so with newest first its row index is not lower.
    EXPECT_GE(row_of("5001", k_user_on), row_of("5002", k_user_on));
    EXPECT_EQ(status(2), "41402");
    // Fails if any message box was shown; gtest evaluates the streamed front() only on failure,
    // when the list is not empty.
    EXPECT_TRUE(box_texts().empty()) << box_texts().front();
}

namespace
{
using qel_test::replaced_once;

// Reads a checked-in file from config/ by its name there.
std::string example(const std::string &name)
{
    return qel_test::checkout_file("config/" + name);
}

// Formats a port the way the registry writes it, "dword:" and eight lowercase hex digits: 9701 =
// 0x25e5 gives "dword:000025e5".
std::string dword(uint16_t port)
{
    char text[32];
    snprintf(text, sizeof text, "dword:%08x", port);
    return text;
}

// config/ installed where its registry says, with /opt/qel_ip the test's folder "opt",
// the ports the test's, and the gateway a copy named qel_ip_tx in bin/.
struct example_installation : kova_test::window_fixture
{
    // Fixture for the shipped example: the same simulated host and box, the example's files
    // installed under the test's folder with ports reserved by the test, and the gateway started
    // as a child in bin/.
    std::unique_ptr<qel_sim::sim_host> host;
    std::unique_ptr<qel_sim::sim_box_host> box;
    qel_test::gateway_config ports; // only its reserved ports are used
    // Zero until SetUp reserves them; install() reserves two more ports directly, for PORT_NUMBER
    // and HttpAcceptPort.
    uint16_t realtime_port = 0, interactive_port = 0, fix_port = 0;
    std::string root, bin;
    // The FIX settings exactly as installed, kept so the test can compare the file byte for byte
    // after the FIX user has been edited and restored.
    std::string installed_fix_settings;
    std::unique_ptr<qel_test::child_process> gateway;
    std::unique_ptr<CKOVAClientPHASE4Dlg> window;

    void SetUp() override
    {
        window_fixture::SetUp();
        CKOVAClientPHASE4Dlg::SetProcessFilterForTests(kova_test::child_of_this_process);
        qel_test::take_midday_zone();
        host.reset(new qel_sim::sim_host());
        ASSERT_TRUE(host->start());
        qel_sim::box_options box_options;
        box_options.box_id = 101;
        box_options.broker_id = "MEMBR"; // the example's box and broker, or no sign-on
        box.reset(new qel_sim::sim_box_host(*host, box_options, qel_sim::exchange_options()));
        realtime_port = ports.reserve_port();
        interactive_port = ports.reserve_port();
        fix_port = ports.reserve_port();
        root = dir.file("opt");
        bin = root + "/bin";
        // Every folder the example files name must exist before install() writes into bin/ and
        // config/ and before the console logs into logs/kova.
        for (const char *folder :
             {"/bin/logs", "/bin/fix_store", "/bin/statistics/current", "/config", "/logs/kova"})
            ASSERT_EQ(system(("mkdir -p '" + root + folder + "'").c_str()), 0);
        // install() runs after the host has started because it writes host->port() into the
        // gateway's configuration.
        install();
    }

    void install()
    {
        std::string registry = example("registry");
        // Replaces every occurrence; 11 is the length of "/opt/qel_ip".
        while (registry.find("/opt/qel_ip") != std::string::npos)
            registry.replace(registry.find("/opt/qel_ip"), 11, root);
        // The registry holds ports in dword form, so 9701 is found as "dword:000025e5" and
        // replaced by the reserved port in the same form.
        registry = replaced_once(registry, dword(9701), dword(realtime_port));
        registry = replaced_once(registry, dword(9702), dword(interactive_port));
        dir.write("registry", registry);

        std::string config = example("qel_ip.cfg");
        // Each pattern is a whole line with its newlines: the leading "\n" keeps
        // "\nPORT_NUMBER=9602\n" from matching inside INTERFACE_..._PORT_NUMBER or
        // HOST_PORT_NUMBER lines.
        config = replaced_once(config, "\nINTERFACE_REALTIME_PORT_NUMBER=9701\n",
                               "\nINTERFACE_REALTIME_PORT_NUMBER=" + std::to_string(realtime_port) + "\n");
        config =
            replaced_once(config, "\nINTERFACE_INTERACTIVE_PORT_NUMBER=9702\n",
                          "\nINTERFACE_INTERACTIVE_PORT_NUMBER=" + std::to_string(interactive_port) + "\n");
        config = replaced_once(config, "\nHOST_PORT_NUMBER=9801\n",
                               "\nHOST_PORT_NUMBER=" + std::to_string(host->port()) + "\n");
        config = replaced_once(config, "\nPORT_NUMBER=9602\n",
                               "\nPORT_NUMBER=" + std::to_string(ports.reserve_port()) + "\n");
        // Written into bin/, where start_gateway runs the gateway with the relative path
        // qel_ip.cfg.
        write(bin + "/qel_ip.cfg", config);

        std::string fix = example("fix_settings.cfg");
        fix = replaced_once(fix, "\nSocketAcceptPort=9901\n",
                            "\nSocketAcceptPort=" + std::to_string(fix_port) + "\n");
        fix = replaced_once(fix, "\nHttpAcceptPort=9902\n",
                            "\nHttpAcceptPort=" + std::to_string(ports.reserve_port()) + "\n");
        write(bin + "/fix_settings.cfg", fix);
        installed_fix_settings = fix;
        // The common configuration is copied unchanged.
        write(root + "/config/qel_ip_common.cfg", example("qel_ip_common.cfg"));
        std::string error;
        // An ASSERT inside this helper returns only from install(); SetUp continues after it.
        ASSERT_TRUE(qel_test::install_gateway(QEL_IP_BINARY, bin, "qel_ip_tx", &error)) << error;
    }

    // Writes text to path, replacing the file; a file that cannot be opened fails the test fatally
    // within this helper.
    static void write(const std::string &path, const std::string &text)
    {
        FILE *file = fopen(path.c_str(), "w");
        ASSERT_NE(file, nullptr) << path;
        fwrite(text.data(), 1, text.size(), file);
        fclose(file);
    }

    void TearDown() override
    {
        if (window)
        {
            box_answer = IDYES;
            window->ExitKOVA();
            window.reset();
        }
        // Here the gateway is the child process itself; it gets SIGTERM and up to k_wait_ms to
        // exit, and its result is not checked.
        if (gateway)
        {
            gateway->signal(SIGTERM);
            gateway->wait(qel_test::k_wait_ms);
        }
        if (host)
            host->stop();
        TX_USERID_INCREASE_FLAG = 0;
        CKOVAClientPHASE4Dlg::SetProcessFilterForTests(nullptr);
        window_fixture::TearDown();
    }

    // As qelmon starts it: in the folder of its path, with its argument.
    void start_gateway()
    {
        // bin/ is the working directory, so "-c qel_ip.cfg" resolves to the installed
        // configuration; the helper then waits up to k_start_ms for the FIX port to open.
        gateway.reset(new qel_test::child_process({bin + "/qel_ip_tx", "-c", "qel_ip.cfg"}, bin));
        ASSERT_TRUE(
            qel_test::wait_until([&] { return qel_test::fix_port_open(fix_port); }, qel_test::k_start_ms));
    }

    std::string status(int col) { return window->StatusList()->GetItemText(0, col).toStdString(); }
    // The console's log of the day, in the folder the example registry names.
    std::string kova_log() { return qel_test::read_file(window->Logger()->CurrentFilePath()); }

    // The demo's FIX client (scripts/run.sh takes its identity and the gateway's from the
    // settings file) logs on: the box signs on with the example's box and broker first.
    void demo_client_logs_on()
    {
        qel_sim::fix_client_options options;
        options.port = fix_port;
        // The client's SenderCompID must be the settings file's TargetCompID and its TargetCompID
        // the file's SenderCompID, which the next two checks confirm against the installed text.
        options.sender_comp_id = "1001,MEMBR,1";
        options.target_comp_id = "QEL";
        EXPECT_NE(installed_fix_settings.find("\nTargetCompID=" + options.sender_comp_id + "\n"),
                  std::string::npos);
        EXPECT_NE(installed_fix_settings.find("\nSenderCompID=" + options.target_comp_id + "\n"),
                  std::string::npos);
        qel_sim::fix_client client(options);
        std::string error;
        ASSERT_TRUE(client.start(&error)) << error;
        // The client's logout text is printed when it does not reach the logged-on state in time.
        EXPECT_TRUE(client.wait_for_state(qel_sim::fix_client_state::logged_on, qel_test::k_wait_ms))
            << client.logout_text();
    }

    // Runs the console command modally with the script applied to the dialog of type T; a failed
    // run reports the command number.
    template <typename T> void open(int32_t command, std::function<void(T *)> script)
    {
        EXPECT_TRUE(kova_test::run_modal<T>(window.get(), command, script)) << command;
    }
};

// Collects the texts of column c from the top row down.
std::vector<std::string> column(CListCtrl *list, int c)
{
    std::vector<std::string> cells;
    for (int r = 0; r < list->GetItemCount(); ++r)
        cells.push_back(list->GetItemText(r, c).toStdString());
    return cells;
}
} // namespace

TEST_F(example_installation, EveryPageAndDialogOpensWithoutAnErrorOnTheShippedExamples)
{
    ASSERT_NO_FATAL_FAILURE(start_gateway());
    ASSERT_NO_FATAL_FAILURE(demo_client_logs_on());
    window.reset(new CKOVAClientPHASE4Dlg());
    window->OnInitDialog();
    window->show();
    // The example registry installs exactly one market.
    ASSERT_EQ(window->NumberOfMarkets(), 1);
    // Both paths come from the registry after /opt/qel_ip was replaced by the test's folder, so
    // they must end up in bin/.
    EXPECT_EQ(window->ConfigFilePath(1), bin + "/qel_ip.cfg");
    EXPECT_EQ(window->FixConfigFilePath(1), bin + "/fix_settings.cfg");
    ASSERT_TRUE(kova_test::pump_until([&] { return status(1) == "Running" && status(2) == "41402"; },
                                      qel_test::k_wait_ms));
    // Scans every row for the box's logon message; the user column is not checked.
    ASSERT_TRUE(kova_test::pump_until(
        [&]
        {
            CListCtrl *events = window->LogPage(0)->List();
            for (int r = 0; r < events->GetItemCount(); ++r)
                if (events->GetItemText(r, 2).toStdString() == k_logged_on)
                    return true;
            return false;
        },
        qel_test::k_wait_ms))
        << "the box signed on with the example's box and broker, replayed";
    KovaSaveScreenshot(window.get(), "kova_example_main_window");

    open<CAboutDlg>(
        CKOVAClientPHASE4Dlg::ID_ABOUT_KOVA,
        [&](CAboutDlg *d)
        {
            // The About list must name these entries in this order, with the first row showing
            // version 41402.
            EXPECT_EQ(column(d->List(), 0),
                      (std::vector<std::string>{"QEL TX", "logsweep", "QEL Reports", "QEL Monitoring Service",
                                                "QEL Statistics", "KOVA", "Uninstaller"}));
            EXPECT_EQ(d->List()->GetItemText(0, 1).toStdString(), "41402");
            KovaSaveScreenshot(d, "kova_example_about");
            d->OnOK();
        });
    open<CGenericConfiguration>(
        CKOVAClientPHASE4Dlg::ID_QEL_CONFIGURATION_TX,
        [&](CGenericConfiguration *d)
        {
            // Controls are read by their IDs: the address, the broker text, the simulated host's
            // port, radio 1036 checked and button 1020 disabled while nothing was edited.
            EXPECT_EQ(KovaAddressText(d->Item<CIPAddressCtrl>(1022)).toStdString(), "127.0.0.1");
            EXPECT_EQ(d->Item<QLineEdit>(1027)->text().toStdString(), "MEMBR");
            EXPECT_EQ(d->Item<QLineEdit>(1025)->text().toStdString(), std::to_string(host->port()));
            EXPECT_TRUE(d->Item<QRadioButton>(1036)->isChecked());
            EXPECT_FALSE(d->Item<QPushButton>(1020)->isEnabled());
            KovaSaveScreenshot(d, "kova_example_market_configuration");
            d->OnCancel();
        });
    open<CCommonConfig>(CKOVAClientPHASE4Dlg::ID_QEL_CONFIGURATION_COMMON,
                        [&](CCommonConfig *d)
                        {
                            // Item 1029 shows the value from the shipped common configuration.
                            EXPECT_EQ(d->Item<QLineEdit>(1029)->text().toStdString(), "30");
                            KovaSaveScreenshot(d, "kova_example_common_configuration");
                            d->OnCancel();
                        });
    open<CGenericActiveUsersList>(
        CKOVAClientPHASE4Dlg::ID_ACTIVE_USERS_TX,
        [&](CGenericActiveUsersList *d)
        {
            // An EXPECT rather than an ASSERT, so a box that never shows as logged on still lets
            // the script cancel the dialog.
            EXPECT_TRUE(kova_test::pump_until(
                [&] { return d->BoxStatusText().toStdString() == "Logged on."; }, qel_test::k_wait_ms));
            EXPECT_EQ(d->BoxIdText().toStdString(), "101");
            KovaSaveScreenshot(d, "kova_example_active_users");
            d->OnCancel();
        });
    open<CFixConfiguration>(CKOVAClientPHASE4Dlg::ID_FIX_SESSION_CONFIGURATION_FIRST + 1,
                            [&](CFixConfiguration *d)
                            {
                                // Both checkboxes must be set by the shipped FIX settings, and
                                // button 1020 stays disabled without edits.
                                EXPECT_TRUE(d->Item<QCheckBox>(1080)->isChecked());
                                EXPECT_TRUE(d->Item<QCheckBox>(1078)->isChecked());
                                EXPECT_FALSE(d->Item<QPushButton>(1020)->isEnabled());
                                KovaSaveScreenshot(d, "kova_example_fix_configuration");
                                d->OnCancel();
                            });
    EXPECT_EQ(box_texts(), std::vector<std::string>());
    std::string log = kova_log();
    // rfind with start 0 tests that the log path begins with root/logs/kova/.
    EXPECT_EQ(std::string(window->Logger()->CurrentFilePath()).rfind(root + "/logs/kova/", 0), 0u)
        << "the console logs where the example says";
    // Neither text may appear anywhere in the console's log after all pages and dialogs were
    // opened.
    EXPECT_EQ(log.find("SYSTEM_ERROR"), std::string::npos) << log;
    EXPECT_EQ(log.find("Cannot"), std::string::npos) << log;

    // The example FIX user, edited to another branch and back: its identity is again the
    // one the demo's FIX client logs on with, and closing restarts the gateway.
    auto edit_branch = [](const char *branch)
    {
        QTimer::singleShot(
            0,
            [branch]
            {
                kova_test::pump_until(
                    [] { return qobject_cast<CFixUserDetails *>(QApplication::activeModalWidget()); },
                    qel_test::k_wait_ms);
                // qobject_cast yields null if the active modal widget is not a details dialog, and
                // the ASSERT then leaves only the timer's lambda.
                auto *details = qobject_cast<CFixUserDetails *>(QApplication::activeModalWidget());
                ASSERT_NE(details, nullptr);
                QLineEdit *field = details->Item<QLineEdit>(1058);
                field->selectAll();
                QTest::keyClicks(field, branch);
                KovaSaveScreenshot(details, "kova_example_fix_user_details");
                details->Item<QPushButton>(1020)->click();
            });
    };
    open<CFixUserSessions>(
        CKOVAClientPHASE4Dlg::ID_FIX_USER_CONFIGURATION_FIRST + 1,
        [&](CFixUserSessions *d)
        {
            // The example has one FIX user, 1001, under branch 1 and broker MEMBR.
            EXPECT_EQ(d->Item<QLabel>(1064)->text().toStdString(), "MEMBR");
            EXPECT_EQ(column(d->List(), 0), std::vector<std::string>{"1001"});
            EXPECT_EQ(column(d->List(), 1), std::vector<std::string>{"1"});
            KovaSaveScreenshot(d, "kova_example_fix_users");
            // Row 0 is selected before each click of 1042; the click returns after the details
            // dialog has closed, so the file can be read right after it.
            d->List()->SetSelectedRow(0);
            edit_branch("2");
            d->Item<QPushButton>(1042)->click();
            // With branch 2 the TargetCompID becomes "1001,MEMBR,2", the client's identity with
            // its last part changed.
            EXPECT_NE(qel_test::read_file(bin + "/fix_settings.cfg").find("TargetCompID=1001,MEMBR,2\n"),
                      std::string::npos);
            d->List()->SetSelectedRow(0);
            edit_branch("1");
            d->Item<QPushButton>(1042)->click();
            // Setting the branch back to 1 must restore the settings file byte for byte.
            EXPECT_EQ(qel_test::read_file(bin + "/fix_settings.cfg"), installed_fix_settings);
            // Button 1032 ends the dialog; the script waits for IsEnded so run_modal can return.
            d->Item<QPushButton>(1032)->click();
            EXPECT_TRUE(kova_test::pump_until([&] { return d->IsEnded(); }, qel_test::k_wait_ms));
        });
    // Closing must raise exactly one box, the restart notice.
    EXPECT_EQ(box_texts(), std::vector<std::string>{"QEL will restart to take changes into effect."});
    qel_test::process_result restarted = gateway->wait(qel_test::k_wait_ms);
    // The gateway exits on its own with code 10001 after the change; it is then started again with
    // the restored settings.
    EXPECT_EQ(restarted.exit_code, 10001) << restarted.output;
    ASSERT_NO_FATAL_FAILURE(start_gateway());

    // The demo's FIX client logs on again with the same identity.
    demo_client_logs_on();
}
