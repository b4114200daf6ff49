/*
 * Builds the main window from drawn pixel rectangles, keeps the settings typed into it, and hands
 * runs, undo and their results to and from a RunController. The window passes itself to a run
 * twice: as the settings the run reads and as the listener that hears about folders and progress.
 * Runs and undos are called straight from click handlers, so input gets through only when
 * HandlePendingEvents lets it, and handlers that start work must first ask Busy(). StopRequested
 * and m_closeAfterRun carry what the user asks for in the meantime to the code waiting below on
 * the stack. Placed controls keep their drawn rectangle and an anchor, from which each resize
 * works out their geometry anew.
 */
#include "app/main_window.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QFile>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QPainter>
#include <QProxyStyle>
#include <QRadioButton>
#include <QScreen>
#include <QTabBar>
#include <QVBoxLayout>

#include <algorithm>
#include <utility>

#include "app/message_boxes.h"
#include "app/preview_window.h"
#include "controls/fonts.h"
#include "files/listing.h"
#include "platform/fs.h"
#include "run/plans.h"
#include "run/run.h"

namespace quendal {
namespace {

// The client area the layout was drawn for, and the row of the result line below it: its
// top, and the room left below it.
constexpr int kDesignWidth = 431;
constexpr int kDesignHeight = 210;
constexpr int kResultTop = kDesignHeight + 2;
constexpr int kBelowResult = 5;
// The right edge of the run buttons' column, as drawn.
constexpr int kButtonsRight = 332 + 87;

// What the name replacement may hold besides text, after the field's own hint.
constexpr const char* kNameReplacementForms =
    "\n\n"
    "Counters number the renamed files in the order the run meets them:\n"
    "  ${n}  1, 2, 3, ...\n"
    "  ${n:START}  from START on\n"
    "  ${n:START:STEP}  from START, in steps of STEP\n"
    "  ${n:START:STEP:WIDTH}  padded with zeros to WIDTH digits:\n"
    "      ${n:1:1:3} gives 001, 002, 003, ...\n"
    "With \"Regular expression\": $1 ... $99 or ${1} a group, ${name} a named group,\n"
    "$0 the whole match, $$ a dollar; \\U...\\E and \\L...\\E upper and lower case,\n"
    "one character for one (simple case mapping): ß stays ß, İ becomes i.";

// The hint of a "Regular expression" box: what the search and the replacement then hold.
constexpr const char* kRegexHint =
    "Check this box if the search text is a regular expression (PCRE2).\n"
    "In the replacement: $1 ... $99 or ${1} a group, ${name} a named group,\n"
    "$0 the whole match, $$ a dollar; \\U...\\E and \\L...\\E upper and lower case,\n"
    "one character for one (simple case mapping): ß stays ß, İ becomes i.";

// `text` with a chance to break its line after each "/": a long path wraps rather than
// running out of the result line.
QString Breakable(QString text) {
    // Inserts a zero-width space, which shows nothing but permits a line break. Only the label
    // gets this text; m_resultLine and the tool tip keep the line without it.
    return text.replace(QLatin1Char('/'), QStringLiteral("/\u200B"));
}

// For text that is matched against or becomes part of names on disk: it uses Qt's file name
// encoding, the reverse of the decodeName() with which FolderEntered fills the field.
std::string FileNameBytes(const QLineEdit* edit) {
    return QFile::encodeName(edit->text()).toStdString();
}

// For text searched for or written inside files, which takes the locale's 8-bit encoding instead
// of the file name encoding.
std::string TextBytes(const QLineEdit* edit) {
    return edit->text().toLocal8Bit().toStdString();
}

// A label whose accelerator only moves the focus to its buddy. A plain label also clicks a
// buddy that is a button, which would tick an attribute box.
class FocusLabel final : public QLabel {
  public:
    using QLabel::QLabel;

  protected:
    bool event(QEvent* event) override {
        if (event->type() != QEvent::Shortcut || buddy() == nullptr) {
            return QLabel::event(event);
        }
        // Marks the focus change as made from the keyboard, as Qt does for its own shortcuts, so
        // that styles which hide the focus frame until then draw it.
        window()->setAttribute(Qt::WA_KeyboardFocusChange);
        buddy()->setFocus(Qt::ShortcutFocusReason);
        return true;
    }
};

// The program's start folder; "/" when the current directory cannot be told.
std::string CurrentDirectoryOrRoot() {
    std::string folder = platform::CurrentDirectory();
    return folder.empty() ? std::string(kRootFolder) : folder;
}

// Acts on checking only, which is what ends the two-way wiring: ticking Set unticks Clear, whose
// own handler then finds Clear unticked and does nothing. A pair can be off together but does not
// stay on together.
void UncheckPartnerWhenChecked(const QCheckBox* box, QCheckBox* partner) {
    if (box->isChecked()) {
        partner->setChecked(false);
    }
}

// The tab row with narrower padding around the captions, so that the four tabs fit left of
// the About button with the wider fonts that stand in for the drawn one.
class TabRowStyle final : public QProxyStyle {
  public:
    int pixelMetric(PixelMetric metric, const QStyleOption* option,
                    const QWidget* widget) const override {
        if (metric == PM_TabBarTabHSpace) {
            return 10;
        }
        return QProxyStyle::pixelMetric(metric, option, widget);
    }
};

// The About button's picture: a white "i" on a dark blue disc, 14 x 14 pixels.
QIcon InfoPicture() {
    QPixmap picture(14, 14);
    picture.fill(Qt::transparent);
    QPainter painter(&picture);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(0x10, 0x2A, 0x7A));
    // The disc runs from 0.5 to 13.5, so its centre is at 7.0. The dot (5.9 + 2.2 / 2) and the
    // stem (6.0 + 2.0 / 2) are centred on the same 7.0.
    painter.drawEllipse(QRectF(0.5, 0.5, 13, 13));
    painter.setBrush(Qt::white);
    painter.drawEllipse(QRectF(5.9, 2.6, 2.2, 2.2));
    painter.drawRect(QRectF(6.0, 5.8, 2.0, 5.6));
    return QIcon(picture);
}

}  // namespace

