// The market configuration dialog: keys loaded with their defaults and modes, the change
// check, the eight keys written in place (and BCP_HOST_IP while BCP is selected), each
// validation with its message and restored field, the broker id's clean-up, addresses
// that are not addresses, the restart question and request, "Start Applications" from
// the menu form only, the FIX settings file following a new broker id and local address
// (and a failure to rewrite it shown), and the keys.
#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>

#include "console/kova_generic_configuration.h"
#include "console/shim/kova_edit.h"
#include "console/shim/kova_ip_address.h"
#include "console/shim/kova_screenshot.h"
#include "sim/console/console_port_peer.h"
#include "support/console_fixture.h"
#include "support/kova_dialog_fixture.h"

using qel_test::from_hex;

namespace
{
// The file every test starts from. HOST_MACHINE_IP equals PRIMARY_HOST_IP as in primary mode, and
// the comment line and MAX_TWS_CLIENTS, shown in no field, must come through each save unchanged,
// since the tests compare the whole file.
const char *const k_config = "# TX gateway\n"
                             "MACHINE_LAN_IP=10.1.1.5\n"
                             "MACHINE_WAN_IP=172.16.0.9\n"
                             "HOST_MACHINE_IP=192.168.7.1\n"
                             "PRIMARY_HOST_IP=192.168.7.1\n"
                             "BCP_HOST_IP=192.168.8.1\n"
                             "CURRENT_CONFIG=PRIMARY\n"
                             "HOST_PORT_NUMBER=9801\n"
                             "BOX_ID=101\n"
                             "BROKER_ID=AB123\n"
                             "MAX_TWS_CLIENTS=50\n";

// Opens the TX configuration dialog on a config file written into the fixture's directory, with a
// console port peer listening where the dialog sends its restart request.
struct market_config_fixture : kova_test::dialog_fixture
{
    // The dialog is given this peer's port; the tests count its connections and read the bytes it
    // received.
    sim_console::console_port_peer peer;
    // Replaced on each open, so any dialog from an earlier open is destroyed first.
    std::unique_ptr<CGenericConfiguration> dialog;

    void SetUp() override
    {
        dialog_fixture::SetUp();
        // Zero gives the 38-byte restart request; one test sets 1 to get the 40-byte form and sets
        // it back.
        TX_USERID_INCREASE_FLAG = 0;
        ASSERT_TRUE(peer.start());
    }

    void TearDown() override
    {
        // The dialog goes before the peer and the base teardown, since it holds the fixture
        // logger's pointer and the peer's port.
        dialog.reset();
        peer.stop();
        dialog_fixture::TearDown();
    }

    // command_line 1 opens the -c form, which posts no "Start Applications"; fix_path names the
    // FIX settings file, empty for none.
    void open(const std::string &config = k_config, int command_line = 0, const std::string &fix_path = "")
    {
        // The file is rewritten before each open, so every open reads a known file whatever
        // earlier saves wrote.
        dir.write("qel_ip.cfg", config);
        reopen(command_line, fix_path);
    }
    void reopen(int command_line = 0, const std::string &fix_path = "")
    {
        // 2 is the TX market, as the title "TX - Configuration" and the "market TX" log lines
        // show.
        dialog.reset(new CGenericConfiguration(2, dir.file("qel_ip.cfg"), fix_path, peer.port(), logger.get(),
                                               nullptr, command_line));
        // OnInitDialog is where the file is read and the fields filled; nothing is shown before
        // it.
        dialog->OnInitDialog();
        activate(dialog.get());
    }
    CIPAddressCtrl *ip(int id) { return dialog->Item<CIPAddressCtrl>(id); }
    QLineEdit *edit(int id) { return dialog->Item<QLineEdit>(id); }
    QPushButton *save() { return dialog->Item<QPushButton>(1020); }
    // Address fields are read through KovaAddressText, all others as line edits; ip() finding no
    // address control at id picks the second path.
    std::string text(int id)
    {
        // The ids used here: 1022 local IP, 1023 WAN IP, 1024 host IP, 1040 BCP IP, 1025 host
        // port, 1026 box id, 1027 broker id, as the validation messages below pair them.
        if (CIPAddressCtrl *c = ip(id))
            return KovaAddressText(c).toStdString();
        return edit(id)->text().toStdString();
    }
    void type(int id, const std::string &t)
    {
        // Selecting all first makes the typed text replace the whole field.
        edit(id)->selectAll();
        // Typed as key clicks, so the field's own input filtering and change checks run as for a
        // user.
        QTest::keyClicks(edit(id), QString::fromStdString(t));
    }
    bool received(size_t bytes)
    {
        // Waits until the peer holds at least this many bytes in total, counting all packets
        // received so far.
        return kova_test::pump_until([&] { return peer.received().size() >= bytes; });
    }
    // The boxes shown by one Save.
    std::vector<std::string> click_save()
    {
        // Boxes from earlier steps are thrown away first, so the result holds only what this click
        // showed.
        take_boxes();
        save()->click();
        return take_boxes();
    }
};

std::string replaced(std::string text, const std::string &from, const std::string &to)
{
    // Only the first occurrence is replaced; a missing pattern fails the test, so an expected text
    // can never equal the original by mistake.
    size_t at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    if (at != std::string::npos)
        text.replace(at, from.size(), to);
    return text;
}
} // namespace

