// A journal read line by line from a real file: from its end, last line first, and from
// its start in pieces, as undo reads a run of any size; both agree with the whole text.
#include "run/journal_lines.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "tests/support/temp_dir.h"

namespace quendal {
namespace {

using namespace std::string_literals;
using test::TempDir;

// The lines of `text` up to its last line end, numbered from 1, by a plain forward split.
std::vector<std::pair<std::size_t, std::string>> WholeLines(const std::string& text) {
    // For "h\nR 1\n" this gives (1, "h") and (2, "R 1"). A line's number is the size of the list
    // before it goes in, plus one, so an empty line takes a number as well.
    std::vector<std::pair<std::size_t, std::string>> lines;
    std::size_t from = 0;
    // `from` moves past the line end just found, and the loop stops when no further one exists, so
    // "a\nb\0\0\nc" gives two lines and leaves out the "c".
    for (std::size_t end = text.find('\n'); end != std::string::npos;
         from = end + 1, end = text.find('\n', from)) {
        lines.emplace_back(lines.size() + 1, text.substr(from, end - from));
    }
    return lines;
}

// Writes `text` into the caller's folder and hands back the open file. A failed open is reported
// with EXPECT, since ASSERT cannot be used in a function that returns a value.
platform::File OpenWritten(const TempDir& dir, const std::string& text) {
    const std::string path = dir.Write("run.journal", text);
    platform::Result<platform::File> file = platform::File::OpenForReading(path);
    EXPECT_TRUE(static_cast<bool>(file)) << path;
    return std::move(*file);
}

TEST(BackwardLinesTest, GivesEveryLineLastFirstWithItsNumberWhateverTheBlock) {
    // Far longer than the blocks of 1 and 7 bytes, so with those the line must be put together
    // from many reads.
    const std::string longLine(300, 'c');
    struct Case {
        const char* what;
        std::string text;
    };
    // The s suffix on the text with zero bytes keeps them; as a plain literal it would be cut at
    // the first one.
    const std::vector<Case> cases = {
        {"short lines", "h\nR 1\nX 1\n"},
        {"lines longer than the block",
         "header\n" + std::string(100, 'a') + "\nb\n" + longLine + "\n"},
        {"a first line longer than the whole rest", longLine + "\nU 1\n"},
        {"empty lines, also first and last", "\na\n\n\nb\n\n"},
        {"one line", "only\n"},
        {"bytes beyond a line end, zero bytes and others", "a\nb\0\0\nc"s},
        {"nothing", ""},
    };
    for (const Case& c : cases) {
        for (const std::size_t block : {std::size_t{1}, std::size_t{7}, kJournalBlock}) {
            SCOPED_TRACE(std::string(c.what) + ", block " + std::to_string(block));
            TempDir dir;
            const platform::File file = OpenWritten(dir, c.text);
            std::vector<std::pair<std::size_t, std::string>> expected = WholeLines(c.text);
            std::reverse(expected.begin(), expected.end());
            // With no line end rfind gives npos, the largest size_t, and adding one wraps it to 0.
            // In "a\nb\0\0\nc" the last line end is at 5, so the reading begins at 6 and "c" stays
            // out.
            const std::size_t end = c.text.rfind('\n') + 1;  // 0 when there is none
            // The reader starts at the end and cannot know how many lines lie before it, so it is
            // given the number of the last line to count down from.
            BackwardLines lines(file, static_cast<std::int64_t>(end), expected.size(), block);
            std::vector<std::pair<std::size_t, std::string>> got;
            while (const std::optional<BackwardLines::Line> line = lines.Previous()) {
                // The text is copied into a string of its own, so the list does not depend on what
                // the next call does with the reader's bytes.
                got.emplace_back(line->number, std::string(line->text));
            }
            // An empty result ends the loop at the start of the file and after a failed read
            // alike; this check tells the two apart.
            EXPECT_FALSE(lines.Failed());
            EXPECT_EQ(got, expected);
        }
    }
}

TEST(BackwardLinesTest, AReadThatFailsIsToldNotTakenForTheStart) {
    TempDir dir;
    const platform::File file = OpenWritten(dir, "a\nb\n");
    // The file is shorter than it is said to be: its earlier bytes cannot be read.
    BackwardLines lines(file, 40, 3, 4);
    // The file has 4 bytes and so nothing near offset 40: the very first call must come back
    // empty, with Failed() as the sign that this is not the start.
    EXPECT_FALSE(lines.Previous().has_value());
    EXPECT_TRUE(lines.Failed());
}

// ---- Read in pieces, a journal reads as it does whole ----

const std::string kHeader = "quendal-journal 2 run1 1 1700000000 /tmp 1 2\n";
// The three records are numbered 1, 2 and 3 right after their letter. Marks in the cases below
// name a record by that number, as "K 2 555" gives a change time to kRewrite.
const std::string kRename = "R 1 % a b 1 2\n";
const std::string kRewrite = "C 2 % f link ~ 7 - 1 10 5 100 11 6 200\n";
const std::string kAttributes = "A 3 % g 0 1 3 644 - 600 -\n";

// What a reading found, as comparable text: every record (with its change time) and every
// mark, end mark and problem.
struct Found {
    std::vector<std::string> records;
    std::vector<std::string> problems;
    std::vector<std::size_t> notMade;
    std::vector<std::size_t> undone;
    std::size_t torn = 0;
    std::string summary;
    bool ended = false;
    bool runUndone = false;

