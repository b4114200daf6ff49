// The About window: the program's picture with its version, a word of thanks and a link
// to the project's home page.
#pragma once

#include <QDialog>
#include <QLabel>

#include <functional>

#include "controls/hyper_label.h"

namespace quendal {

// The project's home page, shown and opened by the About window's link.
inline constexpr const char* kHomePage = "https://quendal.example.org/";

// A 400 x 300 tool window ("About Quendal"), always on top, centred on the screen each time
// it is shown, without buttons. The picture fills it; a left click on the picture closes it
// (ImageAboutClick), a click on a label above the picture does not; Escape closes it too.
// Where the link's address cannot be opened (no browser could be started), a message box
// over the window shows the address. Shown modally with exec(); its result means nothing.
class TForm_About final : public QDialog {
    Q_OBJECT

  public:
    explicit TForm_About(QWidget* parent = nullptr);
    TForm_About(const TForm_About&) = delete;
    TForm_About& operator=(const TForm_About&) = delete;

    // Closes the window.
    void ImageAboutClick();

    // How the address box is shown; ShowAddressBox (message_boxes.h) by default.
    using AddressBox = std::function<void(QWidget* parent, const QString& address)>;
    void SetAddressBox(AddressBox show) { m_showAddress = std::move(show); }

    // Bottom to top.
    QLabel* ImageAbout;
    QLabel* Label_Versie;
    QLabel* Label_Credits;
    THyperLabel* HyperLabel1;

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void showEvent(QShowEvent* event) override;

  private:
    void CreateControls();
    // The link could not open `url`: tell it, once at a time.
    void HyperLabel1OpenFailed(const QUrl& url);

    AddressBox m_showAddress;
    bool m_showingAddress = false;
};

}  // namespace quendal
