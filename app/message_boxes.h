// The message boxes of the program: the question before a run on the root folder, the box
// that shows the error that ended a run, the one that gives the address of a web page no
// browser could open, and the question before an undo and the list of what it left alone.
#pragma once

#include <QString>

#include <string>

#include "files/error_words.h"
#include "files/errors.h"  // ErrorBoxText

class QWidget;

namespace quendal {

// The root question as the box shows it: its two lines joined by a line break.
[[nodiscard]] QString RootWarningText();

// Asks the root question: Yes/No, a warning icon, caption "Warning", No the default button
// (so Enter and Escape both answer No), every other window of the program disabled while
// it is shown. True for Yes.
[[nodiscard]] bool AskRootQuestion(QWidget* parent);

// The error box's text for an error that ended a run: `message` with ErrorBoxText's
// full-stop rule on the first line, then the full path of the file or folder involved (as
// a file name, from its bytes) on a second line when there is one, then `reason` (plain
// words, files/error_words.h) as a sentence on a third when there is one.
//   RunErrorText("I/O error 183", "/d/b.txt", "another file has this name") ==
//       "I/O error 183.\n/d/b.txt\nAnother file has this name."
[[nodiscard]] QString RunErrorText(const std::string& message, const std::string& path,
                                   const std::string& reason = {});

// RunErrorText of a run's error, its reason in the words of FailureReasonWords.
[[nodiscard]] QString RunErrorText(const RunError& error);

// Shows `text` as it stands (plain text, never markup) with an error icon, an OK button
// and the caption "Quendal", every other window of the program disabled while it is shown.
void ShowErrorBox(QWidget* parent, const QString& text);

// Tells that no web browser could be started for `address` and shows the address, which
// can be selected and copied from the box. Caption "Quendal", an information icon, OK.
void ShowAddressBox(QWidget* parent, const QString& address);

// The text of that box.
[[nodiscard]] QString AddressBoxText(const QString& address);

// Asks `text` (UndoQuestionText) with Yes/No, a question icon and the caption "Quendal";
// No is the default button, so Enter and Escape both answer No. True for Yes.
[[nodiscard]] bool AskUndoQuestion(QWidget* parent, const QString& text);

// Tells what an undo left alone: `text` with a warning icon, caption "Quendal", OK, and
// `details` (one line per change, "path: reason") behind "Show Details...", where the
// lines can be read, selected and copied.
void ShowSkippedBox(QWidget* parent, const QString& text, const QString& details);

}  // namespace quendal