TEST_F(market_config_fixture, KeysAreShownInPrimaryModeAndEveryEditIsCheckedAgainstThem)
{
    open();
    EXPECT_EQ(dialog->windowTitle().toStdString(), "TX - Configuration");
    EXPECT_EQ(text(1022), "10.1.1.5");
    EXPECT_EQ(text(1023), "172.16.0.9");
    EXPECT_EQ(text(1024), "192.168.7.1");
    EXPECT_EQ(text(1040), "192.168.8.1");
    EXPECT_EQ(text(1025), "9801");
    EXPECT_EQ(text(1026), "101");
    EXPECT_EQ(text(1027), "AB123");
    // 1036 is the primary radio button and 1037 the BCP one.
    EXPECT_TRUE(dialog->Item<QRadioButton>(1036)->isChecked());
    EXPECT_TRUE(ip(1024)->isVisible());
    EXPECT_FALSE(ip(1040)->isVisible());
    EXPECT_FALSE(dialog->GetDlgItem(1039)->isVisible());
    EXPECT_FALSE(save()->isEnabled());
    KovaSaveScreenshot(dialog.get(), "kova_market_configuration_primary");

    // Save is enabled only while some field differs from what was loaded: typing a new value
    // enables it, typing the old one back disables it again.
    for (int id : {1025, 1026, 1027})
    {
        std::string old = text(id);
        type(id, "7");
        EXPECT_TRUE(save()->isEnabled()) << id;
        type(id, old);
        EXPECT_FALSE(save()->isEnabled()) << id;
    }
    // "09801" parses to 9801, the loaded port, so it counts as no change.
    type(1025, "09801");
    EXPECT_FALSE(save()->isEnabled()) << "the port is compared as a number";
    for (int id : {1022, 1023, 1024})
    {
        std::string old = text(id);
        ip(id)->SetAddressText("1.2.3.4");
        EXPECT_TRUE(save()->isEnabled()) << id;
        ip(id)->SetAddressText(QString::fromStdString(old));
        EXPECT_FALSE(save()->isEnabled()) << id;
    }
    // The mode counts as a change on its own; clicking back to primary restores the loaded state.
    dialog->Item<QRadioButton>(1037)->click();
    EXPECT_TRUE(save()->isEnabled()) << "the mode is a change";
    dialog->Item<QRadioButton>(1036)->click();
    EXPECT_FALSE(save()->isEnabled());
    // Loading logs each key with its value.
    EXPECT_TRUE(logged("BOX_ID = 101"));
    EXPECT_TRUE(logged("MACHINE_LAN_IP = 10.1.1.5"));
}

