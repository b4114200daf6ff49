/*
 * Shows in a table what a run would change, while the dry run is still going, and the changed
 * lines of the selected file below it. Start calls RunPreview on the window's own thread; the
 * Listener collects entries in m_waiting, and its Pump now and then moves them to PreviewModel and
 * lets Qt handle events. During the run Stop and Close therefore just set flags, which Pump and
 * Start act on. PreviewFilter sorts and filters between model and view, so a view row has to be
 * mapped to its source row before the model is asked about it.
 */
#include "app/preview_window.h"

#include <QApplication>
#include <QCoreApplication>
#include <QFile>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QScreen>
#include <QSplitter>
#include <QStyle>
#include <QStyledItemDelegate>
#include <QTextBlock>
#include <QTextCursor>
#include <QTimer>
#include <QVBoxLayout>

#include <exception>
#include <memory>
#include <utility>

#include "files/content_diff.h"
#include "files/listing.h"
#include "run/journal.h"
#include "run/plans.h"
#include "run/run_summary.h"

namespace quendal {
namespace {

const QColor kProblemBackground(255, 226, 222);
// The diff's coloured lines keep dark text on their light backgrounds in every palette.
const QColor kDiffLineText(0x1F, 0x23, 0x28);

QString Decoded(const std::string& bytes) {
    return QFile::decodeName(QByteArray::fromStdString(bytes));
}

// A word without a value shows as "?", which keeps it apart from a word whose letters are few or
// none.
QString Letters(const std::optional<std::uint16_t>& word) {
    return word ? QString::fromLatin1(AttributeLetters(*word)) : QStringLiteral("?");
}

// One set of letters when nothing changes, "before → after" otherwise. Two missing words compare
// equal and give a single "?". A row that stands for a folder problem stays blank.
QString AttributesText(const PlannedChange& change) {
    if (change.IsFolderProblem()) {
        return QString();
    }
    if (change.attributesBefore == change.attributesAfter) {
        return Letters(change.attributesBefore);
    }
    return Letters(change.attributesBefore) + QStringLiteral(" \u2192 ") +
           Letters(change.attributesAfter);
}

// Joins the problems in their order: "a", which ends the run, and "b" give "a (the run stops
// here); b".
QString ProblemsText(const PlannedChange& change) {
    QStringList texts;
    for (const PreviewProblem& problem : change.problems) {
        QString text = Decoded(problem.text);
        if (problem.endsRun) {
            text += QStringLiteral(" (the run stops here)");
        }
        texts << text;
    }
    return texts.join(QStringLiteral("; "));
}

// Cuts a long text at its end, where the view cuts in the middle (which keeps both ends
// of a path): a problem reads from its start.
class ElideAtEnd final : public QStyledItemDelegate {
  public:
    using QStyledItemDelegate::QStyledItemDelegate;

