// The window a batch run reads from: the command line's settings, fixed for the whole
// run, and the terminal standing in for the window's buttons and message boxes.
#pragma once

#include <functional>
#include <string>

#include "cli/console.h"
#include "cli/options.h"
#include "cli/report.h"
#include "run/window.h"

namespace quendal::cli {

// Thrown by BatchWindow::ShowFolder when the walk enters a folder after Ctrl+C: no file
// would be changed there any more, so the rest of the walk is left out. It is thrown
// between two files only, so nothing is left half done.
struct WalkAbandoned {};

class BatchWindow final : public RunWindow {
  public:
    // `startFolder` is the Look-in text the run reads: the resolved, absolute folder.
    BatchWindow(const BatchOptions& options, std::string startFolder, Console& console,
                Reporter& reporter);

    std::string NameSearchText() override { return m_options.nameSearch; }
    std::string NameReplacementText() override { return m_options.nameReplacement; }
    std::string ContentSearchText() override { return m_options.contentSearch; }
    std::string ContentReplacementText() override { return m_options.contentReplacement; }
    std::string MaskText() override { return m_options.mask; }
    std::string LookInText() override { return m_startFolder; }
    bool NameCaseSensitiveChecked() override { return m_options.nameCaseSensitive; }
    bool ContentCaseSensitiveChecked() override { return m_options.contentCaseSensitive; }
    int CaseChoiceIndex() override { return m_options.caseChoice; }
    AttributeRequests AttributeBoxes() override { return m_options.attributes; }
    bool IncludeSubfoldersChecked() override { return m_options.includeSubfolders; }

    void SetStopEnabled(bool /*enabled*/) override {}
    void StartAnimation() override {}
    void StopAnimation() override {}

    // --yes answers Yes. Otherwise the warning is asked on the terminal ("y" or "yes",
    // any case, goes on; anything else, the end of the input and Ctrl+C refuse); without
    // a terminal the run is refused. A refusal after Ctrl+C counts as a stop.
    bool ConfirmRootRun() override;

    // Shows the folder on the progress line; throws WalkAbandoned after Ctrl+C.
    void ShowFolder(const std::string& folder) override;

    // Ctrl+C (or a failed output) sets StopRequested, as the &Stop button does.
    void PumpMessages() override;

    // Runs `settle` (which completes the file's changes on disk), then counts the file.
    void FileProcessed(const std::string& path) override;

    // What FileProcessed runs first: the batch lets its file layer write what it held back,
    // so that a file is complete on disk before the next event and counted with all its
    // changes.
    void SetSettle(std::function<void()> settle) { m_settle = std::move(settle); }

    // True when the root warning was answered No.
    [[nodiscard]] bool RootRefused() const { return m_rootRefused; }

  private:
    [[nodiscard]] bool StopWanted();

    const BatchOptions& m_options;
    std::string m_startFolder;
    Console& m_console;
    Reporter& m_reporter;
    bool m_rootRefused = false;
    std::function<void()> m_settle;
};

}  // namespace quendal::cli