// m_baseFolder must be taken here, before FormCreate fills the Look-in field: that field's change
// handler moves the current directory, and relative folders are meant from where the program was
// started. The box functions start out as the real message boxes.
TForm_Quendal::TForm_Quendal(QDialog* aboutWindow, QWidget* parent)
    : QWidget(parent),
      m_aboutWindow(aboutWindow),
      m_askRoot(AskRootQuestion),
      m_showError(ShowErrorBox),
      m_askUndo(AskUndoQuestion),
      m_showSkipped(ShowSkippedBox),
      m_baseFolder(CurrentDirectoryOrRoot()),
      m_runner(new RunController(RunsFolder(), this)) {
    setWindowTitle(QStringLiteral("Quendal"));
    // Comes before the first control is made: children inherit this font, and several of them take
    // their size from sizeHint(), which is measured with it.
    setFont(LayoutFont(QStringLiteral("MS Sans Serif"), 11));

    CreateWindowControls();
    CreateNameLocationTab();
    CreateAttributesTab();
    CreateCaseTab();
    CreateReplaceInFilesTab();
    CreateResultRow();
    // The button lies within the panel's rectangle (x 302 to 321) but is the panel's sibling, so
    // it has to be on top to be seen and clicked.
    BitBtnInfo->raise();
    // The drawn width is the least the window may have, plus whatever the tab row needs beyond it.
    // An overflow of 22 gives a minimum of 431 + 22 = 453.
    setMinimumWidth(kDesignWidth + TabRowOverflow());
    // Only the width is new here; CreateResultRow has already fixed the height.
    resize(minimumWidth(), height());
    SetTabOrders();
    ConnectHandlers();
    // Runs after ConnectHandlers so that the starting values pass through the same handlers as
    // later changes; m_caseChoice, for one, is set by the signal that the first case choice sends.
    FormCreate();
    // Reading the journal can take a moment after a large run: the window shows first.
    Button_Undo->setEnabled(false);
    // Queued, so it runs from the event loop. Button_Undo stays disabled until the runner's
    // UndoAvailable signal, connected above, enables it.
    QMetaObject::invokeMethod(m_runner, &RunController::CheckUndo, Qt::QueuedConnection);
}

void TForm_Quendal::SetRunsFolder(std::string folder) {
    m_runner->SetRunsFolder(std::move(folder));
}

// ---- Building the controls ----

int TForm_Quendal::TabRowOverflow() const {
    constexpr int kTabRowStart = 2;  // the tab row's offset in the page control
    constexpr int kGap = 2;          // between the last tab and the About button
    // Reads the drawn geometry, so it must run before a resize has moved BitBtnInfo. A tab row 310
    // wide ends at 10 + 2 + 310 + 2 = 324; the button starts at 302, so 22 pixels are missing. A
    // row that fits gives 0, not a negative number.
    const QRect page = PageControl_Quendal->geometry();
    const int tabsEnd =
        page.left() + kTabRowStart + PageControl_Quendal->tabBar()->sizeHint().width() + kGap;
    return std::max(0, tabsEnd - BitBtnInfo->geometry().left());
}

// Registers the widget for good: resizeEvent goes through m_anchored and uses the pointer, so a
// placed widget has to live as long as the window. The rectangle is relative to the widget's
// parent and holds for a window of the drawn width.
void TForm_Quendal::Place(QWidget* widget, QRect design, Anchor anchor) {
    widget->setGeometry(design);
    m_anchored.push_back({widget, design, anchor});
}

// `grown` is how much wider the window is than drawn. The three half anchors share the extra width
// of one row: with grown 101, half is 50, so Edit_Replace goes from 81 to 131 wide, Label_With
// moves from 168 to 218, and Edit_With starts at 258 instead of 208 and is 81 - 50 + 101 = 132
// wide. The odd pixel goes to the right-hand field, and the gaps between the three stay as drawn.
QRect TForm_Quendal::Anchored::At(int grown) const {
    const int half = grown / 2;
    switch (anchor) {
        case Anchor::Left:
            return design;
        case Anchor::Right:
            return design.translated(grown, 0);
        case Anchor::LeftRight:
            return design.adjusted(0, 0, grown, 0);
        case Anchor::LeftHalf:
            return design.adjusted(0, 0, half, 0);
        case Anchor::MiddleHalf:
            return design.translated(half, 0);
        case Anchor::RightHalf:
            return design.adjusted(half, 0, grown, 0);
    }
    return design;
}

// Takes its place from the drawing but its size from sizeHint(), so a wider font is not cut off.
// `buddy` may be null, as for the column headings on the Attributes page.
QLabel* TForm_Quendal::NewLabel(const QString& caption, QWidget* page, QPoint topLeft,
                                QWidget* buddy) {
    auto* label = new QLabel(caption, page);
    label->setBuddy(buddy);
    Place(label, QRect(topLeft, label->sizeHint()));
    return label;
}

QCheckBox* TForm_Quendal::NewCheckBox(const QString& caption, const QString& hint, QWidget* page,
                                      QRect design) {
    auto* box = new QCheckBox(caption, page);
    box->setToolTip(hint);
    // A caption wider than the drawn box (the fallback font is wider) gets the room it needs.
    design.setWidth(std::max(design.width(), box->sizeHint().width()));
    Place(box, design);
    return box;
}

QLineEdit* TForm_Quendal::NewEdit(const QString& hint, QWidget* page, QRect design, Anchor anchor) {
    auto* edit = new QLineEdit(page);
    edit->setToolTip(hint);
    Place(edit, design, anchor);
    return edit;
}

QPushButton* TForm_Quendal::NewButton(const QString& caption, const QString& hint, QWidget* parent,
                                      QRect design, Anchor anchor) {
    auto* button = new QPushButton(caption, parent);
    button->setToolTip(hint);
    button->setAutoDefault(false);
    button->setDefault(false);
    Place(button, design, anchor);
    return button;
}

