// The window a run reads its settings from and reports to. The run never sees a widget:
// the desktop window, the command-line driver and the tests each implement this.
//
// Every getter is a read of a control at the moment the run needs it, so a value changed
// while a run is going on (from inside PumpMessages) is seen by every later read.
#pragma once

#include <string>

namespace quendal {

// The eight attribute boxes of the window.
struct AttributeRequests {
    bool readOnlySet = false;
    bool readOnlyClear = false;
    bool hiddenSet = false;
    bool hiddenClear = false;
    bool archiveSet = false;
    bool archiveClear = false;
    bool systemSet = false;
    bool systemClear = false;
};

class RunWindow {
  public:
    virtual ~RunWindow() = default;

    // Texts are bytes, exactly as typed: nothing is trimmed.
    virtual std::string NameSearchText() = 0;          // read once, at the start
    virtual std::string NameReplacementText() = 0;     // read once, at the start
    virtual std::string ContentSearchText() = 0;       // at the start, and by each walk call
    virtual std::string ContentReplacementText() = 0;  // as the content search text
    virtual std::string MaskText() = 0;                // once; empty means "*.*"
    virtual std::string LookInText() = 0;              // once; empty means "/"
    virtual bool NameCaseSensitiveChecked() = 0;       // once, into NameCaseSensitive
    virtual bool ContentCaseSensitiveChecked() = 0;    // before every block of every file
    virtual int CaseChoiceIndex() = 0;                 // for every file
    virtual AttributeRequests AttributeBoxes() = 0;    // for every file, Clear and Set apart
    virtual bool IncludeSubfoldersChecked() = 0;       // once, after the start folder's files

    virtual void SetStopEnabled(bool enabled) = 0;
    virtual void StartAnimation() = 0;
    virtual void StopAnimation() = 0;

    // Asked when the start folder is the root "/": true to go on.
    virtual bool ConfirmRootRun() = 0;

    // Shows `folder` in the Look-in field (the walk calls it for each folder it enters).
    virtual void ShowFolder(const std::string& folder) = 0;

    // Handles every pending event, then returns. Runs may nest from here.
    virtual void PumpMessages() = 0;

    // Told after each file went through the pipeline, with its path as it now is.
    virtual void FileProcessed(const std::string& /*path*/) {}

    // Run state the window owns. The run sets StopRequested to false when it starts and
    // tests it before each file; NameCaseSensitive is captured at the start of a run.
    bool StopRequested = false;
    bool NameCaseSensitive = false;
};

}  // namespace quendal