  protected:
    // The option brings the view's middle elision with it; replacing it here affects just the
    // column this delegate is set on.
    void initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const override {
        QStyledItemDelegate::initStyleOption(option, index);
        option->textElideMode = Qt::ElideRight;
    }
};

}  // namespace

// ---- PreviewModel ----

void PreviewModel::Append(std::vector<PlannedChange>& changes) {
    // Takes the entries out of `changes` and leaves it empty for refilling. An empty batch must
    // return here, because beginInsertRows would get a last row below the first.
    if (changes.empty()) {
        return;
    }
    const int first = static_cast<int>(m_rows.size());
    // Finds the first row that ends the run, once for the whole list: with 100 rows held, a batch
    // whose entry 2 ends it sets m_firstEnd to 102. This has to precede the move below, which
    // empties the entries, and the insert signals, after which views ask for the rows' colours.
    for (std::size_t i = 0; m_firstEnd < 0 && i < changes.size(); ++i) {
        if (changes[i].EndsRun()) {
            m_firstEnd = first + static_cast<int>(i);
        }
    }
    beginInsertRows(QModelIndex(), first, first + static_cast<int>(changes.size()) - 1);
    m_rows.insert(m_rows.end(), std::make_move_iterator(changes.begin()),
                  std::make_move_iterator(changes.end()));
    endInsertRows();
    changes.clear();
}

void PreviewModel::Clear() {
    beginResetModel();
    m_rows.clear();
    // Without this, rows added later would be greyed by the end of a list that is gone.
    m_firstEnd = -1;
    endResetModel();
}

const PlannedChange& PreviewModel::Change(int row) const {
    // at() checks the range: a negative row becomes a huge index and throws instead of reading
    // outside the rows.
    return m_rows.at(static_cast<std::size_t>(row));
}

bool PreviewModel::BeyondTheRunsEnd(int row) const {
    // The row that ends the run is itself reached, so the comparison is strict: with m_firstEnd at
    // 102, row 103 is the first one beyond.
    return m_firstEnd >= 0 && row > m_firstEnd;
}

int PreviewModel::rowCount(const QModelIndex& parent) const {
    // A valid parent is a cell, and cells have no children in a flat table; columnCount follows
    // the same rule.
    return parent.isValid() ? 0 : static_cast<int>(m_rows.size());
}

int PreviewModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : kColumns;
}

// The one source of a cell's text for display, tooltips and sorting. An unchanged name and a count
// of zero give an empty cell, so that real changes stand out.
QString PreviewModel::CellText(const PlannedChange& change, int column) {
    switch (column) {
        case kFolder:
            return Decoded(change.folder);
        case kName:
            return Decoded(change.oldName);
        case kNewName:
            return change.newName == change.oldName ? QString() : Decoded(change.newName);
        case kAttributes:
            return AttributesText(change);
        case kReplacements:
            return change.replacements == 0 ? QString() : QString::number(change.replacements);
        case kProblems:
            return ProblemsText(change);
        default:
            return QString();
    }
}

QVariant PreviewModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= rowCount()) {
        return {};
    }
    const PlannedChange& change = Change(index.row());
    switch (role) {
        case Qt::DisplayRole:
            return CellText(change, index.column());
        case Qt::ToolTipRole:
            // Beyond the end of the run this notice replaces the usual tooltip in every column.
            if (BeyondTheRunsEnd(index.row())) {
                return QStringLiteral("The run stops before this file (see the problems above).");
            }
            // Folder and problems are the texts most likely to be cut, so their tooltip repeats
            // them whole; other columns have none.
            return index.column() == kProblems || index.column() == kFolder
                       ? CellText(change, index.column())
                       : QVariant();
        case Qt::ForegroundRole:
            return BeyondTheRunsEnd(index.row())
                       ? QVariant(QApplication::palette().color(QPalette::Disabled, QPalette::Text))
                       : QVariant();
        case Qt::BackgroundRole:
            // The column is not looked at, so the whole row is tinted.
            return change.problems.empty() ? QVariant() : QVariant(kProblemBackground);
        case Qt::DecorationRole:
            if (index.column() == kProblems && !change.problems.empty()) {
                return QApplication::style()->standardIcon(QStyle::SP_MessageBoxWarning);
            }
            return {};
        // Replacements sort as numbers: as text, "10" would come before "9". A blank cell in that
        // column still sorts as 0.
        case kSortRole:
            return index.column() == kReplacements
                       ? QVariant(static_cast<qulonglong>(change.replacements))
                       : QVariant(CellText(change, index.column()));
        case Qt::TextAlignmentRole:
            return index.column() == kReplacements ? QVariant(Qt::AlignRight | Qt::AlignVCenter)
                                                   : QVariant(Qt::AlignLeft | Qt::AlignVCenter);
        default:
            return {};
    }
}

