// The console of the process, on the platform's terminal and signal handling.
#include <cstdio>

#include "cli/console.h"
#include "platform/terminal.h"

namespace quendal::cli {

using platform::StandardStream;

ProcessConsole::ProcessConsole() {
    platform::CatchStopSignals();
}

ProcessConsole::~ProcessConsole() {
    // The program's last word on a failed output was said where it could still be heard.
    FlushOut();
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
    if (platform::IsTerminal(StandardStream::kOut)) {
        FlushOut();
    }
    // Nothing is left to tell a failed standard error to.
    static_cast<void>(std::fwrite(text.data(), 1, text.size(), stderr));
}

bool ProcessConsole::OutIsTerminal() {
    return platform::IsTerminal(StandardStream::kOut);
}

bool ProcessConsole::ErrIsTerminal() {
    return platform::IsTerminal(StandardStream::kErr);
}

bool ProcessConsole::InIsTerminal() {
    return platform::IsTerminal(StandardStream::kIn);
}

std::optional<std::string> ProcessConsole::ReadAnswer() {
    return platform::ReadLine();
}

bool ProcessConsole::StopSignalled() {
    return platform::StopSignal() != 0;
}

int ProcessConsole::StopSignal() {
    return platform::StopSignal();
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