void TForm_Quendal::CreateWindowControls() {
    Panel_Pagecontrol = new QWidget(this);
    Place(Panel_Pagecontrol, QRect(0, 0, 321, 210), Anchor::LeftRight);

    PageControl_Quendal = new QTabWidget(Panel_Pagecontrol);
    PageControl_Quendal->tabBar()->setAttribute(Qt::WA_Hover);
    // setStyle() does not take ownership of a style, so the page control is made its parent and
    // deletes it. The style is set on the tab bar alone; the rest of the page control keeps its
    // usual metrics.
    auto* tabRowStyle = new TabRowStyle;
    tabRowStyle->setParent(PageControl_Quendal);
    PageControl_Quendal->tabBar()->setStyle(tabRowStyle);
    // Without scroll buttons the tabs have to fit in full, which is why the constructor widens the
    // window by TabRowOverflow().
    PageControl_Quendal->setUsesScrollButtons(false);
    // Relative to the panel, which sits at (0, 0), so these numbers are window coordinates as
    // well. TabRowOverflow counts on that when it compares them with BitBtnInfo, a child of the
    // window. Both anchors are LeftRight, so panel and page control widen by the same amount.
    Place(PageControl_Quendal, QRect(10, 15, 311, 182), Anchor::LeftRight);

    Button_Replace =
        NewButton(QStringLiteral("R&eplace"), QStringLiteral("Start the replace process."), this,
                  QRect(332, 33, 87, 21), Anchor::Right);
    Button_Stop =
        NewButton(QStringLiteral("&Stop"), QStringLiteral("Stop the current replace process."),
                  this, QRect(332, 62, 87, 21), Anchor::Right);
    Button_Again = NewButton(QStringLiteral("Replace &again"), QStringLiteral("Reset all values."),
                             this, QRect(332, 91, 87, 21), Anchor::Right);

    AnimateReplace = new TSearchAnimation(this);
    Place(AnimateReplace, QRect(352, 118, 48, 50), Anchor::Right);

    BitBtnInfo = new QToolButton(this);
    BitBtnInfo->setIcon(InfoPicture());
    BitBtnInfo->setIconSize(QSize(14, 14));
    BitBtnInfo->setToolTip(QStringLiteral("About"));
    Place(BitBtnInfo, QRect(302, 16, 19, 19), Anchor::Right);

    RzSelDirDialog = new TFolderPicker(this);
    RzSelDirDialog->SetFont(LayoutFont(QStringLiteral("MS Sans Serif"), 11));

    Button_Preview = NewButton(QStringLiteral("Pre&view..."),
                               QStringLiteral("See what a replace would do, before it is done."),
                               this, QRect(332, 178, 87, 21), Anchor::Right);
}

void TForm_Quendal::CreateNameLocationTab() {
    // The page joins the tab widget before it gets any controls. They then inherit the window's
    // font in time for their size hints, and share a window with the other controls, as
    // setTabOrder() requires. The other pages are made in the same order.
    TabSheet_NameLocation = new QWidget;
    PageControl_Quendal->addTab(TabSheet_NameLocation, QStringLiteral("Name and location"));
    QWidget* page = TabSheet_NameLocation;

    Edit_Named = NewEdit(QStringLiteral("Enter a mask for files to search for."), page,
                         QRect(72, 20, 217, 21), Anchor::LeftRight);
    Edit_Replace = NewEdit(
        QStringLiteral("Enter the substring to search for in the filename of the found files."),
        page, QRect(72, 52, 81, 21), Anchor::LeftHalf);
    Edit_With = NewEdit(QStringLiteral("Enter the substring to replace the search-string with in "
                                       "the filename of the found files.") +
                            QString::fromUtf8(kNameReplacementForms),
                        page, QRect(208, 52, 81, 21), Anchor::RightHalf);
    Edit_Lookin = NewEdit(QStringLiteral("Enter the folder to search in."), page,
                          QRect(72, 84, 217, 21), Anchor::LeftRight);
    Button_Browse =
        NewButton(QStringLiteral("&Browse..."), QStringLiteral("Browse through your folders."),
                  page, QRect(216, 118, 75, 21), Anchor::Right);
    CheckBox_LowerMaps =
        NewCheckBox(QStringLiteral("&Include subfolders"),
                    QStringLiteral("Check this box if you also want to search through subfolders."),
                    page, QRect(24, 120, 121, 17));
    CheckBox_Sensitive = NewCheckBox(
        QStringLiteral("Search &case sensitive"),
        QStringLiteral("Check this box if you want to search case sensitive for filenames."), page,
        QRect(24, 136, 137, 17));
    // In the room right of "Search case sensitive" and below "Browse...": starting below
    // Browse, a little lower than its neighbour, and short enough to end inside the page.
    CheckBox_Regex = NewCheckBox(QStringLiteral("Regular e&xpression"),
                                 QString::fromUtf8(kRegexHint), page, QRect(176, 139, 121, 15));

    Label_Named = NewLabel(QStringLiteral("&Named:"), page, QPoint(8, 24), Edit_Named);
    Label_Replace = NewLabel(QStringLiteral("&Replace:"), page, QPoint(8, 56), Edit_Replace);
    // Made by hand because NewLabel passes no anchor on: this label has to move by half the
    // growth, just as the left edge of Edit_With does.
    Label_With = new QLabel(QStringLiteral("&With:"), page);
    Label_With->setBuddy(Edit_With);
    Place(Label_With, QRect(QPoint(168, 56), Label_With->sizeHint()), Anchor::MiddleHalf);
    Label_Lookin = NewLabel(QStringLiteral("&Look in:"), page, QPoint(8, 88), Edit_Lookin);
}

void TForm_Quendal::CreateAttributesTab() {
    TabSheet_Attributes = new QWidget;
    PageControl_Quendal->addTab(TabSheet_Attributes, QStringLiteral("Attributes"));
    QWidget* page = TabSheet_Attributes;

    Label_Set = NewLabel(QStringLiteral("Set"), page, QPoint(80, 16), nullptr);
    Label_Clear = NewLabel(QStringLiteral("Clear"), page, QPoint(128, 16), nullptr);

    // One line of the grid. The last three fields point at the window's own member pointers, which
    // the loop below fills in, so a new attribute needs a row here and a place in m_attributeGrid.
    struct Row {
        const char* caption;
        const char* meaning;  // for screen readers
        int labelTop;
        QLabel** label;
        QCheckBox** set;
        QCheckBox** clear;
    };
    const Row rows[] = {
        {"&Read only", "read only", 40, &Label_Readonly, &CheckBox_ReadOnly_Set,
         &CheckBox_ReadOnly_Clear},
        {"&Hidden", "hidden", 64, &Label_Hidden, &CheckBox_Hidden_Set, &CheckBox_Hidden_Clear},
        {"Ar&chive", "archive", 88, &Label_Archive, &CheckBox_Archief_Set, &CheckBox_Archief_Clear},
        {"S&ystem", "system", 112, &Label_System, &CheckBox_System_Set, &CheckBox_System_Clear},
    };
    std::size_t rowIndex = 0;
    for (const Row& row : rows) {
        const int boxTop = row.labelTop - 2;
        *row.set = NewCheckBox(QString(), QString(), page, QRect(80, boxTop, 17, 17));
        *row.clear = NewCheckBox(QString(), QString(), page, QRect(128, boxTop, 17, 17));
        const QString meaning = QString::fromLatin1(row.meaning);
        (*row.set)->setAccessibleName(QStringLiteral("Set ") + meaning);
        (*row.clear)->setAccessibleName(QStringLiteral("Clear ") + meaning);
        // The table's order becomes the order in which the Up and Down keys move through the grid.
        // The index is not checked, so the grid needs at least as many rows as the table.
        m_attributeGrid[rowIndex++] = {*row.set, *row.clear};
        for (QCheckBox* box : {*row.set, *row.clear}) {
            // The Tab key passes these boxes by; a click, the row's accelerator (to its Set
            // box) and the arrow keys within the grid reach them.
            box->setFocusPolicy(Qt::ClickFocus);
            // Lets the window see the key presses of a focused box before the box does;
            // eventFilter takes the arrow keys from them.
            box->installEventFilter(this);
        }
        *row.label = new FocusLabel(QString::fromLatin1(row.caption), page);
        (*row.label)->setBuddy(*row.set);
        Place(*row.label, QRect(QPoint(8, row.labelTop), (*row.label)->sizeHint()));
    }
}

