#include "app/run_controller.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QFile>
#include <QLocale>
#include <QStringList>

#include <exception>
#include <utility>

#include "app/message_boxes.h"
#include "files/errors.h"
#include "files/listing.h"
#include "platform/cpu.h"
#include "platform/fs.h"
#include "run/effects_stack.h"
#include "run/journal.h"
#include "run/run.h"

namespace quendal {
namespace {

// How often an undo handles the window's events: repaints, the animation, Stop.
constexpr qint64 kUndoEventsMilliseconds = 20;

// Texts of the run as the window shows them: bytes in the file name encoding (UTF-8).
QString Shown(const std::string& bytes) {
    return QFile::decodeName(QByteArray::fromStdString(bytes));
}

// A run's time as the user reads it, in local time: "15 Dec 2026 11:02".
std::string RunTimeText(std::int64_t seconds) {
    const QDateTime time = QDateTime::fromSecsSinceEpoch(seconds);
    return QLocale::c().toString(time, QStringLiteral("d MMM yyyy hh:mm")).toStdString();
}

}  // namespace

// The observer a run is given: tells `front` of each event as the run tells it, and counts
// it for the result line on the way. Where the window's code has run (the front's answers,
// progress sent at once), the vector registers' upper halves are cleared before the run
// goes on (platform::ClearUpperVectorState).
class RunController::Counting final : public RunObserver {
  public:
    Counting(RunController& controller, RunObserver& front, RunSummary& summary,
             std::string startFolder)
        : m_controller(controller),
          m_front(front),
          m_summary(summary),
          m_walkFolder(std::move(startFolder)) {
        m_clock.start();
    }

    [[nodiscard]] std::string ProgressText() const {
        std::string line = m_summary.ProgressText(m_clock.elapsed(), m_walkFolder).Whole();
        if (m_fileTotal > 0) {
            const std::size_t slash = m_filePath.rfind('/');
            line += "; rewriting " +
                    (slash == std::string::npos ? m_filePath : m_filePath.substr(slash + 1)) +
                    ": " + std::to_string(m_fileDone * 100 / m_fileTotal) + " %";
        }
        return line;
    }
    // The root question is open: no progress then.
    [[nodiscard]] bool Asking() const { return m_asking; }
    // The error that ended the run, for the error box; null when none did.
    [[nodiscard]] const QString& ErrorText() const { return m_errorText; }
    void Failed(const std::exception& error) {
        m_errorText = RunErrorText(error.what(), std::string());
    }

    void RunStarted() override {
        m_front.RunStarted();
        platform::ClearUpperVectorState();
    }
    bool ConfirmRootRun() override {
        m_asking = true;
        const bool yes = m_front.ConfirmRootRun();
        m_asking = false;
        platform::ClearUpperVectorState();
        return yes;
    }
    bool FolderEntered(const std::string& folder) override {
        const bool goOn = m_front.FolderEntered(folder);
        m_walkFolder = folder;
        m_controller.ProgressChanged();
        platform::ClearUpperVectorState();
        return goOn;
    }
    void WalkFinished(const std::string& startFolder) override {
        m_summary.WalkFinished();
        m_front.WalkFinished(startFolder);
        platform::ClearUpperVectorState();
    }
    void FolderUnreadable(const std::string& path, std::error_code error) override {
        m_summary.FolderUnreadable(path, error);
        m_front.FolderUnreadable(path, error);
    }
    void Renamed(const std::string& from, const std::string& to) override {
        m_summary.Renamed();
        m_front.Renamed(from, to);
    }
    void AttributesChanged(const std::string& path, std::uint16_t from, std::uint16_t to) override {
        m_summary.AttributesChanged();
        m_front.AttributesChanged(path, from, to);
    }
    void AttributesNotChanged(const std::string& path, std::error_code error) override {
        m_summary.AttributesNotChanged(path, error);
        m_front.AttributesNotChanged(path, error);
    }
    void ContentsChanged(const std::string& path, std::size_t replacements) override {
        m_summary.ContentsChanged();
        m_front.ContentsChanged(path, replacements);
    }
    void RewriteNotUndoable(const std::string& path) override {
        m_summary.RewriteNotUndoable();
        m_front.RewriteNotUndoable(path);
    }
    void LinkLeftAlone(const std::string& path, std::error_code why) override {
        m_summary.LinkLeftAlone();
        m_front.LinkLeftAlone(path, why);
    }
    void FileProgress(const std::string& path, std::uint64_t done, std::uint64_t total) override {
        m_filePath = path;
        m_fileDone = done;
        m_fileTotal = total;
        m_front.FileProgress(path, done, total);
    }
    void FileDone(const std::string& path) override {
        m_fileTotal = 0;
        m_summary.FileDone();
        m_front.FileDone(path);
        m_controller.ProgressChanged();
        platform::ClearUpperVectorState();
    }
    bool FileFailed(const RunError& error) override {
        m_fileTotal = 0;
        const bool goOn = m_front.FileFailed(error);
        if (goOn) {
            m_summary.FileFailed(error);
        }
        return goOn;
    }
    bool Pump() override {
        const bool stop = m_front.Pump();
        platform::ClearUpperVectorState();
        return stop;
    }
    bool PumpWithinFile() override {
        m_controller.ProgressChanged();
        const bool stop = m_front.PumpWithinFile();
        platform::ClearUpperVectorState();
        return stop;
    }
    void RunEnded(RunEnd end, const RunError* error) override {
        m_summary.RunEnded(end, error);
        if (error != nullptr) {
            m_errorText = RunErrorText(*error);
        }
        m_front.RunEnded(end, error);
    }