TEST_F(market_config_fixture, AbsentKeysTakeTheirDefaultsAndCurrentConfigIsReadIgnoringCase)
{
    // No PRIMARY_HOST_IP: the primary host is taken from HOST_MACHINE_IP. CURRENT_CONFIG "bcp" is
    // lower case and still selects BCP.
    open("HOST_MACHINE_IP=192.168.7.1\nCURRENT_CONFIG=bcp\n");
    EXPECT_EQ(text(1024), "192.168.7.1") << "the primary host from HOST_MACHINE_IP";
    EXPECT_TRUE(logged("Copying HOST_IP to PRIMARY_HOST_IP."));
    EXPECT_TRUE(logged("Cannot read MACHINE_LAN_IP from config file."));
    EXPECT_EQ(text(1040), "0.0.0.0");
    EXPECT_EQ(text(1022), "");
    EXPECT_EQ(text(1025), "0");
    EXPECT_EQ(text(1027), "");
    // RadioPrimary() is 1 in BCP mode and 0 in primary mode, as the checks here and below show.
    EXPECT_EQ(dialog->RadioPrimary(), 1);
    EXPECT_TRUE(dialog->Item<QRadioButton>(1037)->isChecked());
    EXPECT_TRUE(ip(1040)->isVisible());
    EXPECT_TRUE(ip(1040)->isEnabled());
    EXPECT_FALSE(ip(1024)->isVisible());
    // In BCP mode the BCP address field is shown and enabled while the primary host field is
    // hidden and the port field disabled.
    EXPECT_FALSE(edit(1025)->isEnabled());
    EXPECT_FALSE(save()->isEnabled());

    // An unknown CURRENT_CONFIG value falls back to primary, is logged, and counts as the loaded
    // mode, so Save stays disabled.
    open("CURRENT_CONFIG=BACKUP\n");
    EXPECT_EQ(dialog->RadioPrimary(), 0);
    EXPECT_TRUE(logged("Unknown value of CURRENT_CONFIG flag"));
    EXPECT_TRUE(logged("Configuration (Radio Button) set to Primary"));
    EXPECT_FALSE(save()->isEnabled()) << "PRIMARY is what was remembered";

    // Primary host from HOST_MACHINE_IP: the next save writes PRIMARY_HOST_IP too.
    open(replaced(k_config, "PRIMARY_HOST_IP=192.168.7.1\n", ""));
    // Any change enables Save; the key that was absent from the file is written as well.
    type(1026, "102");
    EXPECT_EQ(click_save(), (std::vector<std::string>{
                                "Success: Parameter(s) updated successfully in QEL configuration file."}));
    // A key missing from the file is appended at its end, after all the lines already there.
    EXPECT_EQ(dir.read("qel_ip.cfg"),
              replaced(replaced(k_config, "PRIMARY_HOST_IP=192.168.7.1\n", ""), "BOX_ID=101", "BOX_ID=102") +
                  "PRIMARY_HOST_IP=192.168.7.1\n");
}

TEST_F(market_config_fixture, ASaveWritesTheKeysInPlaceAndOnlyTheMenuFormStartsTheApplications)
{
    // CURRENT_CONFIG stands twice and the last line has no line end; the save writes both lines
    // and ends the last with a newline.
    open(std::string(k_config) + "CURRENT_CONFIG=PRIMARY");
    // "0207" is saved as the number 207 and shown as 207 when the file is read again.
    type(1026, "0207");
    ip(1022)->SetAddressText("10.1.1.6");
    EXPECT_EQ(click_save(), (std::vector<std::string>{
                                "Success: Parameter(s) updated successfully in QEL configuration file."}));
    std::string expected = replaced(replaced(k_config, "BOX_ID=101", "BOX_ID=207"), "MACHINE_LAN_IP=10.1.1.5",
                                    "MACHINE_LAN_IP=10.1.1.6") +
                           "CURRENT_CONFIG=PRIMARY\n";
    EXPECT_EQ(dir.read("qel_ip.cfg"), expected) << "a key standing twice is written twice";
    EXPECT_EQ(text(1026), "207") << "read again";
    EXPECT_FALSE(save()->isEnabled());
    // One save from the menu form posts "Start Applications" once; with running left unset no
    // restart request is made.
    EXPECT_EQ(start_posts.load(), 1);
    EXPECT_EQ(peer.connections(), 0) << "the gateway is not running: no request";
    // Only the expected entries remain in the directory, so no temporary or backup copy of the
    // config file is left behind.
    EXPECT_EQ(dir.list(""), (std::vector<std::string>{"logs", "qel_ip.cfg", "registry", "service", "tmp"}));

    // command_line 1 is the -c form: it still writes the file but posts nothing.
    open(k_config, 1);
    type(1026, "208");
    click_save();
    EXPECT_EQ(start_posts.load(), 1) << "the -c form posts nothing";
    EXPECT_NE(dir.read("qel_ip.cfg").find("BOX_ID=208\n"), std::string::npos);
}

