// The FIX configuration dialog: the two switches read ignoring case and defaulted, Save
// only while a box differs, every PersistMessages line rewritten and every other line
// copied whole, FIX_LOGGING appended, the settings file recovered from its temporary
// file, the restart request in the market's form when the gateway runs, one link at a
// time, and the keys.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QPushButton>
#include <QTest>

#include <sys/stat.h>

#include "console/kova_fix_configuration.h"
#include "console/shim/kova_screenshot.h"
#include "sim/console/console_port_peer.h"
#include "support/console_fixture.h"
#include "support/kova_dialog_fixture.h"

using qel_test::from_hex;

namespace
{
// The restart request expected when the gateway is running, compared byte for byte with what the
// peer received; it is 38 bytes long, the count the tests wait for with received(38).
const char *const k_narrow_restart =
    "2600 00000000 00000000 00000000 00000000 0000 401f 00000000 00000000 00000000 00000000";
// The same request two bytes longer (40 bytes), expected for TX once TX_USERID_INCREASE_FLAG is
// set, and for market 1 without any flag.
const char *const k_widened_restart =
    "2800 00000000 00000000 00000000 00000000 0000 401f 00000000 00000000 00000000 00000000 0000";

// Each test gets a simulated console port that records every byte the dialog sends, and the dialog
// itself, which open() rebuilds for the market asked for.
struct fix_config_fixture : kova_test::dialog_fixture
{
    sim_console::console_port_peer peer;
    std::unique_ptr<CFixConfiguration> dialog;

    void SetUp() override
    {
        dialog_fixture::SetUp();
        // TX_USERID_INCREASE_FLAG is global state that changes the request's length; it is cleared
        // here and in TearDown so a test that sets it cannot affect the next one.
        TX_USERID_INCREASE_FLAG = 0;
        ASSERT_TRUE(peer.start());
        // FIX_LOGGING=Y makes the logging box start checked; tests that need another gateway
        // configuration overwrite this file before calling open().
        dir.write("qel_ip.cfg", "BOX_ID=101\nFIX_LOGGING=Y\n");
    }

    void TearDown() override
    {
        // The dialog is destroyed before the peer stops, so any link it still holds is dropped
        // while the peer is still there.
        dialog.reset();
        peer.stop();
        TX_USERID_INCREASE_FLAG = 0;
        dialog_fixture::TearDown();
    }

    // Market 2 is the default, shown as TX in the titles. OnInitDialog runs directly instead of a
    // modal loop, and the dialog is activated only if initialisation did not end it, since a
    // failed read ends the dialog at once.
    void open(int market = 2)
    {
        dialog.reset(new CFixConfiguration(market, dir.file("qel_ip.cfg"), dir.file("fix/fix_settings.cfg"),
                                           peer.port(), logger.get()));
        dialog->OnInitDialog();
        if (!dialog->IsEnded())
            activate(dialog.get());
    }
    void write_fix(const std::string &text)
    {
        // The settings file lives in a subdirectory, which has to exist before dir.write can
        // create the file.
        system(("mkdir -p '" + dir.file("fix") + "'").c_str());
        dir.write("fix/fix_settings.cfg", text);
    }
    // 1080, 1078 and 1020 are the dialog's control ids for the PersistMessages box, the
    // FIX_LOGGING box and Save.
    QCheckBox *persist() { return dialog->Item<QCheckBox>(1080); }
    QCheckBox *fix_logging() { return dialog->Item<QCheckBox>(1078); }
    QPushButton *save() { return dialog->Item<QPushButton>(1020); }
    // The console's link runs on the event loop: pumped while waiting.
    bool received(size_t bytes)
    {
        // peer.received() keeps the bytes of every connection, so the count is a running total: a
        // second request is awaited with 38 + 40, not 40.
        return kova_test::pump_until([&] { return peer.received().size() >= bytes; });
    }
};
} // namespace

