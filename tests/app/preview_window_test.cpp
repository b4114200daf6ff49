// The preview window on real files: its rows, problems and diff, a stop, and Apply from the
// main window running exactly what was listed.
#include "app/preview_window.h"

#include <gmock/gmock.h>

#include <QAbstractButton>
#include <QApplication>
#include <QHeaderView>
#include <QLabel>
#include <QRegularExpression>
#include <QTest>
#include <QTextBlock>
#include <QTimer>

#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <set>

#include "run/journal.h"
#include "run/run_summary.h"
#include "tests/app/window_helpers.h"

namespace quendal::test {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;

using PreviewWindowTest = WindowTest;

// The settings of the main window as its Preview button takes them.
SettingsSnapshot SettingsOf(TForm_Quendal& window) {
    // The check box decides this field, whatever Of has put there.
    SettingsSnapshot settings = SettingsSnapshot::Of(window);
    settings.nameCaseSensitive = window.CheckBox_Sensitive->isChecked();
    return settings;
}

// Reads the model and not the list, so `row` counts in run order even when the list is sorted or
// filtered. A cell without a value comes back as an empty string.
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
    // Both conditions are needed: a window whose dry run has not begun is not running either. The
    // polling goes on until Apply is enabled, so this suits only previews that end that way.
    if (!preview->Running() && preview->Button_Apply->isEnabled()) {
        action();
        return;
    }
    // With the preview as context object the timer is dropped if the window is destroyed first.
    // The lambda is mutable so that `action` can be moved on into the next round.
    QTimer::singleShot(5, preview, [preview, action = std::move(action)]() mutable {
        WhenPreviewDone(preview, std::move(action));
    });
}

TEST_F(PreviewWindowTest, ListsWhatTheRunWouldDoWithProblemsMarkedAndTheDiff) {
    // a.txt has one x and a new name that is taken, b.txt has nothing to replace, c.txt has two
    // x's, and d.log falls outside the mask. That makes three rows out of four files.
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
    // Taken before the preview and compared after it. The tree holds names, so the text of a.txt
    // is checked separately at the end.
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
    // The row at which the run stops is not itself beyond the end; the rows after it are. Row 1
    // has no problem of its own, so it gets no background although it is greyed.
    EXPECT_FALSE(preview.Model()->index(1, 0).data(Qt::BackgroundRole).isValid());
    EXPECT_FALSE(preview.Model()->BeyondTheRunsEnd(0));
    EXPECT_TRUE(preview.Model()->BeyondTheRunsEnd(1));
    EXPECT_TRUE(preview.Model()->BeyondTheRunsEnd(2));
    EXPECT_TRUE(preview.Model()->index(2, 1).data(Qt::ForegroundRole).isValid());
    // a.txt is the 1 file that would change, even though the run stops at it: its other changes
    // come before the rename that fails. b.txt and c.txt are the 2 after it.
    EXPECT_EQ(preview.Summary->text(),
              "1 file would change before the run stops at a.txt: another file has this name; 2 "
              "more after it are not reached.");

    preview.List->selectRow(0);
    // Both header lines carry the old name, as the diff is about the text and not the rename. Row
    // 1 changes no text, so selecting it must empty the pane again.
    EXPECT_THAT(preview.DiffPane->toPlainText().toStdString(),
                HasSubstr("--- a.txt\n+++ a.txt\n@@ -1,3 +1,3 @@\n one\n-x\n+y\n three"));
    preview.List->selectRow(1);
    EXPECT_EQ(preview.DiffPane->toPlainText(), "");

    EXPECT_TRUE(preview.Button_Apply->isEnabled());
    EXPECT_FALSE(preview.Button_Stop->isEnabled());
    EXPECT_EQ(dir.Tree(), tree);
    EXPECT_EQ(ReadFile(dir / "a.txt"), "one\nx\nthree\n");
}

// The names in the Name column as the list shows them, top to bottom.
std::vector<std::string> ListedNames(const PreviewWindow& preview) {
    // Goes through the model the view itself uses, so sorting and the problems filter show up
    // here, unlike in Row.
    std::vector<std::string> names;
    const QAbstractItemModel* shown = preview.List->model();
    for (int row = 0; row < shown->rowCount(); ++row) {
        names.push_back(shown->index(row, PreviewModel::kName).data().toString().toStdString());
    }
    return names;
}