TEST_F(market_config_fixture, BcpModeWritesItsAddressAsHostAndKeepsItForTheNextLoad)
{
    open();
    ip(1024)->SetAddressText("192.168.7.77");
    type(1025, "9999");
    // Switching mode drops the unsaved primary edits: the host and port fields go back to their
    // loaded values.
    dialog->Item<QRadioButton>(1037)->click();
    EXPECT_EQ(text(1024), "192.168.7.1") << "the edit of the mode left is discarded";
    EXPECT_EQ(text(1025), "9801");
    EXPECT_FALSE(edit(1025)->isEnabled());
    ip(1040)->SetAddressText("192.168.9.9");
    KovaSaveScreenshot(dialog.get(), "kova_market_configuration_bcp");
    EXPECT_EQ(click_save(), (std::vector<std::string>{
                                "Success: Parameter(s) updated successfully in QEL configuration file."}));
    // In BCP mode the BCP address is written both as HOST_MACHINE_IP and as BCP_HOST_IP, and
    // CURRENT_CONFIG becomes BCP; PRIMARY_HOST_IP is untouched.
    std::string expected =
        replaced(replaced(replaced(k_config, "HOST_MACHINE_IP=192.168.7.1", "HOST_MACHINE_IP=192.168.9.9"),
                          "BCP_HOST_IP=192.168.8.1", "BCP_HOST_IP=192.168.9.9"),
                 "CURRENT_CONFIG=PRIMARY", "CURRENT_CONFIG=BCP");
    EXPECT_EQ(dir.read("qel_ip.cfg"), expected);
    // After the save the dialog reads the file again, so the BCP mode and the entered address are
    // what it now holds.
    EXPECT_EQ(dialog->RadioPrimary(), 1);
    EXPECT_EQ(text(1040), "192.168.9.9") << "the address entered, not the old one";
    EXPECT_EQ(text(1024), "192.168.7.1");
    EXPECT_FALSE(save()->isEnabled());

    // Saved again unchanged in BCP mode: HOST_MACHINE_IP stays the BCP address.
    type(1026, "5");
    // Only the box id changed, yet in BCP mode HOST_MACHINE_IP is written from the BCP address
    // again.
    click_save();
    EXPECT_NE(dir.read("qel_ip.cfg").find("HOST_MACHINE_IP=192.168.9.9\n"), std::string::npos);

    // Back to primary: the BCP edit is discarded, HOST_MACHINE_IP is the primary again,
    // BCP_HOST_IP stays as it was.
    ip(1040)->SetAddressText("1.1.1.1");
    dialog->Item<QRadioButton>(1036)->click();
    EXPECT_EQ(text(1040), "192.168.9.9");
    click_save();
    std::string now = dir.read("qel_ip.cfg");
    EXPECT_NE(now.find("HOST_MACHINE_IP=192.168.7.1\n"), std::string::npos);
    EXPECT_NE(now.find("BCP_HOST_IP=192.168.9.9\n"), std::string::npos);
    EXPECT_NE(now.find("CURRENT_CONFIG=PRIMARY\n"), std::string::npos);
}

