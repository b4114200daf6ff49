// Runs of quendal-batch in this process, on real files in a fresh temporary folder.
#include "cli/batch.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/stat.h>

#include <sstream>

#include "platform/fs.h"
#include "tests/cli/child_process.h"
#include "tests/cli/string_console.h"
#include "tests/support/backtracking.h"
#include "tests/support/temp_dir.h"

namespace quendal::cli {
namespace {

using test::ReadFile;
using test::StringConsole;
using test::TempDir;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

class BatchTest : public ::testing::Test {
  protected:
    // Runs the program with `args` after "-l <dir>".
    int Run(std::vector<std::string> args) {
        args.insert(args.begin(), {"-l", dir.Path()});
        return BatchMain(args, console);
    }

    std::uint16_t AttributesOf(const std::string& relative) {
        return platform::ReadAttributes(dir / relative).value_or(0xFFFF);
    }

    TempDir dir;
    StringConsole console;
};

TEST_F(BatchTest, RenamesByReplacingPartOfTheName) {
    dir.Write("old copy.txt", "1");
    dir.Write("Copy of COPY.txt", "2");
    dir.Write("copy.md", "3");
    EXPECT_EQ(Run({"-n", "*.txt", "--replace", "copy", "--with", "final"}), kExitDone);
    EXPECT_EQ(dir.Tree(),
              (std::vector<std::string>{"copy.md", "final of final.txt", "old final.txt"}));
    EXPECT_EQ(ReadFile(dir / "final of final.txt"), "2");
    EXPECT_EQ(console.out, "");  // no change lines without --verbose
    EXPECT_EQ(console.err,
              "2 files processed, 2 renamed, 0 contents changed, 0 attribute words changed, "
              "0 errors\n");
}

TEST_F(BatchTest, CaseSensitiveNameSearchLeavesOtherCasesAlone) {
    dir.Write("abcABC.txt");
    EXPECT_EQ(Run({"--replace", "abc", "--with", "x", "--case-sensitive"}), kExitDone);
    EXPECT_EQ(dir.Tree(), (std::vector<std::string>{"xABC.txt"}));
}

TEST_F(BatchTest, ChangesTheCaseOfWholeNames) {
    const std::pair<const char*, const char*> cases[] = {
        {"title", "My File.txt"}, {"lower", "my file.txt"}, {"upper", "MY FILE.TXT"}};
    for (const auto& [mode, expected] : cases) {
        TempDir folder;
        folder.Write("mY fILE.TXT");
        EXPECT_EQ(BatchMain({"-l", folder.Path(), "--case", mode}, console), kExitDone);
        EXPECT_EQ(folder.Tree(), (std::vector<std::string>{expected})) << mode;
    }
}

TEST_F(BatchTest, SetsAndClearsAttributeBits) {
    dir.Write("a.txt");
    test::SetStoredAttribute(dir / "a.txt", "0x24");  // archive + system
    EXPECT_EQ(Run({"--set", "rh", "--clear", "as", "-v"}), kExitDone);
    EXPECT_EQ(AttributesOf("a.txt"), platform::kAttrReadOnly | platform::kAttrHidden);
    EXPECT_EQ(test::ModeOf(dir / "a.txt") & 0222, 0u);
    EXPECT_EQ(test::StoredAttribute(dir / "a.txt"), "0x3");  // read-only in both places
    // The Clear step's write and the Set step's write on the same name are made as one.
    EXPECT_EQ(console.out, "attributes " + (dir / "a.txt") + " 0x24 -> 0x3\n");

    console = StringConsole();
    EXPECT_EQ(Run({"--clear", "rh", "-v"}), kExitDone);
    EXPECT_EQ(AttributesOf("a.txt"), 0);
    EXPECT_NE(test::ModeOf(dir / "a.txt") & 0200, 0u);
    EXPECT_EQ(test::StoredAttribute(dir / "a.txt"), "0x0");
    EXPECT_EQ(console.out, "attributes " + (dir / "a.txt") + " 0x3 -> 0x0\n");
}

TEST_F(BatchTest, SetComesAfterTheRenameOnTheNewName) {
    dir.Write("a.txt", "x");
    EXPECT_EQ(Run({"--replace", "a", "--with", "b", "--set", "h", "--clear", "a", "-v"}),
              kExitDone);
    EXPECT_EQ(AttributesOf("b.txt"), platform::kAttrHidden);
    EXPECT_EQ(console.out, "attributes " + (dir / "a.txt") + " 0x20 -> 0x0\n" + "rename " +
                               (dir / "a.txt") + " -> " + (dir / "b.txt") + "\n" + "attributes " +
                               (dir / "b.txt") + " 0x0 -> 0x2\n");
}

TEST_F(BatchTest, ProgressCountsAFileWithAllItsChanges) {
    dir.Write("a.txt");
    console.errIsTerminal = true;
    // The first file always draws the line. Its only change is the Set step's write, made
    // after a content step that found nothing.
    EXPECT_EQ(Run({"--replace-in-file", "zzz", "--with-in-file", "y", "--set", "h"}), kExitDone);
    EXPECT_THAT(console.err, HasSubstr("\r\x1b[K1 files, 1 changed  " + dir.Path()));
    EXPECT_THAT(console.err, HasSubstr("\r\x1b[K1 files processed, 0 renamed"));
}

TEST_F(BatchTest, ReplacesTextInsideFiles) {
    dir.Write("a.txt", "ABC abc Abd");
    dir.Write("b.txt", "nothing here");
    EXPECT_EQ(Run({"--replace-in-file", "abc", "--with-in-file", "x", "-v"}), kExitDone);
    EXPECT_EQ(ReadFile(dir / "a.txt"), "x x Abd");
    EXPECT_EQ(ReadFile(dir / "b.txt"), "nothing here");
    EXPECT_EQ(console.out, "contents " + (dir / "a.txt") + " 2 replacements\n");

    EXPECT_EQ(Run({"--replace-in-file", "x", "--with-in-file", "X", "--in-file-case-sensitive"}),
              kExitDone);
    EXPECT_EQ(ReadFile(dir / "a.txt"), "X X Abd");
}

// Without regard to case, 'ſ' is an 's' and the Kelvin sign a 'k' for every kind of search
// the run makes: one content pair, several, a regular expression, and names.
TEST_F(BatchTest, LongSAndKelvinSignFoldAsSAndKEverywhere) {
    struct Case {
        const char* what;
        std::vector<std::string> args;
        std::string text;
        std::string expected;
    };
    const std::string six = "s S \u017F k K \u212A";
    const Case cases[] = {
        {"one pair", {"--replace-in-file", "s", "--with-in-file", "#"}, six, "# # # k K \u212A"},
        {"two pairs",
         {"--replace-in-file", "\u212A", "--with-in-file", "%", "--replace-in-file", "zz",
          "--with-in-file", "!"},
         six,
         "s S \u017F % % %"},
        {"regular expression",
         {"--in-file-regex", "--replace-in-file", "\u017F+", "--with-in-file", "#"},
         six,
         "# # # k K \u212A"},
    };
    int n = 0;
    for (const Case& c : cases) {
        const std::string name = "c" + std::to_string(++n) + ".txt";
        dir.Write(name, c.text);
        std::vector<std::string> args = c.args;
        args.insert(args.begin(), {"-n", name});
        EXPECT_EQ(Run(args), kExitDone) << c.what;
        EXPECT_EQ(ReadFile(dir / name), c.expected) << c.what;
    }
    dir.Write("\u212A-k-K.txt", "");
    EXPECT_EQ(Run({"-n", "*-k-*", "--replace", "k", "--with", "x"}), kExitDone);
    EXPECT_EQ(ReadFile(dir / "x-x-x.txt"), "") << "names";
}

TEST_F(BatchTest, WalksSubfoldersOnlyWhenAsked) {
    dir.Write("top.txt");
    dir.Write("a/b/deep.txt");
    dir.Write("a/.hidden/in.txt");
    EXPECT_EQ(Run({"--case", "upper"}), kExitDone);
    EXPECT_EQ(dir.Tree(), (std::vector<std::string>{"TOP.TXT", "a/", "a/.hidden/",
                                                    "a/.hidden/in.txt", "a/b/", "a/b/deep.txt"}));
    EXPECT_EQ(Run({"--case", "upper", "-s"}), kExitDone);
    EXPECT_EQ(dir.Tree(), (std::vector<std::string>{"TOP.TXT", "a/", "a/.hidden/",
                                                    "a/.hidden/IN.TXT", "a/b/", "a/b/DEEP.TXT"}));
}

TEST_F(BatchTest, LookInIsResolvedOnceToAnAbsoluteFolder) {
    dir.Write("sub/a.txt");
    const std::string before = platform::CurrentDirectory();
    ASSERT_FALSE(platform::SetCurrentDirectory(dir / "sub"));
    EXPECT_EQ(BatchMain({"-l", "../sub/.", "--case", "upper", "-v"}, console), kExitDone);
    EXPECT_EQ(console.out, "rename " + (dir / "sub/a.txt") + " -> " + (dir / "sub/A.TXT") + "\n");

    std::string error;
    EXPECT_EQ(ResolveStartFolder(".", error), dir / "sub");
    EXPECT_EQ(ResolveStartFolder("//", error), "/");
    EXPECT_EQ(ResolveStartFolder(dir / "sub/..", error), dir.Path());
    ASSERT_FALSE(platform::SetCurrentDirectory(before));
}

TEST_F(BatchTest, AStartFolderThatIsNoFolderIsAUsageError) {
    dir.Write("file.txt");
    for (const std::string& folder : {dir / "missing", dir / "file.txt"}) {
        console = StringConsole();
        EXPECT_EQ(BatchMain({"-l", folder, "--case", "upper"}, console), kExitUsage) << folder;
        EXPECT_THAT(console.err,
                    HasSubstr("quendal-batch: cannot use the folder " + folder + ": "));
    }
    EXPECT_EQ(dir.Tree(), (std::vector<std::string>{"file.txt"}));
}

TEST_F(BatchTest, AnErrorEndsTheRunWithItsMessageAndPath) {
    dir.Write("1x", "first");
    dir.Write("1y", "second");
    dir.Write("2x", "third");
    EXPECT_EQ(Run({"--replace", "x", "--with", "y"}), kExitError);
    EXPECT_EQ(console.err, "quendal-batch: cannot rename " + (dir / "1x") + " to " + (dir / "1y") +
                               ": another file has this name\n"
                               "0 files processed, 0 renamed, 0 contents changed, 0 attribute "
                               "words changed, 1 errors\n");
    EXPECT_EQ(ReadFile(dir / "1x"), "first");
    EXPECT_TRUE(test::Exists(dir / "2x"));  // no later file touched
}

TEST_F(BatchTest, AReadOnlyFileCannotBeOpenedForItsContents) {
    dir.Write("a.txt", "abc");
    test::SetMode(dir / "a.txt", 0444);
    EXPECT_EQ(Run({"--replace-in-file", "b", "--with-in-file", "x", "-q"}), kExitError);
    EXPECT_EQ(console.err, "quendal-batch: cannot replace text in " + (dir / "a.txt") +
                               ": the file is read-only\n");
    EXPECT_EQ(ReadFile(dir / "a.txt"), "abc");

    // Clearing the bit in the same run lets the content step in.
    console = StringConsole();
    EXPECT_EQ(Run({"--replace-in-file", "b", "--with-in-file", "x", "--clear", "r", "-q"}),
              kExitDone);
    EXPECT_EQ(ReadFile(dir / "a.txt"), "axc");
    EXPECT_EQ(console.err, "");
}

TEST_F(BatchTest, StopFinishesTheFileInProgressAndTouchesNoOther) {
    for (const char* name : {"a.txt", "b.txt", "c.txt", "d.txt"}) {
        dir.Write(name, "one");
    }
    // Ctrl+C arrives while the second file is worked on: the run asks after listing, and
    // after each file's content step.
    console.onStopAsked = [&](int asks) {
        if (asks == 3) {
            console.stopSignalled = true;
        }
    };
    EXPECT_EQ(Run({"--replace-in-file", "one", "--with-in-file", "1", "--case", "upper", "-v"}),
              kExitStopped);
    EXPECT_EQ(dir.Tree(), (std::vector<std::string>{"A.TXT", "B.TXT", "c.txt", "d.txt"}));
    EXPECT_EQ(ReadFile(dir / "B.TXT"), "1");
    EXPECT_EQ(ReadFile(dir / "c.txt"), "one");
    EXPECT_THAT(console.err, HasSubstr("stopped: 2 files processed, 2 renamed, 2 contents"));
}

// A pattern's limit fails the file with words of its own (never "Success"), leaving it as
// it was and no copy behind: a place that needs too many steps, a piece whose places
// together take too long (273 KB that took minutes), a replacement beyond its bound.
TEST_F(BatchTest, APatternsLimitFailsTheFileWithItsOwnWords) {
    std::string repeated;
    for (int i = 0; i < 10'000; ++i) {
        repeated += "$0";
    }
    struct Case {
        std::string text;
        std::string search;
        std::string replacement;
        std::string reason;
    };
    const std::vector<Case> cases = {
        {test::BacktrackingLines(40, 4'000), "(a+)+b", "x",
         "the pattern needs too much backtracking"},
        {test::BacktrackingLines(16, 273'000), "(a+)+b", "x",
         "the pattern needs too much backtracking: over a second of searching in 1 MiB"},
        {std::string(1'000, 'a'), "a{1000}", repeated, "a replacement would be longer than 8 MiB"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reason);
        TempDir folder;
        folder.Write("a.txt", c.text);
        console = StringConsole();
        EXPECT_EQ(BatchMain({"-l", folder.Path(), "-q", "--in-file-regex", "--replace-in-file",
                             c.search, "--with-in-file", c.replacement},
                            console),
                  kExitError);
        EXPECT_EQ(console.err, "quendal-batch: cannot replace text in " + (folder / "a.txt") +
                                   ": " + c.reason + "\n");
        EXPECT_EQ(ReadFile(folder / "a.txt"), c.text);
        EXPECT_EQ(folder.Tree(), (std::vector<std::string>{"a.txt"}));
    }
}

// Ctrl+C while one long search goes on inside the first block of a file: the search asks
// again between its places, and the file is left as it was.
TEST_F(BatchTest, StopTakesEffectInsideALongSearch) {
    const std::string text = test::BacktrackingLines(16, 273'000);
    dir.Write("a.txt", text);
    dir.Write("b.txt", text);
    console.onStopAsked = [&](int asked) {
        if (asked == 2) {  // the first ask after listing, the second inside the search
            console.stopSignalled = true;
        }
    };
    EXPECT_EQ(Run({"--in-file-regex", "--replace-in-file", "(a+)+b", "--with-in-file", "x"}),
              kExitStopped);
    EXPECT_EQ(ReadFile(dir / "a.txt"), text);
    EXPECT_EQ(dir.Tree(), (std::vector<std::string>{"a.txt", "b.txt"}));
    EXPECT_THAT(console.err, HasSubstr("stopped: 0 files processed"));
}

// The memory a 60 MB expansion may take: what the stream holds, where it took a GB held
// whole. AddressSanitizer keeps freed memory back on purpose, so there it may take more.
#if defined(__SANITIZE_ADDRESS__)
constexpr long kExpansionMemoryKib = 64 * 1024;
#else
constexpr long kExpansionMemoryKib = 16 * 1024;
#endif

// A replacement that repeats the match ten thousand times: 6 KB become 60 MB on the disk,
// written as they are made, while the memory of the run grows by a few MiB at most (it held
// the whole output of a slice, 1.0 GB for a 60 KB file).
TEST_F(BatchTest, AHugeExpansionGoesToTheFileNotToMemory) {
    std::string repeated;
    for (int i = 0; i < 10'000; ++i) {
        repeated += "$0";
    }
    dir.Write("a.txt", std::string(6'000, 'a'));
    const test::Forked forked = test::RunForked([&] {
        rusage before{};
        getrusage(RUSAGE_SELF, &before);
        StringConsole quiet;
        const int code = BatchMain({"-l", dir.Path(), "-q", "--no-journal", "--in-file-regex",
                                    "--replace-in-file", "a", "--with-in-file", repeated},
                                   quiet);
        rusage after{};
        getrusage(RUSAGE_SELF, &after);
        return std::to_string(code) + " " + std::to_string(after.ru_maxrss - before.ru_maxrss) +
               " " + quiet.err;
    });
    ASSERT_EQ(forked.code, 0) << forked.told;
    std::istringstream told(forked.told);
    int code = -1;
    long grownKib = -1;
    told >> code >> grownKib;
    EXPECT_EQ(code, kExitDone) << forked.told;
    EXPECT_LT(grownKib, kExpansionMemoryKib) << "KiB";
    struct stat st {};
    ASSERT_EQ(stat((dir / "a.txt").c_str(), &st), 0);
    EXPECT_EQ(st.st_size, 60'000'000);
    EXPECT_EQ(dir.Tree(), (std::vector<std::string>{"a.txt"}));
}

// Counters past the end of the 64-bit range: the first file takes the largest value, the
// next fails with the counter's words (no wrapping, nothing undefined).
TEST_F(BatchTest, ACounterPastTheEndOfTheRangeFailsTheFile) {
    dir.Write("x1");
    dir.Write("x2");
    EXPECT_EQ(Run({"--replace", "x", "--with", "${n:9223372036854775807}-", "-k", "-q"}),
              kExitError);
    EXPECT_EQ(dir.Tree(), (std::vector<std::string>{"9223372036854775807-1", "x2"}));
    EXPECT_THAT(console.err, HasSubstr("the counter ${n:9223372036854775807} goes past "
                                       "9223372036854775807, the end of the 64-bit range"));
}

TEST_F(BatchTest, StopDuringTheWalkEntersNoFurtherFolder) {
    dir.Write("a/x.txt");
    dir.Write("b/y.txt");
    dir.Write("c/z.txt");
    console.onOut = [&](const std::string& line) {
        if (line.find("/b/") != std::string::npos) {
            console.stopSignalled = true;
        }
    };
    EXPECT_EQ(Run({"-s", "--case", "upper", "-v"}), kExitStopped);
    EXPECT_EQ(dir.Tree(),
              (std::vector<std::string>{"a/", "a/X.TXT", "b/", "b/Y.TXT", "c/", "c/z.txt"}));
}

TEST_F(BatchTest, RootWarningWithoutATerminalRefusesUnlessYes) {
    // A mask that matches nothing keeps the root safe whatever happens.
    const std::vector<std::string> args = {"-l", "/", "-n", "quendal-test-no-such-file-*"};
    EXPECT_EQ(BatchMain(args, console), kExitRootRefused);
    EXPECT_EQ(console.questions, 0);
    EXPECT_EQ(console.err,
              "quendal-batch: the start folder is the root \"/\": refused, nothing was changed "
              "(--yes answers Yes)\n");

    std::vector<std::string> yes = args;
    yes.push_back("--yes");
    console = StringConsole();
    EXPECT_EQ(BatchMain(yes, console), kExitDone);
    EXPECT_THAT(console.err, HasSubstr("0 files processed"));
}

TEST_F(BatchTest, RootWarningOnATerminalAsks) {
    const std::vector<std::string> args = {"-l", "/", "-n", "quendal-test-no-such-file-*"};
    const std::pair<std::deque<std::string>, int> cases[] = {
        {{"y"}, kExitDone},        {{"YES"}, kExitDone},   {{""}, kExitRootRefused},
        {{"n"}, kExitRootRefused}, {{}, kExitRootRefused},  // end of input
    };
    for (const auto& [answers, code] : cases) {
        console = StringConsole();
        console.inIsTerminal = true;
        console.answers = answers;
        EXPECT_EQ(BatchMain(args, console), code);
        EXPECT_EQ(console.questions, 1);
        EXPECT_THAT(console.err, HasSubstr("Warning: Changing filenames and/or file-attributes in "
                                           "the root can have fatal consequences!\nDo you wish to "
                                           "continue? [y/N] "));
    }
}

TEST_F(BatchTest, HelpAndVersionGoToStandardOutput) {
    EXPECT_EQ(BatchMain({"--version"}, console), kExitDone);
    EXPECT_EQ(console.out, std::string("quendal-batch ") + QUENDAL_PROJECT_VERSION + "\n");
    console = StringConsole();
    EXPECT_EQ(BatchMain({"--help"}, console), kExitDone);
    EXPECT_THAT(console.out, HasSubstr("Usage: quendal-batch [OPTION]... [FOLDER]"));
    EXPECT_EQ(console.err, "");
}

TEST_F(BatchTest, UsageErrorsExitWithTwoAndChangeNothing) {
    dir.Write("a.txt");
    EXPECT_EQ(Run({"--case", "upper", "--set", "x"}), kExitUsage);
    EXPECT_EQ(console.err,
              "quendal-batch: unknown attribute bit 'x' in --set (use r, h, a, s)\n"
              "Try 'quendal-batch --help' for more information.\n");
    EXPECT_EQ(dir.Tree(), (std::vector<std::string>{"a.txt"}));
}

}  // namespace
}  // namespace quendal::cli
