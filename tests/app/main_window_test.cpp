// The main window outside a run: start-up state, layout, handlers.
#include <gmock/gmock.h>

#include <QApplication>
#include <QFileDialog>
#include <QRadioButton>
#include <QTabBar>
#include <QTest>
#include <QTimer>

#include <map>
#include <optional>

#include "app/about_window.h"
#include "tests/app/window_helpers.h"

namespace quendal::test {
namespace {

using MainWindowTest = WindowTest;

// The thirteen check boxes of the window. A box missing here escapes the checks of the start-up
// state, of the arrow keys and of Replace again.
std::vector<QCheckBox*> AllBoxes(TForm_Quendal& w) {
    return {w.CheckBox_LowerMaps,    w.CheckBox_Sensitive,      w.CheckBox_Regex,
            w.CheckBox_ReadOnly_Set, w.CheckBox_ReadOnly_Clear, w.CheckBox_Hidden_Set,
            w.CheckBox_Hidden_Clear, w.CheckBox_Archief_Set,    w.CheckBox_Archief_Clear,
            w.CheckBox_System_Set,   w.CheckBox_System_Clear,   w.CheckBox_CaseSensitive,
            w.CheckBox_RegexInFile};
}

// The line edits that start out empty. Edit_Lookin is left out because its default is "/", so
// tests check it on its own.
std::vector<QLineEdit*> AllEdits(TForm_Quendal& w) {
    return {w.Edit_Named, w.Edit_Replace, w.Edit_With, w.Edit_ReplaceInFile, w.Edit_WithInFile};
}

TEST_F(MainWindowTest, StartsAtTheRootWithEverythingEmptyAndTheFocusInNamed) {
    EXPECT_EQ(window.windowTitle(), "Quendal");
    EXPECT_EQ(window.Edit_Lookin->text(), "/");
    // The current directory belongs to the whole process and follows the Look in field, so the
    // field, the directory and the picker must agree from the start.
    EXPECT_EQ(platform::CurrentDirectory(), "/");
    EXPECT_EQ(window.RzSelDirDialog->Directory(), "/");
    EXPECT_EQ(window.focusWidget(), window.Edit_Named);
    EXPECT_FALSE(window.Button_Stop->isEnabled());
    EXPECT_TRUE(window.Button_Replace->isEnabled());
    EXPECT_EQ(window.Case(), kCaseKeep);
    EXPECT_EQ(window.PageControl_Quendal->currentWidget(), window.TabSheet_NameLocation);
    EXPECT_FALSE(window.StopRequested);
    EXPECT_FALSE(window.AnimateReplace->Playing());
    EXPECT_EQ(window.AnimateReplace->Frame(), 23);
    for (QLineEdit* edit : AllEdits(window)) {
        EXPECT_TRUE(edit->text().isEmpty()) << edit->toolTip().toStdString();
    }
    for (QCheckBox* box : AllBoxes(window)) {
        EXPECT_FALSE(box->isChecked()) << box->text().toStdString();
    }
}

// Look in is the field last used on the first tab, and Qt by itself gives the focus back to the
// widget a page had focused last. Ending in Named shows that the window moves the focus there
// itself.
TEST_F(MainWindowTest, ComingBackToTheFirstTabPutsTheFocusInNamed) {
    window.Edit_Lookin->setFocus();
    window.PageControl_Quendal->setCurrentWidget(window.TabSheet_ReplaceInFiles);
    window.Edit_WithInFile->setFocus();
    window.PageControl_Quendal->setCurrentWidget(window.TabSheet_NameLocation);
    EXPECT_EQ(window.focusWidget(), window.Edit_Named);
}

TEST_F(MainWindowTest, ControlsSitWhereTheLayoutPutsThem) {
    const int extra = window.width() - 431;  // room the stand-in fonts may need for the tabs
    struct Case {
        QWidget* widget;
        QRect place;  // at the drawn width
        bool right;   // anchored right: moves with the window's right edge
    };
    const Case cases[] = {
        {window.Button_Replace, {332, 33, 87, 21}, true},
        {window.Button_Stop, {332, 62, 87, 21}, true},
        {window.Button_Again, {332, 91, 87, 21}, true},
        {window.AnimateReplace, {352, 118, 48, 50}, true},
        {window.BitBtnInfo, {302, 16, 19, 19}, true},
        {window.Button_Browse, {216, 118, 75, 21}, true},
        {window.CheckBox_ReadOnly_Set, {80, 38, 17, 17}, false},
        {window.CheckBox_ReadOnly_Clear, {128, 38, 17, 17}, false},
        {window.CheckBox_System_Set, {80, 110, 17, 17}, false},
        {window.CheckBox_System_Clear, {128, 110, 17, 17}, false},
    };
    // Only the controls anchored right are shifted. In a window 441 pixels wide, extra is 10:
    // Replace is expected at x 342 instead of 332, while the read only Set box stays at 80.
    for (const Case& c : cases) {
        EXPECT_EQ(c.widget->geometry(), c.place.translated(c.right ? extra : 0, 0))
            << c.widget->metaObject()->className() << " " << c.widget->toolTip().toStdString();
    }
    // Replace and With share the room the window has beyond the drawn width.
    EXPECT_EQ(window.Edit_Replace->geometry(), QRect(72, 52, 81 + extra / 2, 21));
    // With gets what the halving leaves over, so no pixel is lost at an odd width. For extra 7,
    // Replace grows by 3 to 84, With starts at 211 and is 85 wide, ending at 296; that is also
    // where Named ends (72 + 217 + 7).
    EXPECT_EQ(window.Edit_With->geometry(), QRect(208 + extra / 2, 52, 81 + extra - extra / 2, 21));
    EXPECT_EQ(window.Label_With->pos(), QPoint(168 + extra / 2, 56));
    // The panel leaves 110 pixels at its right (431 - 321) at any width; the run buttons stand in
    // that column.
    EXPECT_EQ(window.Panel_Pagecontrol->geometry(), QRect(0, 0, 321 + extra, 210));
    EXPECT_EQ(window.PageControl_Quendal->geometry(), QRect(10, 15, 311 + extra, 182));
    EXPECT_EQ(window.Edit_Named->geometry(), QRect(72, 20, 217 + extra, 21));
    EXPECT_EQ(window.Label_Named->pos(), QPoint(8, 24));
    EXPECT_EQ(window.Label_System->pos(), QPoint(8, 112));
    EXPECT_EQ(window.RadioGroup_ChangeCase->geometry(), QRect(16, 16, 273 + extra, 121));
    EXPECT_EQ(window.CheckBox_Sensitive->pos(), QPoint(24, 136));
    EXPECT_EQ(window.CheckBox_CaseSensitive->pos(), QPoint(24, 120));
}

TEST_F(MainWindowTest, TheRegularExpressionBoxesSitInFreeRoomOfTheirTabs) {
    struct Case {
        QCheckBox* box;
        QWidget* page;
        QWidget* neighbour;  // the control it sits beside
    };
    const Case cases[] = {
        {window.CheckBox_Regex, window.TabSheet_NameLocation, window.CheckBox_Sensitive},
        {window.CheckBox_RegexInFile, window.TabSheet_ReplaceInFiles,
         window.CheckBox_CaseSensitive},
    };
    // Both widths are needed because Browse... moves with the right edge while other controls stay
    // at the left, so an overlap may show at one width and not at the other.
    for (const int grown : {0, 160}) {
        window.resize(window.minimumWidth() + grown, window.height());
        for (const Case& c : cases) {
            // The page has to be the current one before its geometry is read: Qt gives a new size
            // to the shown page of a tab widget and leaves the hidden ones until they are shown.
            window.PageControl_Quendal->setCurrentWidget(c.page);
            const QRect box = c.box->geometry();
            const QTabWidget* tabs = window.PageControl_Quendal;
            const std::string name =
                tabs->tabText(tabs->indexOf(c.page)).toStdString() + " +" + std::to_string(grown);
            EXPECT_EQ(c.box->parentWidget(), c.page) << name;
            EXPECT_TRUE(c.page->rect().contains(box)) << name;
            // The whole caption shows, and the box touches no other control of its tab.
            EXPECT_GE(box.width(), c.box->sizeHint().width()) << name;
            // Direct children only, since geometry() is relative to the parent: a control inside a
            // nested container has other coordinates and could not be compared with the box.
            // Controls hidden on the page take no room and are passed over.
            for (QWidget* other : c.page->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
                if (other != c.box && other->isVisibleTo(c.page)) {
                    EXPECT_FALSE(box.intersects(other->geometry()))
                        << name << " meets " << other->metaObject()->className() << " "
                        << other->geometry().x() << "," << other->geometry().y();
                }
            }
            // Beside or right below the case box it goes with.
            EXPECT_LE(std::abs(box.center().y() - c.neighbour->geometry().center().y()), 17)
                << name;
        }
    }
    // Right of "Search case sensitive" and below "Browse...".
    EXPECT_GT(window.CheckBox_Regex->x(), window.CheckBox_Sensitive->geometry().right());
    // QRect::bottom() is the last row inside the rectangle. Browse... starts at 118 and is 21
    // high, so its bottom is 138 and this box must start at 139 or lower, while the case box
    // beside it starts at 136.
    EXPECT_GT(window.CheckBox_Regex->y(), window.Button_Browse->geometry().bottom());
    // Below "Search case sensitive", in its column.
    EXPECT_EQ(window.CheckBox_RegexInFile->x(), window.CheckBox_CaseSensitive->x());
    // Together with the limit of 17 between the centres this leaves little room: were both boxes
    // 17 high, the case box would cover 120 to 136 and this one would have to start at exactly
    // 137, with centres at 128 and 145.
    EXPECT_GT(window.CheckBox_RegexInFile->y(), window.CheckBox_CaseSensitive->geometry().bottom());
}

TEST_F(MainWindowTest, OnlyTheWidthChangesAndTheRightHandControlsFollowTheEdge) {
    // The drawn 210 pixels and the result line's row below them, with room for two lines.
    const int kHeight = window.height();
    // Equal minimum and maximum height pin the height, so a resize can change only the width.
    EXPECT_EQ(window.minimumHeight(), kHeight);
    EXPECT_EQ(window.maximumHeight(), kHeight);
    EXPECT_GE(window.Label_Result->height(), 2 * window.Label_Result->fontMetrics().lineSpacing());
    // Nothing is cut at the bottom: the row ends a few pixels above the window's edge.
    EXPECT_LE(window.Label_Result->geometry().bottom(), kHeight - 4);
    EXPECT_LE(window.Button_Undo->geometry().bottom(), kHeight - 4);
    EXPECT_GE(window.minimumWidth(), 431);
    // Geometries at the starting width, the base for the comparisons after each resize. The last
    // check of this test shows that the starting width is also the smallest one.
    const QRect replace = window.Button_Replace->geometry();
    const QRect named = window.Edit_Named->geometry();
    const QRect about = window.BitBtnInfo->geometry();
    const QRect panel = window.Panel_Pagecontrol->geometry();
    const QRect undo = window.Button_Undo->geometry();
    const QRect result = window.Label_Result->geometry();
    // The result row lies below everything drawn, its button in the run buttons' column.
    EXPECT_GE(result.top(), 210);
    EXPECT_GE(undo.top(), 210);
    EXPECT_EQ(undo.right(), replace.right());

    // The height of 400 is asked for to see it refused; the width does change, by 100.
    window.resize(window.width() + 100, 400);
    EXPECT_EQ(window.height(), kHeight);
    EXPECT_EQ(window.Button_Replace->geometry(), replace.translated(100, 0));
    EXPECT_EQ(window.BitBtnInfo->geometry(), about.translated(100, 0));
    // adjusted() moves only the right edge here: the field keeps its place and grows, whereas
    // translated() above expects a control to move at its old size.
    EXPECT_EQ(window.Edit_Named->geometry(), named.adjusted(0, 0, 100, 0));
    EXPECT_EQ(window.Panel_Pagecontrol->geometry(), panel.adjusted(0, 0, 100, 0));
    EXPECT_EQ(window.Button_Undo->geometry(), undo.translated(100, 0));
    EXPECT_EQ(window.Label_Result->geometry(), result.adjusted(0, 0, 100, 0));
    // The fields that hold names and texts grow with the window.
    struct Field {
        QLineEdit* edit;
        int grows;
    };
    // Replace and With gain 50 each, also when the room they share was odd before. From 7 to 107
    // pixels, Replace's share goes from 3 to 53 and With's from 4 to 54.
    const Field fields[] = {
        {window.Edit_Named, 100}, {window.Edit_Lookin, 100},        {window.Edit_Replace, 50},
        {window.Edit_With, 50},   {window.Edit_ReplaceInFile, 100}, {window.Edit_WithInFile, 100},
    };
    // Back to the starting width first, so that the widths stored here are those before growing
    // and the second resize adds exactly 100.
    window.resize(window.width() - 100, kHeight);
    std::vector<int> widths;
    for (const Field& field : fields) {
        widths.push_back(field.edit->width());
    }
    window.resize(window.width() + 100, kHeight);
    for (std::size_t i = 0; i < std::size(fields); ++i) {
        EXPECT_EQ(fields[i].edit->width(), widths[i] + fields[i].grows)
            << fields[i].edit->toolTip().toStdString();
    }
    // With keeps its distance to the right edge; Replace and With never overlap.
    EXPECT_EQ(window.Edit_With->geometry().right(), named.right() + 100);
    EXPECT_LT(window.Edit_Replace->geometry().right(), window.Label_With->geometry().left());
    EXPECT_LT(window.Label_With->geometry().right(), window.Edit_With->geometry().left());

    // 300 lies below the minimum, which is at least 431, so the window stops at its minimum.
    // Replace being back at its first place shows that the layout depends on the width alone and
    // not on the resizes before.
    window.resize(300, kHeight);
    EXPECT_EQ(window.width(), window.minimumWidth());
    EXPECT_EQ(window.Button_Replace->geometry(), replace);
}

TEST_F(MainWindowTest, TheTabRowEndsLeftOfTheAboutButton) {
    const QTabBar* tabs = window.PageControl_Quendal->tabBar();
    const QRect lastTab = tabs->tabRect(tabs->count() - 1);
    // tabRect() counts from the tab bar's own corner, so the point is mapped to the window before
    // it is compared with the About button's edge.
    const int lastTabEnd = tabs->mapTo(&window, lastTab.topRight()).x();
    EXPECT_LT(lastTabEnd, window.BitBtnInfo->geometry().left());
    // In a dialog, Enter pressed in a field clicks the default button, or an auto-default one.
    // With both off, Enter cannot start a run that way.
    EXPECT_FALSE(window.Button_Replace->isDefault());
    EXPECT_FALSE(window.Button_Replace->autoDefault());
}

TEST_F(MainWindowTest, CaptionsHintsAndAccelerators) {
    struct Case {
        QLabel* label;
        const char* caption;
        QWidget* buddy;
    };
    const Case labels[] = {
        {window.Label_Named, "&Named:", window.Edit_Named},
        {window.Label_Replace, "&Replace:", window.Edit_Replace},
        {window.Label_With, "&With:", window.Edit_With},
        {window.Label_Lookin, "&Look in:", window.Edit_Lookin},
        {window.Label_Readonly, "&Read only", window.CheckBox_ReadOnly_Set},
        {window.Label_Hidden, "&Hidden", window.CheckBox_Hidden_Set},
        {window.Label_Archive, "Ar&chive", window.CheckBox_Archief_Set},
        {window.Label_System, "S&ystem", window.CheckBox_System_Set},
        {window.Label_ZoekInFiles, "&Replace:", window.Edit_ReplaceInFile},
        {window.Label_ReplaceInFiles, "&With:", window.Edit_WithInFile},
    };
    // A label's accelerator acts on its buddy, so a wrong buddy would send Alt and the letter to
    // another control even though the caption looks right. For the attribute rows the buddy is the
    // Set box.
    for (const Case& c : labels) {
        EXPECT_EQ(c.label->text(), c.caption);
        EXPECT_EQ(c.label->buddy(), c.buddy) << c.caption;
    }

    struct Hint {
        QWidget* widget;
        const char* caption;  // "" for none
        const char* hint;
    };
    const Hint hints[] = {
        {window.Button_Replace, "R&eplace", "Start the replace process."},
        {window.Button_Stop, "&Stop", "Stop the current replace process."},
        {window.Button_Again, "Replace &again", "Reset all values."},
        {window.BitBtnInfo, "", "About"},
        {window.Button_Undo, "Un&do last run...", "Take back the most recent run."},
        {window.Edit_Named, "", "Enter a mask for files to search for."},
        {window.Edit_Replace, "",
         "Enter the substring to search for in the filename of the found files."},
        {window.Edit_Lookin, "", "Enter the folder to search in."},
        {window.Button_Browse, "&Browse...", "Browse through your folders."},
        {window.CheckBox_LowerMaps, "&Include subfolders",
         "Check this box if you also want to search through subfolders."},
        {window.CheckBox_Sensitive, "Search &case sensitive",
         "Check this box if you want to search case sensitive for filenames."},
        {window.Edit_ReplaceInFile, "", ""},
        {window.Edit_WithInFile, "", ""},
        {window.CheckBox_CaseSensitive, "Search &case sensitive", ""},
    };
    for (const Hint& h : hints) {
        EXPECT_EQ(h.widget->toolTip(), h.hint);
        // Line edits have no caption, so for them the table's caption is not compared; their
        // tooltip is.
        if (auto* button = qobject_cast<QAbstractButton*>(h.widget)) {
            EXPECT_EQ(button->text(), h.caption);
        }
    }

    // The name replacement's hint says what it may hold besides text.
    const QString with = window.Edit_With->toolTip();
    EXPECT_TRUE(
        with.startsWith("Enter the substring to replace the search-string with in the "
                        "filename of the found files.\n"))
        << with.toStdString();
    // Each form must be named in the hint, while the wording around it stays free. The example
    // with numbers has start 1, step 1 and width 3, so the first two files get 1 and 2, padded to
    // 001 and 002.
    for (const char* form : {"${n}", "${n:START}", "${n:START:STEP}", "${n:START:STEP:WIDTH}",
                             "${n:1:1:3} gives 001, 002", "$1", "${name}", "$0", "$$"}) {
        EXPECT_TRUE(with.contains(QString::fromUtf8(form))) << form;
    }
    for (QCheckBox* box : {window.CheckBox_Regex, window.CheckBox_RegexInFile}) {
        EXPECT_EQ(box->text(), "Regular e&xpression");
        EXPECT_TRUE(box->toolTip().contains("regular expression")) << box->toolTip().toStdString();
    }

    QStringList tabs;
    for (int i = 0; i < window.PageControl_Quendal->count(); ++i) {
        tabs << window.PageControl_Quendal->tabText(i);
    }
    EXPECT_EQ(tabs, QStringList({"Name and location", "Attributes", "Case", "Replace in files"}));
    EXPECT_EQ(window.RadioGroup_ChangeCase->title(), "Select Case");
    QStringList items;
    // The order matters as well as the texts: an item's position is the number of its case choice,
    // 3 being "Do not change case".
    for (QRadioButton* item : window.RadioGroup_ChangeCase->findChildren<QRadioButton*>()) {
        items << item->text();
    }
    EXPECT_EQ(items,
              QStringList({"&Titlecase (Default Example.exe)", "&Lowercase (default example.exe)",
                           "&Uppercase (DEFAULT EXAMPLE.EXE)", "Do &not change case"}));
}

// The letter after '&' in `caption`, lower case; none for a caption without one.
std::optional<QChar> AcceleratorOf(const QString& caption) {
    // The first '&' decides: "Un&do last run..." gives 'd'. A '&' at the very end has no letter
    // after it and counts as none.
    const qsizetype at = caption.indexOf(QLatin1Char('&'));
    if (at < 0 || at + 1 >= caption.size()) {
        return std::nullopt;
    }
    // Lower case, because Alt with a letter works the same for either case: "S&top" and
    // "&Titlecase" would be the same key.
    return caption.at(at + 1).toLower();
}

TEST_F(MainWindowTest, TheWindowsOwnButtonsShareTheirAcceleratorWithNoOtherControl) {
    // The buttons beside the tabs are there on every tab, so their letters must be free on
    // all of them.
    std::map<QChar, int> uses;
    // The search goes through all levels below the window and takes in controls on hidden tabs
    // too, so a clash shows whichever tab is current.
    for (QAbstractButton* button : window.findChildren<QAbstractButton*>()) {
        if (const auto letter = AcceleratorOf(button->text())) {
            ++uses[*letter];
        }
    }
    for (QLabel* label : window.findChildren<QLabel*>()) {
        if (const auto letter = AcceleratorOf(label->text())) {
            ++uses[*letter];
        }
    }
    for (QPushButton* button :
         {window.Button_Replace, window.Button_Stop, window.Button_Again, window.Button_Undo}) {
        const auto letter = AcceleratorOf(button->text());
        ASSERT_TRUE(letter.has_value()) << button->text().toStdString();
        // One use is the button's own. Other letters may repeat as long as they are on different
        // tabs: 'c' stands on three of them, in "Ar&chive" and in both "Search &case sensitive"
        // boxes, and is not checked here.
        EXPECT_EQ(uses[*letter], 1) << button->text().toStdString();
    }
}

TEST_F(MainWindowTest, TabGoesThroughTheFirstTabThenTheButtons) {
    window.Edit_Named->setFocus();
    std::vector<QWidget*> visited{window.focusWidget()};
    // Each key goes to whatever has the focus by then, as typing would. Ten presses and the
    // starting field make the eleven entries expected below.
    for (int i = 0; i < 10; ++i) {
        QTest::keyClick(window.focusWidget(), Qt::Key_Tab);
        visited.push_back(window.focusWidget());
    }
    EXPECT_THAT(visited,
                ::testing::ElementsAre(window.Edit_Named, window.Edit_Replace, window.Edit_With,
                                       window.Edit_Lookin, window.Button_Browse,
                                       window.CheckBox_LowerMaps, window.CheckBox_Sensitive,
                                       window.CheckBox_Regex, window.Button_Replace,
                                       window.Button_Again,  // Stop is disabled
                                       window.BitBtnInfo));
}

TEST_F(MainWindowTest, TabPassesTheAttributeBoxesBy) {
    window.PageControl_Quendal->setCurrentWidget(window.TabSheet_Attributes);
    // Starting on the tab bar makes the attribute page next in line. The boxes do not take the
    // focus by Tab, so it goes straight on to Replace; within the grid the arrow keys do the
    // moving.
    window.PageControl_Quendal->tabBar()->setFocus();
    QTest::keyClick(window.focusWidget(), Qt::Key_Tab);
    EXPECT_EQ(window.focusWidget(), window.Button_Replace);
    // The row's accelerator still reaches its Set box.
    EXPECT_EQ(window.CheckBox_Hidden_Set->focusPolicy(), Qt::ClickFocus);
}

// The window as the active one, so that accelerators reach it as they reach a user's.
void Activate(QWidget& window) {
    // Qt lets shortcuts work only in the active window, and activation may take a while to arrive,
    // so the wait has to come before the first Alt key.
    QApplication::setActiveWindow(&window);
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window, kEventsWaitMs));
}

