// Every failure a disk can give, at every moment of a run: each scenario runs once with no
// failure to learn what it does, then again and again with the Nth call of the platform
// (platform/fault.h) failing, for N = 1, 2, 3 ... until a run makes fewer calls than N.
// After each run: nothing crashed, every file holds its old or its new name, bytes,
// permission bits and stored word (each as before the run or as the run without a failure
// left it), nothing else appeared, the error was reported, and undo gives back the tree
// exactly as it was before the run.
//
// A failure either hits once (a passing fault: an I/O error, a name taken meanwhile) or
// stays from the Nth call on (a disk that has filled up); undo then runs on a sound disk.
#include <execinfo.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "cli/batch.h"
#include "platform/errors.h"
#include "platform/fault.h"
#include "run/effects.h"
#include "run/effects_stack.h"
#include "run/journal.h"
#include "run/recovery.h"
#include "run/run.h"
#include "run/undo.h"
#include "tests/cli/string_console.h"
#include "tests/support/fake_window.h"
#include "tests/support/temp_dir.h"

namespace quendal::test {
namespace {

namespace fs = std::filesystem;
using platform::FaultPoint;

// ---- The injected failures ----

// The error a disk gives for the call at `point`; `n` picks among the likely ones.
std::error_code RealisticError(FaultPoint point, long n) {
    auto pick = [n](std::initializer_list<int> errnos) {
        return platform::ErrorFromErrno(
            *(errnos.begin() + static_cast<std::ptrdiff_t>(n % static_cast<long>(errnos.size()))));
    };
    switch (point) {
        case FaultPoint::kRename:
            return pick({EEXIST, EIO, EACCES});
        case FaultPoint::kAttributeWrite:
        case FaultPoint::kAttributeSecondHalf:
            return pick({ENOSPC, EACCES, EIO});
        case FaultPoint::kCreate:
            return pick({ENOSPC, EACCES});
        case FaultPoint::kWrite:
            return pick({ENOSPC, EIO});
        case FaultPoint::kLink:
            return pick({EEXIST, ENOSPC});
        case FaultPoint::kLease:
            // Another program has the file open: the refusal the run must respect.
            return make_error_code(platform::Errc::kAccessDenied);
        case FaultPoint::kSync:
            return pick({EIO, ENOSPC});
        case FaultPoint::kJournalAppend:
            return pick({ENOSPC});
        case FaultPoint::kJournalSync:
            return pick({EIO});
        case FaultPoint::kDelete:
            return pick({EIO, EACCES});
        case FaultPoint::kListRead:
            return pick({EIO});
    }
    return platform::ErrorFromErrno(EIO);
}

struct Injection {
    long failAt = 0;          // the 1-based number of the call that fails; 0: none fails
    bool persistent = false;  // every call after it fails too
    long calls = 0;
    std::optional<FaultPoint> failed;  // the point of the call that failed first
    int reportTo = -1;                 // a pipe told the point of that call at once
    std::array<long, platform::kFaultPointCount> byPoint{};
};
Injection injection;

std::error_code InjectFault(FaultPoint point) {
    if (point == FaultPoint::kAttributeSecondHalf) {
        // Not swept: its put-back moves the file's change time, which a journal failing
        // from then on cannot record (AttributesTest covers the put-back itself).
        return {};
    }
    // A listing that fails leaves its folder out, so that a run which ends at an error in
    // that folder goes on past it, and the window tells such a folder in its summary: this
    // sweep's "old or new" and "reported" do not hold there. Failed listings have tests of
    // their own (listing_failure_test.cpp); the reads of a listing are not swept.
    if (point == FaultPoint::kListRead) {
        return {};
    }
    ++injection.calls;
    ++injection.byPoint[static_cast<std::size_t>(point)];
    const bool fails =
        injection.failAt > 0 && (injection.calls == injection.failAt ||
                                 (injection.persistent && injection.calls > injection.failAt));
    if (!fails) {
        return {};
    }
    if (!injection.failed) {
        injection.failed = point;
        if (injection.reportTo >= 0) {
            // Told at once: a crash later in the run must not lose which call failed.
            const char told[] = {'P', static_cast<char>('0' + static_cast<int>(point)), '\x1e'};
            [[maybe_unused]] const ssize_t written = write(injection.reportTo, told, sizeof told);
        }
        if (getenv("QUENDAL_FAULT_SWEEP_TRACE") != nullptr) {
            // Where the failing call came from, for addr2line -f -C -e (to find a finding).
            void* frames[32];
            std::fprintf(stderr, "call %ld (%s) fails, from:\n", injection.calls,
                         platform::FaultPointName(point));
            backtrace_symbols_fd(frames, backtrace(frames, 32), 2);
        }
    }
    return RealisticError(point, injection.calls);
}

// Injects failures as `injection` says while the object lives.
class Injecting {
  public:
    Injecting(long failAt, bool persistent, int reportTo = -1) {
        injection = Injection();
        injection.failAt = failAt;
        injection.persistent = persistent;
        injection.reportTo = reportTo;
        platform::SetFaultHook(&InjectFault);
    }
    ~Injecting() { platform::SetFaultHook(nullptr); }
    Injecting(const Injecting&) = delete;
    Injecting& operator=(const Injecting&) = delete;
};

// ---- Trees, and what a run may change about them ----

// Each file carries its own name from when the tree was built in this extended attribute,
// which a rewrite copies with the others: it tells which file an entry is, whatever the run
// did to its name and contents.
constexpr const char* kIdAttribute = "user.quendal-test.id";

struct FileSpec {
    std::string path;  // relative
    std::string contents;
    mode_t mode = 0644;
    std::string word;  // the stored attribute word; "" for none
};

void BuildTree(const std::string& root, const std::vector<FileSpec>& files) {
    fs::create_directories(root);
    for (const FileSpec& file : files) {
        const fs::path path = fs::path(root) / file.path;
        fs::create_directories(path.parent_path());
        {
            std::ofstream out(path, std::ios::binary);
            out << file.contents;
        }
        ASSERT_EQ(setxattr(path.c_str(), kIdAttribute, file.path.data(), file.path.size(), 0), 0)
            << path << ": " << std::strerror(errno);
        if (!file.word.empty()) {
            SetStoredAttribute(path, file.word);
        }
        SetMode(path, file.mode);
    }
}

struct FileState {
    std::string path;
    std::string bytes;
    mode_t mode = 0;
    std::string word;  // "<none>" when there is no stored word
    std::int64_t modifiedNs = 0;

