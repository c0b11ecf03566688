// The active users dialog against the scripted console port: its requests in the market's
// form (38 or 40 bytes), users read narrow or widened, box and login texts, the list
// emptied by each reply's header (two refreshes list every user once), the lost link;
// and the exchange sort of list rows by number and by text.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <QPushButton>

#include "console/kova_active_users.h"
#include "console/kova_logger.h"
#include "console/shim/kova_list.h"
#include "console/shim/kova_screenshot.h"
#include "sim/console/console_port_peer.h"
#include "support/console_fixture.h"
#include "support/kova_window_fixture.h"

using qel_test::from_hex;

namespace
{
// Replies as the gateway sends them, written from the console packet formats.
const char *const k_box_header =
    "2800 00000000 00000000 00000000 00000000 0000 6519 00000000 00000000 00000000 00000000 0000";
const char *const k_box_data =
    "2200 00000000 00000000 00000000 00000000 0000 6619 00000000 00000000 6500 0200";
const char *const k_box_response =
    "2800 00000000 00000000 00000000 00000000 0000 6719 00000000 00000000 00000000 00000000 0000";
const char *const k_user_header =
    "2800 00000000 00000000 00000000 00000000 0000 1327 00000000 00000000 00000000 00000000 0000";
const char *const k_user_response =
    "2800 00000000 00000000 00000000 00000000 0000 1527 00000000 00000000 00000000 00000000 0000";

// A widened user record: 36 bytes, user id (32-bit) at 30, logon status at 34.
std::vector<uint8_t> widened_user(int32_t user, uint16_t status)
{
    // The template has zeros in both fields, and memcpy then writes each value in host byte order,
    // so the id -2 fills all four id bytes.
    std::vector<uint8_t> bytes =
        from_hex("2400 00000000 00000000 00000000 00000000 0000 1427 00000000 0000 0000 00000000 0000");
    memcpy(&bytes[30], &user, 4);
    memcpy(&bytes[34], &status, 2);
    return bytes;
}

// A narrow user record: 34 bytes, user id (16-bit) at 30, logon status at 32.
std::vector<uint8_t> narrow_user(uint16_t user, uint16_t status)
{
    // The id field is 16 bits here, so an id such as 70001 (used in the widened test) cannot be
    // carried by a narrow record.
    std::vector<uint8_t> bytes =
        from_hex("2200 00000000 00000000 00000000 00000000 0000 1427 00000000 0000 0000 0000 0000");
    memcpy(&bytes[30], &user, 2);
    memcpy(&bytes[32], &status, 2);
    return bytes;
}

// Each test gets its own scripted peer and logger; a dialog exists only after open, so a test that
// never calls it (the login texts test) makes no connection.
struct users_fixture : kova_test::window_fixture
{
    std::unique_ptr<CLogger> logger;
    sim_console::console_port_peer peer;
    std::unique_ptr<CGenericActiveUsersList> dialog;

    void SetUp() override
    {
        window_fixture::SetUp();
        // The dialog reads this global to choose between narrow and widened records and 38- or
        // 40-byte requests, so it is reset here and in TearDown to keep a test that sets it from
        // reaching the next.
        TX_USERID_INCREASE_FLAG = 0;
        logger.reset(new CLogger());
        // The peer listens before any dialog exists, so open can hand the dialog peer.port() and
        // connect at once.
        ASSERT_TRUE(peer.start());
    }

    void TearDown() override
    {
        // The dialog goes first, so it drops its link and stops writing to the logger before the
        // peer stops and the logger it borrows is freed.
        dialog.reset();
        peer.stop();
        logger.reset();
        TX_USERID_INCREASE_FLAG = 0;
        window_fixture::TearDown();
    }

    // Opens the dialog for the market; it connects and asks at once.
    void open(int market)
    {
        // The dialog gets only a raw logger pointer; the fixture keeps ownership, which is why
        // TearDown frees the logger after the dialog.
        dialog.reset(new CGenericActiveUsersList(market, peer.port(), logger.get()));
        dialog->OnInitDialog();
        dialog->show();
        ASSERT_TRUE(peer.wait_connected(qel_test::k_wait_ms));
        // The peer seeing the connection is not enough: m_connected is set on the dialog's side in
        // the event loop, so events are pumped until it reads 1.
        ASSERT_TRUE(kova_test::pump_until([&] { return dialog->m_connected == 1; }));
    }

