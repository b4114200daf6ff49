// The journal's text: what each line parses to, the lines refused as problems, the bytes a
// killed writer leaves at the end, headers, journals of version 1, and the text written back.
#include "run/journal_format.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

namespace quendal {
namespace {

using namespace std::string_literals;
using platform::EntryStatus;
using platform::RawAttributes;
using Kind = JournalRecord::Kind;
using Kept = JournalRecord::Kept;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// ---- Two journals are the same when Describe tells them alike ----

// Printable ASCII as it is, every other byte (and the backslash) as \xNN.
std::string Shown(std::string_view text) {
    // The angle brackets make an empty field and blanks at its ends visible in a message. Escaping
    // the backslash too keeps a real "\x41" in the text apart from an escaped byte.
    std::string shown = "<";
    for (const char c : text) {
        // Where char is signed, a byte such as 0xC3 would be negative and would reach the %02X
        // below as FFFFFFC3.
        const auto byte = static_cast<unsigned char>(c);
        if (byte >= 0x20 && byte < 0x7F && byte != '\\') {
            shown += c;
        } else {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02X", byte);
            shown += hex;
        }
    }
    return shown + ">";
}

std::string Describe(const EntryStatus& status) {
    return std::to_string(status.device) + ":" + std::to_string(status.inode) + " size " +
           std::to_string(status.size) + " mtime " + std::to_string(status.modifiedNs);
}

// The mode is printed even when unknown, so a stray value left in it shows as a difference. A
// stored word that is empty gives " word <>", while no stored word gives nothing.
std::string Describe(const RawAttributes& raw) {
    return (raw.modeKnown ? "mode " + std::to_string(raw.mode) : "mode unknown") + " (" +
           std::to_string(raw.mode) + ")" + (raw.hasStored ? " word " + Shown(raw.stored) : "");
}

std::string Describe(const JournalRecord& record) {
    // Indexed by the enum's value, so these lists must stay in the order of Kind and Kept and grow
    // with them.
    static const char* const kKinds[] = {"rename", "attributes", "contents"};
    static const char* const kKept[] = {"link", "copy", "none"};
    // The fields are printed whatever kind the record has, so a rename that picked up a keep name
    // or a size by mistake does not compare equal.
    return std::string(kKinds[static_cast<int>(record.kind)]) + " " +
           std::to_string(record.number) + " in " + Shown(record.folder) + ": " +
           Shown(record.name) + " to " + Shown(record.newName) +
           (record.link ? " through its link" : "") + "; " + Describe(record.attributesBefore) +
           " -> " + Describe(record.attributesAfter) + "; kept " +
           kKept[static_cast<int>(record.kept)] + " at " + Shown(record.keepTop) + " as " +
           Shown(record.keepName) + ", linked as " + Shown(record.linkName) + ", ctime " +
           std::to_string(record.changedNs) + "; " + Describe(record.before) + " -> " +
           Describe(record.after);
}

std::string Numbers(const std::vector<std::size_t>& numbers) {
    std::string text;
    for (const std::size_t number : numbers) {
        text += " " + std::to_string(number);
    }
    return text;
}

// Everything a journal says but its problems and its torn line.
std::string Describe(const RunJournal& run) {
    // Problems and the torn line stay out because FormatJournal does not write them back: a
    // journal that had some must still describe the same after a round trip.
    std::string text = "run " + Shown(run.id) + " #" + std::to_string(run.sequence) + " at " +
                       std::to_string(run.time) + " in " + Shown(run.startFolder) + " " +
                       std::to_string(run.startDevice) + ":" + std::to_string(run.startInode) +
                       "\n";
    for (const JournalRecord& record : run.records) {
        text += Describe(record) + "\n";
    }
    // Records dropped by an X line get their own prefix, so losing a mark changes the text even if
    // the record itself is intact.
    for (const JournalRecord& record : run.dropped) {
        text += "dropped " + Describe(record) + "\n";
    }
    for (const FolderTimes& times : run.folderTimes) {
        text += "folder " + Shown(times.folder) + " " + std::to_string(times.beforeNs) + " -> " +
                std::to_string(times.afterNs) + "\n";
    }
    for (const NamedCopy& copy : run.namedCopies) {
        text += "named copy " + Shown(copy.folder) + " " + Shown(copy.name) + " " +
                std::to_string(copy.device) + ":" + std::to_string(copy.inode) + "\n";
    }
    return text + "not made" + Numbers(run.notMade) + "\nundone" + Numbers(run.undoneRecords) +
           (run.ended ? "\nended" : "") + (run.undone ? "\nrun undone" : "") + "\n";
}

// ---- Lines of version 2 ----

const std::string kHeader = "quendal-journal 2 1700000000-42 7 1700000000 /home/u/tree 2049 131\n";

// R and A lines tell only which file it was; size and time keep their defaults, and Describe
// compares those too.
EntryStatus Identity(std::uint64_t device, std::uint64_t inode) {
    EntryStatus status;
    status.device = device;
    status.inode = inode;
    return status;
}

// Adds what a C line gives beyond the identity, for the file before and after: its size and its
// modification time, which is negative before 1970.
EntryStatus Version(std::uint64_t device, std::uint64_t inode, std::int64_t size,
                    std::int64_t modified) {
    EntryStatus status = Identity(device, inode);
    status.size = size;
    status.modifiedNs = modified;
    return status;
}

RawAttributes Mode(std::uint32_t mode) {
    RawAttributes raw;
    raw.mode = mode;
    return raw;
}

// The mode itself keeps its default, which Describe prints in parentheses, so the parser must
// leave it untouched as well.
RawAttributes UnknownMode() {
    RawAttributes raw;
    raw.modeKnown = false;
    return raw;
}

// Takes a copy and returns it changed, so it wraps Mode or UnknownMode. hasStored is set even for
// an empty word: "=%" and "-" are different things in a line.
RawAttributes Word(RawAttributes raw, std::string stored) {
    raw.hasStored = true;
    raw.stored = std::move(stored);
    return raw;
}

JournalRecord Rename(std::size_t number, std::string folder, std::string from, std::string to,
                     EntryStatus identity) {
    JournalRecord record;
    record.kind = Kind::kRename;
    record.number = number;
    record.folder = std::move(folder);
    record.name = std::move(from);
    record.newName = std::move(to);
    record.before = identity;
    return record;
}

JournalRecord Attributes(std::size_t number, std::string folder, std::string name, bool link,
                         EntryStatus identity, RawAttributes before, RawAttributes after) {
    JournalRecord record;
    record.kind = Kind::kAttributes;
    record.number = number;
    record.folder = std::move(folder);
    record.name = std::move(name);
    record.link = link;
    record.before = identity;
    record.attributesBefore = std::move(before);
    record.attributesAfter = std::move(after);
    return record;
}

// Where a rewrite kept its original, and the name its new contents were linked under.
struct Keeping {
    // The defaults are those of a rewrite whose original was not kept, so {} stands for the fields
    // "none ~ % -".
    Kept kept = Kept::kNone;
    std::string keepTop;
    std::string keepName;
    std::string linkName;
};

// The ctime, changedNs, is not set here: a K line tells it later, the C line does not.
JournalRecord Contents(std::size_t number, std::string folder, std::string name, Keeping keeping,
                       EntryStatus before, EntryStatus after) {
    JournalRecord record;
    record.kind = Kind::kContents;
    record.number = number;
    record.folder = std::move(folder);
    record.name = std::move(name);
    record.kept = keeping.kept;
    record.keepTop = std::move(keeping.keepTop);
    record.keepName = std::move(keeping.keepName);
    record.linkName = std::move(keeping.linkName);
    record.before = before;
    record.after = after;
    return record;
}

TEST(JournalLineTest, AcceptedLinesParseToTheirRecords) {
    struct Row {
        const char* what;
        std::string line;
        JournalRecord record;
    };
    const std::uint64_t kMax64 = 18446744073709551615u;
    const std::int64_t kMaxSigned = 9223372036854775807;
    // In a C line one device serves both versions: "7 1 2 3 4 5 6" is 7:1 with size 2 and time 3
    // before, 7:4 with size 5 and time 6 after. In an A line modes are octal, "-" after a mode
    // means no stored word and "=" opens one; a "-" in the mode's own place means it was not read.
    const Row rows[] = {
        {"a rename in a subfolder", "R 1 a/b old new 2049 77",
         Rename(1, "a/b", "old", "new", Identity(2049, 77))},
        {"the start folder itself is \"%\"", "R 2 % a b 1 2",
         Rename(2, "", "a", "b", Identity(1, 2))},
        {"spaces, '%', a newline and bytes of 0x7F and up, escaped",
         "R 3 sub%20dir/%25x old%20name new%0Aname%C3%A9%FF%7F%01 1 2",
         Rename(3, "sub dir/%x", "old name", "new\nname\xC3\xA9\xFF\x7F\x01", Identity(1, 2))},
        {"dots and tildes inside names are names", "R 4 .a/a..b/~ ... ~ 1 2",
         Rename(4, ".a/a..b/~", "...", "~", Identity(1, 2))},
        {"numbers at their limits",
         "R 18446744073709551615 % a b 18446744073709551615 18446744073709551615",
         Rename(kMax64, "", "a", "b", Identity(kMax64, kMax64))},
        {"an attribute write with stored words (one holding NUL bytes)",
         "A 5 a f 0 5 6 644 - 444 =%01%00%00%00",
         Attributes(5, "a", "f", false, Identity(5, 6), Mode(0644),
                    Word(Mode(0444), "\x01\x00\x00\x00"s))},
        {"an attribute write through a link, its mode not read, an empty word",
         "A 6 % l 1 5 6 - =ab - =%",
         Attributes(6, "", "l", true, Identity(5, 6), Word(UnknownMode(), "ab"),
                    Word(UnknownMode(), ""))},
        {"every mode bit, and none", "A 7 % f 0 1 2 7777 - 0 -",
         Attributes(7, "", "f", false, Identity(1, 2), Mode(07777), Mode(0))},
        {"a rewrite kept by a second name in the runs folder (\"~\")",
         "C 8 d f link ~ 1 .quendal-1a2b-0.tmp 2049 10 100 1700000000123456789 11 120 "
         "1700000001000000000",
         Contents(8, "d", "f", {Kept::kLink, "", "1", ".quendal-1a2b-0.tmp"},
                  Version(2049, 10, 100, 1700000000123456789),
                  Version(2049, 11, 120, 1700000001000000000))},
        {"a rewrite kept at a file system's top, no link name (\"-\"), times before 1970",
         "C 9 % f%20g link /media/my%20disk 12 - 7 1 0 -5 2 3 -4",
         Contents(9, "", "f g", {Kept::kLink, "/media/my disk", "12", ""}, Version(7, 1, 0, -5),
                  Version(7, 2, 3, -4))},
        {"a copy kept at the root's top", "C 10 % f copy / 3 x.$$$ 7 1 2 3 4 5 6",
         Contents(10, "", "f", {Kept::kCopy, "/", "3", "x.$$$"}, Version(7, 1, 2, 3),
                  Version(7, 4, 5, 6))},
        {"a rewrite whose original could not be kept", "C 11 a f none ~ % - 7 1 2 3 4 5 6",
         Contents(11, "a", "f", {}, Version(7, 1, 2, 3), Version(7, 4, 5, 6))},
        {"the largest size and keep name",
         "C 12 % f link ~ 9999999999999999999 - 7 1 9223372036854775807 0 2 0 0",
         Contents(12, "", "f", {Kept::kLink, "", "9999999999999999999", ""},
                  Version(7, 1, kMaxSigned, 0), Version(7, 2, 0, 0))},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        // The line end is needed: without it the line would count as torn and give no record.
        const std::optional<RunJournal> journal = ParseJournal(kHeader + row.line + "\n");
        ASSERT_TRUE(journal);
        EXPECT_THAT(journal->problems, IsEmpty());
        ASSERT_EQ(journal->records.size(), 1u);
        EXPECT_EQ(Describe(journal->records[0]), Describe(row.record));
    }
}

// A K line adds the ctime to a contents record already told. An X line moves its record from
// `records` to `dropped`: 3 and 4 go, 1 and 2 stay. E sets `ended` and D sets `undone`.
TEST(JournalLineTest, MarksTellWhatBecameOfRecords) {
    const std::optional<RunJournal> journal = ParseJournal(kHeader +
                                                           "R 1 % a b 1 2\n"
                                                           "C 2 % f link ~ 1 - 7 1 2 3 4 5 6\n"
                                                           "K 2 1700000000987654321\n"
                                                           "C 3 % g none ~ % - 7 1 2 3 4 5 6\n"
                                                           "K 3 -1\n"
                                                           "A 4 % h 0 1 2 644 - 444 -\n"
                                                           "X 3\n"
                                                           "X 4\n"
                                                           "X 3\n"
                                                           "X 9\n"
                                                           "F % 10 20\n"
                                                           "F a/b%20c -5 7\n"
                                                           "U 1\n"
                                                           "U 2\n"
                                                           "E\n"
                                                           "D\n");
    ASSERT_TRUE(journal);
    EXPECT_THAT(journal->problems, IsEmpty());
    ASSERT_EQ(journal->records.size(), 2u);
    EXPECT_EQ(journal->records[0].number, 1u);
    EXPECT_EQ(journal->records[1].number, 2u);
    EXPECT_EQ(journal->records[1].changedNs, 1700000000987654321);
    ASSERT_EQ(journal->dropped.size(), 2u);
    EXPECT_EQ(journal->dropped[0].number, 3u);
    // Record 3 got its ctime from the K line before X dropped it, and keeps it. -1 is an ordinary
    // value here, a time before 1970.
    EXPECT_EQ(journal->dropped[0].changedNs, -1);
    EXPECT_EQ(journal->dropped[1].number, 4u);
    // Number 9 names no record in the journal; the mark is kept all the same.
    EXPECT_THAT(journal->notMade, ElementsAre(3u, 4u, 9u));  // in order, once each
    EXPECT_THAT(journal->undoneRecords, ElementsAre(1u, 2u));
    EXPECT_TRUE(journal->RecordUndone(2));
    EXPECT_FALSE(journal->RecordUndone(3));
    // "%" is the start folder, held as "", and "%20" is read back as a blank.
    EXPECT_THAT(journal->folderTimes,
                ElementsAre(FolderTimes{"", 10, 20}, FolderTimes{"a/b c", -5, 7}));
    EXPECT_TRUE(journal->ended);
    EXPECT_TRUE(journal->undone);
}

// A contents record with the given keeping fields (how, keep place, keep name, link name).
std::string ContentsLine(const std::string& keeping) {
    return "C 1 % f " + keeping + " 7 1 2 3 4 5 6";
}

// A refused line costs itself alone: the journal still parses, one problem tells the line and the
// reason, and valid lines around it keep their records.
TEST(JournalLineTest, LinesThatBreakTheRulesAreToldAndNotUsed) {
    // The messages are compared whole, so a change of wording in the parser has to be made here
    // too.
    const std::string outside = "a folder outside the run's folder";
    const std::string notEntry = "a name that is not one entry's";
    const std::string notRecord = "not a record this program writes";
    const std::string notMark = "not a mark this program writes";
    const std::string notTimes = "not a folder's times this program writes";
    const std::string keepPlace = "a keep place that is not the top of a file system";
    const std::string keepName = "a kept original's name that this program does not give";
    const std::string first = "R 1 % a b 1 2\n";
    // A K mark needs a contents record to refer to; after `first`, which is a rename, the same
    // mark is refused.
    const std::string contents = "C 1 % f link ~ 1 - 7 1 2 3 4 5 6\n";
    struct Row {
        std::string body;
        std::string problem;  // of line 2, or of the line given
        std::size_t records = 0;
    };
    // Several rows sit just past a limit. Modes are octal up to 7777, so 10000 and the digit 8 are
    // refused. The largest keep name is 9999999999999999999, accepted in the test above;
    // 10000000000000000000 is not. Record numbers must rise, so a repeated 1 and a 4 after a 5
    // fail. An empty line is a problem, but the line after it is still read, which leaves one
    // record.
    const Row rows[] = {
        // Folders below the start folder, and nothing else.
        {"R 1 .. a b 1 2", outside},
        {"R 1 a/../b a b 1 2", outside},
        {"R 1 a/.. a b 1 2", outside},
        {"R 1 /abs a b 1 2", outside},
        {"R 1 / a b 1 2", outside},
        {"R 1 a//b a b 1 2", outside},
        {"R 1 ./a a b 1 2", outside},
        {"R 1 a/. a b 1 2", outside},
        {"R 1 a/ a b 1 2", outside},
        {"R 1 a%00b a b 1 2", outside},
        {"A 1 ../x f 0 1 2 644 - 644 -", outside},
        {"C 1 /etc f link ~ 1 - 7 1 2 3 4 5 6", outside},
        // Names of one entry.
        {"R 1 % a/b c 1 2", notEntry},
        {"R 1 % .. c 1 2", notEntry},
        {"R 1 % . c 1 2", notEntry},
        {"R 1 % % c 1 2", notEntry},
        {"R 1 % a%00 c 1 2", notEntry},
        {"R 1 % c ../x 1 2", notEntry},
        {"R 1 % c x/y 1 2", notEntry},
        {"R 1 % c % 1 2", notEntry},
        {"A 1 % .. 0 1 2 644 - 644 -", notEntry},
        {"C 1 % a/b link ~ 1 - 7 1 2 3 4 5 6", notEntry},
        {ContentsLine("link ~ 1 ../x"), notEntry},
        {ContentsLine("copy ~ 1 .."), notEntry},
        {ContentsLine("none ~ % a/b"), notEntry},
        {ContentsLine("none ~ % .."), notEntry},
        // Keep places and keep names.
        {ContentsLine("link tmp 1 -"), keepPlace},
        {ContentsLine("link /a/../b 1 -"), keepPlace},
        {ContentsLine("link //a 1 -"), keepPlace},
        {ContentsLine("link /a/ 1 -"), keepPlace},
        {ContentsLine("link %7E 1 -"), notRecord},  // "~" is written bare
        {ContentsLine("none tmp % -"), keepPlace},
        {ContentsLine("link % 1 -"), notRecord},
        {ContentsLine("link ~ x1 -"), keepName},
        {ContentsLine("link ~ ../1 -"), keepName},
        {ContentsLine("link ~ 1/2 -"), keepName},
        {ContentsLine("copy ~ % -"), keepName},
        {ContentsLine("link ~ -1 -"), keepName},
        {ContentsLine("link ~ 10000000000000000000 -"), keepName},
        {ContentsLine("none ~ 1 -"), keepName},
        // Numbers: record numbers from 1 and rising, modes, sizes, identities.
        {"R 0 % a b 1 2", "record number 0"},
        {"R -1 % a b 1 2", notRecord},
        {"R 18446744073709551616 % a b 1 2", notRecord},
        {"R +1 % a b 1 2", notRecord},
        {"R x % a b 1 2", notRecord},
        {first + "R 1 % c d 1 2", "line 3: a record number out of order", 1},
        {"R 5 % a b 1 2\nR 4 % c d 1 2", "line 3: a record number out of order", 1},
        {"A 1 % f 0 1 2 10000 - 644 -", notRecord},
        {"A 1 % f 0 1 2 644 - 17777 -", notRecord},
        {"A 1 % f 0 1 2 8 - 644 -", notRecord},
        {"A 1 % f 0 1 2 -1 - 644 -", notRecord},
        {"A 1 % f 0 1 2 % - 644 -", notRecord},
        {"C 1 % f link ~ 1 - 7 1 -1 3 4 5 6", notRecord},
        {"C 1 % f link ~ 1 - 7 1 2 3 4 -5 6", notRecord},
        {"C 1 % f link ~ 1 - 7 1 9223372036854775808 3 4 5 6", notRecord},
        {"C 1 % f link ~ 1 - 7 1 2 1.5 4 5 6", notRecord},
        {"C 1 % f link ~ 1 - -7 1 2 3 4 5 6", notRecord},
        {"R 1 % a b 1 18446744073709551616", notRecord},
        {"R 1 % a b 0x1 2", notRecord},
        // Kinds, flags and field counts.
        {"Q 1 % a b 1 2", notRecord},
        {"r 1 % a b 1 2", notRecord},
        {"R", notRecord},
        {"R 1 % a b 1", notRecord},
        {"R 1 % a b 1 2 3", notRecord},
        {"R 1 % a b 1 2 ", notRecord},
        {"R 1 % a  b 1 2", notRecord},
        {" R 1 % a b 1 2", notRecord},
        {"A 1 % f 0 644 - 644 -", notRecord},  // version 1's count
        {"A 1 % f 2 1 2 644 - 644 -", notRecord},
        {"A 1 % f 0 1 2 644 x 644 -", notRecord},
        {"A 1 % f 0 1 2 644 = 644 -", notRecord},
        {"C 1 % f link ~ 1 7 1 2 3 4 5 6", notRecord},  // version 1's count
        {"C 1 % f move ~ 1 - 7 1 2 3 4 5 6", notRecord},
        {"E x", notRecord},
        {"\nR 1 % a b 1 2", "an empty line", 1},
        {"\t", notRecord},
        // Escapes EscapeField does not make.
        {"R 1 % a%G0 b 1 2", notRecord},
        {"R 1 % a%4 b 1 2", notRecord},
        {"R 1 % a% b 1 2", notRecord},
        {"R 1 % %%41 b 1 2", notRecord},
        {"R 1 % a%4a b 1 2", notRecord},
        {"R 1 % %41 b 1 2", notRecord},
        {"R 1 % a\x7F b 1 2", notRecord},
        {"R 1 % a\x80 b 1 2", notRecord},
        {"R 1 % \xC3\xA9 b 1 2", notRecord},
        {"R 1 % a\tb b 1 2", notRecord},
        {"R 1 % a\rb b 1 2", notRecord},
        {"R 1 % a\x00z b 1 2"s, notRecord},
        // Marks.
        {"K 1 5", notMark},
        {first + "K 1 5", "line 3: " + notMark, 1},
        {first + "K 2 5", "line 3: " + notMark, 1},
        {contents + "K 1", "line 3: " + notMark, 1},
        {contents + "K 1 x", "line 3: " + notMark, 1},
        {contents + "K 1 5 6", "line 3: " + notMark, 1},
        {"X 0", notMark},
        {"X", notMark},
        {"X 1 2", notMark},
        {"X -1", notMark},
        {"U", notMark},
        {"U x", notMark},
        // Folders' times.
        {"F .. 1 2", outside},
        {"F a/../b 1 2", outside},
        {"F %2Fetc 1 2", notTimes},
        {"F /etc 1 2", outside},
        {"F % 1", notTimes},
        {"F % x 2", notTimes},
        {"F % 1 2 3", notTimes},
        {"F %%% 1 2", notTimes},
        // Named copies.
        {"T .. x.$$$ 1 2", "a named copy outside the run's folder"},
        {"T % .. 1 2", "a named copy outside the run's folder"},
        {"T % a/b 1 2", "a named copy outside the run's folder"},
        {"T /etc x 1 2", "a named copy outside the run's folder"},
        {"T % x 1", "not a named copy this program writes"},
        {"T % x 1 -2", "not a named copy this program writes"},
        {"T % x 1 2 3", "not a named copy this program writes"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(Shown(row.body));
        const std::optional<RunJournal> journal = ParseJournal(kHeader + row.body + "\n");
        ASSERT_TRUE(journal);
        const std::string problem =
            row.problem.rfind("line ", 0) == 0 ? row.problem : "line 2: " + row.problem;
        // Exactly one problem: a broken line must not set off a second one.
        EXPECT_THAT(journal->problems, ElementsAre(problem));
        EXPECT_EQ(journal->records.size(), row.records);
        // A mark that is refused must leave nothing behind, or a bad X or U would change what
        // counts as made or undone.
        EXPECT_THAT(journal->notMade, IsEmpty());
        EXPECT_THAT(journal->undoneRecords, IsEmpty());
        EXPECT_FALSE(journal->ended);
        EXPECT_THAT(journal->folderTimes, IsEmpty());
        EXPECT_THAT(journal->namedCopies, IsEmpty());
    }
}

// A rewrite's copy made under a name of its own is told before the rewrite's record; once
// a record names it (folder, link name and identity), its own line is no longer needed.
TEST(JournalLineTest, NamedCopiesAreKeptUntilARecordNamesThem) {
    // "C 1" ends as file 7:4 with link name f.$$$ in the start folder, the same as its T line
    // told, so that entry goes. The others differ in one point: "C 2" is in the start folder and
    // not in "sub", "C 3" ends as 7:9 and not 7:6, "C 4" has no link name.
    const std::optional<RunJournal> journal =
        ParseJournal(kHeader +
                     "T % f.$$$ 7 4\n"
                     "T sub g.$$$ 7 5\n"
                     "T sub h.$$$ 7 6\n"
                     "T % i.$$$ 7 8\n"
                     "C 1 % f link ~ 1 f.$$$ 7 1 2 3 4 5 6\n"    // names the first
                     "C 2 % g link ~ 2 g.$$$ 7 1 2 3 5 5 6\n"    // another folder: not it
                     "C 3 sub h link ~ 3 h.$$$ 7 1 2 3 9 5 6\n"  // another file: not it
                     "T % j.$$$ 7 10\n"
                     "C 4 % i none ~ % - 7 1 2 3 8 5 6\n");  // no link name: not it
    ASSERT_TRUE(journal);
    EXPECT_THAT(journal->problems, IsEmpty());
    EXPECT_EQ(journal->records.size(), 4u);
    EXPECT_THAT(journal->namedCopies,
                ElementsAre(NamedCopy{"sub", "g.$$$", 7, 5}, NamedCopy{"sub", "h.$$$", 7, 6},
                            NamedCopy{"", "i.$$$", 7, 8}, NamedCopy{"", "j.$$$", 7, 10}));
}

// ---- The ends a killed writer leaves, and headers ----

TEST(JournalTextTest, ReservedSpaceIsSkippedAndATornLastLineIsNotUsed) {
    // Zero bytes stand for file space set aside ahead of writing. The rows put them in front of,
    // between and after lines; they are skipped and add nothing to the line count.
    const std::string zeros(4096, '\0');
    struct Row {
        const char* what;
        std::string text;
        std::size_t records;
        std::size_t tornLine;
    };
    // A last line that looks whole but lacks its line end is torn all the same, since "1 2" may be
    // the start of "1 25". Zeros after the cut do not finish the line either. Where the cut line
    // follows reserved space, the torn line is 2: the zeros are not a line of their own.
    const Row rows[] = {
        {"a whole journal", kHeader + "R 1 % a b 1 2\nR 2 % c d 1 2\n", 2, 0},
        {"reserved space at the end", kHeader + "R 1 % a b 1 2\n" + zeros, 1, 0},
        {"reserved space before the next writer's lines",
         kHeader + "R 1 % a b 1 2\n" + zeros + "R 2 % c d 1 2\n" + zeros + "E\n", 2, 0},
        {"zero bytes before the header", zeros + kHeader + "R 1 % a b 1 2\n", 1, 0},
        {"a last line cut short", kHeader + "R 1 % a b 1 2\nR 2 % c d", 1, 3},
        {"a whole record without its line end", kHeader + "R 1 % a b 1 2\nR 2 % c d 1 2", 1, 3},
        {"a last line cut short in reserved space", kHeader + "R 1 % a b 1 2\nR 2 %" + zeros, 1, 3},
        {"a cut line after reserved space", kHeader + zeros + "R 1 % a", 0, 2},
        {"only a header", kHeader, 0, 0},
        {"only a header and reserved space", kHeader + zeros, 0, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        const std::optional<RunJournal> journal = ParseJournal(row.text);
        ASSERT_TRUE(journal);
        // A cut last line is told through tornLine alone and is not counted among the problems.
        EXPECT_THAT(journal->problems, IsEmpty());
        EXPECT_EQ(journal->records.size(), row.records);
        EXPECT_EQ(journal->tornLine, row.tornLine);
    }
}

TEST(JournalTextTest, AHeaderThatDoesNotParseIsNoJournal) {
    // Appended so that a valid record follows the header at fault. After "" this R line itself
    // stands where the header belongs; after the text with no line end it runs into the header's
    // last field.
    const std::string rest = "R 1 % a b 1 2\n";
    // Only zero bytes may come before the header, so a leading line break refuses it. The version
    // is spelled exactly: 3 and 02 fail. The run id must be one entry's name, so "a/b", ".." and
    // "%" (empty) fail, and the start folder an absolute path without ".." and without doubled or
    // trailing slashes. Version 2 needs a device and an inode, version 1 must not have them.
    const std::string texts[] = {
        "",
        std::string(100, '\0'),
        "quendal-journal 2 run 7 1700000000 /t 1 2",  // cut short
        "\nquendal-journal 2 run 7 1700000000 /t 1 2\n",
        "quendal-journal 3 run 7 1700000000 /t 1 2\n",
        "quendal-journal 02 run 7 1700000000 /t 1 2\n",
        "Quendal-journal 2 run 7 1700000000 /t 1 2\n",
        "quendal-journal 2 run 7 1700000000 /t 1\n",
        "quendal-journal 2 run 7 1700000000 /t 1 2 3\n",
        "quendal-journal 2 run 7 1700000000 /t 1 2 \n",
        "quendal-journal 2 run 7 1700000000 /t\n",
        "quendal-journal 1 run 7 1700000000 /t 1 2\n",
        "quendal-journal 2 a/b 7 1700000000 /t 1 2\n",
        "quendal-journal 2 .. 7 1700000000 /t 1 2\n",
        "quendal-journal 2 % 7 1700000000 /t 1 2\n",
        "quendal-journal 2 run -7 1700000000 /t 1 2\n",
        "quendal-journal 2 run 7 soon /t 1 2\n",
        "quendal-journal 2 run 7 1700000000 t 1 2\n",
        "quendal-journal 2 run 7 1700000000 % 1 2\n",
        "quendal-journal 2 run 7 1700000000 /t/../u 1 2\n",
        "quendal-journal 2 run 7 1700000000 /t/ 1 2\n",
        "quendal-journal 2 run 7 1700000000 //t 1 2\n",
        "quendal-journal 2 run 7 1700000000 /t x 2\n",
        "quendal-journal 2 run 7 1700000000 /t 1 -2\n",
        "quendal-journal 2 r%4Fn 7 1700000000 /t 1 2\n",
        "R 1 % a b 1 2\n",
    };
    for (const std::string& text : texts) {
        SCOPED_TRACE(Shown(text));
        EXPECT_FALSE(ParseJournal(text + rest).has_value());
        // With false only the header is read, and it is checked as strictly.
        EXPECT_FALSE(ParseJournal(text + rest, false).has_value());
    }
}

TEST(JournalTextTest, TheHeaderAloneIsReadWithoutTheRest) {
    // The body has a broken line and an E, so a parser that went on past the header would report a
    // problem and set `ended`.
    const std::string text = kHeader + "R 1 % a b 1 2\nR 0 % x y 1 2\nE\n";
    const std::optional<RunJournal> journal = ParseJournal(text, false);
    ASSERT_TRUE(journal);
    EXPECT_EQ(Describe(*journal),
              "run <1700000000-42> #7 at 1700000000 in </home/u/tree> 2049:131\n"
              "not made\nundone\n");
    EXPECT_THAT(journal->problems, IsEmpty());
    EXPECT_EQ(journal->tornLine, 0u);

    const std::optional<RunJournal> whole = ParseJournal(text);
    ASSERT_TRUE(whole);
    EXPECT_EQ(whole->records.size(), 1u);
    EXPECT_THAT(whole->problems, ElementsAre("line 3: record number 0"));
    EXPECT_TRUE(whole->ended);
}

// ---- Journals of version 1 ----

std::string Version1Header(const std::string& start) {
    // Version 1 does not tell the start folder's device and inode, so startDevice is read as 0.
    // The id "run7" matters: keep places are recognised by it.
    return "quendal-journal 1 run7 3 1600000000 " + start + "\n";
}

std::string OwnTop() {
    // Holds the id of the user running the test, as the parser accepts such a keep place only
    // under that user's own folder.
    return "/.quendal-" + std::to_string(platform::UserId()) + "/run7";
}

TEST(JournalVersion1Test, FoldersInsideTheStartFolderBecomeRelative) {
    struct Row {
        std::string start;
        std::string line;
        JournalRecord record;
    };
    // The start folder and the slash after it are cut off: "/home/u/tree/s" becomes "s". With "/"
    // as the start the slash is already part of it, so "/etc" becomes "etc". A keep folder ending
    // in "run7.keep" becomes the runs folder (""), while "/mnt/usb" followed by OwnTop() leaves
    // "/mnt/usb", and OwnTop() alone gives "/". An A line of version 1 has no identity, so device
    // and inode are 0.
    const Row rows[] = {
        {"/home/u/tree", "R 1 /home/u/tree a b 1 2", Rename(1, "", "a", "b", Identity(1, 2))},
        {"/home/u/tree", "R 1 /home/u/tree/sub%20dir/x a b 1 2",
         Rename(1, "sub dir/x", "a", "b", Identity(1, 2))},
        {"/", "R 1 / a b 1 2", Rename(1, "", "a", "b", Identity(1, 2))},
        {"/", "R 1 /etc a b 1 2", Rename(1, "etc", "a", "b", Identity(1, 2))},
        {"/home/u/tree", "A 1 /home/u/tree/s f 1 644 =%01 - -",
         Attributes(1, "s", "f", true, Identity(0, 0), Word(Mode(0644), "\x01"), UnknownMode())},
        {"/home/u/tree",
         "C 1 /home/u/tree/s f link /home/u/.local/state/quendal/runs/run7.keep 1 2049 10 100 5 "
         "11 120 6",
         Contents(1, "s", "f", {Kept::kLink, "", "1", ""}, Version(2049, 10, 100, 5),
                  Version(2049, 11, 120, 6))},
        {"/home/u/tree", "C 1 /home/u/tree f copy /x/run7.keep 2 7 1 2 3 4 5 6",
         Contents(1, "", "f", {Kept::kCopy, "", "2", ""}, Version(7, 1, 2, 3),
                  Version(7, 4, 5, 6))},
        {"/mnt/usb/tree", "C 1 /mnt/usb/tree f link /mnt/usb" + OwnTop() + " 3 7 1 2 3 4 5 6",
         Contents(1, "", "f", {Kept::kLink, "/mnt/usb", "3", ""}, Version(7, 1, 2, 3),
                  Version(7, 4, 5, 6))},
        {"/srv", "C 1 /srv f link " + OwnTop() + " 4 7 1 2 3 4 5 6",
         Contents(1, "", "f", {Kept::kLink, "/", "4", ""}, Version(7, 1, 2, 3),
                  Version(7, 4, 5, 6))},
        {"/srv", "C 1 /srv f none % % 7 1 2 3 4 5 6",
         Contents(1, "", "f", {}, Version(7, 1, 2, 3), Version(7, 4, 5, 6))},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.line);
        const std::optional<RunJournal> journal =
            ParseJournal(Version1Header(row.start) + row.line + "\n");
        ASSERT_TRUE(journal);
        EXPECT_EQ(journal->startFolder, row.start);
        EXPECT_EQ(journal->startDevice, 0u);
        EXPECT_THAT(journal->problems, IsEmpty());
        ASSERT_EQ(journal->records.size(), 1u);
        EXPECT_EQ(Describe(journal->records[0]), Describe(row.record));
    }
}

TEST(JournalVersion1Test, FoldersOutsideTheStartFolderAreProblems) {
    const std::string outside = "a folder outside the run's folder";
    const std::string keepPlace = "a keep place that is not the top of a file system";
    // One above the running user's id, so this place belongs to someone else and is refused.
    const std::string otherUser = "/.quendal-" + std::to_string(platform::UserId() + 1) + "/run7";
    // "/home/u/tree2" begins with the text of the start folder yet is outside it: the match must
    // end at a slash. The keep places fail by one part each: the user, the run ("run7x",
    // "run8.keep"), a path that is not absolute, or one with "..". The last two rows have the
    // fields of version 2.
    const std::pair<std::string, std::string> rows[] = {
        {"R 1 /home/u/other a b 1 2", outside},
        {"R 1 /home/u/tree2 a b 1 2", outside},
        {"R 1 /home/u/tree2/x a b 1 2", outside},
        {"R 1 /home/u a b 1 2", outside},
        {"R 1 /home/u/tree/../x a b 1 2", outside},
        {"R 1 /home/u/tree/./x a b 1 2", outside},
        {"R 1 /home/u/tree//x a b 1 2", outside},
        {"R 1 /home/u/tree/ a b 1 2", outside},
        {"R 1 home/u/tree a b 1 2", outside},
        {"R 1 % a b 1 2", outside},
        {"A 1 /etc f 0 644 - 666 -", outside},
        {"R 1 /home/u/tree .. b 1 2", "a name that is not one entry's"},
        {"C 1 /home/u/tree f link /mnt" + otherUser + " 1 7 1 2 3 4 5 6", keepPlace},
        {"C 1 /home/u/tree f link /mnt/.quendal-x/run7 1 7 1 2 3 4 5 6", keepPlace},
        {"C 1 /home/u/tree f link /mnt" + OwnTop() + "x 1 7 1 2 3 4 5 6", keepPlace},
        {"C 1 /home/u/tree f link /runs/run8.keep 1 7 1 2 3 4 5 6", keepPlace},
        {"C 1 /home/u/tree f link mnt" + OwnTop() + " 1 7 1 2 3 4 5 6", keepPlace},
        {"C 1 /home/u/tree f link /a/../b" + OwnTop() + " 1 7 1 2 3 4 5 6", keepPlace},
        {"C 1 /home/u/tree f link /x/run7.keep x 7 1 2 3 4 5 6",
         "a kept original's name that this program does not give"},
        {"C 1 /home/u/tree f link ~ 1 - 7 1 2 3 4 5 6", "not a record this program writes"},
        {"A 1 /home/u/tree f 0 1 2 644 - 644 -", "not a record this program writes"},
    };
    for (const auto& [line, problem] : rows) {
        SCOPED_TRACE(line);
        const std::optional<RunJournal> journal =
            ParseJournal(Version1Header("/home/u/tree") + line + "\n");
        ASSERT_TRUE(journal);
        EXPECT_THAT(journal->problems, ElementsAre("line 2: " + problem));
        EXPECT_EQ(journal->records.size(), 0u);
    }
}

// ---- Written back ----

TEST(JournalRoundTripTest, AJournalWrittenBackReadsTheSame) {
    const std::string zeros(64, '\0');
    const std::string v1 = Version1Header("/home/u/tree");
    // The text written back need not equal the input: numbers are held without leading zeros,
    // broken lines vanish, and version 1 turns into version 2. Among the named copies, f.$$$ is
    // told after the record that names it and stays; g.$$$ is told before its record and goes. The
    // writer must therefore put a T line like that of f.$$$ behind its record, or reading back
    // would drop it.
    const std::string texts[] = {
        kHeader,
        kHeader + "R 1 % a b 1 2\nE\n",
        kHeader +
            "R 1 sub%20dir/%25x old%20name new%0Aname%C3%A9%FF%7F%01 1 2\n"
            "A 2 a f 0 5 6 644 - 444 =%01%00%00%00\n"
            "A 3 % l 1 5 6 - =ab - =%\n"
            "C 4 d f link ~ 1 .quendal-1a2b-0.tmp 2049 10 100 1700000000123456789 11 120 1\n"
            "K 4 1700000000987654321\n"
            "C 5 % f%20g link /media/my%20disk 12 - 7 1 0 -5 2 3 -4\n"
            "C 6 % f copy / 3 x.$$$ 7 1 2 3 4 5 6\n"
            "K 6 -9223372036854775808\n"
            "C 7 a f none ~ % - 7 1 2 3 4 5 6\n"
            "K 7 0\n"
            "X 6\nX 2\nX 6\nX 100\nF % 1 2\nF sub%20dir -5 7\nU 1\nU 4\nU 1\nE\nD\n",
        // Named copies, one named by a record before it (kept) and one after it (not).
        kHeader +
            "C 1 % f link ~ 1 f.$$$ 7 1 2 3 4 5 6\nT % f.$$$ 7 4\nT a%20b g.$$$ 7 9\n"
            "C 2 a%20b g link ~ 2 g.$$$ 7 1 2 3 9 5 6\nT % h%25.$$$ 7 11\n",
        // Numbers at their limits, and numbers with leading zeros.
        kHeader + "R 18446744073709551615 % a b 18446744073709551615 18446744073709551615\n",
        "quendal-journal 2 r 0 -9223372036854775808 / 0 0\nR 007 % a b 01 00\n"
        "A 8 % f 0 1 2 0644 - 00 -\nX 0008\n",
        // Problems and a torn line are left out.
        kHeader + "R 1 % a b 1 2\nR 1 % c d 1 2\nR 0 % e f 1 2\nK 1 5\nX 0\n\nR 2 % g h 1 2\nR 3",
        // Reserved space between and after lines.
        zeros + kHeader + zeros + "R 1 % a b 1 2\n" + zeros + "X 1\n" + zeros,
        // Version 1: written back as version 2.
        v1 +
            "R 1 /home/u/tree/s a b 1 2\nA 2 /home/u/tree f 1 644 =%01 - -\n"
            "C 3 /home/u/tree f link /x/run7.keep 1 7 1 2 3 4 5 6\n"
            "C 4 /home/u/tree f link /mnt" +
            OwnTop() + " 2 7 1 2 3 4 5 6\nC 5 /home/u/tree f none % % 7 1 2 3 4 5 6\nX 2\nU 1\nD\n",
    };
    for (const std::string& text : texts) {
        SCOPED_TRACE(Shown(text));
        const std::optional<RunJournal> parsed = ParseJournal(text);
        ASSERT_TRUE(parsed);
        const std::string written = FormatJournal(*parsed);
        const std::optional<RunJournal> again = ParseJournal(written);
        ASSERT_TRUE(again) << written;
        EXPECT_EQ(Describe(*again), Describe(*parsed)) << written;
        // Problems of the first text must not come back: what FormatJournal writes is read without
        // complaint.
        EXPECT_THAT(again->problems, IsEmpty()) << written;
        EXPECT_EQ(again->tornLine, 0u);
        // Writing is settled after one round: the second writing gives the same bytes.
        EXPECT_EQ(FormatJournal(*again), written);
    }
}

TEST(JournalRoundTripTest, RecordsWrittenOneByOneReadBackTheSame) {
    // The 254 bytes an entry's name can hold: 1 to 255 without '/'. NUL, the other byte a name
    // cannot have, is tried in a stored word below.
    std::string every;
    for (int byte = 1; byte < 256; ++byte) {
        if (byte != '/') {
            every += static_cast<char>(byte);
        }
    }
    RunJournal run;
    run.id = "run " + every;
    run.sequence = 3;
    run.time = -1;
    run.startFolder = "/" + every;
    run.startDevice = 1;
    run.startInode = 2;
    // "-" and "~" are also the marks for "no link name" and "the runs folder", yet as names in
    // these fields they must come back as they are.
    JournalRecord contents = Contents(3, "", "-", {Kept::kCopy, "/" + every, "1", "~"},
                                      Version(9, 1, 2, 3), Version(9, 4, 5, 6));
    contents.changedNs = 5;
    const JournalRecord records[] = {
        Rename(1, every + "/-/~", every, "-", Identity(0, 0)),
        Attributes(2, "", "~", false, Identity(0, 0), Word(Mode(0), every + "\0"s),
                   Word(UnknownMode(), "")),
        contents,
    };
    std::string text = FormatHeader(run);
    for (const JournalRecord& record : records) {
        // The record goes both into the text and into `run`, so the parsed text can be held
        // against a journal built without any parsing.
        text += FormatRecord(record);
        run.records.push_back(record);
    }
    // FormatRecord writes the C line without the ctime set above, so the mark that tells it is
    // added by hand.
    text += "K 3 5\n";
    const std::optional<RunJournal> parsed = ParseJournal(text);
    ASSERT_TRUE(parsed);
    EXPECT_THAT(parsed->problems, IsEmpty());
    EXPECT_EQ(Describe(*parsed), Describe(run));
    // Byte for byte: FormatJournal writes the same lines as FormatHeader and FormatRecord do, in
    // this order.
    EXPECT_EQ(FormatJournal(*parsed), text);
}

// ---- Fields ----

TEST(EscapeFieldTest, EveryByteHasExactlyOneField) {
    std::string all;
    for (int value = 0; value < 256; ++value) {
        const std::string byte(1, static_cast<char>(value));
        all += byte;
        SCOPED_TRACE(value);
        // Bare bytes are 0x21 to 0x7E without '%'. A blank or a line break would split a line in
        // the wrong place, and '%' opens an escape.
        const bool bare = value > ' ' && value < 0x7F && value != '%';
        // Room for '%', two digits and the ending zero. The format "%%%02X" gives a percent sign,
        // then two upper-case digits: 10 becomes "%0A".
        char hex[4];
        std::snprintf(hex, sizeof hex, "%%%02X", value);
        const std::string field = EscapeField(byte);
        EXPECT_EQ(field, bare ? byte : std::string(hex));
        EXPECT_EQ(UnescapeField(field), byte);
        // Neighbours on both sides show that an escape takes two digits and no more: "a%20b" is a
        // blank between two letters, though 'b' is a hex digit too.
        EXPECT_EQ(UnescapeField("a" + field + "b"), "a" + byte + "b");
        // The other spelling of the byte is not one EscapeField makes.
        EXPECT_EQ(UnescapeField("a" + (bare ? std::string(hex) : byte) + "b"), std::nullopt);
        char lower[4];
        std::snprintf(lower, sizeof lower, "%%%02x", value);
        // Lower-case digits are one more spelling and are refused: "%0a" fails where "%0A" is
        // right. For a value such as 0x20 both spellings are the same text, so there is nothing to
        // refuse.
        if (std::string(lower) != hex) {
            EXPECT_EQ(UnescapeField(std::string("a") + lower + "b"), std::nullopt);
        }
    }
    for (const std::string& text : {all, std::string(all.rbegin(), all.rend()), all + all}) {
        const std::string field = EscapeField(text);
        // Blanks separate fields, line breaks end lines and zero bytes are reserved space, so none
        // may be left in a field. The set is a std::string because a C string would end before the
        // zero byte.
        EXPECT_EQ(field.find_first_of(" \n\r\t"s + '\0'), std::string::npos);
        EXPECT_EQ(UnescapeField(field), text);
    }
    // An empty text needs a field of its own, or two blanks would follow each other in the line; a
    // lone "%" is not an escape and is free for it.
    EXPECT_EQ(EscapeField(""), "%");
    EXPECT_EQ(UnescapeField("%"), "");
    // "%-1", "%+1" and "% 1" would pass a number parser that allows a sign or a leading blank;
    // here two hex digits must follow. "ab%" shows that the lone "%" is good only as the whole
    // field.
    for (const char* bad : {"", "%%", "%4", "%G0", "%0G", "ab%", "a%4", "%-1", "%+1", "% 1"}) {
        EXPECT_EQ(UnescapeField(bad), std::nullopt) << bad;
    }
}

TEST(JournalPathTest, FoldersAndNamesOfATree) {
    // "" is the start folder itself and is allowed. Parts are judged whole: "." and ".." are
    // refused, while "..." and ".a" are names. Empty parts, from a leading, trailing or doubled
    // slash, are refused.
    const std::pair<const char*, bool> folders[] = {
        {"", true},    {"a", true},    {"a/b/c", true}, {".a/..b/...", true}, {"a b/%", true},
        {"/", false},  {"/a", false},  {"a/", false},   {"a//b", false},      {".", false},
        {"..", false}, {"./a", false}, {"a/.", false},  {"a/../b", false},    {"a/..", false},
    };
    for (const auto& [folder, allowed] : folders) {
        EXPECT_EQ(IsTreeRelativeFolder(folder), allowed) << folder;
    }
    // The s suffix keeps the zero byte in the text; as a C string it would end at "a", which is
    // allowed.
    EXPECT_FALSE(IsTreeRelativeFolder("a\0b"s));
    // Unlike a folder, a name cannot be empty, and it holds no slash. "-" and "~" are plain names
    // even though they mark other things in journal lines.
    const std::pair<const char*, bool> names[] = {
        {"a", true}, {"...", true}, {".a", true},  {"-", true},    {"~", true},
        {"", false}, {".", false},  {"..", false}, {"a/b", false}, {"/", false},
    };
    for (const auto& [name, allowed] : names) {
        EXPECT_EQ(IsEntryName(name), allowed) << name;
    }
    EXPECT_FALSE(IsEntryName("a\0"s));
}

}  // namespace
}  // namespace quendal
