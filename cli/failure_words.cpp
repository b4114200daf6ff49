#include "cli/failure_words.h"

#include "cli/quoting.h"
#include "platform/errors.h"
#include "platform/fs.h"

namespace quendal::cli {

std::string ReasonWords(std::error_code error) {
    using platform::Errc;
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
        case Errc::kNotSupported:
            return "operation not supported";
        case Errc::kDiskFull:
            return "no space left on device";
        case Errc::kAlreadyExists:
            return "file exists";
        case Errc::kNameTooLong:
            return "file name too long";
        case Errc::kNotAFile:
            return "not a regular file";
        case Errc::kChangedMeanwhile:
            return "changed while it was rewritten";
        case Errc::kOwnerNotKept:
            return "cannot keep its owner";
        case Errc::kOutsideTree:
            return "its target lies outside the folder";
        case Errc::kIoDevice:
            break;
    }
    return "input/output error";
}

std::string CannotLine(const std::string& what, const std::string& reason) {
    return "cannot " + what + ": " + reason;
}

std::string JournalLine(const RunError& error) {
    if (!error.Code() || error.Path().empty()) {
        return SafeForTerminal(error.what());
    }
    return CannotLine("write the journal " + Escape(error.Path()), ReasonWords(error.Code()));
}

std::string FailureLine(const RunError& error) {
    if (dynamic_cast<const WordedError*>(&error) != nullptr) {
        return error.what();
    }
    if (dynamic_cast<const JournalWriteError*>(&error) != nullptr) {
        return JournalLine(error) + " (--no-journal runs without one)";
    }
    const std::string reason =
        error.Code() ? ReasonWords(error.Code()) : SafeForTerminal(error.what());
    if (error.Path().empty()) {
        return reason;
    }
    return Escape(error.Path()) + ": " + reason;
}

void WordingEffects::Rename(const FileRef& file, const std::string& newName,
                            const std::string& newPath) {
    try {
        m_inner.Rename(file, newName, newPath);
    } catch (const JournalWriteError&) {
        throw;  // not the rename's failure
    } catch (const RunError& error) {
        throw WordedError(CannotLine("rename " + Escape(file.path) + " to " + Escape(newPath),
                                     ReasonWords(error.Code())),
                          error.Path(), error.Code());
    }
}

ContentOutcome WordingEffects::ReplaceContents(const FileRef& file, const ReplacePlan& plan,
                                               const BlockGate& gate) {
    try {
        return m_inner.ReplaceContents(file, plan, gate);
    } catch (const JournalWriteError&) {
        throw;  // not the content step's failure
    } catch (const RunError& error) {
        std::string reason = ReasonWords(error.Code());
        if (error.Code() == platform::Errc::kAccessDenied) {
            // The same condition stands for a refused write lease: another program has
            // the file open.
            const platform::Result<std::uint16_t> word = m_inner.ReadAttributes(file, true);
            const bool readOnly = word && (*word & platform::kAttrReadOnly) != 0;
            reason = readOnly ? "file is read-only" : "permission denied or file in use";
        }
        if (!error.Path().empty() && error.Path() != file.path) {
            reason += " (temporary file " + Escape(error.Path()) + ")";
        }
        throw WordedError(CannotLine("replace text in " + Escape(file.path), reason), error.Path(),
                          error.Code());
    }
}

bool WordingEffects::CommitPendingContent(Ticket ticket) {
    try {
        return m_inner.CommitPendingContent(ticket);
    } catch (const JournalWriteError&) {
        throw;
    } catch (const WordedError&) {
        throw;
    } catch (const RunError& error) {
        if (error.Path().empty()) {
            throw;
        }
        throw WordedError(
            CannotLine("replace text in " + Escape(error.Path()), ReasonWords(error.Code())),
            error.Path(), error.Code());
    }
}

}  // namespace quendal::cli
