/*
 * Answers a run's callbacks from plain fields and records what it was told. RunStarted clears an
 * old stop and captures the name case setting, Pump runs the test's hook, and RunEnded notes the
 * outcome. StopRequested links them: the hook or a refused root question sets it, and Pump returns
 * it. lookIn is both the start folder setting and the folder on show, so the walk overwrites it
 * until WalkFinished restores it.
 */
#include "tests/support/fake_window.h"

namespace quendal::test {

AttributeEdit AttributeBoxes::Edit() const {
    const struct {
        std::uint16_t bit;
        bool set;
        bool clear;
    } rows[] = {
        {platform::kAttrReadOnly, readOnlySet, readOnlyClear},
        {platform::kAttrHidden, hiddenSet, hiddenClear},
        {platform::kAttrArchive, archiveSet, archiveClear},
        {platform::kAttrSystem, systemSet, systemClear},
    };
    // Set and clear are gathered separately, so a bit with both boxes ticked ends up in both
    // masks.
    AttributeEdit edit;
    for (const auto& row : rows) {
        edit.set |= row.set ? row.bit : 0;
        edit.clear |= row.clear ? row.bit : 0;
    }
    return edit;
}

void FakeWindow::RunStarted() {
    stopEnabled = true;
    StopRequested = false;
    nameCaseSensitiveAtStart = nameCaseSensitive;
    animating = true;
}

bool FakeWindow::ConfirmRootRun() {
    ++rootQuestions;
    if (!answerRootYes) {
        StopRequested = true;
    }
    return answerRootYes;
}

bool FakeWindow::FolderEntered(const std::string& folder) {
    lookIn = folder;
    shownFolders.push_back(folder);
    return true;
}

void FakeWindow::WalkFinished(const std::string& startFolder) {
    lookIn = startFolder;
    shownFolders.push_back(startFolder);
}

void FakeWindow::FolderUnreadable(const std::string& path, std::error_code /*error*/) {
    unreadable.push_back(path);
}

bool FakeWindow::Pump() {
    ++pumps;
    if (onPump) {
        onPump(pumps);
    }
    // Read after the hook, so a stop set inside it counts at once.
    return StopRequested;
}

void FakeWindow::RunEnded(RunEnd end, const RunError* error) {
    lastEnd = end;
    lastError = error != nullptr ? error->what() : "";
    lastErrorPath = error != nullptr ? error->Path() : "";
    lastErrorCode = error != nullptr ? error->Code() : std::error_code();
    // A failure leaves both flags on. An end that is none of the three named here stops the
    // animation but leaves stop enabled.
    if (end == RunEnd::kDone || end == RunEnd::kStopped) {
        stopEnabled = false;
    }
    if (end != RunEnd::kFailed) {
        animating = false;
    }
}

}  // namespace quendal::test
