#include "cli/batch.h"

#include <filesystem>
#include <system_error>

#include "cli/batch_window.h"
#include "cli/layers.h"
#include "cli/report.h"
#include "run/run.h"

namespace quendal::cli {
namespace {

std::string Prefixed(const std::string& text) {
    return std::string(kProgramName) + ": " + text + "\n";
}

int UsageError(Console& console, const std::string& message) {
    console.WriteErr(Prefixed(message) + "Try '" + kProgramName +
                     " --help' for more information.\n");
    return kExitUsage;
}

ReportSettings SettingsFor(const BatchOptions& options, Console& console) {
    ReportSettings settings;
    settings.changeLines = options.verbose || options.dryRun;
    settings.summary = !options.quiet;
    settings.progress = !options.quiet && console.ErrIsTerminal();
    settings.dryRun = options.dryRun;
    return settings;
}

bool AnyAttributeBit(const AttributeRequests& a) {
    return a.readOnlySet || a.readOnlyClear || a.hiddenSet || a.hiddenClear || a.archiveSet ||
           a.archiveClear || a.systemSet || a.systemClear;
}

int ExitCodeFor(Outcome outcome) {
    switch (outcome) {
        case Outcome::kDone:
            return kExitDone;
        case Outcome::kStopped:
            return kExitStopped;
        case Outcome::kFailed:
            return kExitError;
    }
    return kExitError;
}

}  // namespace

std::optional<std::string> ResolveStartFolder(const std::string& lookIn, std::string& error) {
    namespace fs = std::filesystem;
    std::error_code code;
    const fs::path folder = fs::canonical(lookIn.empty() ? fs::path(".") : fs::path(lookIn), code);
    if (code) {
        error = "cannot use the folder '" + lookIn + "': " + code.message();
        return std::nullopt;
    }
    if (!fs::is_directory(folder, code)) {
        error = "cannot use the folder '" + lookIn + "': Not a directory";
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
    BatchWindow window(options, *startFolder, console, reporter);
    RealFileLayer realFiles;
    DryRunFileLayer dryRunFiles;
    ReportingFileLayer reportingFiles(
        options.dryRun ? static_cast<FileLayer&>(dryRunFiles) : realFiles, reporter);
    AttributeCoalescingLayer files(reportingFiles, AnyAttributeBit(options.attributes));
    window.SetSettle([&files] { (void)files.Flush(); });

    Outcome outcome = Outcome::kDone;
    try {
        RunReplace(window, files);
    } catch (const RunError& runError) {
        reporter.RunFailed(ErrorLine(runError));
        outcome = Outcome::kFailed;
    } catch (const WalkAbandoned&) {
        // Ctrl+C during the walk: handled below like any stop.
    }
    (void)files.Flush();

    if (window.RootRefused()) {
        console.WriteErr(Prefixed(std::string("the start folder is the root \"") + kRootFolder +
                                  "\": refused, nothing was changed" +
                                  (console.InIsTerminal() ? "" : " (--yes answers Yes)")));
        return kExitRootRefused;
    }
    if (console.OutputFailed()) {
        reporter.RunFailed("cannot write to standard output");
        outcome = Outcome::kFailed;
    } else if (outcome == Outcome::kDone && console.StopSignalled()) {
        outcome = Outcome::kStopped;
    }
    reporter.Finish(outcome);
    return ExitCodeFor(outcome);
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
    return RunBatch(commandLine.options, console);
}

}  // namespace quendal::cli
