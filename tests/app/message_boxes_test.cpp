#include "app/message_boxes.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QLabel>
#include <QMessageBox>

#include "tests/app/window_helpers.h"

namespace quendal {
namespace {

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
