// A window for tests: plain fields for every control, a log of what the run told it, and
// a hook that runs inside the pump, where a user's clicks would be handled. It plays both
// of the run's ports, the settings and the observer, as the real window does.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "files/errors.h"
#include "platform/fs.h"
#include "run/observer.h"
#include "run/settings.h"

namespace quendal::test {

// The eight attribute boxes of a window, turned into an AttributeEdit at its edge.
struct AttributeBoxes {
    bool readOnlySet = false;
    bool readOnlyClear = false;
    bool hiddenSet = false;
    bool hiddenClear = false;
    bool archiveSet = false;
    bool archiveClear = false;
    bool systemSet = false;
    bool systemClear = false;

    [[nodiscard]] AttributeEdit Edit() const;
};

class FakeWindow : public RunSettings, public RunObserver {
  public:
    std::string nameSearch, nameReplacement, contentSearch, contentReplacement;
    std::string mask, lookIn;
    bool nameCaseSensitive = false;
    bool contentCaseSensitive = false;
    CaseChoice caseChoice = kCaseKeep;
    AttributeBoxes boxes;
    bool includeSubfolders = false;
    bool answerRootYes = true;

    // The window's state, as the real window keeps it.
    bool StopRequested = false;
    bool nameCaseSensitiveAtStart = false;  // captured when a run starts
    bool stopEnabled = false;
    bool animating = false;

    int rootQuestions = 0;
    int pumps = 0;
    std::vector<std::string> shownFolders;
    std::vector<std::string> processed;   // paths as FileDone reported them
    std::vector<std::string> unreadable;  // folders told as FolderUnreadable
    RunEnd lastEnd = RunEnd::kDone;
    std::string lastError;  // the message of the error that ended the last run
    std::string lastErrorPath;
    std::error_code lastErrorCode;

    // Called from Pump with the pump's 1-based number.
    std::function<void(int)> onPump;

    std::string NameSearch() override { return nameSearch; }
    std::string NameReplacement() override { return nameReplacement; }
    bool NameCaseSensitive() override { return nameCaseSensitiveAtStart; }
    std::string Mask() override { return mask; }
    std::string StartFolder() override { return lookIn; }
    std::string ContentSearch() override { return contentSearch; }
    std::string ContentReplacement() override { return contentReplacement; }
    bool ContentCaseSensitive() override { return contentCaseSensitive; }
    CaseChoice Case() override { return caseChoice; }
    AttributeEdit Attributes() override { return boxes.Edit(); }
    bool IncludeSubfolders() override { return includeSubfolders; }

    void RunStarted() override;
    bool ConfirmRootRun() override;
    bool FolderEntered(const std::string& folder) override;
    void WalkFinished(const std::string& startFolder) override;
    void FolderUnreadable(const std::string& path, std::error_code error) override;
    void FileDone(const std::string& path) override { processed.push_back(path); }
    bool Pump() override;
    void RunEnded(RunEnd end, const RunError* error) override;
};

}  // namespace quendal::test