TEST_F(market_config_fixture, EachValidationShowsItsMessageAndRestoresWhereItShould)
{
    open();
    struct step
    {
        // Each step holds the edit to make, the error text expected after the "Error: " prefix,
        // and the field with the text it must hold afterwards.
        std::function<void()> edit;
        std::string box;
        int restored_id;
        std::string restored;
    };
    const std::string info = "Error: ";
    // Address fields go back to their loaded value after an error, while port and box id keep what
    // was typed, even "" and "0".
    std::vector<step> steps = {
        {[&] { ip(1022)->ClearAddress(); }, "Local IP can't be blank", 1022, "10.1.1.5"},
        {[&] { ip(1023)->ClearAddress(); }, "WAN IP can't be blank", 1023, "172.16.0.9"},
        {[&] { ip(1024)->ClearAddress(); }, "Host IP can't be blank", 1024, "192.168.7.1"},
        {[&] { edit(1025)->clear(); }, "Host Port can't be blank", 1025, ""},
        {[&] { edit(1026)->clear(); }, "Box ID can't be blank", 1026, ""},
        {[&] { edit(1027)->clear(); }, "Broker ID can't be blank", 1027, ""},
        {[&] { ip(1022)->SetAddressText("0.0.0.0"); }, "Local IP can't be 0.0.0.0", 1022, "10.1.1.5"},
        {[&] { ip(1023)->SetAddressText("0.0.0.0"); }, "WAN IP can't be 0.0.0.0", 1023, "172.16.0.9"},
        {[&] { ip(1024)->SetAddressText("0.0.0.0"); }, "Host IP can't be 0.0.0.0", 1024, "192.168.7.1"},
        {[&] { type(1025, "0"); },
         "Host Port value should be greater than zero and less than or equal to 65535", 1025, "0"},
        {[&] { type(1025, "65536"); },
         "Host Port value should be greater than zero and less than or equal to 65535", 1025, "65536"},
        {[&] { type(1025, "99999999999999999999999"); },
         "Host Port value should be greater than zero and less than or equal to 65535", 1025,
         "99999999999999999999999"},
        {[&] { type(1026, "0"); }, "Box ID value should be greater than zero and less than or equal to 32767",
         1026, "0"},
        {[&] { type(1026, "32768"); },
         "Box ID value should be greater than zero and less than or equal to 32767", 1026, "32768"},
        {[&] { type(1026, "4294967397"); },
         "Box ID value should be greater than zero and less than or equal to 32767", 1026, "4294967397"},
    };
    // Each step starts from a fresh dialog on the unchanged file, so one failure cannot carry into
    // the next.
    for (const step &s : steps)
    {
        open();
        s.edit();
        // The edit must enable Save, or the click would show nothing and the step would check
        // nothing.
        ASSERT_TRUE(save()->isEnabled()) << s.box;
        EXPECT_EQ(click_save(), (std::vector<std::string>{info + s.box}));
        EXPECT_EQ(text(s.restored_id), s.restored) << s.box;
        // Save ends disabled even where the field still holds the refused text.
        EXPECT_FALSE(save()->isEnabled()) << s.box;
        // A refused save leaves the file byte for byte as it was.
        EXPECT_EQ(dir.read("qel_ip.cfg"), k_config) << s.box;
    }
    // The log shows the number the dialog made of the 23-digit entry, not the typed text.
    EXPECT_TRUE(logged("Host port [1099511627776] is not greater than zero and less than or equal to 65535"));
    // In primary mode the BCP address is not checked for blank.
    EXPECT_TRUE(logged("Not doing Blank validation for BCP IP"));

    // BCP mode checks the BCP address too.
    open();
    dialog->Item<QRadioButton>(1037)->click();
    ip(1040)->ClearAddress();
    EXPECT_EQ(click_save(), (std::vector<std::string>{"Error: TX - QEL Setup Error."}));
    open();
    dialog->Item<QRadioButton>(1037)->click();
    ip(1040)->SetAddressText("0.0.0.0");
    EXPECT_EQ(click_save(),
              (std::vector<std::string>{"Error: TX - QEL Setup Error.\nBCP IP can't be 0.0.0.0"}));
    EXPECT_EQ(text(1040), "192.168.8.1");

    // The edges are accepted.
    open();
    // 65535 and 32767 are the highest accepted values and are written as typed.
    type(1025, "65535");
    type(1026, "32767");
    EXPECT_EQ(click_save(), (std::vector<std::string>{
                                "Success: Parameter(s) updated successfully in QEL configuration file."}));
    EXPECT_EQ(dir.read("qel_ip.cfg"),
              replaced(replaced(k_config, "HOST_PORT_NUMBER=9801", "HOST_PORT_NUMBER=65535"), "BOX_ID=101",
                       "BOX_ID=32767"));
}

TEST_F(market_config_fixture, TheBrokerIdKeepsOnlyLettersAndDigitsTypedOrPasted)
{
    open();
    edit(1027)->clear();
    // Spaces and dashes typed into the broker id are dropped: "A b-1 2" becomes "Ab12".
    QTest::keyClicks(edit(1027), "A b-1 2");
    EXPECT_EQ(text(1027), "Ab12");
    edit(1027)->clear();
    // A paste goes through the same filter: "x-y z" becomes "xyz".
    QApplication::clipboard()->setText(QStringLiteral("x-y z"));
    edit(1027)->paste();
    EXPECT_EQ(text(1027), "xyz");
    EXPECT_TRUE(save()->isEnabled());
    // Digits-only fields take no pasted letters.
    QApplication::clipboard()->setText(QStringLiteral("12a"));
    // The box id refuses a paste holding a letter as a whole: even with all its text selected, 101
    // stays.
    edit(1026)->selectAll();
    edit(1026)->paste();
    EXPECT_EQ(text(1026), "101");
}

