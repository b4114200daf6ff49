/*
 * Carries one command line through to an exit code. BatchMain parses the arguments and either
 * answers at once, hands over to the list or undo command, or calls RunBatch. RunBatch resolves
 * the start folder, then builds the reporter, a BatchRun and the effects stack in that order,
 * because each later one refers to earlier ones. RunReplace then asks BatchRun for its settings
 * and tells it what happens, and BatchRun passes the events on to the reporter. A stop signal and
 * a failed output are both read from the shared console, during the run and again when the outcome
 * is settled.
 */
#include "cli/batch.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string_view>
#include <system_error>

#include "cli/failure_words.h"
#include "cli/quoting.h"
#include "cli/report.h"
#include "cli/undo.h"
#include "files/content_diff.h"
#include "quendal/version.h"
#include "run/effects_stack.h"
#include "run/journal.h"
#include "run/plans.h"
#include "run/run.h"

namespace quendal::cli {
namespace {

std::string Prefixed(const std::string& text) {
    return std::string(kProgramName) + ": " + text + "\n";
}

// The message can quote arguments as the user typed them, so it goes through SafeForTerminal
// before it is printed; the fixed text around it doesn't need that.
int UsageError(Console& console, const std::string& message) {
    console.WriteErr(Prefixed(SafeForTerminal(message)) + "Try '" + kProgramName +
                     " --help' for more information.\n");
    return kExitUsage;
}

// Change lines are switched on by --verbose, a dry run or JSON output, whatever --quiet says;
// quiet only takes away the summary and the progress. Progress also needs standard error to be a
// terminal, so a redirected error stream doesn't receive it.
ReportSettings SettingsFor(const BatchOptions& options, Console& console) {
    ReportSettings settings;
    settings.changeLines = options.verbose || options.dryRun || options.json;
    settings.summary = !options.quiet;
    settings.progress = !options.quiet && console.ErrIsTerminal();
    settings.dryRun = options.dryRun;
    settings.json = options.json;
    settings.terminalOut = console.OutIsTerminal();
    return settings;
}

// Takes its own copy to lower-case. The whole answer has to match: "YES" is accepted, but "yes
// please" or an empty line is not. The lambda takes unsigned char because tolower is undefined for
// negative char values.
bool IsYes(std::string answer) {
    std::transform(answer.begin(), answer.end(), answer.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return answer == "y" || answer == "yes";
}

// The warning's two lines, as the terminal shows them (without the window's "\r").
std::string WarningForTerminal() {
    std::string text = kRootWarning;
    text.erase(std::remove(text.begin(), text.end(), '\r'), text.end());
    return text;
}

// The run's values from the command line, fixed for the whole run, and the terminal
// standing in for the window's buttons and message boxes.
class BatchRun final : public RunSettings, public RunObserver {
  public:
    // Options, console and reporter are kept by reference and must outlive this object; only the
    // start folder is stored as its own string.
    BatchRun(const BatchOptions& options, std::string startFolder, Console& console,
             Reporter& reporter)
        : m_options(options),
          m_startFolder(std::move(startFolder)),
          m_console(console),
          m_reporter(reporter) {}

    std::string NameSearch() override { return m_options.nameSearch; }
    std::string NameReplacement() override { return m_options.nameReplacement; }
    bool NameCaseSensitive() override { return m_options.nameCaseSensitive; }
    std::string Mask() override { return m_options.mask; }
    std::string StartFolder() override { return m_startFolder; }
    std::string ContentSearch() override { return m_options.contentSearch; }
    std::string ContentReplacement() override { return m_options.contentReplacement; }
    bool ContentCaseSensitive() override { return m_options.contentCaseSensitive; }
    CaseChoice Case() override { return m_options.caseChoice; }
    AttributeEdit Attributes() override { return m_options.attributes; }
    bool IncludeSubfolders() override { return m_options.includeSubfolders; }
    std::vector<std::string> ExcludedNames() override { return m_options.excludes; }
    bool NameRegex() override { return m_options.nameRegex; }
    bool ContentRegex() override { return m_options.contentRegex; }
    std::vector<ReplacePair> MoreNamePairs() override { return m_options.moreNamePairs; }
    std::vector<ReplacePair> MoreContentPairs() override { return m_options.moreContentPairs; }

    // --yes answers Yes. Otherwise the warning is asked on the terminal ("y" or "yes", any
    // case, goes on; anything else, the end of the input and Ctrl+C refuse); without a
    // terminal the run is refused. A refusal after Ctrl+C counts as a stop.
    bool ConfirmRootRun() override {
        if (m_options.yes) {
            return true;
        }
        if (!m_console.InIsTerminal()) {
            // Counts as a refusal even though nobody was asked, so RunBatch ends with
            // kExitRootRefused and its message adds the --yes hint.
            m_rootRefused = true;
            return false;
        }
        m_console.WriteErr("Warning: " + WarningForTerminal() + " [y/N] ");
        const std::optional<std::string> answer = m_console.ReadAnswer();
        if (answer && IsYes(*answer)) {
            return true;
        }
        if (!answer) {
            // Without an answer the cursor may still stand behind the prompt, so later messages
            // start on a fresh line.
            m_console.WriteErr("\n");
        }
        // After a stop signal the flag stays false. RunBatch then passes its refusal branch and
        // reaches the stop outcome, so Ctrl+C at the prompt gives 130 and not 3.
        m_rootRefused = !m_console.StopSignalled();
        return false;
    }

    // After a stop no file would be changed in a folder any more, so the rest of the walk
    // is left out.
    bool FolderEntered(const std::string& folder) override {
        if (StopWanted()) {
            return false;
        }
        m_reporter.FolderEntered(folder);
        return true;
    }

    void FolderUnreadable(const std::string& path, std::error_code error) override {
        m_reporter.FolderUnreadable(path, ReasonWords(error));
    }

    void RewriteNotUndoable(const std::string& path) override {
        m_reporter.RewriteNotUndoable(path);
    }
    void LeftoverNotRemoved(const std::string& path, std::error_code error) override {
        m_reporter.LeftoverNotRemoved(path, ReasonWords(error));
    }
    void LinkLeftAlone(const std::string& path, std::error_code why) override {
        m_reporter.LinkLeftAlone(path, ReasonWords(why));
    }

    void Renamed(const std::string& from, const std::string& to) override {
        m_reporter.Renamed(from, to);
    }
    void AttributesChanged(const std::string& path, std::uint16_t from, std::uint16_t to) override {
        m_reporter.AttributesChanged(path, from, to);
    }
    void AttributesNotChanged(const std::string& path, std::error_code error) override {
        m_reporter.AttributesNotChanged(path, ReasonWords(error));
    }
    // The diff comes after the change has been reported, so its text follows the report for the
    // same file.
    void ContentsChanged(const std::string& path, std::size_t replacements) override {
        m_reporter.ContentsChanged(path, replacements);
        if (m_options.diff) {
            ShowDiff(path);
        }
    }
    void FileDone(const std::string& /*path*/) override { m_reporter.FileDone(); }

    // With --keep-going the failed file is reported and the run goes on; without it the
    // error ends the run (and is reported by RunEnded).
    bool FileFailed(const RunError& error) override {
        // Nothing is reported on this path, because RunEnded reports the error that ends the run;
        // doing it here too would print it twice.
        if (!m_options.keepGoing) {
            return false;
        }
        m_reporter.ReportError(FailureLine(error), error.Path());
        return true;
    }

    // Ctrl+C (or a failed output) asks for a stop, as the &Stop button does.
    bool Pump() override { return StopWanted(); }

    // The end value is ignored because RunBatch gets it as RunReplace's return value; only the
    // error's text has to be passed on from here.
    void RunEnded(RunEnd /*end*/, const RunError* error) override {
        if (error != nullptr) {
            m_reporter.ReportError(FailureLine(*error), error->Path());
        }
    }

    // True when the root warning was answered No.
    [[nodiscard]] bool RootRefused() const { return m_rootRefused; }

  private:
    // The dry run's content change of `path` as a diff; the file is only read.
    void ShowDiff(const std::string& path) {
        DiffRequest request;
        request.search = m_options.contentSearch;
        request.replacement = m_options.contentReplacement;
        request.caseSensitive = m_options.contentCaseSensitive;
        request.label = path;
        request.showBinary = m_options.diffBinary;
        // The plan depends on the options alone, so it is built at the first diff and reused for
        // every later file. The request gets a bare pointer, and m_contentPlan keeps the plan
        // alive behind it.
        if (!m_contentPlan) {
            m_contentPlan = MakeStepPlan(PlanStep::kContents, m_options.contentSearch,
                                         m_options.contentReplacement, m_options.contentRegex,
                                         m_options.moreContentPairs);
        }
        request.plan = m_contentPlan.get();
        // Declared outside the try block, with an empty string as a placeholder, so that the
        // result can be checked after it. A failure arrives in one of two ways, as a
        // PatternLimitError or as an error inside the result; both are reported for this file and
        // neither leaves this method.
        platform::Result<std::string> diff = std::string();
        try {
            diff = ContentDiff(path, request);
        } catch (const PatternLimitError& error) {
            m_reporter.ReportError(
                "cannot show the changes of " + Escape(path) + ": " + error.what(), path);
            return;
        }
        if (!diff) {
            m_reporter.ReportError(
                "cannot show the changes of " + Escape(path) + ": " + ReasonWords(diff.error()),
                path);
            return;
        }
        m_reporter.ContentDiff(path, *diff);
    }

    // Failed output counts as a stop as well: the run could go on changing files without being
    // able to tell the user about them.
    [[nodiscard]] bool StopWanted() {
        return m_console.StopSignalled() || m_console.OutputFailed();
    }

    const BatchOptions& m_options;
    std::shared_ptr<const ReplacePlan> m_contentPlan;  // for the diffs, checked when parsed
    std::string m_startFolder;
    Console& m_console;
    Reporter& m_reporter;
    bool m_rootRefused = false;
};

int ExitCodeFor(Outcome outcome, int signal) {
    switch (outcome) {
        case Outcome::kDone:
            return kExitDone;
        case Outcome::kStopped:
            // Follows the shell convention of 128 plus the signal number: SIGTERM, 15, gives 143.
            // Without a recorded signal, 2 (SIGINT) is assumed, which gives 130.
            return 128 + (signal != 0 ? signal : 2);
        case Outcome::kFailed:
            return kExitError;
    }
    return kExitError;
}

}  // namespace

std::optional<std::string> ResolveStartFolder(const std::string& lookIn, std::string& error) {
    namespace fs = std::filesystem;
    std::error_code code;
    // An empty name means the current directory. canonical needs the path to exist, so a missing
    // folder fails here through `code` and not by an exception; an existing regular file gets past
    // it and is turned away by the directory check below.
    const fs::path folder = fs::canonical(lookIn.empty() ? fs::path(".") : fs::path(lookIn), code);
    if (code) {
        error = "cannot use the folder " + Escape(lookIn) + ": " + code.message();
        return std::nullopt;
    }
    if (!fs::is_directory(folder, code)) {
        error = "cannot use the folder " + Escape(lookIn) + ": Not a directory";
        return std::nullopt;
    }
    return folder.string();
}

int RunBatch(const BatchOptions& options, Console& console) {
    std::string error;
    const std::optional<std::string> startFolder = ResolveStartFolder(options.lookIn, error);
    if (!startFolder) {
        return UsageError(console, error);
    }

    Reporter reporter(console, SettingsFor(options, console));
    reporter.FolderEntered(*startFolder);
    BatchRun run(options, *startFolder, console, reporter);
    EffectsOptions effects;
    effects.dryRun = options.dryRun;
    effects.durable = options.durable;
    // A dry run changes nothing that could be undone, so it gets no journal even when one is asked
    // for.
    effects.journal = options.journal && !options.dryRun;
    effects.runsFolder = RunsFolder();
    effects.startFolder = *startFolder;
    // The stack keeps a pointer to `run`. Since `run` is declared before `stack`, it is destroyed
    // after it and the pointer stays valid for the stack's whole life.
    effects.reportTo = &run;
    effects.wholeWords = reporter.ShowsChangeLines();
    effects.coalesceAttributes = !options.attributes.Empty();
    std::unique_ptr<EffectsStack> stack;
    try {
        // Building the stack can throw a RunError. That happens before RunReplace is called, so
        // the error is printed directly and there is no summary.
        stack = std::make_unique<EffectsStack>(
            effects, [](Effects& inner) { return std::make_unique<WordingEffects>(inner); });
    } catch (const RunError& error) {
        console.WriteErr(Prefixed(FailureLine(error)));
        return kExitError;
    }

    // The same object is passed twice, once as the source of the settings and once as the observer
    // of the events.
    const RunEnd end = RunReplace(run, run, stack->Top());
    // Has to come before the outcome is worked out: a refused run has its own exit code and
    // message, and must not reach Finish, which prints the summary.
    if (run.RootRefused()) {
        console.WriteErr(Prefixed(std::string("the start folder is the root \"") + kRootFolder +
                                  "\": refused, nothing was changed" +
                                  (console.InIsTerminal() ? "" : " (--yes answers Yes)")));
        return kExitRootRefused;
    }
    // Only a failure is taken from `end`; whether the run was stopped is read from the console
    // below. The checks run so that a failure wins over a stop and a stop wins over done.
    Outcome outcome = end == RunEnd::kFailed ? Outcome::kFailed : Outcome::kDone;
    if (console.OutputFailed()) {
        reporter.ReportError("cannot write to standard output");
        outcome = Outcome::kFailed;
    } else if (outcome == Outcome::kDone && console.StopSignalled()) {
        outcome = Outcome::kStopped;
    }
    // Failed attribute writes, unreadable folders and files left by --keep-going fail the
    // run as a whole.
    if (reporter.Counts().errors > 0) {
        outcome = Outcome::kFailed;
    }
    reporter.Finish(outcome);
    return ExitCodeFor(outcome, console.StopSignal());
}

int BatchMain(const std::vector<std::string>& args, Console& console) {
    const CommandLine commandLine = ParseCommandLine(args);
    switch (commandLine.command) {
        case Command::kHelp:
            console.WriteOut(UsageText());
            return kExitDone;
        case Command::kVersion:
            console.WriteOut(std::string(kProgramName) + " " + kVersion + "\n");
            return kExitDone;
        case Command::kUsageError:
            return UsageError(console, commandLine.error);
        case Command::kRun:
            break;
    }
    // A copy, because the parsed command line is const and `durable` is filled in from the
    // environment.
    BatchOptions options = commandLine.options;
    const char* noSync = std::getenv("QUENDAL_NO_SYNC");
    // Only the exact value "1" turns durability off; an unset variable, an empty one or "0" leaves
    // it on.
    options.durable = noSync == nullptr || std::string_view(noSync) != "1";
    // Listing is checked before undo, so when both are set the runs are listed and nothing is
    // undone.
    if (options.listRuns) {
        return ListRunsCommand(RunsFolder(), console);
    }
    if (options.undo) {
        return UndoCommand(options, RunsFolder(), console);
    }
    return RunBatch(options, console);
}

}  // namespace quendal::cli