  private:
    RunController& m_controller;
    RunObserver& m_front;
    RunSummary& m_summary;
    std::string m_walkFolder;  // the folder the walk is in
    QElapsedTimer m_clock;     // since the run started
    QString m_errorText;
    bool m_asking = false;
    std::string m_filePath;  // the long file being rewritten, while m_fileTotal > 0
    std::uint64_t m_fileDone = 0;
    std::uint64_t m_fileTotal = 0;
};

// What the progress of the undo going on tells.
struct RunController::UndoShown {
    std::string when;     // the run's time as the user reads it
    std::string folder;   // the run's start folder
    QElapsedTimer clock;  // since the undo started
    UndoProgress progress;
};

RunController::RunController(std::string runsFolder, QObject* parent)
    : QObject(parent), m_runsFolder(std::move(runsFolder)) {
    m_progressTimer.setInterval(m_progressInterval);
    connect(&m_progressTimer, &QTimer::timeout, this, &RunController::SendProgress);
}

void RunController::SetProgressInterval(int milliseconds) {
    m_progressInterval = milliseconds;
    m_progressTimer.setInterval(milliseconds);
    if (milliseconds == 0) {
        m_progressTimer.stop();
    }
}

void RunController::SetRunsFolder(std::string folder) {
    m_runsFolder = std::move(folder);
    CheckUndo();
}

void RunController::CheckUndo() {
    bool available = false;
    try {
        available = !Busy() && !m_runsFolder.empty() && LatestRunToUndo(m_runsFolder).has_value();
    } catch (const RunError&) {
        // An unsafe runs folder is told when the undo is asked for.
    }
    emit UndoAvailable(available);
}

void RunController::SendProgress() {
    if (m_counting != nullptr) {
        if (!m_counting->Asking()) {
            emit Progress(Shown(m_counting->ProgressText()));
        }
        return;
    }
    if (m_undoShown != nullptr) {
        const UndoShown& undo = *m_undoShown;
        emit Progress(
            Shown(UndoProgressText(undo.clock.elapsed(), undo.progress, undo.folder).Whole()));
    }
}

void RunController::ProgressChanged() {
    if (m_progressInterval == 0) {
        SendProgress();
    }
}

void RunController::Run(RunSettings& settings, RunObserver& front, const std::string& startFolder) {
    ++m_runDepth;
    RunSummary summary(platform::AbsolutePath(startFolder.empty() ? kRootFolder : startFolder),
                       settings.Mask());
    Counting counting(*this, front, summary, startFolder);
    Counting* const outer = std::exchange(m_counting, &counting);
    if (m_progressInterval > 0 && !m_progressTimer.isActive()) {
        m_progressTimer.start();
    }
    bool journaledChanges = false;
    try {
        // A run whose journal cannot be started goes on as runs always did; the result
        // line tells that it cannot be undone.
        EffectsOptions options;
        options.journal = true;
        options.journalRequired = false;
        options.runsFolder = m_runsFolder;
        options.startFolder = startFolder;
        options.reportTo = &counting;
        EffectsStack stack(options);
        if (!stack.NotJournaledReason().empty()) {
            summary.NotJournaled(stack.NotJournaledReason());
        }
        RunReplace(settings, counting, stack.Top());
        journaledChanges = stack.Journal() != nullptr && summary.ChangedAnything();
    } catch (const std::exception& error) {
        // The window outlives any run: a failure the run could not report itself is shown
        // like the run's own errors.
        counting.Failed(error);
    }  // the journal is complete (or gone, when the run changed nothing)
    m_counting = outer;
    if (--m_runDepth == 0) {
        m_progressTimer.stop();
    }
    // The run has ended, whichever way: the window shows it before any error box does.
    emit RunStateChanged();
    emit Result(Shown(summary.Text().Whole()));
    if (journaledChanges && m_runDepth == 0) {
        emit UndoAvailable(true);  // this run is the one to undo: no need to read it
    } else {
        CheckUndo();
    }
    if (!counting.ErrorText().isNull()) {
        emit ErrorRaised(counting.ErrorText());
    }
}

std::optional<RunJournal> RunController::RunToUndo() {
    if (m_runsFolder.empty()) {
        emit ErrorRaised(
            QString::fromLatin1("Cannot read the journal: no state folder (set "
                                "HOME or XDG_STATE_HOME)."));
        return std::nullopt;
    }
    std::optional<RunJournal> latest;
    try {
        latest = LatestRunToUndo(m_runsFolder);
    } catch (const RunError& error) {
        emit UndoAvailable(false);
        emit ErrorRaised(RunErrorText(error));
        return std::nullopt;
    }
    emit UndoAvailable(latest.has_value());
    if (!latest) {
        emit ErrorRaised(QStringLiteral("There is no run to undo: every run kept in ") +
                         Shown(m_runsFolder) + QStringLiteral(" is undone."));
    }
    return latest;
}

QString RunController::UndoQuestion(const RunJournal& run) {
    return Shown(UndoQuestionText(RunTimeText(run.time), run.startFolder, CountChanges(run)));
}

void RunController::Undo(const RunJournal& latest, const std::function<bool()>& stopWanted) {
    // Read again: quendal-batch may have undone it while the question was open.
    std::optional<RunJournal> read;
    try {
        read = ReadRun(m_runsFolder, latest.id, false);  // its header: undo reads the rest
    } catch (const RunError&) {
        // Told below as a journal that cannot be read.
    }
    if (!read) {
        CheckUndo();
        emit ErrorRaised(QStringLiteral("Cannot read the journal of the run:\n") +
                         Shown(JoinPath(m_runsFolder, latest.id + ".journal")));
        return;
    }
    const RunJournal& run = *read;
    m_undoing = true;
    emit UndoAvailable(false);
    emit UndoStateChanged(true);
    QStringList skipped;
    std::string lastSkippedPath;
    std::string lastSkippedReason;
    const UndoWarning warn = [&](const std::string& path, const std::string& reason) {
        skipped << Shown(path) + QStringLiteral(": ") + Shown(reason);
        lastSkippedPath = path;
        lastSkippedReason = reason;
    };
    // The window repaints, the animation plays and Stop can be pressed; the window keeps
    // disabled whatever would start other work under the undo.
    UndoShown shown{RunTimeText(run.time), run.startFolder, {}, {}};
    shown.clock.start();
    m_undoShown = &shown;
    if (m_progressInterval > 0) {
        m_progressTimer.start();
    }
    qint64 eventsHandledAt = 0;
    const UndoPump pump = [&](const UndoProgress& progress) {
        shown.progress = progress;
        ProgressChanged();
        if (const qint64 now = shown.clock.elapsed();
            now - eventsHandledAt >= kUndoEventsMilliseconds) {
            QCoreApplication::processEvents();
            eventsHandledAt = now;
        }
        const bool stop = stopWanted && stopWanted();
        platform::ClearUpperVectorState();  // the window's code ran (see Counting)
        return stop;
    };
    std::optional<UndoOutcome> outcome;
    QString errorText;
    try {
        outcome = UndoRun(m_runsFolder, run, warn, true, pump);
    } catch (const RunError& error) {
        errorText = RunErrorText(error);
    }
    m_progressTimer.stop();
    m_undoShown = nullptr;
    m_undoing = false;
    emit UndoStateChanged(false);
    CheckUndo();
    const std::string& when = shown.when;
    if (!outcome) {
        emit Result(Shown("Could not undo the run of " + when + " in " + run.startFolder));
        emit ErrorRaised(errorText);
        return;
    }
    emit Result(
        Shown(UndoResultLine(when, run.startFolder, *outcome, lastSkippedPath, lastSkippedReason)
                  .Whole()));
    if (!skipped.isEmpty()) {
        emit SkippedToShow(Shown(SkippedText(outcome->skipped)), skipped.join(QLatin1Char('\n')));
    }
}

}  // namespace quendal
