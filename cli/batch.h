// One invocation of quendal-batch, from its arguments to its exit code.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "cli/console.h"
#include "cli/options.h"

namespace quendal::cli {

// Exit codes.
inline constexpr int kExitDone = 0;
inline constexpr int kExitError = 1;
inline constexpr int kExitUsage = 2;
inline constexpr int kExitRootRefused = 3;
inline constexpr int kExitStopped = 130;  // 128 + the signal: 130 Ctrl+C, 143 SIGTERM, 129 SIGHUP

// The start folder the run works on: `lookIn` made absolute against the current
// directory, with links, "." and ".." resolved, so that the root is recognised however it
// is written ("/", "//", "/tmp/..", "." in "/"). nullopt, with `error` set, when it names no
// folder.
[[nodiscard]] std::optional<std::string> ResolveStartFolder(const std::string& lookIn,
                                                            std::string& error);

// Runs the batch `options` describe on `console` and returns the exit code: kExitDone;
// kExitError when an error ended the run, a file failed (--keep-going goes on past it), an
// attribute write failed or a folder could not be read (the run goes on past both), or
// standard output could not be written, each told on standard error in plain words with
// its names ("cannot rename A to B: file exists"); kExitUsage when the start folder does
// not exist; kExitRootRefused when the root warning was refused (nothing changed);
// kExitStopped (128 + the signal) after Ctrl+C, SIGTERM or SIGHUP (the file in progress is
// finished, nothing after it is touched). Errors win over a stop. The summary is printed
// unless --quiet, in every case but a refusal or a usage error.
[[nodiscard]] int RunBatch(const BatchOptions& options, Console& console);

// The whole program: parses `args` (without the program name), answers --help and
// --version on standard output, reports usage errors, and otherwise runs the batch.
[[nodiscard]] int BatchMain(const std::vector<std::string>& args, Console& console);

}  // namespace quendal::cli