    friend bool operator==(const FileState&, const FileState&) = default;
};

struct TreeState {
    std::map<std::string, FileState> files;  // by id
    std::map<std::string, mode_t> folders;   // by relative path
    std::vector<std::string> strays;         // entries that are no file of the tree
};

TreeState ReadTree(const std::string& root) {
    TreeState tree;
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator();
         ++it) {
        const std::string path = it->path().string();
        const std::string relative = path.substr(root.size() + 1);
        struct stat st;
        if (lstat(path.c_str(), &st) != 0) {
            tree.strays.push_back(relative + " (vanished)");
            continue;
        }
        if (S_ISDIR(st.st_mode)) {
            tree.folders[relative] = st.st_mode;
            continue;
        }
        char id[512];
        const ssize_t length = lgetxattr(path.c_str(), kIdAttribute, id, sizeof id);
        if (!S_ISREG(st.st_mode) || length < 0) {
            tree.strays.push_back(relative);
            continue;
        }
        FileState file;
        file.path = relative;
        file.bytes = ReadFile(path).value_or("<unreadable>");
        file.mode = st.st_mode;
        file.word = StoredAttribute(path).value_or("<none>");
        file.modifiedNs =
            static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
        const std::string key(id, static_cast<std::size_t>(length));
        if (!tree.files.emplace(key, file).second) {
            tree.strays.push_back(relative + " (a second file " + key + ")");
        }
    }
    return tree;
}

std::string Octal(mode_t mode) {
    char text[16];
    std::snprintf(text, sizeof text, "%o", static_cast<unsigned>(mode));
    return text;
}

// What breaks "every file holds its old or its new name, bytes, mode and word".
std::vector<std::string> NeitherOldNorNew(const TreeState& before, const TreeState& after,
                                          const TreeState& now) {
    std::vector<std::string> broken;
    for (const std::string& stray : now.strays) {
        broken.push_back("stray entry " + stray);
    }
    if (now.folders != before.folders) {
        broken.push_back("the folders changed");
    }
    for (const auto& [id, old] : before.files) {
        const auto found = now.files.find(id);
        if (found == now.files.end()) {
            broken.push_back(id + ": gone");
            continue;
        }
        const FileState& is = found->second;
        const FileState& wanted = after.files.at(id);
        if (is.path != old.path && is.path != wanted.path) {
            broken.push_back(id + ": named " + is.path);
        }
        if (is.bytes != old.bytes && is.bytes != wanted.bytes) {
            broken.push_back(id + ": holds \"" + is.bytes + "\"");
        }
        if (is.mode != old.mode && is.mode != wanted.mode) {
            broken.push_back(id + ": mode " + Octal(is.mode) + ", neither " + Octal(old.mode) +
                             " nor " + Octal(wanted.mode));
        }
        if (is.word != old.word && is.word != wanted.word) {
            broken.push_back(id + ": word " + is.word + ", neither " + old.word + " nor " +
                             wanted.word);
        }
    }
    return broken;
}

// What undo failed to give back: everything as before, the modification times too.
std::vector<std::string> NotAsBefore(const TreeState& before, const TreeState& now) {
    std::vector<std::string> broken = NeitherOldNorNew(before, before, now);
    for (const auto& [id, old] : before.files) {
        const auto found = now.files.find(id);
        if (found != now.files.end() && found->second.modifiedNs != old.modifiedNs) {
            broken.push_back(id + ": modification time changed");
        }
    }
    return broken;
}

// ---- The scenarios ----

// A flat folder: names, contents, bits and words of every kind a run meets.
std::vector<FileSpec> FlatTree(bool withReadOnly) {
    std::vector<FileSpec> files = {
        {"a.txt", "foo one foo\n", 0644, ""},
        {"Beta.TXT", "no match here\n", 0644, "0x20"},
        {"c d.md", "FOO\nfoo\n", 0600, "0x22"},
        {"e.txt", "", 0664, "0x4"},
    };
    if (withReadOnly) {
        files.push_back({"ro.txt", "foo read-only\n", 0444, "0x20"});
    }
    return files;
}

// Files at three levels, one of them read-only deep down.
std::vector<FileSpec> NestedTree() {
    return {
        {"a.txt", "foo\n", 0644, ""},
        {"b.txt", "bar\n", 0644, "0x26"},
        {"Sub 1/alpha.txt", "xx foo yy foo\n", 0644, "0x20"},
        {"Sub 1/Deep/data.bin", std::string("foo\0\xFF", 5), 0600, ""},
        {"Sub 1/Deep/ro a.txt", "foo ro\n", 0444, "0x21"},
        {"Sub 2/zeta.TXT", "FoO\n", 0664, "0x2"},
    };
}

struct Scenario {
    const char* name;
    std::vector<FileSpec> files;
    // quendal-batch's arguments after "-q -l ROOT"; none for the window's run.
    std::vector<std::string> batchArgs;
    // The window's settings; null for quendal-batch's run.
    std::function<void(FakeWindow&)> window;
};

std::vector<Scenario> Scenarios() {
    return {
        {"BatchRenames", FlatTree(true), {"--replace", ".", "--with", "_", "--case", "upper"}, {}},
        {"BatchAttributes", FlatTree(true), {"--set", "hs", "--clear", "ar"}, {}},
        {"BatchContents",
         FlatTree(false),
         {"--replace-in-file", "foo", "--with-in-file", "bar"},
         {}},
        {"BatchMixedSubfoldersKeepGoing",
         NestedTree(),
         {"-s", "-k", "--replace", "a", "--with", "A", "--clear", "a", "--set", "h",
          "--replace-in-file", "foo", "--with-in-file", ""},
         {}},
        {"BatchMixedEndsOnAnError",
         NestedTree(),
         {"-s", "--replace", "t", "--with", "T", "--set", "s", "--replace-in-file", "foo",
          "--with-in-file", "foofoo"},
         {}},
        {"WindowMixedSubfolders",
         NestedTree(),
         {},
         [](FakeWindow& window) {
             window.nameSearch = "a";
             window.nameReplacement = "b";
             window.contentSearch = "foo";
             window.contentReplacement = "quux";
             window.boxes.archiveClear = true;
             window.boxes.systemSet = true;
             window.caseChoice = kCaseLower;
             window.includeSubfolders = true;
         }},
        {"WindowAttributesAndContents",
         FlatTree(false),
         {},
         [](FakeWindow& window) {
             window.contentSearch = "FOO";
             window.contentReplacement = "";
             window.boxes.readOnlySet = true;
             window.boxes.hiddenClear = true;
             window.boxes.archiveSet = true;
         }},
    };
}

// A window that also keeps the attribute writes that failed.
class SweepWindow final : public FakeWindow {
  public:
    std::vector<std::string> attributeFailures;
    void AttributesNotChanged(const std::string& path, std::error_code error) override {
        attributeFailures.push_back(path + ": " + error.message());
    }
};

// How a run went, as its user saw it.
struct RunReport {
    bool errorShown = false;
    bool journaled = true;  // false: the window ran without a journal (and said so)
    std::string text;
};

RunReport RunScenario(const Scenario& scenario, const std::string& root) {
    RunReport report;
    if (!scenario.window) {
        std::vector<std::string> args = {"-q", "-l", root};
        args.insert(args.end(), scenario.batchArgs.begin(), scenario.batchArgs.end());
        StringConsole console;
        int code = cli::kExitError;
        try {
            code = cli::BatchMain(args, console);
        } catch (const std::exception& error) {
            // The program's main tells it as its last line and exits with 1.
            console.err += std::string("(left BatchMain) ") + error.what() + "\n";
        }
        report.errorShown = code != cli::kExitDone && !console.err.empty();
        report.text = "exit " + std::to_string(code) + ": " + console.err;
        return report;
    }
    // The window's run, as its Replace button starts it: the real effects, the journal when
    // one can be started, and the window told of every change.
    SweepWindow window;
    window.lookIn = root;
    scenario.window(window);
    EffectsOptions options;
    options.journal = true;
    options.journalRequired = false;
    options.runsFolder = RunsFolder();
    options.startFolder = root;
    options.reportTo = &window;
    try {
        EffectsStack stack(options);
        if (!stack.NotJournaledReason().empty()) {
            report.journaled = false;
            report.errorShown = true;  // the result line says the run cannot be undone
            report.text = "not journaled: " + stack.NotJournaledReason() + "; ";
        }
        const RunEnd end = RunReplace(window, window, stack.Top());
        if (end == RunEnd::kFailed || !window.attributeFailures.empty()) {
            report.errorShown = true;
        }
        report.text += window.lastError;
        for (const std::string& failure : window.attributeFailures) {
            report.text += "; cannot change the attributes of " + failure;
        }
    } catch (const std::exception& error) {
        // The window catches at its edge and shows it in the error box.
        report.errorShown = true;
        report.text += std::string("(left the run) ") + error.what();
    }
    return report;
}

// Undoes the latest run with quendal-batch --undo; "" when it did, else what went wrong.
std::string Undo() {
    StringConsole console;
    const int code = cli::BatchMain({"--undo"}, console);
    return code == cli::kExitDone ? std::string()
                                  : "--undo: exit " + std::to_string(code) + ": " + console.err;
}

// ---- The sweep ----

// One broken promise of a run with a failing call.
enum class Invariant { kNoCrash, kOldOrNew, kReported, kUndone };

const char* InvariantName(Invariant invariant) {
    switch (invariant) {
        case Invariant::kNoCrash:
            return "no crash";
        case Invariant::kOldOrNew:
            return "old or new";
        case Invariant::kReported:
            return "error reported";
        case Invariant::kUndone:
            return "undone";
    }
    return "?";
}

bool SameFiles(const TreeState& a, const TreeState& b) {
    return NeitherOldNorNew(a, a, b).empty() && a.files.size() == b.files.size();
}

struct SweepCase {
    Scenario scenario;
    bool persistent;
};

void PrintTo(const SweepCase& sweep, std::ostream* out) {
    *out << sweep.scenario.name << (sweep.persistent ? ", failing from the Nth call on" : "");
}

std::string CaseName(const ::testing::TestParamInfo<SweepCase>& info) {
    return std::string(info.param.scenario.name) + (info.param.persistent ? "Persistent" : "Once");
}

class FaultSweepTest : public ::testing::TestWithParam<SweepCase> {
  protected:
    void SetUp() override {
        const char* old = getenv("XDG_STATE_HOME");
        m_oldState = old == nullptr ? "" : old;
        m_root = m_dir / "tree";
        m_state = m_dir / "state";
    }
    void TearDown() override {
        setenv("XDG_STATE_HOME", m_oldState.c_str(), 1);
        Clear();
    }

