/*
 * Drives a Reporter with hand-made events and compares the text it leaves in a StringConsole.
 * Change lines are expected on out; errors, the summary and the progress line on err. Events
 * belong to the current file until FileDone closes it, and Finish writes the summary. The progress
 * tests replace the clock, so redraw timing does not depend on the speed of the machine.
 */
#include "cli/report.h"

#include <gtest/gtest.h>

#include "tests/cli/string_console.h"

namespace quendal::cli {
namespace {

using test::StringConsole;

TEST(ReportTest, ChangeLinesAndSummary) {
    StringConsole console;
    // The four flags, as the expected texts in these tests show, turn on change lines, the
    // progress line and the summary, and mark a dry run.
    Reporter reporter(console, ReportSettings{true, false, true, false});
    reporter.AttributesChanged("/d/a.txt", 0x20, 0x0);
    // Three replacements still count as one changed file contents in the summary.
    reporter.ContentsChanged("/d/a.txt", 3);
    reporter.Renamed("/d/a.txt", "/d/A.TXT");
    reporter.AttributesChanged("/d/A.TXT", 0x0, 0x23);
    reporter.FileDone();
    reporter.FileDone();  // a file without changes
    reporter.AttributesNotChanged("/d/b", "permission denied");
    reporter.FileDone();
    reporter.Finish(Outcome::kDone);

    EXPECT_EQ(console.out,
              "attributes /d/a.txt 0x20 -> 0x0\n"
              "contents /d/a.txt 3 replacements\n"
              "rename /d/a.txt -> /d/A.TXT\n"
              "attributes /d/A.TXT 0x0 -> 0x23\n");
    EXPECT_EQ(console.err,
              "quendal-batch: cannot change the attributes of /d/b: permission denied\n"
              "3 files processed, 1 renamed, 1 contents changed, 2 attribute words changed, "
              "1 errors\n");
    // All four changes came before the first FileDone, so they make one changed file; the failed
    // attribute change of the third file does not count as a change.
    EXPECT_EQ(reporter.Counts().changedFiles, 1u);
}

TEST(ReportTest, SummaryMarksStopsAndDryRuns) {
    StringConsole console;
    Reporter stopped(console, ReportSettings{false, false, true, true});
    stopped.Renamed("/a", "/b");  // no change lines asked for: counted only
    // The rename is counted at once, but no FileDone came, hence 1 renamed beside 0 files
    // processed.
    stopped.Finish(Outcome::kStopped);
    EXPECT_EQ(console.out, "");
    EXPECT_EQ(console.err,
              "stopped: 0 files processed, 1 renamed, 0 contents changed, 0 attribute words "
              "changed, 0 errors (dry run: nothing was changed)\n");

    StringConsole quiet;
    Reporter silent(quiet, ReportSettings{false, false, false, false});
    silent.Renamed("/a", "/b");
    silent.FileDone();
    silent.Finish(Outcome::kDone);
    EXPECT_EQ(quiet.out + quiet.err, "");
}

// A clock the test moves by hand.
struct ManualClock {
    std::chrono::steady_clock::time_point now{};
    Reporter::Clock Function() {
        // Captures this, so the clock must outlive the Reporter and stay where it is; the tests
        // declare it first.
        return [this] { return now; };
    }
};

std::size_t CountOf(const std::string& text, const std::string& part) {
    std::size_t count = 0;
    // Searching on from at + 1 counts overlapping matches too: "aa" occurs twice in "aaa".
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
        ++count;
    }
    return count;
}

TEST(ReportTest, ProgressLineIsRedrawnAtMostOncePerInterval) {
    StringConsole console;
    console.errIsTerminal = true;
    ManualClock clock;
    Reporter reporter(console, ReportSettings{false, true, true, false}, clock.Function(),
                      std::chrono::milliseconds(100));
    reporter.FolderEntered("/data/photos");
    // 1000 files, 3 ms apart: 3 seconds, so 30 redraws (the first file draws at once).
    for (int i = 0; i < 1000; ++i) {
        reporter.FileDone();
        clock.now += std::chrono::milliseconds(3);
    }
    const std::size_t draws = CountOf(console.err, "\r\x1b[K");
    // Files come at multiples of 3 ms, so a redraw that waits 100 ms falls at 0, 102, 204 and so
    // on to 2958 ms, which makes 30. The range allows one either way.
    EXPECT_GE(draws, 29u);
    EXPECT_LE(draws, 31u);
    EXPECT_NE(console.err.find("files, 0 changed  /data/photos"), std::string::npos);

    reporter.Finish(Outcome::kDone);
    // The line is cleared before the summary, which stands on a line of its own.
    const std::string tail = console.err.substr(console.err.rfind('\r'));
    EXPECT_EQ(tail,
              "\r\x1b[K1000 files processed, 0 renamed, 0 contents changed, 0 attribute words "
              "changed, 0 errors\n");
}

TEST(ReportTest, ProgressLineKeepsTheEndOfALongFolderWithinOneLine) {
    StringConsole console;
    // The console's errIsTerminal stays false here and a line is still expected: the setting
    // decides, not the console. The clock never moves, so no second redraw falls due.
    ManualClock clock;
    Reporter reporter(console, ReportSettings{false, true, true, false}, clock.Function());
    const std::string folder = "/" + std::string(200, 'x') + "/the end";
    reporter.FolderEntered(folder);
    reporter.FileDone();
    // Drops the four bytes that clear the line, as they take no room on the screen.
    const std::string line = console.err.substr(std::string("\r\x1b[K").size());
    EXPECT_LE(line.size(), 79u);
    // Nine characters: the eight of "/the end" and the closing quote.
    EXPECT_EQ(line.substr(line.size() - 9), "/the end'");  // quoted: it holds a blank
    EXPECT_NE(line.find("..."), std::string::npos);
}

TEST(ReportTest, NoProgressWithoutATerminalSetting) {
    StringConsole console;
    Reporter reporter(console, ReportSettings{false, false, true, false});
    reporter.FolderEntered("/x");
    reporter.FileDone();
    // Finish is not called, since the summary is on and would write to err as well.
    EXPECT_EQ(console.err, "");
}

}  // namespace
}  // namespace quendal::cli
