// The main window: every setting of a run on four tabs, the run buttons, the busy
// animation, the About button and the folder picker. It is the window a run reads from.
#pragma once

#include <QButtonGroup>
#include <QCheckBox>
#include <QDialog>
#include <QElapsedTimer>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRect>
#include <QTabWidget>
#include <QToolButton>
#include <QWidget>

#include <array>
#include <functional>
#include <string>
#include <vector>

#include "app/pattern_marks.h"
#include "app/run_controller.h"
#include "controls/folder_picker.h"
#include "controls/search_animation.h"
#include "run/observer.h"
#include "run/settings.h"

namespace quendal {

// Rules of the window:
// - Layout: a client area of 431 x 210 pixels as drawn (439 x 237 with a classic frame),
//   and below it a row for the result line (two lines of text) and Un&do (nothing drawn
//   moves); fixed height, at least that wide (wider when the tab captions need it),
//   centred on the screen when first shown. Widening it widens the tabs and the fields
//   anchored on both sides; Replace and With on the first tab share the growth; the run
//   buttons, the animation, the About button and the right-hand controls of the tabs keep
//   their distance to the right edge. No button reacts to Enter or Escape.
// - Start-up (FormCreate): Stop disabled; the picker's folder and the Look-in field "/"
//   (so the current directory is "/"); StopRequested false; every other field empty, every
//   box unchecked, "Do &not change case" selected; the focus in the Named field.
// - The Look-in field moves the current directory on each change of its text; a text
//   that names no folder (or an empty one) leaves it where it was. A relative text is
//   taken from the start folder (the current directory when the window was made), never
//   from where earlier texts moved the current directory; so is the run's.
// - Browse closed with OK shows the chosen folder in Look-in; Cancel leaves the field as it
//   was.
// - Every spelling of the root ("", "/", "//", "/tmp/..", a relative text that resolves to
//   "/") brings the root question, whose default answer is No.
// - A run that ends (done, stopped, ended by an error, or No to the root question) leaves
//   Stop disabled and the animation still; while a run or an undo goes on Stop is enabled
//   and the animation plays unless Stop was pressed. Stop ends either between two files
//   (or blocks of a long file, which then stays as it was) or two changes taken back; no
//   file changes after it.
// - The error box shows the error's message on its first line, the full path of the
//   file or folder involved on the second, and why, in plain words, on the third.
// - Attributes tab: Tab passes the eight boxes by; a row's accelerator moves the focus to
//   its Set box without ticking anything; from a box the arrow keys move between Set and
//   Clear of a row and up and down a column, never out of the grid. Each box has an
//   accessible name ("Set read only", "Clear hidden", ...).
// - Case tab: Tab into the group focuses the selected item, never another.
// - A Set box that becomes checked unchecks the Clear box of its row, and the other way
//   round; unchecking never checks anything.
// - Nothing starts a run the user did not ask for, nor one under another: while a run or an
//   undo works, R&eplace, Replace &again, Pre&view and Un&do are disabled (their handlers
//   and accelerators do nothing). The run keeps changes in flight across its pump (rewrites
//   waiting for their group's flush with their originals leased, attribute words held,
//   files and folders read ahead), so a run nested in that pump would change files the
//   outer run has read and journaled as its own. The fields, boxes and the case choice stay
//   enabled: a change of them counts for the files that follow.
// - "Regular expression" on the first tab makes the name search text a regular expression,
//   the box of that name on "Replace in files" the content search text (read with the texts
//   they go with). Counters (${n}, ${n:START:STEP:WIDTH}) count in the name replacement with
//   the box and without; its hint says how.
// - R&eplace and Pre&view first plan the texts as the run will (FindPlanFault): a search
//   or replacement the run cannot use is refused before anything is touched. Its field is
//   marked (PatternMarks), its tab shown, the cursor put where the engine stopped, the
//   result line and the error box say which text and why (PatternFaultLine,
//   PatternFaultBoxText); the mark follows edits until the texts can be used.
// - Closing the window while a run goes on keeps it open and working; it closes (and the
//   program ends) when the outermost run returns.
// - Below the tabs and buttons, the result line says what the last run (or undo) did, in
//   words (RunSummary::Line, UndoResultLine); while a run or an undo goes it shows
//   the progress a few times a second (files, changes and errors so far, the time, the
//   folder being walked, how far a long file being rewritten is), and the result replaces it
//   at the end. The text is shown whole: it
//   wraps to a second line, and a text longer than two lines makes the row taller until a
//   shorter one comes; its hint holds it too. Beside it,
//   "Un&do last run..." takes back the most recent run the journal keeps that is not undone yet,
//   after a question that says which run and what it changed (No is the default answer); it is
//   enabled only then, and never while a run or an undo goes on. While an undo works the window
//   repaints, the animation plays and Stop stops it before its next change: what it took back
//   stays so, the result line says it stopped, and Un&do takes back the rest. Changes undo
//   leaves alone are listed with their reasons in a box.
class TForm_Quendal final : public QWidget, public RunSettings, public RunObserver {
    Q_OBJECT