QVariant PreviewModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole) {
        return {};
    }
    // Indexed by column, so the order must match the column constants CellText uses, with one
    // title for each of the kColumns columns.
    static const char* const titles[] = {"Folder",     "Name",         "New name",
                                         "Attributes", "Replacements", "Problems"};
    return section >= 0 && section < kColumns ? QString::fromLatin1(titles[section]) : QVariant();
}

// ---- PreviewFilter ----

PreviewFilter::PreviewFilter(PreviewModel* rows, QObject* parent)
    : QSortFilterProxyModel(parent), m_rows(rows) {
    // The sort role makes the proxy compare the model's kSortRole values instead of the displayed
    // text.
    setSourceModel(rows);
    setSortRole(PreviewModel::kSortRole);
    setSortCaseSensitivity(Qt::CaseInsensitive);
    setSortLocaleAware(true);
}

void PreviewFilter::SetProblemsOnly(bool only) {
    // Setting the same value again must not filter a long list anew.
    if (only == m_problemsOnly) {
        return;
    }
    m_problemsOnly = only;
    invalidateRowsFilter();
}

bool PreviewFilter::filterAcceptsRow(int sourceRow, const QModelIndex& /*sourceParent*/) const {
    // sourceRow already counts in the model's rows, so it needs no mapping here.
    return !m_problemsOnly || m_rows->HasProblems(sourceRow);
}

// ---- PreviewWindow ----

// Takes the dry run's entries into the window and hands it its events now and then.
class PreviewWindow::Listener final : public PreviewListener {
  public:
    // The clock starts with the listener, so the first events are handled after one full interval.
    explicit Listener(PreviewWindow& window) : m_window(window) { m_sincePump.start(); }

    void Planned(const PlannedChange& change) override {
        // The tally counts an entry at once while its row waits for ShowWaiting, which brings both
        // to the screen together.
        m_window.m_tally.Add(change);
        m_window.m_waiting.push_back(change);
    }

    void FolderEntered(const std::string& folder) override { m_window.m_walkFolder = folder; }

    // Called by the dry run; the returned flag asks it to stop. Rows and summary are updated
    // before processEvents so that the paint events show them. A Stop click handled in there is
    // already seen by the return below.
    bool Pump(std::size_t filesLooked) override {
        m_window.m_filesLooked = filesLooked;
        if (m_sincePump.elapsed() >= m_window.m_pumpInterval) {
            m_window.ShowWaiting();
            QCoreApplication::processEvents();
            // Restarted after the events, so the time spent handling them does not use up the next
            // interval.
            m_sincePump.restart();
        }
        return m_window.m_stopRequested;
    }

  private:
    PreviewWindow& m_window;
    QElapsedTimer m_sincePump;
};

PreviewWindow::PreviewWindow(SettingsSnapshot settings, QWidget* parent)
    : QDialog(parent),
      m_settings(std::move(settings)),
      m_model(new PreviewModel(this)),
      m_shown(new PreviewFilter(m_model, this)),
      m_pumpInterval(kPumpMilliseconds) {
    setWindowTitle(QStringLiteral("Preview"));
    CreateControls();
    // As large as the list wants, within the screen: a window larger than the screen would
    // be cut at its bottom.
    QSize size(1060, 580);
    // Without a parent the primary screen counts, and there may be none, in which case the size
    // stays as it is. On a screen with 1024 x 600 available, nine tenths are 922 x 540, so both
    // sides shrink; at 1920 x 1080 the 1060 x 580 fits unchanged.
    const QScreen* screen = parent != nullptr ? parent->screen() : QGuiApplication::primaryScreen();
    if (screen != nullptr) {
        size = size.boundedTo(screen->availableGeometry().size() * 0.9);
    }
    resize(size);
}

