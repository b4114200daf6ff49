/*
 * Puts a pattern fault into words and marks the one line edit that holds it. The text functions
 * read the fault's step, side and message; FieldOf maps the same step and side to one of four
 * fields. Show moves the mark there, and edits or box clicks come back through CheckAgain, which
 * asks m_check for the present fault and hands it to Show. A single field is marked at a time,
 * since m_markedHint can keep one original hint.
 */
#include "app/pattern_marks.h"

#include <QFile>
#include <QPalette>

#include <algorithm>
#include <string>

namespace quendal {
namespace {

constexpr const char* kFaultProperty = "patternFault";

// A field's text as the run reads it: names in the file name encoding, contents in the
// locale's (see TForm_Quendal).
QByteArray Bytes(const QString& text, PlanStep step) {
    return step == PlanStep::kNames ? QFile::encodeName(text) : text.toLocal8Bit();
}

// The inverse of Bytes: both must choose the same encoding for a step, or Reveal would miscount
// characters.
QString Decoded(const QByteArray& bytes, PlanStep step) {
    return step == PlanStep::kNames ? QFile::decodeName(bytes) : QString::fromLocal8Bit(bytes);
}

}  // namespace

QString PatternFieldName(const PlanFault& fault) {
    const bool names = fault.step == PlanStep::kNames;
    if (fault.inReplacement) {
        return names ? QStringLiteral("the replacement for names")
                     : QStringLiteral("the replacement in files");
    }
    return names ? QStringLiteral("the search text for names")
                 : QStringLiteral("the search text in files");
}

QString PatternFaultBoxText(const PlanFault& fault) {
    QString field = PatternFieldName(fault);
    // The first character exists, as PatternFieldName returns one of four non-empty texts.
    field[0] = field[0].toUpper();
    return field + QStringLiteral(" cannot be used:\n") + QString::fromUtf8(fault.message) +
           QStringLiteral(".\nNothing was changed.");
}

QString PatternFaultLine(const PlanFault& fault) {
    return QStringLiteral("Nothing was changed: ") + PatternFieldName(fault) +
           QStringLiteral(" cannot be used: ") + QString::fromUtf8(fault.message);
}

PatternMarks::PatternMarks(QTabWidget* tabs, Fields names, Fields contents, Check check,
                           QObject* parent)
    : QObject(parent),
      m_tabs(tabs),
      m_names(names),
      m_contents(contents),
      m_check(std::move(check)) {
    for (const Fields& step : {m_names, m_contents}) {
        connect(step.search, &QLineEdit::textChanged, this, &PatternMarks::CheckAgain);
        connect(step.replacement, &QLineEdit::textChanged, this, &PatternMarks::CheckAgain);
        connect(step.regex, &QCheckBox::toggled, this, &PatternMarks::CheckAgain);
    }
}

QLineEdit* PatternMarks::FieldOf(const PlanFault& fault) const {
    const Fields& step = fault.step == PlanStep::kNames ? m_names : m_contents;
    return fault.inReplacement ? step.replacement : step.search;
}

void PatternMarks::Show(const std::optional<PlanFault>& fault, bool reveal) {
    QLineEdit* const field = fault ? FieldOf(*fault) : nullptr;
    // The old mark goes before Mark runs, because Mark overwrites m_markedHint. When the fault
    // stays in the same field, Mark just refreshes the message.
    if (m_marked != nullptr && m_marked != field) {
        Unmark(m_marked);
    }
    if (field == nullptr) {
        return;
    }
    Mark(field, *fault);
    if (reveal) {
        Reveal(field, fault->step, fault->offset);
    }
}

void PatternMarks::CheckAgain() {
    if (m_marked != nullptr) {
        Show(m_check(), false);
    }
}

void PatternMarks::Mark(QLineEdit* field, const PlanFault& fault) {
    // A field marked again already carries the fault in its tooltip; reading that as its own hint
    // would pile up messages.
    if (m_marked != field) {
        m_markedHint = field->toolTip();
        m_marked = field;
    }
    QPalette palette = field->palette();
    palette.setColor(QPalette::Base, QColor(0xFF, 0xD6, 0xD6));
    field->setPalette(palette);
    field->setProperty(kFaultProperty, true);
    // Sections 0 to 1 are the first two lines, so "Nothing was changed." stays out of the hint.
    const QString why = PatternFaultBoxText(fault).section(QLatin1Char('\n'), 0, 1);
    field->setToolTip(m_markedHint.isEmpty() ? why : m_markedHint + QStringLiteral("\n\n") + why);
    field->setAccessibleDescription(why);
}

void PatternMarks::Unmark(QLineEdit* field) {
    // An empty palette drops the field's own colours, so it inherits the usual ones again.
    field->setPalette(QPalette());
    field->setProperty(kFaultProperty, false);
    field->setToolTip(m_markedHint);
    field->setAccessibleDescription(QString());
    m_marked = nullptr;
    m_markedHint.clear();
}

void PatternMarks::Reveal(QLineEdit* field, PlanStep step, std::size_t offset) {
    for (int i = 0; i < m_tabs->count(); ++i) {
        if (m_tabs->widget(i)->isAncestorOf(field)) {
            m_tabs->setCurrentIndex(i);  // after the tab's own focus rule
        }
    }
    field->setFocus(Qt::OtherFocusReason);
    const QByteArray bytes = Bytes(field->text(), step);
    const auto at = static_cast<qsizetype>(std::min<std::size_t>(offset, bytes.size()));
    // The offset counts bytes, the cursor characters. In UTF-8, offset 3 in "éa(" leaves the bytes
    // of "éa", so the cursor goes to position 2.
    field->setCursorPosition(static_cast<int>(Decoded(bytes.left(at), step).size()));
}

}  // namespace quendal