TEST_F(fix_config_fixture, SwitchesAreReadIgnoringCaseAndSaveFollowsTheBoxes)
{
    // A lowercase y has to count as Y; otherwise the box would start unchecked and Save would be
    // enabled straight away.
    write_fix("[DEFAULT]\nPersistMessages=y\n");
    open();
    EXPECT_EQ(dialog->windowTitle().toStdString(), "FIX Configuration- TX");
    EXPECT_TRUE(persist()->isChecked());
    EXPECT_TRUE(fix_logging()->isChecked());
    EXPECT_FALSE(save()->isEnabled()) << "y is Y";
    persist()->click();
    EXPECT_TRUE(save()->isEnabled());
    // Clicking back to the value read from the file disables Save again, because Save follows
    // whether a box differs from the file, not whether it was ever clicked.
    persist()->click();
    EXPECT_FALSE(save()->isEnabled());
    fix_logging()->click();
    EXPECT_TRUE(save()->isEnabled());
    KovaSaveScreenshot(dialog.get(), "kova_fix_configuration");
    // Both log lines come from initialisation: the market number with its name, and the port given
    // to the constructor.
    EXPECT_TRUE(logged("Market type for dialog is 2 - TX"));
    EXPECT_TRUE(logged("Interface thread interactive port is " + std::to_string(peer.port())));

    // A second dialog for market 1 is only initialised to read its title, which has a space before
    // the dash, unlike the TX title.
    dialog.reset(new CFixConfiguration(1, dir.file("qel_ip.cfg"), dir.file("fix/fix_settings.cfg"),
                                       peer.port(), logger.get()));
    dialog->OnInitDialog();
    EXPECT_EQ(dialog->windowTitle().toStdString(), "FIX Configuration - KR");
}

TEST_F(fix_config_fixture, UnknownOrAbsentValuesCountAsYesAndAbsentFixLoggingIsAppended)
{
    // PersistMessages has a value that is neither Y nor N, and qel_ip.cfg has no FIX_LOGGING line
    // and no final newline.
    write_fix("[DEFAULT]\nPersistMessages=maybe\n");
    dir.write("qel_ip.cfg", "BOX_ID=101");
    open();
    EXPECT_TRUE(persist()->isChecked());
    EXPECT_TRUE(fix_logging()->isChecked());
    EXPECT_TRUE(logged("Unknown value of PersistMessages flag"));
    EXPECT_TRUE(logged("Cannot read FIX_LOGGING from QEL config file."));
    EXPECT_TRUE(logged("FIX_LOGGING Configuration (Check Box) set to Checked"));
    EXPECT_FALSE(save()->isEnabled());
    fix_logging()->click();
    // Only the logging box changed, so only qel_ip.cfg is rewritten: the missing line is appended
    // after a newline is added to the last line.
    save()->click();
    EXPECT_EQ(dir.read("qel_ip.cfg"), "BOX_ID=101\nFIX_LOGGING=N\n");
    EXPECT_EQ(dir.read("fix/fix_settings.cfg"), "[DEFAULT]\nPersistMessages=maybe\n") << "untouched";
    EXPECT_EQ(take_boxes(), (std::vector<std::string>{
                                "Success: Parameter(s) updated successfully in configuration file."}));
    // After a save the saved values become the baseline, so Save is disabled again until a box
    // changes.
    EXPECT_FALSE(fix_logging()->isChecked());
    EXPECT_FALSE(save()->isEnabled());
    EXPECT_EQ(peer.connections(), 0) << "gateway stopped: no request";
}

TEST_F(fix_config_fixture, EveryPersistMessagesLineIsRewrittenAndOtherLinesCopiedWhole)
{
    std::string long_line = "SessionQualifier=" + std::string(2000, 'q');
    // This covers a lowercase key with CRLF, a longer key, the name used as a value, a
    // 2000-character line, a second section, and a last line without a newline.
    write_fix("[DEFAULT]\nPersistMessages=Y\n\npersistmessages=Y\r\nPersistMessagesX=Y\n=PersistMessages\n" +
              long_line + "\n[SESSION]\nTargetCompID=1,AB,1\nPersistMessages=Y");
    open();
    persist()->click();
    save()->click();
    // Matched lines, in whatever case, become exactly PersistMessages=N with the CR dropped; the
    // other lines are unchanged, and the file ends with a newline.
    EXPECT_EQ(dir.read("fix/fix_settings.cfg"),
              "[DEFAULT]\nPersistMessages=N\n\nPersistMessages=N\nPersistMessagesX=Y\n=PersistMessages\n" +
                  long_line + "\n[SESSION]\nTargetCompID=1,AB,1\nPersistMessages=N\n");
    // The rewrite goes through a temporary file in the same directory, which must not be left
    // behind once it has taken the file's place.
    EXPECT_EQ(dir.list("fix"), (std::vector<std::string>{"fix_settings.cfg"})) << "no temporary file left";
    EXPECT_EQ(dir.read("qel_ip.cfg"), "BOX_ID=101\nFIX_LOGGING=Y\n") << "FIX_LOGGING unchanged: not written";
    EXPECT_FALSE(persist()->isChecked());
}

