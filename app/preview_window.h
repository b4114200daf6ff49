// The preview window: what a run with the settings of a moment would do, before it is
// done. It lists the files the run would change as the dry run finds them, marks the
// problems, shows a selected file's content changes as a diff, and hands the very
// settings it previewed back for applying.
#pragma once

#include <QAbstractTableModel>
#include <QCheckBox>
#include <QColor>
#include <QDialog>
#include <QElapsedTimer>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSortFilterProxyModel>
#include <QTableView>

#include <cstddef>
#include <string>
#include <vector>

#include "run/preview.h"

namespace quendal {

// The rows of the preview: one PlannedChange each. Rows arrive in batches (Append), so
// that a list of 100 000 files costs one insertion per batch, not one per file.
class PreviewModel final : public QAbstractTableModel {
    Q_OBJECT

  public:
    enum Column { kFolder, kName, kNewName, kAttributes, kReplacements, kProblems, kColumns };
    // The value a column sorts by: its text, and the number of replacements as a number.
    static constexpr int kSortRole = Qt::UserRole + 1;

    explicit PreviewModel(QObject* parent = nullptr) : QAbstractTableModel(parent) {}

    // Adds `changes` at the end as one insertion; `changes` is left empty.
    void Append(std::vector<PlannedChange>& changes);
    void Clear();

    [[nodiscard]] const PlannedChange& Change(int row) const;

    // True for the rows after the first one at which the real run ends: the run from the
    // window never reaches them. They are drawn greyed, and say so in their tool tip.
    [[nodiscard]] bool BeyondTheRunsEnd(int row) const;
    [[nodiscard]] bool HasProblems(int row) const { return !Change(row).problems.empty(); }
    // True once a row at which the run ends has rows after it.
    [[nodiscard]] bool HasRowsBeyondTheRunsEnd() const {
        return m_firstEnd >= 0 && m_firstEnd + 1 < rowCount();
    }

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

    // The texts of a row's cells as shown: names in the file name encoding, attributes as
    // "RA → A" (one word when it does not change), problems joined by "; ", each followed
    // by " (the run stops here)" when the real run ends at that file.
    [[nodiscard]] static QString CellText(const PlannedChange& change, int column);

  private:
    std::vector<PlannedChange> m_rows;
    int m_firstEnd = -1;  // the first row at which the run ends; -1 for none
};

// The rows of the preview as the list shows them: sorted by the column whose header was
// clicked (in run order until then, and again when the sort is cleared), and only the rows
// with problems while "Problems only" is on.
class PreviewFilter final : public QSortFilterProxyModel {
    Q_OBJECT

  public:
    explicit PreviewFilter(PreviewModel* rows, QObject* parent = nullptr);

    void SetProblemsOnly(bool only);
    [[nodiscard]] bool ProblemsOnly() const { return m_problemsOnly; }

  protected:
    bool filterAcceptsRow(int sourceRow, const QModelIndex& sourceParent) const override;

  private:
    PreviewModel* m_rows;
    bool m_problemsOnly = false;
};

// Rules of the window:
// - The dry run starts once the window shows (or with Start()) and pumps the window's
//   events at most every few milliseconds, so a large tree keeps it responsive; the list
//   fills in batches as it goes. &Stop ends the dry run; closing the window during it
//   stops it first.
// - The summary line counts what the listed files would do (SummaryLine): when the run
//   from the window ends at a file, the files it changes before that one apart from those
//   after it. It says how far a stopped dry run got (and that Apply runs every file all the
//   same), and an error that ended the dry run. It wraps; nothing of it is cut. While the
//   dry run goes, with each batch it says the time, the files looked at, the counts so far
//   and the folder being walked:
//     "Previewing, 0:03: 2 410 files looked at. 1 204 files would change: 1 204 renamed so
//      far, in /data/sub"
// - Rows with problems are marked; rows after the first file at which the run from the
//   window ends are greyed, since that run never reaches them, and a line above the list
//   says so (hidden while there are no such rows).
// - A click on a column's header sorts the list by it (again: the other way round; a
//   third time: run order). "&Problems only" lists only the rows with problems; "&Next
//   problem" selects the next row with a problem below the selected one, from the top
//   after the last.
// - Selecting a row with content replacements shows the changed lines in context below
//   the list (unified diff), removed lines on red, added lines on green; other rows show
//   nothing there.
// - &Apply closes the window with Accepted once the dry run has ended: the caller then
//   runs Settings(), the very values that were previewed. &Close closes it with Rejected.
class PreviewWindow final : public QDialog {
    Q_OBJECT

