// Failures made on purpose, for tests: the platform calls through which a run changes the
// disk ask a hook, before they act, whether to fail with an error instead. Only tests set
// the hook; without one a call costs one load and one branch more.
//
// A test that makes the Nth such call fail, for N = 1, 2, 3 ... until a run passes with no
// failure made, sees every error path of a run: each must leave every file as it was or
// as the run makes it, report the error, and leave a journal that undo takes back.
#pragma once

#include <system_error>

namespace quendal::platform {

// The calls that ask the hook, each a kind of change a disk can refuse (or, for a listing,
// a read it can fail midway).
enum class FaultPoint {
    kRename,          // Folder::RenameNoReplace, ReplaceEntry, MoveEntryOver
    kAttributeWrite,  // Folder::WriteAttributes, WriteRawAttributes, File::StoreAttributes
    kCreate,          // File::CreateUnnamed, CreateNew (a rewrite's copy, a kept original)
    kWrite,           // File::WriteAll, CopyFrom
    kLink,            // File::LinkAs
    kLease,           // File::TakeWriteLease
    kSync,            // File::SyncData, Folder::SyncFileSystem
    kJournalAppend,   // AppendMap::Open and Append (the space they reserve)
    kJournalSync,     // AppendMap::Sync
    kDelete,          // DeleteEntry
    kListRead,        // each read of a folder's entries by Folder::List, ListSplit, ForEachName
    // The second half of an attribute write (the mode or the stored word), after the first
    // was made: its failure puts the first back.
    kAttributeSecondHalf,
};
inline constexpr int kFaultPointCount = 12;

// "rename", "attribute write", ... for messages.
[[nodiscard]] const char* FaultPointName(FaultPoint point);

// Answers whether the call at `point` fails, and with which error (none: it goes on).
using FaultHook = std::error_code (*)(FaultPoint point);

// Sets the hook of the whole process (null removes it). For tests only.
void SetFaultHook(FaultHook hook);

// Makes the stored attribute word go through the folders' /proc paths, as on a kernel
// without the *xattrat calls (true), or through those calls where the kernel has them
// (false, the start). For tests only.
void UseProcPathsForStoredWords(bool procPaths);

namespace detail {
inline FaultHook faultHook = nullptr;
}  // namespace detail

// The error the hook makes the call at `point` fail with; none without a hook.
[[nodiscard]] inline std::error_code InjectedFault(FaultPoint point) {
    const FaultHook hook = detail::faultHook;
    return hook == nullptr ? std::error_code() : hook(point);
}

}  // namespace quendal::platform

// The first statement of a platform call that a test can make fail: returns the injected
// error (the call's std::error_code or Result) before anything is done.
#define QUENDAL_FAULT_POINT(point)                                                      \
    if (const std::error_code quendal_injected_fault =                                  \
            ::quendal::platform::InjectedFault(::quendal::platform::FaultPoint::point)) \
    return quendal_injected_fault
