// Write-ahead: every change of a journaled run is in its journal, durably, before the change
// reaches the disk, with one flush of the journal per group of changes, not one per file;
// the run changes the tree exactly as it does without a journal; and a run stopped dead at
// any change (a power cut, a kill) is undone exactly and without a warning.
//
// "Durably" is what a fresh reader finds in the journal as it was when its last flush
// began: the platform's fault hook sees every flush begin and every change about to be
// made, and a layer right above the disk checks each change against that text.
#include <sys/stat.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <functional>
#include <initializer_list>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/fault.h"
#include "run/effects.h"
#include "run/journal.h"
#include "run/run.h"
#include "run/undo.h"
#include "tests/cli/child_process.h"
#include "tests/support/fake_window.h"
#include "tests/support/temp_dir.h"

namespace quendal::test {
namespace {

namespace fs = std::filesystem;
using platform::FaultPoint;
using platform::RawAttributes;

// ---- Trees ----

struct FileSpec {
    std::string path;  // relative
    std::string contents;
    mode_t mode = 0644;
    std::string word{};  // the stored attribute word; "" for none
};

void Build(const std::string& root, const std::vector<FileSpec>& files) {
    std::error_code ignored;
    for (auto it = fs::recursive_directory_iterator(root, ignored);
         it != fs::recursive_directory_iterator(); ++it) {
        fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ignored);
    }
    fs::remove_all(root, ignored);
    fs::create_directories(root);
    for (const FileSpec& file : files) {
        const fs::path path = fs::path(root) / file.path;
        fs::create_directories(path.parent_path());
        {
            std::ofstream out(path, std::ios::binary);
            out << file.contents;
        }
        if (!file.word.empty()) {
            SetStoredAttribute(path, file.word);
        }
        SetMode(path, file.mode);
    }
}

// Names, kinds, permission bits, stored words, and for files bytes and modification times.
// A rewrite's copy that a kill left named in the tree is not counted: removing such copies
// is the recovery of unfinished runs.
std::map<std::string, std::string> Snapshot(const std::string& root) {
    std::map<std::string, std::string> entries;
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator();
         ++it) {
        const std::string path = it->path().string();
        const std::string name = it->path().filename().string();
        if (name.rfind(".quendal-", 0) == 0 && it->path().extension() == ".tmp") {
            continue;
        }
        struct stat st;
        EXPECT_EQ(lstat(path.c_str(), &st), 0) << path;
        std::string text =
            std::to_string(st.st_mode) + " " + StoredAttribute(path).value_or("<none>");
        if (S_ISREG(st.st_mode)) {
            text += " " + std::to_string(st.st_mtim.tv_sec) + "." +
                    std::to_string(st.st_mtim.tv_nsec) + " " + ReadFile(path).value_or("?");
        }
        entries[path.substr(root.size())] = text;
    }
    return entries;
}

// The same without modification times: two runs from one tree write at other moments.
std::map<std::string, std::string> Outcome(const std::string& root) {
    std::map<std::string, std::string> entries;
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator();
         ++it) {
        const std::string path = it->path().string();
        const std::string contents = it->is_regular_file() ? ReadFile(path).value_or("?") : "";
        entries[path.substr(root.size())] = std::to_string(ModeOf(path)) + " " +
                                            StoredAttribute(path).value_or("<none>") + " " +
                                            contents;
    }
    return entries;
}

// Files with every kind of name, mode and stored word; every `refused`th one has a stored
// word of a form no write takes.
std::vector<FileSpec> ManyFiles(int count, const std::string& folder = "", int refused = 0) {
    const char* words[] = {"", "0x20", "0x22", "0x0", "0x27"};
    const mode_t modes[] = {0644, 0600, 0444};
    std::vector<FileSpec> files;
    for (int i = 0; i < count; ++i) {
        const std::string name = (i % 9 == 4 ? "." : "") + std::string("file_") +
                                 std::to_string(1000 + i) + (i % 2 ? ".txt" : ".TXT");
        const bool junk = refused > 0 && i % refused == refused - 1;
        files.push_back({folder + name, i % 3 ? "foo " + std::to_string(i) : "plain", modes[i % 3],
                         junk ? "junk" : words[i % 5]});
    }
    return files;
}

// ManyFiles(count) in the start folder and in each of `folders` ("Sub/", "Sub/Deep/").
std::vector<FileSpec> ManyFilesIn(int count, std::initializer_list<const char*> folders) {
    std::vector<FileSpec> files = ManyFiles(count);
    for (const char* folder : folders) {
        const std::vector<FileSpec> more = ManyFiles(count, folder);
        files.insert(files.end(), more.begin(), more.end());
    }
    return files;
}

// ---- What the journal holds durably ----

