// A gateway under qelmon whose log folder cannot take new files across the day's roll (a
// read-only disk, or a file in the folder's place): the gateway trades on through the roll, never ended or
// restarted, and new traders sign on; a restart asked for while the folder still cannot be written starts
// again at once and trades (no start-up failure, so qelmon holds nothing); once the folder
// can be written, the day's console event log stands again.
//
// The roll comes at the host's local midnight: qelmon, and the gateway it starts, run under a
// zone whose midnight is seconds away (support/day_roll.h).
#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "sim/console/console_client.h"
#include "sim/host/sim_host.h"
#include "sim/host/sim_host_box.h"
#include "sim/workstation/trader.h"
#include "support/day_roll.h"
#include "support/qelmon_fixture.h"
#include "support/unwritable_folder.h"
#include "support/workstation_trader.h"

using qel_test::unwritable_folder;

namespace
{

const int k_wait_ms = 60000;
const uint32_t k_timeout_ms = qel_test::k_wait_ms;

struct signed_on_trader
{
    qel_sim::workstation_client client;
    qel_sim::trader trader;
    explicit signed_on_trader(uint32_t user) : trader(client, user) {}
};

// qelmon supervising market TX, whose gateway signs on to a simulated host, under a zone
// whose midnight comes `lead` seconds after the start.
struct supervised_roll
{
    std::unique_ptr<qel_test::midnight_soon> midnight;
    std::unique_ptr<qel_sim::sim_host> host;
    std::unique_ptr<qel_sim::sim_box_host> box;
    std::unique_ptr<qel_test::qelmon_fixture> service;
    std::unique_ptr<qel_test::market> tx;
    std::unique_ptr<unwritable_folder> folder;
    std::unique_ptr<qel_test::child_process> run;
    std::vector<std::unique_ptr<signed_on_trader>> traders;

    ~supervised_roll()
    {
        traders.clear();
        if (run)
        {
            run->signal(SIGTERM);
            run->wait(40000);
        }
        folder.reset();
        tx.reset();
        service.reset();
        if (host)
            host->stop();
    }

    // False when the midnight came before a trader traded, `margin` s ahead of it.
    bool start(int lead, unwritable_folder::how way, double margin)
    {
        midnight.reset(new qel_test::midnight_soon(lead));
        host.reset(new qel_sim::sim_host());
        EXPECT_TRUE(host->start());
        qel_sim::box_options options;
        options.box_id = 101;
        box.reset(new qel_sim::sim_box_host(*host, options, qel_sim::exchange_options()));
        service.reset(new qel_test::qelmon_fixture);
        tx.reset(new qel_test::market("qel_ip_tx", {{"HOST_PORT_NUMBER", std::to_string(host->port())}}));
        folder.reset(new unwritable_folder(tx->dir.file("logs"), way));
        service->registry(qel_test::qelmon_fixture::process("2", tx->binary, "-c qel_ip.cfg"));
        EXPECT_EQ(service->action("CREATE").exit_code, 0);
        run = service->start_run();
        EXPECT_TRUE(
            qel_test::wait_until([&] { return qel_test::gateway_listening(*tx); }, qel_test::k_start_ms))
            << service->log();
        EXPECT_TRUE(sign_on(5001));
        trade();
        return midnight->seconds_left() > margin;
    }

    bool sign_on(uint32_t user)
    {
        traders.emplace_back(new signed_on_trader(user));
        return qel_test::sign_on_at_workstation(traders.back()->client, traders.back()->trader,
                                                tx->config.port("PORT_NUMBER"), k_timeout_ms);
    }

    void trade()
    {
        for (const std::unique_ptr<signed_on_trader> &t : traders)
        {
            qel_sim::trader_order order;
            EXPECT_TRUE(qel_test::answered(t->trader.enter(order, k_timeout_ms), 2073));
        }
    }