void TForm_Quendal::CreateCaseTab() {
    Tabsheet_Case = new QWidget;
    PageControl_Quendal->addTab(Tabsheet_Case, QStringLiteral("Case"));

    RadioGroup_ChangeCase = new QGroupBox(QStringLiteral("Select Case"), Tabsheet_Case);
    Place(RadioGroup_ChangeCase, QRect(16, 16, 273, 121), Anchor::LeftRight);
    auto* items = new QVBoxLayout(RadioGroup_ChangeCase);
    items->setContentsMargins(8, 4, 8, 4);
    items->setSpacing(0);
    m_caseItems = new QButtonGroup(this);
    // The order carries meaning: the position becomes the button's id, and CheckedCaseChoice casts
    // that id to a CaseChoice. The last caption gets id 3, the one SetCaseChoice(3) selects as the
    // default. A caption moved here without the enumeration would select the wrong change.
    const char* captions[] = {"&Titlecase (Default Example.exe)",
                              "&Lowercase (default example.exe)",
                              "&Uppercase (DEFAULT EXAMPLE.EXE)", "Do &not change case"};
    int id = 0;
    for (const char* caption : captions) {
        auto* item = new QRadioButton(QString::fromLatin1(caption), RadioGroup_ChangeCase);
        items->addWidget(item);
        m_caseItems->addButton(item, id++);
    }
    // A new choice signals twice, for the item going off and the one going on. The arguments are
    // ignored and the state is read from the group, so the last signal leaves the right value
    // whatever their order.
    connect(m_caseItems, &QButtonGroup::idToggled, this, [this](int, bool) {
        KeepTabOnSelectedCaseItem();
        m_caseChoice = CheckedCaseChoice();
    });
}

// Gives the Tab key one stop in the group, the checked item; the others take the focus by a click.
// With nothing checked Tab would pass the whole group by, so FormCreate makes a choice at once.
void TForm_Quendal::KeepTabOnSelectedCaseItem() {
    for (QAbstractButton* item : m_caseItems->buttons()) {
        item->setFocusPolicy(item->isChecked() ? Qt::StrongFocus : Qt::ClickFocus);
    }
}

void TForm_Quendal::CreateReplaceInFilesTab() {
    TabSheet_ReplaceInFiles = new QWidget;
    PageControl_Quendal->addTab(TabSheet_ReplaceInFiles, QStringLiteral("Replace in files"));
    QWidget* page = TabSheet_ReplaceInFiles;

    Edit_ReplaceInFile = NewEdit(QString(), page, QRect(72, 20, 217, 21), Anchor::LeftRight);
    Edit_WithInFile = NewEdit(QString(), page, QRect(72, 52, 217, 21), Anchor::LeftRight);
    CheckBox_CaseSensitive = NewCheckBox(QStringLiteral("Search &case sensitive"), QString(), page,
                                         QRect(24, 120, 137, 17));
    CheckBox_RegexInFile =
        NewCheckBox(QStringLiteral("Regular e&xpression"), QString::fromUtf8(kRegexHint), page,
                    QRect(24, 137, 137, 17));
    // These captions repeat accelerators of the first page (R, W, C and X). They do not clash,
    // because Qt ignores the shortcuts of widgets on a hidden page.
    Label_ZoekInFiles =
        NewLabel(QStringLiteral("&Replace:"), page, QPoint(8, 24), Edit_ReplaceInFile);
    Label_ReplaceInFiles = NewLabel(QStringLiteral("&With:"), page, QPoint(8, 56), Edit_WithInFile);
}

// The result line and Un&do in a row of their own below the drawn layout, the button in
// the run buttons' column; nothing drawn moves. The line has room for two lines of text.
void TForm_Quendal::CreateResultRow() {
    Button_Undo = new QPushButton(QStringLiteral("Un&do last run..."), this);
    Button_Undo->setToolTip(QStringLiteral("Take back the most recent run."));
    Button_Undo->setAutoDefault(false);
    Button_Undo->setDefault(false);
    // At least as wide as the run buttons, wider if the caption needs it. The right edge stays at
    // 419, so a button 100 wide starts at 319.
    const int undoWidth = std::max(87, Button_Undo->sizeHint().width());
    Place(Button_Undo, QRect(kButtonsRight - undoWidth, kResultTop, undoWidth, 21), Anchor::Right);

    Label_Result = new QLabel(this);
    Label_Result->setTextFormat(Qt::PlainText);  // file names are never markup
    Label_Result->setFrameStyle(QFrame::StyledPanel | QFrame::Sunken);
    Label_Result->setIndent(4);
    Label_Result->setWordWrap(true);
    Label_Result->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    Label_Result->setAccessibleName(QStringLiteral("Result"));
    const int frame = Label_Result->frameWidth();
    // Room for two lines of text, the frame above and below, and 4 pixels to spare: a line spacing
    // of 14 and a frame of 1 give 28 + 2 + 4 = 34. It is also the least height FitResult gives the
    // label.
    m_resultTwoLines = 2 * Label_Result->fontMetrics().lineSpacing() + 2 * frame + 4;
    // The label fills what the button leaves over, with a gap of 8. Beside a button 100 wide it
    // measures 419 - 100 - 8 - 10 = 301, from x 10 to 311.
    const int left = 10;
    Place(Label_Result,
          QRect(left, kResultTop, kButtonsRight - undoWidth - 8 - left, m_resultTwoLines),
          Anchor::LeftRight);
    // The user can change only the width; the height is set here and in FitResult. A label 34 high
    // makes the window 212 + 34 + 5 = 251 high.
    setFixedHeight(kResultTop + m_resultTwoLines + kBelowResult);
}