TEST_F(market_config_fixture, AnAddressThatIsNoAddressShowsBlankAndIsWrittenOnlyWhenEntered)
{
    // 300 is not a valid octet and "backup-host" is a name, so neither is an address; both are
    // shown blank.
    std::string config =
        replaced(replaced(k_config, "MACHINE_WAN_IP=172.16.0.9", "MACHINE_WAN_IP=172.16.300.9"),
                 "BCP_HOST_IP=192.168.8.1", "BCP_HOST_IP=backup-host");
    open(config);
    EXPECT_EQ(text(1023), "");
    EXPECT_EQ(text(1040), "");
    EXPECT_TRUE(
        logged("MACHINE_WAN_IP [172.16.300.9] in the config file is not an IP address; shown blank."));
    // A blank shown for a non-address is the loaded value, so opening leaves Save disabled.
    EXPECT_FALSE(save()->isEnabled());
    type(1026, "102");
    // Saving with the WAN field still blank is refused and the file is not touched.
    EXPECT_EQ(click_save(), (std::vector<std::string>{"Error: WAN IP can't be blank"}));
    EXPECT_EQ(dir.read("qel_ip.cfg"), config);
    // Only once a real address is entered is MACHINE_WAN_IP rewritten; in primary mode the BCP
    // line is kept as the file had it.
    ip(1023)->SetAddressText("172.16.0.10");
    type(1026, "102");
    click_save();
    EXPECT_EQ(dir.read("qel_ip.cfg"),
              replaced(replaced(config, "MACHINE_WAN_IP=172.16.300.9", "MACHINE_WAN_IP=172.16.0.10"),
                       "BOX_ID=101", "BOX_ID=102"))
        << "the BCP line stays as it was in primary mode";
}

TEST_F(market_config_fixture, ARunningGatewayIsAskedFirstAndThenSentTheRestartRequest)
{
    // With the gateway taken as running, a save first asks before writing anything.
    running = 1;
    open();
    type(1026, "102");
    // Answering No writes nothing and reloads the file, so the typed 102 goes back to 101 and Save
    // is disabled.
    box_answer = IDNO;
    EXPECT_EQ(click_save(),
              (std::vector<std::string>{
                  "Warning:  QEL will restart to take changes into effect. Do you want to continue?"}));
    EXPECT_EQ(text(1026), "101") << "No reloads the file";
    EXPECT_FALSE(save()->isEnabled());
    EXPECT_EQ(dir.read("qel_ip.cfg"), k_config);

    type(1026, "102");
    box_answer = IDYES;
    EXPECT_EQ(
        click_save(),
        (std::vector<std::string>{
            "Warning:  QEL will restart to take changes into effect. Do you want to continue?",
            "Success: Parameter(s) updated successfully in QEL configuration file. QEL will restart to take "
            "changes into effect."}));
    // The restart request is 38 bytes with the narrow flag; its bytes are compared one for one.
    ASSERT_TRUE(received(38));
    EXPECT_EQ(
        peer.received_packets()[0].bytes,
        from_hex("2600 00000000 00000000 00000000 00000000 0000 401f 00000000 00000000 00000000 00000000"));
    ASSERT_TRUE(kova_test::pump_until([&] { return logged("Request to kill qel sent."); }));
    // The restart request does not stop the single post of this save from the menu form.
    EXPECT_EQ(start_posts.load(), 1);
    // When the peer drops the link, the dialog logs that it closes its side for market TX.
    peer.close_connection();
    ASSERT_TRUE(
        kova_test::pump_until([&] { return logged("Attempting to close connection...for market TX"); }));

    // Widened TX asks with 40 bytes; the -c form sends the request but posts nothing.
    TX_USERID_INCREASE_FLAG = 1;
    // With the widened flag the request is 40 bytes; peer.received_packets()[1] is this second
    // request. The -c form still sends it but posts nothing.
    open(k_config, 1);
    type(1026, "103");
    click_save();
    ASSERT_TRUE(received(38 + 40));
    EXPECT_EQ(peer.received_packets()[1].bytes.size(), 40u);
    EXPECT_EQ(start_posts.load(), 1);
    TX_USERID_INCREASE_FLAG = 0;
}