    void answer(const std::vector<std::vector<uint8_t>> &users)
    {
        // The frames are sent in the order the dialog expects: box header, box data, box reply,
        // user header, the given user records, then the user reply.
        std::vector<std::vector<uint8_t>> frames = {from_hex(k_box_header), from_hex(k_box_data),
                                                    from_hex(k_box_response), from_hex(k_user_header)};
        frames.insert(frames.end(), users.begin(), users.end());
        frames.push_back(from_hex(k_user_response));
        ASSERT_TRUE(peer.send_joined(frames));
    }

    // Reads column c of every row from top to bottom as shown, so comparisons check the displayed
    // order after any insertion or sort.
    std::vector<std::string> column(int c)
    {
        std::vector<std::string> cells;
        for (int r = 0; r < dialog->List()->GetItemCount(); ++r)
            cells.push_back(dialog->List()->GetItemText(r, c).toStdString());
        return cells;
    }

    // 1016 is the refresh button, clicked as a QPushButton in the refresh test.
    bool refresh_enabled() { return dialog->GetDlgItem(1016)->isEnabled(); }
    // Reads the whole current log file on each call, so a find sees every line written so far.
    std::string log() { return qel_test::read_file(logger->CurrentFilePath()); }
};
} // namespace

TEST_F(users_fixture, NarrowTxAsksWith38BytesAndReadsSixteenBitIds)
{
    open(2);
    EXPECT_EQ(dialog->windowTitle().toStdString(), "Active Users TX");
    // 76 bytes is the two 38-byte requests below: the box request first, then the user request.
    ASSERT_TRUE(peer.wait_received(76, qel_test::k_wait_ms));
    std::vector<sim_console::packet> requests = peer.received_packets();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(
        requests[0].bytes,
        from_hex("2600 00000000 00000000 00000000 00000000 0000 6419 00000000 00000000 00000000 00000000"));
    EXPECT_EQ(
        requests[1].bytes,
        from_hex("2600 00000000 00000000 00000000 00000000 0000 1127 00000000 00000000 00000000 00000000"));
    EXPECT_TRUE(refresh_enabled());
    answer({narrow_user(5, 2), narrow_user(3, 0), narrow_user(9, 7)});
    ASSERT_TRUE(kova_test::pump_until([&] { return dialog->List()->GetItemCount() == 3; }));
    // Records arrive as 5, 3, 9 and are shown as 9, 3, 5: each new record appears above the
    // earlier ones.
    EXPECT_EQ(column(0), (std::vector<std::string>{"9", "3", "5"}));
    // Status 2 shows "Logged on." for 5, 0 shows "Logged Off." for 3, and 7 has no text, so the
    // cell for 9 is empty.
    EXPECT_EQ(column(1), (std::vector<std::string>{"", "Logged Off.", "Logged on."}));
    EXPECT_EQ(dialog->ConnectedUsersText().toStdString(), "3");
    EXPECT_EQ(dialog->BoxIdText().toStdString(), "101");
    EXPECT_EQ(dialog->BoxStatusText().toStdString(), "Logged on.");
    EXPECT_NE(log().find("Box information request sent.|"), std::string::npos);
    EXPECT_NE(log().find("User information request sent.|"), std::string::npos);
}

TEST_F(users_fixture, WidenedTxAsksWith40BytesAndReadsThirtyTwoBitIds)
{
    TX_USERID_INCREASE_FLAG = 1;
    open(2);
    // 80 bytes is the two 40-byte requests.
    ASSERT_TRUE(peer.wait_received(80, qel_test::k_wait_ms));
    std::vector<sim_console::packet> requests = peer.received_packets();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(
        requests[0].bytes,
        from_hex(
            "2800 00000000 00000000 00000000 00000000 0000 6419 00000000 00000000 00000000 00000000 0000"));
    EXPECT_EQ(
        requests[1].bytes,
        from_hex(
            "2800 00000000 00000000 00000000 00000000 0000 1127 00000000 00000000 00000000 00000000 0000"));
    // 70001 needs more than 16 bits, and -2 shows the widened id is read as signed.
    answer({widened_user(70001, 3), widened_user(-2, 1)});
    ASSERT_TRUE(kova_test::pump_until([&] { return dialog->List()->GetItemCount() == 2; }));
    EXPECT_EQ(column(0), (std::vector<std::string>{"-2", "70001"}));
    // Rows are reversed from arrival: -2 with status 1 on top, then 70001 with status 3.
    EXPECT_EQ(column(1), (std::vector<std::string>{"Logoff in progress.", "Logon in progress."}));
    EXPECT_NE(log().find("Box information request for TX sent.|"), std::string::npos);
    EXPECT_NE(log().find("User information request for TX sent.|"), std::string::npos);
    KovaSaveScreenshot(dialog.get(), "kova_active_users_tx");
}