// Needs every control to exist already, the four case items included. Neighbours in the list are
// linked pair by pair, so a new control is put where Tab should reach it. Listed boxes that take
// the focus by click only are still skipped by Tab.
void TForm_Quendal::SetTabOrders() {
    const std::vector<QWidget*> chain = {
        PageControl_Quendal,
        Edit_Named,
        Edit_Replace,
        Edit_With,
        Edit_Lookin,
        Button_Browse,
        CheckBox_LowerMaps,
        CheckBox_Sensitive,
        CheckBox_Regex,
        CheckBox_ReadOnly_Set,
        CheckBox_ReadOnly_Clear,
        CheckBox_Hidden_Set,
        CheckBox_Hidden_Clear,
        CheckBox_Archief_Set,
        CheckBox_Archief_Clear,
        CheckBox_System_Set,
        CheckBox_System_Clear,
        m_caseItems->button(0),
        m_caseItems->button(1),
        m_caseItems->button(2),
        m_caseItems->button(3),
        Edit_ReplaceInFile,
        Edit_WithInFile,
        CheckBox_CaseSensitive,
        CheckBox_RegexInFile,
        Button_Replace,
        Button_Stop,
        Button_Again,
        BitBtnInfo,
        Button_Preview,
        Button_Undo,
    };
    for (std::size_t i = 1; i < chain.size(); ++i) {
        setTabOrder(chain[i - 1], chain[i]);
    }
}

void TForm_Quendal::ConnectHandlers() {
    // Gets the two pattern fields and the regular expression box of each page, and a function that
    // checks the settings as they are at that moment. RefuseInvalidPatterns uses the same
    // FindPlanFault, so marks and refusals rest on one check.
    m_patternMarks = new PatternMarks(
        PageControl_Quendal, {Edit_Replace, Edit_With, CheckBox_Regex},
        {Edit_ReplaceInFile, Edit_WithInFile, CheckBox_RegexInFile},
        [this] { return FindPlanFault(*this); }, this);
    // textChanged also fires for setText(), so the folder picker, a reset and a run's own folder
    // changes move the current directory just as typing does.
    connect(Edit_Lookin, &QLineEdit::textChanged, this, &TForm_Quendal::Edit_LookinChange);
    connect(Button_Browse, &QPushButton::clicked, this, &TForm_Quendal::Button_BrowseClick);
    connect(Button_Replace, &QPushButton::clicked, this, &TForm_Quendal::Button_ReplaceClick);
    connect(Button_Stop, &QPushButton::clicked, this, &TForm_Quendal::Button_StopClick);
    connect(Button_Again, &QPushButton::clicked, this, &TForm_Quendal::Button_AgainClick);
    connect(Button_Preview, &QPushButton::clicked, this, &TForm_Quendal::Button_PreviewClick);
    connect(BitBtnInfo, &QToolButton::clicked, this, &TForm_Quendal::BitBtnInfoClick);
    connect(Button_Undo, &QPushButton::clicked, this, &TForm_Quendal::Button_UndoClick);
    // toggled, unlike clicked, also fires when code changes a box. The handlers therefore see a
    // reset and the unticking of a partner as well as the user's clicks.
    connect(CheckBox_ReadOnly_Set, &QCheckBox::toggled, this,
            &TForm_Quendal::CheckBox_ReadOnly_SetClick);
    connect(CheckBox_Hidden_Set, &QCheckBox::toggled, this,
            &TForm_Quendal::CheckBox_Hidden_SetClick);
    connect(CheckBox_Archief_Set, &QCheckBox::toggled, this,
            &TForm_Quendal::CheckBox_Archief_SetClick);
    connect(CheckBox_System_Set, &QCheckBox::toggled, this,
            &TForm_Quendal::CheckBox_System_SetClick);
    connect(CheckBox_ReadOnly_Clear, &QCheckBox::toggled, this,
            &TForm_Quendal::CheckBox_ReadOnly_ClearClick);
    connect(CheckBox_Hidden_Clear, &QCheckBox::toggled, this,
            &TForm_Quendal::CheckBox_Hidden_ClearClick);
    connect(CheckBox_Archief_Clear, &QCheckBox::toggled, this,
            &TForm_Quendal::CheckBox_Archief_ClearClick);
    connect(CheckBox_System_Clear, &QCheckBox::toggled, this,
            &TForm_Quendal::CheckBox_System_ClearClick);
    // Connected after the handlers above, and Qt calls slots in the order of connection: when a
    // box is ticked, its partner is already off by the time the edit is read.
    for (const auto& row : m_attributeGrid) {
        for (QCheckBox* box : row) {
            connect(box, &QCheckBox::toggled, this,
                    [this] { m_attributeEdit = CheckedAttributeEdit(); });
        }
    }
    connect(m_runner, &RunController::RunStateChanged, this, &TForm_Quendal::ShowBusyState);
    connect(m_runner, &RunController::UndoStateChanged, this, &TForm_Quendal::ShowBusyState);
    connect(m_runner, &RunController::Progress, this, &TForm_Quendal::ShowResult);
    connect(m_runner, &RunController::Result, this, &TForm_Quendal::ShowResult);
    connect(m_runner, &RunController::UndoAvailable, Button_Undo, &QPushButton::setEnabled);
    // The lambda looks up m_showError when the signal arrives, so a function put there later is
    // the one called. The skipped-files box below works the same way.
    connect(m_runner, &RunController::ErrorRaised, this,
            [this](const QString& text) { m_showError(this, text); });
    connect(m_runner, &RunController::SkippedToShow, this,
            [this](const QString& text, const QString& details) {
                m_showSkipped(this, text, details);
            });
    connect(PageControl_Quendal, &QTabWidget::currentChanged, this, [this](int index) {
        if (PageControl_Quendal->widget(index) == TabSheet_NameLocation) {
            TabSheet_NameLocationShow();
        }
    });
}

// ---- Handlers ----

void TForm_Quendal::FormCreate() {
    // No run exists yet, so there is nothing to stop; ShowBusyState handles this button from then
    // on.
    Button_Stop->setEnabled(false);
    SetCaseChoice(3);
    RzSelDirDialog->SetDirectory(QString::fromLatin1(kRootFolder));
    // The text is read back from the picker, so field and picker start at the same folder. Setting
    // it runs Edit_LookinChange.
    Edit_Lookin->setText(RzSelDirDialog->Directory());
    StopRequested = false;
}

