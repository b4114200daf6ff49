// The journal and undo of quendal-batch on real trees: a run followed by --undo must give
// back the tree exactly (names, bytes, permission bits, attribute words, modification
// times), whatever the run did and wherever it stopped; undo never overwrites what the
// run did not write.
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "cli/batch.h"
#include "cli/options.h"
#include "platform/fault.h"
#include "run/journal.h"
#include "run/recovery.h"
#include "run/undo.h"
#include "tests/cli/child_process.h"
#include "tests/cli/string_console.h"
#include "tests/cli/undo_fixture.h"
#include "tests/support/temp_dir.h"

namespace quendal::test {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using namespace std::string_literals;
using platform::Folder;
using platform::Result;

// ---- Random trees and settings ----

std::string Pick(std::mt19937& random, const std::vector<std::string>& choices) {
    return choices[std::uniform_int_distribution<std::size_t>(0, choices.size() - 1)(random)];
}

bool Chance(std::mt19937& random, double p) {
    return std::bernoulli_distribution(p)(random);
}

void BuildRandomTree(std::mt19937& random, const TempDir& dir, const std::string& folder,
                     int depth) {
    const std::vector<std::string> stems = {
        "a",   "Ab",  "foo bar", "x%y",       "\xC3\xA9t\xC3\xA9",
        "MiX", "a.b", "tab\tx",  "\xFF\x01z", "copy"};
    const std::vector<std::string> extensions = {".txt", ".TXT", ".md", ""};
    const std::vector<std::string> texts = {"foo", "FOO",    "Foo bar\n", "\x00\xFF"s,
                                            "xyz", "foofoo", "\n"};
    // Stored words in every form: text, text with its NUL, Samba's binary versions 5 (empty
    // head) and 3 (text head, fields moved when the head's length changes), and junk.
    const std::vector<std::string> words = {
        "",
        "0x0",
        "0x20",
        "0x22",
        "0x4",
        "0x26",
        "0x21\0"s,
        "\0\0\5\0\5\0\0\0\x11\0\0\0\x23\0\0\0\1\2\3\4\5\6\7\x08"s,
        "0x2\0\3\0\3\0\x11\0\0\0\2\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0"
        "\0\0\0\0\1\2\3\4\5\6\7\x08\0\0\0\0\0\0\0\0"s,
        "junk"};
    const mode_t modes[] = {0644, 0664, 0600, 0444, 0755};
    std::set<std::string> used;
    const int files = std::uniform_int_distribution<int>(1, 8)(random);
    for (int i = 0; i < files; ++i) {
        std::string name = (Chance(random, 0.15) ? "." : "") + Pick(random, stems) +
                           std::to_string(i % 3) + Pick(random, extensions);
        if (!used.insert(name).second) {
            continue;
        }
        std::string contents;
        const int pieces = std::uniform_int_distribution<int>(0, 30)(random);
        for (int p = 0; p < pieces; ++p) {
            contents += Pick(random, texts);
        }
        const std::string path = dir.Write(folder + name, contents);
        const std::string word = Pick(random, words);
        if (!word.empty()) {
            SetStoredAttribute(path, word);
        }
        SetMode(path, modes[std::uniform_int_distribution<int>(0, 4)(random)]);
    }
    if (depth < 2) {
        const int subfolders = std::uniform_int_distribution<int>(0, 2)(random);
        for (int s = 0; s < subfolders; ++s) {
            const std::string sub = folder + "Sub " + std::to_string(s) + "/";
            dir.MakeDir(sub);
            BuildRandomTree(random, dir, sub, depth + 1);
        }
    }
}

std::vector<std::string> RandomSettings(std::mt19937& random, const std::string& root) {
    std::vector<std::string> args = {"-q", "-l", root};
    if (Chance(random, 0.25)) {
        // Patterns: groups, counters, several pairs at once.
        const std::string pair = Pick(
            random, {"^(.)(.*)$|$2$1", "(\\d)|${n:1:1:3}-$1", "o+|[$0]", "\\.(\\w+)$|\\U.x$1"});
        const std::size_t bar = pair.find('|');
        args.insert(args.end(),
                    {"--regex", "--replace", pair.substr(0, bar), "--with", pair.substr(bar + 1)});
    } else if (Chance(random, 0.5)) {
        args.insert(args.end(),
                    {"--replace", Pick(random, {"a", "foo", "%", "\xC3\xA9", "0"}), "--with",
                     Pick(random, {"Z", "", "q%q", "Long name part", "${n}"})});
        if (Chance(random, 0.3)) {
            args.insert(args.end(), {"--replace", "1", "--with", "a"});
        }
    }
    args.insert(args.end(), {"--case", Pick(random, {"keep", "lower", "upper", "title"})});
    const std::string bits = Pick(random, {"", "r", "h", "a", "s", "rh", "as", "rhas"});
    std::string set, clear;
    for (const char bit : bits) {
        (Chance(random, 0.5) ? set : clear) += bit;
    }
    if (!set.empty()) {
        args.insert(args.end(), {"--set", set});
    }
    if (!clear.empty()) {
        args.insert(args.end(), {"--clear", clear});
    }
    if (Chance(random, 0.2)) {
        const std::string pair =
            Pick(random, {"(f)(o+)|$2$1", "(?m)^(.*)$|<$1>", "\\s+|", "(?i)b(a)r|\\U$1"});
        const std::size_t bar = pair.find('|');
        args.insert(args.end(), {"--in-file-regex", "--replace-in-file", pair.substr(0, bar),
                                 "--with-in-file", pair.substr(bar + 1)});
    } else if (Chance(random, 0.7)) {
        args.insert(args.end(), {"--replace-in-file", Pick(random, {"foo", "FOO", "\n"}),
                                 "--with-in-file", Pick(random, {"bar!", "", "foofoo", "\r\n"})});
        if (Chance(random, 0.3)) {
            args.insert(args.end(), {"--replace-in-file", "bar", "--with-in-file", "foo"});
        }
    }
    if (Chance(random, 0.3)) {
        args.push_back("--in-file-case-sensitive");
    }
    if (Chance(random, 0.6)) {
        args.push_back("-s");
    }
    if (Chance(random, 0.2)) {
        args.insert(args.end(), {"-n", "*.txt"});
    }
    return args;
}

TEST_F(UndoTest, RandomRunsAreUndoneExactly) {
    int changedTrees = 0;
    for (unsigned seed = 1; seed <= 40; ++seed) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        std::mt19937 random(seed);
        TempDir tree;
        BuildRandomTree(random, tree, "", 0);
        const auto before = Snapshot(tree.Path(), true);
        const std::vector<std::string> args = RandomSettings(random, tree.Path());
        // The dry run with its diffs changes nothing.
        std::vector<std::string> dry(args.begin() + 1, args.end());  // without -q
        dry.insert(dry.end(), {"--dry-run", "--diff"});
        const int previewed = Batch(dry);
        EXPECT_TRUE(previewed == cli::kExitDone || previewed == cli::kExitError) << console.err;
        EXPECT_EQ(Snapshot(tree.Path(), true), before);
        // A run may end on an error (a read-only file to rewrite, a name taken): what it
        // did up to there is undone all the same.
        const int ran = Batch(args);
        EXPECT_TRUE(ran == cli::kExitDone || ran == cli::kExitError) << console.err;
        changedTrees += Snapshot(tree.Path(), true) != before ? 1 : 0;
        const std::vector<RunJournal> runs = ListRuns(RunsPath());
        if (runs.empty() || runs.back().undone) {
            // A run that recorded nothing leaves no journal: it changed nothing.
            EXPECT_EQ(Snapshot(tree.Path(), true), before);
            continue;
        }
        EXPECT_EQ(Batch({"--undo"}), cli::kExitDone) << console.err;
        EXPECT_EQ(Snapshot(tree.Path(), true), before);
    }
    EXPECT_GT(changedTrees, 20);  // the settings did change most trees
}

