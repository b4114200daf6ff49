/*
 * Starts the program as a child process, gives the test its output through a pipe and collects its
 * exit status. The constructor forks, the child sets up its streams, limits and user before it
 * executes the program, and the parent keeps the read end. Reaching the end of output and reaping
 * the process are separate steps: output should be drained before a blocking wait, since a child
 * facing a full pipe cannot exit. The waits that reap share one recorded result, so a process is
 * reaped once. The free functions poll for outside signs of progress, or run a function in a
 * forked copy of the test.
 */
#include "tests/cli/child_process.h"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <sstream>
#include <stdexcept>
#include <string_view>
#include <thread>

namespace quendal::test {
namespace {

// In the forked child: standard streams as `setup` says, nothing else inherited, then the
// program. Exit codes 120-124 mean the child could not even start it.
[[noreturn]] void StartProgram(const std::vector<std::string>& args, const ChildSetup& setup,
                               int pipeOut) {
    const int in = open(setup.inFile.c_str(), O_RDONLY | O_NOCTTY);
    const int out = setup.outFile.empty()
                        ? pipeOut
                        : open(setup.outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    // Without an error file both streams share one descriptor, and so one file offset: neither
    // overwrites the other.
    const int err = setup.errFile.empty()
                        ? out
                        : open(setup.errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (in < 0 || err < 0 || out < 0) {
        _exit(122);
    }
    if (dup2(in, STDIN_FILENO) < 0 || dup2(out, STDOUT_FILENO) < 0 ||
        dup2(err, STDERR_FILENO) < 0) {
        _exit(123);
    }
    // A descriptor of the test (a file it holds open, the pipe's other end) must not
    // reach the program: it would change what the program sees of its files.
    if (close_range(3, ~0U, 0) != 0) {
        // Fallback where close_range is not available; it covers descriptors 3 to 1023.
        for (int fd = 3; fd < 1024; ++fd) {
            close(fd);
        }
    }
    if (setup.stackBytes != 0) {
        rlimit stack = {};
        (void)getrlimit(RLIMIT_STACK, &stack);
        // Only the soft limit changes; the hard limit just read is passed back. Limits survive
        // execv, so the program starts with this stack.
        stack.rlim_cur = setup.stackBytes;
        if (setrlimit(RLIMIT_STACK, &stack) != 0) {
            _exit(124);
        }
    }
    // Comes after the opens above, so relative stream paths are resolved from the test's own
    // directory.
    if (!setup.workingDirectory.empty() && chdir(setup.workingDirectory.c_str()) != 0) {
        _exit(120);
    }
    // Groups go first and the user last, because after setuid the process may no longer change its
    // groups. The output files are already open, so nobody needs no right to create them. Without
    // root the switch is skipped.
    if (setup.asNobody && geteuid() == 0 &&
        (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0)) {
        _exit(125);
    }
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(QUENDAL_BATCH_PROGRAM));
    for (const std::string& arg : args) {
        argv.push_back(const_cast<char*>(arg.c_str()));
    }
    argv.push_back(nullptr);
    execv(QUENDAL_BATCH_PROGRAM, argv.data());
    // Reached only when execv fails. _exit keeps the forked copy from running the test's exit
    // handlers or flushing its copied buffers.
    _exit(121);
}

}  // namespace

Child::Child(const std::vector<std::string>& args, const ChildSetup& setup) {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) {
        throw std::runtime_error("pipe");
    }
    m_pid = fork();
    if (m_pid < 0) {
        throw std::runtime_error("fork");
    }
    if (m_pid == 0) {
        StartProgram(args, setup, fds[1]);
    }
    // While the parent held a write end, reading would never reach the end of output.
    close(fds[1]);
    m_out = fds[0];
}

Child::Child(const std::vector<std::string>& args, const std::string& errFile,
             const std::string& workingDirectory, const std::string& inFile)
    : Child(args, ChildSetup{errFile, workingDirectory, inFile, ""}) {}

// Kills a child that was not reaped, then waits so that no zombie stays. The m_waited check
// matters because a reaped pid may already belong to another process.
Child::~Child() {
    if (m_out >= 0) {
        close(m_out);
    }
    if (m_pid > 0 && !m_waited) {
        kill(m_pid, SIGKILL);
        (void)Wait();
    }
}

// Blocks until some output is there. An empty result means the end of output or a failed read.
std::string Child::ReadSome() {
    char buffer[4096];
    const ssize_t got = read(m_out, buffer, sizeof buffer);
    return got > 0 ? std::string(buffer, static_cast<std::size_t>(got)) : std::string();
}

std::string Child::ReadAll() {
    std::string all;
    for (std::string part = ReadSome(); !part.empty(); part = ReadSome()) {
        all += part;
    }
    return all;
}

std::optional<std::string> Child::ReadAllWithin(std::chrono::milliseconds limit) {
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + limit;
    std::string all;
    for (;;) {
        // The cast drops fractions, so less than 1 ms left counts as expired. The check also keeps
        // a negative timeout, which means no limit, from poll.
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0) {
            return std::nullopt;
        }
        pollfd ready = {m_out, POLLIN, 0};
        const int got = poll(&ready, 1, static_cast<int>(left.count()));
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got <= 0) {
            return std::nullopt;
        }
        // poll also wakes when the last writer closes; the read then gives nothing and the text is
        // complete.
        const std::string part = ReadSome();
        if (part.empty()) {
            return all;
        }
        all += part;
    }
}