TEST_F(market_config_fixture, ARestartRequestThatCannotBeSentIsShownAndTheDialogStaysOpen)
{
    // The gateway's console port is gone: the connect is refused.
    running = 1;
    // The answer Yes makes the save go on to the restart request.
    box_answer = IDYES;
    open();
    // The peer stops after the dialog has read the port, so the later connect is refused.
    peer.stop();
    type(1026, "102");
    take_boxes();
    // Clicked directly rather than through click_save, since the error box comes later than the
    // click returns.
    save()->click();
    ASSERT_TRUE(kova_test::pump_until([&] { return box_shown("KOVA network error."); }));
    EXPECT_EQ(
        take_boxes(),
        (std::vector<std::string>{
            "Warning:  QEL will restart to take changes into effect. Do you want to continue?",
            "Success: Parameter(s) updated successfully in QEL configuration file. QEL will restart to take "
            "changes into effect.",
            "Error: KOVA network error."}));
    EXPECT_TRUE(logged("Restart request for market TX could not be sent: the link was refused or lost."));
    EXPECT_FALSE(dialog->IsEnded()) << "the dialog stays open, as after every save";
    // After the failure the dialog holds no helper.
    EXPECT_EQ(dialog->Helper(), nullptr);
    EXPECT_EQ(text(1026), "102") << "the file was saved all the same";

    // A connect that hangs: after 5 s it is given up and said; nothing is sent later.
    kova_test::stalled_port stalled;
    // The stalled port accepts no connection, so the request waits with no link.
    dialog.reset(new CGenericConfiguration(2, dir.file("qel_ip.cfg"), "", stalled.port, logger.get()));
    dialog->OnInitDialog();
    activate(dialog.get());
    type(1026, "103");
    click_save();
    // The request is pending right after the save and is given up only after 5 s.
    EXPECT_TRUE(dialog->RestartPending());
    // 4 s with no box, so the give-up cannot come early.
    kova_test::pump_for(4000);
    EXPECT_EQ(take_boxes(), std::vector<std::string>()) << "not before 5 s";
    // The error box and the log line come once the 5 s have passed, and the pending state is
    // cleared.
    ASSERT_TRUE(kova_test::pump_until([&] { return box_shown("KOVA network error."); }, qel_test::k_wait_ms));
    EXPECT_EQ(take_boxes(), (std::vector<std::string>{"Error: KOVA network error."}));
    EXPECT_TRUE(logged("Restart request for market TX could not be sent: no link within 5 s."));
    EXPECT_FALSE(dialog->RestartPending());
    EXPECT_FALSE(dialog->IsEnded());
}

