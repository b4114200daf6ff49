#include "app/message_boxes.h"

#include <QMessageBox>

#include "run/run.h"

namespace quendal {

std::string ErrorBoxText(const std::string& message) {
    if (message.empty() || static_cast<unsigned char>(message.back()) <= 0x2E) {
        return message;
    }
    return message + '.';
}

QString RootWarningText() {
    QString text = QString::fromLatin1(kRootWarning);
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    return text;
}

bool AskRootQuestion(QWidget* parent) {
    QMessageBox box(QMessageBox::Warning, QStringLiteral("Warning"), RootWarningText(),
                    QMessageBox::Yes | QMessageBox::No, parent);
    box.setDefaultButton(QMessageBox::Yes);
    box.setWindowModality(Qt::ApplicationModal);
    return box.exec() == QMessageBox::Yes;
}

void ShowErrorBox(QWidget* parent, const QString& text) {
    QMessageBox box(QMessageBox::Critical, QStringLiteral("Quendal"), text, QMessageBox::Ok,
                    parent);
    box.setWindowModality(Qt::ApplicationModal);
    box.exec();
}

}  // namespace quendal
