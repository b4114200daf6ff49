// A console for tests: output collected in strings, answers and Ctrl+C scripted.
#pragma once

#include <deque>
#include <functional>
#include <string>

#include "cli/console.h"

namespace quendal::test {

class StringConsole final : public cli::Console {
  public:
    std::string out;
    std::string err;
    bool errIsTerminal = false;
    bool inIsTerminal = false;
    std::deque<std::string> answers;  // lines the user types; empty means end of input
    bool stopSignalled = false;
    bool outputFailed = false;
    int questions = 0;

  private:
    int m_stopAsks = 0;

  public:
    // Called after each write to standard output, with the text written.
    std::function<void(const std::string&)> onOut;
    // Called each time the run asks whether to stop, with the 1-based count of the asks.
    std::function<void(int)> onStopAsked;

    void WriteOut(std::string_view text) override;
    void WriteErr(std::string_view text) override { err.append(text); }
    bool ErrIsTerminal() override { return errIsTerminal; }
    bool InIsTerminal() override { return inIsTerminal; }
    std::optional<std::string> ReadAnswer() override;
    bool StopSignalled() override {
        if (onStopAsked) {
            onStopAsked(++m_stopAsks);
        }
        return stopSignalled;
    }
    bool OutputFailed() override { return outputFailed; }
};

}  // namespace quendal::test
