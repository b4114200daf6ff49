// Runs and undoes for the window: one object that the R&eplace button, the preview's Apply
// and the Un&do button share. It builds each run's effects, counts what the run tells, times
// its progress, takes back journaled runs, and reports all of it by signals; the window
// only shows what it hears.
#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QString>
#include <QTimer>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "run/observer.h"
#include "run/run_summary.h"
#include "run/settings.h"
#include "run/undo.h"

namespace quendal {

// Rules:
// - Run() runs `settings` with `front` as the run's observer: every event reaches `front`
//   as the run tells it (the window's pump, Stop, the root question), and is counted on the
//   way. Runs may nest from `front`'s pump; each has its own counts, clock and folder, and
//   the outer run's come back when a nested one returns.
// - While a run goes: Progress a few times a second (SetProgressInterval), with the
//   innermost run's counts, time and folder (RunSummary::ProgressText), and how far a long
//   file being rewritten is ("; rewriting big.iso: 43 %"). A timer sends it, so it comes
//   while `front` handles the program's events (the window's pump does); the run itself
//   only counts. Not while the root question is open.
// - When a run returns: RunStateChanged, then Result (RunSummary::Text), then
//   UndoAvailable, then ErrorRaised when an error ended it: the window shows that the run
//   has ended before any error box does.
// - Undo(): UndoStateChanged(true), Progress a few times a second while it works, with the
//   changes taken back so far of how many, skipped, errors and the time (UndoProgressText),
//   UndoStateChanged(false), UndoAvailable, Result (UndoResultLine), then ErrorRaised or
//   SkippedToShow. Its stop question is asked before each change: a stopped undo keeps
//   what it took back, and UndoAvailable(true) offers the rest to a later one.
// - UndoAvailable(true) only when no run or undo goes on and the journal keeps a run that is
//   not undone yet.
class RunController final : public QObject {
    Q_OBJECT

  public:
    // `runsFolder` holds the journals it writes and undoes.
    explicit RunController(std::string runsFolder, QObject* parent = nullptr);

    [[nodiscard]] const std::string& RunsFolderPath() const { return m_runsFolder; }
    // Sets the folder and tells whether it keeps a run to undo (UndoAvailable).
    void SetRunsFolder(std::string folder);

    // How often Progress is sent: every 250 ms by default. 0 sends it after every file,
    // folder entered and block of a long file, and before every change an undo takes back,
    // whether or not events are handled.
    void SetProgressInterval(int milliseconds);

    // How many runs are going on (more than one when runs nest).
    [[nodiscard]] int RunDepth() const { return m_runDepth; }
    [[nodiscard]] bool Undoing() const { return m_undoing; }
    // A run or an undo goes on.
    [[nodiscard]] bool Busy() const { return m_runDepth > 0 || m_undoing; }

    // Runs `settings` on `startFolder` (journaled there), telling `front` of the run's events.
    void Run(RunSettings& settings, RunObserver& front, const std::string& startFolder);

    // The most recent run not undone yet; none (told by ErrorRaised, with UndoAvailable)
    // when there is no state folder or every run it keeps is undone.
    [[nodiscard]] std::optional<RunJournal> RunToUndo();
    // The question before undoing `run`: which run and what will be taken back.
    [[nodiscard]] static QString UndoQuestion(const RunJournal& run);
    // Reads `run` again (quendal-batch may have undone some of it meanwhile) and takes it
    // back. While it works, the program's events are handled (the window keeps what could
    // start other work disabled); `stopWanted` (when given) is asked before each change, and
    // true stops the undo there.
    void Undo(const RunJournal& run, const std::function<bool()>& stopWanted = {});

    // Sends UndoAvailable as the journal has it now.
    void CheckUndo();

  signals:
    // A run started or returned: RunDepth() changed.
    void RunStateChanged();
    // An undo starts (true) or has ended (false).
    void UndoStateChanged(bool undoing);
    // The progress of the run or undo going on, as the result line shows it.
    void Progress(const QString& line);
    // What the run or undo that returned did.
    void Result(const QString& line);
    // Whether Un&do has a run to take back now.
    void UndoAvailable(bool available);
    // The text of an error box (RunErrorText).
    void ErrorRaised(const QString& text);
    // What an undo left alone: a summary and one line per change, "path: reason".
    void SkippedToShow(const QString& text, const QString& details);

  private:
    class Counting;
    struct UndoShown;

    // Sends the progress of the innermost run or of the undo going on.
    void SendProgress();
    // Something the progress tells has changed: sent at once when the interval is 0 (the
    // timer sends it otherwise).
    void ProgressChanged();

    std::string m_runsFolder;
    int m_progressInterval = 250;
    QTimer m_progressTimer;  // sends Progress while a run or an undo goes
    int m_runDepth = 0;
    bool m_undoing = false;
    Counting* m_counting = nullptr;    // of the innermost run going on
    UndoShown* m_undoShown = nullptr;  // of the undo going on
};

}  // namespace quendal
