// The batch run: the work behind "R&eplace".
//
// Everything runs on the caller's thread. The run reads its values from RunSettings at the
// moments given there, tells a RunObserver what happens and pumps it after listing a
// folder's files, after every file and between the blocks of a long file (so Stop, box
// changes and nested runs work), and makes every change through Effects. It works on open
// folders (platform::Folder): the folder it lists is the folder it changes, whatever
// happens to paths meanwhile, and it never changes the current directory.
#pragma once

#include <string>

#include "run/effects.h"
#include "run/observer.h"
#include "run/settings.h"

namespace quendal {

// The Look-in text that asks before a run, and the start folder of an empty Look-in field.
inline constexpr const char* kRootFolder = "/";

// The mask an empty Named field stands for: every file.
inline constexpr const char* kAllFilesMask = "*.*";

// The text of the root question (two lines).
inline constexpr const char* kRootWarning =
    "Changing filenames and/or file-attributes in the root can have fatal consequences!\r\n"
    "Do you wish to continue?";

// The whole run. Tells RunStarted; reads the texts, the mask and the start folder once (an
// empty start folder is "/", a relative one is taken from the current directory); asks
// ConfirmRootRun when the start folder is the root however it is spelled (No ends the run
// as kRootRefused, nothing changed); lists the start folder's matching files, pumps, and
// puts each through the pipeline until the list ends or a pump answered stop; then, when
// IncludeSubfolders is true at that moment, walks the subfolders (see the walk below) and
// tells WalkFinished. A folder that cannot be opened or listed is told as
// FolderUnreadable and left out. A RunError from a file ends the run at once (no later
// file is touched) and is told with RunEnded(kFailed). Content rewrites are put in place
// in groups (see RealEffects): a file's steps after its content step wait for its group,
// and any end of the run (done, stop, error) puts the group's files in place first, so
// that every file before the one that failed is complete; unless the observer's FileFailed
// chooses to go on: then the files before it are completed, the failed file finishes as the
// failed step left it, and the run goes on with the next file. Names that match one of
// ExcludedNames (read at the start) are left out: such files are not touched, such folders
// not entered. Returns how the run ended, as RunEnded told it.
//
// The pipeline of a file, in this order: the Clear step (the edit's clear bits); the
// content replacement when the content search text is not empty; the new name from the
// name replacement (case-sensitive as read at the start) and the case choice, and a rename
// when it differs byte for byte (a case-only change too); the Set step on the current
// name; FileDone; pump. A new name that is empty, "." or "..", or holds '/' or NUL fails
// with "Invalid filename" before anything is tried. An attribute step reads the word and
// writes it back with the bits changed; a failed read skips the write, and a failed write
// is ignored.
//
// The walk below the start folder: pre-order, siblings in listing order, every subfolder
// entered (hidden too; links to folders never, also when one is swapped in meanwhile), the
// content texts read again at each level; each folder is told as FolderEntered (false
// leaves the rest of the walk out), and its matching files are pumped for and processed
// when there are any. A stop is tested before each file only. Iterative: depth costs no
// stack, no path length limits it, and the folders above the current one keep no open
// descriptor beyond the nearest few (each is opened again by name, and checked to be the
// same folder, when the walk comes back to it with more to do).
RunEnd RunReplace(RunSettings& settings, RunObserver& observer, Effects& effects);

// RunReplace on the real file system.
RunEnd RunReplace(RunSettings& settings, RunObserver& observer);

}  // namespace quendal