TEST_F(MainWindowTest, RowAcceleratorsOnlyMoveTheFocusToTheRowsSetBox) {
    Activate(window);
    window.PageControl_Quendal->setCurrentWidget(window.TabSheet_Attributes);
    struct Row {
        Qt::Key key;
        QCheckBox* set;
        QCheckBox* clear;
    };
    const Row rows[] = {
        {Qt::Key_R, window.CheckBox_ReadOnly_Set, window.CheckBox_ReadOnly_Clear},
        {Qt::Key_H, window.CheckBox_Hidden_Set, window.CheckBox_Hidden_Clear},
        {Qt::Key_C, window.CheckBox_Archief_Set, window.CheckBox_Archief_Clear},
        {Qt::Key_Y, window.CheckBox_System_Set, window.CheckBox_System_Clear},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(QKeySequence(row.key).toString().toStdString());
        row.clear->setChecked(true);  // a tick of the Set box would take this away
        // The letter must reach the row although other tabs use it too: "&Replace:" stands on two
        // other tabs, but hidden labels do not take part, so Alt+R goes to "&Read only".
        QTest::keyClick(window.focusWidget(), row.key, Qt::AltModifier);
        // A label that hands its accelerator on as a click presses the button at once and
        // releases it later: a button that is not down has no click coming.
        EXPECT_FALSE(row.set->isDown());
        EXPECT_EQ(window.focusWidget(), row.set);
        EXPECT_FALSE(row.set->isChecked());
        EXPECT_TRUE(row.clear->isChecked());
    }
}