  public:
    // Answers the root question: true for Yes.
    using RootQuestion = std::function<bool(QWidget* parent)>;
    // Shows the text of the error box.
    using ErrorBox = std::function<void(QWidget* parent, const QString& text)>;
    // Answers the question before an undo, whose text it is given: true for Yes.
    using UndoQuestion = std::function<bool(QWidget* parent, const QString& text)>;
    // Shows what an undo left alone: a summary and one line per change, "path: reason".
    using SkippedBox =
        std::function<void(QWidget* parent, const QString& text, const QString& details)>;

    // `aboutWindow` is shown modally by the About button; it may be null.
    explicit TForm_Quendal(QDialog* aboutWindow = nullptr, QWidget* parent = nullptr);
    TForm_Quendal(const TForm_Quendal&) = delete;
    TForm_Quendal& operator=(const TForm_Quendal&) = delete;

    // The window the About button shows modally (none when null).
    void SetAboutWindow(QDialog* aboutWindow) { m_aboutWindow = aboutWindow; }

    // The message boxes; by default AskRootQuestion and ShowErrorBox (message_boxes.h).
    void SetRootQuestion(RootQuestion ask) { m_askRoot = std::move(ask); }
    void SetErrorBox(ErrorBox show) { m_showError = std::move(show); }
    // By default AskUndoQuestion and ShowSkippedBox (message_boxes.h).
    void SetUndoQuestion(UndoQuestion ask) { m_askUndo = std::move(ask); }
    void SetSkippedBox(SkippedBox show) { m_showSkipped = std::move(show); }

    // The folder whose journals the window writes and undoes: RunsFolder() by default.
    // Setting it shows its state on the undo button.
    [[nodiscard]] const std::string& RunsFolderPath() const { return m_runner->RunsFolderPath(); }
    void SetRunsFolder(std::string folder);

