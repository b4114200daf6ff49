#include "tests/support/fake_window.h"

namespace quendal::test {

bool FakeWindow::ConfirmRootRun() {
    ++rootQuestions;
    return answerRootYes;
}

void FakeWindow::ShowFolder(const std::string& folder) {
    lookIn = folder;
    shownFolders.push_back(folder);
}

void FakeWindow::PumpMessages() {
    ++pumps;
    if (onPump) {
        onPump(pumps);
    }
}

}  // namespace quendal::test
