// The process console on POSIX: signal handling and terminal checks.
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "cli/console.h"

namespace quendal::cli {
namespace {

volatile sig_atomic_t g_stopSignalled = 0;

extern "C" void OnInterrupt(int /*signal*/) {
    g_stopSignalled = 1;
}

// Ctrl+C only sets the flag. `restart` makes interrupted system calls go on, so that no
// file operation sees EINTR; the question to the user waits without it, so that Ctrl+C
// ends the wait.
void CatchInterrupt(bool restart) {
    struct sigaction action = {};
    action.sa_handler = OnInterrupt;
    sigemptyset(&action.sa_mask);
    action.sa_flags = restart ? SA_RESTART : 0;
    sigaction(SIGINT, &action, nullptr);
}

}  // namespace

ProcessConsole::ProcessConsole() {
    CatchInterrupt(true);
    signal(SIGPIPE, SIG_IGN);
}

ProcessConsole::~ProcessConsole() {
    (void)FlushOut();
}

void ProcessConsole::WriteOut(std::string_view text) {
    if (m_outputFailed) {
        return;
    }
    if (std::fwrite(text.data(), 1, text.size(), stdout) != text.size()) {
        m_outputFailed = true;
    }
}

void ProcessConsole::WriteErr(std::string_view text) {
    // Standard output first, so that a terminal shows both in the order they were made.
    if (isatty(STDOUT_FILENO)) {
        (void)FlushOut();
    }
    (void)std::fwrite(text.data(), 1, text.size(), stderr);
}

bool ProcessConsole::ErrIsTerminal() {
    return isatty(STDERR_FILENO) != 0;
}

bool ProcessConsole::InIsTerminal() {
    return isatty(STDIN_FILENO) != 0;
}

std::optional<std::string> ProcessConsole::ReadAnswer() {
    CatchInterrupt(false);
    std::string line;
    std::optional<std::string> answer;
    for (;;) {
        char c;
        const ssize_t got = read(STDIN_FILENO, &c, 1);
        if (got == 1 && c != '\n') {
            line += c;
            continue;
        }
        if (got == 1 || (got == 0 && !line.empty())) {
            answer = line;
        }
        if (got < 0 && errno == EINTR && !g_stopSignalled) {
            continue;
        }
        break;
    }
    CatchInterrupt(true);
    return answer;
}

bool ProcessConsole::StopSignalled() {
    return g_stopSignalled != 0;
}

bool ProcessConsole::OutputFailed() {
    return m_outputFailed;
}

bool ProcessConsole::FlushOut() {
    if (!m_outputFailed && std::fflush(stdout) != 0) {
        m_outputFailed = true;
    }
    return !m_outputFailed;
}

}  // namespace quendal::cli
