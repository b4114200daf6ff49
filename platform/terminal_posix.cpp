// POSIX implementation of the terminal and stop signals.
#include <signal.h>
#include <unistd.h>

#include <cerrno>

#include "platform/terminal.h"

namespace quendal::platform {
namespace {

// Written by the handler and read by ordinary code, hence volatile sig_atomic_t, a type a handler
// may portably store to. Zero means that no stop was asked for.
volatile sig_atomic_t g_stopSignal = 0;

// Keeps the first signal: SIGINT followed by SIGTERM leaves 2 here, which StopSignal then returns.
extern "C" void OnStopSignal(int signal) {
    if (g_stopSignal == 0) {
        g_stopSignal = signal;
    }
}

constexpr int kStopSignals[] = {SIGINT, SIGTERM, SIGHUP};

// `restart` makes interrupted system calls go on; the wait for an answer goes without it,
// so that a stop signal ends the wait.
void HandleStopSignals(bool restart) {
    struct sigaction action = {};
    action.sa_handler = OnStopSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = restart ? SA_RESTART : 0;
    for (const int signal : kStopSignals) {
        sigaction(signal, &action, nullptr);
    }
}

int Descriptor(StandardStream stream) {
    switch (stream) {
        case StandardStream::kIn:
            return STDIN_FILENO;
        case StandardStream::kOut:
            return STDOUT_FILENO;
        case StandardStream::kErr:
            break;
    }
    return STDERR_FILENO;
}

}  // namespace

void CatchStopSignals() {
    HandleStopSignals(true);
    signal(SIGPIPE, SIG_IGN);
}

int StopSignal() {
    return g_stopSignal;
}

bool IsTerminal(StandardStream stream) {
    return isatty(Descriptor(stream)) != 0;
}

std::optional<std::string> ReadLine() {
    HandleStopSignals(false);
    std::string line;
    std::optional<std::string> answer;
    for (;;) {
        char c;
        const ssize_t got = read(STDIN_FILENO, &c, 1);
        if (got == 1 && c != '\n') {
            line += c;
            continue;
        }
        // A last line without an end of line still counts: "abc" and then the end of input gives
        // "abc". A bare newline gives an empty string, not nullopt.
        if (got == 1 || (got == 0 && !line.empty())) {
            answer = line;
        }
        // A signal without a recorded stop can interrupt the read too. The wait then goes on and
        // keeps the characters already in `line`.
        if (got < 0 && errno == EINTR && g_stopSignal == 0) {
            continue;
        }
        break;
    }
    HandleStopSignals(true);
    return answer;
}

}  // namespace quendal::platform