    // Event handlers.
    // Start-up state (see the class comment); run once by the constructor.
    void FormCreate();
    // Moves the current directory to the field's text, a relative one taken from the start
    // folder; an empty text or a failure leaves it where it was.
    void Edit_LookinChange();
    // Runs the folder picker; when it was closed with OK, shows its folder in Look-in.
    void Button_BrowseClick();
    // Runs RunReplace, then shows the window idle again; an error that ends the run is shown
    // in the error box (RunErrorText). Does nothing while a run or an undo works.
    void Button_ReplaceClick();
    // Stops the animation and asks the run, or the undo, to change no further file.
    void Button_StopClick();
    // Opens the preview of a run with the settings as they are now; when the user applies
    // it, runs those very settings as R&eplace runs the window's own. Does nothing while a
    // run or an undo works.
    void Button_PreviewClick();
    // Empties every field, unchecks every box, selects "Do &not change case", puts "/" in
    // Look-in and clears StopRequested. The picker keeps its folder. Does nothing while a
    // run or an undo works (it would forget a Stop).
    void Button_AgainClick();
    // A Set box that is now checked unchecks its row's Clear box; the Clear handlers the
    // other way round.
    void CheckBox_ReadOnly_SetClick();
    void CheckBox_Hidden_SetClick();
    void CheckBox_Archief_SetClick();
    void CheckBox_System_SetClick();
    void CheckBox_ReadOnly_ClearClick();
    void CheckBox_Hidden_ClearClick();
    void CheckBox_Archief_ClearClick();
    void CheckBox_System_ClearClick();
    // Puts the focus in the Named field (first tab shown, and when the window first shows).
    void TabSheet_NameLocationShow();
    // Shows the About window modally.
    void BitBtnInfoClick();
    // Asks whether to undo the most recent run not undone yet; on Yes takes it back and
    // tells what was done in the result line, and what was left alone in the skipped box.
    // A journal that cannot be read or written is told in the error box. Stop ends the undo
    // before its next change (StopRequested, cleared when the undo starts).
    void Button_UndoClick();

    // The whole text of the result line ("" before the first run).
    [[nodiscard]] const QString& ResultLine() const { return m_resultLine; }

    // The selected item of RadioGroup_ChangeCase (0 title, 1 lower, 2 upper, 3 unchanged).
    void SetCaseChoice(int index);

    // The folder relative Look-in texts are taken from: the current directory when the
    // window was made (the program's start folder). Tests set another one.
    [[nodiscard]] const std::string& BaseFolder() const { return m_baseFolder; }
    void SetBaseFolder(std::string folder) { m_baseFolder = std::move(folder); }

    // True when the Look-in field names the root: empty, or a text that resolves to "/"
    // ("//", "/tmp/..", a relative text from the base folder). A text that names nothing
    // is no root.
    [[nodiscard]] bool LookInIsRoot() const;

    // The values a run reads: texts as bytes in the file name encoding (the content texts
    // in the locale's), boxes and choices as they are at the moment of the read.
    std::string NameSearch() override;
    std::string NameReplacement() override;
    bool NameCaseSensitive() override;
    std::string Mask() override;
    // "" for an empty field, "/" for any text LookInIsRoot() takes for the root, otherwise
    // the text made absolute against the base folder (links and ".." left as typed).
    std::string StartFolder() override;
    std::string ContentSearch() override;
    std::string ContentReplacement() override;
    bool ContentCaseSensitive() override;
    CaseChoice Case() override;
    AttributeEdit Attributes() override;
    bool IncludeSubfolders() override;
    bool NameRegex() override;
    bool ContentRegex() override;

    // What a run tells the window: RunStarted enables Stop, disables what would start other
    // work, clears StopRequested and starts the animation; the root question; each folder of
    // the walk shown in Look in (and made the current directory); the pump (also between the
    // blocks of a long file) is QCoreApplication::processEvents() and answers StopRequested.
    // The runner (RunController) counts the rest for the result line and keeps the error for
    // the error box, which it sends once Stop and the animation show that the run has ended.
    void RunStarted() override;
    bool ConfirmRootRun() override;
    bool FolderEntered(const std::string& folder) override;
    void WalkFinished(const std::string& startFolder) override;
    bool Pump() override;

    // Set by Stop (and by No to the root question); the run stops before its next file, an
    // undo before its next change.
    bool StopRequested = false;
    // "Case sensitive" as it was when the latest run started.
    bool NameCaseSensitiveAtStart = false;

    // How many runs are going on (0 or 1: none starts under another).
    [[nodiscard]] int RunDepth() const { return m_runner->RunDepth(); }

    // How often, at most, the result line shows the progress of a run or an undo while it
    // goes (RunSummary::ProgressText): every 250 ms by default; 0 after every file.
    void SetProgressInterval(int milliseconds) { m_runner->SetProgressInterval(milliseconds); }

