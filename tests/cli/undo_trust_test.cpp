// Undo against an adversary and against accidents: forged journals, a runs folder others
// may write, folders and keep folders swapped for links, files that took a name since,
// files held open or edited with their time put back, and runs and undos killed midway.
// Undo and recovery never act outside the run's tree and keep folders, never overwrite
// what the run did not write, and finish what a killed run or undo left.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "cli/batch.h"
#include "platform/fault.h"
#include "run/journal.h"
#include "run/recovery.h"
#include "tests/cli/child_process.h"
#include "tests/cli/undo_fixture.h"
#include "tests/support/temp_dir.h"

namespace quendal::test {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;

std::string JournalPath(const std::string& runs, const std::string& id) {
    return runs + "/" + id + ".journal";
}

// The journal's text without the space its writer reserves (zero bytes).
std::string JournalText(const std::string& path) {
    std::string text = ReadFile(path).value_or("");
    text.erase(text.find_last_not_of('\0') + 1);
    return text;
}

void WriteText(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

// Every entry below `root` whose name a run gives its new contents for an instant.
std::vector<std::string> Leftovers(const std::string& root) {
    std::vector<std::string> found;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        const std::string name = entry.path().filename().string();
        if (name.rfind(".quendal-", 0) == 0 || entry.path().extension() == ".$$$") {
            found.push_back(entry.path().string());
        }
    }
    return found;
}

class UndoTrustTest : public UndoTest {
  protected:
    // The only run kept.
    RunJournal OnlyRun() {
        const std::vector<RunJournal> runs = ListRuns(RunsPath());
        EXPECT_EQ(runs.size(), 1u);
        return runs.empty() ? RunJournal() : runs.front();
    }
};

TEST_F(UndoTrustTest, ForgedLinesAreToldAndNeverActedOn) {
    // A victim outside the run's tree, and a journal naming it in every way a forger might.
    TempDir outside;
    const std::string victim = outside.Write("victim", "precious");
    SetMode(victim, 0600);
    dir.Write("f.txt", "x");
    struct stat start;
    ASSERT_EQ(stat(dir.Path().c_str(), &start), 0);
    const std::string up = "../" + fs::path(outside.Path()).filename().string();
    const std::string id = "1-1";
    const std::string header = "quendal-journal 2 " + id + " 1 1 " + dir.Path() + " " +
                               std::to_string(start.st_dev) + " " + std::to_string(start.st_ino) +
                               "\n";
    struct Forged {
        std::string line;
        std::string why;
    };
    const std::vector<Forged> cases = {
        {"A 1 " + up + " victim 0 0 0 666 - 600 -", "a folder outside the run's folder"},
        {"A 1 " + outside.Path() + " victim 0 0 0 666 - 600 -",
         "a folder outside the run's folder"},
        {"A 1 sub/../.. victim 0 0 0 666 - 600 -", "a folder outside the run's folder"},
        {"R 1 % " + up + "/victim gone 0 0", "a name that is not one entry's"},
        {"A 1 % .. 0 0 0 666 - 600 -", "a name that is not one entry's"},
        {"C 1 % f.txt link " + up + " 1 - 0 0 1 1 0 1 1", "a keep place that is not the top"},
        {"C 1 % f.txt link ~ ../victim - 0 0 1 1 0 1 1", "a kept original's name"},
        {"A 1 % f.txt 0 0 0 17777 - 600 -", "not a record this program writes"},
    };
    for (const Forged& forged : cases) {
        SCOPED_TRACE(forged.line);
        fs::create_directories(RunsPath());
        WriteText(JournalPath(RunsPath(), id), header + forged.line + "\nE\n");
        EXPECT_EQ(Batch({"--undo", id}), cli::kExitError);
        EXPECT_THAT(console.err, HasSubstr("line 2: " + forged.why));
        EXPECT_EQ(ModeOf(victim) & 07777, 0600u);
        EXPECT_EQ(ReadFile(victim), "precious");
        EXPECT_EQ(ReadFile(dir / "f.txt"), "x");
    }
}

TEST_F(UndoTrustTest, ARunsFolderNotTheUsersAloneIsNeitherReadNorWritten) {
    dir.Write("f.txt", "foo");
    ASSERT_EQ(Batch({"-q", dir.Path(), "--replace-in-file", "foo", "--with-in-file", "bar"}),
              cli::kExitDone);
    SetMode(RunsPath(), 0777);  // as another user who made it first would leave it
    EXPECT_EQ(Batch({"--runs"}), cli::kExitError);
    EXPECT_THAT(console.err, HasSubstr("may be written by others"));
    EXPECT_EQ(Batch({"--undo"}), cli::kExitError);
    EXPECT_THAT(console.err, HasSubstr("may be written by others"));
    EXPECT_NE(Batch({"-q", dir.Path(), "--replace-in-file", "bar", "--with-in-file", "baz"}),
              cli::kExitDone);
    EXPECT_THAT(console.err, HasSubstr("may be written by others"));
    EXPECT_EQ(ReadFile(dir / "f.txt"), "bar");  // a run it cannot journal is not made

    SetMode(RunsPath(), 0700);
    if (RunningAsRoot()) {
        ASSERT_EQ(chown(RunsPath().c_str(), 12345, 12345), 0);
        EXPECT_EQ(Batch({"--undo"}), cli::kExitError);
        EXPECT_THAT(console.err, HasSubstr("belongs to another user"));
        ASSERT_EQ(chown(RunsPath().c_str(), 0, 0), 0);
    }
    ASSERT_EQ(Batch({"--undo"}), cli::kExitDone) << console.err;
    EXPECT_EQ(ReadFile(dir / "f.txt"), "foo");
}

TEST_F(UndoTrustTest, UndoNeverFollowsAFolderSwappedForALink) {
    TempDir elsewhere;
    const std::string precious = elsewhere.Write("sub/f.txt", "elsewhere");
    SetMode(precious, 0400);
    const std::string top = dir.MakeDir("top");
    dir.Write("top/sub/f.txt", "mine");
    ASSERT_EQ(Batch({"-q", "-s", top, "--set", "r"}), cli::kExitDone) << console.err;
    EXPECT_EQ(ModeOf(dir / "top/sub/f.txt") & 0222, 0u);

    // A subfolder swapped for a link: its change is left, the rest goes on.
    fs::rename(dir / "top/sub", dir / "top/sub.moved");
    fs::create_directory_symlink(elsewhere / "sub", dir / "top/sub");
    EXPECT_EQ(Batch({"--undo"}), cli::kExitError);
    EXPECT_THAT(console.err, HasSubstr("its folder is gone or was moved"));
    EXPECT_EQ(ModeOf(precious) & 07777, 0400u);

    // The start folder itself swapped: nothing at all is undone.
    ASSERT_EQ(Batch({"-q", "-s", top, "--set", "h"}), cli::kExitDone) << console.err;
    fs::rename(top, dir / "top.moved");
    fs::create_directory_symlink(elsewhere.Path(), top);
    EXPECT_EQ(Batch({"--undo"}), cli::kExitError);
    EXPECT_THAT(console.err, HasSubstr("is no longer the folder the run worked in"));
    EXPECT_EQ(ModeOf(precious) & 07777, 0400u);
    EXPECT_EQ(StoredAttribute(precious), std::nullopt);
}

TEST_F(UndoTrustTest, AFileThatTookTheNameSinceIsLeftAlone) {
    const std::string file = dir.Write("f.txt", "old");
    SetMode(file, 0644);
    ASSERT_EQ(Batch({"-q", dir.Path(), "--set", "r"}), cli::kExitDone) << console.err;
    const std::optional<std::string> word = StoredAttribute(file);
    dir.Write("g.txt", "new one");
    fs::rename(dir / "g.txt", file);  // while the old one lives: another inode
    SetMode(file, 0444);              // the very state the run left: only identity tells
    if (word) {
        SetStoredAttribute(file, *word);
    }
    EXPECT_EQ(Batch({"--undo"}), cli::kExitError);
    EXPECT_THAT(console.err, HasSubstr("another file has its name since the run"));
    EXPECT_EQ(ModeOf(file) & 0222, 0u);
}

TEST_F(UndoTrustTest, AFileHeldOpenOrEditedSinceIsNotOverwritten) {
    const std::string held = dir.Write("held.txt", "foo");
    const std::string edited = dir.Write("edited.txt", "foo");
    ASSERT_EQ(Batch({"-q", dir.Path(), "--replace-in-file", "foo", "--with-in-file", "bar"}),
              cli::kExitDone);
    const std::string id = OnlyRun().id;
    // A same-size edit whose author put the modification time back.
    struct stat st;
    ASSERT_EQ(stat(edited.c_str(), &st), 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    WriteText(edited, "baz");
    const timespec times[2] = {st.st_atim, st.st_mtim};
    ASSERT_EQ(utimensat(AT_FDCWD, edited.c_str(), times, 0), 0);

    const int fd = open(held.c_str(), O_RDONLY | O_CLOEXEC);  // a program that has it open
    ASSERT_GE(fd, 0);
    EXPECT_EQ(Batch({"--undo", id}), cli::kExitError);
    EXPECT_THAT(console.err, HasSubstr("in use: not undone"));
    EXPECT_THAT(console.err, HasSubstr("edited.txt: not undone: changed since the run"));
    EXPECT_EQ(ReadFile(held), "bar");
    EXPECT_EQ(ReadFile(edited), "baz");
    close(fd);
    EXPECT_EQ(Batch({"--undo", id}), cli::kExitError);  // the edited file stays skipped
    EXPECT_EQ(ReadFile(held), "foo");
    EXPECT_EQ(ReadFile(edited), "baz");
}

TEST_F(UndoTrustTest, KeepFoldersAtATopThatAreNotOursAreNeverUsed) {
    if (!RunningAsRoot()) {
        GTEST_SKIP() << "needs root: mounts a file system whose top another user controls";
    }
    TmpfsMount mount = MountTmpfs(dir.MakeDir("fs"), "16m");
    if (!mount.error.empty()) {
        GTEST_SKIP() << mount.error;
    }
    const std::string top = mount.path;
    ASSERT_EQ(chmod(top.c_str(), 01777), 0);  // like /tmp: every user may make names here
    const std::string own = top + "/.quendal-0";
    const std::string tree = top + "/tree";
    fs::create_directories(tree);
    WriteText(tree + "/f.txt", "foo");
    ASSERT_EQ(Batch({"-q", tree, "--replace-in-file", "foo", "--with-in-file", "bar"}),
              cli::kExitDone);
    const std::string id = OnlyRun().id;
    ASSERT_TRUE(Exists(own + "/" + id + "/1"));  // the original, kept at the top

    // Another user moves the keep folder away and puts one of his own in its place, holding
    // a file under the kept original's name; and a link chain towards a file of root's.
    TempDir rootsOwn;
    const std::string rootsFile = rootsOwn.Write(id + "/1", "root's own");
    fs::rename(own, top + "/moved-away");
    fs::create_directories(own + "/" + id);
    WriteText(own + "/" + id + "/1", "not root's to remove");
    ASSERT_EQ(chown((own + "/" + id).c_str(), 12345, 12345), 0);
    ASSERT_EQ(chown(own.c_str(), 12345, 12345), 0);

    EXPECT_EQ(Batch({"--undo"}), cli::kExitError);
    EXPECT_THAT(console.err, HasSubstr("its kept original is gone"));
    EXPECT_EQ(ReadFile(tree + "/f.txt"), "bar");
    EXPECT_EQ(ReadFile(own + "/" + id + "/1"), "not root's to remove");

    fs::remove_all(own);
    fs::create_directory_symlink(rootsOwn.Path(), own);
    // Retention of ten later runs removes the run and what it kept, through no link.
    for (int i = 0; i < 10; ++i) {
        dir.Write("later/x.txt");
        ASSERT_EQ(Batch({"-q", dir / "later", i % 2 == 0 ? "--set" : "--clear", "h"}),
                  cli::kExitDone);
    }
    for (const RunJournal& kept : ListRuns(RunsPath(), false)) {
        EXPECT_NE(kept.sequence, 1u);  // (a later run in the same second may reuse its id)
    }
    EXPECT_EQ(ReadFile(rootsFile), "root's own");
    // A new run there keeps no original through the link either.
    WriteText(tree + "/g.txt", "foo");
    ASSERT_EQ(Batch({"-q", tree, "--replace-in-file", "foo", "--with-in-file", "bar"}),
              cli::kExitDone);
    EXPECT_EQ(std::distance(fs::directory_iterator(rootsOwn.Path()), fs::directory_iterator()), 1);
    EXPECT_EQ(ReadFile(rootsFile), "root's own");
}

TEST_F(UndoTrustTest, RecoveryRemovesWhatAStoppedRunLeftAndKeepsWhatUndoNeeds) {
    dir.Write("a.txt", "foo a");
    dir.Write("b.txt", "foo b");
    const auto before = Snapshot(dir.Path());
    ASSERT_EQ(Batch({"-q", dir.Path(), "--replace-in-file", "foo", "--with-in-file", "bar"}),
              cli::kExitDone);
    const RunJournal run = OnlyRun();
    ASSERT_EQ(run.records.size(), 2u);
    // As a kill between linking a's new contents and renaming them over it would leave it:
    // a holds its original again (also kept under a second name), the new contents have
    // their link name, and neither that rename's "K" nor the end record was written. And an
    // original kept with no record naming it.
    const JournalRecord& a = run.records.front();
    ASSERT_EQ(a.name, "a.txt");
    ASSERT_FALSE(a.linkName.empty());
    const std::string keep = RunsPath() + "/" + run.id + ".keep";
    fs::rename(dir / "a.txt", dir / a.linkName);
    ASSERT_EQ(link((keep + "/" + a.keepName).c_str(), (dir / "a.txt").c_str()), 0);
    const std::string path = JournalPath(RunsPath(), run.id);
    std::string text = JournalText(path);
    const std::string ending = "K " + std::to_string(a.number) + " ";
    const std::size_t k = text.find(ending);
    ASSERT_NE(k, std::string::npos);
    text.erase(k, text.find('\n', k) + 1 - k);
    ASSERT_EQ(text.substr(text.size() - 2), "E\n");
    WriteText(path, text.substr(0, text.size() - 2));
    WriteText(keep + "/999", "orphan");

    const RecoveryOutcome outcome = RecoverUnfinishedRuns(RunsPath());
    EXPECT_EQ(outcome.runs, 1u);
    EXPECT_EQ(outcome.leftovers, 1u);
    EXPECT_EQ(outcome.notMade, 1u);
    EXPECT_EQ(outcome.orphans, 2u);  // a's second name, no longer needed, and the stray one
    EXPECT_EQ(Leftovers(dir.Path()), std::vector<std::string>());
    EXPECT_FALSE(Exists(keep + "/999"));
    EXPECT_TRUE(ReadRun(RunsPath(), run.id)->ended);
    EXPECT_EQ(RecoverUnfinishedRuns(RunsPath()).runs, 0u);  // once is enough

    ASSERT_EQ(Batch({"--undo"}), cli::kExitDone) << console.err;
    EXPECT_EQ(Snapshot(dir.Path()), before);
}

TEST_F(UndoTrustTest, WhatAPowerCutLeavesIsRecoveredAndTheRunUndoneWithoutAWord) {
    for (const char* name : {"1.txt", "2.txt", "3.txt"}) {
        dir.Write(name, name);
    }
    ASSERT_EQ(Batch({"-q", "--no-journal", dir.Path(), "--set", "ar"}), cli::kExitDone);
    const auto before = Snapshot(dir.Path());
    const std::string word = StoredAttribute(dir / "1.txt").value_or("");
    ASSERT_FALSE(word.empty());
    ASSERT_EQ(Batch({"-q", dir.Path(), "--set", "h", "--clear", "ar"}), cli::kExitDone);
    const RunJournal run = OnlyRun();
    ASSERT_EQ(run.records.size(), 3u);
    // The power went while the second record's write was between its two steps (the mode
    // written, the stored word not yet), and before the third record was made: of its line
    // only a part reached the disk, the rest of its page lost (zero bytes), as was the end.
    const JournalRecord& halfway = run.records[1];
    const JournalRecord& torn = run.records[2];
    SetStoredAttribute(dir / halfway.name, word);
    SetStoredAttribute(dir / torn.name, word);
    SetMode(dir / torn.name, 0444);
    const std::string path = JournalPath(RunsPath(), run.id);
    std::string text = JournalText(path);
    const std::size_t tornLine = text.find("\nA " + std::to_string(torn.number) + " ");
    ASSERT_NE(tornLine, std::string::npos);
    const std::size_t lineEnd = text.find('\n', tornLine + 1);
    WriteText(path, text.substr(0, (tornLine + 1 + lineEnd) / 2) + std::string(300, '\0'));

    ASSERT_EQ(Batch({"-q", "--undo"}), cli::kExitDone) << console.err;
    EXPECT_EQ(console.err, "");
    EXPECT_EQ(Snapshot(dir.Path()), before);
    const std::optional<RunJournal> undone = ReadRun(RunsPath(), run.id);
    ASSERT_TRUE(undone);
    EXPECT_TRUE(undone->undone);
    EXPECT_THAT(undone->problems, ::testing::IsEmpty());
    EXPECT_EQ(undone->tornLine, 0u);
}

TEST_F(UndoTrustTest, AnUndoStoppedHalfwayThroughAnAttributeWriteIsFinished) {
    for (const char* name : {"1.txt", "2.txt", "3.txt"}) {
        dir.Write(name, name);
    }
    ASSERT_EQ(Batch({"-q", "--no-journal", dir.Path(), "--set", "ar"}), cli::kExitDone);
    const auto before = Snapshot(dir.Path());
    const std::string word = StoredAttribute(dir / "1.txt").value_or("");
    ASSERT_EQ(Batch({"-q", dir.Path(), "--set", "h", "--clear", "ar"}), cli::kExitDone);
    const RunJournal run = OnlyRun();
    ASSERT_EQ(run.records.size(), 3u);
    // The undo, last record first, had put the third file back, and the power went between
    // the two steps of putting the second back (its mode written, its stored word not yet)
    // before its marks reached the disk.
    SetMode(dir / run.records[2].name, 0444);
    SetStoredAttribute(dir / run.records[2].name, word);
    SetMode(dir / run.records[1].name, 0444);

    ASSERT_EQ(Batch({"-q", "--undo"}), cli::kExitDone) << console.err;
    EXPECT_EQ(console.err, "");
    EXPECT_EQ(Snapshot(dir.Path()), before);
}

TEST_F(UndoTrustTest, AnUndoStoppedAfterItsLastChangeIsFinishedKeepFolderAndAll) {
    dir.Write("a.txt", "foo a");
    dir.Write("b.txt", "foo b");
    const auto before = Snapshot(dir.Path());
    ASSERT_EQ(Batch({"-q", dir.Path(), "--replace-in-file", "foo", "--with-in-file", "bar"}),
              cli::kExitDone);
    const RunJournal run = OnlyRun();
    const std::string keep = RunsPath() + "/" + run.id + ".keep";
    ASSERT_TRUE(fs::is_directory(keep));
    ASSERT_EQ(Batch({"-q", "--undo"}), cli::kExitDone) << console.err;
    // As the power going after every original was put back leaves it: each change marked
    // undone, neither the end of the undo nor the removal of its emptied keep folder made.
    const std::string path = JournalPath(RunsPath(), run.id);
    std::string text = JournalText(path);
    const std::size_t summary = text.rfind("\nS ");
    ASSERT_NE(summary, std::string::npos);
    WriteText(path, text.substr(0, summary + 1));
    ASSERT_TRUE(fs::create_directory(keep));
    fs::permissions(keep, fs::perms::owner_all);

    ASSERT_EQ(Batch({"-q", "--undo"}), cli::kExitDone) << console.err;
    EXPECT_EQ(console.err, "");
    EXPECT_EQ(Snapshot(dir.Path()), before);
    EXPECT_FALSE(Exists(keep));
    EXPECT_TRUE(ReadRun(RunsPath(), run.id)->undone);
}

TEST_F(UndoTrustTest, RunsAndUndosKilledAtAnyMomentAreRecoveredAndFinished) {
    constexpr int kFiles = 300;
    for (int i = 0; i < kFiles; ++i) {
        const std::string name = "file_" + std::to_string(1000 + i) + ".txt";
        dir.Write(name, "alpha " + std::to_string(i) + "\n");
    }
    const auto before = Snapshot(dir.Path());
    const std::vector<std::string> run = {"-v",       "-l",
                                          dir.Path(), "--replace-in-file",
                                          "alpha",    "--with-in-file",
                                          "omega",    "--replace",
                                          "file",     "--with",
                                          "f",        "--set",
                                          "a"};
    TempDir scratch;
    for (const int delayUs : {0, 300, 1000, 3000, 8000, 20000}) {
        SCOPED_TRACE("killed after " + std::to_string(delayUs) + " us");
        {
            Child child(run, scratch / "stderr.txt");
            std::this_thread::sleep_for(std::chrono::microseconds(delayUs));
            child.Signal(SIGKILL);
            child.Wait();
        }
        // Listing the runs recovers the killed one.
        const Finished listed = RunProgram(scratch, {"--runs"});
        EXPECT_EQ(listed.code, cli::kExitDone) << listed.err;
        EXPECT_EQ(Leftovers(dir.Path()), std::vector<std::string>());
        const std::vector<RunJournal> runs = ListRuns(RunsPath());
        for (const RunJournal& each : runs) {
            EXPECT_TRUE(each.ended || each.undone) << each.id;
        }
        if (runs.empty() || runs.back().undone) {
            EXPECT_EQ(Snapshot(dir.Path()), before);  // it changed nothing
            continue;
        }
        // An undo killed too, then one that finishes the job.
        {
            Child undo({"--undo"}, scratch / "stderr.txt");
            std::this_thread::sleep_for(std::chrono::microseconds(delayUs / 2));
            undo.Signal(SIGKILL);
            undo.Wait();
        }
        const Finished undone = RunProgram(scratch, {"--undo"});
        const std::string undoneAgain = undone.err;
        if (undone.code != cli::kExitDone) {
            // The killed undo had finished already: nothing is left to undo.
            EXPECT_THAT(undoneAgain, HasSubstr("no run to undo"));
        }
        EXPECT_EQ(Snapshot(dir.Path()), before);
        EXPECT_EQ(Leftovers(dir.Path()), std::vector<std::string>());
    }
}

// A file system with no unnamed files, for the run in this process: every rewrite's copy
// is made under a name of its own. The process stops dead, as a kill stops it, at the
// `stopAt`th call of the kind `stopPoint`; for writes, at the first write into the
// `stopAt`th copy.
platform::FaultPoint stopPoint = platform::FaultPoint::kWrite;
int stopAt = 0;
int stopSeen = 0;
int copiesMade = 0;
bool unnamedRefused = false;
bool journalFailsAfterACopy = false;  // the journal refuses the first line after a copy
constexpr int kNeverStopped = 3;

std::error_code NamedCopiesOnly(platform::FaultPoint point) {
    if (point == platform::FaultPoint::kCreate) {
        unnamedRefused = !unnamedRefused;  // every unnamed file refused, the named one made
        if (unnamedRefused) {
            return make_error_code(platform::Errc::kNotSupported);
        }
        ++copiesMade;
    }
    if (point == platform::FaultPoint::kJournalAppend && journalFailsAfterACopy &&
        copiesMade == 1) {
        return make_error_code(platform::Errc::kDiskFull);
    }
    if (point != stopPoint) {
        return {};
    }
    if (point == platform::FaultPoint::kWrite ? copiesMade == stopAt : ++stopSeen == stopAt) {
        _exit(0);
    }
    return {};
}

TEST_F(UndoTrustTest, CopiesMadeUnderANameOfTheirOwnAreRemovedAfterAKillAtAnyStep) {
    struct Case {
        const char* when;
        platform::FaultPoint point;
        int at;
        std::size_t leftovers;
    };
    const Case cases[] = {
        {"writing the first copy, before any record", platform::FaultPoint::kWrite, 1, 1},
        {"writing the second copy, the first one waiting", platform::FaultPoint::kWrite, 2, 2},
        {"flushing the group, both recorded", platform::FaultPoint::kSync, 1, 2},
        {"putting the first copy in place", platform::FaultPoint::kRename, 1, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.when);
        fs::remove_all(RunsPath());
        dir.Write("a.txt", "foo a");
        dir.Write("b.txt", "foo b");
        dir.Write("c.$$$", "someone's own");  // not the run's: never removed
        const auto before = Snapshot(dir.Path());
        const Forked forked = RunForked([this, &c]() -> std::string {
            stopPoint = c.point;
            stopAt = c.at;
            platform::SetFaultHook(&NamedCopiesOnly);
            (void)Batch({"-q", dir.Path(), "-n", "*.txt", "--replace-in-file", "foo",
                         "--with-in-file", "bar"});
            _exit(kNeverStopped);
        });
        ASSERT_EQ(forked.code, 0) << "not stopped there";
        const std::vector<std::string> copies = Leftovers(dir.Path());
        ASSERT_EQ(copies.size(), c.leftovers + 1) << "the copies are named as they are made";

        const RecoveryOutcome outcome = RecoverUnfinishedRuns(RunsPath());
        EXPECT_EQ(outcome.runs, 1u);
        EXPECT_EQ(outcome.leftovers, c.leftovers);
        EXPECT_EQ(Leftovers(dir.Path()), std::vector<std::string>{dir / "c.$$$"});
        EXPECT_EQ(Snapshot(dir.Path()), before);
        EXPECT_THAT(ListRuns(RunsPath()), ::testing::IsEmpty()) << "it changed nothing";
    }
}

// The copy's name cannot be written to the journal (a full disk): the rewrite ends there,
// its copy removed and its file as it was.
TEST_F(UndoTrustTest, ACopyWhoseNameTheJournalCannotHoldIsRemovedAndTheFileLeftAsItWas) {
    dir.Write("a.txt", "foo a");
    const auto before = Snapshot(dir.Path());
    const Forked forked = RunForked([this] {
        journalFailsAfterACopy = true;
        platform::SetFaultHook(&NamedCopiesOnly);
        const int code =
            Batch({"-q", dir.Path(), "--replace-in-file", "foo", "--with-in-file", "bar"});
        return std::to_string(code) + " " + console.err;
    });
    ASSERT_EQ(forked.code, 0);
    EXPECT_THAT(forked.told, ::testing::StartsWith(std::to_string(cli::kExitError) + " "));
    EXPECT_THAT(forked.told, HasSubstr("journal")) << forked.told;
    EXPECT_EQ(Snapshot(dir.Path()), before);
    EXPECT_EQ(Leftovers(dir.Path()), std::vector<std::string>());
}

// Where the copy's rename over its file fails and so does its removal, the copy stays under
// its temporary name: the journal, its only record, stays too (without its end), and the
// next start removes the copy; what recovery cannot remove it tells, and keeps the journal.
TEST_F(UndoTrustTest, ACopyLeftBehindKeepsItsJournalUntilRecoveryRemovesIt) {
    dir.Write("a.txt", "foo a");
    const auto before = Snapshot(dir.Path());
    const Forked forked = RunForked([this] {
        platform::SetFaultHook([](platform::FaultPoint point) -> std::error_code {
            if (point == platform::FaultPoint::kCreate) {
                unnamedRefused = !unnamedRefused;  // the named copy is made
                if (unnamedRefused) {
                    return make_error_code(platform::Errc::kNotSupported);
                }
            }
            if (point == platform::FaultPoint::kRename || point == platform::FaultPoint::kDelete) {
                return make_error_code(platform::Errc::kIoDevice);
            }
            return {};
        });
        const int code =
            Batch({"-q", dir.Path(), "--replace-in-file", "foo", "--with-in-file", "bar"});
        return std::to_string(code);
    });
    ASSERT_EQ(forked.code, 0);
    EXPECT_EQ(forked.told, std::to_string(cli::kExitError));
    ASSERT_EQ(Leftovers(dir.Path()).size(), 1u) << "the copy could not be removed";
    EXPECT_EQ(ReadFile(dir / "a.txt"), "foo a");
    const std::vector<RunJournal> kept = ListRuns(RunsPath());
    ASSERT_EQ(kept.size(), 1u) << "its journal names the copy";
    EXPECT_FALSE(kept.front().ended);

    // A removal that fails again is told, and the journal stays for the next start.
    const Forked failing = RunForked([this] {
        platform::SetFaultHook([](platform::FaultPoint point) -> std::error_code {
            return point == platform::FaultPoint::kDelete
                       ? make_error_code(platform::Errc::kAccessDenied)
                       : std::error_code();
        });
        const RecoveryOutcome outcome = RecoverUnfinishedRuns(RunsPath());
        std::string told;
        for (const RecoveryOutcome::Left& left : outcome.notRemoved) {
            told += left.path + ": " + left.error.message() + "\n";
        }
        return told;
    });
    EXPECT_THAT(failing.told, HasSubstr(Leftovers(dir.Path()).at(0) + ": File access denied"));
    EXPECT_EQ(ListRuns(RunsPath()).size(), 1u);

    // Any later run removes it, and the journal of a run that changed nothing goes.
    dir.Write("other.txt");
    ASSERT_EQ(Batch({"-q", dir.Path(), "-n", "other.txt", "--set", "s"}), cli::kExitDone);
    EXPECT_EQ(Leftovers(dir.Path()), std::vector<std::string>());
    EXPECT_EQ(ReadFile(dir / "a.txt"), "foo a");
    EXPECT_EQ(ListRuns(RunsPath()).size(), 1u) << "only the new run is kept";
}

// Each journal is trusted as its folder is: one another user owns, or others may write,
// is never read, obeyed nor removed, however safe its folder is made since; --runs lists
// it as refused, with the reason.
TEST_F(UndoTrustTest, AJournalNotTheUsersAloneIsNeverObeyed) {
    dir.Write("f.txt", "foo");
    ASSERT_EQ(Batch({"-q", dir.Path(), "--replace-in-file", "foo", "--with-in-file", "bar"}),
              cli::kExitDone);
    const std::string id = OnlyRun().id;
    const std::string journal = JournalPath(RunsPath(), id);
    struct Case {
        const char* what;
        mode_t mode;
        bool otherOwner;
    };
    const Case cases[] = {
        {"writable by others", 0622, false},
        {"writable by the group", 0620, false},
        {"another user's", 0600, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.otherOwner && !RunningAsRoot()) {
            continue;  // only root can give a file away
        }
        SetMode(journal, c.mode);
        if (c.otherOwner) {
            ASSERT_EQ(chown(journal.c_str(), 12345, 12345), 0);
        }
        EXPECT_EQ(Batch({"--runs"}), cli::kExitDone);
        EXPECT_THAT(console.out, HasSubstr(id + "  refused: "));
        EXPECT_THAT(console.out, HasSubstr("belongs to another user or may be written by others"));
        EXPECT_EQ(Batch({"--undo", id}), cli::kExitError);
        EXPECT_THAT(console.err, HasSubstr("neither read nor obeyed"));
        EXPECT_EQ(Batch({"--undo"}), cli::kExitError);
        EXPECT_THAT(console.err, HasSubstr("no run to undo"));
        EXPECT_EQ(ReadFile(dir / "f.txt"), "bar");
        EXPECT_TRUE(Exists(journal)) << "never removed either";
        if (c.otherOwner) {
            ASSERT_EQ(chown(journal.c_str(), 0, 0), 0);
        }
    }
    SetMode(journal, 0600);
    ASSERT_EQ(Batch({"--undo", id}), cli::kExitDone) << console.err;
    EXPECT_EQ(ReadFile(dir / "f.txt"), "foo");
}

}  // namespace
}  // namespace quendal::test