TEST_F(MainWindowTest, ArrowKeysMoveWithinTheAttributeGridAndNeverLeaveIt) {
    window.PageControl_Quendal->setCurrentWidget(window.TabSheet_Attributes);
    window.CheckBox_ReadOnly_Set->setFocus();
    struct Step {
        Qt::Key key;
        QCheckBox* focus;  // afterwards
    };
    // Each step starts where the one before left the focus, so the order is part of the test: a
    // step added or moved shifts what follows. The last one ends on the archive Clear box, which
    // the Space key below relies on.
    const Step steps[] = {
        {Qt::Key_Left, window.CheckBox_ReadOnly_Set},  // left edge
        {Qt::Key_Up, window.CheckBox_ReadOnly_Set},    // top edge
        {Qt::Key_Right, window.CheckBox_ReadOnly_Clear},
        {Qt::Key_Right, window.CheckBox_ReadOnly_Clear},  // right edge: not on to R&eplace
        {Qt::Key_Down, window.CheckBox_Hidden_Clear},
        {Qt::Key_Down, window.CheckBox_Archief_Clear},
        {Qt::Key_Down, window.CheckBox_System_Clear},
        {Qt::Key_Down, window.CheckBox_System_Clear},  // bottom edge
        {Qt::Key_Left, window.CheckBox_System_Set},
        {Qt::Key_Up, window.CheckBox_Archief_Set},
        {Qt::Key_Right, window.CheckBox_Archief_Clear},
    };
    for (const Step& step : steps) {
        // The step's index, for the failure message. It works because step is a reference into the
        // array; with a copy the subtraction would mean nothing.
        SCOPED_TRACE(std::to_string(&step - steps));
        QTest::keyClick(window.focusWidget(), step.key);
        EXPECT_EQ(window.focusWidget(), step.focus);
    }
    // Moving the focus must not tick anything on the way, as arrow keys do in a group of radio
    // buttons.
    for (QCheckBox* box : AllBoxes(window)) {
        EXPECT_FALSE(box->isChecked()) << box->accessibleName().toStdString();
    }
    // A Clear box reached by keyboard is ticked with Space, and unticks its Set box.
    window.CheckBox_Archief_Set->setChecked(true);
    QTest::keyClick(window.focusWidget(), Qt::Key_Space);
    EXPECT_TRUE(window.CheckBox_Archief_Clear->isChecked());
    EXPECT_FALSE(window.CheckBox_Archief_Set->isChecked());
}

