#include "run/run.h"

#include <cstdint>
#include <optional>
#include <vector>

#include "files/errors.h"
#include "files/listing.h"
#include "platform/errors.h"
#include "platform/fs.h"
#include "text/text.h"

namespace quendal {
namespace {

constexpr const char* kAllFilesMask = "*.*";

bool IsValidNewName(const std::string& name) {
    return !name.empty() && name != "." && name != ".." &&
           name.find_first_of(std::string_view("/\0", 2)) == std::string::npos;
}

// The attribute boxes, in the order the edits apply them, with the bit each one changes.
struct AttributeBox {
    std::uint16_t bit;
    bool AttributeRequests::*set;
    bool AttributeRequests::*clear;
};
constexpr AttributeBox kAttributeBoxes[] = {
    {platform::kAttrReadOnly, &AttributeRequests::readOnlySet, &AttributeRequests::readOnlyClear},
    {platform::kAttrArchive, &AttributeRequests::archiveSet, &AttributeRequests::archiveClear},
    {platform::kAttrSystem, &AttributeRequests::systemSet, &AttributeRequests::systemClear},
    {platform::kAttrHidden, &AttributeRequests::hiddenSet, &AttributeRequests::hiddenClear},
};

// Reads the word, sets (or clears) the bits whose Set (or Clear) box is checked now, and
// writes it back. With no such box the word would only be written back unchanged, which
// writes nothing, so neither happens. A word that could not be read is never written; a
// failed write is ignored.
void EditAttributes(RunWindow& window, FileLayer& files, const std::string& path, bool set) {
    const AttributeRequests boxes = window.AttributeBoxes();
    std::uint16_t toSet = 0;
    std::uint16_t toClear = 0;
    for (const AttributeBox& box : kAttributeBoxes) {
        if (set && boxes.*box.set) {
            toSet |= box.bit;
        } else if (!set && boxes.*box.clear) {
            toClear |= box.bit;
        }
    }
    if ((toSet | toClear) == 0) {
        return;
    }
    const bool readOnlyMatters = ((toSet | toClear) & platform::kAttrReadOnly) != 0;
    const std::optional<std::uint16_t> word = files.ReadAttributesForEdit(path, readOnlyMatters);
    if (!word) {
        return;
    }
    const auto wanted = static_cast<std::uint16_t>((*word | toSet) & ~toClear);
    (void)files.WriteAttributes(path, *word, wanted);
}

void ProcessFiles(RunWindow& window, FileLayer& files, const std::string& folder,
                  const FileList& list, const PipelineTexts& texts) {
    for (std::size_t i = 0; i < list.size() && !window.StopRequested; ++i) {
        ProcessFile(window, files, folder, list[i], texts);
    }
}

}  // namespace

void ClearAttributes(RunWindow& window, FileLayer& files, const std::string& path) {
    EditAttributes(window, files, path, false);
}

void SetAttributes(RunWindow& window, FileLayer& files, const std::string& path) {
    EditAttributes(window, files, path, true);
}

void ProcessFile(RunWindow& window, FileLayer& files, const std::string& folder,
                 const std::string& name, const PipelineTexts& texts) {
    const std::string path = JoinPath(folder, name);
    ClearAttributes(window, files, path);

    if (!texts.contentSearch.empty()) {
        (void)files.ReplaceContents(path, texts.contentSearch, texts.contentReplacement,
                                    [&window] { return window.ContentCaseSensitiveChecked(); });
    }

    const std::string newName = ApplyCaseChoice(
        ReplaceAllInName(texts.nameSearch, texts.nameReplacement, name, window.NameCaseSensitive),
        window.CaseChoiceIndex());
    std::string current = path;
    if (newName != name) {
        if (!IsValidNewName(newName)) {
            throw IoError(platform::kErrorPathNotFound, path);
        }
        current = JoinPath(folder, newName);
        files.Rename(path, current);
    }

    SetAttributes(window, files, current);
    window.FileProcessed(current);
    window.PumpMessages();
}

void ProcessSubfolders(RunWindow& window, FileLayer& files, const std::string& shownFolder,
                       const std::string& folder, const std::string& nameSearch,
                       const std::string& nameReplacement, const std::string& mask) {
    // One level of the walk: what a recursive call would hold in its frame.
    struct Level {
        std::string shown;
        std::string path;
        PipelineTexts texts;
        FileList subfolders;
        std::size_t next = 0;
    };
    auto enter = [&](std::string shown, std::string path) {
        Level level{std::move(shown),
                    std::move(path),
                    PipelineTexts{window.ContentSearchText(), window.ContentReplacementText(),
                                  nameSearch, nameReplacement},
                    {},
                    0};
        (void)ListSubfolders(level.path, kAllFilesMask, level.subfolders, false);
        return level;
    };

    std::vector<Level> stack;
    stack.push_back(enter(shownFolder, folder));
    while (!stack.empty()) {
        Level& level = stack.back();
        if (level.next == level.subfolders.size()) {
            stack.pop_back();
            continue;
        }
        const std::string& name = level.subfolders[level.next++];
        std::string shown = JoinPath(level.shown, name);
        std::string path = JoinPath(level.path, name);
        const PipelineTexts texts = level.texts;  // `level` dies when the stack grows

        window.ShowFolder(shown);
        (void)platform::SetCurrentDirectory(path);
        FileList list;
        if (ListFiles(path, mask, list, false) == ecSuccess) {
            window.PumpMessages();
            ProcessFiles(window, files, path, list, texts);
        }
        stack.push_back(enter(std::move(shown), std::move(path)));
    }
}

void RunReplace(RunWindow& window, FileLayer& files) {
    window.SetStopEnabled(true);
    window.StopRequested = false;
    window.NameCaseSensitive = window.NameCaseSensitiveChecked();
    window.StartAnimation();

    const PipelineTexts texts{window.ContentSearchText(), window.ContentReplacementText(),
                              window.NameSearchText(), window.NameReplacementText()};
    std::string mask = window.MaskText();
    std::string startFolder = window.LookInText();
    if (startFolder.empty()) {
        startFolder = kRootFolder;
    }
    if (startFolder == kRootFolder && !window.ConfirmRootRun()) {
        window.StopRequested = true;
    }

    if (!window.StopRequested) {
        if (mask.empty()) {
            mask = kAllFilesMask;
        }
        // The folder is fixed now: the Look-in field and the current directory may move
        // while the run goes on, the files it acts on may not.
        const std::string folder = platform::AbsolutePath(startFolder);
        FileList list;
        (void)ListFiles(folder, mask, list, false);
        window.PumpMessages();
        ProcessFiles(window, files, folder, list, texts);
        if (window.IncludeSubfoldersChecked()) {
            ProcessSubfolders(window, files, startFolder, folder, texts.nameSearch,
                              texts.nameReplacement, mask);
            (void)platform::SetCurrentDirectory(folder);
            window.ShowFolder(startFolder);
        }
        window.SetStopEnabled(false);
    }
    window.StopAnimation();
}

void RunReplace(RunWindow& window) {
    RealFileLayer files;
    RunReplace(window, files);
}

}  // namespace quendal