TEST_F(UndoTest, UndoSkipsWhatChangedSinceTheRunAndUndoesTheRest) {
    dir.Write("kept.txt", "foo 1");
    dir.Write("edited.txt", "foo 2");
    dir.Write("moved.txt", "3");
    dir.Write("attrs.txt", "4");
    dir.Write("deleted.txt", "foo 5");
    ASSERT_EQ(Batch({"-q", "-l", dir.Path(), "--replace-in-file", "foo", "--with-in-file", "bar",
                     "--replace", "moved", "--with", "gone", "--set", "h"}),
              cli::kExitDone);
    // After the run: one rewritten file edited again, the renamed file's old name taken,
    // one attribute word changed again, one file deleted.
    dir.Write("edited.txt", "bar 2, and the user's own edit");
    dir.Write("moved.txt", "a new file under the old name");
    SetStoredAttribute(dir / "attrs.txt", "0x4");
    ASSERT_EQ(unlink((dir / "deleted.txt").c_str()), 0);

    EXPECT_EQ(Batch({"--undo"}), cli::kExitError);
    EXPECT_THAT(console.err,
                HasSubstr(dir / "deleted.txt" + ": not undone: deleted since the run"));
    EXPECT_THAT(console.err, HasSubstr(dir / "edited.txt" + ": not undone: changed since the run"));
    EXPECT_THAT(console.err,
                HasSubstr(dir / "gone.txt" + ": not undone: its old name moved.txt is taken"));
    EXPECT_THAT(console.err, HasSubstr(dir / "attrs.txt" + ": not undone: its attributes changed"));
    EXPECT_THAT(console.err, HasSubstr("5 skipped"));  // deleted.txt: its word and contents
    EXPECT_EQ(ReadFile(dir / "kept.txt"), "foo 1");
    EXPECT_EQ(StoredAttribute(dir / "kept.txt"), std::nullopt);
    EXPECT_EQ(ReadFile(dir / "edited.txt"), "bar 2, and the user's own edit");
    EXPECT_EQ(ReadFile(dir / "moved.txt"), "a new file under the old name");
    EXPECT_EQ(ReadFile(dir / "gone.txt"), "3");
    EXPECT_EQ(StoredAttribute(dir / "attrs.txt"), "0x4");

    // The run is marked undone: a plain --undo finds nothing more, --runs says so.
    EXPECT_EQ(Batch({"--undo"}), cli::kExitError);
    EXPECT_THAT(console.err, HasSubstr("no run to undo"));
    EXPECT_EQ(Batch({"--runs"}), cli::kExitDone);
    EXPECT_THAT(console.out, HasSubstr(dir.Path() + "  1 renamed, 3 rewritten, 5 attribute words"
                                                    "  undone"));
}

// A folder's modification time goes back with the last change in it taken back; it stays
// where a change in the folder stays, or where the folder changed since the run.
TEST_F(UndoTest, FoldersGetTheirTimesBackWhereAllTheirChangesAreTakenBack) {
    struct Case {
        const char* name;
        const char* afterRun;  // what happens in folder "b" between the run and the undo
        bool timeBack;         // whether "b" gets its old time back
    };
    const Case cases[] = {
        {"every change taken back", "", true},
        {"a renamed file replaced since, the folder's time put back", "replace", false},
        {"a file added to the folder since", "add", false},
    };
    for (const Case& each : cases) {
        SCOPED_TRACE(each.name);
        TempDir tree;
        tree.Write("a/foo 1.txt", "1");
        tree.Write("b/foo 2.txt", "2");
        tree.Write("b/foo 3.txt", "3");
        constexpr std::int64_t kOld = 1'000'000'000;  // 2001: no run moves a time back there
        for (const char* folder : {"a", "b"}) {
            const struct timespec times[2] = {{0, UTIME_OMIT}, {kOld, 5}};
            ASSERT_EQ(utimensat(AT_FDCWD, (tree / folder).c_str(), times, 0), 0);
        }
        ASSERT_EQ(Batch({"-q", "-l", tree.Path(), "-s", "--replace", "foo", "--with", "bar"}),
                  cli::kExitDone);
        struct stat ran;
        ASSERT_EQ(stat((tree / "b").c_str(), &ran), 0);
        if (std::string(each.afterRun) == "replace") {
            // Its rename stays, though the folder's time says nothing happened since.
            // (made before the run's file goes, so that it cannot take its inode number)
            tree.Write("b/other", "another file");
            ASSERT_EQ(rename((tree / "b/other").c_str(), (tree / "b/bar 3.txt").c_str()), 0);
            const struct timespec times[2] = {{0, UTIME_OMIT}, ran.st_mtim};
            ASSERT_EQ(utimensat(AT_FDCWD, (tree / "b").c_str(), times, 0), 0);
        } else if (std::string(each.afterRun) == "add") {
            tree.Write("b/new.txt", "another program's file");
        }
        const int undone = Batch({"--undo"});
        EXPECT_TRUE(undone == cli::kExitDone || undone == cli::kExitError) << console.err;
        struct stat a;
        struct stat b;
        ASSERT_EQ(stat((tree / "a").c_str(), &a), 0);
        ASSERT_EQ(stat((tree / "b").c_str(), &b), 0);
        EXPECT_EQ(a.st_mtim.tv_sec, kOld);
        EXPECT_EQ(a.st_mtim.tv_nsec, 5);
        EXPECT_EQ(b.st_mtim.tv_sec == kOld && b.st_mtim.tv_nsec == 5, each.timeBack);
        EXPECT_EQ(ReadFile(tree / "a/foo 1.txt"), "1");
    }
}

// Undo renames until the second one fails with an I/O error (the hook of platform/fault.h).
int undoRenames = 0;
std::error_code FailTheSecondRename(platform::FaultPoint point) {
    if (point != platform::FaultPoint::kRename || ++undoRenames != 2) {
        return {};
    }
    return make_error_code(platform::Errc::kIoDevice);
}