    // What runs and undoes for the window, and tells it by signals what to show.
    [[nodiscard]] RunController& Runner() const { return *m_runner; }

    // Controls, as named in the layout.
    QWidget* Panel_Pagecontrol;
    QTabWidget* PageControl_Quendal;
    QPushButton* Button_Replace;
    QPushButton* Button_Stop;
    QPushButton* Button_Again;
    TSearchAnimation* AnimateReplace;
    QToolButton* BitBtnInfo;
    TFolderPicker* RzSelDirDialog;
    QPushButton* Button_Preview;  // below the animation; not one of the drawn controls
    QLabel* Label_Result = nullptr;
    QPushButton* Button_Undo = nullptr;

    QWidget* TabSheet_NameLocation;
    QLabel* Label_Named;
    QLineEdit* Edit_Named;
    QLabel* Label_Replace;
    QLineEdit* Edit_Replace;
    QLabel* Label_With;
    QLineEdit* Edit_With;
    QLabel* Label_Lookin;
    QLineEdit* Edit_Lookin;
    QPushButton* Button_Browse;
    QCheckBox* CheckBox_LowerMaps;
    QCheckBox* CheckBox_Sensitive;
    QCheckBox* CheckBox_Regex;  // right of CheckBox_Sensitive, below Button_Browse

    QWidget* TabSheet_Attributes;
    QLabel* Label_Set;
    QLabel* Label_Clear;
    QLabel* Label_Readonly;
    QLabel* Label_Hidden;
    QLabel* Label_Archive;
    QLabel* Label_System;
    QCheckBox* CheckBox_ReadOnly_Set;
    QCheckBox* CheckBox_ReadOnly_Clear;
    QCheckBox* CheckBox_Hidden_Set;
    QCheckBox* CheckBox_Hidden_Clear;
    QCheckBox* CheckBox_Archief_Set;
    QCheckBox* CheckBox_Archief_Clear;
    QCheckBox* CheckBox_System_Set;
    QCheckBox* CheckBox_System_Clear;

    QWidget* Tabsheet_Case;
    QGroupBox* RadioGroup_ChangeCase;

    QWidget* TabSheet_ReplaceInFiles;
    QLabel* Label_ZoekInFiles;
    QLineEdit* Edit_ReplaceInFile;
    QLabel* Label_ReplaceInFiles;
    QLineEdit* Edit_WithInFile;
    QCheckBox* CheckBox_CaseSensitive;
    QCheckBox* CheckBox_RegexInFile;  // below CheckBox_CaseSensitive

    // What marks a search or replacement text the run cannot use.
    [[nodiscard]] PatternMarks& Patterns() const { return *m_patternMarks; }

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

  private:
    // How a control follows the window's width: Left keeps its place, Right keeps its
    // distance to the right edge, LeftRight widens with the window. Two fields side by side
    // share the growth: the left one (LeftHalf) widens by half of it, the right one
    // (RightHalf) widens by the other half and keeps its distance to the right edge, and a
    // label between them (MiddleHalf) moves by half.
    enum class Anchor { Left, Right, LeftRight, LeftHalf, MiddleHalf, RightHalf };
    struct Anchored {
        QWidget* widget;
        QRect design;
        Anchor anchor;

        // The control's place when the window is `grown` pixels wider than drawn.
        [[nodiscard]] QRect At(int grown) const;
    };

