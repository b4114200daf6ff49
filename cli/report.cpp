/*
 * Counts the events of a run and tells the user about them. An event that is counted goes to
 * m_tally first, whatever the settings, and is then written as a JSON object or a text line.
 * Standard output carries change lines, diffs and JSON; standard error carries messages, the text
 * summary and the progress line. The progress line has no newline, so each writer calls
 * ClearProgress before its own output, and m_progressShown remembers whether there is anything to
 * clear. FolderEntered only stores the folder, which the next redraw from FileDone shows.
 */
#include "cli/report.h"

#include <algorithm>
#include <cstdio>

#include "cli/json.h"
#include "cli/options.h"
#include "cli/quoting.h"

namespace quendal::cli {
namespace {

// The progress line stays within one line of an ordinary terminal.
constexpr std::size_t kProgressWidth = 79;
// Carriage return, then the terminal sequence that erases to the end of the line. It reaches one
// row only, so a progress line that wrapped would leave its upper row behind.
constexpr const char* kClearLine = "\r\x1b[K";

std::string Hex(std::uint16_t word) {
    char text[16];
    const int length = std::snprintf(text, sizeof text, "0x%x", static_cast<unsigned>(word));
    return std::string(text, static_cast<std::size_t>(length));
}

// `text` cut from the front to at most `width` bytes, marked with "...", never inside a
// UTF-8 character.
std::string KeepEnd(const std::string& text, std::size_t width) {
    if (text.size() <= width) {
        return text;
    }
    // No room for text beside the dots; this also keeps `width - 3` below from wrapping around.
    if (width <= 3) {
        return std::string(width, '.');
    }
    // With width 10, a text of 20 bytes keeps its last 7, from index 13. If that index falls
    // inside a character the cut moves forward, so the result may be shorter than `width` but not
    // longer.
    std::size_t from = text.size() - (width - 3);
    while (from < text.size() && (static_cast<unsigned char>(text[from]) & 0xC0) == 0x80) {
        ++from;
    }
    return "..." + text.substr(from);
}

// The last part of a path: the name of the entry.
std::string_view NameOf(std::string_view path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

const char* OutcomeWord(Outcome outcome) {
    switch (outcome) {
        case Outcome::kDone:
            return "done";
        case Outcome::kStopped:
            return "stopped";
        case Outcome::kFailed:
            return "failed";
    }
    return "failed";
}

}  // namespace

std::chrono::steady_clock::time_point Reporter::DefaultClock() {
    return std::chrono::steady_clock::now();
}

// Keeps a reference to `console`, which must outlive the reporter.
Reporter::Reporter(Console& console, ReportSettings settings, Clock clock,
                   std::chrono::milliseconds interval)
    : m_console(console), m_settings(settings), m_clock(std::move(clock)), m_interval(interval) {}

// The pattern of the change events: count, then write. JSON takes precedence and does not depend
// on `changeLines`. It is given the path as it is, while the text line needs Escape so that a name
// cannot break the line or pass for the arrow.
void Reporter::Renamed(const std::string& from, const std::string& to) {
    m_tally.Renamed();
    if (m_settings.json) {
        JsonLine(JsonObject()
                     .Text("kind", "rename")
                     .Text("path", from)
                     .Text("old", NameOf(from))
                     .Text("new", NameOf(to))
                     .Line());
    } else if (m_settings.changeLines) {
        ChangeLine("rename " + Escape(from) + " -> " + Escape(to));
    }
}

void Reporter::AttributesChanged(const std::string& path, std::uint16_t from, std::uint16_t to) {
    m_tally.AttributesChanged();
    if (m_settings.json) {
        JsonLine(JsonObject()
                     .Text("kind", "attributes")
                     .Text("path", path)
                     .Number("old", from)
                     .Number("new", to)
                     .Line());
    } else if (m_settings.changeLines) {
        ChangeLine("attributes " + Escape(path) + " " + Hex(from) + " -> " + Hex(to));
    }
}

void Reporter::ContentsChanged(const std::string& path, std::size_t replacements) {
    m_tally.ContentsChanged();
    if (m_settings.json) {
        JsonLine(JsonObject()
                     .Text("kind", "contents")
                     .Text("path", path)
                     .Number("replacements", replacements)
                     .Line());
    } else if (m_settings.changeLines) {
        ChangeLine("contents " + Escape(path) + " " + std::to_string(replacements) +
                   " replacements");
    }
}

void Reporter::ContentDiff(const std::string& path, const std::string& diff) {
    if (diff.empty()) {
        return;
    }
    if (m_settings.json) {
        JsonLine(JsonObject().Text("kind", "diff").Text("path", path).Text("diff", diff).Line());
        return;
    }
    if (!m_settings.terminalOut) {
        ClearProgress();
        m_console.WriteOut(diff);
        return;
    }
    std::string safe;
    for (std::size_t at = 0; at < diff.size();) {
        // SafeForTerminal would turn tabs and newlines into \t and \n, so the diff is cut at them
        // and they are copied unchanged. For "+a\tb\n" the pieces are "+a" and "b". Without a
        // further separator `tab` is the size of the diff, and `at` then passes the end and stops
        // the loop.
        const std::size_t tab = std::min(diff.find_first_of("\t\n", at), diff.size());
        safe += SafeForTerminal(std::string_view(diff).substr(at, tab - at));
        if (tab < diff.size()) {
            safe += diff[tab];
        }
        at = tab + 1;
    }
    ClearProgress();
    m_console.WriteOut(safe);
}

// Calls TellOnErr directly instead of ReportError, which would also count a failed file. The
// reason is free text, not a name, so it is made safe without quotes.
void Reporter::AttributesNotChanged(const std::string& path, const std::string& reason) {
    m_tally.AttributesNotChanged();
    TellOnErr("error",
              "cannot change the attributes of " + Escape(path) + ": " + SafeForTerminal(reason),
              path);
}

void Reporter::LinkLeftAlone(const std::string& path, const std::string& reason) {
    m_tally.LinkLeftAlone();
    TellOnErr("warning",
              "warning: " + Escape(path) + ": link left alone: " + SafeForTerminal(reason), path);
}

void Reporter::RewriteNotUndoable(const std::string& path) {
    m_tally.RewriteNotUndoable();
    TellOnErr(
        "warning",
        "warning: " + Escape(path) + ": cannot be undone: its original contents could not be kept",
        path);
}

void Reporter::LeftoverNotRemoved(const std::string& path, const std::string& reason) {
    TellOnErr(
        "warning",
        "warning: " + Escape(path) +
            ": left behind by an unfinished run, cannot be removed: " + SafeForTerminal(reason),
        path);
}

void Reporter::FolderUnreadable(const std::string& path, const std::string& reason) {
    ReportError("cannot read the folder " + Escape(path) + ": " + SafeForTerminal(reason), path);
}

void Reporter::FolderEntered(const std::string& folder) {
    m_folder = Escape(folder);
}

void Reporter::FileDone() {
    m_tally.FileDone();
    if (!m_settings.progress) {
        return;
    }
    const auto now = m_clock();
    // The first file draws at once, whatever time the clock starts from. With an interval of 100
    // ms, files done at 0, 40 and 120 ms draw at 0 and 120; the second is already in the tally and
    // shows up in the later draw.
    if (m_everDrawn && now - m_lastDrawn < m_interval) {
        return;
    }
    m_everDrawn = true;
    m_lastDrawn = now;
    DrawProgress();
}

void Reporter::ReportError(const std::string& line, const std::string& path) {
    m_tally.Failed();  // a failed file counts neither as processed nor changed
    TellOnErr("error", line, path);
}

// Writes `line` unchanged, so callers escape names and reasons beforehand. The text goes to
// standard error even with JSON on, and the object's message leaves out the program name.
void Reporter::TellOnErr(const char* kind, const std::string& line, const std::string& path) {
    ClearProgress();
    m_console.WriteErr(std::string(kProgramName) + ": " + line + "\n");
    if (m_settings.json) {
        JsonObject object;
        object.Text("kind", kind);
        if (!path.empty()) {
            object.Text("path", path);
        }
        JsonLine(object.Text("message", line).Line());
    }
}

void Reporter::Finish(Outcome outcome) {
    ClearProgress();
    // The JSON summary is written even when `summary` is off; that setting governs only the text
    // form.
    if (m_settings.json) {
        JsonLine(JsonObject()
                     .Text("kind", "summary")
                     .Text("outcome", OutcomeWord(outcome))
                     .Boolean("dry_run", m_settings.dryRun)
                     .Number("files", Counts().files)
                     .Number("changed_files", Counts().changedFiles)
                     .Number("renamed", Counts().renamed)
                     .Number("contents_changed", Counts().contentsChanged)
                     .Number("attribute_words_changed", Counts().attributeWords)
                     .Number("errors", Counts().errors)
                     .Number("links_left_alone", Counts().linksLeftAlone)
                     .Number("not_undoable", Counts().notUndoable)
                     .Line());
        return;
    }
    if (!m_settings.summary) {
        return;
    }
    std::string line = outcome == Outcome::kStopped ? "stopped: " : "";
    line += std::to_string(Counts().files) + " files processed, " +
            std::to_string(Counts().renamed) + " renamed, " +
            std::to_string(Counts().contentsChanged) + " contents changed, " +
            std::to_string(Counts().attributeWords) + " attribute words changed, " +
            std::to_string(Counts().errors) + " errors";
    if (Counts().linksLeftAlone > 0) {
        line += ", " + std::to_string(Counts().linksLeftAlone) + " links left alone";
    }
    if (Counts().notUndoable > 0) {
        line += ", " + std::to_string(Counts().notUndoable) + " not undoable";
    }
    if (m_settings.dryRun) {
        line += " (dry run: nothing was changed)";
    }
    m_console.WriteErr(line + "\n");
}

void Reporter::ChangeLine(const std::string& line) {
    ClearProgress();
    m_console.WriteOut(line + "\n");
}

void Reporter::JsonLine(const std::string& line) {
    ClearProgress();
    m_console.WriteOut(line + "\n");
}

void Reporter::DrawProgress() {
    const std::string counts = std::to_string(Counts().files) + " files, " +
                               std::to_string(Counts().changedFiles) + " changed";
    std::string line = counts;
    // The folder gets what the counts and two spaces leave: "12 files, 3 changed" takes 19 bytes,
    // so 58 of 79 remain. The test keeps the unsigned subtraction from wrapping when the counts
    // are very long.
    if (!m_folder.empty() && counts.size() + 2 < kProgressWidth) {
        line += "  " + KeepEnd(m_folder, kProgressWidth - counts.size() - 2);
    }
    m_console.WriteErr(kClearLine + line);
    m_progressShown = true;
}

// Writes nothing unless a progress line is showing, so with progress off no control sequence
// reaches standard error from here.
void Reporter::ClearProgress() {
    if (!m_progressShown) {
        return;
    }
    m_console.WriteErr(kClearLine);
    m_progressShown = false;
}

}  // namespace quendal::cli