    // A fresh tree and an empty state folder: every run starts from the same disk, so that
    // the Nth call is the same call each time.
    void Fresh() {
        Clear();
        BuildTree(m_root, GetParam().scenario.files);
        fs::create_directories(m_state);
        setenv("XDG_STATE_HOME", m_state.c_str(), 1);
    }

    void Clear() {
        for (const std::string& path : {m_root, m_state}) {
            std::error_code ignored;
            // Read-only files and folders do not stop root, and a test runs as its user.
            for (auto it = fs::recursive_directory_iterator(path, ignored);
                 it != fs::recursive_directory_iterator(); ++it) {
                fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ignored);
            }
            fs::remove_all(path, ignored);
        }
    }

    // What one run with a failing call broke.
    struct SweptRun {
        std::optional<FaultPoint> failed;  // none: the run made fewer than N calls
        std::vector<std::pair<Invariant, std::string>> violations;
    };

    // Runs the scenario with the Nth call failing, in a child process of its own so that a
    // crash is a finding like any other, with the sanitizer's words.
    SweptRun SweepOne(long n, const TreeState& after) {
        int pipeEnds[2];
        EXPECT_EQ(pipe(pipeEnds), 0);
        const std::string crashLog =
            m_dir.Path() + "/../" + fs::path(m_dir.Path()).filename().string() + ".stderr";
        std::fflush(nullptr);
        const pid_t child = fork();
        if (child == 0) {
            close(pipeEnds[0]);
            if (std::freopen(crashLog.c_str(), "w", stderr) == nullptr) {
                _exit(3);
            }
            std::string told;
            for (const auto& [invariant, what] : CheckOne(n, after, pipeEnds[1])) {
                told += "V" + std::to_string(static_cast<int>(invariant)) + what + "\x1e";
            }
            told += "E\x1e";
            for (std::string_view rest = told; !rest.empty();) {
                const ssize_t written = write(pipeEnds[1], rest.data(), rest.size());
                if (written <= 0) {
                    _exit(4);
                }
                rest.remove_prefix(static_cast<std::size_t>(written));
            }
            _exit(0);  // no gtest, no leak check, no destructors of the parent's objects
        }
        close(pipeEnds[1]);
        std::string heard;
        char buffer[4096];
        for (ssize_t got; (got = read(pipeEnds[0], buffer, sizeof buffer)) > 0;) {
            heard.append(buffer, static_cast<std::size_t>(got));
        }
        close(pipeEnds[0]);
        int status = 0;
        EXPECT_EQ(waitpid(child, &status, 0), child);
        SweptRun run;
        bool ended = false;
        for (std::size_t at = 0; at < heard.size();) {
            const std::size_t end = heard.find('\x1e', at);
            const std::string record = heard.substr(at, end - at);
            at = end == std::string::npos ? heard.size() : end + 1;
            if (record.size() == 2 && record[0] == 'P') {
                run.failed = static_cast<FaultPoint>(record[1] - '0');
            } else if (record.size() > 1 && record[0] == 'V') {
                run.violations.emplace_back(static_cast<Invariant>(record[1] - '0'),
                                            record.substr(2));
            } else if (record == "E") {
                ended = true;
            }
        }
        if (!ended || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
            const std::string log = ReadFile(crashLog).value_or("");
            std::string report;
            const std::size_t summary = log.find("SUMMARY:");
            if (summary != std::string::npos) {
                report = log.substr(summary, log.find('\n', summary) - summary);
                // The first frames of the first report: where it happened.
                std::size_t frame = log.find("    #0 ");
                for (int count = 1; frame != std::string::npos && count <= 8; ++count) {
                    const std::size_t end = log.find('\n', frame);
                    report += "\n" + log.substr(frame, end - frame);
                    frame = log.find("    #" + std::to_string(count) + " ", end);
                }
            } else {
                report = log.substr(log.size() > 400 ? log.size() - 400 : 0);
            }
            run.violations.emplace_back(
                Invariant::kNoCrash,
                "the run crashed (status " + std::to_string(status) + "): " + report);
            if (!run.failed) {
                run.failed = FaultPoint::kRename;  // unknown: it crashed before any call failed
            }
        }
        std::remove(crashLog.c_str());
        return run;
    }

