// How quendal-batch words a failure: "cannot <what it tried> <names>: <reason>", in plain
// lower-case words without a full stop, the way command-line tools tell them. The reasons
// are the program's one wording of them (files/error_words.h), which the window shares.
#pragma once

#include <string>
#include <system_error>

#include "files/error_words.h"
#include "files/errors.h"
#include "run/effects.h"
#include "run/journal.h"

namespace quendal::cli {

// "cannot <what>: <reason>". `what` must already show its names quoted (quoting.h).
//   CannotLine("rename a to b", "file exists") == "cannot rename a to b: file exists"
[[nodiscard]] std::string CannotLine(const std::string& what, const std::string& reason);

// A run error worded for the command line: what() is the whole line, safe for a terminal.
class WordedError final : public RunError {
  public:
    using RunError::RunError;
};

// The line for an error that ends the run or leaves a file: a WordedError's own words; a
// journal that cannot be written as JournalLine's, with "(--no-journal runs without one)";
// any other error as "<path>: <reason>" (its message when it has no code), names quoted.
[[nodiscard]] std::string FailureLine(const RunError& error);

// "cannot write the journal PATH: REASON" for a JournalWriteError (its message when it has
// no code or no path).
[[nodiscard]] std::string JournalLine(const RunError& error);

// Passes every call on, and throws a failing rename or content step again as a
// WordedError with the same path and code:
//   cannot rename FROM to TO: REASON
//   cannot replace text in PATH: REASON
// where REASON is ContentReasonWords for a content step (the read-only bit, or another
// program holding the file open), and names the temporary file when it was that
// one that failed.
class WordingEffects final : public ForwardingEffects {
  public:
    using ForwardingEffects::ForwardingEffects;

    void Rename(const FileRef& file, const std::string& newName,
                const std::string& newPath) override;
    ContentOutcome ReplaceContents(const FileRef& file, const ReplacePlan& plan,
                                   const BlockGate& gate) override;
    // A rewrite that fails as it is put in place: "cannot replace text in PATH: REASON".
    bool CommitPendingContent(Ticket ticket) override;
};

}  // namespace quendal::cli
