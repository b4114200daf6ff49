// The process's terminal and the signals that ask it to stop, for quendal-batch.
#pragma once

#include <optional>
#include <string>

namespace quendal::platform {

// Makes SIGINT, SIGTERM and SIGHUP set a flag instead of ending the process (interrupted
// system calls go on, so no file operation sees EINTR), and a closed output pipe (SIGPIPE)
// a failed write instead of a sudden end: either way the run can finish the file it is
// working on. Once per process.
void CatchStopSignals();

// The first signal that asked the process to stop (SIGINT 2, SIGHUP 1, SIGTERM 15), or 0.
[[nodiscard]] int StopSignal();

enum class StandardStream { kIn, kOut, kErr };

// True when the stream is a terminal.
[[nodiscard]] bool IsTerminal(StandardStream stream);

// One line typed on standard input, without its end of line; nullopt at the end of the
// input or when a stop signal interrupts the wait.
[[nodiscard]] std::optional<std::string> ReadLine();

}  // namespace quendal::platform