// The name of the file selected in the list; "" for none.
std::string SelectedName(const PreviewWindow& preview) {
    // SelectedChange gives a row of Model(), not a position in the list, and a negative number
    // when nothing is selected. The name therefore stays right under any sorting or filter.
    const int row = preview.SelectedChange();
    return row < 0 ? std::string() : preview.Model()->Change(row).oldName;
}

// Clicks four pixels inside the left edge of the column, halfway down the header. The position
// depends on the layout, so the window has to be shown before this is called.
void ClickHeader(PreviewWindow& preview, int column) {
    QHeaderView* header = preview.List->horizontalHeader();
    QTest::mouseClick(header->viewport(), Qt::LeftButton, Qt::NoModifier,
                      QPoint(header->sectionViewportPosition(column) + 4, header->height() / 2));
}

TEST_F(PreviewWindowTest, TheHeadlineCountsTheFilesBeforeTheRunStopsApartFromThoseAfter) {
    struct Case {
        const char* what;
        std::vector<std::string> files;
        const char* search;
        const char* replacement;
        CaseChoice caseChoice;
        const char* summary;
        const char* greyed;  // the line above the list; "" when it is hidden
    };
    // In the second case a1 and a2 can be renamed, a3 meets b3.txt, and a4 and a5 come after it: 2
    // before and 2 after. b3.txt itself has nothing to replace and is not counted. In the third
    // case A.txt and a.txt both become A.TXT, so the second of them stops the run and c.txt is
    // left over. In the last case nothing follows the stop, so there is no second count and no
    // line about greyed rows.
    const Case cases[] = {
        {"no stop",
         {"a1.txt", "a2.txt", "keep.txt"},
         "a",
         "b",
         kCaseKeep,
         "2 files would change: 2 renamed.",
         ""},
        {"a rename onto a name that is taken",
         {"a1.txt", "a2.txt", "a3.txt", "a4.txt", "a5.txt", "b3.txt"},
         "a",
         "b",
         kCaseKeep,
         "2 files would change before the run stops at a3.txt: another file has this name; 2 "
         "more after it are not reached.",
         "Greyed rows are not reached: the run stops at a3.txt (another file has this name) and "
         "changes no file after it."},
        {"two files of the folder get the same name",
         {"A.txt", "a.txt", "c.txt"},
         "",
         "",
         kCaseUpper,
         "1 file would change before the run stops at a.txt: A.txt would get the same name; 1 "
         "more after it are not reached.",
         "Greyed rows are not reached: the run stops at a.txt (A.txt would get the same name) "
         "and changes no file after it."},
        {"the last file stops the run",
         {"a1.txt", "a2.txt", "b2.txt"},
         "a",
         "b",
         kCaseKeep,
         "1 file would change before the run stops at a2.txt: another file has this name.",
         ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string folder = dir / "tree";
        // Each case starts from an empty folder; files left from the case before would change the
        // counts and the clashes.
        std::filesystem::remove_all(folder);
        for (const std::string& file : c.files) {
            dir.Write("tree/" + file, "text");
        }
        window.Button_AgainClick();
        window.Edit_Replace->setText(QString::fromLatin1(c.search));
        window.Edit_With->setText(QString::fromLatin1(c.replacement));
        window.SetCaseChoice(c.caseChoice);
        LookIn(folder);
        const std::vector<std::string> tree = dir.Tree();

        PreviewWindow preview(SettingsOf(window));
        // A label inside a window that is not shown never counts as visible, and its height means
        // little before the layout is done. Hence the show here and the event round after the dry
        // run.
        preview.show();
        static_cast<void>(preview.Start());
        QApplication::processEvents();

        EXPECT_EQ(preview.Summary->text().toStdString(), c.summary);
        EXPECT_EQ(preview.Label_Greyed->isVisible(), *c.greyed != '\0');
        if (*c.greyed != '\0') {
            EXPECT_EQ(preview.Label_Greyed->text().toStdString(), c.greyed);
        }
        // The headline is shown whole: it wraps rather than being cut.
        EXPECT_GE(preview.Summary->height(),
                  preview.Summary->heightForWidth(preview.Summary->width()));
        EXPECT_EQ(dir.Tree(), tree);
    }
}

// A folder of five files to rename, two of them onto names that are taken.
class PreviewProblemsTest : public WindowTest {
  protected:
    // The mask a*.txt keeps b2.txt and b4.txt out of the list while they still occupy their names,
    // so a2.txt and a4.txt get problems. The list has five rows, with problems at rows 1 and 3
    // counted from zero. The dry run is over when a test body begins.
    PreviewProblemsTest() {
        for (const char* file :
             {"a1.txt", "a2.txt", "a3.txt", "a4.txt", "a5.txt", "b2.txt", "b4.txt"}) {
            dir.Write(file, "text");
        }
        window.Edit_Named->setText("a*.txt");
        window.Edit_Replace->setText("a");
        window.Edit_With->setText("b");
        LookIn(dir.Path());
        preview.emplace(SettingsOf(window));
        preview->show();
        static_cast<void>(preview->Start());
    }

    // Optional because the window can be built only after the files and the settings are in place,
    // which happens in the body of the constructor. As a member of the derived class it is
    // destroyed before the main window in the base.
    std::optional<PreviewWindow> preview;
};

TEST_F(PreviewProblemsTest, ProblemsOnlyListsTheRowsWithProblemsAndBackAgain) {
    EXPECT_THAT(ListedNames(*preview),
                ElementsAre("a1.txt", "a2.txt", "a3.txt", "a4.txt", "a5.txt"));
    EXPECT_EQ(preview->CheckBox_ProblemsOnly->text(), "&Problems only");
    EXPECT_FALSE(preview->CheckBox_ProblemsOnly->isChecked());

    // a4.txt is row 3 of the full list and row 1 of the filtered one, so keeping the selection
    // means following the file and not the row number.
    preview->List->selectRow(3);  // a4.txt: stays selected through the filter
    preview->CheckBox_ProblemsOnly->click();
    EXPECT_THAT(ListedNames(*preview), ElementsAre("a2.txt", "a4.txt"));
    EXPECT_EQ(SelectedName(*preview), "a4.txt");
    // The model keeps every row; only the list shows fewer.
    EXPECT_EQ(preview->Model()->rowCount(), 5);

    preview->CheckBox_ProblemsOnly->click();
    EXPECT_THAT(ListedNames(*preview),
                ElementsAre("a1.txt", "a2.txt", "a3.txt", "a4.txt", "a5.txt"));
    EXPECT_EQ(SelectedName(*preview), "a4.txt");
}

TEST_F(PreviewProblemsTest, NextProblemSelectsTheNextRowWithAProblemFromTheTopAfterTheLast) {
    // The steps build on each other: with -1 a step goes on from the row that the step before it
    // selected.
    struct Step {
        int selectFirst;  // the row selected before the click; -1 leaves it as it is
        bool problemsOnly;
        const char* selected;  // after the click
    };
    // Row 2 is a3.txt, so the next problem is a4.txt. Row 4 is a5.txt, with no problem below it,
    // so the search starts again at a2.txt. With the filter on, row 0 is a2.txt and the next is
    // a4.txt.
    const Step steps[] = {
        {-1, false, "a2.txt"},                         // nothing selected: the first problem
        {-1, false, "a4.txt"}, {-1, false, "a2.txt"},  // after the last: from the top
        {2, false, "a4.txt"},  // from a row without a problem: the next one below it
        {4, false, "a2.txt"},  {0, true, "a4.txt"},  // with Problems only, the next row of the list
        {-1, true, "a2.txt"},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(std::to_string(step.selectFirst) + " " + step.selected);
        // A click toggles the box, so it is made only when the state differs. The filter has to be
        // set before the row is selected, since selectFirst counts in the list as filtered.
        if (preview->CheckBox_ProblemsOnly->isChecked() != step.problemsOnly) {
            preview->CheckBox_ProblemsOnly->click();
        }
        if (step.selectFirst >= 0) {
            preview->List->selectRow(step.selectFirst);
        }
        preview->Button_NextProblem->click();
        EXPECT_EQ(SelectedName(*preview), step.selected);
    }
}

TEST_F(PreviewProblemsTest, EveryAcceleratorOfTheWindowIsUsedOnce) {
    EXPECT_EQ(preview->Button_NextProblem->text(), "&Next problem");
    // Keyed by the letter after the ampersand, in lower case because Alt does not tell &N from &n.
    // The map is sorted by key, which lets the check below name the five letters in order; a sixth
    // letter or a second use of one fails it.
    std::map<QChar, int> uses;
    for (QAbstractButton* button : preview->findChildren<QAbstractButton*>()) {
        const QString text = button->text();
        const qsizetype amp = text.indexOf(QLatin1Char('&'));
        if (amp >= 0 && amp + 1 < text.size()) {
            ++uses[text[amp + 1].toLower()];
        }
    }
    EXPECT_THAT(
        uses, ElementsAre(std::pair<const QChar, int>('a', 1), std::pair<const QChar, int>('c', 1),
                          std::pair<const QChar, int>('n', 1), std::pair<const QChar, int>('p', 1),
                          std::pair<const QChar, int>('s', 1)));
}

TEST_F(PreviewProblemsTest, AltNJumpsToTheNextProblem) {
    // The window as the active one, so that accelerators reach it as they reach a user's.
    QApplication::setActiveWindow(&*preview);
    ASSERT_TRUE(QTest::qWaitForWindowActive(&*preview, kEventsWaitMs));
    // An accelerator presses its button as a click does, which lands a moment later.
    QTest::keyClick(preview->focusWidget(), Qt::Key_N, Qt::AltModifier);
    EXPECT_TRUE(
        QTest::qWaitFor([this] { return SelectedName(*preview) == "a2.txt"; }, kEventsWaitMs));
    // Sent after the wait for a2.txt, so this press starts from that row and moves on to a4.txt.
    QTest::keyClick(preview->focusWidget(), Qt::Key_N, Qt::AltModifier);
    EXPECT_TRUE(
        QTest::qWaitFor([this] { return SelectedName(*preview) == "a4.txt"; }, kEventsWaitMs));
    EXPECT_EQ(SelectedName(*preview), "a4.txt");
}

TEST_F(PreviewWindowTest, AClickOnAHeaderSortsByThatColumn) {
    // Replacements sort as numbers, names as text, both ways, then back to run order.
    dir.Write("b.txt", std::string(10, 'x'));
    dir.Write("c.txt", "xx");
    dir.Write("a.txt", std::string(9, 'x'));
    window.Edit_ReplaceInFile->setText("x");
    window.Edit_WithInFile->setText("y");
    LookIn(dir.Path());
    PreviewWindow preview(SettingsOf(window));
    preview.show();
    static_cast<void>(preview.Start());
    QApplication::processEvents();
    ASSERT_THAT(ListedNames(preview), ElementsAre("a.txt", "b.txt", "c.txt"));

    struct Click {
        int column;
        std::vector<std::string> listed;
    };
    // The clicks add up: the first on a column sorts upwards, the second downwards, the third goes
    // back to run order, and another column starts upwards again. The counts are 2, 9 and 10
    // because as text 10 would come before 2 and the first click would list b.txt first.
    const Click clicks[] = {
        {PreviewModel::kReplacements, {"c.txt", "a.txt", "b.txt"}},  // 2, 9, 10
        {PreviewModel::kReplacements, {"b.txt", "a.txt", "c.txt"}},
        {PreviewModel::kReplacements, {"a.txt", "b.txt", "c.txt"}},  // run order again
        {PreviewModel::kName, {"a.txt", "b.txt", "c.txt"}},
        {PreviewModel::kName, {"c.txt", "b.txt", "a.txt"}},
    };
    for (const Click& click : clicks) {
        ClickHeader(preview, click.column);
        EXPECT_THAT(ListedNames(preview), ElementsAreArray(click.listed)) << click.column;
    }
    // A row selected in the sorted list shows its own file's diff.
    preview.List->selectRow(0);
    EXPECT_EQ(SelectedName(preview), "c.txt");
    EXPECT_THAT(preview.DiffPane->toPlainText().toStdString(), HasSubstr("+yy"));
}

TEST_F(PreviewWindowTest, TheDiffShowsRemovedLinesOnRedAndAddedLinesOnGreen) {
    dir.Write("notes.txt", "Budget 2025\nRent\nTotal for 2025\n");
    window.Edit_ReplaceInFile->setText("2025");
    window.Edit_WithInFile->setText("2026");
    LookIn(dir.Path());
    PreviewWindow preview(SettingsOf(window));
    static_cast<void>(preview.Start());
    preview.List->selectRow(0);

    // The colours are asked from the window by the first character of a line, so the test holds
    // for other shades as long as removed and added lines differ.
    const QColor removed = PreviewWindow::DiffLineBackground('-');
    const QColor added = PreviewWindow::DiffLineBackground('+');
    const QColor hunk = PreviewWindow::DiffLineBackground('@');
    ASSERT_TRUE(removed.isValid());
    ASSERT_TRUE(added.isValid());
    EXPECT_NE(removed, added);
    struct Line {
        const char* text;
        QColor background;  // invalid: none
    };
    // The two file name lines begin with - and + as well and must still stay uncoloured, so the
    // first character alone does not settle the colour.
    const Line expected[] = {
        {"--- notes.txt", QColor()},  // file names: neither removed nor added
        {"+++ notes.txt", QColor()}, {"@@ -1,3 +1,3 @@", hunk}, {"-Budget 2025", removed},
        {"+Budget 2026", added},     {" Rent", QColor()},       {"-Total for 2025", removed},
        {"+Total for 2026", added},
    };
    const QTextDocument* document = preview.DiffPane->document();
    // One block per line: two file names, one hunk line and five lines of text make 8. It is an
    // ASSERT because the loop uses the block number as index into `expected`.
    ASSERT_EQ(document->blockCount(), static_cast<int>(std::size(expected)));
    for (int i = 0; i < document->blockCount(); ++i) {
        const QTextBlock block = document->findBlockByNumber(i);
        SCOPED_TRACE(block.text().toStdString());
        EXPECT_EQ(block.text().toStdString(), expected[i].text);
        const QBrush brush = block.blockFormat().background();
        // The colour is read from the block format, which fills the line across the pane and not
        // just behind the letters.
        if (expected[i].background.isValid()) {
            EXPECT_EQ(brush.color(), expected[i].background);
            // Dark text on the light colour, whatever the palette.
            EXPECT_LT(block.charFormat().foreground().color().lightness(), 64);
        } else {
            EXPECT_EQ(brush.style(), Qt::NoBrush);
        }
    }
}

TEST_F(PreviewWindowTest, StopEndsTheDryRunAndKeepsWhatItFound) {
    // Numbers from 1000 to 1299 have the same length, so sorting by name and by number agree.
    // There are enough files for the dry run to be still under way at the twentieth pump.
    for (int i = 0; i < 300; ++i) {
        dir.Write("f" + std::to_string(1000 + i) + ".txt");
    }
    window.SetCaseChoice(kCaseUpper);
    LookIn(dir.Path());
    PreviewWindow preview(SettingsOf(window));
    preview.SetPumpInterval(0);
    // Has to be arranged before Start, which does not return until the dry run is over; the
    // callback runs from inside it.
    AfterPumps(&context, 20, [&preview] {
        EXPECT_TRUE(preview.Button_Stop->isEnabled());
        EXPECT_FALSE(preview.Button_Apply->isEnabled());
        preview.Button_Stop->click();
    });

    const PreviewOutcome outcome = preview.Start();

    EXPECT_EQ(outcome.end, RunEnd::kStopped);
    EXPECT_GT(preview.Model()->rowCount(), 0);
    EXPECT_LT(preview.Model()->rowCount(), 300);
    // Upper case changes each of these names, so every file looked at gives a row and the two
    // counts must be equal.
    EXPECT_EQ(static_cast<std::size_t>(preview.Model()->rowCount()), outcome.filesLooked);
    EXPECT_THAT(preview.Summary->text().toStdString(), HasSubstr("Stopped after "));
    EXPECT_THAT(preview.Summary->text().toStdString(), HasSubstr("also those not looked at yet"));
    EXPECT_FALSE(preview.Button_Stop->isEnabled());
    // A stopped preview can still be applied, which is why the headline must mention the files not
    // looked at yet.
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
    // Shown first, as otherwise the check that the window is no longer visible would prove
    // nothing.
    preview.show();
    // The click arrives while Start is still on the stack. The dry run has to end as stopped and
    // Start has to return normally, with the window closed as rejected.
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

    // Filled while the preview is open, and kept as plain strings so that the rows can be checked
    // after the window has closed.
    std::vector<std::vector<QString>> listed;
    AnswerNextModal([this, &listed](QWidget* modal) {
        auto* preview = qobject_cast<PreviewWindow*>(modal);
        ASSERT_NE(preview, nullptr);
        // The dry run may still be going when the modal window is found, so reading the rows and
        // pressing Apply wait for its end.
        WhenPreviewDone(preview, [this, preview, &listed] {
            for (int row = 0; row < preview->Model()->rowCount(); ++row) {
                listed.push_back(Row(*preview, row));
            }
            // What the window holds now is not what was previewed.
            window.Edit_With->setText("other");
            preview->Button_Apply->click();
        });
    });
    // Returns when the preview is closed and the applied run is over, so the checks below see the
    // final files. Names ending in "final" and not "other" show that the run used the previewed
    // settings.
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
    // An ASSERT, since back() on an empty list would be undefined.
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
        // Waits for the end of the dry run, so this covers closing a finished preview; closing
        // during the dry run has its own test.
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
    // The casts give the list one element type, as the controls are of different classes.
    // intersects compares the positions as they stand, so it means something only for controls
    // with the same parent.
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
    // The button's own caption, "Pre&view...", gives the one use that is expected. Labels are
    // counted too, because a label with a buddy also answers to its accelerator.
    for (QAbstractButton* button : window.findChildren<QAbstractButton*>()) {
        uses += button->text().contains("&v", Qt::CaseInsensitive) ? 1 : 0;
    }
    for (QLabel* label : window.findChildren<QLabel*>()) {
        uses += label->text().contains("&v", Qt::CaseInsensitive) ? 1 : 0;
    }
    EXPECT_EQ(uses, 1);
}

TEST_F(PreviewWindowTest, TheHeadlineShowsTheProgressWhileTheListFills) {
    const std::vector<std::string> folders = {"first", "second", "third"};
    constexpr int kFilesEach = 1000;
    for (const std::string& folder : folders) {
        for (int i = 0; i < kFilesEach; ++i) {
            dir.Write(folder + "/f" + std::to_string(i) + ".txt");
        }
    }
    window.Edit_Replace->setText("f");
    window.Edit_With->setText("g");
    // All the files lie one level below the folder looked in, so the dry run has to go into the
    // subfolders to find them.
    window.CheckBox_LowerMaps->setChecked(true);
    LookIn(dir.Path());
    PreviewWindow preview(SettingsOf(window));
    preview.SetPumpInterval(0);
    std::vector<QString> samples;
    QTimer sampler;
    QObject::connect(&sampler, &QTimer::timeout,
                     [&] { samples.push_back(preview.Summary->text()); });
    // A timer of zero fires whenever events are handled, so it samples the headline at the pumps
    // of the dry run. No events are handled between this line and Start, and the sampler stops
    // right after it, so neither an earlier text nor the final headline should get in among the
    // samples.
    sampler.start(0);

    const PreviewOutcome outcome = preview.Start();
    sampler.stop();

    ASSERT_EQ(outcome.end, RunEnd::kDone);
    ASSERT_GT(samples.size(), 10U);
    // The groups are the number of files looked at, the counts so far and the folder. Before them
    // stands the time passed, with two digits after the colon.
    const QRegularExpression shape(QStringLiteral(
        "^Previewing, \\d+:\\d\\d: ([\\d\u202F]+) files looked at\\. (.*) so far, in (.*)$"));
    std::size_t lastLooked = 0;
    std::set<QString> walked;
    std::set<QString> distinct(samples.begin(), samples.end());
    for (const QString& sample : samples) {
        const QRegularExpressionMatch match = shape.match(sample);
        ASSERT_TRUE(match.hasMatch()) << sample.toStdString();
        QString digits = match.captured(1);
        digits.remove(QChar(0x202F));
        const std::size_t looked = digits.toULongLong();
        EXPECT_GE(looked, lastLooked);  // never goes back
        lastLooked = looked;
        walked.insert(match.captured(3));
    }
    EXPECT_GT(distinct.size(), 10U);  // it changes as the dry run goes
    EXPECT_GT(lastLooked, 0U);
    for (const std::string& folder : folders) {
        // `walked` is a set, so 1 means that the folder was seen at least once, with its full
        // path.
        EXPECT_EQ(walked.count(QString::fromStdString(dir / folder)), 1U) << folder;
    }
    // The final headline replaces the progress.
    const std::string all = GroupedNumber(folders.size() * kFilesEach);
    // Three folders of 1000 files give 3000, written with the same grouping as the headline.
    EXPECT_EQ(preview.Summary->text().toStdString(),
              all + " files would change: " + all + " renamed.");
}

TEST_F(PreviewWindowTest, ThePreviewButtonIsDisabledWhileARunGoesOn) {
    dir.Write("a.txt", "x");
    LookIn(dir.Path());
    // Starts as true, so the test also fails if the callback never runs.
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
