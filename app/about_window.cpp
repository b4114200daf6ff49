/*
 * Sets up a fixed-size dialog whose picture fills the client area, with a version, a line of
 * thanks and a link lying over it. A plain QLabel has no click signal, so clicks on the picture
 * come in through the event filter and end in reject(). A link that fails to open comes back as a
 * queued signal and goes to a replaceable function that shows the address.
 */
#include "app/about_window.h"

#include <QGuiApplication>
#include <QMouseEvent>
#include <QPixmap>
#include <QScreen>

#include <algorithm>
#include <cstdint>

#include "app/message_boxes.h"
#include "controls/colours.h"
#include "controls/fonts.h"
#include "quendal/version.h"

namespace quendal {
namespace {

constexpr int kClientWidth = 400;
constexpr int kClientHeight = 300;
constexpr std::uint32_t kLightYellow = 8454143;  // 0x0080FFFF

void SetTextColour(QLabel* label, std::uint32_t bgr) {
    QPalette colours = label->palette();
    colours.setColor(QPalette::WindowText, ColourFromBgr(bgr));
    label->setPalette(colours);
}

// Places an auto-sized label at (left, top); one that would run past `rightLimit` keeps
// its right edge there instead, so it stays on the picture.
void PlaceAutoSized(QLabel* label, int left, int top, int rightLimit) {
    // Measures first, since width() is right only after adjustSize(). With left 254 and rightLimit
    // 394, a label 100 wide stays at 254, while one 150 wide moves to 394 - 150 = 244.
    label->adjustSize();
    const int x = std::min(left, rightLimit - label->width());
    label->move(x, top);
}

}  // namespace

TForm_About::TForm_About(QWidget* parent) : QDialog(parent), m_showAddress(ShowAddressBox) {
    setWindowTitle(QStringLiteral("About Quendal"));
    setWindowFlags(Qt::Tool | Qt::WindowStaysOnTopHint | Qt::CustomizeWindowHint |
                   Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
    // Keeps this window out of Qt's count of open windows, so it neither ends the program nor
    // keeps it running.
    setAttribute(Qt::WA_QuitOnClose, false);
    setFixedSize(kClientWidth, kClientHeight);
    setFont(LayoutFont(QStringLiteral("Tahoma"), 11));
    CreateControls();
}

void TForm_About::CreateControls() {
    ImageAbout = new QLabel(this);
    ImageAbout->setObjectName(QStringLiteral("ImageAbout"));
    ImageAbout->setGeometry(0, 0, kClientWidth, kClientHeight);
    ImageAbout->setPixmap(QPixmap(QStringLiteral(":/quendal/about.jpg")));
    // The labels are siblings of the picture, not its children: a click they leave unhandled goes
    // on to the dialog and not to this filter.
    ImageAbout->installEventFilter(this);

    Label_Versie = new QLabel(QString::fromLatin1(kVersion), this);
    Label_Versie->setObjectName(QStringLiteral("Label_Versie"));
    QFont heavy = LayoutFont(QStringLiteral("Arial Black"), 32);
    heavy.setWeight(QFont::Black);
    Label_Versie->setFont(heavy);
    Label_Versie->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    Label_Versie->setGeometry(272, 15, 120, 35);
    SetTextColour(Label_Versie, clNavy);

    Label_Credits = new QLabel(QStringLiteral("Thanx to: our testers"), this);
    Label_Credits->setObjectName(QStringLiteral("Label_Credits"));
    QFont bold = LayoutFont(QStringLiteral("MS Sans Serif"), 11);
    bold.setBold(true);
    Label_Credits->setFont(bold);
    SetTextColour(Label_Credits, clBlue);
    PlaceAutoSized(Label_Credits, 254, 156, kClientWidth - 6);

    HyperLabel1 = new THyperLabel(this);
    HyperLabel1->setObjectName(QStringLiteral("HyperLabel1"));
    QUrl home(QString::fromLatin1(kHomePage));
    HyperLabel1->setText(QStringLiteral("Visit: ") + home.host());
    HyperLabel1->SetURL(home.toString());
    HyperLabel1->SetHyperColour(ColourFromBgr(clBlue));
    HyperLabel1->SetPressedColour(ColourFromBgr(kLightYellow));
    PlaceAutoSized(HyperLabel1, 260, 285, kClientWidth - 3);
    // Queued, so the label has finished its click when the box shows.
    connect(HyperLabel1, &THyperLabel::OpenFailed, this, &TForm_About::HyperLabel1OpenFailed,
            Qt::QueuedConnection);
}

void TForm_About::HyperLabel1OpenFailed(const QUrl& url) {
    if (m_showingAddress) {
        return;  // a double click fails twice; one box says it
    }
    // Set around the call because a box with its own event loop lets the second queued failure in
    // here while the first is still on screen.
    m_showingAddress = true;
    m_showAddress(this, url.toString());
    m_showingAddress = false;
}

void TForm_About::ImageAboutClick() {
    reject();
}

bool TForm_About::eventFilter(QObject* watched, QEvent* event) {
    if (watched != ImageAbout || event->type() != QEvent::MouseButtonRelease) {
        return QDialog::eventFilter(watched, event);
    }
    const auto* mouse = static_cast<QMouseEvent*>(event);
    // The picture keeps the mouse from press to release, so a press that is dragged off and
    // released outside does not count as a click.
    if (mouse->button() == Qt::LeftButton &&
        ImageAbout->rect().contains(mouse->position().toPoint())) {
        ImageAboutClick();
        return true;
    }
    return false;
}

void TForm_About::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    const QScreen* screen = this->screen() ? this->screen() : QGuiApplication::primaryScreen();
    if (screen != nullptr) {
        // Both frameGeometry() and move() reckon with the window frame, so the title bar is
        // centred along with the picture.
        QRect frame = frameGeometry();
        frame.moveCenter(screen->availableGeometry().center());
        move(frame.topLeft());
    }
}

}  // namespace quendal