// quendal-batch tells a change it could not put back (an error) apart from one it left
// because its file changed since the run (skipped), as the window does.
TEST_F(UndoTest, TheSummaryLineTellsErrorsApartFromChangesSkipped) {
    for (const char* name : {"f0.txt", "f1.txt", "f2.txt", "f3.txt", "f4.txt", "f5.txt"}) {
        dir.Write(name, "x");
    }
    ASSERT_EQ(Batch({"-q", "-l", dir.Path(), "--case", "upper"}), cli::kExitDone);
    ASSERT_EQ(rename((dir / "F0.TXT").c_str(), (dir / "other.txt").c_str()), 0);
    undoRenames = 0;
    platform::SetFaultHook(&FailTheSecondRename);
    const int exit = Batch({"--undo"});
    platform::SetFaultHook(nullptr);

    EXPECT_EQ(exit, cli::kExitError);
    EXPECT_THAT(console.err, HasSubstr(" undone: 4 changes taken back, 1 skipped, 1 errors\n"));
}

// How far an undo is, told before each change and once after the last: the changes it goes
// through, how many it went through, and what it did so far. A change left because putting
// it back failed counts as skipped and as failed; one whose file changed since, as skipped.
TEST_F(UndoTest, TheUndoTellsHowFarItIsBeforeEachChangeAndAfterTheLast) {
    for (const char* name : {"f0.txt", "f1.txt", "f2.txt", "f3.txt", "f4.txt", "f5.txt"}) {
        dir.Write(name, "x");
    }
    ASSERT_EQ(Batch({"-q", "-l", dir.Path(), "--case", "upper"}), cli::kExitDone);
    ASSERT_EQ(rename((dir / "F0.TXT").c_str(), (dir / "other.txt").c_str()), 0);
    const std::optional<RunJournal> run = LatestRunToUndo(RunsPath());
    ASSERT_TRUE(run.has_value());

    struct Told {
        std::size_t total, done, undone, skipped, failed;
        bool operator==(const Told&) const = default;
    };
    std::vector<Told> told;
    std::vector<std::string> warned;
    undoRenames = 0;
    platform::SetFaultHook(&FailTheSecondRename);
    const UndoOutcome outcome = UndoRun(
        RunsPath(), *run,
        [&](const std::string& path, const std::string& why) {
            warned.push_back(path + ": " + why);
        },
        false,
        [&](const UndoProgress& p) {
            told.push_back(
                {p.total, p.done, p.outcome.undone, p.outcome.skipped, p.outcome.failed});
            return false;
        });
    platform::SetFaultHook(nullptr);

    // Last change first: F5 back, F4 fails, F3 to F1 back, F0 was renamed since the run.
    EXPECT_EQ(told, (std::vector<Told>{{6, 0, 0, 0, 0},
                                       {6, 1, 1, 0, 0},
                                       {6, 2, 1, 1, 1},
                                       {6, 3, 2, 1, 1},
                                       {6, 4, 3, 1, 1},
                                       {6, 5, 4, 1, 1},
                                       {6, 6, 4, 2, 1}}));
    EXPECT_EQ(outcome.undone, 4u);
    EXPECT_EQ(outcome.skipped, 2u);
    EXPECT_EQ(outcome.failed, 1u);
    EXPECT_EQ(warned, (std::vector<std::string>{
                          dir / "F4.TXT" + ": input/output error",
                          dir / "F0.TXT" + ": renamed, replaced or deleted since the run"}));
    EXPECT_EQ(dir.Tree(), (std::vector<std::string>{"F4.TXT", "f1.txt", "f2.txt", "f3.txt",
                                                    "f5.txt", "other.txt"}));
}

TEST_F(UndoTest, UndoOfANamedRunAndOfTheMostRecentOne) {
    dir.Write("a.txt", "1");
    ASSERT_EQ(Batch({"-q", "-l", dir.Path(), "--replace", "a", "--with", "b"}), cli::kExitDone);
    ASSERT_EQ(Batch({"-q", "-l", dir.Path(), "--replace", "b", "--with", "c"}), cli::kExitDone);
    ASSERT_EQ(Batch({"-q", "-l", dir.Path(), "--no-journal", "--replace", "c", "--with", "d"}),
              cli::kExitDone);
    const std::vector<RunJournal> runs = ListRuns(RunsPath());
    ASSERT_EQ(runs.size(), 2u);  // --no-journal keeps none

    // The first run's rename cannot be taken back while its file is under another name.
    EXPECT_EQ(Batch({"--undo", runs[0].id}), cli::kExitError);
    EXPECT_THAT(console.err, HasSubstr("renamed, replaced or deleted since the run"));
    EXPECT_EQ(Batch({"-q", "-l", dir.Path(), "--no-journal", "--replace", "d", "--with", "c"}),
              cli::kExitDone);
    EXPECT_EQ(Batch({"--undo"}), cli::kExitDone);  // the second run: c -> b
    EXPECT_EQ(dir.Tree(), std::vector<std::string>{"b.txt"});
    EXPECT_EQ(Batch({"--undo=" + runs[0].id}), cli::kExitDone);  // tried again: b -> a
    EXPECT_EQ(dir.Tree(), std::vector<std::string>{"a.txt"});
    EXPECT_EQ(Batch({"--undo", "no-such-run"}), cli::kExitError);
    EXPECT_THAT(console.err, HasSubstr("no run no-such-run is kept"));
}

TEST_F(UndoTest, KeepsTheLastTenRunsAndRemovesTheOriginalsOfOlderOnes) {
    dir.Write("f.txt", "0");
    for (int i = 0; i < 12; ++i) {
        ASSERT_EQ(Batch({"-q", "-l", dir.Path(), "--replace-in-file", std::to_string(i),
                         "--with-in-file", std::to_string(i + 1)}),
                  cli::kExitDone);
    }
    const std::vector<RunJournal> runs = ListRuns(RunsPath());
    ASSERT_EQ(runs.size(), kKeptRuns);
    std::set<std::string> keepFolders;
    for (const auto& entry : fs::directory_iterator(RunsPath())) {
        if (entry.path().extension() == ".keep") {
            keepFolders.insert(entry.path().stem().string());
        }
    }
    std::set<std::string> ids;
    for (const RunJournal& run : runs) {
        ids.insert(run.id);
    }
    EXPECT_EQ(keepFolders, ids);  // the two oldest runs went with their originals
    // Undoing the kept runs one by one, newest first, walks the file back.
    for (int i = 0; i < 10; ++i) {
        ASSERT_EQ(Batch({"--undo"}), cli::kExitDone) << console.err;
    }
    EXPECT_EQ(ReadFile(dir / "f.txt"), "2");
}

