// --dry-run against the real run: the same lines, the same end, and not one byte, name,
// time or attribute changed.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <sstream>

#include "cli/batch.h"
#include "platform/fs.h"
#include "tests/cli/string_console.h"
#include "tests/cli/tree_snapshot.h"
#include "tests/support/temp_dir.h"

namespace quendal::cli {
namespace {

using test::SnapshotTree;
using test::StringConsole;
using test::TempDir;
using ::testing::HasSubstr;

class DryRunTest : public ::testing::Test {
  protected:
    struct Result {
        int code;
        std::string out;
        std::string err;
    };

    Result Run(std::vector<std::string> args) {
        args.insert(args.begin(), {"-l", dir.Path()});
        StringConsole console;
        const int code = BatchMain(args, console);
        return {code, console.out, console.err};
    }

    // Runs `args` with --dry-run, checks that nothing changed, then runs them for real
    // with --verbose and checks that both told the same.
    void ExpectDryRunForetellsTheRun(const std::vector<std::string>& args) {
        const test::TreeSnapshot before = SnapshotTree(dir.Path());
        std::vector<std::string> dry = args;
        dry.push_back("--dry-run");
        const Result foretold = Run(dry);
        EXPECT_EQ(SnapshotTree(dir.Path()), before) << "the dry run changed the tree";

        std::vector<std::string> real = args;
        real.push_back("--verbose");
        const Result made = Run(real);
        EXPECT_NE(SnapshotTree(dir.Path()), before) << "the real run should change something";
        EXPECT_EQ(foretold.code, made.code);
        EXPECT_EQ(foretold.out, made.out);
        const std::string suffix = " (dry run: nothing was changed)\n";
        ASSERT_THAT(foretold.err, HasSubstr(suffix));
        EXPECT_EQ(foretold.err.substr(0, foretold.err.size() - suffix.size()) + "\n", made.err);
    }