    std::string said() const { return tx->dir.read("qel_text_log_default.txt"); }
};

std::unique_ptr<supervised_roll> started(unwritable_folder::how way, double margin = 4)
{
    for (int lead : {20, 60, 240})
    {
        std::unique_ptr<supervised_roll> r(new supervised_roll);
        if (r->start(lead, way, margin))
            return r;
    }
    ADD_FAILURE() << "the gateway never started and traded ahead of its midnight";
    return nullptr;
}

class QelmonDayRoll : public ::testing::TestWithParam<unwritable_folder::how>
{
};

} // namespace

TEST_P(QelmonDayRoll, AGatewayTradesThroughTheRollOnAFolderItCannotWriteAndStartsAgainOnIt)
{
    std::unique_ptr<supervised_roll> r = started(GetParam());
    ASSERT_TRUE(r);
    ::testing::Test::RecordProperty("folder", r->folder->way());
    const uint32_t first = qel_test::running_pid(r->tx->binary);
    ASSERT_NE(first, 0u);
    while (r->midnight->seconds_left() > 1.5)
    {
        r->trade();
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    ASSERT_TRUE(r->folder->make_unwritable());
    ASSERT_TRUE(qel_test::wait_until(
        [&]
        {
            r->trade();
            return r->said().find("Kova log file [logs/kova_event_log.dat] cannot be made ([") !=
                   std::string::npos;
        },
        k_wait_ms))
        << "the gateway rolls: " << r->said();

    // The same gateway trades on, and a new trader signs on.
    for (int i = 0; i < 10; ++i)
        r->trade();
    ASSERT_TRUE(r->sign_on(5002));
    r->trade();
    EXPECT_EQ(qel_test::running_pid(r->tx->binary), first) << r->service->log();
    EXPECT_FALSE(r->service->log_has("terminated with exit code")) << r->service->log();

    // The console's restart, the folder still unwritable: the gateway starts again at once.
    r->traders.clear();
    {
        sim_console::console_client console;
        ASSERT_TRUE(console.connect(r->tx->interactive_port()));
        ASSERT_TRUE(console.send_request(sim_console::TC_RESTART));
    }
    ASSERT_TRUE(qel_test::wait_until([&] { return r->service->log_has("terminated with exit code [10001]"); },
                                     k_wait_ms))
        << r->service->log();
    ASSERT_TRUE(qel_test::wait_until(
        [&]
        {
            const uint32_t pid = qel_test::running_pid(r->tx->binary);
            return pid != 0 && pid != first && qel_test::gateway_listening(*r->tx);
        },
        k_wait_ms))
        << r->service->log() << r->said();
    ASSERT_TRUE(r->sign_on(5003)) << r->said();
    r->trade();
    EXPECT_FALSE(r->service->log_has("[10003]")) << r->service->log();
    EXPECT_FALSE(r->service->log_has("Set waiting_for_start_event flag to TRUE")) << r->service->log();

    // Writable again: the day's events, the trader's sign-on among them, reach the file.
    ASSERT_TRUE(r->folder->make_writable());
    ASSERT_TRUE(qel_test::wait_until(
        [&]
        {
            r->trade();
            const std::string file = r->tx->dir.read("logs/kova_event_log.dat");
            return file.size() > 2 && file.find(std::string("\x8b\x13\x00\x00", 4)) != std::string::npos;
        },
        k_wait_ms))
        << "trader 5003 (0x138b) in the console event log";
    r->traders.clear();
    r->run->signal(SIGTERM);
    EXPECT_EQ(r->run->wait(40000).exit_code, 0);
    r->run.reset();
    EXPECT_TRUE(r->service->log_has("Exit code [0]")) << r->service->log();
}

INSTANTIATE_TEST_SUITE_P(Folders, QelmonDayRoll,
                         ::testing::Values(unwritable_folder::read_only, unwritable_folder::replaced_by_file),
                         [](const ::testing::TestParamInfo<unwritable_folder::how> &info) {
                             return info.param == unwritable_folder::read_only ? "ReadOnly"
                                                                               : "ReplacedByAFile";
                         });