TEST_F(fix_config_fixture, AnAbsentPersistMessagesIsWrittenIntoTheDefaultSection)
{
    // As the example settings file stood: no PersistMessages line anywhere.
    const std::string sessions = "\n#BeginSession_5\n[SESSION]\nTargetCompID=5,AB,1\n#EndSession_5\n";
    // The section header is lowercase and has spaces around it, yet it is still found as
    // [DEFAULT].
    write_fix("# comment\n [default] \nConnectionType=acceptor\nBeginString=FIX.4.2\n" + sessions);
    open();
    EXPECT_TRUE(persist()->isChecked());
    EXPECT_TRUE(logged("Cannot read PersistMessages from FIX config file."));
    persist()->click();
    save()->click();
    // The new line goes directly below the header line, ahead of the section's other keys.
    EXPECT_EQ(dir.read("fix/fix_settings.cfg"),
              "# comment\n [default] \nPersistMessages=N\nConnectionType=acceptor\nBeginString=FIX.4.2\n" +
                  sessions)
        << "in the [DEFAULT] section, so that every session takes it";
    EXPECT_FALSE(persist()->isChecked()) << "read back as saved";
    dialog.reset();
    // Reopening rereads the file and shows the value that was inserted.
    open();
    EXPECT_FALSE(persist()->isChecked()) << "and so when the dialog opens again";

    // Without a [DEFAULT] section, one is added after the sessions, apart from their blocks.
    write_fix("[SESSION]\nTargetCompID=5,AB,1\n");
    dialog.reset();
    open();
    persist()->click();
    save()->click();
    EXPECT_EQ(dir.read("fix/fix_settings.cfg"),
              "[SESSION]\nTargetCompID=5,AB,1\n\n[DEFAULT]\nPersistMessages=N\n");
}

TEST_F(fix_config_fixture, TheRewrittenSettingsFileKeepsItsPermissions)
{
    write_fix("[DEFAULT]\nPersistMessages=Y\n");
    // 0640 is not the usual creation mode, so a rewrite that created a new file would most likely
    // fail the mode check below.
    ASSERT_EQ(chmod(dir.file("fix/fix_settings.cfg").c_str(), 0640), 0);
    open();
    persist()->click();
    save()->click();
    EXPECT_EQ(dir.read("fix/fix_settings.cfg"), "[DEFAULT]\nPersistMessages=N\n");
    struct stat info;
    ASSERT_EQ(stat(dir.file("fix/fix_settings.cfg").c_str(), &info), 0);
    // Only the permission bits are compared; the file-type bits of st_mode are masked off.
    EXPECT_EQ(info.st_mode & 07777, 0640u);
}

TEST_F(fix_config_fixture, TheTemporaryFileTakesTheMissingSettingsFilesPlace)
{
    write_fix("");
    // This leaves only the temporary file, as after a rewrite stopped before its rename; for
    // market 2 the temporary name carries TX.
    ASSERT_EQ(rename(dir.file("fix/fix_settings.cfg").c_str(), dir.file("fix/temp_QEL_FIX_TX.cfg").c_str()),
              0);
    dir.write("fix/temp_QEL_FIX_TX.cfg", "[DEFAULT]\nPersistMessages=N\n");
    open();
    EXPECT_FALSE(dialog->IsEnded());
    EXPECT_FALSE(persist()->isChecked());
    // The temporary file has been renamed to the settings file's name, and its value N was read
    // from it.
    EXPECT_EQ(dir.list("fix"), (std::vector<std::string>{"fix_settings.cfg"}));
    EXPECT_TRUE(logged("Couldn't open file [" + dir.file("fix/fix_settings.cfg") + "] in read mode."));
    EXPECT_EQ(dialog->TempFilePath(), dir.file("fix/temp_QEL_FIX_TX.cfg"));

    // Neither file: the dialog ends at its first read.
    ASSERT_EQ(remove(dir.file("fix/fix_settings.cfg").c_str()), 0);
    take_boxes();
    CFixConfiguration none(2, dir.file("qel_ip.cfg"), dir.file("fix/fix_settings.cfg"), peer.port(),
                           logger.get());
    // DoModal returns -1 when initialisation ends the dialog, after the setup error box.
    EXPECT_EQ(none.DoModal(), -1);
    EXPECT_EQ(take_boxes(), (std::vector<std::string>{"Error: QEL Setup Error."}));
    EXPECT_TRUE(logged("Temp file for Fix Config is not present"));
    EXPECT_TRUE(logged("KOVA could not open FIX config file."));

    // A gateway configuration that cannot be read ends it too.
    write_fix("PersistMessages=Y\n");
    // The settings file exists again, so only the missing gateway configuration makes this dialog
    // end.
    CFixConfiguration no_config(2, dir.file("none.cfg"), dir.file("fix/fix_settings.cfg"), peer.port(),
                                logger.get());
    EXPECT_EQ(no_config.DoModal(), -1);
    EXPECT_EQ(take_boxes(), (std::vector<std::string>{"Error: QEL Setup Error."}));
    EXPECT_TRUE(logged("KOVA could not open QEL config file."));
}

