/*
 * Drives a link label with synthetic Qt events and checks its colour, its inside and pressed
 * states and the addresses it tries to open. The fixture installs an opener that records each
 * address and answers with a flag the test controls, while failed openings are collected through a
 * signal. Events go through sendEvent, which handles them before it returns, so a check can follow
 * at once. A click opens something only after an entry event: entry marks the pointer as inside
 * and saves the colour that is restored later.
 */
#include "controls/hyper_label.h"

#include <gmock/gmock.h>

#include <QApplication>
#include <QEnterEvent>
#include <QMouseEvent>

#include <ostream>
#include <vector>

// Colours read as #rrggbb in failure messages.
void PrintTo(const QColor& colour, std::ostream* out) {
    *out << colour.name().toStdString();
}

namespace quendal {
namespace {

const QColor kNavy(0x00, 0x00, 0x80);
const QColor kBlue(0x00, 0x00, 0xFF);
const QColor kRed(0xFF, 0x00, 0x00);
const QColor kBlack(0x00, 0x00, 0x00);
const QString kAddress = QStringLiteral("https://quendal.example.org/");

// A label 100 x 20 whose openings are recorded instead of reaching a browser.
class HyperLabelTest : public ::testing::Test {
  protected:
    HyperLabelTest() {
        label.setText(QStringLiteral("Visit"));
        label.setGeometry(0, 0, 100, 20);
        label.SetURL(kAddress);
        // The flag is read at each call, not when the opener is set, so a test can clear
        // browserStarts after construction. A false answer is what makes the label emit
        // OpenFailed.
        label.SetOpener([this](const QUrl& url) {
            opened.push_back(url.toString());
            return browserStarts;
        });
        QObject::connect(&label, &THyperLabel::OpenFailed, &label,
                         [this](const QUrl& url) { failed.push_back(url.toString()); });
    }

    // Follows Qt's convention: button is the one that caused the event, held is the set still down
    // after it. A press therefore lists its own button in held, a release does not, and a move has
    // no causing button.
    void Send(QEvent::Type type, QPoint at, Qt::MouseButton button, Qt::MouseButtons held) {
        QMouseEvent event(type, at, label.mapToGlobal(at), button, held, Qt::NoModifier);
        QApplication::sendEvent(&label, &event);
    }
    void Enter() {
        QEnterEvent event(kInside, kInside, label.mapToGlobal(kInside));
        QApplication::sendEvent(&label, &event);
    }
    void Leave() {
        QEvent event(QEvent::Leave);
        QApplication::sendEvent(&label, &event);
    }
    void Press(QPoint at = kInside, Qt::MouseButton button = Qt::LeftButton) {
        Send(QEvent::MouseButtonPress, at, button, button);
    }
    void Release(QPoint at = kInside, Qt::MouseButton button = Qt::LeftButton) {
        Send(QEvent::MouseButtonRelease, at, button, Qt::NoButton);
    }
    // While a button is held Qt keeps sending moves to the pressed widget, even beyond its edge.
    // No Leave is sent here, so the label has to work out from the position whether the pointer is
    // inside.
    void DragTo(QPoint at) { Send(QEvent::MouseMove, at, Qt::NoButton, Qt::LeftButton); }
    // Qt sends this in place of the second press of a double click, so a Release must follow to
    // complete the second click.
    void DoubleClickEvent() {
        Send(QEvent::MouseButtonDblClick, kInside, Qt::LeftButton, Qt::LeftButton);
    }

    // Both points share y = 10, within the height of 20. Only x decides: 10 lies within the width
    // of 100, 150 lies past it.
    static constexpr QPoint kInside{10, 10};
    static constexpr QPoint kOutside{150, 10};

