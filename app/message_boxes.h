// The two message boxes of a run: the question before a run on the root folder, and the
// box that shows the error that ended a run.
#pragma once

#include <QString>

#include <string>

class QWidget;

namespace quendal {

// The text of the error box for `message`: the message with a full stop appended when it
// is not empty and its last byte sorts after '.' (above 0x2E), so that a message ending in
// '.', ' ', '!', ')' or ',' stays as it is.
// Example: "I/O error 183" → "I/O error 183."; "Gone!" → "Gone!"; "" → "".
[[nodiscard]] std::string ErrorBoxText(const std::string& message);

// The root question as the box shows it: its two lines joined by a line break.
[[nodiscard]] QString RootWarningText();

// Asks the root question: Yes/No, a warning icon, caption "Warning", Yes the default
// button, every other window of the program disabled while it is shown. True for Yes.
[[nodiscard]] bool AskRootQuestion(QWidget* parent);

// Shows `text` as it stands with an error icon, an OK button and the caption "Quendal",
// every other window of the program disabled while it is shown.
void ShowErrorBox(QWidget* parent, const QString& text);

}  // namespace quendal