// The journal's text as its latest flush began, read back as undo reads it, and how many
// flushes there were.
struct Durable {
    std::string runsFolder;
    std::optional<RunJournal> journal;
    int flushes = 0;
};
Durable* durable = nullptr;

std::error_code SeeFlush(FaultPoint point) {
    if (point != FaultPoint::kJournalSync || durable == nullptr) {
        return {};
    }
    ++durable->flushes;
    for (const auto& entry : fs::directory_iterator(durable->runsFolder)) {
        if (entry.path().extension() == ".journal") {
            durable->journal = ParseJournal(ReadFile(entry.path().string()).value_or(""));
        }
    }
    return {};
}

// A mode not read agrees with any.
bool SameState(const RawAttributes& a, const RawAttributes& b) {
    return a.hasStored == b.hasStored && a.stored == b.stored &&
           (!a.modeKnown || !b.modeKnown || a.mode == b.mode);
}

// Right above the disk: each change that reaches it must have its record in the journal as
// it was durably before (an attribute write: one that leaves the state the write leaves, or
// that the write puts back).
class CheckingEffects final : public ForwardingEffects {
  public:
    using ForwardingEffects::ForwardingEffects;

    std::vector<std::string> unrecorded;
    int changes = 0;

    void Rename(const FileRef& file, const std::string& newName,
                const std::string& newPath) override {
        Check("rename " + file.path + " to " + newName, [&](const JournalRecord& record) {
            return record.kind == JournalRecord::Kind::kRename && record.name == file.name &&
                   record.newName == newName;
        });
        m_inner.Rename(file, newName, newPath);
    }
    std::error_code WriteAttributes(const FileRef& file, std::uint16_t current,
                                    std::uint16_t wanted) override {
        const platform::Result<RawAttributes> before =
            file.folder.ReadRawAttributes(file.name, file.link);
        if (before) {
            CheckWrite(file, *before,
                       platform::RawAttributesAfterWrite(*before, current, wanted, file.name));
        }
        return m_inner.WriteAttributes(file, current, wanted);
    }
    std::error_code WriteRawAttributes(const FileRef& file, const RawAttributes& from,
                                       const RawAttributes& to) override {
        CheckWrite(file, from, to);
        return m_inner.WriteRawAttributes(file, from, to);
    }

  private:
    void CheckWrite(const FileRef& file, const RawAttributes& from, const RawAttributes& to) {
        if (from == to) {
            return;  // no change
        }
        Check("attribute write " + file.path, [&](const JournalRecord& record) {
            return record.kind == JournalRecord::Kind::kAttributes && record.name == file.name &&
                   (SameState(to, record.attributesAfter) ||
                    SameState(to, record.attributesBefore));
        });
    }
    void Check(const std::string& change, const std::function<bool(const JournalRecord&)>& is) {
        if (durable == nullptr) {
            return;  // not watched
        }
        ++changes;
        const bool recorded = durable->journal && std::any_of(durable->journal->records.begin(),
                                                              durable->journal->records.end(), is);
        if (!recorded) {
            unrecorded.push_back(change);
        }
    }
};

// A window that goes on past a failed file, with patterns when asked.
class Window final : public FakeWindow {
  public:
    bool regex = false;
    bool FileFailed(const RunError& /*error*/) override { return true; }
    bool NameRegex() override { return regex; }
};

struct Scenario {
    const char* name;
    std::vector<FileSpec> files;
    std::function<void(Window&)> settings;
    bool coalesce = false;  // as quendal-batch runs: attribute writes merged
    int mostFlushes = 0;    // of the journal, the one that starts it included
};

