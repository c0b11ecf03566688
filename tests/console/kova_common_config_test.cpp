// The common configuration dialog: the saved value and the Save button, refused values,
// the number written back in decimal, an absent key appended, an unreadable file, a
// failed rewrite, and the keys (mnemonics, Enter, Esc).
#include <gtest/gtest.h>

#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include "console/kova_common_config.h"
#include "console/shim/kova_screenshot.h"
#include "support/kova_dialog_fixture.h"

namespace
{
struct common_fixture : kova_test::dialog_fixture
{
    std::unique_ptr<CCommonConfig> dialog;

    void TearDown() override
    {
        dialog.reset();
        dialog_fixture::TearDown();
    }

    void open(const std::string &content)
    {
        dir.write("common.cfg", content);
        open_path(dir.file("common.cfg"));
    }
    void open_path(const std::string &path)
    {
        // 100 is the market type, which the dialog logs as "COMMON".
        dialog.reset(new CCommonConfig(100, path, logger.get()));
        dialog->OnInitDialog();
        activate(dialog.get());
    }
    // 1029 is the repository history field and 1020 is the Save button.
    QLineEdit *field() { return dialog->Item<QLineEdit>(1029); }
    QPushButton *save() { return dialog->Item<QPushButton>(1020); }
    void type(const std::string &text)
    {
        // Selecting all first makes the typed text replace the whole field instead of being
        // inserted into it.
        field()->selectAll();
        QTest::keyClicks(field(), QString::fromStdString(text));
    }
};
} // namespace

TEST_F(common_fixture, SaveIsEnabledOnlyWhileTheNumberDiffersFromTheSavedOne)
{
    open("LOG_LEVEL=3\nREPOSITORY_HISTORY=30\n");
    EXPECT_EQ(field()->text().toStdString(), "30");
    EXPECT_FALSE(save()->isEnabled());
    // A length of four caps the entry at 9999 days.
    EXPECT_EQ(field()->maxLength(), 4);
    type("45");
    EXPECT_TRUE(save()->isEnabled());
    type("30");
    EXPECT_FALSE(save()->isEnabled());
    type("030");
    EXPECT_FALSE(save()->isEnabled()) << "compared as numbers";
    // Non-digits are dropped, so "3a0" becomes "30", which equals the saved value.
    type("3a0");
    EXPECT_EQ(field()->text().toStdString(), "30") << "digits only";
    EXPECT_TRUE(logged("Market type for dialog is 100 - COMMON"));
    EXPECT_TRUE(logged("Read repository history management in days = 30"));
    KovaSaveScreenshot(dialog.get(), "kova_common_configuration");
}

TEST_F(common_fixture, ZeroAndBlankAreRefusedAndTheSavedValueComesBack)
{
    open("REPOSITORY_HISTORY=30\n");
    // 0 differs from 30, so Save is enabled, but saving refuses the value and puts 30 back.
    type("0");
    ASSERT_TRUE(save()->isEnabled());
    save()->click();
    EXPECT_EQ(take_boxes(), (std::vector<std::string>{
                                "Error: Value of Repository history should be greater than zero (0)"}));
    EXPECT_EQ(field()->text().toStdString(), "30");
    EXPECT_FALSE(save()->isEnabled());
    EXPECT_TRUE(logged("Repository history value [0] is less than or equal to zero"));
    EXPECT_TRUE(logged("Validation(s) failed."));

    field()->clear();
    // An empty field compares as 0, which differs from 30, so Save is enabled; saving then gives
    // the blank message rather than the zero one.
    ASSERT_TRUE(save()->isEnabled()) << "blank is 0";
    save()->click();
    EXPECT_EQ(take_boxes(), (std::vector<std::string>{"Error: Repository history value can't be blank"}));
    EXPECT_EQ(field()->text().toStdString(), "30");
    EXPECT_TRUE(logged("Repository history value is blank."));
    // Neither refusal touches the file.
    EXPECT_EQ(dir.read("common.cfg"), "REPOSITORY_HISTORY=30\n");
}

