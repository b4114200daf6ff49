// The real quendal-batch in a process of its own, for tests that need its exit code, its
// signal handling, or another process beside it.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/temp_dir.h"

namespace quendal::test {

// Where a started program's standard streams go, and where it starts.
struct ChildSetup {
    std::string errFile;           // standard error, created or truncated; "": the same as
                                   // standard output
    std::string workingDirectory;  // "": the test's own
    std::string inFile = "/dev/null";
    std::string outFile;         // "": a pipe the test reads with ReadSome/ReadAll
    std::size_t stackBytes = 0;  // the program's stack limit; 0: the test's own
    bool asNobody = false;       // run as the user nobody when the test runs as root, so
                                 // that permission bits count (exit 125 when that fails)
};

// A started quendal-batch. It inherits no descriptor of the test beyond its three
// standard streams. A child still running when the object goes is killed (SIGKILL).
class Child {
  public:
    Child(const std::vector<std::string>& args, const ChildSetup& setup);
    Child(const std::vector<std::string>& args, const std::string& errFile,
          const std::string& workingDirectory = "", const std::string& inFile = "/dev/null");
    ~Child();
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    // What standard output holds now (blocking until there is some); "" at its end or when
    // it goes to a file.
    std::string ReadSome();
    std::string ReadAll();
    // ReadAll bounded in time: nullopt when the output has not ended within `limit`.
    std::optional<std::string> ReadAllWithin(std::chrono::milliseconds limit);

    // Waits until the program has written as much to the pipe of its standard output as the
    // pipe holds (less a page or two), so that it now waits for the test to read on, at most
    // `limit`. False when it ended first, the limit passed, or its output is not a pipe.
    bool WaitForFullOutput(std::chrono::milliseconds limit);

    void Signal(int signal);

    // Waits for the end: the exit code, or -1 when a signal ended the process.
    int Wait();

    // Waits at most `limit`: the exit code (-1 for a signal), or nullopt when the process is
    // still running then (it is left running).
    std::optional<int> WaitWithin(std::chrono::milliseconds limit);

    // The signal that ended the process; 0 when it exited or was not waited for.
    [[nodiscard]] int TermSignal() const { return m_termSignal; }

    [[nodiscard]] pid_t Pid() const { return m_pid; }

    // True when the process has not ended yet (it is not reaped by this question).
    [[nodiscard]] bool Running();

  private:
    int Reaped(int status);

    pid_t m_pid = -1;
    int m_out = -1;
    bool m_waited = false;
    int m_exitCode = -1;
    int m_termSignal = 0;
};

struct Finished {
    int code;
    std::string out;
    std::string err;
};

// Runs the program to its end, standard error in scratch/stderr.txt.
Finished RunProgram(const TempDir& scratch, const std::vector<std::string>& args,
                    const std::string& workingDirectory = "");

std::vector<std::string> Lines(const std::string& text);

// How a function run in a forked copy of the test ended: its exit code (-1 when a signal
// ended it) and the text it returned.
struct Forked {
    int code = -1;
    std::string told;
};

// Runs `work` in a forked copy of this process, for what must not touch the test's own
// (a fault hook, a process stopped dead, memory measured from zero). The copy leaves by
// _exit: exit 0 once what `work` returned has reached the test, 2 when it threw, 4 when
// the pipe failed, or
// whatever `work` itself calls _exit with (its text is then lost). No test framework nor
// destructor of the test's objects runs there.
Forked RunForked(const std::function<std::string()>& work);

// Waits until the file at `path` holds `text` (the program has got that far); false if it
// never does within five minutes, far more than a busy machine needs to start a program.
bool WaitForText(const std::string& path, const std::string& text);

// Waits until the process `pid` holds the file at `path` open (a descriptor of it leads
// there: the program has begun to work on it); false if it never does within a minute.
bool WaitForOpenFile(pid_t pid, const std::string& path);

}  // namespace quendal::test
