#include "app/preview_window.h"

#include <QApplication>
#include <QCoreApplication>
#include <QFile>
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QSplitter>
#include <QStyle>
#include <QStyledItemDelegate>
#include <QTimer>
#include <QVBoxLayout>

#include <utility>

#include "files/content_diff.h"
#include "files/listing.h"
#include "run/journal.h"
#include "run/run_summary.h"

namespace quendal {
namespace {

const QColor kProblemBackground(255, 226, 222);

QString Decoded(const std::string& bytes) {
    return QFile::decodeName(QByteArray::fromStdString(bytes));
}

QString Letters(const std::optional<std::uint16_t>& word) {
    return word ? QString::fromLatin1(AttributeLetters(*word)) : QStringLiteral("?");
}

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
    void initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const override {
        QStyledItemDelegate::initStyleOption(option, index);
        option->textElideMode = Qt::ElideRight;
    }
};

}  // namespace

// ---- PreviewModel ----

void PreviewModel::Append(std::vector<PlannedChange>& changes) {
    if (changes.empty()) {
        return;
    }
    const int first = static_cast<int>(m_rows.size());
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
    m_firstEnd = -1;
    endResetModel();
}

const PlannedChange& PreviewModel::Change(int row) const {
    return m_rows.at(static_cast<std::size_t>(row));
}

bool PreviewModel::BeyondTheRunsEnd(int row) const {
    return m_firstEnd >= 0 && row > m_firstEnd;
}

int PreviewModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(m_rows.size());
}

int PreviewModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : kColumns;
}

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
            if (BeyondTheRunsEnd(index.row())) {
                return QStringLiteral("The run stops before this file (see the problems above).");
            }
            return index.column() == kProblems || index.column() == kFolder
                       ? CellText(change, index.column())
                       : QVariant();
        case Qt::ForegroundRole:
            return BeyondTheRunsEnd(index.row())
                       ? QVariant(QApplication::palette().color(QPalette::Disabled, QPalette::Text))
                       : QVariant();
        case Qt::BackgroundRole:
            return change.problems.empty() ? QVariant() : QVariant(kProblemBackground);
        case Qt::DecorationRole:
            if (index.column() == kProblems && !change.problems.empty()) {
                return QApplication::style()->standardIcon(QStyle::SP_MessageBoxWarning);
            }
            return {};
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
    static const char* const titles[] = {"Folder",     "Name",         "New name",
                                         "Attributes", "Replacements", "Problems"};
    return section >= 0 && section < kColumns ? QString::fromLatin1(titles[section]) : QVariant();
}

// ---- PreviewWindow ----

// Takes the dry run's entries into the window and hands it its events now and then.
class PreviewWindow::Listener final : public PreviewListener {
  public:
    explicit Listener(PreviewWindow& window) : m_window(window) { m_sincePump.start(); }

    void Planned(const PlannedChange& change) override {
        m_window.m_tally.Add(change);
        m_window.m_waiting.push_back(change);
    }

    bool Pump(std::size_t filesLooked) override {
        m_window.m_filesLooked = filesLooked;
        if (m_sincePump.elapsed() >= m_window.m_pumpInterval) {
            m_window.ShowWaiting();
            QCoreApplication::processEvents();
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
      m_pumpInterval(kPumpMilliseconds) {
    setWindowTitle(QStringLiteral("Preview"));
    CreateControls();
    resize(1060, 580);
}

void PreviewWindow::CreateControls() {
    Summary = new QLabel(this);
    Summary->setTextInteractionFlags(Qt::TextSelectableByMouse);

    List = new QTableView(this);
    List->setModel(m_model);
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
    List->setItemDelegateForColumn(PreviewModel::kProblems, new ElideAtEnd(List));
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
    for (QPushButton* button : {Button_Apply, Button_Stop, Button_Close}) {
        button->setAutoDefault(false);
        button->setDefault(false);
    }
    Button_Apply->setEnabled(false);
    Button_Stop->setEnabled(false);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(Button_Apply);
    buttons->addWidget(Button_Stop);
    buttons->addWidget(Button_Close);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(Summary);
    layout->addWidget(splitter, 1);
    layout->addLayout(buttons);

    connect(Button_Apply, &QPushButton::clicked, this, &PreviewWindow::Button_ApplyClick);
    connect(Button_Stop, &QPushButton::clicked, this, &PreviewWindow::Button_StopClick);
    connect(Button_Close, &QPushButton::clicked, this, &PreviewWindow::reject);
    connect(List->selectionModel(), &QItemSelectionModel::currentRowChanged, this,
            &PreviewWindow::ListSelectionChange);
}

PreviewOutcome PreviewWindow::Start() {
    if (m_started) {
        return m_outcome;
    }
    m_started = true;
    m_running = true;
    Button_Stop->setEnabled(true);
    ShowSummary();
    Listener listener(*this);
    // The window journals its runs: a rewrite the journal could not keep is named.
    m_outcome = RunPreview(m_settings, listener, RunsFolder());
    m_running = false;
    ShowWaiting();
    Button_Stop->setEnabled(false);
    Button_Apply->setEnabled(true);
    if (m_closeAfterRun) {
        QDialog::reject();
    }
    return m_outcome;
}

void PreviewWindow::ShowWaiting() {
    m_model->Append(m_waiting);
    ShowSummary();
}

void PreviewWindow::ShowSummary() {
    QString text = QString::fromStdString(SummaryLine(m_tally));
    const QString looked = QString::fromStdString(GroupedNumber(m_filesLooked));
    if (m_running) {
        text = QStringLiteral("Previewing: ") + looked + QStringLiteral(" files looked at. ") +
               text + QStringLiteral(" so far.");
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
}

void PreviewWindow::Button_StopClick() {
    m_stopRequested = true;
}

void PreviewWindow::Button_ApplyClick() {
    if (m_running) {
        return;
    }
    accept();
}

void PreviewWindow::reject() {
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
    if (!m_started) {
        // From the window's own event loop, once it is on the screen.
        QTimer::singleShot(0, this, [this] { static_cast<void>(Start()); });
    }
}

void PreviewWindow::ListSelectionChange() {
    const QModelIndex current = List->currentIndex();
    if (!current.isValid()) {
        DiffPane->clear();
        return;
    }
    DiffPane->setPlainText(DiffText(m_model->Change(current.row())));
}

QString PreviewWindow::DiffText(const PlannedChange& change) const {
    if (change.replacements == 0 || m_settings.contentSearch.empty()) {
        return QString();
    }
    DiffRequest request;
    request.search = m_settings.contentSearch;
    request.replacement = m_settings.contentReplacement;
    request.caseSensitive = m_settings.contentCaseSensitive;
    request.label = change.oldName;
    const platform::Result<std::string> diff =
        ContentDiff(JoinPath(change.folder, change.oldName), request);
    if (!diff) {
        return QStringLiteral("The file cannot be read: ") +
               QString::fromStdString(diff.error().message());
    }
    if (diff->empty()) {
        return QStringLiteral("The text no longer occurs in the file.");
    }
    // The contents are bytes in the locale's encoding, as the search texts are.
    return QString::fromLocal8Bit(QByteArray::fromStdString(*diff));
}

}  // namespace quendal
