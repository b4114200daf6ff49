#include "controls/folder_picker.h"

#include <QFile>
#include <QFileDialog>
#include <QStringList>

#include <string>

#include "platform/fs.h"

namespace quendal {
namespace {

std::string ToBytes(const QString& path) {
    return QFile::encodeName(path).toStdString();
}

QString FromBytes(const std::string& path) {
    return QFile::decodeName(QByteArray::fromStdString(path));
}

// Folders have no file types to choose from.
void HideFileTypeRow(QFileDialog& dialog) {
    for (const char* name : {"fileTypeCombo", "fileTypeLabel"}) {
        if (auto* widget = dialog.findChild<QWidget*>(QString::fromLatin1(name))) {
            widget->hide();
        }
    }
}

}  // namespace

TFolderPicker::TFolderPicker(QObject* parent)
    : QObject(parent), m_title(QStringLiteral("Select a Directory")) {}

QString TFolderPicker::StartDirectory() const {
    if (!m_directory.isEmpty() && platform::IsDirectory(ToBytes(m_directory))) {
        return m_directory;
    }
    return FromBytes(platform::CurrentDirectory());
}

bool TFolderPicker::Execute(QWidget* parent) {
    const std::string before = platform::CurrentDirectory();

    QFileDialog dialog(parent, m_title, StartDirectory());
    dialog.setOptions(QFileDialog::DontUseNativeDialog | QFileDialog::ShowDirsOnly |
                      QFileDialog::ReadOnly);
    dialog.setFileMode(QFileDialog::Directory);
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    dialog.setViewMode(QFileDialog::List);
    dialog.setFont(m_font);
    HideFileTypeRow(dialog);
    // The current directory follows the dialog as far as the system lets it; where it
    // cannot, it stays where it was, which is all a failed move can mean here.
    connect(&dialog, &QFileDialog::directoryEntered, &dialog, [](const QString& folder) {
        platform::IgnoreFailure(platform::SetCurrentDirectory(ToBytes(folder)));
    });

    emit Opened(&dialog);
    const bool accepted = dialog.exec() == QDialog::Accepted;
    const QStringList chosen = dialog.selectedFiles();
    if (!accepted || chosen.isEmpty()) {
        platform::IgnoreFailure(platform::SetCurrentDirectory(before));
        return false;
    }
    m_directory = chosen.first();
    platform::IgnoreFailure(platform::SetCurrentDirectory(ToBytes(m_directory)));
    return true;
}

}  // namespace quendal