TEST_F(UndoTest, ALockedRunIsNeitherUndoneNorRemoved) {
    // A run still at work (or an undo of it) holds its journal's lock; here the test holds
    // it, as a paused run would.
    dir.Write("f.txt", "0");
    ASSERT_EQ(Batch({"-q", dir.Path(), "--replace-in-file", "0", "--with-in-file", "1"}),
              cli::kExitDone);
    const std::vector<RunJournal> first = ListRuns(RunsPath());
    ASSERT_EQ(first.size(), 1u);
    const std::string journalPath = RunsPath() + "/" + first.front().id + ".journal";
    // What the journal says, without the space its holder reserves (zero bytes).
    auto journalText = [&journalPath] {
        std::string text = ReadFile(journalPath).value_or("");
        text.erase(text.find_last_not_of('\0') + 1);
        return text;
    };
    const std::string journalBefore = journalText();
    {
        const JournalFile held(RunsPath(), first.front().id, false);
        EXPECT_TRUE(RunLocked(RunsPath(), first.front().id));
        EXPECT_EQ(Batch({"--undo"}), cli::kExitError);
        EXPECT_THAT(console.err, HasSubstr("is still at work, or being undone"));
        EXPECT_EQ(ReadFile(dir / "f.txt"), "1");      // nothing taken back
        EXPECT_TRUE(journalText() == journalBefore);  // nor the journal cut

        // Retention passes over it: ten more runs, and it is still kept.
        for (int i = 1; i <= 10; ++i) {
            ASSERT_EQ(Batch({"-q", dir.Path(), "--replace-in-file", std::to_string(i),
                             "--with-in-file", std::to_string(i + 1)}),
                      cli::kExitDone);
        }
        EXPECT_TRUE(ReadRun(RunsPath(), first.front().id).has_value());
    }
    EXPECT_FALSE(RunLocked(RunsPath(), first.front().id));
    ASSERT_EQ(Batch({"--undo", first.front().id}), cli::kExitError);  // its file changed since
    EXPECT_THAT(console.err, HasSubstr("not undone"));
}

TEST_F(UndoTest, AKilledRunIsUndoneAsFarAsItGot) {
    constexpr int kFiles = 600;
    for (int i = 0; i < kFiles; ++i) {
        dir.Write("a_name_long_enough_to_fill_the_output_pipe_early_" + std::to_string(10000 + i) +
                      ".txt",
                  "alpha " + std::to_string(i));
    }
    const auto before = Snapshot(dir.Path());
    TempDir scratch;
    {
        Child child({"-v", "-l", dir.Path(), "--replace-in-file", "alpha", "--with-in-file",
                     "omega", "--case", "upper", "--set", "a"},
                    scratch / "stderr.txt");
        // Nobody reads the change lines: the run blocks on its full output in the middle,
        // and is killed there.
        ASSERT_TRUE(child.WaitForFullOutput(std::chrono::minutes(5)));
        child.Signal(SIGKILL);
        EXPECT_EQ(child.Wait(), -1);
    }
    const auto killed = Snapshot(dir.Path());
    EXPECT_NE(killed, before);
    const std::vector<RunJournal> runs = ListRuns(RunsPath());
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_FALSE(runs[0].records.empty());

    const Finished undo = RunProgram(scratch, {"--undo"});
    EXPECT_EQ(undo.code, cli::kExitDone) << undo.err;
    EXPECT_EQ(Snapshot(dir.Path()), before);
}

// A stop signal to an undo in the middle of its work. The run renamed kFiles files; the
// half it renamed first (undone last) were moved out of the tree since, so that the undo,
// once it has taken back the other half, warns about each of them on its standard error.
// The test stops reading at the first warning: the undo blocks on the full pipe, mid-way,
// until the signal has come. It stops before its next change, says so with the signal's
// exit status, and records what it took back; with the files moved back, a second undo
// takes back the rest and gives back the tree exactly.
struct UndoStopSignal {
    int signal;
    int exitCode;
};

void PrintTo(const UndoStopSignal& s, std::ostream* out) {
    *out << strsignal(s.signal);
}

class UndoStopTest : public UndoTest, public ::testing::WithParamInterface<UndoStopSignal> {};

TEST_P(UndoStopTest, StopsBetweenTwoChangesAndASecondUndoTakesBackTheRest) {
    // Their warnings, some 110 bytes each, are more than twice what a pipe holds (64 KiB).
    constexpr int kFiles = 3000;
    constexpr int kMoved = kFiles / 2;  // the first renamed, undone last
    auto name = [](const char* stem, int i) {
        return std::string(stem) + "_" + std::to_string(10000 + i) + ".txt";
    };
    for (int i = 0; i < kFiles; ++i) {
        dir.Write(name("item", i), "file " + std::to_string(i));
    }
    const auto before = Snapshot(dir.Path());
    ASSERT_EQ(Batch({"-q", "-l", dir.Path(), "--replace", "item", "--with", "done"}),
              cli::kExitDone);
    const std::vector<RunJournal> runs = ListRuns(RunsPath(), false);
    ASSERT_EQ(runs.size(), 1u);
    const std::string id = runs[0].id;
    TempDir aside;
    for (int i = 0; i < kMoved; ++i) {
        fs::rename(dir / name("done", i), aside / name("done", i));
    }

    ChildSetup setup;  // standard error comes through the pipe the test reads
    Child undo({"--undo"}, setup);
    std::string err;
    while (err.find(": not undone: ") == std::string::npos) {
        const std::string more = undo.ReadSome();
        ASSERT_FALSE(more.empty()) << "the undo ended without a warning:\n" << err;
        err += more;
    }
    undo.Signal(GetParam().signal);
    err += undo.ReadAll();
    EXPECT_EQ(undo.Wait(), GetParam().exitCode) << err;

    std::size_t warnings = 0;
    for (const std::string& line : Lines(err)) {
        warnings += line.find(": not undone: renamed, replaced or deleted since the run") !=
                            std::string::npos
                        ? 1
                        : 0;
    }
    EXPECT_GE(warnings, 1u);
    EXPECT_LT(warnings, static_cast<std::size_t>(kMoved)) << "the undo went to its end";
    EXPECT_THAT(err, HasSubstr("run " + id + " undo stopped: " + std::to_string(kFiles - kMoved) +
                               " changes taken back, " + std::to_string(warnings) +
                               " skipped; quendal-batch --undo " + id + " takes back the rest\n"));
    std::vector<std::string> takenBack;
    for (int i = kMoved; i < kFiles; ++i) {
        takenBack.push_back(name("item", i));
    }
    EXPECT_EQ(dir.Tree(), takenBack);
    const std::optional<RunJournal> stopped = ReadRun(RunsPath(), id);
    ASSERT_TRUE(stopped);
    EXPECT_FALSE(stopped->undone);
    EXPECT_EQ(stopped->undoneRecords.size(), static_cast<std::size_t>(kFiles - kMoved));

    for (int i = 0; i < kMoved; ++i) {
        fs::rename(aside / name("done", i), dir / name("done", i));
    }
    TempDir scratch;
    const Finished again = RunProgram(scratch, {"--undo"});
    EXPECT_EQ(again.code, cli::kExitDone) << again.err;
    EXPECT_EQ(again.err, "run " + id + " undone: " + std::to_string(kMoved) +
                             " changes taken back, 0 skipped\n");
    EXPECT_EQ(Snapshot(dir.Path()), before);
    const std::optional<RunJournal> finished = ReadRun(RunsPath(), id);
    ASSERT_TRUE(finished);
    EXPECT_TRUE(finished->undone);
}

