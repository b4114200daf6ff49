// The preview window on real files: its rows, problems and diff, a stop, and Apply from the
// main window running exactly what was listed.
#include "app/preview_window.h"

#include <gmock/gmock.h>

#include <QAbstractButton>
#include <QApplication>
#include <QLabel>
#include <QTest>
#include <QTimer>

#include <functional>

#include "run/journal.h"
#include "tests/app/window_helpers.h"

namespace quendal::test {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

using PreviewWindowTest = WindowTest;

// The settings of the main window as its Preview button takes them.
SettingsSnapshot SettingsOf(TForm_Quendal& window) {
    SettingsSnapshot settings = SettingsSnapshot::Of(window);
    settings.nameCaseSensitive = window.CheckBox_Sensitive->isChecked();
    return settings;
}

std::vector<QString> Row(const PreviewWindow& preview, int row) {
    std::vector<QString> cells;
    for (int column = 0; column < PreviewModel::kColumns; ++column) {
        cells.push_back(preview.Model()->index(row, column).data().toString());
    }
    return cells;
}

// Runs `action` once the preview's dry run has ended, from the event loop (never from
// inside the dry run's own pumping).
void WhenPreviewDone(PreviewWindow* preview, std::function<void()> action) {
    if (!preview->Running() && preview->Button_Apply->isEnabled()) {
        action();
        return;
    }
    QTimer::singleShot(5, preview, [preview, action = std::move(action)]() mutable {
        WhenPreviewDone(preview, std::move(action));
    });
}

TEST_F(PreviewWindowTest, ListsWhatTheRunWouldDoWithProblemsMarkedAndTheDiff) {
    dir.Write("a.txt", "one\nx\nthree\n");
    dir.Write("b.txt", "none");
    dir.Write("c.txt", "x x");
    dir.Write("d.log", "x");
    window.Edit_Named->setText("*.txt");
    window.Edit_Replace->setText("a");
    window.Edit_With->setText("b");
    window.Edit_ReplaceInFile->setText("x");
    window.Edit_WithInFile->setText("y");
    window.CheckBox_Archief_Clear->click();
    LookIn(dir.Path());
    const std::vector<std::string> tree = dir.Tree();

    PreviewWindow preview(SettingsOf(window));
    EXPECT_EQ(preview.windowTitle(), "Preview");
    const PreviewOutcome outcome = preview.Start();

    EXPECT_EQ(outcome.end, RunEnd::kDone);
    ASSERT_EQ(preview.Model()->rowCount(), 3);
    const QString folder = QString::fromStdString(dir.Path());
    // The archive bit cleared first comes back with the rewrite.
    EXPECT_THAT(Row(preview, 0),
                ElementsAre(folder, "a.txt", "b.txt", "A", "1",
                            "another file is already named b.txt (the run stops here)"));
    EXPECT_THAT(Row(preview, 1), ElementsAre(folder, "b.txt", "", "A \u2192 -", "", ""));
    EXPECT_THAT(Row(preview, 2), ElementsAre(folder, "c.txt", "", "A", "2", ""));
    // The problem row stands out; the rows the run from the window never reaches are
    // greyed.
    EXPECT_TRUE(preview.Model()->index(0, 0).data(Qt::BackgroundRole).isValid());
    EXPECT_FALSE(preview.Model()->index(1, 0).data(Qt::BackgroundRole).isValid());
    EXPECT_FALSE(preview.Model()->BeyondTheRunsEnd(0));
    EXPECT_TRUE(preview.Model()->BeyondTheRunsEnd(1));
    EXPECT_TRUE(preview.Model()->BeyondTheRunsEnd(2));
    EXPECT_TRUE(preview.Model()->index(2, 1).data(Qt::ForegroundRole).isValid());
    EXPECT_EQ(preview.Summary->text(),
              "3 files would change: 2 rewritten, 1 with new attributes; 1 problem, the run "
              "would stop at a.txt.");

    preview.List->selectRow(0);
    EXPECT_THAT(preview.DiffPane->toPlainText().toStdString(),
                HasSubstr("--- a.txt\n+++ a.txt\n@@ -1,3 +1,3 @@\n one\n-x\n+y\n three"));
    preview.List->selectRow(1);
    EXPECT_EQ(preview.DiffPane->toPlainText(), "");

    EXPECT_TRUE(preview.Button_Apply->isEnabled());
    EXPECT_FALSE(preview.Button_Stop->isEnabled());
    EXPECT_EQ(dir.Tree(), tree);
    EXPECT_EQ(ReadFile(dir / "a.txt"), "one\nx\nthree\n");
}

TEST_F(PreviewWindowTest, StopEndsTheDryRunAndKeepsWhatItFound) {
    for (int i = 0; i < 300; ++i) {
        dir.Write("f" + std::to_string(1000 + i) + ".txt");
    }
    window.SetCaseChoice(kCaseUpper);
    LookIn(dir.Path());
    PreviewWindow preview(SettingsOf(window));
    preview.SetPumpInterval(0);
    AfterPumps(&context, 20, [&preview] {
        EXPECT_TRUE(preview.Button_Stop->isEnabled());
        EXPECT_FALSE(preview.Button_Apply->isEnabled());
        preview.Button_Stop->click();
    });

    const PreviewOutcome outcome = preview.Start();

    EXPECT_EQ(outcome.end, RunEnd::kStopped);
    EXPECT_GT(preview.Model()->rowCount(), 0);
    EXPECT_LT(preview.Model()->rowCount(), 300);
    EXPECT_EQ(static_cast<std::size_t>(preview.Model()->rowCount()), outcome.filesLooked);
    EXPECT_THAT(preview.Summary->text().toStdString(), HasSubstr("Stopped after "));
    EXPECT_THAT(preview.Summary->text().toStdString(), HasSubstr("also those not looked at yet"));
    EXPECT_FALSE(preview.Button_Stop->isEnabled());
    EXPECT_TRUE(preview.Button_Apply->isEnabled());
    EXPECT_TRUE(Exists(dir / "f1000.txt"));
}

TEST_F(PreviewWindowTest, ClosingDuringTheDryRunStopsItFirst) {
    for (int i = 0; i < 300; ++i) {
        dir.Write("f" + std::to_string(1000 + i) + ".txt");
    }
    window.SetCaseChoice(kCaseUpper);
    LookIn(dir.Path());
    PreviewWindow preview(SettingsOf(window));
    preview.SetPumpInterval(0);
    preview.show();
    AfterPumps(&context, 20, [&preview] { preview.Button_Close->click(); });
    const PreviewOutcome outcome = preview.Start();
    EXPECT_EQ(outcome.end, RunEnd::kStopped);
    EXPECT_FALSE(preview.isVisible());
    EXPECT_EQ(preview.result(), QDialog::Rejected);
}

TEST_F(PreviewWindowTest, ApplyRunsExactlyWhatWasPreviewedAndJournalsIt) {
    dir.Write("old copy.txt", "copy");
    dir.Write("new copy.txt", "copy copy");
    dir.Write("keep.dat", "copy");
    window.Edit_Named->setText("*.txt");
    window.Edit_Replace->setText("copy");
    window.Edit_With->setText("final");
    window.Edit_ReplaceInFile->setText("copy");
    window.Edit_WithInFile->setText("done");
    LookIn(dir.Path());

    std::vector<std::vector<QString>> listed;
    AnswerNextModal([this, &listed](QWidget* modal) {
        auto* preview = qobject_cast<PreviewWindow*>(modal);
        ASSERT_NE(preview, nullptr);
        WhenPreviewDone(preview, [this, preview, &listed] {
            for (int row = 0; row < preview->Model()->rowCount(); ++row) {
                listed.push_back(Row(*preview, row));
            }
            // What the window holds now is not what was previewed.
            window.Edit_With->setText("other");
            preview->Button_Apply->click();
        });
    });
    window.Button_Preview->click();

    ASSERT_EQ(listed.size(), 2u);
    EXPECT_EQ(listed[0][1], "new copy.txt");
    EXPECT_EQ(listed[0][2], "new final.txt");
    EXPECT_EQ(listed[0][4], "2");
    EXPECT_EQ(listed[1][1], "old copy.txt");
    EXPECT_EQ(listed[1][2], "old final.txt");
    EXPECT_THAT(dir.Tree(), ElementsAre("keep.dat", "new final.txt", "old final.txt"));
    EXPECT_EQ(ReadFile(dir / "new final.txt"), "done done");
    EXPECT_EQ(ReadFile(dir / "old final.txt"), "done");
    EXPECT_EQ(ReadFile(dir / "keep.dat"), "copy");
    EXPECT_TRUE(errorBoxes.empty());
    EXPECT_FALSE(window.Button_Stop->isEnabled());
    EXPECT_TRUE(window.Button_Preview->isEnabled());

    // Journaled as R&eplace's runs are, so it can be undone.
    const std::vector<RunJournal> runs = ListRuns(RunsFolder());
    ASSERT_FALSE(runs.empty());
    EXPECT_EQ(runs.back().startFolder, dir.Path());
    EXPECT_EQ(runs.back().records.size(), 4u);  // two rewrites, two renames
}

TEST_F(PreviewWindowTest, CloseChangesNothing) {
    dir.Write("a.txt", "x");
    window.Edit_Replace->setText("a");
    window.Edit_With->setText("b");
    LookIn(dir.Path());
    AnswerNextModal([](QWidget* modal) {
        auto* preview = qobject_cast<PreviewWindow*>(modal);
        ASSERT_NE(preview, nullptr);
        WhenPreviewDone(preview, [preview] {
            EXPECT_EQ(preview->Model()->rowCount(), 1);
            preview->Button_Close->click();
        });
    });
    window.Button_Preview->click();
    EXPECT_THAT(dir.Tree(), ElementsAre("a.txt"));
}

TEST_F(PreviewWindowTest, ThePreviewButtonSitsWhereNoDrawnControlIsAndHasAFreeAccelerator) {
    EXPECT_EQ(window.Button_Preview->text(), "Pre&view...");
    EXPECT_FALSE(window.Button_Preview->toolTip().isEmpty());
    const QRect place = window.Button_Preview->geometry();
    EXPECT_LE(place.bottom(), window.height());
    for (QWidget* other :
         {static_cast<QWidget*>(window.Panel_Pagecontrol),
          static_cast<QWidget*>(window.Button_Replace), static_cast<QWidget*>(window.Button_Stop),
          static_cast<QWidget*>(window.Button_Again), static_cast<QWidget*>(window.AnimateReplace),
          static_cast<QWidget*>(window.BitBtnInfo)}) {
        EXPECT_FALSE(place.intersects(other->geometry())) << other->objectName().toStdString();
    }
    EXPECT_EQ(place.left(), window.Button_Replace->geometry().left());

    // No other caption of the window uses Alt+V.
    int uses = 0;
    for (QAbstractButton* button : window.findChildren<QAbstractButton*>()) {
        uses += button->text().contains("&v", Qt::CaseInsensitive) ? 1 : 0;
    }
    for (QLabel* label : window.findChildren<QLabel*>()) {
        uses += label->text().contains("&v", Qt::CaseInsensitive) ? 1 : 0;
    }
    EXPECT_EQ(uses, 1);
}

TEST_F(PreviewWindowTest, ThePreviewButtonIsDisabledWhileARunGoesOn) {
    dir.Write("a.txt", "x");
    LookIn(dir.Path());
    bool enabledDuringRun = true;
    AfterPumps(&context, 1, [this, &enabledDuringRun] {
        enabledDuringRun = window.Button_Preview->isEnabled();
    });
    window.Button_Replace->click();
    EXPECT_FALSE(enabledDuringRun);
    EXPECT_TRUE(window.Button_Preview->isEnabled());
}

}  // namespace
}  // namespace quendal::test