  public:
    // The dry run's pumps: often enough to feel immediate, rarely enough to cost nothing on
    // a large tree.
    static constexpr qint64 kPumpMilliseconds = 30;

    explicit PreviewWindow(SettingsSnapshot settings, QWidget* parent = nullptr);
    PreviewWindow(const PreviewWindow&) = delete;
    PreviewWindow& operator=(const PreviewWindow&) = delete;

    // The settings previewed, for the run that applies them.
    [[nodiscard]] SettingsSnapshot& Settings() { return m_settings; }

    // Runs the dry run to its end (or a stop) and returns how it ended; once only.
    PreviewOutcome Start();

    // How often, at most, the dry run hands the window its events (kPumpMilliseconds by
    // default; 0 after every file, as tests want it).
    void SetPumpInterval(qint64 milliseconds) { m_pumpInterval = milliseconds; }

    [[nodiscard]] bool Running() const { return m_running; }
    [[nodiscard]] PreviewModel* Model() const { return m_model; }
    // The rows as listed (List's model).
    [[nodiscard]] PreviewFilter* Shown() const { return m_shown; }
    // The row of Model() selected in the list; -1 for none.
    [[nodiscard]] int SelectedChange() const;

    // The background of a diff line that starts with `prefix`: '-' removed, '+' added, '@'
    // a hunk's header; no colour for the others.
    [[nodiscard]] static QColor DiffLineBackground(QChar prefix);
    [[nodiscard]] const PreviewTally& Tally() const { return m_tally; }

    // Controls.
    QLabel* Summary;
    QCheckBox* CheckBox_ProblemsOnly;
    QPushButton* Button_NextProblem;
    QLabel* Label_Greyed;  // why the greyed rows are greyed
    QTableView* List;
    QPlainTextEdit* DiffPane;
    QPushButton* Button_Apply;
    QPushButton* Button_Stop;
    QPushButton* Button_Close;

  protected:
    void showEvent(QShowEvent* event) override;
    // Closing (Close, Escape, the frame) while the dry run goes stops it first.
    void reject() override;

  private:
    class Listener;

    void CreateControls();
    void Button_StopClick();
    void Button_ApplyClick();
    void ListSelectionChange();
    void CheckBox_ProblemsOnlyClick();
    void Button_NextProblemClick();
    // Shows `diff` in the diff pane, its lines coloured by their first character.
    void ShowDiff(const QString& diff);
    // Moves the entries waiting into the model and updates the summary.
    void ShowWaiting();
    void ShowSummary();
    // The changed lines of `change` in context, or a line saying why there are none.
    [[nodiscard]] QString DiffText(const PlannedChange& change) const;

    SettingsSnapshot m_settings;
    PreviewModel* m_model;
    PreviewFilter* m_shown;
    PreviewTally m_tally;
    PreviewOutcome m_outcome;
    std::vector<PlannedChange> m_waiting;  // found, not yet in the model
    std::size_t m_filesLooked = 0;
    std::string m_walkFolder;  // the folder the dry run's walk is in
    QElapsedTimer m_clock;     // since the dry run started
    qint64 m_pumpInterval;
    bool m_started = false;
    bool m_running = false;
    bool m_stopRequested = false;
    bool m_closeAfterRun = false;
};

}  // namespace quendal
