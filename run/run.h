// The batch run: the work behind "R&eplace".
//
// Everything runs on the caller's thread. The run reads its settings from a RunWindow at
// the moments given there, pumps the window's events after listing a folder's files and
// after every file (so Stop, box changes and nested runs work), and acts on full paths
// (listed folder + bare name), whatever the current directory is meanwhile.
#pragma once

#include <string>

#include "run/file_layer.h"
#include "run/window.h"

namespace quendal {

// The Look-in text that asks before a run, and the start folder of an empty Look-in field.
inline constexpr const char* kRootFolder = "/";

// The text of the root question (two lines).
inline constexpr const char* kRootWarning =
    "Changing filenames and/or file-attributes in the root can have fatal consequences!\r\n"
    "Do you wish to continue?";

// The whole run: enables Stop, resets StopRequested, captures NameCaseSensitive, starts
// the animation; reads the texts, mask and start folder once; asks before a run on "/"
// (No sets StopRequested and changes nothing); lists the start folder's matching files,
// pumps, and hands each to ProcessFile until the list ends or StopRequested is set; then,
// when "Include subfolders" is checked at that moment, walks the subfolders and puts the
// current directory and the Look-in field back to the start folder; disables Stop; stops
// the animation. A RunError from a file ends the run at once and leaves it as it is
// (Stop stays enabled, the animation plays); no later file is touched.
void RunReplace(RunWindow& window, FileLayer& files);

// RunReplace on the real file system.
void RunReplace(RunWindow& window);

// Texts a run hands to every file of a folder.
struct PipelineTexts {
    std::string contentSearch;
    std::string contentReplacement;
    std::string nameSearch;
    std::string nameReplacement;
};

// The per-file pipeline for the entry `name` of `folder`, in this order: ClearAttributes;
// the content replacement when the content search text is not empty; the new name from
// the name replacement (case as NameCaseSensitive) and the case choice, and a rename when
// it differs byte for byte (a case-only change too); SetAttributes on the current name;
// FileProcessed; pump. A new name that is empty, "." or "..", or holds '/' or NUL fails
// with "Invalid filename" before anything is tried. Throws RunError.
void ProcessFile(RunWindow& window, FileLayer& files, const std::string& folder,
                 const std::string& name, const PipelineTexts& texts);

// Clears the bits whose Clear box is checked (read-only, archive, system, hidden) and writes
// the word back; a failed read skips the write, a failed write is ignored.
void ClearAttributes(RunWindow& window, FileLayer& files, const std::string& path);

// The same with the Set boxes, setting the bits.
void SetAttributes(RunWindow& window, FileLayer& files, const std::string& path);

// The depth-first walk below `folder` (shown as `shownFolder` in the Look-in field):
// pre-order, siblings in listing order, content texts read again at each level, every
// subfolder entered (hidden too; links to folders never), each shown and made the current
// directory, its files (matching `mask`) pumped for and processed when there are any,
// StopRequested tested before each file only. Iterative, so depth costs no stack.
void ProcessSubfolders(RunWindow& window, FileLayer& files, const std::string& shownFolder,
                       const std::string& folder, const std::string& nameSearch,
                       const std::string& nameReplacement, const std::string& mask);

}  // namespace quendal