    // How much wider than drawn the window must be for the tab row to end left of the
    // About button (the fonts standing in for the drawn one are wider).
    [[nodiscard]] int TabRowOverflow() const;
    void CreateWindowControls();
    void CreateNameLocationTab();
    void CreateAttributesTab();
    void CreateCaseTab();
    void CreateReplaceInFilesTab();
    void CreateResultRow();
    void ConnectHandlers();
    void SetTabOrders();
    // Only the selected case item takes the focus from Tab.
    void KeepTabOnSelectedCaseItem();
    // Moves the focus from `box` within the attribute grid for an arrow key; false for
    // other keys and boxes outside the grid.
    bool MoveInAttributeGrid(QObject* box, int key);
    // The case choice and the attribute edit as the items and boxes show them now. The run
    // reads them before every file: Case() and Attributes() answer from copies that every
    // change of an item or a box renews at once.
    [[nodiscard]] CaseChoice CheckedCaseChoice() const;
    [[nodiscard]] AttributeEdit CheckedAttributeEdit() const;
    // Stop, the buttons that start work and the animation as the run or undo going on (the
    // runner's Busy) has them.
    void ShowBusyState();
    // The run behind R&eplace, with `settings` (the window's own, or a preview's), journaled
    // for a run on `startFolder`; closes the window after it when that was asked meanwhile.
    void RunWith(RunSettings& settings, const std::string& startFolder);
    // Plans the texts of `settings` as a run will; when one cannot be used, marks its field,
    // tells why and returns true: nothing may start.
    bool RefuseInvalidPatterns(RunSettings& settings);
    // The pump's work: the events posted in the program (queued calls, repaints) are handled
    // at every pump; the window system's events (clicks, keys) and timers at the first pump
    // once kAllEventsMilliseconds have passed since they were last handled, which no user can
    // tell from every file. Look in, which shows every folder the walk enters, is drawn with
    // them once kLookinMilliseconds have passed since it was last drawn, not at every folder
    // (it is kept from drawing in between), as often as the progress in the result line.
    // Asking the window system for its events costs a system call and a pass through the
    // event loop, and drawing Look in far more; a pump after every file or folder of a large
    // run would pay them a hundred thousand times.
    void HandlePendingEvents();
    // Shows `line` in the result line, whole: it wraps (a path after any "/"); the hint
    // holds it too.
    void ShowResult(const QString& line);
    // Gives the result line the height its text needs, two lines at least.
    void FitResult();
    // The Look-in text as bytes, made absolute against the base folder ("" stays "").
    [[nodiscard]] std::string LookInFolder() const;
    void Place(QWidget* widget, QRect design, Anchor anchor = Anchor::Left);
    QLabel* NewLabel(const QString& caption, QWidget* page, QPoint topLeft, QWidget* buddy);
    QCheckBox* NewCheckBox(const QString& caption, const QString& hint, QWidget* page,
                           QRect design);
    QLineEdit* NewEdit(const QString& hint, QWidget* page, QRect design, Anchor anchor);
    QPushButton* NewButton(const QString& caption, const QString& hint, QWidget* parent,
                           QRect design, Anchor anchor);

    QDialog* m_aboutWindow;
    QButtonGroup* m_caseItems = nullptr;
    std::vector<Anchored> m_anchored;
    // The attribute boxes by row (read only, hidden, archive, system), Set then Clear.
    std::array<std::array<QCheckBox*, 2>, 4> m_attributeGrid{};
    RootQuestion m_askRoot;
    ErrorBox m_showError;
    UndoQuestion m_askUndo;
    SkippedBox m_showSkipped;
    std::string m_baseFolder;
    RunController* m_runner;
    PatternMarks* m_patternMarks = nullptr;
    CaseChoice m_caseChoice = kCaseKeep;  // CheckedCaseChoice() as of its last change
    AttributeEdit m_attributeEdit;        // CheckedAttributeEdit() as of its last change
    QString m_resultLine;
    int m_resultTwoLines = 0;  // the result line's height for two lines of text
    bool m_closeAfterRun = false;
    static constexpr qint64 kAllEventsMilliseconds = 20;
    QElapsedTimer m_sinceEvents;  // since every event was last handled
    static constexpr qint64 kLookinMilliseconds = 250;
    QElapsedTimer m_sinceLookinDrawn;  // since Look in was last let draw during a run
    bool m_centred = false;
};

}  // namespace quendal
