// The window's side of patterns: a search or replacement text the run cannot use is
// refused before anything is touched; the field that holds it is marked, and the reason is
// told in the engine's words (where it stopped, and why).
#pragma once

#include <QCheckBox>
#include <QLineEdit>
#include <QObject>
#include <QString>
#include <QTabWidget>

#include <functional>
#include <optional>

#include "run/plans.h"

namespace quendal {

// The field of a fault in the user's words: "the search text for names", "the replacement
// for names", "the search text in files", "the replacement in files".
[[nodiscard]] QString PatternFieldName(const PlanFault& fault);

// The error box's text: the field, the engine's message, and that nothing was changed:
//   "The search text for names cannot be used:\ninvalid regular expression at offset 3:
//    missing closing parenthesis.\nNothing was changed."
[[nodiscard]] QString PatternFaultBoxText(const PlanFault& fault);

// The result line's text: "Nothing was changed: the search text for names cannot be used:
// invalid regular expression at offset 3: missing closing parenthesis".
[[nodiscard]] QString PatternFaultLine(const PlanFault& fault);

// Marks the pattern field a fault names, and keeps the mark while the fault lasts.
//
// Rules:
// - A marked field has a light red background, the field and the engine's message in its
//   hint (after its own hint) and as its accessible description, and the property "patternFault"
//   set to true; every other field is unmarked.
// - Once a field is marked, every edit of a pattern field and every click on a regular
//   expression box checks again: the mark moves to the field the fault is in now, and goes
//   when there is none. Nothing is checked while no field is marked.
class PatternMarks final : public QObject {
    Q_OBJECT

  public:
    // The controls of one step: its search and replacement fields and its box.
    struct Fields {
        QLineEdit* search;
        QLineEdit* replacement;
        QCheckBox* regex;
    };
    // Finds the fault of the patterns as they are now (FindPlanFault on the window).
    using Check = std::function<std::optional<PlanFault>()>;

    PatternMarks(QTabWidget* tabs, Fields names, Fields contents, Check check,
                 QObject* parent = nullptr);

    // Marks the field of `fault` and unmarks the others; none unmarks every field. With
    // `reveal`, the field's tab is shown, the field gets the focus and the cursor stands
    // where the engine stopped.
    void Show(const std::optional<PlanFault>& fault, bool reveal);

    // The field a fault is in.
    [[nodiscard]] QLineEdit* FieldOf(const PlanFault& fault) const;
    // The marked field; null when none is.
    [[nodiscard]] QLineEdit* Marked() const { return m_marked; }

  private:
    void CheckAgain();
    void Mark(QLineEdit* field, const PlanFault& fault);
    void Unmark(QLineEdit* field);
    // Shows `field`'s tab, focuses it and puts the cursor at the byte `offset` of its text.
    void Reveal(QLineEdit* field, PlanStep step, std::size_t offset);

    QTabWidget* m_tabs;
    Fields m_names;
    Fields m_contents;
    Check m_check;
    QLineEdit* m_marked = nullptr;
    QString m_markedHint;  // the marked field's own hint, given back when it is unmarked
};

}  // namespace quendal