std::vector<Scenario> Scenarios() {
    std::vector<FileSpec> taken = ManyFiles(120);
    for (int i = 0; i < 120; i += 17) {  // names the renames want, already there
        taken.push_back({"doc_" + std::to_string(1000 + i) + (i % 2 ? ".txt" : ".TXT"), "x"});
    }
    // The first file's new name is a folder's: every later counter is one less than foreseen.
    std::vector<FileSpec> numbered = ManyFiles(100);
    numbered.push_back({"!first", "renamed to a name taken"});
    numbered.push_back({"1_!first/in the way", ""});
    const std::vector<FileSpec> folders = ManyFilesIn(40, {"Sub A/", "Sub A/Deep/", "Sub B/"});
    // Several groups, across folders: each group's records durable before its changes.
    const std::vector<FileSpec> groups = ManyFilesIn(700, {"Sub A/", "Sub B/", "Sub B/Deep/"});
    return {
        {"groups of a thousand files across folders", groups,
         [](Window& w) {
             w.nameSearch = "file";
             w.nameReplacement = "doc";
             w.caseChoice = kCaseUpper;
             w.boxes.hiddenSet = true;
             w.boxes.archiveClear = true;
             w.includeSubfolders = true;
         },
         // The start, groups of 700 (the first folder alone), 1 024, 1 024 and 52, the end.
         true, 6},
        {"renames", ManyFiles(300),
         [](Window& w) {
             w.nameSearch = "file";
             w.nameReplacement = "doc";
             w.caseChoice = kCaseUpper;
         },
         true, 3},
        {"attribute words", ManyFiles(300),
         [](Window& w) {
             w.boxes.hiddenSet = true;
             w.boxes.archiveClear = true;
         },
         true, 3},
        {"renames and words, Clear and Set steps apart", ManyFiles(300),
         [](Window& w) {
             w.nameSearch = "_1";
             w.nameReplacement = " one";
             w.caseChoice = kCaseLower;
             w.boxes.readOnlyClear = true;
             w.boxes.systemSet = true;
         },
         false, 3},
        {"contents, renames and words", ManyFiles(300),
         [](Window& w) {
             w.contentSearch = "foo";
             w.contentReplacement = "bar";
             w.nameSearch = "file";
             w.nameReplacement = "doc";
             w.boxes.readOnlyClear = true;  // else read-only files are refused
             w.boxes.hiddenSet = true;
         },
         false, 3 + 2 * (200 / 128 + 1)},
        {"names taken in the middle", taken,
         [](Window& w) {
             w.nameSearch = "file";
             w.nameReplacement = "doc";
             w.boxes.systemSet = true;
         },
         true, 3 + 3 * 8},
        {"a counter shifted by a name taken", numbered,
         [](Window& w) {
             w.regex = true;
             w.nameSearch = "^";
             w.nameReplacement = "${n}_";
             w.boxes.hiddenClear = true;
         },
         true, 3 + 3},
        {"attribute writes refused in the middle", ManyFiles(300, "", 30),
         [](Window& w) {
             w.nameSearch = "file";
             w.nameReplacement = "doc";
             w.boxes.readOnlyClear = true;
             w.boxes.hiddenSet = true;
         },
         false, 3 + 10},
        {"subfolders", folders,
         [](Window& w) {
             w.nameSearch = "file";
             w.nameReplacement = "doc";
             w.boxes.archiveSet = true;
             w.includeSubfolders = true;
         },
         false, 4},
    };
}

void PrintTo(const Scenario& scenario, std::ostream* out) {
    *out << scenario.name;
}

class WriteAheadTest : public ::testing::TestWithParam<Scenario> {
  protected:
    // Runs the scenario on the tree, journaled (and checked) or not.
    void Run(bool journaled) {
        const Scenario& scenario = GetParam();
        Window window;
        window.lookIn = m_root;
        scenario.settings(window);
        RealEffects real;
        CheckingEffects checking(real);
        std::optional<JournalEffects> journal;
        Effects* top = &real;
        if (journaled) {
            journal.emplace(checking, m_runs, m_root, true);
            real.SetKeeper(&*journal);
            top = &*journal;
        }
        ReportingEffects reporting(*top, window, false);
        std::optional<CoalescingEffects> coalescing;
        top = &reporting;
        if (scenario.coalesce) {
            coalescing.emplace(reporting, !window.boxes.Edit().Empty());
            top = &*coalescing;
        }
        RunReplace(window, window, *top);
        real.SetKeeper(nullptr);
        m_unrecorded = checking.unrecorded;
        m_changes = checking.changes;
    }

    TempDir m_dir;
    // A tmpfs where one can be had (root): the many flushes of the runs cost nothing there.
    TmpfsMount m_tmpfs = MountTmpfs(m_dir.Path(), "64m");
    std::string m_root = m_dir / "tree";
    std::string m_runs = m_dir.MakeDir("runs");
    std::vector<std::string> m_unrecorded;
    int m_changes = 0;
};

TEST_P(WriteAheadTest, EveryChangeIsDurablyRecordedBeforeItIsMadeWithAFlushPerGroup) {
    Build(m_root, GetParam().files);
    Run(false);
    const auto unjournaled = Outcome(m_root);

    Build(m_root, GetParam().files);
    Durable seen{m_runs, std::nullopt, 0};
    durable = &seen;
    platform::SetFaultHook(&SeeFlush);
    Run(true);
    platform::SetFaultHook(nullptr);
    durable = nullptr;

    EXPECT_GT(m_changes, 0);
    EXPECT_THAT(m_unrecorded, ::testing::IsEmpty());
    EXPECT_LE(seen.flushes, GetParam().mostFlushes) << m_changes << " changes";
    // The journal changes nothing about what the run does.
    EXPECT_EQ(Outcome(m_root), unjournaled);
}