// An emptied field is left alone: it names no folder, and LookInFolder() would give an empty path.
void TForm_Quendal::Edit_LookinChange() {
    if (Edit_Lookin->text().isEmpty()) {
        return;
    }
    // A text that names no folder (yet) leaves the current directory where it was.
    platform::IgnoreFailure(platform::SetCurrentDirectory(LookInFolder()));
}

void TForm_Quendal::Button_BrowseClick() {
    if (RzSelDirDialog->Execute(this)) {
        Edit_Lookin->setText(RzSelDirDialog->Directory());
    }
}

void TForm_Quendal::Button_ReplaceClick() {
    if (m_runner->Busy()) {
        return;  // the button is disabled then; nothing starts under a run or an undo
    }
    if (RefuseInvalidPatterns(*this)) {
        return;
    }
    // The window is the settings object here, so most values are read from the controls when the
    // run asks for them, not copied beforehand as for a preview.
    RunWith(*this, LookInFolder());
}

void TForm_Quendal::Button_PreviewClick() {
    if (m_runner->Busy()) {
        return;  // the button is disabled then; a preview applied mid-run would nest
    }
    // The preview works on a copy, apart from the fields. The case setting has to be put in by
    // hand, because NameCaseSensitive() answers with the value kept at the last RunStarted, which
    // may differ from the box by now.
    SettingsSnapshot settings = SettingsSnapshot::Of(*this);
    // What a run started now captures from the box.
    settings.nameCaseSensitive = CheckBox_Sensitive->isChecked();
    if (RefuseInvalidPatterns(settings)) {
        return;
    }
    PreviewWindow preview(std::move(settings), this);
    if (preview.exec() != QDialog::Accepted) {
        return;
    }
    // `settings` was moved into the preview, so everything is read back from there. The preview
    // object has to outlive RunWith, which takes its settings by reference; the folder is copied.
    // An empty start folder stands for the root.
    const std::string startFolder = preview.Settings().startFolder;
    RunWith(preview.Settings(), startFolder.empty() ? std::string(kRootFolder) : startFolder);
}

// Returns true when the run must not start. The marks are updated in both cases, so a corrected
// pattern loses its mark as well. The result line is set before the box, which may hold up this
// function until it is closed.
bool TForm_Quendal::RefuseInvalidPatterns(RunSettings& settings) {
    const std::optional<PlanFault> fault = FindPlanFault(settings);
    m_patternMarks->Show(fault, true);
    if (!fault) {
        return false;
    }
    ShowResult(PatternFaultLine(*fault));
    m_showError(this, PatternFaultBoxText(*fault));
    return true;
}

// Run() returns when the run is over; a close asked for meanwhile was put off by closeEvent and is
// carried out now. The flag is cleared first, so one request closes the window once and does not
// linger until a later run.
void TForm_Quendal::RunWith(RunSettings& settings, const std::string& startFolder) {
    m_runner->Run(settings, *this, startFolder);
    if (m_closeAfterRun) {
        m_closeAfterRun = false;
        close();
    }
}

// Sets the buttons from the runner's state alone, so it can be called at any change and any number
// of times. Busy() covers an undo too; RunDepth() tells whether a run is still walking the
// folders.
void TForm_Quendal::ShowBusyState() {
    const bool busy = m_runner->Busy();
    if (m_runner->RunDepth() == 0) {
        Edit_Lookin->setUpdatesEnabled(true);  // however the walk ended
    }
    Button_Stop->setEnabled(busy);
    for (QPushButton* starts : {Button_Replace, Button_Again, Button_Preview}) {
        starts->setEnabled(!busy);
    }
    if (busy) {
        Button_Undo->setEnabled(false);  // the runner tells when it is usable again
    }
    // After a click on Stop the runner is still busy until it notices; the animation must not
    // start again in that time.
    if (busy && !StopRequested) {
        AnimateReplace->Play();
    } else {
        AnimateReplace->Stop();
    }
}

// Keeps the line as given, since FitResult has to lay it out again each time the width changes.
void TForm_Quendal::ShowResult(const QString& line) {
    m_resultLine = line;
    Label_Result->setToolTip(m_resultLine);
    FitResult();
}

void TForm_Quendal::FitResult() {
    if (Label_Result == nullptr) {
        return;  // the window is still being made
    }
    Label_Result->setText(Breakable(m_resultLine));
    // Two lines hold nearly every text; a longer one makes the row (and the window) taller
    // until a shorter text comes.
    const int needed =
        std::max(m_resultTwoLines, Label_Result->heightForWidth(Label_Result->width()));
    // Also what ends the recursion: setFixedHeight() below can bring a resizeEvent, which calls
    // this method again, and that call finds the height already right.
    if (needed == Label_Result->height()) {
        return;
    }
    // The stored rectangle must get the new height along with the label. resizeEvent lays controls
    // out from the stored one and would otherwise put the old height back.
    for (Anchored& control : m_anchored) {
        if (control.widget == Label_Result) {
            control.design.setHeight(needed);
            control.widget->setGeometry(control.At(width() - kDesignWidth));
        }
    }
    // Last, when the label already has its height. A label that needs 48 makes the window 212 + 48
    // + 5 = 265 high.
    setFixedHeight(kResultTop + needed + kBelowResult);
}

void TForm_Quendal::Button_UndoClick() {
    if (m_runner->Busy()) {
        return;
    }
    // Empty when the runner has no run to offer. The check comes first in the condition, so the
    // question is made only from a journal that is there.
    const std::optional<RunJournal> latest = m_runner->RunToUndo();
    if (!latest || !m_askUndo(this, RunController::UndoQuestion(*latest))) {
        return;
    }
    // A Stop from an earlier run leaves the flag set, and the undo would see it at its first
    // check. It is cleared after the question, just before the work starts.
    StopRequested = false;
    m_runner->Undo(*latest, [this] { return StopRequested; });
    if (m_closeAfterRun) {
        m_closeAfterRun = false;
        close();
    }
}

// Only asks: the run or undo goes on until it next looks at the flag. The animation stops at once,
// to show that the click was taken.
void TForm_Quendal::Button_StopClick() {
    AnimateReplace->Stop();
    StopRequested = true;
}

