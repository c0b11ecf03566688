// The real gateway whose log folder cannot take new files across the day's roll (its disk
// remounted read-only, or a clean-up that leaves a file where logs/ was): it trades on through
// the roll. Traders and a FIX client keep trading and new ones sign on while the folder
// cannot be written; once it can, the new day's files stand under their names, the console
// event log holding the day's events from the roll on (those it held among them); a console
// heard the logs' spells begin and end. A clean-up across the roll ends at the console every
// loss it began there. A gateway started on such a folder starts and trades as one on a full
// folder does.
//
// The roll comes at the host's local midnight: each run starts the gateway under a zone whose
// midnight is seconds away (support/day_roll.h), and starts again with more time when the
// start took so long that the midnight came first.
#include "main_road_fixture.h"

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "sim/console/console_client.h"
#include "sim/fix_client/fix_client.h"
#include "sim/fix_client/fix_sample_order.h"
#include "support/binary_log.h"
#include "support/console_log_writes.h"
#include "support/day_roll.h"
#include "support/fix_road.h"
#include "support/log_folder_figures.h"
#include "support/unwritable_folder.h"

using qel_test::answered;
using qel_test::k_log_writes_failing;
using qel_test::k_log_writes_resumed;
using qel_test::kTimeoutMs;
using qel_test::unwritable_folder;
using sim_console::console_client;

namespace
{

const int k_wait_ms = 60000;
const uint32_t k_fix_user = 1001;
const uint32_t k_later_fix_user = 1002;

// A trader at a workstation, signed on.
struct workstation_trader
{
    qel_sim::workstation_client client;
    qel_sim::trader trader;
    explicit workstation_trader(uint32_t user) : trader(client, user) {}
};

// The road of one run: the gateway started under a zone whose midnight comes `lead` seconds
// after the start, a console on its realtime port, trader 5001 and FIX user 1001 trading.
struct roll_road
{
    std::unique_ptr<qel_test::midnight_soon> midnight;
    std::unique_ptr<qel_test::fix_road> road;
    std::unique_ptr<unwritable_folder> folder;
    std::unique_ptr<console_client> console;
    std::vector<std::unique_ptr<workstation_trader>> traders;
    std::vector<std::unique_ptr<qel_sim::fix_client>> fix;
    std::vector<qel_test::log_write_heard> heard;
    int orders = 0;

    // Tears down in order: the clients, the gateway, the folder made writable, the zone.
    ~roll_road()
    {
        fix.clear();
        traders.clear();
        console.reset();
        if (road && road->gateway)
            road->stop();
        folder.reset();
        road.reset();
    }

    // Starts it all; false when the midnight came before the road was trading, `margin` s
    // ahead of it.
    bool start(int lead, unwritable_folder::how way, double margin)
    {
        midnight.reset(new qel_test::midnight_soon(lead));
        road.reset(new qel_test::fix_road{
            {k_fix_user, k_later_fix_user}, {}, {}, {{"SYSTEM_LOGGING_LEVEL", "EVENT"}}, "", false});
        folder.reset(new unwritable_folder(road->dir.file("logs"), way));
        road->start();
        EXPECT_TRUE(road->listening) << said();
        console.reset(new console_client);
        EXPECT_TRUE(console->connect(road->config.port("INTERFACE_REALTIME_PORT_NUMBER")));
        EXPECT_TRUE(sign_on(5001));
        EXPECT_TRUE(log_on(k_fix_user));
        trade();
        return midnight->seconds_left() > margin;
    }

    std::string said() const { return road->dir.read("qel_text_log_default.txt"); }

    bool sign_on(uint32_t user)
    {
        traders.emplace_back(new workstation_trader(user));
        return qel_test::sign_on_at_workstation(traders.back()->client, traders.back()->trader,
                                                road->workstation_port, kTimeoutMs);
    }

    bool log_on(uint32_t user)
    {
        std::string error;
        fix.push_back(road->ready_client(user, kTimeoutMs, &error));
        EXPECT_TRUE(fix.back()) << error;
        return fix.back() != nullptr;
    }

