#include "app/message_boxes.h"

#include <QFile>
#include <QLabel>
#include <QMessageBox>
#include <QStringList>

#include <algorithm>

#include "run/run.h"

namespace quendal {

namespace {

// Gives the box's text room for its longest line, so that each line stays one line (a
// message box wraps text wider than about 500 pixels otherwise).
void KeepLinesWhole(QMessageBox& box) {
    auto* label = box.findChild<QLabel*>(QStringLiteral("qt_msgbox_label"));
    if (label == nullptr) {
        return;
    }
    int widest = 0;
    for (const QString& line : box.text().split(QLatin1Char('\n'))) {
        widest = std::max(widest, label->fontMetrics().horizontalAdvance(line));
    }
    label->setMinimumWidth(widest + 2);
}

}  // namespace

QString RootWarningText() {
    QString text = QString::fromLatin1(kRootWarning);
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    return text;
}

bool AskRootQuestion(QWidget* parent) {
    QMessageBox box(QMessageBox::Warning, QStringLiteral("Warning"), RootWarningText(),
                    QMessageBox::Yes | QMessageBox::No, parent);
    // No is the safe answer: a stray Enter must not start a run over the whole disk.
    box.setDefaultButton(QMessageBox::No);
    box.setWindowModality(Qt::ApplicationModal);
    KeepLinesWhole(box);

    return box.exec() == QMessageBox::Yes;
}

QString RunErrorText(const std::string& message, const std::string& path,
                     const std::string& reason) {
    QString text = QString::fromLocal8Bit(ErrorBoxText(message));
    if (!path.empty()) {
        text += QLatin1Char('\n') + QFile::decodeName(QByteArray::fromStdString(path));
    }
    if (!reason.empty()) {
        QString words = QString::fromUtf8(reason);
        words[0] = words[0].toUpper();
        text += QLatin1Char('\n') + words + QLatin1Char('.');
    }
    return text;
}

QString RunErrorText(const RunError& error) {
    return RunErrorText(error.what(), error.Path(), FailureReasonWords(error));
}

void ShowErrorBox(QWidget* parent, const QString& text) {
    QMessageBox box(QMessageBox::Critical, QStringLiteral("Quendal"), text, QMessageBox::Ok,
                    parent);
    // A file name may look like markup ("<b>.txt"); it is shown as it is.
    box.setTextFormat(Qt::PlainText);
    box.setWindowModality(Qt::ApplicationModal);
    box.exec();
}

QString AddressBoxText(const QString& address) {
    return QStringLiteral("No web browser could be started. The address is:\n") + address;
}

void ShowAddressBox(QWidget* parent, const QString& address) {
    QMessageBox box(QMessageBox::Information, QStringLiteral("Quendal"), AddressBoxText(address),
                    QMessageBox::Ok, parent);
    box.setTextFormat(Qt::PlainText);
    box.setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    box.setWindowModality(Qt::ApplicationModal);
    box.exec();
}

bool AskUndoQuestion(QWidget* parent, const QString& text) {
    QMessageBox box(QMessageBox::Question, QStringLiteral("Quendal"), text,
                    QMessageBox::Yes | QMessageBox::No, parent);
    box.setTextFormat(Qt::PlainText);
    // Taking a run back changes files too: a stray Enter must not do it.
    box.setDefaultButton(QMessageBox::No);
    box.setEscapeButton(QMessageBox::No);
    box.setWindowModality(Qt::ApplicationModal);
    return box.exec() == QMessageBox::Yes;
}

void ShowSkippedBox(QWidget* parent, const QString& text, const QString& details) {
    QMessageBox box(QMessageBox::Warning, QStringLiteral("Quendal"), text, QMessageBox::Ok, parent);
    box.setTextFormat(Qt::PlainText);
    box.setDetailedText(details);
    box.setWindowModality(Qt::ApplicationModal);
    box.exec();
}

}  // namespace quendal