TEST_F(fix_config_fixture, ARunningGatewayGetsTheRestartRequestInItsMarketsForm)
{
    write_fix("PersistMessages=Y\n");
    // running marks the gateway as running, which is what makes Save send a restart request.
    running = 1;
    open(2);
    persist()->click();
    save()->click();
    EXPECT_EQ(take_boxes(),
              (std::vector<std::string>{
                  "Success: Parameter(s) updated successfully in configuration file. QEL will restart to "
                  "take changes into effect."}));
    // The success box comes first; the request follows over a link on the event loop, so the test
    // waits for its bytes.
    ASSERT_TRUE(received(38));
    std::vector<sim_console::packet> requests = peer.received_packets();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].bytes, from_hex(k_narrow_restart));
    ASSERT_TRUE(kova_test::pump_until([&] { return logged("Request to kill qel sent."); }));
    EXPECT_TRUE(logged("Attempting to connect...for market TX"));
    // The gateway stops: its end of the link closes.
    peer.close_connection();
    ASSERT_TRUE(
        kova_test::pump_until([&] { return logged("Attempting to close connection...for market TX"); }));

    // Widened TX, and KR always, ask with 40 bytes.
    TX_USERID_INCREASE_FLAG = 1;
    // The last save left N, so this click sets Y and enables Save again.
    persist()->click();
    save()->click();
    ASSERT_TRUE(received(38 + 40));
    EXPECT_EQ(peer.received_packets().back().bytes, from_hex(k_widened_restart));
    ASSERT_TRUE(kova_test::pump_until([&] { return logged("Request to kill TX qel sent."); }));
    peer.close_connection();
    dialog.reset();
    // Market 1 gets the 40-byte request with no flag set.
    open(1);
    persist()->click();
    save()->click();
    ASSERT_TRUE(received(38 + 40 + 40));
    EXPECT_EQ(peer.received_packets().back().bytes, from_hex(k_widened_restart));
    ASSERT_TRUE(kova_test::pump_until([&] { return logged("Request to kill KR qel sent."); }));
}

TEST_F(fix_config_fixture, ARestartRequestThatCannotBeSentIsShownAndTheDialogStaysOpen)
{
    // The gateway's console port is gone: the connect is refused.
    write_fix("PersistMessages=Y\n");
    running = 1;
    open(2);
    // The peer is stopped after the dialog opens, so the save succeeds and only the connect is
    // refused.
    peer.stop();
    persist()->click();
    save()->click();
    ASSERT_TRUE(kova_test::pump_until([&] { return box_shown("KOVA network error."); }));
    EXPECT_EQ(take_boxes(), (std::vector<std::string>{
                                "Success: Parameter(s) updated successfully in configuration file. QEL "
                                "will restart to take changes into effect.",
                                "Error: KOVA network error."}));
    EXPECT_TRUE(logged("Restart request for market TX could not be sent: the link was refused or lost."));
    EXPECT_FALSE(dialog->IsEnded());
    // After the failure the dialog holds no helper, and it stays open.
    EXPECT_EQ(dialog->Helper(), nullptr);
    EXPECT_FALSE(persist()->isChecked()) << "the file was saved all the same";

    // A connect that hangs: after 5 s it is given up and said.
    kova_test::stalled_port stalled;
    dialog.reset(new CFixConfiguration(2, dir.file("qel_ip.cfg"), dir.file("fix/fix_settings.cfg"),
                                       stalled.port, logger.get()));
    dialog->OnInitDialog();
    activate(dialog.get());
    persist()->click();
    take_boxes();
    save()->click();
    // The request is pending while the connect hangs on the stalled port; the dialog gives up
    // after 5 s.
    EXPECT_TRUE(dialog->RestartPending());
    // Four seconds are pumped first to show that the error box does not appear early.
    kova_test::pump_for(4000);
    EXPECT_EQ(take_boxes(), (std::vector<std::string>{
                                "Success: Parameter(s) updated successfully in configuration file. QEL "
                                "will restart to take changes into effect."}))
        << "nothing more before 5 s";
    ASSERT_TRUE(kova_test::pump_until([&] { return box_shown("KOVA network error."); }, qel_test::k_wait_ms));
    EXPECT_EQ(take_boxes(), (std::vector<std::string>{"Error: KOVA network error."}));
    EXPECT_TRUE(logged("Restart request for market TX could not be sent: no link within 5 s."));
    EXPECT_FALSE(dialog->IsEnded());
}