void PreviewWindow::CreateControls() {
    Summary = new QLabel(this);
    Summary->setTextFormat(Qt::PlainText);  // file names are never markup
    Summary->setWordWrap(true);
    Summary->setTextInteractionFlags(Qt::TextSelectableByMouse);

    CheckBox_ProblemsOnly = new QCheckBox(QStringLiteral("&Problems only"), this);
    CheckBox_ProblemsOnly->setToolTip(QStringLiteral("List only the files with a problem."));
    Button_NextProblem = new QPushButton(QStringLiteral("&Next problem"), this);
    Button_NextProblem->setToolTip(
        QStringLiteral("Select the next file with a problem below the selected one."));

    Label_Greyed = new QLabel(this);
    Label_Greyed->setTextFormat(Qt::PlainText);
    Label_Greyed->setWordWrap(true);
    Label_Greyed->setAccessibleName(QStringLiteral("Greyed rows"));
    Label_Greyed->hide();

    List = new QTableView(this);
    List->setModel(m_shown);
    // Run order until a header is clicked; a third click on it goes back to run order.
    List->horizontalHeader()->setSortIndicatorClearable(true);
    // Column -1 means no sorting. It has to be set before setSortingEnabled, which sorts at once
    // by the column the header indicates.
    List->horizontalHeader()->setSortIndicator(-1, Qt::AscendingOrder);
    List->setSortingEnabled(true);
    List->setSelectionBehavior(QAbstractItemView::SelectRows);
    List->setSelectionMode(QAbstractItemView::SingleSelection);
    List->setEditTriggers(QAbstractItemView::NoEditTriggers);
    List->setWordWrap(false);
    List->setTextElideMode(Qt::ElideMiddle);
    List->verticalHeader()->hide();
    // Fixed row heights and column widths: nothing is measured per row, however many.
    List->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    List->verticalHeader()->setDefaultSectionSize(List->fontMetrics().height() + 6);
    List->horizontalHeader()->setStretchLastSection(true);
    // The view does not take ownership of a delegate; List as its parent deletes it.
    List->setItemDelegateForColumn(PreviewModel::kProblems, new ElideAtEnd(List));
    // Five widths for six columns: the last one, the problems, stretches over the rest.
    const int widths[] = {210, 150, 150, 80, 100};
    for (int column = 0; column < static_cast<int>(std::size(widths)); ++column) {
        List->setColumnWidth(column, widths[column]);
    }

    DiffPane = new QPlainTextEdit(this);
    DiffPane->setReadOnly(true);
    DiffPane->setLineWrapMode(QPlainTextEdit::NoWrap);
    DiffPane->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    DiffPane->setPlaceholderText(
        QStringLiteral("Select a file with replacements to see its changed lines."));

    auto* splitter = new QSplitter(Qt::Vertical, this);
    splitter->addWidget(List);
    splitter->addWidget(DiffPane);
    splitter->setStretchFactor(0, 3);
    splitter->setStretchFactor(1, 2);

    Button_Apply = new QPushButton(QStringLiteral("&Apply"), this);
    Button_Apply->setToolTip(QStringLiteral("Run exactly what is previewed here."));
    Button_Stop = new QPushButton(QStringLiteral("&Stop"), this);
    Button_Stop->setToolTip(QStringLiteral("Stop the preview."));
    Button_Close = new QPushButton(QStringLiteral("&Close"), this);
    Button_Close->setToolTip(QStringLiteral("Close the preview without changing anything."));
    // Buttons in a dialog are auto-default unless told otherwise, and Enter would click one of
    // them. With both settings off, Enter cannot start Apply by accident.
    for (QPushButton* button : {Button_NextProblem, Button_Apply, Button_Stop, Button_Close}) {
        button->setAutoDefault(false);
        button->setDefault(false);
    }
    // Both start disabled: Start enables Stop for the time of the run and Apply after it.
    Button_Apply->setEnabled(false);
    Button_Stop->setEnabled(false);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(Button_Apply);
    buttons->addWidget(Button_Stop);
    buttons->addWidget(Button_Close);

    auto* problems = new QHBoxLayout;
    problems->addWidget(CheckBox_ProblemsOnly);
    problems->addWidget(Button_NextProblem);
    problems->addStretch(1);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(Summary);
    layout->addLayout(problems);
    layout->addWidget(Label_Greyed);
    layout->addWidget(splitter, 1);
    layout->addLayout(buttons);

    connect(Button_Apply, &QPushButton::clicked, this, &PreviewWindow::Button_ApplyClick);
    connect(Button_Stop, &QPushButton::clicked, this, &PreviewWindow::Button_StopClick);
    // Escape and the title bar's close button end in reject as well, so every way of closing meets
    // its check for a running preview.
    connect(Button_Close, &QPushButton::clicked, this, &PreviewWindow::reject);
    connect(CheckBox_ProblemsOnly, &QCheckBox::toggled, this,
            &PreviewWindow::CheckBox_ProblemsOnlyClick);
    connect(Button_NextProblem, &QPushButton::clicked, this,
            &PreviewWindow::Button_NextProblemClick);
    // Must follow setModel above, which gives the list a new selection model; a connection to the
    // earlier one would never fire.
    connect(List->selectionModel(), &QItemSelectionModel::currentRowChanged, this,
            &PreviewWindow::ListSelectionChange);
}

