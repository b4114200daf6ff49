// The modal folder picker behind "&Browse...": a directory-only file dialog that keeps
// its folder between uses and moves the process's current directory while it is open.
#pragma once

#include <QFont>
#include <QObject>
#include <QString>

class QFileDialog;
class QWidget;

namespace quendal {

// Rules of Execute():
// - the dialog, titled Title(), starts at Directory(), or at the current directory when
//   Directory() is empty or no longer names a folder;
// - while it is open, the current directory follows each folder the user opens in it;
// - OK stores the chosen folder as Directory() and makes it the current directory;
// - Cancel (or closing it) keeps Directory() and puts the current directory back where it
//   was when the dialog opened.
// It shows existing folders only and has no button that creates one.
// Example: SetDirectory("/"); Execute() → user opens /home, cancels → Directory() is
// still "/", the current directory is what it was before.
class TFolderPicker final : public QObject {
    Q_OBJECT

  public:
    explicit TFolderPicker(QObject* parent = nullptr);
    TFolderPicker(const TFolderPicker&) = delete;
    TFolderPicker& operator=(const TFolderPicker&) = delete;

    [[nodiscard]] QString Directory() const { return m_directory; }
    void SetDirectory(const QString& directory) { m_directory = directory; }

    [[nodiscard]] QString Title() const { return m_title; }
    void SetFont(const QFont& font) { m_font = font; }

    // Shows the dialog modally over `parent`; true when it was closed with OK.
    bool Execute(QWidget* parent);

  signals:
    // The dialog is about to run modally (tests answer it from here or later).
    void Opened(QFileDialog* dialog);

  private:
    [[nodiscard]] QString StartDirectory() const;

    QString m_directory;
    QString m_title;
    QFont m_font;
};

}  // namespace quendal
