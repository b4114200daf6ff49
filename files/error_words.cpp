/*
 * Turns error codes into the short phrases a user reads. ReasonWords maps a code to fixed words,
 * ContentReasonWords changes only the answer for a refused access, by a flag its caller supplies,
 * and FailureReasonWords starts from a whole RunError, leaves out a reason its message already
 * ends with and looks up that flag on the file itself.
 */
#include "files/error_words.h"

#include "platform/fs.h"

namespace quendal {

std::string ReasonWords(std::error_code error) {
    using platform::Errc;
    // The cast below holds only for the platform category; the same number in another category
    // means something else.
    if (error.category() != platform::ErrorCategory()) {
        return error.message();
    }
    switch (static_cast<Errc>(error.value())) {
        case Errc::kFileNotFound:
            return "no such file";
        case Errc::kPathNotFound:
            return "invalid file name";
        case Errc::kTooManyOpenFiles:
            return "too many open files";
        case Errc::kAccessDenied:
            return "permission denied";
        case Errc::kLocked:
            return "locked by another process";
        case Errc::kNotSupported:
            return "operation not supported";
        case Errc::kDiskFull:
            return "no space left on device";
        case Errc::kAlreadyExists:
            return "another file has this name";
        case Errc::kNameTooLong:
            return "the name is too long for the file system";
        case Errc::kNotAFile:
            return "not a regular file";
        case Errc::kStoredWordUnknown:
            return "its stored attribute word is in a form this program does not read";
        case Errc::kWordNotStorable:
            return "its file system cannot store the hidden, system and archive bits";
        case Errc::kChangedMeanwhile:
            return "changed while it was rewritten";
        case Errc::kChangedSinceRead:
            return "changed since it was read";
        case Errc::kReplacedSinceListed:
            return "replaced since it was listed";
        case Errc::kNotOurs:
            return "it belongs to another user or others may write it";
        case Errc::kOwnerNotKept:
            return "cannot keep its owner";
        case Errc::kOutsideTree:
            return "its target lies outside the folder";
        // Shares the fallback below the switch with values that match no case.
        case Errc::kIoDevice:
            break;
    }
    return "input/output error";
}

std::string ContentReasonWords(std::error_code error, bool readOnly) {
    if (error != platform::Errc::kAccessDenied) {
        return ReasonWords(error);
    }
    return readOnly ? "the file is read-only"
                    : "another program has the file open or permission is denied";
}

std::string FailureReasonWords(const RunError& error) {
    if (!error.Code()) {
        return {};
    }
    const std::string words = error.Code().message();
    // Compared with the code's own message(), not with ReasonWords, whose wording may differ. The
    // ": " must match too, so an IoError, whose message is the bare words, still gets its reason.
    if (std::string_view(error.what()).ends_with(": " + words)) {
        return {};  // the message says it already
    }
    if (error.Code() != platform::Errc::kAccessDenied || error.Path().empty()) {
        return ReasonWords(error.Code());
    }
    const auto [folderPath, name] = platform::SplitPath(error.Path());
    const platform::Result<platform::Folder> folder = platform::Folder::Open(folderPath);
    // Without the folder the read-only bit cannot be looked up, so the answer stays "permission
    // denied".
    if (!folder) {
        return ReasonWords(error.Code());
    }
    // Read after the failure, so the bit may have changed since. If the read fails, the file
    // counts as not read-only.
    const platform::Result<std::uint16_t> word = folder->ReadAttributes(name, true);
    return ContentReasonWords(error.Code(), word && (*word & platform::kAttrReadOnly) != 0);
}

}  // namespace quendal