void Child::Signal(int signal) {
    if (!m_waited) {
        kill(m_pid, signal);
    }
}

int Child::Wait() {
    if (m_waited) {
        return m_exitCode;
    }
    int status = 0;
    while (waitpid(m_pid, &status, 0) < 0) {
        if (errno != EINTR) {
            throw std::runtime_error("waitpid");
        }
    }
    return Reaped(status);
}

bool Child::WaitForFullOutput(std::chrono::milliseconds limit) {
    const int capacity = fcntl(m_out, F_GETPIPE_SZ);
    if (capacity <= 0) {
        return false;
    }
    // A writer blocks once no page of the pipe is free: the last may be partly filled.
    const int full = capacity - 2 * static_cast<int>(sysconf(_SC_PAGESIZE));
    // With a 65536-byte pipe and 4096-byte pages, full is 65536 - 8192 = 57344 bytes.
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
        int pending = 0;
        if (ioctl(m_out, FIONREAD, &pending) != 0) {
            return false;
        }
        if (pending >= full) {
            return true;
        }
        // Asked after the byte count, so a program that filled the pipe and then ended still
        // counts.
        if (!Running()) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
}

std::optional<int> Child::WaitWithin(std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    // Running comes before the deadline check, so a child that has ended is reported even with a
    // limit of zero.
    while (Running()) {
        if (std::chrono::steady_clock::now() >= deadline) {
            return std::nullopt;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return m_exitCode;
}

bool Child::Running() {
    if (m_waited) {
        return false;
    }
    int status = 0;
    // WNOHANG gives 0 while the child lives. Once it has ended, this call reaps it, so the status
    // must be stored at once.
    if (waitpid(m_pid, &status, WNOHANG) != m_pid) {
        return true;
    }
    (void)Reaped(status);
    return false;
}

int Child::Reaped(int status) {
    m_waited = true;
    // A child ended by SIGKILL gets exit code -1 and m_termSignal 9; a normal exit with 3 gets 3
    // and 0.
    m_exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    m_termSignal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
    return m_exitCode;
}

Finished RunProgram(const TempDir& scratch, const std::vector<std::string>& args,
                    const std::string& workingDirectory) {
    const std::string errFile = scratch / "stderr.txt";
    Child child(args, errFile, workingDirectory);
    Finished result;
    // Errors go to a file, so this one pipe can be drained to its end before the wait, and the
    // file is read once complete.
    result.out = child.ReadAll();
    result.code = child.Wait();
    result.err = ReadFile(errFile).value_or("");
    return result;
}

std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    // "a\n\nb\n" gives "a", "" and "b": the final newline adds no line.
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    return lines;
}

bool WaitForText(const std::string& path, const std::string& text) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(5);
    while (std::chrono::steady_clock::now() < deadline) {
        // A file that cannot be read yet counts as empty, so the wait may begin before it exists.
        if (ReadFile(path).value_or("").find(text) != std::string::npos) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

bool WaitForOpenFile(pid_t pid, const std::string& path) {
    const std::string descriptors = "/proc/" + std::to_string(pid) + "/fd";
    for (int i = 0; i < 60000; ++i) {
        std::error_code error;
        for (const auto& entry : std::filesystem::directory_iterator(descriptors, error)) {
            std::error_code unreadable;
            // Each entry links to the open file's full path, so `path` must be absolute and free
            // of symbolic links to match.
            if (std::filesystem::read_symlink(entry.path(), unreadable) == path) {
                return true;
            }
        }
        usleep(1000);
    }
    return false;
}

Forked RunForked(const std::function<std::string()>& work) {
    int pipeEnds[2];
    if (pipe(pipeEnds) != 0) {
        throw std::runtime_error("pipe failed");
    }
    // Text still buffered here would be copied into the child and could be printed twice.
    std::fflush(nullptr);
    const pid_t child = fork();
    if (child < 0) {
        throw std::runtime_error("fork failed");
    }
    if (child == 0) {
        close(pipeEnds[0]);
        std::string told;
        try {
            told = work();
        } catch (...) {
            _exit(2);
        }
        // write may take only part of the text, so the loop sends the rest.
        for (std::string_view rest = told; !rest.empty();) {
            const ssize_t written = write(pipeEnds[1], rest.data(), rest.size());
            if (written <= 0) {
                _exit(4);
            }
            rest.remove_prefix(static_cast<std::size_t>(written));
        }
        _exit(0);
    }
    close(pipeEnds[1]);
    Forked forked;
    char buffer[4096];
    // Reading ends before the wait, since a child with more text than the pipe holds would
    // otherwise never exit.
    for (ssize_t got; (got = read(pipeEnds[0], buffer, sizeof buffer)) > 0;) {
        forked.told.append(buffer, static_cast<std::size_t>(got));
    }
    close(pipeEnds[0]);
    int status = 0;
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    forked.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return forked;
}

}  // namespace quendal::test
