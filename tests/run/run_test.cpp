// The run on real files in a temporary folder, driven through a test window whose pump is
// where a user's clicks land.
#include "run/run.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "files/errors.h"
#include "platform/fs.h"
#include "tests/support/run_fixture.h"
#include "tests/support/temp_dir.h"
#include "text/text.h"

namespace quendal {
namespace {

using test::Exists;
using test::FakeWindow;
using test::ReadFile;
using test::TempDir;
using ::testing::ElementsAre;

// The real effects, with a log of every call in order.
class LoggingEffects final : public ForwardingEffects {
  public:
    // The base is constructed before m_real, so its constructor may bind to the object here but
    // must not call through it yet.
    LoggingEffects() : ForwardingEffects(m_real) {}

    std::vector<std::string> log;

    platform::Result<std::uint16_t> ReadAttributes(const FileRef& file,
                                                   bool readOnlyMatters) override {
        // The entry goes in before the call is forwarded, so a read that fails is logged too. The
        // two spellings tell whether the caller asked for the permission bits to be examined.
        log.push_back((readOnlyMatters ? "read " : "read (no ro) ") + std::string(file.name));
        return ForwardingEffects::ReadAttributes(file, readOnlyMatters);
    }
    std::error_code WriteAttributes(const FileRef& file, std::uint16_t current,
                                    std::uint16_t wanted) override {
        char text[64];
        // Both words are printed in hex with at least two digits, so clearing 0x20 to zero reads "
        // 20->00". A 16-bit word takes at most four digits, which leaves ample room in the buffer.
        std::snprintf(text, sizeof text, " %02x->%02x", current, wanted);
        log.push_back("write " + std::string(file.name) + text);
        return ForwardingEffects::WriteAttributes(file, current, wanted);
    }
    void Rename(const FileRef& file, const std::string& newName,
                const std::string& newPath) override {
        // Logged first, so a rename that throws still shows up as attempted.
        log.push_back("rename " + std::string(file.name) + " " + newName);
        ForwardingEffects::Rename(file, newName, newPath);
    }