TEST_F(fix_config_fixture, ASecondSaveClosesAndFreesTheFirstLink)
{
    write_fix("PersistMessages=Y\n");
    running = 1;
    open(2);
    persist()->click();
    // The first request is sent and its link is kept open, since the peer does not close it.
    save()->click();
    ASSERT_TRUE(received(38));
    ASSERT_NE(dialog->Helper(), nullptr);
    persist()->click();
    save()->click();
    ASSERT_TRUE(received(76));
    // The second save replaces the first link, so the dialog has exactly one helper child and the
    // peer has counted two connections.
    EXPECT_EQ(dialog->findChildren<CKOVAHelper *>().size(), 1) << "one helper: the first was freed";
    EXPECT_EQ(peer.connections(), 2);
    // Two saves toggled the value back, so the file again holds Y.
    EXPECT_EQ(dir.read("fix/fix_settings.cfg"), "PersistMessages=Y\n");
}

TEST_F(fix_config_fixture, EnterEscAndExitCloseWithoutSaving)
{
    write_fix("PersistMessages=Y\n");
    open();
    persist()->click();
    // Enter and Esc close the dialog even though a box was changed; nothing is written.
    QTest::keyClick(dialog.get(), Qt::Key_Return);
    EXPECT_TRUE(dialog->IsEnded());
    open();
    persist()->click();
    QTest::keyClick(dialog.get(), Qt::Key_Escape);
    EXPECT_TRUE(dialog->IsEnded());
    open();
    // Alt+X closes the dialog without a prior change; it ends later from the event loop, hence the
    // pump.
    QTest::keyClick(dialog.get(), Qt::Key_X, Qt::AltModifier);
    EXPECT_TRUE(kova_test::pump_until([&] { return dialog->IsEnded(); }, qel_test::k_wait_ms));
    open();
    persist()->click();
    // Alt+S triggers Save, and the file changes once the event loop has run it.
    QTest::keyClick(dialog.get(), Qt::Key_S, Qt::AltModifier);
    EXPECT_TRUE(kova_test::pump_until(
        [&] { return dir.read("fix/fix_settings.cfg") == "PersistMessages=N\n"; }, qel_test::k_wait_ms));
}

TEST_F(fix_config_fixture, TheRestartRequestIsWidenedByMarketAndFlag)
{
    // Each row gives the market, the flag that widens that market (or none), the expected request
    // length, and the log line.
    struct row
    {
        int market;
        int32_t *flag;
        size_t length;
        const char *sent;
    };
    const row rows[] = {
        {1, nullptr, 40, "Request to kill KR qel sent."},
        {3, nullptr, 38, "Request to kill qel sent."},
        {4, &GUV_USERID_INCREASE_FLAG, 40, "Request to kill GUV qel sent."},
        {4, nullptr, 38, "Request to kill qel sent."},
        {5, nullptr, 38, "Request to kill qel sent."},
        {6, &RAQE_USERID_INCREASE_FLAG, 40, "Request to kill RAQE qel sent."},
        {7, nullptr, 38, "Request to kill qel sent."},
    };
    write_fix("PersistMessages=Y\n");
    running = 1;
    // The total is cumulative because peer.received() spans every connection; market 4 appears
    // twice to show that its length depends on the flag.
    size_t total = 0;
    for (const row &r : rows)
    {
        if (r.flag != nullptr)
            *r.flag = 1;
        open(r.market);
        persist()->click();
        save()->click();
        total += r.length;
        ASSERT_TRUE(received(total)) << r.market;
        EXPECT_EQ(peer.received_packets().back().bytes.size(), r.length) << r.market;
        EXPECT_TRUE(kova_test::pump_until([&] { return logged(r.sent); })) << r.market;
        peer.close_connection();
        dialog.reset();
        // The flag is cleared after each row so later rows, including those for the same market,
        // see their own setting.
        if (r.flag != nullptr)
            *r.flag = 0;
    }
}
