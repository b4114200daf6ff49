#include "app/message_boxes.h"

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
    box.setDefaultButton(QMessageBox::Yes);
    box.setWindowModality(Qt::ApplicationModal);
    KeepLinesWhole(box);

    return box.exec() == QMessageBox::Yes;
}

void ShowErrorBox(QWidget* parent, const QString& text) {
    QMessageBox box(QMessageBox::Critical, QStringLiteral("Quendal"), text, QMessageBox::Ok,
                    parent);
    box.setWindowModality(Qt::ApplicationModal);
    box.exec();
}

}  // namespace quendal
