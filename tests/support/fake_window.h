// A window for tests: plain fields for every control, a log of what the run did to the
// window, and a hook that runs inside the pump, where a user's clicks would be handled.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "run/window.h"

namespace quendal::test {

class FakeWindow : public RunWindow {
  public:
    std::string nameSearch, nameReplacement, contentSearch, contentReplacement;
    std::string mask, lookIn;
    bool nameCaseSensitive = false;
    bool contentCaseSensitive = false;
    int caseChoice = 3;
    AttributeRequests boxes;
    bool includeSubfolders = false;
    bool answerRootYes = true;

    bool stopEnabled = false;
    bool animating = false;
    int rootQuestions = 0;
    int pumps = 0;
    std::vector<std::string> shownFolders;
    std::vector<std::string> processed;  // paths as FileProcessed reported them

    // Called from PumpMessages with the pump's 1-based number.
    std::function<void(int)> onPump;

    std::string NameSearchText() override { return nameSearch; }
    std::string NameReplacementText() override { return nameReplacement; }
    std::string ContentSearchText() override { return contentSearch; }
    std::string ContentReplacementText() override { return contentReplacement; }
    std::string MaskText() override { return mask; }
    std::string LookInText() override { return lookIn; }
    bool NameCaseSensitiveChecked() override { return nameCaseSensitive; }
    bool ContentCaseSensitiveChecked() override { return contentCaseSensitive; }
    int CaseChoiceIndex() override { return caseChoice; }
    AttributeRequests AttributeBoxes() override { return boxes; }
    bool IncludeSubfoldersChecked() override { return includeSubfolders; }
    void SetStopEnabled(bool enabled) override { stopEnabled = enabled; }
    void StartAnimation() override { animating = true; }
    void StopAnimation() override { animating = false; }
    bool ConfirmRootRun() override;
    void ShowFolder(const std::string& folder) override;
    void PumpMessages() override;
    void FileProcessed(const std::string& path) override { processed.push_back(path); }
};

}  // namespace quendal::test
