/*
 * Checks what the About window shows, where its parts lie and which input closes it. The fixture
 * opens the window for a test and swaps the link's opener and the address box for recorders, so a
 * click on the link ends in two lists instead of a browser or a modal box. browserStarts is the
 * answer the opener gives: with false the window has to fall back on the address box. Tests send
 * mouse and key events to the controls, then read the window's state and the lists.
 */
#include "app/about_window.h"

#include <gmock/gmock.h>

#include <QApplication>
#include <QEnterEvent>

#include <QTest>

#include <vector>

namespace quendal {
namespace {

class AboutWindowTest : public ::testing::Test {
  protected:
    AboutWindowTest() {
        about.HyperLabel1->SetOpener([this](const QUrl& url) {
            opened.push_back(url);
            return browserStarts;
        });
        about.SetAddressBox([this](QWidget* parent, const QString& address) {
            EXPECT_EQ(parent, &about);
            addressBoxes.push_back(address);
        });
        about.show();
    }

    TForm_About about;
    bool browserStarts = true;
    std::vector<QUrl> opened;
    std::vector<QString> addressBoxes;
};

TEST_F(AboutWindowTest, IsAFixedToolWindowAlwaysOnTop) {
    EXPECT_EQ(about.windowTitle(), "About Quendal");
    EXPECT_EQ(about.size(), QSize(400, 300));
    // Equal limits leave no size but 400 by 300, so the window cannot be resized.
    EXPECT_EQ(about.minimumSize(), about.maximumSize());
    EXPECT_EQ(about.windowType(), Qt::Tool);
    EXPECT_TRUE(about.windowFlags().testFlag(Qt::WindowStaysOnTopHint));
}

TEST_F(AboutWindowTest, PictureFillsTheWindowUnderTheLabels) {
    ASSERT_NE(about.ImageAbout->pixmap().isNull(), true);
    EXPECT_EQ(about.ImageAbout->pixmap().size(), QSize(400, 300));
    EXPECT_EQ(about.ImageAbout->geometry(), QRect(0, 0, 400, 300));
    const QObjectList stack = about.children();  // bottom to top
    std::vector<QObject*> labels;
    // Qt keeps child widgets in stacking order, and raising one moves it to the end. Comparing the
    // whole list therefore shows that the picture lies below the texts, and a further label would
    // fail it too.
    for (QObject* child : stack) {
        if (qobject_cast<QLabel*>(child) != nullptr) {
            labels.push_back(child);
        }
    }
    EXPECT_EQ(labels, (std::vector<QObject*>{about.ImageAbout, about.Label_Versie,
                                             about.Label_Credits, about.HyperLabel1}));
}

TEST_F(AboutWindowTest, LabelsShowVersionThanksAndTheHomePage) {
    EXPECT_EQ(about.Label_Versie->text(), QUENDAL_PROJECT_VERSION);
    EXPECT_EQ(about.Label_Versie->geometry(), QRect(272, 15, 120, 35));
    EXPECT_TRUE(about.Label_Versie->alignment().testFlag(Qt::AlignRight));
    EXPECT_EQ(about.Label_Versie->font().pixelSize(), 32);
    EXPECT_EQ(about.Label_Versie->palette().color(QPalette::WindowText), QColor(0, 0, 0x80));

    EXPECT_TRUE(about.Label_Credits->text().startsWith("Thanx to: "));
    EXPECT_TRUE(about.Label_Credits->font().bold());
    EXPECT_EQ(about.Label_Credits->palette().color(QPalette::WindowText), QColor(0, 0, 0xFF));
    EXPECT_EQ(about.Label_Credits->y(), 156);

    EXPECT_EQ(about.HyperLabel1->URL(), kHomePage);
    EXPECT_EQ(about.HyperLabel1->text(), "Visit: quendal.example.org");
    EXPECT_EQ(about.HyperLabel1->HyperColour(), QColor(0, 0, 0xFF));
    EXPECT_EQ(about.HyperLabel1->PressedColour(), QColor(0xFF, 0xFF, 0x80));
    EXPECT_EQ(about.HyperLabel1->FontColour(), QColor(0, 0, 0x80));
    EXPECT_TRUE(about.HyperLabel1->font().underline());
    EXPECT_EQ(about.HyperLabel1->y(), 285);
    // The texts' widths depend on the font in use, so these two are checked for fit instead of an
    // exact size. The cast gives both list elements the same pointer type, which the braces need.
    for (const QLabel* label : {about.Label_Credits, static_cast<QLabel*>(about.HyperLabel1)}) {
        EXPECT_TRUE(about.rect().contains(label->geometry())) << label->text().toStdString();
        EXPECT_GE(label->width(), label->sizeHint().width()) << label->text().toStdString();
    }
}

// The labels lie over the picture, where a left click closes the window; a click on a label must
// not count as one on the picture.
TEST_F(AboutWindowTest, ClickOnTheLabelsKeepsItOpen) {
    QTest::mouseClick(about.Label_Versie, Qt::LeftButton);
    QTest::mouseClick(about.Label_Credits, Qt::LeftButton);
    QTest::mouseClick(about.HyperLabel1, Qt::LeftButton);
    EXPECT_TRUE(about.isVisible());
}

TEST_F(AboutWindowTest, LinkThatNoBrowserOpensShowsItsAddressInABox) {
    auto clickLink = [this] {
        const QPointF inside(5, 5);
        // QTest hands a click straight to the widget without the pointer entering it, so the enter
        // event is sent by hand first.
        QEnterEvent enter(inside, inside, about.HyperLabel1->mapToGlobal(inside));
        QApplication::sendEvent(about.HyperLabel1, &enter);
        QTest::mouseClick(about.HyperLabel1, Qt::LeftButton, {}, inside.toPoint());
        QApplication::processEvents();  // the box comes after the click has been handled
    };
    clickLink();
    EXPECT_EQ(opened.size(), 1U);
    EXPECT_TRUE(addressBoxes.empty());  // the browser started

    // The opener is still asked first, hence two entries in opened, but the box list holds one
    // address, that of this second click.
    browserStarts = false;
    clickLink();
    EXPECT_EQ(opened.size(), 2U);
    EXPECT_THAT(addressBoxes, ::testing::ElementsAre(QString::fromLatin1(kHomePage)));
    EXPECT_TRUE(about.isVisible());
}

TEST_F(AboutWindowTest, EscapeClosesIt) {
    QTest::keyClick(&about, Qt::Key_Escape);
    EXPECT_FALSE(about.isVisible());
}

TEST_F(AboutWindowTest, LeftClickOnThePictureClosesIt) {
    // The right button goes first, at the same point, to show that the button decides and not the
    // place.
    QTest::mouseClick(about.ImageAbout, Qt::RightButton, {}, QPoint(30, 200));
    EXPECT_TRUE(about.isVisible());
    QTest::mouseClick(about.ImageAbout, Qt::LeftButton, {}, QPoint(30, 200));
    EXPECT_FALSE(about.isVisible());
    EXPECT_TRUE(opened.empty());
}

}  // namespace
}  // namespace quendal
