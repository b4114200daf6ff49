// The preview on real trees: what it lists, the problems it names, stopping it, and that it
// agrees with what a real run then does and records in its journal.
#include "run/preview.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <algorithm>
#include <map>
#include <random>
#include <set>
#include <tuple>

#include "files/listing.h"
#include "platform/fs.h"
#include "run/effects.h"
#include "run/effects_stack.h"
#include "run/journal.h"
#include "run/run.h"
#include "tests/support/fake_window.h"
#include "tests/support/temp_dir.h"

namespace quendal {
namespace {

using test::FakeWindow;
using test::MountTmpfs;
using test::ReadFile;
using test::TempDir;
using test::TmpfsMount;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Sets the start folder and nothing else. A test switches on the steps it needs, and a step with
// an empty search stays out.
SettingsSnapshot SettingsFor(const TempDir& dir) {
    SettingsSnapshot settings;
    settings.startFolder = dir.Path();
    return settings;
}

// Turns a planned change into one line such as ". a.txt -> z.txt" or "/sub d.txt x1", with parts
// that do not apply left out. Whole expectations can then be compared as lists of strings.
std::string Describe(const PlannedChange& change, const std::string& top) {
    // Cuts the length of `top` off the front, so the start folder itself becomes "." and a folder
    // below it "/sub". The min keeps substr from throwing when the folder's path is shorter than
    // `top`.
    std::string folder = change.folder.substr(std::min(change.folder.size(), top.size()));
    std::string line = (folder.empty() ? "." : folder) + " " + change.oldName;
    if (change.newName != change.oldName) {
        line += " -> " + change.newName;
    }
    // The words are shown when both are known and differ. An entry for an unreadable folder has
    // none.
    if (change.attributesBefore && change.attributesAfter &&
        *change.attributesBefore != *change.attributesAfter) {
        line += " " + AttributeLetters(*change.attributesBefore) + "->" +
                AttributeLetters(*change.attributesAfter);
    }
    if (change.replacements > 0) {
        line += " x" + std::to_string(change.replacements);
    }
    for (const PreviewProblem& problem : change.problems) {
        line += " [" + problem.text + (problem.endsRun ? ", ends run]" : "]");
    }
    return line;
}

std::vector<std::string> Describe(const std::vector<PlannedChange>& changes,
                                  const std::string& top) {
    // Keeps the order of the entries, so that comparing the lines also checks the run order.
    std::vector<std::string> lines;
    for (const PlannedChange& change : changes) {
        lines.push_back(Describe(change, top));
    }
    return lines;
}

// Every file below `top` with its attribute word and contents: what a run can change.
std::map<std::string, std::pair<std::uint16_t, std::string>> Snapshot(const TempDir& dir) {
    std::map<std::string, std::pair<std::uint16_t, std::string>> files;
    for (const std::string& entry : dir.Tree()) {
        // Folders end in a slash and have no contents to compare. A test that cares about them
        // compares dir.Tree() as well.
        if (entry.back() == '/') {
            continue;
        }
        const std::string path = dir / entry;
        // A file that cannot be read still gets an entry, with 0xFFFF or "?" in place of the
        // value, so it is not mistaken for a file that is gone.
        files[path] = {platform::ReadAttributes(path).value_or(0xFFFF),
                       ReadFile(path).value_or("?")};
    }
    return files;
}

TEST(AttributeLettersTest, NamesTheBitsAUserSets) {
    EXPECT_EQ(AttributeLetters(0x00), "-");
    EXPECT_EQ(AttributeLetters(0x10), "-");  // directory: not a user's bit
    // 0x21 is archive (0x20) plus read-only (0x01). The letters have a fixed order, R, H, S, A,
    // and not that of the bits' values from high to low.
    EXPECT_EQ(AttributeLetters(0x21), "RA");
    EXPECT_EQ(AttributeLetters(0x27), "RHSA");
}

TEST(PreviewTallyTest, SummaryNamesTheCountsThatAreNotZero) {
    struct Case {
        PreviewTally tally;
        const char* line;
    };
    const Case cases[] = {
        {{}, "No file would change"},
        {{1204, 1180, 24, 0, 2, "", "", 0},
         "1\u202F204 files would change: 1\u202F180 renamed, 24 rewritten; 2 problems"},
        {{1, 0, 0, 1, 0, "", "", 0}, "1 file would change: 1 with new attributes"},
        {{1234567, 1234567, 0, 0, 0, "", "", 0},
         "1\u202F234\u202F567 files would change: 1\u202F234\u202F567 renamed"},
        // The run stops: what it changes before, why, and what it never reaches.
        {{1820, 1820, 0, 0, 1, "Sunset.JPG", "another file has this name", 685},
         "1\u202F135 files would change before the run stops at Sunset.JPG: another file has "
         "this name; 685 more after it are not reached"},
        {{0, 0, 0, 0, 1, "a.txt", "the file is read-only", 0},
         "No file would change before the run stops at a.txt: the file is read-only"},
        {{3, 3, 0, 0, 1, "a.txt", "another file has this name", 2},
         "1 file would change before the run stops at a.txt: another file has this name; 2 more "
         "after it are not reached"},
        {{5, 5, 0, 0, 3, "a.txt", "b.txt would get the same name", 0},
         "5 files would change before the run stops at a.txt: b.txt would get the same name; 3 "
         "problems in all"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(SummaryLine(c.tally), c.line);
    }
}

TEST(PreviewTallyTest, CountsWhatEachEntryDoes) {
    PlannedChange renamed{"/d", "a", "b", 0x20, 0x20, 0, 0, {}};
    // One file with two effects, 3 replacements and a word going from 0x00 to 0x20: it counts once
    // as changed, but under both rewritten and attributes.
    PlannedChange rewrittenAndMarked{"/d", "c", "c", 0x00, 0x20, 0, 3, {}};
    // Two matches were found, but the problem ends the run at this file, so it counts neither as
    // rewritten nor as changed.
    PlannedChange readOnly{
        "/d", "r", "r", 0x21,
        0x21, 0,   2,   {{PreviewProblem::Kind::kReadOnlyContents, "read-only", true}}};
    // A folder's entry has no file name and no words. It adds to the problems and to nothing else.
    PlannedChange folder{
        "/d/x",       "", "", std::nullopt,
        std::nullopt, 0,  0,  {{PreviewProblem::Kind::kFolderUnreadable, "cannot read", false}}};
    PreviewTally tally;
    for (const PlannedChange* change : {&renamed, &rewrittenAndMarked, &readOnly, &folder}) {
        tally.Add(*change);
    }
    EXPECT_EQ(tally.changed, 2u);
    EXPECT_EQ(tally.renamed, 1u);
    EXPECT_EQ(tally.rewritten, 1u);
    EXPECT_EQ(tally.attributes, 1u);
    EXPECT_EQ(tally.problems, 2u);
    // The file is named by its old name, and the reason comes in StopReason's words instead of the
    // problem's own text "read-only".
    EXPECT_EQ(tally.firstEnd, "r");
    EXPECT_EQ(tally.endReason, "the file is read-only");
    EXPECT_EQ(tally.changedAfterEnd, 0u);

    // Files after the first end are counted apart; a later end does not move it.
    PlannedChange taken{
        "/d", "t",
        "u",  0x20,
        0x20, 0,
        0,    {{PreviewProblem::Kind::kNameTaken, "another file is already named u", true}}};
    // `renamed` and `rewrittenAndMarked` bring the changed files from 2 to 4, both after the end
    // at "r", so 4 - 2 = 2 remain before it. `taken` has a new name but cannot get it, so it is
    // not counted as changed.
    for (const PlannedChange* change : {&renamed, &taken, &rewrittenAndMarked}) {
        tally.Add(*change);
    }
    EXPECT_EQ(tally.changed, 4u);
    EXPECT_EQ(tally.changedAfterEnd, 2u);
    EXPECT_EQ(tally.ChangedBeforeEnd(), 2u);
    EXPECT_EQ(tally.firstEnd, "r");
}

TEST(PreviewTallyTest, TheReasonTheRunStopsIsInTheErrorBoxWords) {
    struct Case {
        PreviewProblem problem;
        const char* reason;
    };
    // For the first three kinds the kind alone decides the reason and the problem's text is not
    // used. The last two fall back to that text.
    const Case cases[] = {
        {{PreviewProblem::Kind::kNameTaken, "another file is already named b", true},
         "another file has this name"},
        {{PreviewProblem::Kind::kNameTooLong, "the new name is longer than 255 bytes", true},
         "the name is too long for the file system"},
        {{PreviewProblem::Kind::kReadOnlyContents, "read-only: contents would not be changed",
          true},
         "the file is read-only"},
        // No word of the error box fits: the problem's own words.
        {{PreviewProblem::Kind::kSameNewName, "a.txt would get the same name", true},
         "a.txt would get the same name"},
        {{PreviewProblem::Kind::kOther, "permission denied", true}, "permission denied"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(StopReason(c.problem), c.reason) << c.problem.text;
    }
}

TEST(SettingsSnapshotTest, KeepsWhatItWasGivenWhateverTheWindowDoesLater) {
    FakeWindow window;
    window.nameSearch = "a";
    window.nameReplacement = "b";
    window.nameCaseSensitiveAtStart = true;
    window.mask = "*.txt";
    window.lookIn = "/data";
    window.contentSearch = "x";
    window.contentReplacement = "y";
    window.contentCaseSensitive = true;
    window.caseChoice = kCaseUpper;
    window.boxes.hiddenSet = true;
    window.includeSubfolders = true;
    // The changes made to the window after this line must not show in the snapshot. They cover a
    // text, a switch and an attribute box.
    SettingsSnapshot snapshot = SettingsSnapshot::Of(window);
    window.nameSearch = "changed";
    window.includeSubfolders = false;
    window.boxes.hiddenSet = false;

    EXPECT_EQ(snapshot.NameSearch(), "a");
    EXPECT_EQ(snapshot.NameReplacement(), "b");
    EXPECT_TRUE(snapshot.NameCaseSensitive());
    EXPECT_EQ(snapshot.Mask(), "*.txt");
    EXPECT_EQ(snapshot.StartFolder(), "/data");
    EXPECT_EQ(snapshot.ContentSearch(), "x");
    EXPECT_EQ(snapshot.ContentReplacement(), "y");
    EXPECT_TRUE(snapshot.ContentCaseSensitive());
    EXPECT_EQ(snapshot.Case(), kCaseUpper);
    // The first value holds the bits to set and the second those to clear, so a ticked "hidden"
    // box gives {hidden, 0}.
    EXPECT_EQ(snapshot.Attributes(), (AttributeEdit{platform::kAttrHidden, 0}));
    EXPECT_TRUE(snapshot.IncludeSubfolders());
}

TEST(PreviewTest, ListsEachChangedFileInRunOrderAndTouchesNothing) {
    TempDir dir;
    dir.Write("b.txt", "x and x");
    dir.Write("a.txt", "nothing here");
    dir.Write("c.log", "x");
    dir.Write("same.txt", "untouched");
    dir.Write("sub/d.txt", "x");
    dir.Write("sub/deeper/e.txt", "xx x");
    SettingsSnapshot settings = SettingsFor(dir);
    settings.mask = "*.txt";
    settings.nameSearch = "a";
    settings.nameReplacement = "z";
    settings.contentSearch = "x";
    settings.contentReplacement = "yy";
    settings.includeSubfolders = true;
    const auto before = Snapshot(dir);
    // Snapshot leaves folders out, so the tree is kept too; with it an added or removed folder
    // would be noticed.
    const std::vector<std::string> tree = dir.Tree();

    const std::vector<PlannedChange> changes = PreviewEntries(settings);

    // Files of a folder come by name, before those of its subfolders. c.log does not fit the mask.
    // a.txt and same.txt have an "a" in the name but no "x" inside, so they are renamed and not
    // rewritten; "xx x" holds three matches.
    EXPECT_THAT(Describe(changes, dir.Path()),
                ElementsAre(". a.txt -> z.txt", ". b.txt x2", ". same.txt -> szme.txt",
                            "/sub d.txt x1", "/sub/deeper e.txt x3"));
    ASSERT_EQ(changes.size(), 5u);
    EXPECT_EQ(changes[0].folder, dir.Path());
    EXPECT_EQ(changes[3].folder, dir / "sub");
    EXPECT_TRUE(changes[0].Renamed());
    EXPECT_FALSE(changes[0].Rewritten());
    EXPECT_TRUE(changes[1].Rewritten());
    EXPECT_FALSE(changes[1].Renamed());
    EXPECT_EQ(Snapshot(dir), before);
    EXPECT_EQ(dir.Tree(), tree);
}

TEST(PreviewTest, ShowsTheWholeAttributeWordBeforeAndAfter) {
    TempDir dir;
    dir.Write("plain.txt", "x");
    dir.Write("marked.txt", "none");
    test::SetStoredAttribute(dir / "marked.txt", "0x24");  // system, archive
    dir.Write("dot.txt", "none");
    SettingsSnapshot settings = SettingsFor(dir);
    // Sets read-only and clears archive. For marked.txt, 0x24 without 0x20 and with 0x01 is 0x05,
    // so SA becomes RS.
    settings.attributes = AttributeEdit{platform::kAttrReadOnly, platform::kAttrArchive};
    settings.contentSearch = "x";
    settings.contentReplacement = "y";
    settings.nameSearch = "dot";
    settings.nameReplacement = ".dot";

    EXPECT_THAT(Describe(PreviewEntries(settings), dir.Path()),
                ElementsAre(
                    // renamed to a dot name: hidden comes with the name
                    ". dot.txt -> .dot.txt A->RH", ". marked.txt SA->RS",
                    // the rewrite after the Clear step marks it archived again
                    ". plain.txt A->RA x1"));
}

struct ProblemCase {
    const char* what;
    std::vector<std::pair<std::string, std::string>> files;
    // Run after the start folder is set, so a case states just the settings it is about.
    std::function<void(SettingsSnapshot&)> settings;
    std::vector<std::string> expected;
};

TEST(PreviewTest, NamesTheProblemsBeforeAnythingIsTouched) {
    // Longer than the limit of 255 bytes by itself, before the extension is added.
    const std::string longName(300, 'n');
    const ProblemCase cases[] = {
        {"a rename onto an existing name",
         {{"a.txt", ""}, {"b.txt", ""}},
         [](SettingsSnapshot& s) {
             // b.txt has no "a" in its name, so nothing about it changes and it has no line of its
             // own; it still blocks the name for a.txt.
             s.nameSearch = "a";
             s.nameReplacement = "b";
         },
         {". a.txt -> b.txt [another file is already named b.txt, ends run]"}},
        {"a name freed earlier in the run is no problem",
         {{"a.txt", ""}, {"b.txt", ""}},
         [](SettingsSnapshot& s) {
             s.nameSearch = "b";
             s.nameReplacement = "c";
         },
         {". b.txt -> c.txt"}},
        {"two files that would get the same name",
         {{"X.txt", ""}, {"x.TXT", ""}},
         [](SettingsSnapshot& s) { s.caseChoice = kCaseLower; },
         {". X.txt -> x.txt", ". x.TXT -> x.txt [X.txt would get the same name, ends run]"}},
        {"a read-only file whose contents would change",
         {{"r.txt", "x x"}, {"s.txt", "x"}},
         [](SettingsSnapshot& s) {
             // The preview goes on past the file that ends the run, so s.txt is listed as well.
             // The line of r.txt keeps its count of matches although they would not be replaced.
             s.contentSearch = "x";
             s.contentReplacement = "y";
         },
         {". r.txt x2 [read-only: contents would not be changed, ends run]", ". s.txt x1"}},
        {"a read-only file the content step must open, though nothing matches",
         {{"r.txt", "none"}},
         [](SettingsSnapshot& s) {
             // Nothing in the file matches, so it would otherwise have no line at all. It is
             // listed because the run has to open it to search it, and stops there.
             s.contentSearch = "x";
             s.contentReplacement = "y";
         },
         {". r.txt [read-only: cannot be opened to search its contents, ends run]"}},
        {"a read-only file is renamed all the same",
         {{"r.txt", "x"}},
         [](SettingsSnapshot& s) { s.caseChoice = kCaseUpper; },
         {". r.txt -> R.TXT"}},
        {"a name too long",
         {{"a.txt", ""}},
         [&longName](SettingsSnapshot& s) {
             s.nameSearch = "a";
             s.nameReplacement = longName;
         },
         {". a.txt -> " + longName + ".txt [the new name is longer than 255 bytes, ends run]"}},
        {"an invalid new name",
         {{"a", ""}},
         [](SettingsSnapshot& s) {
             // Removing the "a" leaves an empty name. The expected line has no arrow, as the entry
             // keeps the old name and carries the problem instead.
             s.nameSearch = "a";
             s.nameReplacement = "";
         },
         {". a [Invalid filename., ends run]"}},
    };
    for (const ProblemCase& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        for (const auto& [name, contents] : c.files) {
            dir.Write(name, contents);
        }
        // The cases list names and contents only, so the read-only bit is given here, to whichever
        // case has an r.txt: its word goes from 0x20 to 0x21.
        if (test::Exists(dir / "r.txt")) {
            ASSERT_FALSE(platform::WriteAttributes(dir / "r.txt", 0x20, 0x21));
        }
        SettingsSnapshot settings = SettingsFor(dir);
        c.settings(settings);
        const auto before = Snapshot(dir);
        EXPECT_THAT(Describe(PreviewEntries(settings), dir.Path()),
                    ::testing::ElementsAreArray(c.expected));
        EXPECT_EQ(Snapshot(dir), before);
    }
}

TEST(PreviewTest, NamesALinkLeftAloneAndAFileWithOtherNames) {
    TempDir outside;
    outside.Write("secret", "x");
    TempDir dir;
    dir.Write("b.txt", "x");
    // A hard link: b.txt and c.txt are two names of one file. Rewriting under one name must not
    // change the other, hence the problem text on both lines.
    ASSERT_EQ(link((dir / "b.txt").c_str(), (dir / "c.txt").c_str()), 0);
    // The file the link points to does contain the search text, so a missing "x1" on the line of
    // a.lnk shows that the preview did not count matches through the link.
    ASSERT_EQ(symlink((outside / "secret").c_str(), (dir / "a.lnk").c_str()), 0);
    SettingsSnapshot settings = SettingsFor(dir);
    settings.mask = "*.*";
    settings.contentSearch = "x";
    settings.contentReplacement = "y";
    settings.caseChoice = kCaseUpper;
    const auto before = Snapshot(dir);
    EXPECT_THAT(
        Describe(PreviewEntries(settings), dir.Path()),
        ::testing::ElementsAre(
            ". a.lnk -> A.LNK [a link to a file outside the folder: only its name is changed]",
            ". b.txt -> B.TXT x1 [the file has 2 names: this one gets a new file of its own, "
            "the others keep theirs]",
            ". c.txt -> C.TXT x1 [the file has 2 names: this one gets a new file of its own, "
            "the others keep theirs]"));
    EXPECT_EQ(Snapshot(dir), before);
}

TEST(PreviewTest, NamesAStartFolderThatIsNotThere) {
    TempDir dir;
    SettingsSnapshot settings = SettingsFor(dir);
    settings.startFolder = dir / "gone";
    settings.caseChoice = kCaseUpper;
    const std::vector<PlannedChange> changes = PreviewEntries(settings);
    // A missing start folder gives a single entry for the folder itself, not an empty list, so it
    // cannot be mistaken for "nothing would change".
    ASSERT_EQ(changes.size(), 1u);
    EXPECT_TRUE(changes[0].IsFolderProblem());
    EXPECT_EQ(changes[0].folder, dir / "gone");
    ASSERT_EQ(changes[0].problems.size(), 1u);
    EXPECT_EQ(changes[0].problems[0].kind, PreviewProblem::Kind::kFolderUnreadable);
    EXPECT_FALSE(changes[0].problems[0].endsRun);
}

TEST(PreviewTest, NamesAFolderItCannotRead) {
    // Permission bits do not keep root out, so the folder closed below would be read after all.
    if (test::RunningAsRoot()) {
        GTEST_SKIP() << "root reads every folder";
    }
    TempDir dir;
    dir.Write("closed/a.txt", "x");
    dir.Write("open/b.txt", "x");
    test::SetMode(dir / "closed", 0);
    SettingsSnapshot settings = SettingsFor(dir);
    settings.includeSubfolders = true;
    settings.contentSearch = "x";
    settings.contentReplacement = "y";
    const std::vector<PlannedChange> changes = PreviewEntries(settings);
    // The folder is opened again before the first check, so that a failed check cannot leave it
    // closed behind the test.
    test::SetMode(dir / "closed", 0755);
    // The two spaces after "/closed" stand around the empty file name of a folder's entry. The
    // preview goes on with the next folder.
    EXPECT_THAT(
        Describe(changes, dir.Path()),
        ElementsAre("/closed  [cannot read this folder: File access denied]", "/open b.txt x1"));
    // Keeps the element access below from reaching into an empty list.
    ASSERT_FALSE(changes.empty());
    EXPECT_TRUE(changes[0].IsFolderProblem());
}

// Stops once `stopAfter` files were looked at, and remembers what it was given.
class StoppingListener final : public PreviewListener {
  public:
    explicit StoppingListener(std::size_t stopAfter) : m_stopAfter(stopAfter) {}
    void Planned(const PlannedChange& change) override { entries.push_back(change.oldName); }
    // Asked again and again during the preview with the number of files looked at so far; true
    // tells the preview to stop.
    bool Pump(std::size_t filesLooked) override {
        ++pumps;
        return filesLooked >= m_stopAfter;
    }
    std::vector<std::string> entries;
    int pumps = 0;

  private:
    std::size_t m_stopAfter;
};

TEST(PreviewTest, StopsMidwayAndFillsTheListAsItGoes) {
    TempDir dir;
    for (int i = 0; i < 40; ++i) {
        // Adding 100 gives each number three digits, so the order by name is the order of
        // creation, f100 to f139.
        dir.Write("f" + std::to_string(100 + i) + ".txt", "x");
    }
    SettingsSnapshot settings = SettingsFor(dir);
    settings.caseChoice = kCaseUpper;
    StoppingListener listener(10);
    const PreviewOutcome outcome = RunPreview(settings, listener);
    EXPECT_EQ(outcome.end, RunEnd::kStopped);
    // The listener says stop at the tenth file. Each file here would be renamed to capitals, so
    // looking at ten also means ten entries, f100.txt to f109.txt.
    EXPECT_EQ(outcome.filesLooked, 10u);
    ASSERT_EQ(listener.entries.size(), 10u);
    EXPECT_EQ(listener.entries.front(), "f100.txt");
    EXPECT_EQ(listener.entries.back(), "f109.txt");
    // The old name still stands: entries that were reported before the stop are plans and not
    // renames.
    EXPECT_TRUE(test::Exists(dir / "f100.txt"));
}

// ---- The preview against the real run ----

// A real run that goes on past a failed file, as the preview does, and keeps the counts
// of the rewrites it reports.
class KeepGoingWindow final : public FakeWindow {
  public:
    // True lets the run go on with the next file. The preview lists what comes after a failed file
    // too, so a run that ended there could not be compared with it in full.
    bool FileFailed(const RunError& /*error*/) override { return true; }
    // Kept in the order of the reports, because the comparison with the journal pairs them with
    // its records by position.
    void ContentsChanged(const std::string& path, std::size_t replacements) override {
        rewrites.emplace_back(path, replacements);
    }
    std::vector<std::pair<std::string, std::size_t>> rewrites;
};

// A small random tree with names that collide under case changes, hidden and read-only
// files, stored words, and contents with and without the search text.
void BuildRandomTree(const TempDir& dir, std::mt19937& random) {
    // The tree depends on nothing but the generator's state, so a failing seed can be run again.
    // An entry added to these lists or one more draw changes the trees of the seeds.
    const char* stems[] = {"a", "A", "b", "ab", "Ab", ".a", "x y", "B"};
    const char* extensions[] = {".txt", ".TXT", ".log", ""};
    const char* contents[] = {"", "ab", "x ab AB x", "none", "aaa"};
    const char* folders[] = {"", "s/", "s/t/", "U/"};
    // Both bounds of the distribution are included, hence the size less one.
    auto pick = [&random](const auto& items) {
        return items[std::uniform_int_distribution<std::size_t>(0, std::size(items) - 1)(random)];
    };
    for (int i = 0; i < 14; ++i) {
        const std::string relative = std::string(pick(folders)) + pick(stems) + pick(extensions);
        // The same name can be drawn twice, so there are at most 14 files. Overwriting one would
        // mix the contents and attributes of two draws.
        if (test::Exists(dir / relative)) {
            continue;
        }
        dir.Write(relative, pick(contents));
        const std::string path = dir / relative;
        // Seven outcomes, of which 5 and 6 leave the file as it was written.
        switch (random() % 7) {
            case 0:
                static_cast<void>(platform::WriteAttributes(path, 0x20, 0x21));  // read-only
                break;
            case 1:
                test::SetStoredAttribute(path, "0x24");
                break;
            case 2:
                test::SetStoredAttribute(path, "0x0");
                break;
            case 3:  // Samba's binary form: read-only and hidden, with a creation time
                // The length is given because the bytes begin with zeros: taken as a C string the
                // value would be empty. The two pieces hold 16 and 8 bytes.
                test::SetStoredAttribute(path, std::string("\0\0\5\0\5\0\0\0\x11\0\0\0\3\0\0\0"
                                                           "\1\2\3\4\5\6\7\x08",
                                                           24));
                break;
            case 4:  // no form this program reads: every write fails on it
                test::SetStoredAttribute(path, "junk");
                break;
            default:
                break;
        }
    }
}

SettingsSnapshot RandomSettings(const TempDir& dir, std::mt19937& random) {
    SettingsSnapshot settings = SettingsFor(dir);
    // The empty search is in the list on purpose, as it leaves its step out of the run.
    const char* searches[] = {"", "a", "b", "A", "x "};
    const char* replacements[] = {"", "b", "A", "zz", "."};
    const std::uint16_t bits[] = {0, platform::kAttrReadOnly, platform::kAttrHidden,
                                  platform::kAttrArchive, platform::kAttrSystem};
    auto pick = [&random](const auto& items) {
        return items[std::uniform_int_distribution<std::size_t>(0, std::size(items) - 1)(random)];
    };
    settings.nameSearch = pick(searches);
    settings.nameReplacement = pick(replacements);
    settings.nameCaseSensitive = random() % 2 == 0;
    settings.caseChoice = static_cast<CaseChoice>(random() % 4);
    const std::uint16_t set = pick(bits);
    // A bit to be set is taken out of those to be cleared, so the edit never asks for both: with
    // read-only drawn twice, `set` wins and nothing is cleared. The cast is there because & works
    // in int.
    settings.attributes = AttributeEdit{set, static_cast<std::uint16_t>(pick(bits) & ~set)};
    // The contents step is left out in a third of the draws, and in a fifth of the others because
    // the empty search comes up.
    settings.contentSearch = random() % 3 == 0 ? "" : pick(searches);
    settings.contentReplacement = pick(replacements);
    settings.contentCaseSensitive = random() % 2 == 0;
    settings.includeSubfolders = random() % 3 != 0;
    if (random() % 4 == 0) {
        // Patterns: groups and counters in names, several pairs and groups in contents.
        const ReplacePair names[] = {
            {"^(.)(.*)$", "$2$1"}, {"(\\d)", "${n:1:1:2}$1"}, {"[ab]+", "<$0>"}, {"^", "${n}_"}};
        settings.nameRegex = true;
        // With these, "ab.txt" becomes "b.txta" under the first pattern and "<ab>.txt" under the
        // third. The generator goes on from the same state, so the choice belongs to the seed too.
        const ReplacePair name = pick(names);
        settings.nameSearch = name.search;
        settings.nameReplacement = name.replacement;
        settings.contentRegex = random() % 2 == 0;
        settings.contentSearch = settings.contentRegex ? "(a)(b?)" : "a";
        settings.contentReplacement = settings.contentRegex ? "$2$1" : "b";
        // In literal mode this makes a swap of "a" and "b". As a pattern it puts brackets around a
        // "b" that the first pair, "(a)(b?)", has not already taken.
        settings.moreContentPairs = {{"b", settings.contentRegex ? "[$0]" : "a"}};
    }
    return settings;
}

using NamedFile = std::pair<std::string, std::string>;  // folder, name

TEST(PreviewTest, AgreesWithWhatTheRealRunDoesAndRecords) {
    for (unsigned seed = 1; seed <= 40; ++seed) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        std::mt19937 random(seed);
        TempDir dir;
        // The journals go to a folder of their own; inside `dir` they would show up in the
        // snapshots.
        TempDir runs;
        BuildRandomTree(dir, random);
        // The settings continue with the generator that built the tree, so one seed fixes both.
        SettingsSnapshot settings = RandomSettings(dir, random);
        const auto before = Snapshot(dir);

        const std::vector<PlannedChange> preview = PreviewEntries(settings);
        // The real run below must start from the tree the preview saw, or the comparison would
        // mean nothing.
        ASSERT_EQ(Snapshot(dir), before);

        KeepGoingWindow window;
        {
            EffectsOptions options;
            options.durable = false;
            options.journal = true;
            options.runsFolder = runs.Path();
            options.startFolder = dir.Path();
            options.reportTo = &window;
            options.wholeWords = true;
            // The stack lives in this inner block, so it is gone before the journals are listed.
            EffectsStack stack(options);
            SettingsSnapshot applied = settings;
            static_cast<void>(RunReplace(applied, window, stack.Top()));
        }
        const std::vector<RunJournal> journals = ListRuns(runs.Path());
        // One run leaves one journal at most. Having none is allowed too and is read as an empty
        // list of records.
        ASSERT_LE(journals.size(), 1u);
        const std::vector<JournalRecord> records =
            journals.empty() ? std::vector<JournalRecord>() : journals.front().records;

        // Renames and rewrites the run made (a rename that failed is no record), each in
        // run order.
        std::vector<std::tuple<std::string, std::string, std::string>> previewRenames;
        std::vector<std::tuple<std::string, std::string, std::size_t>> previewRewrites;
        std::set<NamedFile> attributeFiles;
        std::set<NamedFile> endingFiles;
        // Starts as the tree was and is changed entry by entry as the preview says, ending as the
        // tree the run should leave behind.
        auto expected = before;
        for (const PlannedChange& change : preview) {
            if (change.IsFolderProblem()) {
                continue;
            }
            if (change.Renamed()) {
                previewRenames.emplace_back(change.folder, change.oldName, change.newName);
            }
            if (change.Rewritten()) {
                previewRewrites.emplace_back(change.folder, change.oldName, change.replacements);
            }
            if (change.attributeWrites > 0) {
                // A record may name the file as it was before or after its rename, so both names
                // are entered.
                attributeFiles.emplace(change.folder, change.oldName);
                attributeFiles.emplace(change.folder, change.newName);
            } else if (change.EndsRun()) {
                endingFiles.emplace(change.folder, change.oldName);
                endingFiles.emplace(change.folder, change.newName);
            }
            const std::string from = JoinPath(change.folder, change.oldName);
            // A rename that would fail still shows its new name in the entry, but Renamed() is
            // false for it, and the file has to be looked for under its old name.
            const std::string to =
                JoinPath(change.folder, change.Renamed() ? change.newName : change.oldName);
            // Taking the node out lets the key change without losing the file's data. An empty
            // node would mean the preview listed a file that the tree does not have at that point.
            auto file = expected.extract(from);
            ASSERT_FALSE(file.empty()) << from;
            ASSERT_TRUE(change.attributesBefore.has_value());
            EXPECT_EQ(*change.attributesBefore, file.mapped().first) << from;
            ASSERT_TRUE(change.attributesAfter.has_value());
            file.mapped().first = *change.attributesAfter;
            if (change.Rewritten()) {
                // The preview tells how many replacements there are, not the resulting text, so a
                // placeholder stands here until the real contents are known.
                file.mapped().second = "(rewritten)";
            }
            file.key() = to;
            // A key that is already there is not overwritten. The moved file would then be absent
            // from the map, which the last comparison can show.
            expected.insert(std::move(file));
        }

        std::vector<std::tuple<std::string, std::string, std::string>> journalRenames;
        std::vector<std::tuple<std::string, std::string, std::size_t>> journalRewrites;
        std::size_t rewriteIndex = 0;
        // Taken by value, as the folder is rewritten below.
        for (JournalRecord record : records) {
            // Records name folders below the start folder; the preview names them whole.
            record.folder = record.folder.empty() ? dir.Path() : dir.Path() + "/" + record.folder;
            switch (record.kind) {
                case JournalRecord::Kind::kRename:
                    journalRenames.emplace_back(record.folder, record.name, record.newName);
                    break;
                case JournalRecord::Kind::kContents: {
                    // The count is the one the run reported for that rewrite.
                    const std::size_t count = rewriteIndex < window.rewrites.size()
                                                  ? window.rewrites[rewriteIndex++].second
                                                  : 0;
                    journalRewrites.emplace_back(record.folder, record.name, count);
                    break;
                }
                case JournalRecord::Kind::kAttributes:
                    // The file that ends the run gets its word put back: a record too.
                    EXPECT_GE(attributeFiles.count({record.folder, record.name}) +
                                  endingFiles.count({record.folder, record.name}),
                              1u)
                        << record.folder << "/" << record.name;
                    break;
            }
        }
        // Lists and not sets, so the order of the renames and rewrites has to agree as well.
        EXPECT_EQ(previewRenames, journalRenames);
        EXPECT_EQ(previewRewrites, journalRewrites);

        // Every file of the tree now: names and words as the preview said, contents
        // unchanged but where it said rewritten (which the journal's records confirm).
        auto after = Snapshot(dir);
        for (auto& [path, file] : expected) {
            // Fills the placeholder in when the file is there under the expected path. If it is
            // not, the placeholder stays and the comparison below fails.
            if (file.second == "(rewritten)" && after.count(path) == 1) {
                file.second = after[path].second;
            }
        }
        EXPECT_EQ(after, expected);
    }
}

// The window's run ends at its first error: no file the preview lists after the first file
// that ends the run is touched (renamed, rewritten, or given another attribute word).
TEST(PreviewTest, TheWindowsRunStopsWhereThePreviewSaysItWould) {
    // Counts the seeds whose run was cut short, for the check after the loop.
    int stopped = 0;
    for (unsigned seed = 1; seed <= 40; ++seed) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        std::mt19937 random(seed);
        TempDir dir;
        BuildRandomTree(dir, random);
        SettingsSnapshot settings = RandomSettings(dir, random);
        const auto before = Snapshot(dir);
        const std::vector<PlannedChange> preview = PreviewEntries(settings);

        FakeWindow window;  // FileFailed ends the run, as the window's does
        // The run gets a copy, so `settings` can be printed as drawn if the check below fails.
        SettingsSnapshot applied = settings;
        const RunEnd end = RunReplace(applied, window);
        const auto firstEnd = std::find_if(preview.begin(), preview.end(),
                                           [](const PlannedChange& c) { return c.EndsRun(); });
        // Checked in both directions: an end in the preview must make the run fail, and without
        // one the run must get to its end.
        EXPECT_EQ(end, firstEnd == preview.end() ? RunEnd::kDone : RunEnd::kFailed)
            << window.lastError << " " << settings.nameSearch << " " << settings.nameReplacement;
        if (firstEnd == preview.end()) {
            continue;
        }
        ++stopped;
        const auto after = Snapshot(dir);
        // Files before the stop may well have changed and are not looked at here.
        for (auto change = firstEnd + 1; change != preview.end(); ++change) {
            if (change->IsFolderProblem()) {
                continue;
            }
            const std::string path = JoinPath(change->folder, change->oldName);
            // The file must still be found under its old name, and the next check compares its
            // word and contents. ASSERT is needed because at() would throw for a missing path.
            ASSERT_EQ(after.count(path), 1u) << path << " was renamed";
            EXPECT_EQ(after.at(path), before.at(path)) << path << " was changed";
        }
    }
    // Without this the test would pass even if no seed ever led to a stop and the checks above
    // were never reached.
    EXPECT_GT(stopped, 0);  // the trees do make the run stop
}

// While a content rewrite waits for its group, the files after it go through their Clear
// step; when the waiting file's rename then fails and ends the run, the run puts their
// words back, so the preview's "the run would stop at a.txt" holds for attributes too.
TEST(PreviewTest, AFileAfterTheOneThatEndsTheRunKeepsItsAttributeWord) {
    TempDir dir;
    dir.Write("a.txt", "x");
    dir.Write("b.txt", "none");
    dir.Write("c.txt", "x");
    // System and archive. The Clear step below would turn this into 0x04, so finding 0x24 at the
    // end shows that the word is whole again.
    test::SetStoredAttribute(dir / "b.txt", "0x24");
    SettingsSnapshot settings = SettingsFor(dir);
    settings.nameSearch = "a";
    settings.nameReplacement = "b";
    settings.contentSearch = "x";
    settings.contentReplacement = "y";
    settings.attributes = AttributeEdit{0, platform::kAttrArchive};
    const std::vector<PlannedChange> preview = PreviewEntries(settings);
    ASSERT_FALSE(preview.empty());
    // Depends on b.txt being there: a.txt has contents to rewrite and a name it cannot get, which
    // is the mix this test is about.
    ASSERT_TRUE(preview.front().EndsRun());  // a.txt cannot become b.txt

    FakeWindow window;
    EXPECT_EQ(RunReplace(settings, window), RunEnd::kFailed);
    EXPECT_EQ(platform::ReadAttributes(dir / "b.txt"), std::uint16_t{0x24});
    // c.txt has a match too and comes after the stop, so its contents must be the old ones.
    EXPECT_EQ(ReadFile(dir / "c.txt"), "x");
}

// On a file system where no keep folder can be made, a large file's rewrite cannot be
// undone, and the preview of a journaled run says so before the run; a small one is copied.
TEST(PreviewTest, NamesARewriteThatCouldNotBeUndone) {
    TempDir dir;
    TempDir runs;
    // Declared after `dir` and so destroyed before it, which keeps the folder under the mount in
    // place until the mount object is gone.
    const TmpfsMount tmpfs = MountTmpfs(dir.MakeDir("mnt"));
    if (!tmpfs.error.empty()) {
        GTEST_SKIP() << tmpfs.error;
    }
    // A plain file takes the name, so no folder can be created there.
    dir.Write("mnt/.quendal-0", "a file where the keep folder would go");
    // Three bytes above the limit for copying, while small.txt is far below it. That alone
    // separates the two, as both hold one match.
    dir.Write("mnt/data/large.txt", "foo" + std::string(kCopyLimit, 'x'));
    dir.Write("mnt/data/small.txt", "foo");
    SettingsSnapshot settings;
    settings.startFolder = dir / "mnt/data";
    settings.contentSearch = "foo";
    settings.contentReplacement = "bar";
    // The second argument is the folder for journals; passing it makes this the preview of a run
    // that is meant to be undone later.
    EXPECT_THAT(Describe(PreviewEntries(settings, runs.Path()), dir / "mnt/data"),
                ElementsAre(". large.txt x1 [cannot be undone: there is no place to keep its "
                            "original]",
                            ". small.txt x1"));
    EXPECT_THAT(Describe(PreviewEntries(settings), dir / "mnt/data"),
                ElementsAre(". large.txt x1", ". small.txt x1"));  // no journal, no question
    // Asking about undo must not leave a journal or anything else in that folder.
    EXPECT_THAT(runs.Tree(), IsEmpty());
}

}  // namespace
}  // namespace quendal