    // The run with the Nth call failing and every check after it (in the child).
    std::vector<std::pair<Invariant, std::string>> CheckOne(long n, const TreeState& after,
                                                            int reportTo) {
        std::vector<std::pair<Invariant, std::string>> violations;
        const Scenario& scenario = GetParam().scenario;
        const bool persistent = GetParam().persistent;
        Fresh();
        const TreeState old = ReadTree(m_root);
        RunReport report;
        Injection seen;
        bool crashed = false;
        {
            const Injecting failing(n, persistent, reportTo);
            try {
                report = RunScenario(scenario, m_root);
            } catch (const std::exception& error) {
                // Out of the window's run: nothing catches it there, the program ends.
                report.text = std::string("an exception left the window's run: ") + error.what();
                crashed = true;
            }
            seen = injection;
        }
        if (!seen.failed) {
            return violations;
        }
        auto violated = [&](Invariant invariant, const std::string& what) {
            violations.emplace_back(invariant, what + "\n  run: " + report.text);
        };
        if (crashed) {
            violated(Invariant::kNoCrash, report.text);
        }
        if (persistent) {
            // What the failing disk kept the run from cleaning up, the next start of the
            // program does, once the disk works again.
            RecoverUnfinishedRuns(RunsFolder());
        }
        const TreeState now = ReadTree(m_root);
        for (const std::string& broken : NeitherOldNorNew(old, after, now)) {
            // A word may stay as a failure found it where putting it back needs what fails:
            // a failed attribute write is told and the run goes on without it; with every
            // later call failing, or the journal that must hold the put-back (durably,
            // before it is made) failing, the word written first cannot be put back. The
            // error is told, and undo (checked below) takes the word back.
            const bool word = broken.find(": word ") != std::string::npos;
            const bool cannotPutBack = persistent || *seen.failed == FaultPoint::kAttributeWrite ||
                                       *seen.failed == FaultPoint::kJournalAppend ||
                                       *seen.failed == FaultPoint::kJournalSync;
            if (!(word && cannotPutBack && report.errorShown)) {
                violated(Invariant::kOldOrNew, broken);
            }
        }
        // A failure the run may go on after without a word: one that a fallback absorbed,
        // so that the run still did all it does. A failed flush never is: it is all that
        // tells the user that what the run did may not last.
        const bool absorbed = SameFiles(after, now) && *seen.failed != FaultPoint::kSync &&
                              *seen.failed != FaultPoint::kJournalSync;
        if (!report.errorShown && !crashed && !absorbed) {
            violated(Invariant::kReported, "no error was reported");
        }
        if (!report.journaled) {
            return violations;  // the window said that this run cannot be undone
        }
        if (now.files == old.files && !LatestRunToUndo(RunsFolder())) {
            return violations;  // nothing changed, nothing recorded
        }
        if (const std::string undone = Undo(); !undone.empty()) {
            violated(Invariant::kUndone, undone);
        }
        for (const std::string& broken : NotAsBefore(old, ReadTree(m_root))) {
            violated(Invariant::kUndone, "after --undo: " + broken);
        }
        return violations;
    }