INSTANTIATE_TEST_SUITE_P(Signals, UndoStopTest,
                         ::testing::Values(UndoStopSignal{SIGINT, 130},
                                           UndoStopSignal{SIGTERM, 143},
                                           UndoStopSignal{SIGHUP, 129}),
                         [](const ::testing::TestParamInfo<UndoStopSignal>& info) {
                             return std::string(sigabbrev_np(info.param.signal));
                         });

TEST_F(UndoTest, ATornLastLineOfTheJournalIsIgnored) {
    dir.Write("a.txt", "foo");
    ASSERT_EQ(Batch({"-q", "-l", dir.Path(), "--replace", "a", "--with", "b"}), cli::kExitDone);
    const std::vector<RunJournal> runs = ListRuns(RunsPath());
    ASSERT_EQ(runs.size(), 1u);
    {
        std::ofstream journal(RunsPath() + "/" + runs[0].id + ".journal", std::ios::app);
        journal << "R 9 /x a b 1";  // cut off by a crash
    }
    ASSERT_EQ(Batch({"--undo"}), cli::kExitDone) << console.err;
    EXPECT_EQ(dir.Tree(), std::vector<std::string>{"a.txt"});
    // The undo's own lines do not run on from the torn one.
    const std::optional<RunJournal> undone = ReadRun(RunsPath(), runs[0].id);
    ASSERT_TRUE(undone);
    EXPECT_TRUE(undone->undone);
    EXPECT_TRUE(undone->problems.empty());
}

TEST(JournalFieldTest, EscapingKeepsEveryByteAndNoSeparator) {
    std::string all;
    for (int byte = 0; byte < 256; ++byte) {
        all += static_cast<char>(byte);
    }
    for (const std::string& text :
         {all, std::string(), std::string("%"), std::string("a b\nc"), std::string("100%25")}) {
        const std::string field = EscapeField(text);
        EXPECT_EQ(field.find_first_of(" \n\r\t"), std::string::npos);
        EXPECT_EQ(UnescapeField(field), text);
    }
    EXPECT_EQ(EscapeField("a b%"), "a%20b%25");
    for (const char* bad : {"", "%4", "%G0", "ab%"}) {
        EXPECT_EQ(UnescapeField(bad), std::nullopt) << bad;
    }
}

TEST(UndoOptionsTest, UndoTakesAnOptionalRun) {
    const std::pair<std::vector<std::string>, std::string> cases[] = {
        {{"--undo"}, ""},
        {{"--undo", "123-4"}, "123-4"},
        {{"--undo=123-4"}, "123-4"},
        {{"--undo", "-q"}, ""},
    };
    for (const auto& [args, run] : cases) {
        const cli::CommandLine line = cli::ParseCommandLine(args);
        EXPECT_EQ(line.command, cli::Command::kRun);
        EXPECT_TRUE(line.options.undo);
        EXPECT_EQ(line.options.undoRun, run);
    }
    EXPECT_FALSE(cli::ParseCommandLine({"--no-journal"}).options.journal);
    EXPECT_TRUE(cli::ParseCommandLine({"--runs"}).options.listRuns);
    EXPECT_EQ(cli::ParseCommandLine({"--undo", "--runs"}).command, cli::Command::kUsageError);
    for (const char* option : {"--no-journal", "--runs", "--undo [RUN]", "XDG_STATE_HOME"}) {
        EXPECT_THAT(cli::UsageText(), HasSubstr(option));
    }
}

// A journal whose disk fills up ends the run with its own words, not a file's: every
// change before it is journaled and can be undone once there is room again.
TEST_F(UndoTest, AFullJournalDiskEndsTheRunAndWhatWasDoneCanBeUndone) {
    const TmpfsMount tmpfs = MountTmpfs(state.MakeDir("small"), "1200k");
    if (!tmpfs.error.empty()) {
        GTEST_SKIP() << tmpfs.error;
    }
    setenv("XDG_STATE_HOME", tmpfs.path.c_str(), 1);
    // Long names make long records: the journal outgrows its first MiB halfway.
    for (int i = 0; i < 6000; ++i) {
        dir.Write("foo" + std::string(120, 'x') + std::to_string(i));
    }
    EXPECT_EQ(Batch({"-q", "-l", dir.Path(), "--replace", "foo", "--with", "bar"}),
              cli::kExitError);
    EXPECT_THAT(console.err,
                HasSubstr(": cannot write the journal " + tmpfs.path + "/quendal/runs/"));
    EXPECT_THAT(console.err,
                HasSubstr(": no space left on device (--no-journal runs without one)"));
    EXPECT_THAT(console.err, ::testing::Not(HasSubstr("cannot rename")));
    const std::vector<RunJournal> runs = ListRuns(tmpfs.path + "/quendal/runs");
    ASSERT_EQ(runs.size(), 1u);
    ASSERT_GT(runs[0].records.size(), 0u);
    EXPECT_LT(runs[0].records.size(), 6000u);
    // The listing counts the renames made, not those recorded ahead that the run never came
    // to (it could not mark them on the full disk).
    std::vector<std::string> renamed = dir.Tree();
    std::erase_if(renamed, [](const std::string& name) { return name.rfind("bar", 0) != 0; });
    ASSERT_GT(renamed.size(), 0u);
    EXPECT_EQ(Batch({"--runs"}), cli::kExitDone);
    EXPECT_THAT(console.out, HasSubstr("  " + std::to_string(renamed.size()) + " renamed, "));
    // The full state folder does not block the undo: it goes on without recording how far
    // it got, and says so.
    EXPECT_EQ(Batch({"--undo"}), cli::kExitDone) << console.err;
    EXPECT_THAT(console.err, HasSubstr("could not record how far the undo got"));
    const std::vector<std::string> tree = dir.Tree();
    EXPECT_EQ(std::count_if(tree.begin(), tree.end(),
                            [](const std::string& name) { return name.rfind("foo", 0) == 0; }),
              6000);
}

// A run still at work (its journal locked), or one that could not mark what it never came
// to: the listing counts only the changes the journal says were made. Records marked not
// made ("X") are left out, and so are those whose change the disk shows not made: the
// name still holds its file, or a name that a rename not made would have given.
std::string HugeJournalHeader(const std::string& folder, std::string& device);

