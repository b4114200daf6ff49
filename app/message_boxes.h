// The two message boxes of a run: the question before a run on the root folder, and the
// box that shows the error that ended a run.
#pragma once

#include <QString>

#include <string>

#include "files/errors.h"  // ErrorBoxText

class QWidget;

namespace quendal {

// The root question as the box shows it: its two lines joined by a line break.
[[nodiscard]] QString RootWarningText();

// Asks the root question: Yes/No, a warning icon, caption "Warning", Yes the default
// button, every other window of the program disabled while it is shown. True for Yes.
[[nodiscard]] bool AskRootQuestion(QWidget* parent);

// Shows `text` as it stands with an error icon, an OK button and the caption "Quendal",
// every other window of the program disabled while it is shown.
void ShowErrorBox(QWidget* parent, const QString& text);

}  // namespace quendal