PreviewOutcome PreviewWindow::Start() {
    // The dry run is done once per window. A second call, even one from an event handled during
    // the run, returns m_outcome as it stands at that moment.
    if (m_started) {
        return m_outcome;
    }
    m_started = true;
    m_running = true;
    Button_Stop->setEnabled(true);
    m_clock.start();
    // Gives the first summary a folder to name before the walk reports one through FolderEntered.
    m_walkFolder = m_settings.startFolder;
    ShowSummary();
    Listener listener(*this);
    // The window journals its runs: a rewrite the journal could not keep is named.
    m_outcome = RunPreview(m_settings, listener, RunsFolder());
    // Cleared before ShowWaiting, which adds the rows left since the last Pump and then writes the
    // summary in its final form instead of "so far".
    m_running = false;
    ShowWaiting();
    Button_Stop->setEnabled(false);
    Button_Apply->setEnabled(true);
    // A close asked for during the run is carried out here, when RunPreview no longer needs the
    // window.
    if (m_closeAfterRun) {
        QDialog::reject();
    }
    return m_outcome;
}

void PreviewWindow::ShowWaiting() {
    // Append empties m_waiting, so no entry is listed twice.
    m_model->Append(m_waiting);
    ShowSummary();
}

void PreviewWindow::ShowSummary() {
    QString text = QString::fromStdString(SummaryLine(m_tally));
    const QString looked = QString::fromStdString(GroupedNumber(m_filesLooked));
    // The running case is tested first because m_outcome is not filled until RunPreview has
    // returned. A run that ended normally just gets its tally and a full stop.
    if (m_running) {
        text = QStringLiteral("Previewing, ") +
               QString::fromStdString(ElapsedText(m_clock.elapsed())) + QStringLiteral(": ") +
               looked + QStringLiteral(" files looked at. ") + text + QStringLiteral(" so far");
        text += m_walkFolder.empty() ? QStringLiteral(".")
                                     : QStringLiteral(", in ") + Decoded(m_walkFolder);
    } else if (m_outcome.end == RunEnd::kStopped) {
        // Apply still runs the whole run; the user should know it reaches further than the list.
        text = QStringLiteral("Stopped after ") + looked + QStringLiteral(" files. ") + text +
               QStringLiteral(" so far. Apply runs every file, also those not looked at yet.");
    } else if (m_outcome.end == RunEnd::kFailed) {
        text += QStringLiteral(". The preview ended with an error: ") + Decoded(m_outcome.error) +
                QLatin1Char(' ') + Decoded(m_outcome.errorPath);
    } else {
        text += QLatin1Char('.');
    }
    Summary->setText(text);

    // Asked anew on each update, since a later batch can bring the first row beyond the end. The
    // file and reason come from the tally, not from the list.
    const bool greyed = m_model->HasRowsBeyondTheRunsEnd();
    if (greyed) {
        QString why = QStringLiteral("Greyed rows are not reached: the run stops at ") +
                      Decoded(m_tally.firstEnd);
        if (!m_tally.endReason.empty()) {
            why += QStringLiteral(" (") + Decoded(m_tally.endReason) + QLatin1Char(')');
        }
        Label_Greyed->setText(why + QStringLiteral(" and changes no file after it."));
    }
    Label_Greyed->setVisible(greyed);
}

