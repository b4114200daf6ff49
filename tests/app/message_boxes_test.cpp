#include "app/message_boxes.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QLabel>
#include <QMessageBox>

#include "tests/app/window_helpers.h"

namespace quendal {
namespace {

TEST(ErrorBoxText, AppendsAFullStopAfterCharactersThatSortAfterIt) {
    struct Case {
        std::string message;
        std::string shown;
    };
    const Case cases[] = {
        {"I/O error 183", "I/O error 183."},
        {"File not found", "File not found."},
        {"Done.", "Done."},          // already ends in a full stop (0x2E)
        {"Trailing ", "Trailing "},  // blank, 0x20
        {"Gone!", "Gone!"},          // 0x21
        {"(code)", "(code)"},        // 0x29
        {"a,", "a,"},                // 0x2C
        {"minus-", "minus-"},        // 0x2D
        {"slash/", "slash/."},       // 0x2F is the first that gets one
        {"digit 7", "digit 7."},
        {"caf\xC3\xA9", "caf\xC3\xA9."},  // bytes above 0x7F sort after it too
        {"", ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ErrorBoxText(c.message), c.shown) << '"' << c.message << '"';
    }
}

TEST(RootQuestion, AsksYesOrNoWithAWarningAndYesAsTheDefault) {
    for (const QMessageBox::StandardButton answer : {QMessageBox::No, QMessageBox::Yes}) {
        test::AnswerNextModal([answer](QWidget* modal) {
            auto* box = qobject_cast<QMessageBox*>(modal);
            ASSERT_NE(box, nullptr);
            EXPECT_EQ(box->windowTitle(), "Warning");
            EXPECT_EQ(box->icon(), QMessageBox::Warning);
            EXPECT_EQ(box->text(),
                      "Changing filenames and/or file-attributes in the root can have fatal "
                      "consequences!\nDo you wish to continue?");
            EXPECT_EQ(box->standardButtons(), QMessageBox::Yes | QMessageBox::No);
            EXPECT_EQ(box->defaultButton(), box->button(QMessageBox::Yes));
            EXPECT_EQ(box->windowModality(), Qt::ApplicationModal);
            // Each of the two lines is shown whole, not wrapped.
            const auto* label = box->findChild<QLabel*>("qt_msgbox_label");
            ASSERT_NE(label, nullptr);
            const QString firstLine = box->text().section('\n', 0, 0);
            EXPECT_GE(label->width(), label->fontMetrics().horizontalAdvance(firstLine));
            box->button(answer)->click();
        });
        EXPECT_EQ(AskRootQuestion(nullptr), answer == QMessageBox::Yes);
    }
}

TEST(ErrorBox, ShowsTheTextWithAnErrorIconAndOk) {
    bool answered = false;
    test::AnswerNextModal([&](QWidget* modal) {
        auto* box = qobject_cast<QMessageBox*>(modal);
        ASSERT_NE(box, nullptr);
        EXPECT_EQ(box->windowTitle(), "Quendal");
        EXPECT_EQ(box->icon(), QMessageBox::Critical);
        EXPECT_EQ(box->text(), "I/O error 183.");
        EXPECT_EQ(box->standardButtons(), QMessageBox::Ok);
        EXPECT_EQ(box->windowModality(), Qt::ApplicationModal);
        answered = true;
        box->button(QMessageBox::Ok)->click();
    });
    ShowErrorBox(nullptr, "I/O error 183.");
    EXPECT_TRUE(answered);
}

}  // namespace
}  // namespace quendal
