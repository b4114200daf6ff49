// The diff a person reads before a content replacement: exact hunks for the cases that
// are easy to get wrong, and on random texts a diff that GNU patch applies, without fuzz,
// to give exactly what the run writes.
#include "files/content_diff.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <optional>
#include <random>
#include <string>

#include "tests/support/temp_dir.h"
#include "text/stream_replace.h"

namespace quendal {
namespace {

using test::ReadFile;
using test::TempDir;

// Builds a literal search that heeds case. The label "f" becomes both names in the header, which
// is why the expected diffs start with "--- f" and "+++ f". Tests that search by pattern set the
// plan afterwards.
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

// Runs GNU patch on `text` with `diff`; the bytes it writes, or nullopt when it fails.
std::optional<std::string> Patched(const TempDir& dir, const std::string& text,
                                   const std::string& diff) {
    dir.Write("old", text);
    dir.Write("diff", diff);
    // -F0 forbids fuzz, so a hunk with wrong context or line numbers cannot slip through on a
    // loose match. -o writes the result to a separate file, and everything patch prints goes to
    // patch.out for the failure message.
    const std::string command = "patch -s -F0 -o " + (dir / "new") + " " + (dir / "old") + " " +
                                (dir / "diff") + " >" + (dir / "patch.out") + " 2>&1";
    if (std::system(command.c_str()) != 0) {
        return std::nullopt;
    }
    return ReadFile(dir / "new");
}

// The ends of a text as diff -u writes them: an empty file has no lines, a file that becomes
// empty loses all of its lines, and lines merged into one (every line end replaced) are one
// region whatever their number. Each diff is exact, and GNU patch turns the old text into the
// very bytes the run writes.
TEST(ContentDiffTest, EmptyTextsAndMergedLines) {
    // The shell returns a nonzero status when it cannot find the command. The whole test is then
    // skipped, the exact comparisons included.
    if (std::system("patch --version >/dev/null 2>&1") != 0) {
        GTEST_SKIP() << "GNU patch is not installed (scripts/deps.sh test installs it)";
    }
    struct Case {
        const char* name;
        std::string text;
        const char* search;  // a regular expression
        const char* replacement;
        std::string diff;
    };
    const std::string head = "--- f\n+++ f\n";
    const std::string noEnd = "\\ No newline at end of file\n";
    const Case cases[] = {
        {"an empty file gets a line without an end", "", "^", "x",
         head + "@@ -0,0 +1 @@\n+x\n" + noEnd},
        {"an empty file gets lines", "", "\\A", "a\\nb\\n", head + "@@ -0,0 +1,2 @@\n+a\n+b\n"},
        {"an empty file that stays empty shows nothing", "", "^", "", ""},
        {"a line without an end becomes empty", "x", "x", "", head + "@@ -1 +0,0 @@\n-x\n" + noEnd},
        {"lines become empty", "a\nb\n", "(?s).+", "", head + "@@ -1,2 +0,0 @@\n-a\n-b\n"},
        {"CR LF lines merged into one", "a\r\nb\r\nc\r\n", "(?<=\\r)\\n", "|",
         head + "@@ -1,3 +1 @@\n-a\r\n-b\r\n-c\r\n+a\r|b\r|c\r|\n" + noEnd},
        {"merged lines and a line left after them", "a\r\nb\r\nc\n", "(?<=\\r)\\n", "|",
         head + "@@ -1,3 +1 @@\n-a\r\n-b\r\n-c\n+a\r|b\r|c\n"},
        {"two merges apart", "a\r\nb\r\nc\nd\ne\nf\r\ng\n", "(?<=\\r)\\n", "|",
         head + "@@ -1,3 +1 @@\n-a\r\n-b\r\n-c\n+a\r|b\r|c\n@@ -6,2 +4 @@\n-f\r\n-g\n+f\r|g\n"},
    };
    TempDir dir;
    for (const Case& c : cases) {
        // The request holds a bare pointer to the plan, so this shared pointer must live until the
        // diff has been made.
        const std::shared_ptr<const ReplacePlan> plan =
            ReplacePlan::Make({{c.search, c.replacement}}, {true, false});
        DiffRequest request = Request(c.search, c.replacement, 0);
        request.plan = plan.get();
        const std::string diff = DiffOfReplacement(c.text, request);
        EXPECT_EQ(diff, c.diff) << c.name;
        if (!diff.empty()) {
            // Patched gives nullopt when patch fails, which equals no string, so a refused diff
            // fails here as well as a wrong result.
            EXPECT_EQ(Patched(dir, c.text, diff), plan->ReplaceAll(c.text, true))
                << c.name << "\n"
                << ReadFile(dir / "patch.out").value_or("");
        }
    }
}

// What the run writes for `text`.
std::string Replaced(std::string_view text, const std::string& search,
                     const std::string& replacement) {
    // Gives the expected text for literal searches. Both calls append to the same string, and it
    // is complete only after Finish.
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
    // The seed is fixed and the standard defines this generator's output, so every run tests the
    // same texts and a failure can be repeated. Plain remainders are used because the results of
    // the standard distributions may differ between libraries.
    std::mt19937 random(20261215);
    // The newline is listed twice, so about half of the characters are line ends. This gives many
    // short and empty lines, and texts both with and without a final newline.
    const std::string alphabet = "ab\n\n";
    const auto randomText = [&](std::size_t most) {
        // The length runs from 0 to most inclusive, so empty texts occur too.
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
        // An empty literal search gives way to "a". The replacement may stay empty, which tests
        // deletion.
        if (search.empty()) {
            search = "a";
        }
        std::string replacement = randomText(3);
        std::shared_ptr<const ReplacePlan> plan;
        // Rounds 0 to 299 leave the plan null and search literally. From round 300 on the random
        // strings are overwritten by a pattern and a template, and the plan is used for both the
        // diff and the expected text.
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
        // An empty diff is right only if the replacement leaves the text as it was, through no
        // match or through a match replaced by itself.
        if (diff.empty()) {
            EXPECT_EQ(expected, text) << shown;
            continue;
        }
        dir.Write("old", text);
        dir.Write("diff", diff);
        const std::string command = "patch -s -F0 -o " + (dir / "new") + " " + (dir / "old") + " " +
                                    (dir / "diff") + " >" + (dir / "patch.out") + " 2>&1";
        // Stops at the first refusal. The file names are reused in each round, so going on could
        // compare the result of an earlier one.
        ASSERT_EQ(std::system(command.c_str()), 0)
            << shown << "\n"
            << diff << ReadFile(dir / "patch.out").value_or("");
        EXPECT_EQ(ReadFile(dir / "new"), expected) << shown << "\n" << diff;
    }
}

TEST(ContentDiffTest, FilesAreReadNotChanged) {
    TempDir dir;
    dir.Write("notes.txt", "one\nfoo\ntwo\n");
    // The length is given because the literal contains a zero byte; without it the string would
    // end after the first foo. Both occurrences have to be counted across that byte.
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
    // A write in place would show in the modification time, and a new file renamed over the old
    // one would show in the inode. The contents are compared as well.
    EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(ReadFile(dir / "notes.txt"), "one\nfoo\ntwo\n");
}

TEST(ContentDiffTest, ALargeFileIsCountedNotShown) {
    TempDir dir;
    // The file has 10007 bytes, and the first match starts at offset 5000, already past the limit
    // of 4096. The count of 2 therefore shows that the limit stops the display, not the search.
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