TEST_P(WriteAheadTest, TheRunIsUndoneExactly) {
    Build(m_root, GetParam().files);
    const auto before = Snapshot(m_root);
    Run(true);
    const std::vector<RunJournal> runs = ListRuns(m_runs);
    ASSERT_EQ(runs.size(), 1u);
    std::vector<std::string> warnings;
    const UndoOutcome undone =
        UndoRun(m_runs, runs.front(), [&](const std::string& path, const std::string& why) {
            warnings.push_back(path + ": " + why);
        });
    EXPECT_THAT(warnings, ::testing::IsEmpty());
    EXPECT_EQ(undone.skipped, 0u);
    EXPECT_EQ(Snapshot(m_root), before);
}

// Stops the process dead, as a power cut or a kill stops a run, right before its Nth change
// (a rename, an attribute write) reaches the disk.
long stopAt = 0;
long changesSeen = 0;
constexpr int kNeverStopped = 3;

std::error_code StopDead(FaultPoint point) {
    if ((point == FaultPoint::kRename || point == FaultPoint::kAttributeWrite) &&
        ++changesSeen == stopAt) {
        _exit(0);
    }
    return {};
}

TEST_P(WriteAheadTest, ARunStoppedDeadAtAnyChangeIsUndoneExactlyWithoutAWord) {
    // The first few changes of a group, and then ever further apart.
    for (long n = 1, step = 1;; n += step, step += n > 8 ? step : 0) {
        SCOPED_TRACE("stopped before change " + std::to_string(n));
        Build(m_root, GetParam().files);
        fs::remove_all(m_runs);
        fs::create_directories(m_runs);
        const auto before = Snapshot(m_root);
        const Forked forked = RunForked([this, n]() -> std::string {
            stopAt = n;
            changesSeen = 0;
            platform::SetFaultHook(&StopDead);
            Run(true);
            _exit(kNeverStopped);
        });
        ASSERT_TRUE(forked.code == 0 || forked.code == kNeverStopped) << forked.code;
        if (forked.code == kNeverStopped) {
            EXPECT_GT(n, 1);
            break;
        }
        const std::vector<RunJournal> runs = ListRuns(m_runs);
        ASSERT_EQ(runs.size(), 1u);
        std::vector<std::string> warnings;
        const UndoOutcome undone =
            UndoRun(m_runs, runs.front(), [&](const std::string& path, const std::string& why) {
                warnings.push_back(path + ": " + why);
            });
        EXPECT_THAT(warnings, ::testing::IsEmpty());
        EXPECT_EQ(undone.skipped, 0u);
        EXPECT_EQ(Snapshot(m_root), before);
        if (HasFailure()) {
            break;
        }
    }
}

// The foresight opens and lists folders ahead of the walk: one that changes before the walk
// reaches it (another program did it, or a run nested in the window's pump) is walked as it
// is then, as the walk without a journal walks it.
TEST(WriteAheadWalkTest, AFolderChangedAfterItWasListedAheadIsWalkedAsItIsWhenReached) {
    std::map<bool, std::vector<std::string>> trees;
    for (const bool journaled : {false, true}) {
        TempDir dir;
        TempDir runs;
        for (const char* path : {"a/1.txt", "b/2.txt", "b/c/3.txt", "d/4.txt"}) {
            dir.Write(path, "x");
        }
        Window window;
        window.lookIn = dir.Path();
        window.nameSearch = ".";
        window.nameReplacement = "_";
        window.includeSubfolders = true;
        window.onPump = [&dir](int pump) {
            if (pump == 3) {  // a/1.txt is done: b, b/c and d were looked into ahead
                fs::rename(dir / "b/2.txt", dir / "b/2b.txt");
                fs::remove(dir / "b/c/3.txt");
                dir.Write("d/e/5.txt", "x");
            }
        };
        RealEffects real;
        std::optional<JournalEffects> journal;
        Effects* top = &real;
        if (journaled) {
            journal.emplace(real, runs.Path(), dir.Path(), true);
            real.SetKeeper(&*journal);
            top = &*journal;
        }
        EXPECT_EQ(RunReplace(window, window, *top), RunEnd::kDone) << window.lastError;
        real.SetKeeper(nullptr);
        trees[journaled] = dir.Tree();
    }
    EXPECT_THAT(trees[true], ::testing::Contains("b/2b_txt"));
    EXPECT_THAT(trees[true], ::testing::Contains("d/e/5_txt"));
    EXPECT_EQ(trees[true], trees[false]);
}

INSTANTIATE_TEST_SUITE_P(Runs, WriteAheadTest, ::testing::ValuesIn(Scenarios()),
                         [](const ::testing::TestParamInfo<Scenario>& info) {
                             std::string name;
                             for (const char c : std::string(info.param.name)) {
                                 name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
                             }
                             return name;
                         });

}  // namespace
}  // namespace quendal::test
