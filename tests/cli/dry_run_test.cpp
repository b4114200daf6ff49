// --dry-run against the real run: the same lines, the same end, and not one byte, name,
// time or attribute changed.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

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

TEST_F(DryRunTest, ForetellsThatAReadOnlyFileCannotBeOpened) {
    dir.Write("a.txt", "abc");
    dir.Write("b.txt", "abc");
    test::SetMode(dir / "b.txt", 0444);
    ExpectDryRunForetellsTheRun({"--replace-in-file", "b", "--with-in-file", "x"});
}

}  // namespace
}  // namespace quendal::cli
