/*
 * Turns run errors into single lines for the command line. WordingEffects catches a failing rename
 * or content step while the names involved are still known, and throws it again with the finished
 * line as its message. FailureLine then passes such a line through unchanged and builds one itself
 * for other errors. Journal failures keep their own type on the way, because FailureLine
 * recognises them by it.
 */
#include "cli/failure_words.h"

#include "cli/quoting.h"
#include "platform/errors.h"
#include "platform/fs.h"

namespace quendal::cli {
namespace {

// The reason of an error without a code is its own message (never the empty code's
// "Success").
std::string ReasonOf(const RunError& error, const std::string& withCode) {
    return error.Code() ? withCode : SafeForTerminal(error.what());
}

}  // namespace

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
    // Checked first, since this message already holds the quoted names; the steps below would add
    // the path a second time.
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
                                     ReasonOf(error, ReasonWords(error.Code()))),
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
        // Access denied alone does not tell why, so the attribute word is read to see whether the
        // read-only bit is set. If that read fails, readOnly stays false and the reason is worded
        // without it.
        bool readOnly = false;
        if (error.Code() == platform::Errc::kAccessDenied) {
            const platform::Result<std::uint16_t> word = m_inner.ReadAttributes(file, true);
            readOnly = word && (*word & platform::kAttrReadOnly) != 0;
        }
        std::string reason = ReasonOf(error, ContentReasonWords(error.Code(), readOnly));
        // A path other than the file's own is the temporary file's; it is added because the line
        // otherwise names only the file being changed.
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
        // The ticket gives no name to put in the line, so an error without a path goes on as it
        // is.
        if (error.Path().empty()) {
            throw;
        }
        throw WordedError(CannotLine("replace text in " + Escape(error.Path()),
                                     ReasonOf(error, ReasonWords(error.Code()))),
                          error.Path(), error.Code());
    }
}

}  // namespace quendal::cli
