// The preview: what a run with given settings would do, file by file, made by the real run
// through the dry-run effects (DryRunEffects), so that it follows the run's own rules
// rather than restating them. Nothing on disk changes.
//
// Besides each file's changes it names the problems the real run would meet before
// anything is touched: a rename onto a name that is taken, two files of a folder that would
// get the same name, a read-only file whose contents the run would have to open, a new
// name that no file system takes, a folder that cannot be read. Where the real run would
// end at a file (the window's run ends at its first error), the problem says so.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/fs.h"
#include "run/observer.h"
#include "run/settings.h"

namespace quendal {

using platform::kMaxNameBytes;

// The values of a run, read once from another RunSettings and fixed from then on: what
// was previewed is what a later run applies, whatever the window holds by then.
struct SettingsSnapshot final : public RunSettings {
    std::string nameSearch;
    std::string nameReplacement;
    bool nameCaseSensitive = false;
    std::string mask;
    std::string startFolder;
    std::string contentSearch;
    std::string contentReplacement;
    bool contentCaseSensitive = false;
    CaseChoice caseChoice = kCaseKeep;
    AttributeEdit attributes;
    bool includeSubfolders = false;
    std::vector<std::string> excludedNames;
    bool nameRegex = false;
    bool contentRegex = false;
    std::vector<ReplacePair> moreNamePairs;
    std::vector<ReplacePair> moreContentPairs;

    // Reads every value of `settings` once, in the order of the RunSettings interface.
    [[nodiscard]] static SettingsSnapshot Of(RunSettings& settings);

    std::string NameSearch() override { return nameSearch; }
    std::string NameReplacement() override { return nameReplacement; }
    bool NameCaseSensitive() override { return nameCaseSensitive; }
    std::string Mask() override { return mask; }
    std::string StartFolder() override { return startFolder; }
    std::string ContentSearch() override { return contentSearch; }
    std::string ContentReplacement() override { return contentReplacement; }
    bool ContentCaseSensitive() override { return contentCaseSensitive; }
    CaseChoice Case() override { return caseChoice; }
    AttributeEdit Attributes() override { return attributes; }
    bool IncludeSubfolders() override { return includeSubfolders; }
    std::vector<std::string> ExcludedNames() override { return excludedNames; }
    bool NameRegex() override { return nameRegex; }
    bool ContentRegex() override { return contentRegex; }
    std::vector<ReplacePair> MoreNamePairs() override { return moreNamePairs; }
    std::vector<ReplacePair> MoreContentPairs() override { return moreContentPairs; }
};

// Something the real run would meet.
struct PreviewProblem {
    enum class Kind {
        kNameTaken,         // another entry of the folder already has the new name
        kSameNewName,       // an earlier file of the folder would get the same new name
        kReadOnlyContents,  // a read-only file cannot be opened for the content step
        kNameTooLong,       // the new name is longer than kMaxNameBytes
        kFolderUnreadable,  // the run leaves this folder out
        kAttributesUnset,   // the attribute word could not be written (the run goes on)
        kNotUndoable,       // the rewrite is made, but its original cannot be kept for undo
        kLinkLeftAlone,     // a link whose target lies outside the folder: only renamed
        kOtherNames,        // a rewritten file with other names: this name gets a file of its own
        kOther,             // any other error of the file's pipeline
    };
    Kind kind = Kind::kOther;
    // Plain words: "another file is already named b.txt", "a.txt would get the same name",
    // "read-only: contents would not be changed", "the new name is longer than 255 bytes".
    std::string text;
    // True when the real run from the window ends at this file with an error: the file is
    // left as the failed step leaves it, and no later file is touched.
    bool endsRun = false;
};

// One file the run would change, or one with a problem, or (with no names) a folder the
// run cannot read.
struct PlannedChange {
    std::string folder;   // absolute path of the folder the file lies in
    std::string oldName;  // "" for a folder problem
    // The name the run gives the file; when the rename fails (see problems) the name it
    // tried to give.
    std::string newName;
    // The whole attribute word before and after the file's pipeline; nullopt where it
    // cannot be read.
    std::optional<std::uint16_t> attributesBefore;
    std::optional<std::uint16_t> attributesAfter;
    // Attribute writes that change the word, or store it where the file had none (the
    // Clear and the Set step count apart).
    std::size_t attributeWrites = 0;
    // Content replacements; counted also in a read-only file the run cannot rewrite.
    std::size_t replacements = 0;
    std::vector<PreviewProblem> problems;

