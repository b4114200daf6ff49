#include "cli/report.h"

#include <cstdio>

#include "cli/options.h"

namespace quendal::cli {
namespace {

// The progress line stays within one line of an ordinary terminal.
constexpr std::size_t kProgressWidth = 79;
constexpr const char* kClearLine = "\r\x1b[K";

std::string Hex(std::uint16_t word) {
    char text[16];
    const int length = std::snprintf(text, sizeof text, "0x%x", static_cast<unsigned>(word));
    return std::string(text, static_cast<std::size_t>(length));
}

// `text` cut from the front to at most `width` bytes, marked with "...".
std::string KeepEnd(const std::string& text, std::size_t width) {
    if (text.size() <= width) {
        return text;
    }
    if (width <= 3) {
        return std::string(width, '.');
    }
    return "..." + text.substr(text.size() - (width - 3));
}

}  // namespace

std::string ErrorLine(const RunError& error) {
    const std::string text = ErrorBoxText(error.what());
    if (error.Path().empty()) {
        return text;
    }
    return error.Path() + ": " + text;
}

std::chrono::steady_clock::time_point Reporter::DefaultClock() {
    return std::chrono::steady_clock::now();
}

Reporter::Reporter(Console& console, ReportSettings settings, Clock clock,
                   std::chrono::milliseconds interval)
    : m_console(console), m_settings(settings), m_clock(std::move(clock)), m_interval(interval) {}

void Reporter::Renamed(const std::string& from, const std::string& to) {
    ++m_counts.renamed;
    MarkChanged();
    if (m_settings.changeLines) {
        ChangeLine("rename " + from + " -> " + to);
    }
}

void Reporter::AttributesChanged(const std::string& path, std::uint16_t from, std::uint16_t to) {
    ++m_counts.attributeWords;
    MarkChanged();
    if (m_settings.changeLines) {
        ChangeLine("attributes " + path + " " + Hex(from) + " -> " + Hex(to));
    }
}

void Reporter::ContentsChanged(const std::string& path, std::size_t replacements) {
    ++m_counts.contentsChanged;
    MarkChanged();
    if (m_settings.changeLines) {
        ChangeLine("contents " + path + " " + std::to_string(replacements) + " replacements");
    }
}

void Reporter::AttributesNotChanged(const std::string& path) {
    ++m_counts.errors;
    ClearProgress();
    m_console.WriteErr(std::string(kProgramName) + ": could not change the attributes of " + path +
                       "\n");
}

void Reporter::FolderUnreadable(const std::string& path, const std::string& reason) {
    ++m_counts.errors;
    ClearProgress();
    m_console.WriteErr(std::string(kProgramName) + ": cannot read the folder " + path + ": " +
                       reason + "\n");
}

void Reporter::FolderEntered(const std::string& folder) {
    m_folder = folder;
}

void Reporter::FileDone() {
    ++m_counts.files;
    if (m_currentFileChanged) {
        ++m_counts.changedFiles;
    }
    m_currentFileChanged = false;
    if (!m_settings.progress) {
        return;
    }
    const auto now = m_clock();
    if (m_everDrawn && now - m_lastDrawn < m_interval) {
        return;
    }
    m_everDrawn = true;
    m_lastDrawn = now;
    DrawProgress();
}

void Reporter::RunFailed(const std::string& line) {
    ++m_counts.errors;
    ClearProgress();
    m_console.WriteErr(std::string(kProgramName) + ": " + line + "\n");
}

void Reporter::Finish(Outcome outcome) {
    ClearProgress();
    if (!m_settings.summary) {
        return;
    }
    std::string line = outcome == Outcome::kStopped ? "stopped: " : "";
    line += std::to_string(m_counts.files) + " files processed, " +
            std::to_string(m_counts.renamed) + " renamed, " +
            std::to_string(m_counts.contentsChanged) + " contents changed, " +
            std::to_string(m_counts.attributeWords) + " attribute words changed, " +
            std::to_string(m_counts.errors) + " errors";
    if (m_settings.dryRun) {
        line += " (dry run: nothing was changed)";
    }
    m_console.WriteErr(line + "\n");
}

void Reporter::ChangeLine(const std::string& line) {
    ClearProgress();
    m_console.WriteOut(line + "\n");
}

void Reporter::MarkChanged() {
    m_currentFileChanged = true;
}

void Reporter::DrawProgress() {
    const std::string counts = std::to_string(m_counts.files) + " files, " +
                               std::to_string(m_counts.changedFiles) + " changed";
    std::string line = counts;
    if (!m_folder.empty() && counts.size() + 2 < kProgressWidth) {
        line += "  " + KeepEnd(m_folder, kProgressWidth - counts.size() - 2);
    }
    m_console.WriteErr(kClearLine + line);
    m_progressShown = true;
}

void Reporter::ClearProgress() {
    if (!m_progressShown) {
        return;
    }
    m_console.WriteErr(kClearLine);
    m_progressShown = false;
}

}  // namespace quendal::cli