TEST_F(MainWindowTest, EachAttributeBoxTellsItsMeaningToScreenReaders) {
    const std::pair<QCheckBox*, const char*> boxes[] = {
        {window.CheckBox_ReadOnly_Set, "Set read only"},
        {window.CheckBox_ReadOnly_Clear, "Clear read only"},
        {window.CheckBox_Hidden_Set, "Set hidden"},
        {window.CheckBox_Hidden_Clear, "Clear hidden"},
        {window.CheckBox_Archief_Set, "Set archive"},
        {window.CheckBox_Archief_Clear, "Clear archive"},
        {window.CheckBox_System_Set, "Set system"},
        {window.CheckBox_System_Clear, "Clear system"},
    };
    for (const auto& [box, name] : boxes) {
        // The visible label names just the row and belongs to the Set box, so the accessible name
        // has to give both the action and the attribute.
        EXPECT_EQ(box->accessibleName(), name);
        EXPECT_TRUE(box->text().isEmpty()) << name;  // the picture shows no caption
    }
}

TEST_F(MainWindowTest, TabIntoTheCaseGroupFocusesTheSelectedItem) {
    window.PageControl_Quendal->setCurrentWidget(window.Tabsheet_Case);
    const QList<QAbstractButton*> items =
        window.RadioGroup_ChangeCase->findChildren<QAbstractButton*>();
    // An ASSERT, because the loop uses items[choice] up to index 3 and would read past the end of
    // a shorter list.
    ASSERT_EQ(items.size(), 4);
    // First as the window starts ("Do not change case"), then each other choice.
    for (int choice : {3, 0, 1, 2, 3}) {
        SCOPED_TRACE("choice " + std::to_string(choice));
        window.SetCaseChoice(choice);
        // The focus leaves the group first, so that the next Tab enters it anew with the choice
        // just made.
        window.PageControl_Quendal->tabBar()->setFocus();
        QTest::keyClick(window.focusWidget(), Qt::Key_Tab);
        EXPECT_EQ(window.focusWidget(), items[choice]);
        // Space on the item that is already selected must leave the choice as it is; had the focus
        // landed on another item, Space would select that one.
        QTest::keyClick(window.focusWidget(), Qt::Key_Space);
        EXPECT_EQ(window.Case(), static_cast<CaseChoice>(choice));

        // The same from the other side: going backwards from Replace must also land on the
        // selected item and not simply on the last one.
        window.Button_Replace->setFocus();
        QTest::keyClick(window.focusWidget(), Qt::Key_Backtab);
        EXPECT_EQ(window.focusWidget(), items[choice]);
    }
}