  private:
    RealEffects m_real;
};

class RunTest : public test::RunFixture {
  protected:
    // An unreadable file gives 0xFFFF, which no combination of the four attribute bits equals, so
    // an equality check fails instead of taking it for a word of zero. A test of a single bit
    // would pass on it, so such a test needs another check that the file exists.
    std::uint16_t AttributesOf(const std::string& relative) {
        return platform::ReadAttributes(dir / relative).value_or(0xFFFF);
    }
};

TEST_F(RunTest, PipelineClearsBeforeTheRenameAndSetsAfterItOnTheNewName) {
    dir.Write("old copy.txt", "x");
    window.mask = "*.txt";
    window.nameSearch = "copy";
    window.nameReplacement = "final";
    window.boxes.archiveClear = true;
    window.boxes.hiddenSet = true;
    LoggingEffects layer;
    // The window goes in twice because it is both the settings the run reads and the observer it
    // reports to.
    RunReplace(window, window, layer);

    // A new file starts with the archive bit, 0x20. Clear works on the old name and takes it to
    // 00; Set reads again under the new name, finds that 00 and adds hidden, 0x02. A Set step that
    // reused the first read would put the archive bit back.
    EXPECT_THAT(layer.log, ElementsAre("read (no ro) old copy.txt", "write old copy.txt 20->00",
                                       "rename old copy.txt old final.txt",
                                       "read (no ro) old final.txt", "write old final.txt 00->02"));
    EXPECT_EQ(AttributesOf("old final.txt"), platform::kAttrHidden);
    // Read straight from the extended attribute, so this checks the stored text itself and not
    // just what the platform layer makes of it.
    EXPECT_EQ(test::StoredAttribute(dir / "old final.txt"), "0x2");
    EXPECT_FALSE(window.stopEnabled);
    EXPECT_FALSE(window.animating);
    EXPECT_EQ(window.pumps, 2);  // after listing, after the file
}

// An edit with no box checked would write the word back unchanged, which writes nothing:
// it is skipped, read included. Only an edit of read-only examines the permission bits.
TEST_F(RunTest, AttributeEditsReadOnlyWhatTheyChange) {
    const std::string file = dir.Write("f", "x");
    // Mode 0444 is what makes the file read-only here: with the archive bit its word is 0x21.
    test::SetMode(file, 0444);
    LoggingEffects layer;
    RunReplace(window, window, layer);
    EXPECT_TRUE(layer.log.empty());

    window.boxes.readOnlyClear = true;
    window.boxes.hiddenSet = true;
    RunReplace(window, window, layer);
    // Clear touches read-only, so its read examines the permission bits: 0x21 becomes 0x20. Set
    // adds only hidden, so its read leaves them out: 0x20 becomes 0x22.
    EXPECT_THAT(layer.log,
                ElementsAre("read f", "write f 21->20", "read (no ro) f", "write f 20->22"));
    EXPECT_EQ(AttributesOf("f"), platform::kAttrArchive | platform::kAttrHidden);

    // Set hidden again on a read-only file: the bit not examined is not written either.
    test::SetMode(file, 0444);
    // Dropping the old boxes leaves system as the only edit, so nothing in this run concerns
    // read-only.
    window.boxes = {};
    window.boxes.systemSet = true;
    RunReplace(window, window, layer);
    EXPECT_EQ(AttributesOf("f"), platform::kAttrReadOnly | platform::kAttrArchive |
                                     platform::kAttrHidden | platform::kAttrSystem);
    // The write of the system bit must not touch the permissions: a word read without the
    // read-only bit would otherwise look like a request to make the file writable.
    EXPECT_EQ(test::ModeOf(file), 0444u);
}

TEST_F(RunTest, NamesAndCasesAcrossAFolder) {
    dir.Write("a.TXT");
    dir.Write("Report Draft.txt");
    dir.Write("notes.md");
    window.mask = "*.txt";
    window.caseChoice = kCaseLower;
    RunReplace(window, window);
    // The mask ignores case: "*.txt" also takes a.TXT, which ends up as a.txt.
    EXPECT_EQ(dir.Tree(), (std::vector<std::string>{"a.txt", "notes.md", "report draft.txt"}));
}

TEST_F(RunTest, AFileRenamedToAMatchingNameIsProcessedOnce) {
    dir.Write("a");
    // The new name "aa" still contains the search text, so if the folder were read again during
    // the run the file could be taken a second time and grow further.
    window.nameSearch = "a";
    window.nameReplacement = "aa";
    RunReplace(window, window);
    EXPECT_EQ(dir.Tree(), (std::vector<std::string>{"aa"}));
}

TEST_F(RunTest, ExistingTargetEndsTheRunAndKeepsBothFiles) {
    dir.Write("1x", "first");
    dir.Write("1y", "second");
    dir.Write("2x", "third");
    // 1x would become 1y, which exists, while 2x could become 2y without a clash. That 2x is still
    // there shows the run ended and did not just skip the first file.
    window.nameSearch = "x";
    window.nameReplacement = "y";
    EXPECT_EQ(RunReplace(window, window), RunEnd::kFailed);
    EXPECT_EQ(window.lastError, "I/O error 183");
    EXPECT_EQ(window.lastErrorCode, platform::Errc::kAlreadyExists);
    // The error names the file being renamed, not the target that was in the way.
    EXPECT_EQ(window.lastErrorPath, dir / "1x");
    EXPECT_EQ(ReadFile(dir / "1x"), "first");
    EXPECT_EQ(ReadFile(dir / "1y"), "second");
    EXPECT_TRUE(Exists(dir / "2x"));  // no later file touched
    EXPECT_TRUE(window.stopEnabled);  // no clean-up on the error path
    EXPECT_TRUE(window.animating);
}

// While a rewrite waits for its group, the files behind it go through their Clear step;
// when the waiting file's rename then ends the run, those files are put back as they were:
// contents and attribute word.
TEST_F(RunTest, FilesBehindTheOneThatEndsTheRunStayAsTheyWere) {
    dir.Write("a.txt", "x");
    dir.Write("b.txt", "none");
    dir.Write("c.txt", "x");
    // Both words hold the archive bit, so Clear alone would leave 0x04 and 0x00. Finding 0x24 and
    // 0x20 at the end shows that the whole word was put back.
    test::SetStoredAttribute(dir / "b.txt", "0x24");
    test::SetStoredAttribute(dir / "c.txt", "0x20");
    // This turns a.txt into b.txt, which exists, so the first file's rename is the one that fails.
    window.nameSearch = "a";
    window.nameReplacement = "b";
    window.contentSearch = "x";
    window.contentReplacement = "y";
    window.boxes.archiveClear = true;
    EXPECT_EQ(RunReplace(window, window), RunEnd::kFailed);
    EXPECT_EQ(window.lastErrorCode, platform::Errc::kAlreadyExists);
    EXPECT_EQ(ReadFile(dir / "a.txt"), "y");  // its own contents went in before the rename
    EXPECT_EQ(platform::ReadAttributes(dir / "b.txt"), std::uint16_t{0x24});
    EXPECT_EQ(platform::ReadAttributes(dir / "c.txt"), std::uint16_t{0x20});
    EXPECT_EQ(ReadFile(dir / "c.txt"), "x");
}

TEST_F(RunTest, ANewNameNeverLeavesTheFolder) {
    // The folder has to exist: otherwise a rename to "sub/x" would fail for lack of it, and not
    // because the name is refused.
    dir.MakeDir("sub");
    dir.Write("a-b.txt", "keep");
    // Searching for the whole name makes each replacement the complete new name, so the empty one
    // gives an empty name.
    window.nameSearch = "a-b.txt";
    // The length is passed for the name with a null character because a plain literal would end
    // there and give the valid name "x".
    const std::string invalid[] = {"/", "sub/x", "../x", std::string("x\0y", 3), ".", "..", ""};
    for (const std::string& replacement : invalid) {
        window.nameReplacement = replacement;
        EXPECT_EQ(RunReplace(window, window), RunEnd::kFailed) << "'" << replacement << "'";
        EXPECT_EQ(window.lastError, "Invalid filename");
    }
    EXPECT_EQ(dir.Tree(), (std::vector<std::string>{"a-b.txt", "sub/"}));
    EXPECT_EQ(ReadFile(dir / "a-b.txt"), "keep");
}

TEST_F(RunTest, ReadOnlyFilesAreRenamedAndKeepTheBit) {
    const std::string file = dir.Write("ro.txt", "data");
    test::SetMode(file, 0444);
    window.caseChoice = kCaseUpper;
    RunReplace(window, window);
    EXPECT_EQ(ReadFile(dir / "RO.TXT"), "data");
    // The contents check above already fails if RO.TXT is missing, a case in which this bit test
    // alone would pass.
    EXPECT_TRUE(AttributesOf("RO.TXT") & platform::kAttrReadOnly);
}

TEST_F(RunTest, ReadOnlyClearedAndSetInOneRun) {
    const std::string file = dir.Write("f", "data");
    test::SetMode(file, 0444);
    window.boxes.readOnlyClear = true;
    window.boxes.systemSet = true;
    RunReplace(window, window);
    // The word goes from 0x21 to 0x20 in the Clear step, then gains the system bit in the Set
    // step; archive is in neither edit and stays.
    EXPECT_EQ(AttributesOf("f"), platform::kAttrArchive | platform::kAttrSystem);
}

TEST_F(RunTest, StopFromInsideThePumpAfterTheSecondFile) {
    for (const char* name : {"a", "b", "c", "d"})
        dir.Write(name);
    window.caseChoice = kCaseUpper;
    // Pump calls this hook before it returns StopRequested, so a stop set here is reported by that
    // same pump.
    window.onPump = [this](int pump) {
        if (pump == 3) {  // 1: after listing, 2: after "a", 3: after "b"
            window.StopRequested = true;
        }
    };
    RunReplace(window, window);
    // Files finished before the stop keep their new names. Tree sorts by byte, so capitals come
    // first.
    EXPECT_EQ(dir.Tree(), (std::vector<std::string>{"A", "B", "c", "d"}));
    EXPECT_FALSE(window.stopEnabled);
}

TEST_F(RunTest, BoxesTickedDuringTheRunCountForLaterFilesOnly) {
    for (const char* name : {"a", "b", "c"})
        dir.Write(name);
    // The boxes and the case choice are asked for anew for each file. Pump 2 follows "a", so
    // hidden starts with "b"; pump 3 follows "b", so only "c" is put in upper case.
    window.onPump = [this](int pump) {
        if (pump == 2)
            window.boxes.hiddenSet = true;
        if (pump == 3)
            window.caseChoice = kCaseUpper;
    };
    RunReplace(window, window);
    EXPECT_EQ(dir.Tree(), (std::vector<std::string>{"C", "a", "b"}));
    EXPECT_FALSE(AttributesOf("a") & platform::kAttrHidden);
    EXPECT_TRUE(AttributesOf("b") & platform::kAttrHidden);
    EXPECT_TRUE(AttributesOf("C") & platform::kAttrHidden);
}

TEST_F(RunTest, NestedRunFromInsideThePump) {
    for (const char* name : {"a1", "a2", "a3"})
        dir.Write(name);
    window.nameSearch = "A";
    window.nameReplacement = "b";
    window.nameCaseSensitive = false;
    bool nested = false;
    // The pump count runs on through the nested run, so the second pump is the one after the outer
    // run's first file, a1, has become b1.
    window.onPump = [&](int pump) {
        if (pump != 2 || nested)
            return;
        nested = true;
        // The nested RunStarted resets StopRequested, and the outer Pump reads it only after this
        // hook returns, so neither run stops.
        window.StopRequested = true;  // a stop clicked just before is forgotten
        window.nameSearch = "";
        window.boxes.hiddenSet = true;
        // RunStarted copies this into nameCaseSensitiveAtStart, the one field both runs read, so
        // the nested start changes the answer for the outer run as well.
        window.nameCaseSensitive = true;  // captured anew, kept by the outer run
        RunReplace(window, window);
        window.boxes.hiddenSet = false;
    };
    RunReplace(window, window);
    EXPECT_THAT(Processed(), ElementsAre("b1",              // outer
                                         "a2", "a3", "b1",  // nested
                                         "a2", "a3"));      // outer
    // The outer run's search "A" is now case-sensitive, so it no longer renames a2, a3.
    EXPECT_EQ(dir.Tree(), (std::vector<std::string>{"a2", "a3", "b1"}));
    for (const char* name : {"a2", "a3", "b1"}) {
        EXPECT_TRUE(AttributesOf(name) & platform::kAttrHidden) << name;
    }
    EXPECT_FALSE(window.stopEnabled);
}

TEST_F(RunTest, RootWarningAnsweredNoChangesNothing) {
    for (const char* lookIn : {"/", ""}) {
        // A window of its own for each spelling, so the counts of questions and pumps start at
        // zero.
        FakeWindow root;
        root.lookIn = lookIn;
        root.answerRootYes = false;
        root.caseChoice = kCaseUpper;
        RunReplace(root, root);
        EXPECT_EQ(root.rootQuestions, 1) << "'" << lookIn << "'";
        EXPECT_TRUE(root.StopRequested);
        // RunStarted comes before the question and enabled this. The refused run ends neither as
        // done or stopped, which would disable it, nor as failed, which would leave the animation
        // on.
        EXPECT_TRUE(root.stopEnabled);  // stays enabled until a later run
        EXPECT_FALSE(root.animating);
        EXPECT_EQ(root.pumps, 0);  // nothing listed
        EXPECT_TRUE(root.processed.empty());
    }
}

TEST_F(RunTest, OnlyTheExactRootAsks) {
    dir.Write("f");
    // The path ends in a separator like the root does, but is not the root itself.
    window.lookIn = dir.Path() + "/";
    RunReplace(window, window);
    EXPECT_EQ(window.rootQuestions, 0);
    // No change is set up, yet the file counts as processed: FileDone is reported for unchanged
    // files too.
    EXPECT_EQ(window.processed.size(), 1u);
}

TEST_F(RunTest, BlankMaskIsPassedUnchangedAndEmptyMeansEveryFile) {
    dir.Write("a");
    dir.Write("b.txt");
    window.caseChoice = kCaseUpper;
    // Two spaces are not trimmed to an empty mask. This run has to come first: names still in
    // lower case after it show that nothing matched.
    window.mask = "  ";
    RunReplace(window, window);
    EXPECT_EQ(dir.Tree(), (std::vector<std::string>{"a", "b.txt"}));
    window.mask = "";
    RunReplace(window, window);
    EXPECT_EQ(dir.Tree(), (std::vector<std::string>{"A", "B.TXT"}));
}

TEST_F(RunTest, ActsOnTheListedFolderWhereverTheCurrentDirectoryGoes) {
    dir.Write("data/f");
    dir.MakeDir("elsewhere");
    // The current directory belongs to the whole process, so it is saved here and restored at the
    // end for the tests that follow.
    const std::string before = platform::CurrentDirectory();
    ASSERT_FALSE(platform::SetCurrentDirectory(dir.Path()));
    window.lookIn = "data";  // relative: taken from the current directory at the start
    window.caseChoice = kCaseUpper;
    // There is no "data" under elsewhere, so once the first pump has moved there, a path still
    // relative would no longer find the file. ASSERT_FALSE on an error code means the call must
    // succeed.
    window.onPump = [this](int) { ASSERT_FALSE(platform::SetCurrentDirectory(dir / "elsewhere")); };
    RunReplace(window, window);
    EXPECT_EQ(dir.Tree(), (std::vector<std::string>{"data/", "data/F", "elsewhere/"}));
    ASSERT_FALSE(platform::SetCurrentDirectory(before));
}

}  // namespace
}  // namespace quendal