TEST_F(common_fixture, TheNumberIsWrittenInDecimalInItsLineAndTheFileReadAgain)
{
    open("A=1\nREPOSITORY_HISTORY=30\nB=2");
    // "0045" is written as 45, and the last line "B=2", which had no newline, gains one in the
    // rewrite.
    type("0045");
    save()->click();
    EXPECT_EQ(take_boxes(), (std::vector<std::string>{
                                "Success: Parameter(s) updated successfully in configuration file."}));
    EXPECT_EQ(dir.read("common.cfg"), "A=1\nREPOSITORY_HISTORY=45\nB=2\n");
    EXPECT_EQ(field()->text().toStdString(), "45");
    EXPECT_FALSE(save()->isEnabled());
    EXPECT_EQ(dialog->SavedDays(), 45);
    // The folder holds only the config file and the fixture's own entries.
    EXPECT_EQ(dir.list(""), (std::vector<std::string>{"common.cfg", "logs", "registry", "service", "tmp"}))
        << "no temporary file left";
}

TEST_F(common_fixture, AnAbsentKeyShowsZeroAndIsAppended)
{
    open("A=1\n");
    // With no key the field shows 0; saving then appends the key as a new last line.
    EXPECT_EQ(field()->text().toStdString(), "0");
    EXPECT_TRUE(logged("Cannot read REPOSITORY_HISTORY from config file."));
    type("7");
    save()->click();
    EXPECT_EQ(dir.read("common.cfg"), "A=1\nREPOSITORY_HISTORY=7\n");
}

TEST_F(common_fixture, AnUnreadableFileEndsTheDialogAtOnce)
{
    CCommonConfig absent(100, dir.file("none.cfg"), logger.get());
    // DoModal returns -1 without the dialog ever being shown.
    EXPECT_EQ(absent.DoModal(), -1);
    EXPECT_FALSE(absent.isVisible());
    EXPECT_EQ(take_boxes(), (std::vector<std::string>{"Error: QEL Setup Error."}));
    EXPECT_TRUE(logged("KOVA could not open QEL config file."));
}

TEST_F(common_fixture, AFailedRewriteIsShownAndKeepsTheEnteredValue)
{
    // A folder opens for reading but cannot be read: the rewrite fails.
    ASSERT_EQ(system(("mkdir '" + dir.file("folder.cfg") + "'").c_str()), 0);
    open_path(dir.file("folder.cfg"));
    type("9");
    save()->click();
    EXPECT_EQ(take_boxes(), (std::vector<std::string>{"Error: QEL Setup Error."}));
    EXPECT_TRUE(logged("Parameter(s) updation failed in configuration file."));
    // After the failure the entered 9 stays and Save stays enabled, so the user can save again.
    EXPECT_EQ(field()->text().toStdString(), "9");
    EXPECT_TRUE(save()->isEnabled());
}

TEST_F(common_fixture, KeysSaveWithTheMnemonicAndCloseWithEnterEscAndExit)
{
    open("REPOSITORY_HISTORY=30\n");
    type("12");
    // Alt+S presses Save; the write is awaited by pumping until the file changes, and take_boxes
    // then clears the success box.
    QTest::keyClick(dialog.get(), Qt::Key_S, Qt::AltModifier);
    ASSERT_TRUE(kova_test::pump_until([&] { return dir.read("common.cfg") == "REPOSITORY_HISTORY=12\n"; },
                                      qel_test::k_wait_ms));
    take_boxes();

    type("13");
    QTest::keyClick(field(), Qt::Key_Return);
    // Enter ends the dialog, but the file still holds the 12 saved earlier.
    EXPECT_TRUE(dialog->IsEnded());
    EXPECT_EQ(dir.read("common.cfg"), "REPOSITORY_HISTORY=12\n") << "Enter closes without saving";

    open("REPOSITORY_HISTORY=30\n");
    type("14");
    QTest::keyClick(field(), Qt::Key_Escape);
    EXPECT_TRUE(dialog->IsEnded());
    open("REPOSITORY_HISTORY=30\n");
    // Alt+X ends the dialog with the file unchanged and no box shown.
    QTest::keyClick(dialog.get(), Qt::Key_X, Qt::AltModifier);
    EXPECT_TRUE(kova_test::pump_until([&] { return dialog->IsEnded(); }, qel_test::k_wait_ms));
    EXPECT_EQ(dir.read("common.cfg"), "REPOSITORY_HISTORY=30\n");
    EXPECT_TRUE(take_boxes().empty());
}