TEST_F(market_config_fixture, ANewBrokerIdOrLocalAddressRewritesTheFixSettings)
{
    system(("mkdir -p '" + dir.file("fix") + "'").c_str());
    // Two session lines of the form trader,broker,number, one line with no commas, and one with
    // its key in lower case.
    const std::string fix =
        "[DEFAULT]\nNicIpAddress=10.1.1.5\nBeginString=FIX.4.2\n\n#BeginSession_5\n[SESSION]\n"
        "TargetCompID=5,AB123,1\n#EndSession_5\nTargetCompID=broken\ntargetcompid=7,AB123,2\n";
    dir.write("fix/fix_settings.cfg", fix);
    // The FIX file is rewritten only when the broker id or the local address changes; a box id
    // change leaves it byte for byte.
    open(k_config, 0, dir.file("fix/fix_settings.cfg"));
    type(1026, "102");
    click_save();
    EXPECT_EQ(dir.read("fix/fix_settings.cfg"), fix) << "neither broker id nor local address changed";

    type(1027, "ZZ9");
    ip(1022)->SetAddressText("10.1.1.6");
    click_save();
    // The local address replaces NicIpAddress, the broker id replaces the middle part of each
    // TargetCompID, the line without commas stays, and the lower-case key is written as
    // TargetCompID.
    EXPECT_EQ(dir.read("fix/fix_settings.cfg"),
              "[DEFAULT]\nNicIpAddress=10.1.1.6\nBeginString=FIX.4.2\n\n#BeginSession_5\n[SESSION]\n"
              "TargetCompID=5,ZZ9,1\n#EndSession_5\nTargetCompID=broken\nTargetCompID=7,ZZ9,2\n");
    // No temporary or backup file is left beside the FIX settings file.
    EXPECT_EQ(dir.list("fix"), (std::vector<std::string>{"fix_settings.cfg"}));
    EXPECT_TRUE(logged("TargetCompID=5,ZZ9,1 written in fix config file for trader id 5"));

    // The FIX settings cannot be rewritten: shown, no success, Save stays for another try.
    system(
        ("rm -rf '" + dir.file("fix") + "' && mkdir -p '" + dir.file("fix/fix_settings.cfg") + "'").c_str());
    // A directory now stands where the FIX file was, so rewriting it fails; with the gateway
    // running the question comes first.
    running = 1;
    box_answer = IDYES;
    type(1027, "ZZ8");
    std::vector<std::string> shown = click_save();
    // The failure is the last of two boxes: no success box and no restart request follow.
    EXPECT_EQ(shown.back(), "Error: QEL Setup Error.");
    EXPECT_EQ(shown.size(), 2u) << "the question, then the failure";
    // Save stays enabled so the user can try again.
    EXPECT_TRUE(save()->isEnabled());
    EXPECT_EQ(peer.connections(), 0) << "no restart";
    EXPECT_TRUE(logged("FIX config file could not be rewritten for the new broker id and local IP."));
}

TEST_F(market_config_fixture, AnUnreadableFileLeavesTheFieldsEmpty)
{
    // The file does not exist: the load shows one setup error and leaves every field empty.
    dialog.reset(new CGenericConfiguration(2, dir.file("none.cfg"), "", peer.port(), logger.get()));
    dialog->OnInitDialog();
    EXPECT_EQ(take_boxes(), (std::vector<std::string>{"Error: QEL Setup Error."}));
    EXPECT_EQ(text(1022), "");
    EXPECT_EQ(text(1026), "");
    EXPECT_FALSE(save()->isEnabled());
    EXPECT_TRUE(logged("KOVA could not open QEL config file."));
}

TEST_F(market_config_fixture, EnterDoesNothingEscAndExitCloseAndMnemonicsReachTheFields)
{
    open();
    type(1026, "102");
    // Return must not end the dialog, so no Enter key saves or closes by accident.
    QTest::keyClick(edit(1026), Qt::Key_Return);
    EXPECT_FALSE(dialog->IsEnded());
    // Alt+R moves the focus to the broker id field.
    QTest::keyClick(dialog.get(), Qt::Key_R, Qt::AltModifier);
    EXPECT_EQ(QApplication::focusWidget(), edit(1027));
    QTest::keyClick(dialog.get(), Qt::Key_C, Qt::AltModifier);
    // The mode changes are waited for, not checked at once.
    EXPECT_TRUE(kova_test::pump_until([&] { return dialog->RadioPrimary() == 1; }, qel_test::k_wait_ms))
        << "Alt+C selects BCP";
    QTest::keyClick(dialog.get(), Qt::Key_P, Qt::AltModifier);
    EXPECT_TRUE(kova_test::pump_until([&] { return dialog->RadioPrimary() == 0; }, qel_test::k_wait_ms));
    // Alt+S saves, and the new box id reaches the file.
    QTest::keyClick(dialog.get(), Qt::Key_S, Qt::AltModifier);
    EXPECT_TRUE(kova_test::pump_until(
        [&] { return dir.read("qel_ip.cfg").find("BOX_ID=102") != std::string::npos; }, qel_test::k_wait_ms));
    // Escape ends the dialog, and so does Alt+X on a fresh one.
    QTest::keyClick(edit(1026), Qt::Key_Escape);
    EXPECT_TRUE(dialog->IsEnded());
    open();
    QTest::keyClick(dialog.get(), Qt::Key_X, Qt::AltModifier);
    EXPECT_TRUE(kova_test::pump_until([&] { return dialog->IsEnded(); }, qel_test::k_wait_ms));
}
