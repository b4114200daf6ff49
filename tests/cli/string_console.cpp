/*
 * Collects what is written to standard output and hands out the scripted answers in order,
 * counting every question, even one left unanswered.
 */
#include "tests/cli/string_console.h"

namespace quendal::test {

void StringConsole::WriteOut(std::string_view text) {
    out.append(text);
    if (onOut) {
        onOut(std::string(text));
    }
}

std::optional<std::string> StringConsole::ReadAnswer() {
    ++questions;
    if (answers.empty()) {
        return std::nullopt;
    }
    std::string answer = answers.front();
    answers.pop_front();
    return answer;
}

}  // namespace quendal::test