    TempDir m_dir;
    // A tmpfs where one can be had (root): the many flushes of the runs cost nothing there.
    TmpfsMount m_tmpfs = MountTmpfs(m_dir.Path(), "64m");
    std::string m_root;
    std::string m_state;

  private:
    std::string m_oldState;
};

struct Violation {
    std::string scenario;
    bool persistent = false;
    long n = 0;
    FaultPoint point = FaultPoint::kRename;
    Invariant invariant = Invariant::kOldOrNew;
    std::string what;
};

// Faults of the run that are known and written down, each with what a violation it explains
// looks like. A sweep whose every violation is known is skipped, naming them; any other
// violation fails it.
struct KnownFinding {
    const char* id;
    std::function<bool(const Violation&)> explains;
};

std::vector<KnownFinding> KnownFindings() {
    return {};
}

TEST_P(FaultSweepTest, EveryFailingCallLeavesOldOrNewReportsAndIsUndone) {
    const Scenario& scenario = GetParam().scenario;
    const bool persistent = GetParam().persistent;
    const auto started = std::chrono::steady_clock::now();

    // The run with no failure: what "new" is, and how many calls it makes.
    Fresh();
    const TreeState before = ReadTree(m_root);
    long calls = 0;
    {
        const Injecting none(0, false);
        RunScenario(scenario, m_root);
        calls = injection.calls;
    }
    const TreeState after = ReadTree(m_root);
    ASSERT_NE(after.files, before.files) << "the scenario changes nothing";
    ASSERT_GT(calls, 0);
    EXPECT_EQ(Undo(), "");
    for (const std::string& broken : NotAsBefore(before, ReadTree(m_root))) {
        ADD_FAILURE() << "undo of the run without a failure: " << broken;
    }

    std::vector<Violation> violations;
    long swept = 0;
    for (long n = 1;; ++n) {
        const SweptRun run = SweepOne(n, after);
        if (!run.failed) {
            EXPECT_EQ(n, calls + 1) << "the run without a failure made " << calls << " calls";
            break;
        }
        ++swept;
        for (const auto& [invariant, what] : run.violations) {
            violations.push_back({scenario.name, persistent, n, *run.failed, invariant, what});
        }
    }
    EXPECT_GT(swept, 0);
    const auto seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    std::printf("%s: %ld failing calls swept in %.1f s\n", scenario.name, swept, seconds);

    const bool list = getenv("QUENDAL_FAULT_SWEEP_LIST") != nullptr;
    const std::vector<KnownFinding> known = KnownFindings();
    std::map<std::string, std::vector<long>> explained;  // finding, N
    for (const Violation& violation : violations) {
        const auto finding =
            std::find_if(known.begin(), known.end(),
                         [&](const KnownFinding& entry) { return entry.explains(violation); });
        const std::string line =
            violation.scenario + (violation.persistent ? "Persistent" : "Once") +
            " N=" + std::to_string(violation.n) + " (" + platform::FaultPointName(violation.point) +
            " fails) " + InvariantName(violation.invariant) + ": " + violation.what;
        if (list) {
            std::printf("VIOLATION %s | %s\n", finding == known.end() ? "new" : finding->id,
                        line.c_str());
        }
        if (finding == known.end()) {
            ADD_FAILURE() << line;
        } else {
            explained[finding->id].push_back(violation.n);
        }
    }
    if (!explained.empty() && !HasFailure()) {
        std::string names;
        for (const auto& [id, ns] : explained) {
            names += (names.empty() ? "" : ", ") + id + " (" + std::to_string(ns.size()) +
                     " at N=" + std::to_string(ns.front()) + (ns.size() > 1 ? "..." : "") + ")";
        }
        GTEST_SKIP() << "known faults of the run (KnownFindings): " << names;
    }
}

std::vector<SweepCase> SweepCases() {
    std::vector<SweepCase> cases;
    for (const Scenario& scenario : Scenarios()) {
        cases.push_back({scenario, false});
        cases.push_back({scenario, true});
    }
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Runs, FaultSweepTest, ::testing::ValuesIn(SweepCases()), CaseName);

}  // namespace
}  // namespace quendal::test