TEST_F(UndoTest, TheListingCountsOnlyTheChangesMade) {
    for (const char* name : {"a1", "a2", "a3", "a4"}) {
        dir.Write(name, name);
    }
    fs::rename(dir / "a1", dir / "b1");  // the run's first two renames, made
    fs::rename(dir / "a2", dir / "b2");
    std::string device;
    std::string text = HugeJournalHeader(dir.Path(), device);
    const auto rename = [&](int n, const std::string& from, const std::string& to,
                            const std::string& holder) {
        text += "R " + std::to_string(n) + " % " + from + " " + to + " " + device + " " +
                std::to_string(InodeOf(dir / holder)) + "\n";
    };
    rename(1, "a1", "b1", "b1");
    rename(2, "a2", "b2", "b2");
    rename(3, "a3", "b3", "a3");  // recorded ahead, never made
    rename(4, "a4", "b4", "a4");  // marked not made below
    rename(5, "b3", "c3", "a3");  // of the name the third would have given
    text += "X 4\n";
    fs::create_directories(RunsPath());
    const std::string journal = RunsPath() + "/1-1.journal";
    std::ofstream(journal, std::ios::binary) << text;
    // Locked as by the run that writes it: recovery leaves it alone.
    const int held = open(journal.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(held, 0);
    ASSERT_EQ(flock(held, LOCK_EX | LOCK_NB), 0);
    EXPECT_EQ(Batch({"--runs"}), cli::kExitDone) << console.err;
    close(held);
    EXPECT_THAT(console.out, HasSubstr(dir.Path() + "  2 renamed, 0 rewritten, 0 attribute words"));
}

// A tree on a file system of its own keeps its originals at that file system's top, in
// .quendal-<uid>/<run>, linked, not copied.
TEST_F(UndoTest, OriginalsOnAnotherFileSystemAreKeptAtItsTop) {
    const TmpfsMount tmpfs = MountTmpfs(dir.MakeDir("mnt"));
    if (!tmpfs.error.empty()) {
        GTEST_SKIP() << tmpfs.error;
    }
    const std::string& mountPoint = tmpfs.path;
    dir.Write("mnt/data/a.txt", "foo on tmpfs");
    {
        KeepForecast forecast(RunsPath());
        const Result<Folder> data = Folder::Open(dir / "mnt/data");
        const Result<Folder> home = Folder::Open(dir.Path());
        ASSERT_TRUE(data && home);
        EXPECT_TRUE(forecast.CanUndo(*data, kCopyLimit * 100));
        EXPECT_TRUE(forecast.CanUndo(*home, kCopyLimit * 100));
        EXPECT_FALSE(Exists(mountPoint + "/.quendal-0")) << "a forecast writes nothing";
    }
    const ino_t original = InodeOf(dir / "mnt/data/a.txt");
    const auto before = Snapshot(dir / "mnt/data");
    ASSERT_EQ(
        Batch({"-q", "-l", dir / "mnt/data", "--replace-in-file", "foo", "--with-in-file", "bar"}),
        cli::kExitDone)
        << console.err;
    const std::vector<RunJournal> runs = ListRuns(RunsPath());
    ASSERT_EQ(runs.size(), 1u);
    const std::string kept = mountPoint + "/.quendal-0/" + runs[0].id + "/1";
    ASSERT_TRUE(Exists(kept));
    EXPECT_EQ(InodeOf(kept), original);
    EXPECT_EQ(ReadFile(dir / "mnt/data/a.txt"), "bar on tmpfs");

    EXPECT_EQ(Batch({"--undo"}), cli::kExitDone) << console.err;
    EXPECT_EQ(Snapshot(dir / "mnt/data"), before);
    EXPECT_EQ(InodeOf(dir / "mnt/data/a.txt"), original);
    EXPECT_FALSE(Exists(kept));
}

// Where no keep folder can be made on the file's own file system, a small original is
// copied beside the journal and put back from there; a large one cannot be undone, and
// undo says so and leaves the file as the run left it.
TEST_F(UndoTest, WithoutAKeepFolderSmallOriginalsAreCopiedAndLargeOnesCannotBeUndone) {
    const TmpfsMount tmpfs = MountTmpfs(dir.MakeDir("mnt"));
    if (!tmpfs.error.empty()) {
        GTEST_SKIP() << tmpfs.error;
    }
    dir.Write("mnt/.quendal-0", "a file where the keep folder would go");
    dir.Write("mnt/data/small.txt", "foo, small");
    dir.Write("mnt/data/large.txt", "foo" + std::string(kCopyLimit, 'x'));
    SetStoredAttribute(dir / "mnt/data/small.txt", "0x4");
    SetMode(dir / "mnt/data/small.txt", 0640);
    {
        KeepForecast forecast(RunsPath());
        const Result<Folder> data = Folder::Open(dir / "mnt/data");
        ASSERT_TRUE(data);
        EXPECT_TRUE(forecast.CanUndo(*data, 10));
        EXPECT_FALSE(forecast.CanUndo(*data, kCopyLimit + 3));
    }
    ASSERT_EQ(Batch({"-l", dir / "mnt/data", "--replace-in-file", "foo", "--with-in-file", "bar"}),
              cli::kExitDone)
        << console.err;
    // Said while the run goes, and in its summary.
    EXPECT_THAT(console.err, HasSubstr("warning: " + dir / "mnt/data/large.txt" +
                                       ": cannot be undone: its original contents could not "
                                       "be kept"));
    EXPECT_THAT(console.err, HasSubstr("0 errors, 1 not undoable\n"));
    EXPECT_EQ(Batch({"--runs"}), cli::kExitDone);
    EXPECT_THAT(console.out,
                HasSubstr("0 renamed, 2 rewritten, 0 attribute words, 1 not undoable"));

    EXPECT_EQ(Batch({"--undo"}), cli::kExitError);
    EXPECT_THAT(console.err, HasSubstr(dir / "mnt/data/large.txt" +
                                       ": not undone: its original contents could not be kept"));
    EXPECT_EQ(ReadFile(dir / "mnt/data/small.txt"), "foo, small");
    EXPECT_EQ(StoredAttribute(dir / "mnt/data/small.txt"), "0x4");
    EXPECT_EQ(ModeOf(dir / "mnt/data/small.txt") & 07777, 0640u);
    EXPECT_EQ(ReadFile(dir / "mnt/data/large.txt"), "bar" + std::string(kCopyLimit, 'x'));
    EXPECT_EQ(dir.Tree(), (std::vector<std::string>{"mnt/", "mnt/.quendal-0", "mnt/data/",
                                                    "mnt/data/large.txt", "mnt/data/small.txt"}));
}

// Putting a copied original back never touches a file of the user's that has the name a
// copy might have, and an undo killed right after the copy took the file's place (before it
// could record so or remove the kept copy) is finished by the next without a word.
TEST_F(UndoTest, ACopiedBackOriginalIsFinishedByTheNextUndoAndLookAlikeNamesAreLeftAlone) {
    const TmpfsMount tmpfs = MountTmpfs(dir.MakeDir("mnt"));
    if (!tmpfs.error.empty()) {
        GTEST_SKIP() << tmpfs.error;
    }
    dir.Write("mnt/.quendal-0", "a file where the keep folder would go");
    dir.Write("mnt/data/small.txt", "foo, small");
    dir.Write("mnt/data/.quendal-undo-1.tmp", "the user's own");
    const auto before = Snapshot(dir / "mnt/data");
    ASSERT_EQ(Batch({"-q", "-l", dir / "mnt/data", "-n", "small.txt", "--replace-in-file", "foo",
                     "--with-in-file", "bar"}),
              cli::kExitDone)
        << console.err;
    const std::string id = ListRuns(RunsPath()).at(0).id;
    const Forked killed = RunForked([this]() -> std::string {
        platform::SetFaultHook([](platform::FaultPoint point) -> std::error_code {
            if (point == platform::FaultPoint::kDelete) {
                _exit(0);  // the copy is in place; its kept copy not yet removed
            }
            return {};
        });
        (void)Batch({"-q", "--undo"});
        _exit(3);
    });
    ASSERT_EQ(killed.code, 0) << "not killed there";
    EXPECT_EQ(ReadFile(dir / "mnt/data/small.txt"), "foo, small");
    EXPECT_EQ(ReadFile(dir / "mnt/data/.quendal-undo-1.tmp"), "the user's own");

    ASSERT_EQ(Batch({"--undo"}), cli::kExitDone) << console.err;
    EXPECT_THAT(console.err, ::testing::Not(HasSubstr("not undone")));
    EXPECT_EQ(Snapshot(dir / "mnt/data"), before);
    EXPECT_FALSE(Exists(RunsPath() + "/" + id + ".keep/1")) << "the kept copy went";
}

// A run of any size is taken back in little memory: the journal is read line by line, not
// held. A journal of 200 000 renames, nearly all of files gone since (each a cheap step),
// is undone in a child process whose peak memory is measured; a run's records held whole
// would take several times the bound. Its three real renames are taken back, but for the
// one already marked undone. Under AddressSanitizer, which holds freed memory back on
// purpose, the journal is smaller and its memory is not measured.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kMemoryMeasured = false;
constexpr std::size_t kHugeJournalRecords = 20000;
#else
constexpr bool kMemoryMeasured = true;
constexpr std::size_t kHugeJournalRecords = 200000;
#endif

// The header line of the journal "1-1" of a run on `folder` (its device and inode recorded);
// `device` gets the device as records write it.
std::string HugeJournalHeader(const std::string& folder, std::string& device) {
    struct stat start {};
    EXPECT_EQ(stat(folder.c_str(), &start), 0) << folder;
    device = std::to_string(start.st_dev);
    return "quendal-journal 2 1-1 1 1 " + folder + " " + device + " " +
           std::to_string(start.st_ino) + "\n";
}

// What `work`, run in a forked copy of the test, told, and how much its peak memory grew
// meanwhile (KiB).
struct Measured {
    int code = -1;
    std::string told;
    long grownKib = 0;
};
Measured RunMeasured(const std::function<std::string()>& work) {
    const Forked forked = RunForked([&work] {
        rusage before{};
        getrusage(RUSAGE_SELF, &before);
        const std::string told = work();
        rusage after{};
        getrusage(RUSAGE_SELF, &after);
        return std::to_string(after.ru_maxrss - before.ru_maxrss) + " " + told;
    });
    Measured measured{forked.code, forked.told.substr(forked.told.find(' ') + 1)};
    measured.grownKib = std::atol(forked.told.c_str());
    return measured;
}
TEST_F(UndoTest, AnUndoOfAHugeJournalDoesNotHoldItWhole) {
    constexpr std::size_t kRecords = kHugeJournalRecords;
    std::string device;
    std::string text = HugeJournalHeader(dir.Path(), device);
    for (std::size_t n = 1; n <= 3; ++n) {
        const std::string renamed = dir.Write("new" + std::to_string(n), "x");
        text += "R " + std::to_string(n) + " % old" + std::to_string(n) + " new" +
                std::to_string(n) + " " + device + " " + std::to_string(InodeOf(renamed)) + "\n";
    }
    text += "U 2\n";
    for (std::size_t n = 4; n <= kRecords; ++n) {
        text += "R " + std::to_string(n) + " % gone" + std::to_string(n) + " went" +
                std::to_string(n) + " 1 " + std::to_string(n) + "\n";
    }
    text += "S " + std::to_string(kRecords) + " 0 0 0\nE\n";
    fs::create_directories(RunsPath());
    std::ofstream(RunsPath() + "/1-1.journal", std::ios::binary) << text;
    text = {};

    const Measured measured = RunMeasured([this] {
        std::size_t warned = 0;
        RunJournal run;
        run.id = "1-1";
        const UndoOutcome outcome = UndoRun(
            RunsPath(), run, [&warned](const std::string&, const std::string&) { ++warned; },
            false);
        return std::to_string(outcome.undone) + " " + std::to_string(outcome.skipped) + " " +
               std::to_string(warned);
    });
    ASSERT_EQ(measured.code, 0);
    std::size_t undone = 0, skipped = 0, warned = 0;
    ASSERT_EQ(std::sscanf(measured.told.c_str(), "%zu %zu %zu", &undone, &skipped, &warned), 3)
        << measured.told;
    EXPECT_EQ(undone, 2u);
    EXPECT_EQ(skipped, kRecords - 3);
    EXPECT_EQ(warned, kRecords - 3);
    if (kMemoryMeasured) {
        EXPECT_LT(measured.grownKib, 24 * 1024)
            << "the undo grew by " << measured.grownKib << " KiB";
    }
    EXPECT_EQ(dir.Tree(), (std::vector<std::string>{"new2", "old1", "old3"}));
    const std::optional<RunJournal> read = ReadRun(RunsPath(), "1-1");
    ASSERT_TRUE(read.has_value());
    EXPECT_TRUE(read->undone);
}

// A run killed midway is recovered in little memory too: its journal is read a block at a
// time and only the records found not made are held. A journal of 200 000 renames with no
// end (nearly all of files gone since, which cannot be told and so stay as made) is
// recovered in a child process whose peak memory is measured; its one rename never made is
// marked so, and the journal ends with the sum of the rest.
TEST_F(UndoTest, ARunKilledAfterAHugeJournalIsRecoveredWithoutHoldingItWhole) {
    constexpr std::size_t kRecords = kHugeJournalRecords;
    std::string device;
    std::string text = HugeJournalHeader(dir.Path(), device);
    const std::string renamed = dir.Write("new1", "x");
    text += "R 1 % old1 new1 " + device + " " + std::to_string(InodeOf(renamed)) + "\n";
    for (std::size_t n = 2; n < kRecords; ++n) {
        text += "R " + std::to_string(n) + " % gone" + std::to_string(n) + " went" +
                std::to_string(n) + " 1 " + std::to_string(n) + "\n";
    }
    const std::string never = dir.Write("old" + std::to_string(kRecords), "y");
    text += "R " + std::to_string(kRecords) + " % old" + std::to_string(kRecords) + " new " +
            device + " " + std::to_string(InodeOf(never)) + "\n";
    fs::create_directories(RunsPath());
    std::ofstream(RunsPath() + "/1-1.journal", std::ios::binary) << text;
    text = {};

    const Measured measured = RunMeasured([this] {
        const RecoveryOutcome outcome = RecoverUnfinishedRuns(RunsPath());
        return std::to_string(outcome.runs) + " " + std::to_string(outcome.notMade);
    });
    ASSERT_EQ(measured.code, 0);
    EXPECT_EQ(measured.told, "1 1") << "runs recovered, records found not made";
    if (kMemoryMeasured) {
        EXPECT_LT(measured.grownKib, 24 * 1024)
            << "the recovery grew by " << measured.grownKib << " KiB";
    }
    const std::optional<RunJournal> read = ReadRun(RunsPath(), "1-1");
    ASSERT_TRUE(read.has_value());
    EXPECT_TRUE(read->ended);
    EXPECT_EQ(read->notMade, std::vector<std::size_t>{kRecords});
    ASSERT_TRUE(read->summary.has_value());
    EXPECT_EQ(read->summary->renamed, kRecords - 1);
    EXPECT_EQ(dir.Tree(), (std::vector<std::string>{"new1", "old" + std::to_string(kRecords)}));
}

// Removing a run of any size (the oldest beyond those kept) reads its journal a block at a
// time and removes each kept original as its record is read. A journal of 200 000 rewrites
// (three of whose originals are still kept) is removed in a child process whose peak
// memory is measured: originals, keep folder and journal go.
TEST_F(UndoTest, RemovingARunOfAHugeJournalDoesNotHoldItWhole) {
    constexpr std::size_t kRecords = kHugeJournalRecords;
    std::string device;
    std::string text = HugeJournalHeader(dir.Path(), device);
    for (std::size_t n = 1; n <= kRecords; ++n) {
        const std::string number = std::to_string(n);
        text += "C " + number + " % f" + number + " link ~ " + number + " - " + device + " " +
                number + " 4 1 " + number + "0 4 2\n";
    }
    text += "S 0 " + std::to_string(kRecords) + " 0 0\nE\n";
    fs::create_directories(RunsPath() + "/1-1.keep");
    fs::permissions(RunsPath() + "/1-1.keep", fs::perms::owner_all);
    for (const std::string& kept : {"1"s, "77"s, std::to_string(kRecords)}) {
        std::ofstream(RunsPath() + "/1-1.keep/" + kept) << "original";
    }
    std::ofstream(RunsPath() + "/1-1.journal", std::ios::binary) << text;
    text = {};
    ASSERT_EQ(ReadRun(RunsPath(), "1-1")->records.size(), kRecords);

    const Measured measured = RunMeasured([this] {
        RemoveRun(RunsPath(), "1-1");
        return std::string();
    });
    ASSERT_EQ(measured.code, 0);
    if (kMemoryMeasured) {
        EXPECT_LT(measured.grownKib, 24 * 1024)
            << "the removal grew by " << measured.grownKib << " KiB";
    }
    EXPECT_FALSE(fs::exists(RunsPath() + "/1-1.keep"));
    EXPECT_FALSE(fs::exists(RunsPath() + "/1-1.journal"));
}

// A tree of more folders and files than the process may hold open is run and taken back
// whole: the run opens folders ahead of its turn, and holds rewrites in a group, only as far
// as the limit leaves room, and undo and recovery keep open only the folders they used
// last. Run in a child process whose limit is 128 descriptors, over 300 folders of a file
// and one of 300 files.
TEST_F(UndoTest, ATreeOfMoreFoldersThanMayBeOpenAtOnceIsRunAndUndoneWhole) {
    constexpr int kFiles = 300;
    for (int i = 0; i < kFiles; ++i) {
        dir.Write("f" + std::to_string(i) + "/a.txt", "foo");
        dir.Write("many/" + std::to_string(i) + ".txt", "foo");
    }
    const auto before = Snapshot(dir.Path(), true);
    const Forked forked = RunForked([this] {
        const rlimit limit{128, 128};
        if (setrlimit(RLIMIT_NOFILE, &limit) != 0) {
            return std::string("setrlimit failed");
        }
        const int run = Batch({"-q", "-s", dir.Path(), "--case", "upper", "--replace-in-file",
                               "foo", "--with-in-file", "bar"});
        std::string told = std::to_string(run) + " " + console.err;
        const int undo = Batch({"--undo"});
        return told + "|" + std::to_string(undo) + " " + console.err;
    });
    ASSERT_EQ(forked.code, 0);
    EXPECT_THAT(forked.told, ::testing::StartsWith("0 |0 ")) << forked.told.substr(0, 2000);
    EXPECT_THAT(forked.told, HasSubstr("1200 changes taken back, 0 skipped")) << forked.told;
    EXPECT_EQ(Snapshot(dir.Path(), true), before);
}

// A content run that renames too puts its waiting rewrites in place at each folder's end,
// which cuts the group of changes foreseen there: the group after it is barely larger than
// what was used, so a tree of small folders does not foresee (and then mark as not made) a
// great many renames for every folder. 300 folders of one file: at most six rename
// records a file (there were 33; four now: the one foreseen, the next folder's, and the
// one written again after the file's rewrite, as its new identity could not be foreseen).
TEST_F(UndoTest, ATreeOfSmallFoldersDoesNotFillTheJournalWithChangesNeverMade) {
    constexpr std::size_t kFolders = 300;
    for (std::size_t i = 0; i < kFolders; ++i) {
        dir.Write("f" + std::to_string(i) + "/a.txt", "foo");
    }
    ASSERT_EQ(Batch({"-q", "-s", dir.Path(), "--case", "upper", "--replace-in-file", "foo",
                     "--with-in-file", "bar"}),
              cli::kExitDone)
        << console.err;
    const std::vector<RunJournal> runs = ListRuns(RunsPath());
    ASSERT_EQ(runs.size(), 1u);
    std::ifstream journal(RunsPath() + "/" + runs[0].id + ".journal", std::ios::binary);
    std::size_t renames = 0;
    for (std::string line; std::getline(journal, line);) {
        renames += line.rfind("R ", 0) == 0 ? 1 : 0;
    }
    EXPECT_EQ(runs[0].records.size(), 2 * kFolders);
    EXPECT_LE(renames, 6 * kFolders) << renames;
}

}  // namespace
}  // namespace quendal::test