    THyperLabel label;
    bool browserStarts = true;
    std::vector<QString> opened;
    std::vector<QString> failed;  // told by OpenFailed
};

TEST_F(HyperLabelTest, StartsNavyAndUnderlinedWithBlueHoverAndRedPress) {
    THyperLabel fresh;
    EXPECT_EQ(fresh.FontColour(), kNavy);
    EXPECT_EQ(fresh.HyperColour(), kBlue);
    EXPECT_EQ(fresh.PressedColour(), kRed);
    EXPECT_TRUE(fresh.URL().isEmpty());
    EXPECT_TRUE(fresh.font().underline());
    EXPECT_EQ(fresh.cursor().shape(), Qt::PointingHandCursor);
    EXPECT_FALSE(fresh.Pressed());
    EXPECT_FALSE(fresh.Inside());
}

TEST_F(HyperLabelTest, PointerOverTurnsHyperColourAndAwayRestoresNavy) {
    Enter();
    EXPECT_EQ(label.FontColour(), kBlue);
    EXPECT_TRUE(label.Inside());
    Leave();
    EXPECT_EQ(label.FontColour(), kNavy);
    EXPECT_FALSE(label.Inside());
    EXPECT_TRUE(opened.empty());
}

TEST_F(HyperLabelTest, DragOutAndBackInWhilePressedThenReleaseInsideOpensOnce) {
    Enter();
    Press();
    EXPECT_EQ(label.FontColour(), kRed);
    EXPECT_TRUE(label.Pressed());

    DragTo(kOutside);
    EXPECT_EQ(label.FontColour(), kNavy);  // the colour saved when the pointer came in
    EXPECT_FALSE(label.Inside());

    DragTo(kInside);
    EXPECT_EQ(label.FontColour(), kRed);  // still pressed
    EXPECT_TRUE(label.Inside());

    Release();
    // The pointer is still inside, so the release gives the hover colour and not the saved navy.
    EXPECT_EQ(label.FontColour(), kBlue);
    EXPECT_FALSE(label.Pressed());
    EXPECT_THAT(opened, ::testing::ElementsAre(kAddress));
    EXPECT_TRUE(failed.empty());
}

TEST_F(HyperLabelTest, AnAddressNoBrowserOpensIsToldOncePerTry) {
    browserStarts = false;
    Enter();
    Press();
    Release();
    EXPECT_THAT(failed, ::testing::ElementsAre(kAddress));
    // No new Enter is needed, because a release inside leaves the label in its inside state.
    Press();
    DragTo(kOutside);
    Release(kOutside);  // nothing was tried
    EXPECT_EQ(failed.size(), 1U);
    EXPECT_EQ(label.FontColour(), kNavy);
}

TEST_F(HyperLabelTest, ReleaseOutsideOpensNothingAndRestoresTheSavedColour) {
    Enter();
    Press();
    DragTo(kOutside);
    Release(kOutside);
    EXPECT_EQ(label.FontColour(), kNavy);
    EXPECT_FALSE(label.Pressed());
    Leave();  // Qt's late leave after a release outside changes nothing
    EXPECT_EQ(label.FontColour(), kNavy);
    EXPECT_TRUE(opened.empty());
}

TEST_F(HyperLabelTest, DoubleClickOpensTwice) {
    Enter();
    Press();
    Release();
    DoubleClickEvent();
    Release();
    EXPECT_THAT(opened, ::testing::ElementsAre(kAddress, kAddress));
    EXPECT_EQ(label.FontColour(), kBlue);
}

TEST_F(HyperLabelTest, AnyButtonOpens) {
    Enter();
    for (Qt::MouseButton button : {Qt::LeftButton, Qt::RightButton, Qt::MiddleButton}) {
        Press(kInside, button);
        EXPECT_EQ(label.FontColour(), kRed);
        Release(kInside, button);
    }
    EXPECT_EQ(opened.size(), 3U);
}

TEST_F(HyperLabelTest, EmptyAddressNeverOpensButColoursStillChange) {
    label.SetURL(QString());
    Enter();
    Press();
    EXPECT_EQ(label.FontColour(), kRed);
    Release();
    EXPECT_EQ(label.FontColour(), kBlue);
    DoubleClickEvent();
    Release();
    EXPECT_TRUE(opened.empty());
}

// The setters only store the colours. The label stays navy until Enter picks up green and Press
// picks up yellow.
TEST_F(HyperLabelTest, NewColoursShowAtTheNextEventOnly) {
    const QColor green(0, 0x80, 0);
    const QColor yellow(0xFF, 0xFF, 0x80);
    label.SetHyperColour(green);
    label.SetPressedColour(yellow);
    EXPECT_EQ(label.FontColour(), kNavy);
    Enter();
    EXPECT_EQ(label.FontColour(), green);
    Press();
    EXPECT_EQ(label.FontColour(), yellow);
}

// Calls the leave handler directly, with no entry before it. The restored colour is then the
// initial black, which replaces the navy the label was showing.
TEST_F(HyperLabelTest, SavedColourStartsBlack) {
    label.CMMouseLeave();  // nothing was saved yet
    EXPECT_EQ(label.FontColour(), kBlack);
}

// Red depends on the press alone, but opening needs the inside state too. Without an entry the
// release counts as outside, and the colour it restores is the initial black.
TEST_F(HyperLabelTest, PressWithoutThePointerInsideRestoresTheSavedColourOnRelease) {
    Press();  // no entry was reported
    EXPECT_EQ(label.FontColour(), kRed);
    Release();
    EXPECT_EQ(label.FontColour(), kBlack);
    EXPECT_TRUE(opened.empty());
}

}  // namespace
}  // namespace quendal
