/*
 * Opens the program's message boxes one after another, answers them as a user would, and checks
 * their captions, icons, buttons and texts. A box function returns after its box has been
 * answered, so each test that opens one first gives test::AnswerNextModal a callback and then
 * makes the call. The callback inspects the box and presses a button or a key; the test then
 * checks the returned answer, or a flag where nothing is returned. RunErrorText opens no box and
 * is checked directly from a table.
 */
#include "app/message_boxes.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QLabel>
#include <QMessageBox>
#include <QTest>

#include "tests/app/window_helpers.h"

namespace quendal {
namespace {

TEST(RootQuestion, AsksYesOrNoWithAWarningAndNoAsTheDefault) {
    // Both answers are tried, because a function that always returned the same value would pass
    // with just one of them.
    for (const QMessageBox::StandardButton answer : {QMessageBox::No, QMessageBox::Yes}) {
        test::AnswerNextModal([answer](QWidget* modal) {
            auto* box = qobject_cast<QMessageBox*>(modal);
            // ASSERT_NE leaves the lambda, not the test, and keeps a null box from being used in
            // the checks below.
            ASSERT_NE(box, nullptr);
            EXPECT_EQ(box->windowTitle(), "Warning");
            EXPECT_EQ(box->icon(), QMessageBox::Warning);
            EXPECT_EQ(box->text(),
                      "Changing filenames and/or file-attributes in the root can have fatal "
                      "consequences!\nDo you wish to continue?");
            EXPECT_EQ(box->standardButtons(), QMessageBox::Yes | QMessageBox::No);
            EXPECT_EQ(box->defaultButton(), box->button(QMessageBox::No));
            EXPECT_EQ(box->windowModality(), Qt::ApplicationModal);
            // Each of the two lines is shown whole, not wrapped.
            const auto* label = box->findChild<QLabel*>("qt_msgbox_label");
            ASSERT_NE(label, nullptr);
            // The part before the line break is the longer of the two lines, so a label wide
            // enough for it has room for the question below it as well.
            const QString firstLine = box->text().section('\n', 0, 0);
            EXPECT_GE(label->width(), label->fontMetrics().horizontalAdvance(firstLine));
            box->button(answer)->click();
        });
        EXPECT_EQ(AskRootQuestion(nullptr), answer == QMessageBox::Yes);
    }
}

TEST(RootQuestion, EnterAndEscapeBothAnswerNo) {
    for (const Qt::Key key : {Qt::Key_Return, Qt::Key_Escape}) {
        // The key goes to the box itself, not to a button: Return has to find the default button,
        // and Escape the button that Qt takes as the way out.
        test::AnswerNextModal([key](QWidget* modal) { QTest::keyClick(modal, key); });
        EXPECT_FALSE(AskRootQuestion(nullptr)) << key;
    }
}

TEST(UndoQuestion, AsksYesOrNoWithNoAsTheDefaultAndEnterAndEscapeBothAnswerNo) {
    // The folder name holds <b>, which Qt could take for markup if it were left to guess the
    // format; hence the check for plain text below.
    const QString text =
        "Undo the run of 15 Dec 2026 11:02 in /d/<b>? 1 rename will be taken back.";
    test::AnswerNextModal([&text](QWidget* modal) {
        auto* box = qobject_cast<QMessageBox*>(modal);
        ASSERT_NE(box, nullptr);
        EXPECT_EQ(box->windowTitle(), "Quendal");
        EXPECT_EQ(box->icon(), QMessageBox::Question);
        EXPECT_EQ(box->text(), text);
        EXPECT_EQ(box->textFormat(), Qt::PlainText);
        EXPECT_EQ(box->standardButtons(), QMessageBox::Yes | QMessageBox::No);
        EXPECT_EQ(box->defaultButton(), box->button(QMessageBox::No));
        EXPECT_EQ(box->windowModality(), Qt::ApplicationModal);
        box->button(QMessageBox::Yes)->click();
    });
    EXPECT_TRUE(AskUndoQuestion(nullptr, text));
    for (const Qt::Key key : {Qt::Key_Return, Qt::Key_Escape}) {
        test::AnswerNextModal([key](QWidget* modal) { QTest::keyClick(modal, key); });
        EXPECT_FALSE(AskUndoQuestion(nullptr, text)) << key;
    }
}

TEST(SkippedBox, ShowsTheTextWithAWarningAndTheListBehindDetails) {
    // ShowSkippedBox returns nothing, so this flag is the proof that a box appeared and that the
    // callback got past its ASSERT.
    bool answered = false;
    test::AnswerNextModal([&](QWidget* modal) {
        auto* box = qobject_cast<QMessageBox*>(modal);
        ASSERT_NE(box, nullptr);
        EXPECT_EQ(box->windowTitle(), "Quendal");
        EXPECT_EQ(box->icon(), QMessageBox::Warning);
        EXPECT_EQ(box->text(), "2 changes could not be taken back.");
        EXPECT_EQ(box->detailedText(), "/d/a: changed since the run\n/d/b: gone");
        EXPECT_EQ(box->standardButtons(), QMessageBox::Ok);
        answered = true;
        box->button(QMessageBox::Ok)->click();
    });
    ShowSkippedBox(nullptr, "2 changes could not be taken back.",
                   "/d/a: changed since the run\n/d/b: gone");
    EXPECT_TRUE(answered);
}

TEST(ErrorBox, TextIsTheMessageThenThePathThenTheReason) {
    // The expected text is built from up to three lines. A message without a full stop gets one,
    // an empty path or reason adds no line, and the reason gets a capital and a full stop. Paths
    // are UTF-8 bytes: C3 A9 has to come out as the single character U+00E9.
    struct Case {
        std::string message;
        std::string path;
        std::string reason;
        QString text;
    };
    const Case cases[] = {
        {"I/O error 183", "/data/b.txt", "", "I/O error 183.\n/data/b.txt"},
        {"Cannot open file x.", "/d/x", "", "Cannot open file x.\n/d/x"},  // stop rule kept
        {"Disk full", "", "", "Disk full."},                               // no path, no line
        {"File access denied", "/d/\xC3\xA9t\xC3\xA9 <b>.txt", "",
         "File access denied.\n/d/\u00E9t\u00E9 <b>.txt"},
        {"I/O error 183", "/d/b.txt", "another file has this name",
         "I/O error 183.\n/d/b.txt\nAnother file has this name."},  // a sentence of its own
    };
    for (const Case& c : cases) {
        EXPECT_EQ(RunErrorText(c.message, c.path, c.reason), c.text) << c.message;
    }
}

TEST(ErrorBox, ShowsTheTextWithAnErrorIconAndOk) {
    bool answered = false;
    test::AnswerNextModal([&](QWidget* modal) {
        auto* box = qobject_cast<QMessageBox*>(modal);
        ASSERT_NE(box, nullptr);
        EXPECT_EQ(box->windowTitle(), "Quendal");
        EXPECT_EQ(box->icon(), QMessageBox::Critical);
        EXPECT_EQ(box->text(), "I/O error 183.\n/d/<b>x</b>.txt");
        EXPECT_EQ(box->textFormat(), Qt::PlainText);  // a name is never read as markup
        EXPECT_EQ(box->standardButtons(), QMessageBox::Ok);
        EXPECT_EQ(box->windowModality(), Qt::ApplicationModal);
        answered = true;
        box->button(QMessageBox::Ok)->click();
    });
    ShowErrorBox(nullptr, "I/O error 183.\n/d/<b>x</b>.txt");
    EXPECT_TRUE(answered);
}

TEST(AddressBox, ShowsTheAddressToCopy) {
    bool answered = false;
    test::AnswerNextModal([&](QWidget* modal) {
        auto* box = qobject_cast<QMessageBox*>(modal);
        ASSERT_NE(box, nullptr);
        EXPECT_EQ(box->windowTitle(), "Quendal");
        EXPECT_EQ(box->icon(), QMessageBox::Information);
        // Just the end is compared, so the wording before the address may change, but the address
        // must stand on a line of its own.
        EXPECT_TRUE(box->text().endsWith("\nhttps://quendal.example.org/"));
        EXPECT_TRUE(box->textInteractionFlags().testFlag(Qt::TextSelectableByMouse));
        answered = true;
        box->button(QMessageBox::Ok)->click();
    });
    ShowAddressBox(nullptr, "https://quendal.example.org/");
    EXPECT_TRUE(answered);
}

}  // namespace
}  // namespace quendal