    // The defaulted comparison covers each member, so a field added here is compared without
    // further work, provided both FromJournal and InPieces fill it.
    bool operator==(const Found&) const = default;
};

// The change time is added by hand so that two readings differ even when nothing but the time
// attached to a record does.
std::string Described(const JournalRecord& record) {
    return FormatRecord(record) + "ctime " + std::to_string(record.changedNs);
}

Found FromJournal(const RunJournal& run) {
    Found found;
    // The backward reading does not sort records into kept and dropped ones, so both lists are
    // joined here to make the two sides comparable.
    for (const auto* list : {&run.records, &run.dropped}) {
        for (const JournalRecord& record : *list) {
            found.records.push_back(Described(record));
        }
    }
    // The whole reading goes forward and the other backward; sorting takes the order out of the
    // comparison. The order itself is checked apart, through InPieces' `order`.
    std::sort(found.records.begin(), found.records.end());
    found.problems = run.problems;
    found.notMade = run.notMade;
    found.undone = run.undoneRecords;
    found.torn = run.tornLine;
    found.summary = run.summary ? FormatSummary(*run.summary) : "";
    found.ended = run.ended;
    found.runUndone = run.undone;
    return found;
}

// Reads the journal from the start in blocks for its marks, then from its end for its
// records, as undo does.
Found InPieces(const std::string& text, std::size_t block, std::vector<std::size_t>& order) {
    TempDir dir;
    const platform::File file = OpenWritten(dir, text);
    Found found;
    std::vector<std::size_t> problemLines;
    // The first pass has no record handler, as the records are taken later from the end. Its
    // problems are written as "line N: why", the form they must share with the list in RunJournal.
    JournalParser parser({}, [&](std::size_t line, const std::string& why) {
        found.problems.push_back("line " + std::to_string(line) + ": " + why);
        problemLines.push_back(line);
    });
    const std::optional<JournalExtent> extent = ReadJournal(file, parser, block);
    EXPECT_TRUE(extent.has_value());
    const std::optional<RunJournal> marks = parser.Finish();
    EXPECT_TRUE(marks.has_value());
    // The EXPECTs above do not leave the function, so this return keeps the empty optionals from
    // being dereferenced below.
    if (!extent || !marks) {
        return found;
    }
    // Both values come from the first pass: where the whole lines end, without a torn line or
    // reserved space, and how many there are. The forward pass must therefore be finished first.
    BackwardLines lines(file, extent->wholeLines, parser.Lines(), block);
    while (const std::optional<BackwardLines::Line> line = lines.Previous()) {
        if (line->number == 1 ||
            std::count(problemLines.begin(), problemLines.end(), line->number)) {
            continue;
        }
        std::optional<JournalRecord> record = parser.Record(line->text);
        if (!record) {
            continue;
        }
        // A matching pair overwrites the time set by an earlier one, so if two pairs name the same
        // record the later wins, as "K 2 1" followed by "K 2 2" has to end at 2.
        for (const auto& [number, changed] : parser.ChangeTimes()) {
            record->changedNs = number == record->number ? changed : record->changedNs;
        }
        order.push_back(record->number);
        found.records.push_back(Described(*record));
    }
    std::sort(found.records.begin(), found.records.end());
    found.notMade = marks->notMade;
    found.undone = marks->undoneRecords;
    found.torn = marks->tornLine;
    found.summary = marks->summary ? FormatSummary(*marks->summary) : "";
    found.ended = marks->ended;
    found.runUndone = marks->undone;
    return found;
}

TEST(JournalPiecesTest, ReadInPiecesAndBackwardsAJournalReadsAsItDoesWhole) {
    // The rename built from this name is 413 bytes long with its line end, so it spans many blocks
    // of 1 or 5 bytes.
    const std::string longName(200, 'n');
    const std::string longRename = "R 4 % " + longName + " " + longName + "2 1 9\n";
    struct Case {
        const char* what;
        std::string text;
    };
    const std::vector<Case> cases = {
        {"marks after their records",
         kHeader + kRename + kRewrite + "K 2 555\n" + kAttributes + "X 3\nU 1\nS 1 1 0 0\nE\nD\n"},
        {"marks before their records",
         kHeader + "K 2 555\nU 1\n" + kRename + "X 1\n" + kRewrite + "E\n"},
        {"a change time marked twice: the last counts", kHeader + kRewrite + "K 2 1\nK 2 2\nE\n"},
        {"a torn last line", kHeader + kRename + "R 2 % c"},
        {"a torn last line and reserved space", kHeader + kRename + "R 2 % c\0\0\0"s},
        {"reserved space after the last line", kHeader + kRename + "\0\0\0\0"s},
        {"an empty line amid and at the end", kHeader + kRename + "\n" + kRewrite + "\n"},
        {"an empty line before reserved space", kHeader + kRename + "\n\0\0"s},
        {"lines longer than a block", kHeader + longRename + "U 4\n" + kAttributes},
        {"records out of order and forged",
         kHeader + kAttributes + kRename + "R 5 .. a b 1 2\nX 0\nS x\nE\n"},
        {"reserved space amid lines", kHeader + "\0\0"s + kRename + "E\n"},
    };
    for (const Case& c : cases) {
        const std::optional<RunJournal> whole = ParseJournal(c.text);
        ASSERT_TRUE(whole.has_value()) << c.what;
        for (const std::size_t block : {std::size_t{1}, std::size_t{5}, kJournalBlock}) {
            SCOPED_TRACE(std::string(c.what) + ", block " + std::to_string(block));
            std::vector<std::size_t> order;
            EXPECT_EQ(InPieces(c.text, block, order), FromJournal(*whole));
            // Ascending from the back means descending from the front. Where record 3 stands ahead
            // of record 1, giving both would make the order 1, 3 and fail, so at most one of them
            // may come through.
            EXPECT_TRUE(std::is_sorted(order.rbegin(), order.rend()));  // last first
        }
    }
}

TEST(JournalPiecesTest, WithoutAHeaderNothingIsRead) {
    // Nothing at all, a record with no header before it, and a header cut to "quendal-journal 2
    // ru", which has no line end.
    for (const std::string& text : {""s, "R 1 % a b 1 2\n"s, kHeader.substr(0, 20)}) {
        SCOPED_TRACE(text);
        TempDir dir;
        const platform::File file = OpenWritten(dir, text);
        std::size_t records = 0;
        JournalParser parser([&records](JournalRecord&&) { ++records; }, {});
        // Reading the bytes succeeds all the same; that the header is lacking shows in Finish(),
        // and no record may reach the handler before that.
        EXPECT_TRUE(ReadJournal(file, parser, 4).has_value());
        EXPECT_FALSE(parser.Finish().has_value());
        EXPECT_EQ(records, 0u);
    }
}

}  // namespace
}  // namespace quendal
