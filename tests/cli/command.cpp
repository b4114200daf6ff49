/*
 * Runs a program in a forked child under chosen limits and reports how it ended. The child
 * prepares its streams, limits and environment and then becomes the program, or leaves with an
 * exit code of its own. Meanwhile the parent waits on a pidfd, kills the child on overrun and
 * reaps it.
 */
#include "tests/cli/command.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <sstream>

namespace quendal::test {
namespace {

// In the forked child: the streams and limits `setup` gives, then the program. Exit codes
// 120-123 mean the child could not even start it.
[[noreturn]] void Start(const std::vector<std::string>& argv, const CommandSetup& setup) {
    const int in = open("/dev/null", O_RDONLY | O_NOCTTY);
    const int out = open(setup.outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    // Output and error share one open file and thus one offset, so neither overwrites the other's
    // text.
    if (in < 0 || out < 0 || dup2(in, STDIN_FILENO) < 0 || dup2(out, STDOUT_FILENO) < 0 ||
        dup2(out, STDERR_FILENO) < 0) {
        _exit(120);
    }
    // This also closes the originals of `in` and `out`; the loop stands in where the call fails.
    if (close_range(3, ~0U, 0) != 0) {
        for (int fd = 3; fd < 1024; ++fd) {
            close(fd);
        }
    }
    rlimit limit = {};
    if (setup.stackBytes != 0) {
        (void)getrlimit(RLIMIT_STACK, &limit);
        // The hard limit stays as read, and a request above it normally ends in exit 121.
        limit.rlim_cur = setup.stackBytes;
        if (setrlimit(RLIMIT_STACK, &limit) != 0) {
            _exit(121);
        }
    }
    if (setup.openFiles != 0) {
        (void)getrlimit(RLIMIT_NOFILE, &limit);
        limit.rlim_cur = std::min<rlim_t>(setup.openFiles, limit.rlim_max);
        limit.rlim_max = limit.rlim_cur;  // the program cannot raise it either
        if (setrlimit(RLIMIT_NOFILE, &limit) != 0) {
            _exit(122);
        }
    }
    for (const std::string& variable : setup.environment) {
        // putenv keeps the pointer itself, which is fine because `setup` outlives the exec.
        if (putenv(const_cast<char*>(variable.c_str())) != 0) {
            _exit(123);
        }
    }
    std::vector<char*> args;
    for (const std::string& arg : argv) {
        args.push_back(const_cast<char*>(arg.c_str()));
    }
    args.push_back(nullptr);
    execvp(args[0], args.data());
    // Reached only when execvp failed, for example because the program was not found.
    _exit(123);
}

}  // namespace

CommandEnd RunCommand(const std::vector<std::string>& argv, const CommandSetup& setup) {
    const pid_t pid = fork();
    if (pid < 0) {
        // A failed fork looks like this: inTime false, code -1 and signal 0.
        return {};
    }
    if (pid == 0) {
        Start(argv, setup);
    }
    // Its end is a readable pidfd: waited for without a loop of sleeps.
    const int pidfd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
    pollfd ended = {pidfd, POLLIN, 0};
    // poll takes milliseconds, so the default 600 s becomes 600000.
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(setup.limit).count();
    const bool inTime = pidfd < 0 || poll(&ended, 1, static_cast<int>(ms)) > 0;
    if (!inTime) {
        // The kill must precede waitpid, which would otherwise block; the child is not reaped yet,
        // so its pid cannot belong to another process.
        kill(pid, SIGKILL);
    }
    if (pidfd >= 0) {
        close(pidfd);
    }
    int status = 0;
    (void)waitpid(pid, &status, 0);
    CommandEnd end;
    end.inTime = inTime;
    if (WIFEXITED(status)) {
        end.code = WEXITSTATUS(status);
    } else if (WIFSIGNALED(status)) {
        end.signal = WTERMSIG(status);
    }
    return end;
}

bool HasProgram(const std::string& program) {
    const char* path = std::getenv("PATH");
    std::istringstream folders(path == nullptr ? "/usr/bin:/bin" : path);
    for (std::string folder; std::getline(folders, folder, ':');) {
        // Empty entries, as in "/bin::/usr/bin", are passed over.
        if (!folder.empty() && access((folder + "/" + program).c_str(), X_OK) == 0) {
            return true;
        }
    }
    return false;
}

}  // namespace quendal::test
