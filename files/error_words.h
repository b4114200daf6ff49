// Why something failed, in plain words a user reads: the one wording of reasons shared by
// the window's error box, the preview and quendal-batch. Lower-case, no full stop, so that
// each caller can put the words where its sentences need them.
#pragma once

#include <string>
#include <system_error>

#include "files/errors.h"

namespace quendal {

// The reason for `error`: file not found "no such file", path not found "invalid file
// name", "too many open files", access denied "permission denied", a lock another process
// holds "locked by another process", "operation not
// supported", disk full "no space left on device", already exists "another file has this
// name", name too long "the name is too long for the file system", not a file "not a
// regular file", a stored word of an unknown form "its stored attribute word is in a form
// this program does not read", "changed while it was rewritten", "cannot keep its owner", a link
// outside the tree "its target lies outside the folder", anything else "input/output error". An
// error of another category gives its own message: a pattern's limit (text/pattern.h
// PatternLimit) its own words, e.g. "the pattern needs too much backtracking".
//   ReasonWords(platform::Errc::kAlreadyExists) == "another file has this name"
[[nodiscard]] std::string ReasonWords(std::error_code error);

// The reason a file's contents could not be rewritten: as ReasonWords, except that a
// refused access says "the file is read-only" when the file's read-only bit is set and
// "another program has the file open or permission is denied" otherwise (a write lease
// another program holds is refused the same way as a missing permission).
[[nodiscard]] std::string ContentReasonWords(std::error_code error, bool readOnly);

// The reason for a run's error as the window tells it below the error's message and path:
// ReasonWords of its code, where a refused access names the read-only bit when the file
// at Path() (links followed) has it set, and another program otherwise; "" when the error
// has no code, or when its message already ends with ": " and its code's words ("Cannot
// replace in <path>: the pattern needs too much backtracking").
[[nodiscard]] std::string FailureReasonWords(const RunError& error);

}  // namespace quendal