void PreviewWindow::Button_StopClick() {
    // Just a request: the dry run learns of it when Pump returns the flag.
    m_stopRequested = true;
}

void PreviewWindow::Button_ApplyClick() {
    // Events are handled while the dry run is on the stack, so an accept now would close the
    // window under it. Otherwise the dialog ends as accepted; nothing is changed here.
    if (m_running) {
        return;
    }
    accept();
}

void PreviewWindow::reject() {
    // Closing at once would end the dialog while Start is still on the stack and the listener
    // still writes to its members. Both flags are needed: one ends the dry run, the other makes
    // Start close the window.
    if (m_running) {
        // The dry run returns first; the window closes then.
        m_stopRequested = true;
        m_closeAfterRun = true;
        return;
    }
    QDialog::reject();
}

void PreviewWindow::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    // If Start is called directly before the timer fires, the timer's call finds m_started set and
    // does nothing more. As the timer's context, the window also cancels the call when it is
    // destroyed first.
    if (!m_started) {
        // From the window's own event loop, once it is on the screen.
        QTimer::singleShot(0, this, [this] { static_cast<void>(Start()); });
    }
}

// The model's row, not the view's: the two differ once the list is sorted or filtered. An invalid
// index maps to an invalid one, which gives -1.
int PreviewWindow::SelectedChange() const {
    const QModelIndex current = m_shown->mapToSource(List->currentIndex());
    return current.isValid() ? current.row() : -1;
}

void PreviewWindow::ListSelectionChange() {
    const int row = SelectedChange();
    // An empty pane shows its placeholder text.
    if (row < 0) {
        DiffPane->clear();
        return;
    }
    ShowDiff(DiffText(m_model->Change(row)));
}

void PreviewWindow::CheckBox_ProblemsOnlyClick() {
    m_shown->SetProblemsOnly(CheckBox_ProblemsOnly->isChecked());
    // Filtering may have taken the current row away, so the index is read after it. A row that is
    // still there is scrolled back into sight, as its position may have changed.
    if (List->currentIndex().isValid()) {
        List->scrollTo(List->currentIndex());
    }
}

// Searches in the order shown and wraps round: with 5 rows and row 3 current it looks at 4, 0, 1,
// 2 and 3. With no current row it starts at 0. The current row comes last, so a sole problem is
// selected again without a beep. An empty list skips the loop and with it the division by zero.
void PreviewWindow::Button_NextProblemClick() {
    const int rows = m_shown->rowCount();
    const int from = List->currentIndex().isValid() ? List->currentIndex().row() : -1;
    for (int step = 1; step <= rows; ++step) {
        const int row = (from + step) % rows;
        if (m_model->HasProblems(m_shown->mapToSource(m_shown->index(row, 0)).row())) {
            List->selectRow(row);
            List->scrollTo(m_shown->index(row, 0));
            List->setFocus(Qt::OtherFocusReason);
            return;
        }
    }
    QApplication::beep();
}

// The default, an invalid colour, tells ShowDiff to leave the line plain, as for unchanged lines.
QColor PreviewWindow::DiffLineBackground(QChar prefix) {
    switch (prefix.unicode()) {
        case '-':
            return {255, 220, 224};
        case '+':
            return {205, 255, 216};
        case '@':
            return {221, 236, 255};
        default:
            return {};
    }
}