// Puts the fields back through their ordinary setters, so the signals bring the current directory,
// m_caseChoice and m_attributeEdit along. The result line and the folder picker keep what they
// hold.
void TForm_Quendal::Button_AgainClick() {
    if (m_runner->Busy()) {
        return;  // the button is disabled then
    }
    Edit_Named->clear();
    Edit_Replace->clear();
    Edit_With->clear();
    Edit_Lookin->setText(QString::fromLatin1(kRootFolder));
    for (QCheckBox* box :
         {CheckBox_LowerMaps, CheckBox_Sensitive, CheckBox_Regex, CheckBox_ReadOnly_Set,
          CheckBox_ReadOnly_Clear, CheckBox_Hidden_Set, CheckBox_Hidden_Clear, CheckBox_Archief_Set,
          CheckBox_Archief_Clear, CheckBox_System_Set, CheckBox_System_Clear}) {
        box->setChecked(false);
    }
    SetCaseChoice(3);
    Edit_ReplaceInFile->clear();
    Edit_WithInFile->clear();
    CheckBox_CaseSensitive->setChecked(false);
    CheckBox_RegexInFile->setChecked(false);
    StopRequested = false;
}

// The eight handlers from here on wire each Set and Clear pair in both directions, so the box
// ticked last wins.
void TForm_Quendal::CheckBox_ReadOnly_SetClick() {
    UncheckPartnerWhenChecked(CheckBox_ReadOnly_Set, CheckBox_ReadOnly_Clear);
}

void TForm_Quendal::CheckBox_Hidden_SetClick() {
    UncheckPartnerWhenChecked(CheckBox_Hidden_Set, CheckBox_Hidden_Clear);
}

void TForm_Quendal::CheckBox_Archief_SetClick() {
    UncheckPartnerWhenChecked(CheckBox_Archief_Set, CheckBox_Archief_Clear);
}

void TForm_Quendal::CheckBox_System_SetClick() {
    UncheckPartnerWhenChecked(CheckBox_System_Set, CheckBox_System_Clear);
}

void TForm_Quendal::CheckBox_ReadOnly_ClearClick() {
    UncheckPartnerWhenChecked(CheckBox_ReadOnly_Clear, CheckBox_ReadOnly_Set);
}

void TForm_Quendal::CheckBox_Hidden_ClearClick() {
    UncheckPartnerWhenChecked(CheckBox_Hidden_Clear, CheckBox_Hidden_Set);
}

void TForm_Quendal::CheckBox_Archief_ClearClick() {
    UncheckPartnerWhenChecked(CheckBox_Archief_Clear, CheckBox_Archief_Set);
}

void TForm_Quendal::CheckBox_System_ClearClick() {
    UncheckPartnerWhenChecked(CheckBox_System_Clear, CheckBox_System_Set);
}

void TForm_Quendal::TabSheet_NameLocationShow() {
    Edit_Named->setFocus(Qt::OtherFocusReason);
}

// Without an About window the button does nothing. exec() returns when the dialog has closed.
void TForm_Quendal::BitBtnInfoClick() {
    if (m_aboutWindow != nullptr) {
        // The About window has no buttons: how it closed means nothing.
        static_cast<void>(m_aboutWindow->exec());
    }
}

// An index without a button is ignored. Choosing the item already checked sends no signal and
// changes nothing.
void TForm_Quendal::SetCaseChoice(int index) {
    if (QAbstractButton* item = m_caseItems->button(index)) {
        item->setChecked(true);
    }
}

// ---- The values a run reads ----

std::string TForm_Quendal::NameSearch() {
    return FileNameBytes(Edit_Replace);
}

std::string TForm_Quendal::NameReplacement() {
    return FileNameBytes(Edit_With);
}

// The value caught by RunStarted, so ticking the box during a run does not change how that run
// matches names. ContentCaseSensitive, by contrast, reads its box at each call.
bool TForm_Quendal::NameCaseSensitive() {
    return NameCaseSensitiveAtStart;
}

std::string TForm_Quendal::Mask() {
    return FileNameBytes(Edit_Named);
}

// Relative text is resolved against the start folder, not the current directory, which
// Edit_LookinChange moves while the user types. If a folder "a" exists, typing "ab" passes through
// "a" and makes it current; "ab" would then be looked for inside "a". Empty text stays empty.
std::string TForm_Quendal::LookInFolder() const {
    const std::string text = FileNameBytes(Edit_Lookin);
    return text.empty() ? text : platform::AbsolutePath(text, m_baseFolder);
}

// Compares the real path, so other ways to write the root, such as "/usr/..", count too. An empty
// field counts as the root as well.
bool TForm_Quendal::LookInIsRoot() const {
    const std::string folder = LookInFolder();
    return folder.empty() || platform::RealPath(folder) == kRootFolder;
}

// Three outcomes: an empty field gives an empty string, any spelling of the root gives the plain
// root folder, and other text gives its absolute path. Button_PreviewClick turns the empty one
// into the root.
std::string TForm_Quendal::StartFolder() {
    if (LookInIsRoot()) {
        return Edit_Lookin->text().isEmpty() ? std::string() : std::string(kRootFolder);
    }
    return LookInFolder();
}

std::string TForm_Quendal::ContentSearch() {
    return TextBytes(Edit_ReplaceInFile);
}

std::string TForm_Quendal::ContentReplacement() {
    return TextBytes(Edit_WithInFile);
}

bool TForm_Quendal::ContentCaseSensitive() {
    return CheckBox_CaseSensitive->isChecked();
}

CaseChoice TForm_Quendal::Case() {
    return m_caseChoice;
}

// checkedId() is -1 while no item is checked; that, like any id outside the enumeration, means
// leaving the case alone.
CaseChoice TForm_Quendal::CheckedCaseChoice() const {
    const int index = m_caseItems->checkedId();
    return index >= kCaseTitle && index <= kCaseKeep ? static_cast<CaseChoice>(index) : kCaseKeep;
}

AttributeEdit TForm_Quendal::Attributes() {
    return m_attributeEdit;
}

// Ticking Set for read only and Clear for system puts kAttrReadOnly in `set` and kAttrSystem in
// `clear`. An attribute with neither box ticked is in neither mask. The pair handlers keep a bit
// from landing in both.
AttributeEdit TForm_Quendal::CheckedAttributeEdit() const {
    const std::pair<std::uint16_t, std::pair<QCheckBox*, QCheckBox*>> rows[] = {
        {platform::kAttrReadOnly, {CheckBox_ReadOnly_Set, CheckBox_ReadOnly_Clear}},
        {platform::kAttrHidden, {CheckBox_Hidden_Set, CheckBox_Hidden_Clear}},
        {platform::kAttrArchive, {CheckBox_Archief_Set, CheckBox_Archief_Clear}},
        {platform::kAttrSystem, {CheckBox_System_Set, CheckBox_System_Clear}},
    };
    AttributeEdit edit;
    for (const auto& [bit, boxes] : rows) {
        if (boxes.first->isChecked()) {
            edit.set |= bit;
        }
        if (boxes.second->isChecked()) {
            edit.clear |= bit;
        }
    }
    return edit;
}