    // Each trader and each FIX client enters an order and has it answered.
    void trade()
    {
        for (const std::unique_ptr<workstation_trader> &t : traders)
        {
            qel_sim::trader_order order;
            EXPECT_TRUE(answered(t->trader.enter(order, kTimeoutMs), 2073)) << "order " << orders;
        }
        ++orders;
        for (const std::unique_ptr<qel_sim::fix_client> &c : fix)
        {
            if (!c)
                continue;
            const size_t before = qel_test::of_type(*c, "8").size();
            EXPECT_TRUE(c->send_new_order_single(
                qel_sim::sample_new_order(std::to_string(orders), qel_sim::utc_timestamp())));
            EXPECT_TRUE(c->wait_for_messages("8", before + 1, kTimeoutMs)) << "FIX order " << orders;
        }
        qel_test::hear_log_writes(*console, 20, &heard);
    }
};

// Starts a run, with more time before the midnight when the start took it all.
std::unique_ptr<roll_road> started_road(unwritable_folder::how way, double margin = 4)
{
    for (int lead : {15, 60, 240})
    {
        std::unique_ptr<roll_road> r(new roll_road);
        if (r->start(lead, way, margin))
            return r;
    }
    ADD_FAILURE() << "the gateway never started and traded ahead of its midnight";
    return nullptr;
}

// The files of the folder whose names carry the date, by the logger or file they belong to.
bool stands(const qel_test::temp_dir &dir, const std::string &start, const std::string &date,
            const std::string &end)
{
    for (const std::string &name : dir.list("logs"))
        if (name.rfind(start + date, 0) == 0 && name.size() >= end.size() &&
            name.compare(name.size() - end.size(), end.size(), end) == 0)
            return true;
    return false;
}

std::string texts_of(const qel_test::temp_dir &dir, const std::string &start, const std::string &date)
{
    std::string text;
    for (const std::string &name : dir.list("logs"))
        if (name.rfind(start + date, 0) == 0)
            text += dir.read("logs/" + name);
    return text;
}

// The log folder cannot take new files from 1.5 s before the midnight until the gateway has
// rolled (its standard error says the new day's files cannot be made) and traded on.
void trade_through_the_roll(unwritable_folder::how way)
{
    std::unique_ptr<roll_road> r = started_road(way);
    ASSERT_TRUE(r);
    qel_test::fix_road &road = *r->road;
    const std::string date = r->midnight->new_date();
    while (r->midnight->seconds_left() > 1.5)
    {
        r->trade();
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    ASSERT_TRUE(r->folder->make_unwritable()) << r->folder->way();
    ::testing::Test::RecordProperty("folder", r->folder->way());
    const std::string event_log_held = "Kova log file [logs/kova_event_log.dat] cannot be made ([";
    ASSERT_TRUE(qel_test::wait_until(
        [&]
        {
            r->trade();
            const std::string said = r->said();
            return said.find(event_log_held) != std::string::npos &&
                   said.find("Log writes to [logs/main_text." + date) != std::string::npos;
        },
        k_wait_ms))
        << "the gateway rolls and runs on: " << r->said();

    // Trading goes on, and new users sign on, while no log can be made.
    for (int i = 0; i < 10; ++i)
        r->trade();
    ASSERT_TRUE(r->sign_on(5002));
    ASSERT_TRUE(r->log_on(k_later_fix_user));
    r->trade();
    const size_t failing_before = qel_test::count_of_reason(r->heard, k_log_writes_failing);
    EXPECT_GE(failing_before, 3u) << "the console hears the logs fail";
    bool event_log_error = false;
    for (const qel_test::log_write_heard &e : r->heard)
        event_log_error = event_log_error || (e.reason == k_log_writes_failing &&
                                              e.extra == static_cast<uint32_t>(r->folder->expected_error()));
    EXPECT_TRUE(event_log_error) << "13004 with the folder's error number";

    // Writable again: a trader signs on, every one trades, and the day's files stand.
    ASSERT_TRUE(r->folder->make_writable());
    ASSERT_TRUE(r->sign_on(5003));
    ASSERT_TRUE(qel_test::wait_until(
        [&]
        {
            r->trade();
            return qel_test::count_of_reason(r->heard, k_log_writes_resumed) > 0 &&
                   !qel_test::day_console_events(road.dir).empty();
        },
        k_wait_ms))
        << r->said();
    for (int i = 0; i < 3; ++i)
        r->trade();

    // (A log whose thread writes nothing more, as main's, opens at its next line.)
    for (const std::string &file :
         {std::string("tws_network_handler_thread_text."), std::string("tws_network_handler_thread_request."),
          std::string("interface_thread_text.")})
        EXPECT_TRUE(stands(road.dir, file, date,
                           file.find("_text.") != std::string::npos ? ".current.txt" : ".current.dat"))
            << file << date << " in " << qel_test::count_of(r->said(), "\n") << " lines of standard error";
    EXPECT_NE(texts_of(road.dir,
                       "FIX.4.2-QEL-" + qel_test::fix_road::session_of(k_later_fix_user) + ".messages.", date)
                  .find("35=D"),
              std::string::npos)
        << "the later FIX user's orders stand in the new day's message log";

    // The console event log is the new day's: its day field, the events since the roll (the
    // held ones among them: the new file's spell, after what ended the day before's file's,
    // before the first user's event), the later trader's sign-on.
    const std::string file = road.dir.read("logs/kova_event_log.dat");
    ASSERT_GE(file.size(), 2u);
    struct tm local;
    const time_t now = time(nullptr);
    localtime_r(&now, &local);
    EXPECT_EQ(static_cast<uint8_t>(file[0]) | (static_cast<uint8_t>(file[1]) << 8), local.tm_mday);
    const std::vector<qel_test::console_event> stored = qel_test::day_console_events(road.dir);
    ASSERT_FALSE(stored.empty());
    const auto spell =
        std::find_if(stored.begin(), stored.end(),
                     [&](const qel_test::console_event &e)
                     { return e.reason == k_log_writes_failing && e.extra == r->folder->expected_error(); });
    const auto held = std::find_if(stored.begin(), stored.end(),
                                   [](const qel_test::console_event &e) { return e.user == 5002; });
    EXPECT_TRUE(spell < held) << "the day begins with its log failing";
    EXPECT_NE(held, stored.end()) << "an event held while the folder could not be written";
    EXPECT_TRUE(std::any_of(stored.begin(), stored.end(),
                            [](const qel_test::console_event &e) { return e.user == 5003; }));
    size_t trader_sign_ons = 0;
    std::string damage;
    for (const qel_test::binary_log_record &rec : qel_test::binary_log_records(
             road.dir.file("logs"), "tws_network_handler_thread", "request", &damage))
        trader_sign_ons +=
            qel_test::frame_transcode(rec) == 2300 && qel_test::frame_sign_on_user(rec) == 5003;
    EXPECT_EQ(trader_sign_ons, 1u) << "the later trader's sign-on stands in the new day's request log";

    r->fix.clear();
    r->traders.clear();
    EXPECT_EQ(road.stop().exit_code, 0);
    const std::string said = r->said();
    EXPECT_EQ(qel_test::count_of(said, "] are failing (["),
              qel_test::count_of(said, "] succeed again: [") +
                  qel_test::count_of(said, "] were still failing when it was closed: ["))
        << "every spell ended, at a write or at the close: " << said;
    for (const std::string &name : road.dir.list("logs"))
        EXPECT_EQ(name.find(".current."), std::string::npos) << name << " rolled at the stop";
}

} // namespace

TEST(LogFolderRoll, AReadOnlyFolderAcrossTheRollLeavesTheGatewayTrading)
{
    trade_through_the_roll(unwritable_folder::read_only);
}

TEST(LogFolderRoll, AFileInTheFoldersPlaceAcrossTheRollLeavesTheGatewayTrading)
{
    trade_through_the_roll(unwritable_folder::replaced_by_file);
}

// An operator's clean-up shortly before the roll: the files of the day before are found
// without their names as they close at the roll, and the console hears each such loss begin
// (13004, error number 2) and end (13005, the lines that went with the file), as it does for
// every loss found at a write; the new day's files stand under their names.
TEST(LogFolderRoll, ACleanUpAcrossTheRollEndsEveryLossItBeganAtTheConsole)
{
    std::unique_ptr<roll_road> r = started_road(unwritable_folder::replaced_by_file);
    ASSERT_TRUE(r);
    qel_test::fix_road &road = *r->road;
    const std::string date = r->midnight->new_date();
    while (r->midnight->seconds_left() > 1.5)
    {
        r->trade();
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    ASSERT_EQ(
        qel_test::run_process({"/bin/rm", "-rf", road.dir.file("logs")}, "/", qel_test::k_wait_ms).exit_code,
        0);
    // The files of the day before are found without their names as each thread rolls its own,
    // the main thread's among them; on a busy machine some roll after the new day's first
    // file stands, so the losses are waited for.
    const std::string lost = "no longer stood under its name";
    EXPECT_TRUE(qel_test::wait_until(
        [&]
        {
            r->trade();
            return stands(road.dir, "main_text.", date, ".current.txt") &&
                   qel_test::count_of(r->said(), lost) >= 3;
        },
        k_wait_ms))
        << "files of the day before found without their names: " << r->said();
    // Each loss standard error names (at a write before the roll, or as the file closed at
    // it) the console hears begin and end.
    ASSERT_TRUE(qel_test::wait_until(
        [&]
        {
            r->trade();
            const size_t losses = qel_test::count_of(r->said(), lost);
            return qel_test::count_of_reason(r->heard, k_log_writes_failing) == losses &&
                   qel_test::count_of_reason(r->heard, k_log_writes_resumed) == losses;
        },
        k_wait_ms))
        << qel_test::count_of_reason(r->heard, k_log_writes_failing) << " losses begun, "
        << qel_test::count_of_reason(r->heard, k_log_writes_resumed) << " ended: " << r->said();
    for (const qel_test::log_write_heard &e : r->heard)
    {
        if (e.reason == k_log_writes_failing)
        {
            EXPECT_EQ(e.extra, 2u);
        }
    }
    EXPECT_TRUE(stands(road.dir, "tws_network_handler_thread_request.", date, ".current.dat"));
    r->fix.clear();
    r->traders.clear();
    EXPECT_EQ(road.stop().exit_code, 0);
}

// A gateway started (or restarted by its supervisor) while its log folder cannot be written
// starts and trades, as one started with its folder full does: the logs' spells are heard by
// a console that connects, the console events held; once the folder takes files, the events
// go into the console event log.
TEST(LogFolderRoll, AGatewayStartedOnAFolderItCannotWriteStartsAndTrades)
{
    qel_test::fix_road road{{k_fix_user}, {}, {}, {{"SYSTEM_LOGGING_LEVEL", "EVENT"}}, "", false};
    unwritable_folder folder(road.dir.file("logs"), unwritable_folder::read_only);
    ASSERT_TRUE(folder.make_unwritable()) << folder.way();
    ::testing::Test::RecordProperty("folder", folder.way());
    road.start();
    ASSERT_TRUE(road.listening) << road.dir.read("qel_text_log_default.txt");
    workstation_trader t(5001);
    ASSERT_TRUE(qel_test::sign_on_at_workstation(t.client, t.trader, road.workstation_port, kTimeoutMs));
    std::string error;
    std::unique_ptr<qel_sim::fix_client> fix = road.ready_client(k_fix_user, kTimeoutMs, &error);
    ASSERT_TRUE(fix) << error;
    ASSERT_TRUE(fix->send_new_order_single(qel_sim::sample_new_order("1", qel_sim::utc_timestamp())));
    ASSERT_TRUE(fix->wait_for_messages("8", 1, kTimeoutMs));
    std::vector<qel_test::log_write_heard> heard;
    {
        console_client console;
        ASSERT_TRUE(console.connect(road.config.port("INTERFACE_REALTIME_PORT_NUMBER")));
        ASSERT_TRUE(qel_test::wait_until(
            [&]
            {
                qel_test::hear_log_writes(console, 50, &heard);
                return qel_test::count_of_reason(heard, k_log_writes_failing) >= 3;
            },
            k_wait_ms));
    }
    for (const qel_test::log_write_heard &e : heard)
        EXPECT_EQ(e.extra, static_cast<uint32_t>(folder.expected_error()));

    ASSERT_TRUE(folder.make_writable());
    ASSERT_TRUE(qel_test::wait_until(
        [&]
        {
            qel_sim::trader_order order;
            EXPECT_TRUE(answered(t.trader.enter(order, kTimeoutMs), 2073));
            const std::vector<qel_test::console_event> stored = qel_test::day_console_events(road.dir);
            return std::any_of(stored.begin(), stored.end(),
                               [](const qel_test::console_event &e) { return e.user == 5001; });
        },
        k_wait_ms))
        << "the held events, the trader's sign-on among them, reach the file";
    EXPECT_EQ(qel_test::day_console_events(road.dir).front().reason, k_log_writes_failing);
    fix.reset();
    EXPECT_EQ(road.stop().exit_code, 0);
}