void PreviewWindow::ShowDiff(const QString& diff) {
    DiffPane->clear();
    if (diff.isEmpty()) {
        return;
    }
    const QStringList lines = diff.split(QLatin1Char('\n'));
    // A final line break leaves an empty last piece that is no line: "a\nb\n" splits into three,
    // of which two are shown.
    const qsizetype count =
        lines.size() > 1 && lines.back().isEmpty() ? lines.size() - 1 : lines.size();
    QTextCursor cursor(DiffPane->document());
    // Groups all insertions into one edit, so the document is not updated line by line.
    cursor.beginEditBlock();
    // The formats of the still empty document, kept for every new block: a block inserted without
    // them would take over the colour of the line before.
    const QTextBlockFormat plainBlock = cursor.blockFormat();
    const QTextCharFormat plainText = cursor.charFormat();
    for (qsizetype i = 0; i < count; ++i) {
        const QString& line = lines[i];
        if (i > 0) {
            cursor.insertBlock(plainBlock, plainText);
        }
        // The file names above the hunks ("--- a", "+++ a") are no removed or added lines.
        const bool fileLine =
            line.startsWith(QStringLiteral("--- ")) || line.startsWith(QStringLiteral("+++ "));
        // The empty test comes first because front() needs at least one character.
        const QColor background =
            line.isEmpty() || fileLine ? QColor() : DiffLineBackground(line.front());
        if (!background.isValid()) {
            cursor.insertText(line, plainText);
            continue;
        }
        QTextBlockFormat block = plainBlock;
        block.setBackground(background);  // the whole width of the line
        cursor.setBlockFormat(block);
        QTextCharFormat text = plainText;
        text.setBackground(background);
        text.setForeground(kDiffLineText);
        cursor.insertText(line, text);
    }
    cursor.endEditBlock();
    // The text went in through a separate cursor; this puts the pane's own cursor, and with it the
    // view, at the top.
    DiffPane->moveCursor(QTextCursor::Start);
}

// Builds the diff from the file as it is now, not from the dry run's reading of it. Failures come
// back as a sentence for the pane, and an empty result means there is nothing to show.
QString PreviewWindow::DiffText(const PlannedChange& change) const {
    if (change.replacements == 0 || m_settings.contentSearch.empty()) {
        return QString();
    }
    DiffRequest request;
    request.search = m_settings.contentSearch;
    request.replacement = m_settings.contentReplacement;
    request.caseSensitive = m_settings.contentCaseSensitive;
    request.label = change.oldName;
    platform::Result<std::string> diff = std::string();
    try {
        // The run's own plan: a regular expression or further pairs replace as they did.
        const std::shared_ptr<const ReplacePlan> plan = MakeStepPlan(
            PlanStep::kContents, m_settings.contentSearch, m_settings.contentReplacement,
            m_settings.contentRegex, m_settings.moreContentPairs);
        // The request holds a bare pointer and `plan` dies with this block, so ContentDiff has to
        // be called inside it.
        request.plan = plan.get();
        diff = ContentDiff(JoinPath(change.folder, change.oldName), request);
    } catch (const std::exception& error) {  // PatternSyntaxError, PatternLimitError
        return QStringLiteral("The changes cannot be shown: ") + QString::fromUtf8(error.what());
    }
    // A failed read is checked before the text is touched, since a failed result holds none.
    if (!diff) {
        return QStringLiteral("The file cannot be read: ") +
               QString::fromStdString(diff.error().message());
    }
    // The dry run counted replacements here, so an empty diff means that the file has changed
    // since.
    if (diff->empty()) {
        return QStringLiteral("The text no longer occurs in the file.");
    }
    // The contents are bytes in the locale's encoding, as the search texts are.
    return QString::fromLocal8Bit(QByteArray::fromStdString(*diff));
}

}  // namespace quendal