bool TForm_Quendal::IncludeSubfolders() {
    return CheckBox_LowerMaps->isChecked();
}

bool TForm_Quendal::NameRegex() {
    return CheckBox_Regex->isChecked();
}

bool TForm_Quendal::ContentRegex() {
    return CheckBox_RegexInFile->isChecked();
}

// ---- What a run tells the window ----

void TForm_Quendal::RunStarted() {
    // Must precede ShowBusyState, which plays the animation only while no stop is asked for; a
    // flag left from a stopped run would keep it still.
    StopRequested = false;
    NameCaseSensitiveAtStart = CheckBox_Sensitive->isChecked();
    ShowBusyState();
}

// A refusal also sets the stop flag, so Pump() reports a stop from then on.
bool TForm_Quendal::ConfirmRootRun() {
    if (m_askRoot(this)) {
        return true;
    }
    StopRequested = true;
    return false;
}

bool TForm_Quendal::FolderEntered(const std::string& folder) {
    // Drawn with the next handling of every event, not at every folder (HandlePendingEvents).
    Edit_Lookin->setUpdatesEnabled(false);
    // Sends textChanged, so the current directory follows the run into the folder, even while the
    // field is not being redrawn.
    Edit_Lookin->setText(QFile::decodeName(QByteArray::fromStdString(folder)));
    return true;
}

// Puts back the folder the run began with and, through the field's handler, the current directory
// too. An empty start folder empties the field and leaves the directory where it is.
void TForm_Quendal::WalkFinished(const std::string& startFolder) {
    Edit_Lookin->setUpdatesEnabled(true);
    Edit_Lookin->setText(QFile::decodeName(QByteArray::fromStdString(startFolder)));
}

// Called often during a run, so full event handling is rationed by time. The first call finds
// neither timer started and does everything; later ones do so only once kAllEventsMilliseconds
// have passed.
void TForm_Quendal::HandlePendingEvents() {
    if (m_sinceEvents.isValid() && m_sinceEvents.elapsed() < kAllEventsMilliseconds) {
        // Between the full rounds only events already posted to objects, such as queued signals,
        // are delivered; clicks and keys wait for processEvents().
        QCoreApplication::sendPostedEvents();
        return;
    }
    // Has to come before processEvents(), which does the drawing. The field has a slower rhythm of
    // its own, and the next FolderEntered turns its drawing off again.
    if (!m_sinceLookinDrawn.isValid() || m_sinceLookinDrawn.elapsed() >= kLookinMilliseconds) {
        Edit_Lookin->setUpdatesEnabled(true);  // the folder entered last is drawn now
        m_sinceLookinDrawn.start();
    }
    QCoreApplication::processEvents();
    // Started after the events are handled, so the time they took does not shorten the run's next
    // stretch of work.
    m_sinceEvents.start();
}

// Handles events first and reads the flag after, so a click on Stop that arrives in this very call
// already counts.
bool TForm_Quendal::Pump() {
    HandlePendingEvents();
    return StopRequested;
}

// ---- Window events ----

bool TForm_Quendal::eventFilter(QObject* watched, QEvent* event) {
    // The type is tested before the cast, as only a key event may be treated as one. Keys the grid
    // has no use for go on to the box.
    if (event->type() == QEvent::KeyPress &&
        MoveInAttributeGrid(watched, static_cast<QKeyEvent*>(event)->key())) {
        return true;
    }
    return QWidget::eventFilter(watched, event);
}

// Finds the box by comparing pointers and returns false for an object outside the grid or a key
// other than the arrows, so Space still ticks the focused box.
bool TForm_Quendal::MoveInAttributeGrid(QObject* box, int key) {
    const int rows = static_cast<int>(m_attributeGrid.size());
    int row = 0;
    while (row < rows && m_attributeGrid[row][0] != box && m_attributeGrid[row][1] != box) {
        ++row;
    }
    if (row == rows) {
        return false;
    }
    int column = m_attributeGrid[row][0] == box ? 0 : 1;
    // Left and Right name the column outright; Up and Down are held within the grid. From row 0,
    // Up gives max(0, -1) = 0; from the last of four rows, Down gives min(3, 4) = 3.
    switch (key) {
        case Qt::Key_Left:
            column = 0;
            break;
        case Qt::Key_Right:
            column = 1;
            break;
        case Qt::Key_Up:
            row = std::max(0, row - 1);
            break;
        case Qt::Key_Down:
            row = std::min(rows - 1, row + 1);
            break;
        default:
            return false;
    }
    // At the grid's edge the focus stays where it is; the key is used up either way, so it
    // never moves the focus out of the grid.
    setAttribute(Qt::WA_KeyboardFocusChange);
    m_attributeGrid[row][column]->setFocus(Qt::OtherFocusReason);
    return true;
}

void TForm_Quendal::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // Geometry comes from the drawn rectangle each time, not from the present one, so the rounding
    // of half the growth does not add up over many resizes.
    const int grown = width() - kDesignWidth;
    for (const Anchored& control : m_anchored) {
        control.widget->setGeometry(control.At(grown));
    }
    // After the loop, because the label's new width decides how many lines its text needs.
    FitResult();
}

void TForm_Quendal::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Only the first showing centres the window and sets the focus; later ones leave it where the
    // user put it.
    if (m_centred) {
        return;
    }
    m_centred = true;
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        QRect frame = frameGeometry();
        frame.moveCenter(screen->availableGeometry().center());
        move(frame.topLeft());
    }
    if (PageControl_Quendal->currentWidget() == TabSheet_NameLocation) {
        TabSheet_NameLocationShow();
    }
}

// A close during a run arrives while that run is still on the stack and using this window, so it
// is only noted. RunWith or Button_UndoClick closes the window once the work has returned.
void TForm_Quendal::closeEvent(QCloseEvent* event) {
    if (m_runner->Busy()) {
        // The run goes on to its end; the window closes when it returns.
        m_closeAfterRun = true;
        event->ignore();
        return;
    }
    QWidget::closeEvent(event);
}

}  // namespace quendal
