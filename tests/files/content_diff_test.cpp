// The diff a person reads before a content replacement: exact hunks for the cases that
// are easy to get wrong, and on random texts a diff that GNU patch applies, without fuzz,
// to give exactly what the run writes.
#include "files/content_diff.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <random>
#include <string>

#include "tests/support/temp_dir.h"
#include "text/stream_replace.h"

namespace quendal {
namespace {

using test::ReadFile;
using test::TempDir;

DiffRequest Request(std::string_view search, std::string_view replacement, int context = 1) {
    DiffRequest request;
    request.search = search;
    request.replacement = replacement;
    request.caseSensitive = true;
    request.contextLines = context;
    request.label = "f";
    return request;
}

TEST(ContentDiffTest, Hunks) {
    struct Case {
        const char* name;
        std::string text;
        const char* search;
        const char* replacement;
        int context;
        std::string diff;
    };
    const std::string head = "--- f\n+++ f\n";
    const Case cases[] = {
        {"one line", "a\nfoo\nb\n", "foo", "bar", 1,
         head + "@@ -1,3 +1,3 @@\n a\n-foo\n+bar\n b\n"},
        {"nothing matches", "a\nb\n", "x", "y", 3, ""},
        {"no context at the start", "foo\na\nb\n", "foo", "x", 1,
         head + "@@ -1,2 +1,2 @@\n-foo\n+x\n a\n"},
        {"two changes close together share a hunk", "x\na\nb\nx\n", "x", "y", 1,
         head + "@@ -1,4 +1,4 @@\n-x\n+y\n a\n b\n-x\n+y\n"},
        {"two changes far apart get a hunk each", "x\na\nb\nc\nx\n", "x", "y", 1,
         head + "@@ -1,2 +1,2 @@\n-x\n+y\n a\n@@ -4,2 +4,2 @@\n c\n-x\n+y\n"},
        {"a line that loses its end", "a\nfoo\nb\n", "foo\n", "", 1,
         head + "@@ -1,3 +1,2 @@\n a\n-foo\n b\n"},
        {"a line end replaced joins two lines", "a\nb\nc\n", "a\n", "a ", 0,
         head + "@@ -1,2 +1 @@\n-a\n-b\n+a b\n"},
        {"a replacement that adds lines", "a\nx\n", "x", "1\n2", 0,
         head + "@@ -2 +2,2 @@\n-x\n+1\n+2\n"},
        {"no newline at the end", "a\nfoo", "foo", "bar", 1,
         head + "@@ -1,2 +1,2 @@\n a\n-foo\n\\ No newline at end of file\n+bar\n"
                "\\ No newline at end of file\n"},
        {"the last line's end removed", "a\nb\n", "b\n", "b", 0,
         head + "@@ -2 +2 @@\n-b\n+b\n\\ No newline at end of file\n"},
        {"everything removed", "foo\n", "foo\n", "", 0, head + "@@ -1 +0,0 @@\n-foo\n"},
        {"an occurrence across lines", "a\nb\nc\nd\n", "b\nc", "X", 0,
         head + "@@ -2,2 +2 @@\n-b\n-c\n+X\n"},
        {"later hunks count the lines added before", "x\n1\n2\n3\nx\n", "x", "y\nz", 0,
         head + "@@ -1 +1,2 @@\n-x\n+y\n+z\n@@ -5 +6,2 @@\n-x\n+y\n+z\n"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(DiffOfReplacement(c.text, Request(c.search, c.replacement, c.context)), c.diff)
            << c.name;
    }
}

TEST(ContentDiffTest, CaselessSearchFindsWhatTheRunFinds) {
    DiffRequest request = Request("straße", "road", 0);
    request.caseSensitive = false;
    EXPECT_EQ(DiffOfReplacement("STRASSE\nSTRAẞE\n", request),
              "--- f\n+++ f\n@@ -2 +2 @@\n-STRAẞE\n+road\n");
}

// What the run writes for `text`.
std::string Replaced(std::string_view text, const std::string& search,
                     const std::string& replacement) {
    StreamReplacer replacer(search, replacement);
    std::string out;
    replacer.Feed(text, true, out);
    replacer.Finish(out);
    return out;
}

TEST(ContentDiffTest, PatchTurnsTheOldTextIntoTheReplacedOne) {
    if (std::system("patch --version >/dev/null 2>&1") != 0) {
        GTEST_SKIP() << "GNU patch is not installed (scripts/deps.sh test installs it)";
    }
    TempDir dir;
    std::mt19937 random(20261215);
    const std::string alphabet = "ab\n\n";
    const auto randomText = [&](std::size_t most) {
        std::string text(random() % (most + 1), ' ');
        for (char& c : text) {
            c = alphabet[random() % alphabet.size()];
        }
        return text;
    };
    // Literal texts, then patterns of the run's engine (groups, line ends, empty matches).
    const std::vector<std::string> patterns = {"(a)b*",     "(b)\\n?", "^(a)",
                                               "\\n(a|b)$", "(x*)",    "(?m)^(b+)$"};
    const std::vector<std::string> templates = {"$1$1", "", "[$0]", "\\n", "$$"};
    for (int round = 0; round < 600; ++round) {
        const std::string text = randomText(60);
        std::string search = randomText(3);
        if (search.empty()) {
            search = "a";
        }
        std::string replacement = randomText(3);
        std::shared_ptr<const ReplacePlan> plan;
        if (round >= 300) {
            search = patterns[random() % patterns.size()];
            replacement = templates[random() % templates.size()];
            plan = ReplacePlan::Make({{search, replacement}}, {true, false});
        }
        const int context = static_cast<int>(random() % 4);
        DiffRequest request = Request(search, replacement, context);
        request.plan = plan.get();
        const std::string diff = DiffOfReplacement(text, request);
        const std::string expected =
            plan ? plan->ReplaceAll(text, true) : Replaced(text, search, replacement);
        const std::string shown = "text '" + text + "' search '" + search + "' replacement '" +
                                  replacement + "' context " + std::to_string(context);
        if (diff.empty()) {
            EXPECT_EQ(expected, text) << shown;
            continue;
        }
        dir.Write("old", text);
        dir.Write("diff", diff);
        const std::string command = "patch -s -F0 -o " + (dir / "new") + " " + (dir / "old") + " " +
                                    (dir / "diff") + " >" + (dir / "patch.out") + " 2>&1";
        ASSERT_EQ(std::system(command.c_str()), 0)
            << shown << "\n"
            << diff << ReadFile(dir / "patch.out").value_or("");
        EXPECT_EQ(ReadFile(dir / "new"), expected) << shown << "\n" << diff;
    }
}

TEST(ContentDiffTest, FilesAreReadNotChanged) {
    TempDir dir;
    dir.Write("notes.txt", "one\nfoo\ntwo\n");
    dir.Write("blob.bin", std::string("foo\0foo", 7));
    dir.Write("plain.txt", "nothing here\n");
    struct stat before {};
    ASSERT_EQ(stat((dir / "notes.txt").c_str(), &before), 0);

    EXPECT_EQ(ContentDiff(dir / "notes.txt", "FOO", "bar", false, 0),
              "--- " + (dir / "notes.txt") + "\n+++ " + (dir / "notes.txt") +
                  "\n@@ -2 +2 @@\n-foo\n+bar\n");
    EXPECT_EQ(ContentDiff(dir / "notes.txt", "FOO", "bar", true), std::string{});
    EXPECT_EQ(ContentDiff(dir / "blob.bin", "foo", "x", true),
              "Binary file " + (dir / "blob.bin") + ": 2 replacements, not shown\n");
    EXPECT_EQ(ContentDiff(dir / "plain.txt", "foo", "x", true), std::string{});
    EXPECT_EQ(ContentDiff(dir / "missing.txt", "foo", "x", true), platform::Errc::kFileNotFound);

    struct stat after {};
    ASSERT_EQ(stat((dir / "notes.txt").c_str(), &after), 0);
    EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(ReadFile(dir / "notes.txt"), "one\nfoo\ntwo\n");
}

TEST(ContentDiffTest, ALargeFileIsCountedNotShown) {
    TempDir dir;
    dir.Write("big.log", std::string(5000, 'x') + "foo\n" + std::string(5000, 'y') + "foo");
    const std::string path = dir / "big.log";
    const auto [folderPath, name] = platform::SplitPath(path);
    const platform::Result<platform::Folder> folder = platform::Folder::Open(folderPath);
    ASSERT_TRUE(folder);
    DiffRequest request = Request("foo", "bar");
    request.label = "big.log";
    request.maxBytes = 4096;
    EXPECT_EQ(ContentDiff(FileRef{*folder, name, false, path}, request),
              "Large file big.log: 2 replacements, not shown (over 4096 bytes)\n");
}

}  // namespace
}  // namespace quendal
