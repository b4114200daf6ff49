// What a run tells the outside while it works, and the answers that can end it. The
// window, quendal-batch and the tests are observers; so is a preview.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <system_error>

namespace quendal {

class RunError;

// How a run ended.
enum class RunEnd {
    kDone,         // every file was handled
    kStopped,      // a pump answered stop
    kRootRefused,  // the question before a run on the root was answered No
    kFailed,       // an error ended it (RunFailed told which)
};

class RunObserver {
  public:
    virtual ~RunObserver() = default;

    // The run begins: it has read nothing yet.
    virtual void RunStarted() {}

    // Asked before a run whose start folder is the root "/": true to go on.
    [[nodiscard]] virtual bool ConfirmRootRun() = 0;

    // The walk enters `shownFolder` (the start folder's text joined with the names below
    // it). false leaves the rest of the walk out; the run then ends as stopped.
    [[nodiscard]] virtual bool FolderEntered(const std::string& /*shownFolder*/) { return true; }

    // The walk has ended; `startFolder` is the start folder's text, to be shown again.
    virtual void WalkFinished(const std::string& /*startFolder*/) {}

    // A folder of the run could not be opened or read; the run goes on without it.
    virtual void FolderUnreadable(const std::string& /*path*/, std::error_code /*error*/) {}

    // The changes the run made, each once it was made (in a dry run: recorded).
    virtual void Renamed(const std::string& /*from*/, const std::string& /*to*/) {}
    virtual void AttributesChanged(const std::string& /*path*/, std::uint16_t /*from*/,
                                   std::uint16_t /*to*/) {}
    // An attribute write that failed; the run goes on, as it does after one.
    virtual void AttributesNotChanged(const std::string& /*path*/, std::error_code /*error*/) {}
    virtual void ContentsChanged(const std::string& /*path*/, std::size_t /*replacements*/) {}

    // The link `path` (listed as a file) leads outside the start folder's tree, or no
    // longer to a file (`why`): its contents and attribute word are left alone; its name
    // is changed as any file's. Not an error: the run goes on.
    virtual void LinkLeftAlone(const std::string& /*path*/, std::error_code /*why*/) {}

    // The rewrite of `path` cannot be undone: its original could not be kept (no keep
    // folder on its file system, and too large to copy). Told as the rewrite is put in
    // place; not an error.
    virtual void RewriteNotUndoable(const std::string& /*path*/) {}

    // What an earlier, unfinished run left behind (a copy of new contents under a
    // temporary name, a kept original no change needs) could not be removed as this run
    // began: it stays, and that run's journal with it, for the next start. Not an error.
    virtual void LeftoverNotRemoved(const std::string& /*path*/, std::error_code /*error*/) {}

    // A file went through the whole pipeline; `path` is its name as it is now.
    virtual void FileDone(const std::string& /*path*/) {}

    // A step of a file's pipeline failed with `error`; the file stays as that step left it
    // (a failed rename or content step changes nothing). true leaves the file and goes on
    // with the next one; false (the window's answer) ends the run with the error.
    [[nodiscard]] virtual bool FileFailed(const RunError& /*error*/) { return false; }

    // Handles what is pending (the window's events; runs may nest from here). true asks
    // the run to stop: it changes no further file. Called after a folder's files were
    // listed and after every file.
    [[nodiscard]] virtual bool Pump() = 0;

    // How far the contents of `path` are read while they are rewritten: `done` bytes of
    // `total`. Told between the blocks of a file longer than one block, right before
    // PumpWithinFile.
    virtual void FileProgress(const std::string& /*path*/, std::uint64_t /*done*/,
                              std::uint64_t /*total*/) {}

    // The pump between the blocks of one file's contents, while the file is being
    // rewritten; by default the same as Pump.
    [[nodiscard]] virtual bool PumpWithinFile() { return Pump(); }

    // The run has ended. `error` is the error that ended it, for kFailed; null otherwise.
    virtual void RunEnded(RunEnd /*end*/, const RunError* /*error*/) {}
};

}  // namespace quendal