TEST_F(MainWindowTest, LookInMovesTheCurrentDirectoryToTheLastTextThatNamedAFolder) {
    const std::string target = dir.MakeDir("target");
    const std::string parent = Canonical(dir.Path());
    // Typed letter by letter: "…/targ" names nothing, so the directory stays at the folder.
    LookIn(dir.Path() + "/");
    // Each letter changes the text, and "t", "ta", "tar" and "targ" name no folder below the
    // parent, so the directory must stay put four times.
    QTest::keyClicks(window.Edit_Lookin, "targ");
    EXPECT_EQ(platform::CurrentDirectory(), parent);
    // The 'e' gives "targe", which still names nothing; only the last 't' completes a folder and
    // moves the directory.
    QTest::keyClicks(window.Edit_Lookin, "et");
    EXPECT_EQ(platform::CurrentDirectory(), Canonical(target));

    LookIn("");  // names nothing either
    EXPECT_EQ(platform::CurrentDirectory(), Canonical(target));
}

TEST_F(MainWindowTest, CheckingOneBoxOfARowUnchecksTheOther) {
    struct Row {
        QCheckBox* set;
        QCheckBox* clear;
    };
    const Row rows[] = {
        {window.CheckBox_ReadOnly_Set, window.CheckBox_ReadOnly_Clear},
        {window.CheckBox_Hidden_Set, window.CheckBox_Hidden_Clear},
        {window.CheckBox_Archief_Set, window.CheckBox_Archief_Clear},
        {window.CheckBox_System_Set, window.CheckBox_System_Clear},
    };
    // click() toggles, so each expectation depends on what the click before left. Every row ends
    // with both boxes off, the state the check after the loop starts from, where a single click
    // has to tick a box.
    for (const Row& row : rows) {
        SCOPED_TRACE("row " + std::to_string(&row - rows));
        row.set->click();
        row.clear->click();
        EXPECT_FALSE(row.set->isChecked());
        EXPECT_TRUE(row.clear->isChecked());

        // The opposite direction: Set was unticked by its partner, so this click ticks it again
        // and takes Clear away.
        row.set->click();
        EXPECT_TRUE(row.set->isChecked());
        EXPECT_FALSE(row.clear->isChecked());

        row.set->click();  // unchecking never checks the partner
        EXPECT_FALSE(row.set->isChecked());
        EXPECT_FALSE(row.clear->isChecked());
    }
    // Rows do not touch each other.
    window.CheckBox_ReadOnly_Set->click();
    window.CheckBox_Hidden_Clear->click();
    EXPECT_TRUE(window.CheckBox_ReadOnly_Set->isChecked());
    EXPECT_TRUE(window.CheckBox_Hidden_Clear->isChecked());
}

