// Any program run to its end in a process of its own, with the limits a test gives it: for
// tests that start the real program under another tool (strace) or with a small stack.
#pragma once

#include <chrono>
#include <cstddef>
#include <string>
#include <vector>

namespace quendal::test {

struct CommandSetup {
    std::string outFile = "/dev/null";     // standard output and error go here
    std::size_t stackBytes = 0;            // the stack limit; 0: the test's own
    std::size_t openFiles = 0;             // the limit of open files, soft and hard; 0: as given
    std::chrono::seconds limit{600};       // killed (SIGKILL) when still running then
    std::vector<std::string> environment;  // "NAME=value", set for the program
};

struct CommandEnd {
    bool inTime = false;
    int code = -1;   // the exit code; -1 when a signal ended it
    int signal = 0;  // the signal that ended it, 0 when it exited
};

// Runs `argv` (argv[0] looked up in PATH) with standard input from /dev/null and no other
// descriptor of the test, and waits for its end, at most `setup.limit`.
CommandEnd RunCommand(const std::vector<std::string>& argv, const CommandSetup& setup);

// True when `program` is found in PATH.
bool HasProgram(const std::string& program);

}  // namespace quendal::test
