/*
 * Lets a terminal stand in for the window a run talks to: it asks the root question, passes
 * progress to the reporter and turns a stop signal or failed output into a stop. PumpMessages only
 * sets StopRequested, while ShowFolder also throws WalkAbandoned to leave the folder walk at once.
 */
#include "cli/batch_window.h"

#include <algorithm>
#include <cctype>

#include "run/run.h"

namespace quendal::cli {
namespace {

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

}  // namespace

BatchWindow::BatchWindow(const BatchOptions& options, std::string startFolder, Console& console,
                         Reporter& reporter)
    : m_options(options),
      m_startFolder(std::move(startFolder)),
      m_console(console),
      m_reporter(reporter) {}

bool BatchWindow::ConfirmRootRun() {
    if (m_options.yes) {
        return true;
    }
    if (!m_console.InIsTerminal()) {
        m_rootRefused = true;
        return false;
    }
    m_console.WriteErr("Warning: " + WarningForTerminal() + " [y/N] ");
    const std::optional<std::string> answer = m_console.ReadAnswer();
    if (answer && IsYes(*answer)) {
        return true;
    }
    if (!answer) {
        m_console.WriteErr("\n");
    }
    // A stop signal at the prompt is not recorded as a refusal, so the two cases can be told apart
    // afterwards.
    m_rootRefused = !m_console.StopSignalled();
    return false;
}

void BatchWindow::ShowFolder(const std::string& folder) {
    if (StopWanted()) {
        StopRequested = true;
        throw WalkAbandoned{};
    }
    m_reporter.FolderEntered(folder);
}

void BatchWindow::PumpMessages() {
    if (StopWanted()) {
        StopRequested = true;
    }
}

void BatchWindow::FileProcessed(const std::string& /*path*/) {
    // The settle callback is optional and runs first, so its work for this file is finished before
    // the reporter counts the file as done.
    if (m_settle) {
        m_settle();
    }
    m_reporter.FileDone();
}

bool BatchWindow::StopWanted() {
    return m_console.StopSignalled() || m_console.OutputFailed();
}

}  // namespace quendal::cli