    [[nodiscard]] bool IsFolderProblem() const { return oldName.empty(); }
    // The rename is made (tried, and no problem stops it).
    [[nodiscard]] bool Renamed() const;
    // The contents are rewritten (replacements and no problem stops it).
    [[nodiscard]] bool Rewritten() const;
    [[nodiscard]] bool AttributesChange() const;
    [[nodiscard]] bool EndsRun() const;
};

// The letters of the attribute bits a user sets: R read-only, H hidden, S system,
// A archive, in that order; "-" for none of them.
//   AttributeLetters(0x21) == "RA";  AttributeLetters(0x10) == "-"
[[nodiscard]] std::string AttributeLetters(std::uint16_t word);

// Why the real run ends at a file with `problem`, in the plain words of the error box's
// third line where the problem is one of its kinds ("another file has this name", "the
// name is too long for the file system", "the file is read-only"), in the problem's own
// words otherwise ("a.txt would get the same name").
[[nodiscard]] std::string StopReason(const PreviewProblem& problem);

// Counts of a preview's entries, for its summary line.
struct PreviewTally {
    std::size_t changed = 0;  // files with a rename, a rewrite or a new attribute word
    std::size_t renamed = 0;
    std::size_t rewritten = 0;
    std::size_t attributes = 0;  // files whose attribute word changes
    std::size_t problems = 0;
    std::string firstEnd;   // the name of the first file at which the real run would end
    std::string endReason;  // StopReason of the problem that ends it there
    // Of `changed`, the files after firstEnd: the run from the window never reaches them.
    std::size_t changedAfterEnd = 0;

    // The files the run from the window changes before it ends.
    [[nodiscard]] std::size_t ChangedBeforeEnd() const { return changed - changedAfterEnd; }

    void Add(const PlannedChange& change);
};

// The preview in one line, naming only counts that are not zero (GroupedNumber):
//   "1 204 files would change: 1 180 renamed, 24 rewritten; 2 problems"
//   "1 file would change: 1 with new attributes"
// When the run from the window ends at a file, the files it changes before are counted
// apart from those it never reaches, and the problems are counted when there are others:
//   "1 135 files would change before the run stops at Sunset.JPG: another file has this
//    name; 685 more after it are not reached"
//   "No file would change before the run stops at a.txt: the file is read-only"
[[nodiscard]] std::string SummaryLine(const PreviewTally& tally);

// Receives a preview as the dry run goes.
class PreviewListener {
  public:
    virtual ~PreviewListener() = default;

    // One entry, in run order, once the file's pipeline is through.
    virtual void Planned(const PlannedChange& change) = 0;

    // The walk enters `folder` (the start folder's text joined with the names below it).
    virtual void FolderEntered(const std::string& /*folder*/) {}

    // Called after a folder's files were listed, after every file (`filesLooked` counts the
    // files the pipeline took so far) and between the blocks of a long file's contents.
    // true stops the dry run.
    [[nodiscard]] virtual bool Pump(std::size_t /*filesLooked*/) { return false; }

    // The start folder is the root: true previews it (nothing is changed by a preview).
    [[nodiscard]] virtual bool ConfirmRootRun() { return true; }
};

// How a preview ended.
struct PreviewOutcome {
    RunEnd end = RunEnd::kDone;
    std::size_t filesLooked = 0;
    std::string error;  // the error that ended it (kFailed), as the user reads it
    std::string errorPath;
};

// Runs the dry run of `settings` (read at the moments RunSettings gives, as a run reads
// them) and hands each file that would change, or has a problem, to `listener`. A file
// whose step fails is reported with its problem and the dry run goes on with the next
// file (as the command line's --keep-going does), so that every problem shows; later
// entries are what that run would do. Nothing on disk changes. With `runsFolder` (the
// journal's, for a run that will be journaled there), a rewrite whose original the journal
// could not keep says that it cannot be undone (KeepForecast).
PreviewOutcome RunPreview(RunSettings& settings, PreviewListener& listener,
                          const std::string& runsFolder = "");

// RunPreview collecting every entry.
[[nodiscard]] std::vector<PlannedChange> PreviewEntries(RunSettings& settings,
                                                        const std::string& runsFolder = "");

}  // namespace quendal