TEST_F(users_fixture, TwoRefreshesBeforeTheAnswersListEveryUserOnce)
{
    TX_USERID_INCREASE_FLAG = 1;
    open(2);
    ASSERT_TRUE(peer.wait_received(80, qel_test::k_wait_ms));
    dialog->OnButtonActiveUsersListRefresh();
    // 160 bytes is four 40-byte requests: both sets are sent before any reply arrives.
    ASSERT_TRUE(peer.wait_received(160, qel_test::k_wait_ms));
    answer({widened_user(5001, 2), widened_user(5002, 2)});
    // Each answer carries both users; since each user header empties the list, the second answer
    // replaces the first and leaves two rows, not four.
    answer({widened_user(5001, 2), widened_user(5002, 2)});
    ASSERT_TRUE(kova_test::pump_until(
        [&] { return peer.received().size() >= 160 && dialog->List()->GetItemCount() >= 2; }));
    // The extra pumping lets any late frame land, so a duplicated row would show in the check
    // below.
    kova_test::pump_for(200);
    EXPECT_EQ(column(0), (std::vector<std::string>{"5002", "5001"}));
    EXPECT_EQ(dialog->ConnectedUsersText().toStdString(), "2");
}

TEST_F(users_fixture, ARefreshRebuildsTheListFromNothing)
{
    TX_USERID_INCREASE_FLAG = 1;
    open(2);
    answer({widened_user(5001, 2), widened_user(5002, 2), widened_user(5003, 2)});
    ASSERT_TRUE(kova_test::pump_until([&] { return dialog->List()->GetItemCount() == 3; }));
    static_cast<QPushButton *>(dialog->GetDlgItem(1016))->click();
    // Checked without pumping: the click empties the list and resets the count to "0" at once,
    // before any reply.
    EXPECT_EQ(dialog->List()->GetItemCount(), 0);
    EXPECT_EQ(dialog->ConnectedUsersText().toStdString(), "0");
    answer({widened_user(5002, 0)});
    ASSERT_TRUE(kova_test::pump_until([&] { return dialog->List()->GetItemCount() == 1; }));
    kova_test::pump_for(100);
    // Only 5002 is left, now with status 0, so none of the three earlier rows survives the
    // refresh.
    EXPECT_EQ(column(0), (std::vector<std::string>{"5002"}));
    EXPECT_EQ(column(1), (std::vector<std::string>{"Logged Off."}));
}

TEST_F(users_fixture, TheGatewayClosingEmptiesTheFieldsButKeepsTheCount)
{
    TX_USERID_INCREASE_FLAG = 1;
    open(2);
    answer({widened_user(5001, 2), widened_user(5002, 2)});
    ASSERT_TRUE(kova_test::pump_until([&] { return dialog->List()->GetItemCount() == 2; }));
    peer.close_connection();
    // The refresh button turning disabled is the sign that the dialog has seen the lost link.
    ASSERT_TRUE(kova_test::pump_until([&] { return !refresh_enabled(); }));
    EXPECT_EQ(dialog->List()->GetItemCount(), 0);
    EXPECT_EQ(dialog->BoxIdText().toStdString(), "");
    EXPECT_EQ(dialog->BoxStatusText().toStdString(), "");
    EXPECT_EQ(dialog->ConnectedUsersText().toStdString(), "2");
    // Losing the link shows no message box.
    EXPECT_TRUE(box_texts().empty());
}