TEST_F(MainWindowTest, ReplaceAgainRestoresEveryDefaultButThePickersFolder) {
    for (QLineEdit* edit : AllEdits(window)) {
        edit->setText("x");
    }
    // One box of each attribute row, since ticking the second would untick the first. Set and
    // Clear alternate from row to row, so that boxes of both columns have something to reset.
    for (QCheckBox* box :
         {window.CheckBox_LowerMaps, window.CheckBox_Sensitive, window.CheckBox_Regex,
          window.CheckBox_ReadOnly_Set, window.CheckBox_Hidden_Clear, window.CheckBox_Archief_Set,
          window.CheckBox_System_Clear, window.CheckBox_CaseSensitive,
          window.CheckBox_RegexInFile}) {
        box->setChecked(true);
    }
    // Each value from here on differs from its default; a value left at its default would pass the
    // checks below even if the button did nothing to it.
    window.SetCaseChoice(0);
    window.RzSelDirDialog->SetDirectory(QString::fromStdString(dir.Path()));
    LookIn(dir.Path());
    window.StopRequested = true;

    window.Button_Again->click();

    for (QLineEdit* edit : AllEdits(window)) {
        EXPECT_TRUE(edit->text().isEmpty());
    }
    for (QCheckBox* box : AllBoxes(window)) {
        EXPECT_FALSE(box->isChecked()) << box->text().toStdString();
    }
    EXPECT_EQ(window.Case(), kCaseKeep);
    // Look in goes back to "/" and not to empty, and the process's directory has to follow it
    // there from the temporary folder.
    EXPECT_EQ(window.Edit_Lookin->text(), "/");
    EXPECT_EQ(platform::CurrentDirectory(), "/");
    EXPECT_FALSE(window.StopRequested);
    // The one value that stays: the picker still opens at the folder it had last, here the
    // temporary one and not "/".
    EXPECT_EQ(window.RzSelDirDialog->Directory().toStdString(), dir.Path());
}