    TempDir dir;
};

TEST_F(DryRunTest, EveryKindOfEditInATree) {
    dir.Write("Alpha foo.txt", "foo and FOO and fo");
    dir.Write("plain.bin", std::string("\0foo\xff", 5));
    dir.Write("sub/.hidden foo.md", "no match here");
    dir.Write("sub/deeper/locked foo.txt", "foo");
    test::SetMode(dir / "sub/deeper/locked foo.txt", 0444);  // read-only: cleared first
    dir.Write("sub/deeper/system.txt", "Foo");
    test::SetStoredAttribute(dir / "sub/deeper/system.txt", "0x4");  // system, no archive
    dir.Write(".dotfile", "foo");

    ExpectDryRunForetellsTheRun({"-s", "--replace", "foo", "--with", "bar", "--case", "title",
                                 "--set", "hs", "--clear", "ra", "--replace-in-file", "foo",
                                 "--with-in-file", "baz"});
}

TEST_F(DryRunTest, SetAndClearOnly) {
    dir.Write("a.txt");
    dir.Write(".b.txt");
    test::SetStoredAttribute(dir / ".b.txt", "0x22");
    dir.Write("c.txt");
    test::SetMode(dir / "c.txt", 0444);
    ExpectDryRunForetellsTheRun({"--set", "r", "--clear", "ha"});
}

TEST_F(DryRunTest, RenamesThatAddAndDropALeadingDotThenSetBits) {
    // The dot alone makes a file hidden, so the Set step sees a different word after the
    // rename than before it.
    dir.Write("xhidden.txt");
    dir.Write(".dshown.txt");
    test::SetStoredAttribute(dir / ".dshown.txt", "0x20");
    dir.Write(".dstored.txt");
    test::SetStoredAttribute(dir / ".dstored.txt", "0x22");
    ExpectDryRunForetellsTheRun({"--replace", "x", "--with", ".", "--set", "s"});
    ExpectDryRunForetellsTheRun({"--replace", ".d", "--with", "d", "--set", "r"});
}

TEST_F(DryRunTest, ForetellsTheErrorThatEndsTheRun) {
    dir.Write("1x", "first");
    dir.Write("1y", "second");
    dir.Write("0a", "abc");
    ExpectDryRunForetellsTheRun(
        {"--replace", "x", "--with", "y", "--replace-in-file", "b", "--with-in-file", "B"});
}

TEST_F(DryRunTest, ForetellsThatANewNameIsTooLong) {
    dir.Write("a.txt", "abc");
    dir.Write("x.txt", "abc");
    ExpectDryRunForetellsTheRun({"--replace", "x", "--with", std::string(260, 'y'),
                                 "--replace-in-file", "b", "--with-in-file", "B"});
}

TEST_F(DryRunTest, ForetellsThatAReadOnlyFileCannotBeOpened) {
    dir.Write("a.txt", "abc");
    dir.Write("b.txt", "abc");
    test::SetMode(dir / "b.txt", 0444);
    ExpectDryRunForetellsTheRun({"--replace-in-file", "b", "--with-in-file", "x"});
}

// The whole standard output of --dry-run --diff is a patch: GNU patch, given it as it
// stands, turns every file of the tree into the very bytes the real run writes, whatever
// the file's line ends, bytes or name.
TEST_F(DryRunTest, DiffOutputIsAPatchThatGivesTheRunsBytes) {
    if (std::system("patch --version >/dev/null 2>&1") != 0) {
        GTEST_SKIP() << "GNU patch is not installed (scripts/deps.sh test installs it)";
    }
    struct Case {
        const char* name;
        std::string text;
    };
    const std::vector<Case> cases = {
        {"crlf.txt", "one foo\r\ntwo\r\nfoo three\r\n"},  // CR LF line ends
        {"lone-cr.txt", "a foo\rb\rc foo\r"},             // CR alone, one long line
        {"mixed.txt", "x\r\nfoo\ny\rfoo\r\n"},            // both in one file
        {"latin1.txt",
         "fa\xe7"
         "ade foo\ncaf\xe9\n"},                                   // bytes that are not UTF-8
        {"no-end.txt", "first\nlast foo"},                        // no final line end
        {"only.txt", "foo"},                                      // one line, no line end
        {"back\\slash.txt", "a\\foo\\n\n"},                       // backslashes in name and text
        {"my file.txt", "foo\n"},                                 // a blank in the name
        {"it's \"quoted\".txt", "foo\n"},                         // quotes in the name
        {"tab\there.txt", "foo\n"},                               // a tab in the name
        {"new\nline.txt", "foo\n"},                               // a line end in the name
        {"caf\xe9.txt", "foo\n"},                                 // a Latin-1 name
        {"sub/deep \"q\".txt", "1\n2\n3\n4\n5\n6\n7\n8\nfoo\n"},  // context, subfolder
        {"empty.txt", ""},                                        // no line at all
    };
    struct Edit {
        std::string search;
        std::string replacement;
        bool regex = false;
    };
    const Edit edits[] = {
        {"foo", "bar"},              // same length
        {"foo", "b\r\nr"},           // adds a CR LF line end
        {"\n", "\r\n"},              // every LF becomes CR LF
        {"foo\n", "\xe7"},           // removes a line end, writes a Latin-1 byte
        {"foo", ""},                 // removes text (only.txt becomes empty)
        {"^", "x", true},            // a line into the empty file, before the others
        {"(?<=\\r)\\n", "|", true},  // CR LF lines merged into one
        {"(?s)\\A.*\\z", "", true},  // every file becomes empty
    };
    for (const Edit& edit : edits) {
        for (const Case& c : cases) {
            dir.Write(c.name, c.text);
        }
        std::vector<std::string> args = {"-s", "--replace-in-file", edit.search, "--with-in-file",
                                         edit.replacement};
        if (edit.regex) {
            args.push_back("--in-file-regex");
        }
        std::vector<std::string> dry = args;
        dry.insert(dry.end(), {"--dry-run", "--diff"});
        const Result foretold = Run(dry);
        ASSERT_EQ(foretold.code, 0) << foretold.err;

        // patch works on the tree itself; the names in the diff are absolute.
        TempDir work;
        work.Write("diff", foretold.out);
        const std::string command = "cd / && patch -p1 -s -F0 --no-backup-if-mismatch -i " +
                                    (work / "diff") + " >" + (work / "log") + " 2>&1";
        const int patched = std::system(command.c_str());
        ASSERT_EQ(patched, 0) << test::ReadFile(work / "log").value_or("") << foretold.out;
        std::map<std::string, std::optional<std::string>> byPatch;
        for (const Case& c : cases) {
            byPatch[c.name] = test::ReadFile(dir / c.name);
        }

        for (const Case& c : cases) {
            dir.Write(c.name, c.text);
        }
        ASSERT_EQ(Run(args).code, 0);
        for (const Case& c : cases) {
            EXPECT_EQ(test::ReadFile(dir / c.name), byPatch[c.name])
                << c.name << " after replacing '" << edit.search << "' with '" << edit.replacement
                << "'";
        }
    }
}

// A file holding NUL bytes is one line in place of its diff; --diff=binary shows its diff,
// which patch applies as well.
TEST_F(DryRunTest, BinaryFilesAreNamedOrShownOnRequest) {
    if (std::system("patch --version >/dev/null 2>&1") != 0) {
        GTEST_SKIP() << "GNU patch is not installed (scripts/deps.sh test installs it)";
    }
    const std::string text("head\nfoo\0bar\nfoo\n", 17);
    dir.Write("data.bin", text);
    const std::vector<std::string> args = {"--replace-in-file", "foo", "--with-in-file", "x"};
    std::vector<std::string> dry = args;
    dry.insert(dry.end(), {"--dry-run", "--diff"});
    EXPECT_THAT(Run(dry).out,
                HasSubstr("Binary file " + (dir / "data.bin") + ": 2 replacements, not shown\n"));

    dry.back() = "--diff=binary";
    const Result shown = Run(dry);
    ASSERT_EQ(shown.code, 0) << shown.err;
    TempDir work;
    work.Write("diff", shown.out);
    const std::string command = "cd / && patch -p1 -s -F0 --no-backup-if-mismatch -i " +
                                (work / "diff") + " >/dev/null 2>&1";
    ASSERT_EQ(std::system(command.c_str()), 0) << shown.out;
    const std::optional<std::string> byPatch = test::ReadFile(dir / "data.bin");
    dir.Write("data.bin", text);
    ASSERT_EQ(Run(args).code, 0);
    EXPECT_EQ(byPatch, test::ReadFile(dir / "data.bin"));
}

// --diff shows, for each file, exactly what the real run then writes: each diff, applied
// with GNU patch to the file as it was, gives the file as the run left it.
TEST_F(DryRunTest, DiffsTellWhatTheRunWrites) {
    if (std::system("patch --version >/dev/null 2>&1") != 0) {
        GTEST_SKIP() << "GNU patch is not installed (scripts/deps.sh test installs it)";
    }
    std::string many;
    for (int i = 0; i < 40; ++i) {
        many += i % 9 == 0 ? "line with foo " + std::to_string(i) + "\n"
                           : "line " + std::to_string(i) + "\n";
    }
    const std::map<std::string, std::string> files = {
        {"many.txt", many},
        {"sub/tail.txt", "first\nlast foo"},
        {"sub/upper.txt", "FOO\nFoo\n"},
        {"sub/joined.txt", "a foo\nb\n"},
        {"none.txt", "nothing here\n"},
    };
    for (const auto& [name, text] : files) {
        dir.Write(name, text);
    }
    const std::vector<std::string> args = {"-s", "--replace-in-file", "foo\n", "--with-in-file",
                                           "bar "};
    const std::vector<std::string> args2 = {"-s", "--replace-in-file", "foo", "--with-in-file",
                                            "bar\nbaz"};
    const std::pair<std::vector<std::string>, std::size_t> edits[] = {{args, 2}, {args2, 4}};
    for (const auto& [edit, changedFiles] : edits) {
        std::vector<std::string> dry = edit;
        dry.insert(dry.end(), {"--dry-run", "--diff"});
        const test::TreeSnapshot before = SnapshotTree(dir.Path());
        const Result foretold = Run(dry);
        ASSERT_EQ(foretold.code, 0) << foretold.err;
        EXPECT_EQ(SnapshotTree(dir.Path()), before) << "the dry run changed the tree";

        // Each "contents PATH N replacements" line is followed by that file's diff.
        std::map<std::string, std::string> diffs;
        std::string current;
        std::istringstream lines(foretold.out);
        for (std::string line; std::getline(lines, line);) {
            if (line.rfind("contents ", 0) == 0) {
                current = line.substr(9, line.find(' ', 9) - 9);
                continue;
            }
            ASSERT_FALSE(current.empty()) << "a diff line before any file: " << line;
            diffs[current] += line + "\n";
        }
        ASSERT_EQ(Run(edit).code, 0);
        TempDir work;
        for (const auto& [path, diff] : diffs) {
            const std::string name = path.substr(dir.Path().size() + 1);
            work.Write("old", files.at(name));
            work.Write("diff", diff);
            const std::string command = "patch -s -F0 -o " + (work / "new") + " " + (work / "old") +
                                        " " + (work / "diff") + " >/dev/null 2>&1";
            ASSERT_EQ(std::system(command.c_str()), 0) << name << "\n" << diff;
            EXPECT_EQ(test::ReadFile(work / "new"), test::ReadFile(dir / name)) << name;
        }
        EXPECT_EQ(diffs.size(), changedFiles);
        EXPECT_EQ(diffs.count(dir / "none.txt"), 0u);
        // Back to the start for the next edit.
        for (const auto& [name, text] : files) {
            dir.Write(name, text);
        }
    }
}

}  // namespace
}  // namespace quendal::cli