TEST_F(users_fixture, BoxAndLoginStatesHaveTheirTexts)
{
    const char *const texts[] = {
        "Logged Off.", "Logoff in progress.", "Logged on.", "Logon in progress.", "", ""};
    for (int state = 0; state < 6; ++state)
        EXPECT_EQ(CGenericActiveUsersList::LoginStateText(state == 5 ? 65535 : state).toStdString(),
                  texts[state]);
}

TEST_F(users_fixture, ColumnClicksSortByNumberThenByText)
{
    // The flag is 0 here, so the records are narrow.
    open(2);
    answer({narrow_user(5, 2), narrow_user(3, 0), narrow_user(9, 3)});
    ASSERT_TRUE(kova_test::pump_until([&] { return dialog->List()->GetItemCount() == 3; }));
    kova_test::pump_for(50);
    EXPECT_EQ(column(0), (std::vector<std::string>{"9", "3", "5"}));
    dialog->OnColumnClick(0); // the remembered column: descending
    EXPECT_EQ(column(0), (std::vector<std::string>{"9", "5", "3"}));
    EXPECT_EQ(column(1), (std::vector<std::string>{"Logon in progress.", "Logged on.", "Logged Off."}));
    dialog->OnColumnClick(0);
    EXPECT_EQ(column(0), (std::vector<std::string>{"3", "5", "9"}));
    // Byte-wise, "Logged Off." comes before "Logged on." because 'O' is below 'o', and "Logged"
    // comes before "Logon" because 'g' is below 'o'.
    dialog->OnColumnClick(1); // a new column: ascending, byte-wise
    EXPECT_EQ(column(1), (std::vector<std::string>{"Logged Off.", "Logged on.", "Logon in progress."}));
    dialog->OnColumnClick(1);
    EXPECT_EQ(column(1), (std::vector<std::string>{"Logon in progress.", "Logged on.", "Logged Off."}));
}

// As the cases show, direction 1 is ascending and 2 is descending, while key_type 2 compares as
// numbers and 1 as text.
struct sort_case
{
    std::vector<std::string> keys;
    int32_t direction;
    int32_t key_type;
    std::vector<std::string> sorted;
};

TEST(ListSort, SortsRowsByTheColumnsTexts)
{
    // Called before any list control in the loop below is created.
    kova_test::application();
    // As text, "-3" < "10" < "100" < "9" because '-' < '1' < '9'. As numbers, "x" sorts below "3"
    // and "12abc" above it. Empty and single-row lists stay as they are.
    const sort_case cases[] = {
        {{"10", "9", "100", "-3"}, 1, 2, {"-3", "9", "10", "100"}},
        {{"10", "9", "100", "-3"}, 2, 2, {"100", "10", "9", "-3"}},
        {{"10", "9", "100", "-3"}, 1, 1, {"-3", "10", "100", "9"}}, // as text
        {{"Logged on.", "Logged Off.", "logged"}, 1, 1, {"Logged Off.", "Logged on.", "logged"}},
        {{"b", "a", "c"}, 1, 7, {"b", "a", "c"}}, // no such key type: nothing moves
        {{"12abc", "x", "3"}, 1, 2, {"x", "3", "12abc"}},
        {{}, 1, 2, {}},
        {{"1"}, 2, 2, {"1"}},
    };
    for (const sort_case &c : cases)
    {
        CListCtrl list;
        list.InsertColumn(0, "Key", 100);
        list.InsertColumn(1, "Tag", 100);
        for (size_t i = 0; i < c.keys.size(); ++i)
        {
            list.InsertItem(static_cast<int>(i), QString::fromStdString(c.keys[i]));
            // Each tag is made from its own row's key, so the checks at the end prove that whole
            // rows moved, not just column 0.
            list.SetItemText(static_cast<int>(i), 1, QString::fromStdString("tag" + c.keys[i]));
        }
        SortListControl(&list, 0, c.direction, c.key_type);
        for (size_t i = 0; i < c.sorted.size(); ++i)
        {
            EXPECT_EQ(list.GetItemText(static_cast<int>(i), 0).toStdString(), c.sorted[i]);
            EXPECT_EQ(list.GetItemText(static_cast<int>(i), 1).toStdString(), "tag" + c.sorted[i])
                << "rows move whole";
        }
    }
}