TEST_F(MainWindowTest, RelativeLookInIsTakenFromTheStartFolderWhereverTypingMoved) {
    const std::string start = dir.MakeDir("start");
    // Both start and rel hold a folder named sub. Typing has moved the directory to rel by the
    // time "sub" is entered, so taking the text from the current directory would find rel/sub, a
    // real folder, and fail the test instead of passing by luck.
    dir.MakeDir("start/sub");
    dir.MakeDir("rel/sub");
    window.SetBaseFolder(start);
    QTest::keyClicks(window.Edit_Lookin, QString::fromStdString(dir / "rel"));
    // The test proves something only if typing has really moved the directory away from the start
    // folder, hence the ASSERT.
    ASSERT_EQ(platform::CurrentDirectory(), Canonical(dir / "rel"));

    window.Edit_Lookin->selectAll();
    QTest::keyClicks(window.Edit_Lookin, "sub");

    EXPECT_EQ(platform::CurrentDirectory(), Canonical(dir / "start/sub"));
    // The run gets the full path, so a later change of the current directory cannot alter which
    // folder is meant.
    EXPECT_EQ(window.StartFolder(), dir / "start/sub");
    LookIn(".");
    EXPECT_EQ(platform::CurrentDirectory(), Canonical(start));
}

TEST_F(MainWindowTest, EverySpellingOfTheRootIsTheRoot) {
    dir.MakeDir("sub");
    std::string upToRoot;  // from the temporary folder up to "/"
    // One "../" for each '/' of the path: for "/tmp/x" that makes "../../", which climbs to "/tmp"
    // and then to "/". The canonical path is counted because ".." follows the real parents, not
    // those of a symbolic link.
    for (std::size_t i = 0; i < Canonical(dir.Path()).size(); ++i) {
        upToRoot += Canonical(dir.Path())[i] == '/' ? "../" : "";
    }
    // The relative cases below, upToRoot and "sub", are taken from this folder.
    window.SetBaseFolder(dir.Path());
    struct Case {
        std::string lookIn;
        bool root;
        std::string runFolder;  // what the run is given
    };
    // Spellings that lead to the root are handed to the run as "/", except the empty text, which
    // stays empty. Other paths are made absolute but not shortened: "sub/.." keeps its "..". The
    // last case would be the root if ".." were struck out as text, but its folder does not exist,
    // so it is not taken for the root and goes to the run as typed.
    const Case cases[] = {
        {"", true, ""},
        {"/", true, "/"},
        {"//", true, "/"},
        {"/tmp/..", true, "/"},
        {"/./", true, "/"},
        {upToRoot, true, "/"},
        {upToRoot + "tmp/..", true, "/"},
        {"sub", false, dir / "sub"},
        {"sub/..", false, dir / "sub/.."},
        {dir / "sub", false, dir / "sub"},
        {"/no-such-folder-of-quendal/..", false, "/no-such-folder-of-quendal/.."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("Look in \"" + c.lookIn + "\"");
        LookIn(c.lookIn);
        EXPECT_EQ(window.LookInIsRoot(), c.root);
        EXPECT_EQ(window.StartFolder(), c.runFolder);
        EXPECT_EQ(window.Edit_Lookin->text().toStdString(), c.lookIn);  // shown as typed
    }
}

TEST_F(MainWindowTest, BrowseThenCancelLeavesLookInAsItWas) {
    LookIn(dir.Path());
    ASSERT_EQ(platform::CurrentDirectory(), Canonical(dir.Path()));
    // The answer is arranged before the click because the dialog is modal: click() returns only
    // after the dialog has been closed.
    AnswerNextModal([](QWidget* modal) {
        auto* dialog = qobject_cast<QFileDialog*>(modal);
        ASSERT_NE(dialog, nullptr);
        EXPECT_EQ(dialog->windowTitle(), "Select a Directory");
        dialog->reject();
    });

    window.Button_Browse->click();

    EXPECT_EQ(window.Edit_Lookin->text().toStdString(), dir.Path());
    EXPECT_EQ(platform::CurrentDirectory(), Canonical(dir.Path()));
    // The picker's own folder is kept apart from the field: a cancelled dialog leaves it at "/"
    // although Look in shows the temporary folder.
    EXPECT_EQ(window.RzSelDirDialog->Directory(), "/");
}

TEST_F(MainWindowTest, BrowseThenCancelWhenTheFieldShowsThePickersFolderGoesBackWhereItWas) {
    const std::string opened = dir.MakeDir("opened");
    std::string whileOpen;
    AnswerNextModal([&](QWidget* modal) {
        auto* dialog = qobject_cast<QFileDialog*>(modal);
        ASSERT_NE(dialog, nullptr);
        // Sends the signal Qt gives when a user enters a folder. The process's directory follows
        // at once, while the dialog is still open, which is what whileOpen records.
        emit dialog->directoryEntered(QString::fromStdString(opened));
        whileOpen = platform::CurrentDirectory();
        dialog->reject();
    });

    window.Button_Browse->click();

    EXPECT_EQ(whileOpen, Canonical(opened));
    EXPECT_EQ(window.Edit_Lookin->text(), "/");
    // The field held "/" before and after, and a line edit reports no change when it is given the
    // text it already has. The directory must therefore be put back even though the field's text
    // never changed.
    EXPECT_EQ(platform::CurrentDirectory(), "/");
}

TEST_F(MainWindowTest, BrowseThenOkShowsTheChosenFolderAndMovesThere) {
    const std::string chosen = dir.MakeDir("chosen");
    AnswerNextModal([&](QWidget* modal) {
        auto* dialog = qobject_cast<QFileDialog*>(modal);
        ASSERT_NE(dialog, nullptr);
        // setDirectory() makes the folder the dialog's choice, and the signal is sent by hand
        // because Qt gives it for a user's move, not for a call.
        dialog->setDirectory(QString::fromStdString(chosen));
        emit dialog->directoryEntered(QString::fromStdString(chosen));
        // QFileDialog makes accept() protected, while it is public in QDialog; the call through
        // the base still runs the file dialog's own version.
        static_cast<QDialog*>(dialog)->accept();
    });

    window.Button_Browse->click();

    // Both sides are made canonical, since the dialog may spell the chosen folder differently from
    // the test.
    EXPECT_EQ(Canonical(window.Edit_Lookin->text().toStdString()), Canonical(chosen));
    EXPECT_EQ(platform::CurrentDirectory(), Canonical(chosen));
    EXPECT_EQ(window.RzSelDirDialog->Directory(), window.Edit_Lookin->text());
}

TEST_F(MainWindowTest, AboutButtonShowsTheAboutWindowModally) {
    // The window is given just a pointer, so this object has to live until the click below has
    // returned.
    TForm_About about;
    window.SetAboutWindow(&about);
    QWidget* shown = nullptr;
    AnswerNextModal([&](QWidget* modal) {
        shown = modal;
        // The click on the picture closes the About window and so ends the modal state; without it
        // the click on the button would not return.
        QTest::mouseClick(about.ImageAbout, Qt::LeftButton, {}, QPoint(40, 40));
    });

    window.BitBtnInfo->click();

    EXPECT_EQ(shown, &about);
    EXPECT_FALSE(about.isVisible());
}

TEST_F(MainWindowTest, ClosingOutsideARunClosesTheWindow) {
    // close() answers true only when the window accepted the close event, so this also shows that
    // it did not refuse.
    EXPECT_TRUE(window.close());
    EXPECT_FALSE(window.isVisible());
}

}  // namespace
}  // namespace quendal::test
