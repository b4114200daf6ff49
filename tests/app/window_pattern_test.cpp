// Regular expressions and counters from the window: runs and previews on real files, and the
// texts the run cannot use, which are refused before anything is touched.
#include <gmock/gmock.h>

#include <QApplication>
#include <QPalette>
#include <QTimer>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "app/preview_window.h"
#include "run/journal.h"
#include "tests/app/window_helpers.h"

namespace quendal::test {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;

using WindowPatternTest = WindowTest;

// The rows of a finished preview: old name, new name, replacements.
struct PreviewRow {
    std::string oldName;
    std::string newName;
    std::size_t replacements;
    // Lets ElementsAre compare whole rows.
    friend bool operator==(const PreviewRow&, const PreviewRow&) = default;
};

// Also false when the attributes cannot be read, for instance because the file is gone.
bool ReadOnly(const std::string& path) {
    const platform::Result<std::uint16_t> word = platform::ReadAttributes(path);
    return word.ok() && (*word & platform::kAttrReadOnly) != 0;
}

void WhenPreviewDone(PreviewWindow* preview, std::function<void()> action) {
    // Both conditions are needed: a preview that is not running may not have its changes ready to
    // apply yet, and the action clicks Apply.
    if (!preview->Running() && preview->Button_Apply->isEnabled()) {
        action();
        return;
    }
    // Looks again in 5 ms through the event loop, which leaves the preview free to go on working;
    // a waiting loop here would hold it up. The timer belongs to the preview, so the wait ends
    // with it.
    QTimer::singleShot(5, preview, [preview, action = std::move(action)]() mutable {
        WhenPreviewDone(preview, std::move(action));
    });
}

TEST_F(WindowPatternTest, RenamesWithGroupsAndCountersWithAndWithoutTheRegexBox) {
    struct Case {
        const char* what;
        const char* search;
        // A counter is written ${n:START:STEP:WIDTH}. With 1:1:3 the files get 001, 002 and so on;
        // with 10:5 they get 10 and 15, without padding.
        const char* replacement;
        bool regex;
        bool caseSensitive;
        // In byte order, as the names are sorted below: digits, then capitals, then small letters.
        std::vector<std::string> expected;  // the folder afterwards
    };
    // In the first case notes.txt does not match and uses up no number. In the third,
    // "${stem}$$$2[$0]" reads as the named group, a dollar sign, group 2 and the whole match in
    // brackets: IMG_0007 becomes IMG$0007[IMG_0007], and the .JPG outside the match stays.
    const Case cases[] = {
        {"groups and a padded counter, caseless",
         "^img_(\\d+)\\.jpg$",
         "trip-${n:1:1:3}-$1.jpg",
         true,
         false,
         {"notes.txt", "trip-001-0007.jpg", "trip-002-0042.jpg"}},
        {"case sensitive: the lower-case pattern finds nothing",
         "^img_(\\d+)\\.jpg$",
         "x$1",
         true,
         true,
         {"IMG_0007.JPG", "IMG_0042.JPG", "notes.txt"}},
        {"a named group, the whole match and a dollar",
         "^(?<stem>IMG)_(\\d+)",
         "${stem}$$$2[$0]",
         true,
         true,
         {"IMG$0007[IMG_0007].JPG", "IMG$0042[IMG_0042].JPG", "notes.txt"}},
        {"a literal text counts too, from START in steps of STEP",
         "IMG_",
         "${n:10:5}-",
         false,
         false,
         {"10-0007.JPG", "15-0042.JPG", "notes.txt"}},
        {"without the box a pattern is plain text",
         "^img_(\\d+)",
         "x",
         false,
         false,
         {"IMG_0007.JPG", "IMG_0042.JPG", "notes.txt"}},
    };
    int row = 0;
    for (const Case& c : cases) {
        // Each case gets its own folder, because the files renamed by the case before are still
        // there.
        const std::string folder = "case" + std::to_string(row++);
        // Written with 0042 before 0007, while the counter is expected to give 0007 the first
        // number: the numbering goes by name and not by the order of creation.
        for (const char* name : {"IMG_0042.JPG", "IMG_0007.JPG", "notes.txt"}) {
            dir.Write(folder + "/" + name, "photo");
        }
        window.Button_Again->click();
        window.Edit_Replace->setText(QString::fromUtf8(c.search));
        window.Edit_With->setText(QString::fromUtf8(c.replacement));
        window.CheckBox_Regex->setChecked(c.regex);
        window.CheckBox_Sensitive->setChecked(c.caseSensitive);
        LookIn(dir / folder);

        window.Button_Replace->click();

        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(dir / folder)) {
            names.push_back(entry.path().filename().string());
        }
        // A directory iterator promises no order, so the names are sorted before they are
        // compared.
        std::sort(names.begin(), names.end());
        EXPECT_THAT(names, ElementsAreArray(c.expected)) << c.what;
        EXPECT_TRUE(errorBoxes.empty()) << c.what;
    }
}

TEST_F(WindowPatternTest, ReplacesARegularExpressionInsideTheFiles) {
    struct Case {
        const char* what;
        const char* search;
        const char* replacement;
        bool regex;
        bool caseSensitive;
        const char* expected;
    };
    // The first two lines differ in the case of their first letter, which tells a caseless search
    // from a case-sensitive one.
    const char* const kText = "Version = \"1.2\"\nversion = \"3.4\"\nname = \"a\"\n";
    // Caseless, both version lines match and the replacement's own small "version" is put in: 1.2
    // becomes 1.9 and 3.4 becomes 3.9. Case sensitive, only the second line matches and its groups
    // swap to v4.3. In the third case (?m) lets ^ and $ match at each line, and \U to \E
    // upper-cases just the group, so "name" becomes "NAME". In the last the pattern is looked for
    // letter by letter, is not found, and the file stays as it was.
    const Case cases[] = {
        {"groups, caseless", "version = \"(\\d+)\\.(\\d+)\"", "version = \"$1.9\"", true, false,
         "version = \"1.9\"\nversion = \"3.9\"\nname = \"a\"\n"},
        {"case sensitive", "version = \"(\\d+)\\.(\\d+)\"", "v$2.$1", true, true,
         "Version = \"1.2\"\nv4.3\nname = \"a\"\n"},
        {"upper case of a group, line anchors", "(?m)^(\\w+) = \"a\"$", "\\U$1\\E: A", true, true,
         "Version = \"1.2\"\nversion = \"3.4\"\nNAME: A\n"},
        {"the box off: plain text", "\"(\\d+)\"", "x", false, false, kText},
    };
    int row = 0;
    for (const Case& c : cases) {
        const std::string file = dir.Write("case" + std::to_string(row++) + "/setup.cfg", kText);
        window.Button_Again->click();
        window.Edit_ReplaceInFile->setText(QString::fromUtf8(c.search));
        window.Edit_WithInFile->setText(QString::fromUtf8(c.replacement));
        window.CheckBox_RegexInFile->setChecked(c.regex);
        window.CheckBox_CaseSensitive->setChecked(c.caseSensitive);
        // The field takes a folder, so the file name is cut off at the last slash.
        LookIn(file.substr(0, file.rfind('/')));

        window.Button_Replace->click();

        EXPECT_EQ(ReadFile(file), c.expected) << c.what;
        EXPECT_TRUE(errorBoxes.empty()) << c.what;
    }
}

// A text the run cannot use, entered where a user would.
struct Invalid {
    const char* what;
    const char* nameSearch;
    const char* nameReplacement;
    bool nameRegex;
    const char* contentSearch;
    const char* contentReplacement;
    bool contentRegex;
    // A pointer to member, since the table exists before any window does; the test joins it to its
    // own window.
    QLineEdit* TForm_Quendal::*field;  // the field to be marked
    const char* words;                 // what the message says of it
    int cursor;                        // where the engine stopped, in characters
    const char* reason;                // part of the engine's reason
};

// The cursor counts characters, not UTF-8 bytes: in "é${n:x}" the counter starts at 1, although
// the é takes two bytes. An unclosed group is noticed at the end of the text, so "IMG_(\d+" gives
// 8, and "ab[z-a]" gives 5, just before the "a" that ends the range. In the last row file contents
// know no counters, so ${n} is taken for a named group.
const Invalid kInvalid[] = {
    {"an unclosed group", "IMG_(\\d+", "x", true, "", "", false, &TForm_Quendal::Edit_Replace,
     "the search text for names", 8, "missing closing parenthesis"},
    {"a group the pattern lacks", "(a)", "$2", true, "", "", false, &TForm_Quendal::Edit_With,
     "the replacement for names", 0, "no group 2"},
    {"a counter without its number", "(é)", "é${n:x}", true, "", "", false,
     &TForm_Quendal::Edit_With, "the replacement for names", 1, "invalid counter"},
    {"a reversed range in files", "", "", false, "ab[z-a]", "y", true,
     &TForm_Quendal::Edit_ReplaceInFile, "the search text in files", 5, "range out of order"},
    {"no counters in file contents", "a", "b", false, "(a)", "${n}", true,
     &TForm_Quendal::Edit_WithInFile, "the replacement in files", 0, "no group named n"},
};

// Sets every text and box that a row can differ in, so nothing is left over from the row before.
void Enter(TForm_Quendal& window, const Invalid& c) {
    window.Button_Again->click();
    window.Edit_Replace->setText(QString::fromUtf8(c.nameSearch));
    window.Edit_With->setText(QString::fromUtf8(c.nameReplacement));
    window.CheckBox_Regex->setChecked(c.nameRegex);
    window.Edit_ReplaceInFile->setText(QString::fromUtf8(c.contentSearch));
    window.Edit_WithInFile->setText(QString::fromUtf8(c.contentReplacement));
    window.CheckBox_RegexInFile->setChecked(c.contentRegex);
    // A run would change every file at least by these.
    window.SetCaseChoice(2);
    window.CheckBox_ReadOnly_Set->setChecked(true);
}

// True only when both signs are there: the property on the field, and a background that differs
// from the application's own palette.
bool LooksMarked(const QLineEdit* field) {
    return field->property("patternFault").toBool() &&
           field->palette().color(QPalette::Base) != QPalette().color(QPalette::Base);
}

TEST_F(WindowPatternTest, ATextTheRunCannotUseIsRefusedMarkedAndTouchesNothing) {
    dir.Write("a.txt", "ab a b");
    dir.Write("IMG_1.jpg", "a");
    LookIn(dir.Path());
    const std::vector<std::string> tree = dir.Tree();
    // Compared with the count at the start and not with zero, as the folder may already hold runs.
    // An equal count afterwards shows that the refused run left no journal.
    const std::size_t runsBefore = ListRuns(RunsFolder()).size();
    bool previewOpened = false;

    for (const Invalid& c : kInvalid) {
        Enter(window, c);
        errorBoxes.clear();
        QLineEdit* const field = window.*c.field;
        // Kept before the refusal puts the engine's reason into the tooltip, to check at the end
        // that the field's own hint comes back.
        const QString ownHint = field->toolTip();

        window.Button_Replace->click();

        EXPECT_EQ(dir.Tree(), tree) << c.what;
        EXPECT_EQ(ReadFile(dir / "a.txt"), "ab a b") << c.what;
        EXPECT_FALSE(ReadOnly(dir / "a.txt")) << c.what;
        EXPECT_EQ(ListRuns(RunsFolder()).size(), runsBefore) << c.what;
        ASSERT_EQ(errorBoxes.size(), 1u) << c.what;
        const std::string box = errorBoxes[0].toStdString();
        std::string words = c.words;
        // The message box begins a sentence with these words and the result line has them after a
        // colon, so only the box needs the capital.
        words[0] = static_cast<char>(std::toupper(words[0]));
        EXPECT_THAT(box, HasSubstr(words + " cannot be used:\ninvalid ")) << c.what;
        EXPECT_THAT(box, HasSubstr(c.reason)) << c.what;
        EXPECT_THAT(box, HasSubstr("Nothing was changed.")) << c.what;
        EXPECT_THAT(window.ResultLine().toStdString(),
                    HasSubstr(std::string("Nothing was changed: ") + c.words))
            << c.what;

        // The field is marked, shown and focused, the cursor where the engine stopped.
        EXPECT_TRUE(LooksMarked(field)) << c.what;
        EXPECT_EQ(window.Patterns().Marked(), field) << c.what;
        EXPECT_THAT(field->toolTip().toStdString(), HasSubstr(c.reason)) << c.what;
        // The marked field may be on a page other than the one showing, so the refusal has to
        // bring its page to the front.
        EXPECT_TRUE(window.PageControl_Quendal->currentWidget()->isAncestorOf(field)) << c.what;
        // Asks the window for its own focus widget, which does not depend on the window being the
        // active one.
        EXPECT_EQ(window.focusWidget(), field) << c.what;
        EXPECT_EQ(field->cursorPosition(), c.cursor) << c.what;
        for (QLineEdit* other : {window.Edit_Replace, window.Edit_With, window.Edit_ReplaceInFile,
                                 window.Edit_WithInFile}) {
            // Checks both directions at once: the field at fault is marked and the other three are
            // not.
            EXPECT_EQ(other == field, LooksMarked(other)) << c.what;
        }
        EXPECT_FALSE(window.Button_Stop->isEnabled()) << c.what;

        // Pre&view refuses it the same way: no preview opens.
        errorBoxes.clear();
        // A preview that opened would be closed by this from its own event loop.
        QTimer::singleShot(0, &context, [&previewOpened] {
            if (QWidget* modal = QApplication::activeModalWidget()) {
                previewOpened = true;
                modal->close();
            }
        });
        window.Button_Preview->click();
        // Runs the queued check now if no preview took it; otherwise it would still be waiting
        // when the next row starts.
        QApplication::processEvents();
        EXPECT_FALSE(previewOpened) << c.what;
        EXPECT_EQ(errorBoxes.size(), 1u) << c.what;
        EXPECT_TRUE(LooksMarked(field)) << c.what;

        // Emptied, the text is valid again: the mark and its hint go.
        field->clear();
        EXPECT_FALSE(LooksMarked(field)) << c.what;
        EXPECT_EQ(window.Patterns().Marked(), nullptr) << c.what;
        EXPECT_EQ(field->toolTip(), ownHint) << c.what;
    }
}

TEST_F(WindowPatternTest, TheMarkFollowsEditsUntilTheTextsCanBeUsed) {
    LookIn(dir.Path());
    window.Edit_Replace->setText("(a");
    window.CheckBox_Regex->setChecked(true);
    window.Button_Replace->click();
    ASSERT_TRUE(LooksMarked(window.Edit_Replace));

    window.Edit_Replace->setText("(ab");  // still open
    EXPECT_TRUE(LooksMarked(window.Edit_Replace));
    // The replacement is wrong too, but the search text still cannot be used and is reported
    // first, so the mark stays where it is.
    window.Edit_With->setText("$2");
    EXPECT_TRUE(LooksMarked(window.Edit_Replace));
    // The pattern now has one group, so "$2" is the first fault left and the mark moves to the
    // replacement.
    window.Edit_Replace->setText("(ab)");  // closed, but the replacement names group 2
    EXPECT_FALSE(LooksMarked(window.Edit_Replace));
    EXPECT_TRUE(LooksMarked(window.Edit_With));
    window.CheckBox_Regex->setChecked(false);  // plain text: "$2" is just text
    EXPECT_FALSE(LooksMarked(window.Edit_With));
    EXPECT_EQ(window.Patterns().Marked(), nullptr);

    // With no mark shown nothing is checked while typing.
    window.CheckBox_Regex->setChecked(true);
    // The texts are again the pair that was marked before the box was cleared, yet the mark does
    // not return by itself: it takes a refused run or preview to set it.
    EXPECT_FALSE(LooksMarked(window.Edit_With));
}

TEST_F(WindowPatternTest, ThePreviewShowsWhatTheRegularExpressionsDoAndApplyDoesIt) {
    // The three files cover three kinds of row: this one is only renamed, the next is renamed and
    // rewritten, and setup.cfg is only rewritten.
    dir.Write("IMG_0042.JPG", "no version");
    dir.Write("IMG_0007.JPG", "version = \"1.2\"\nrest\n");
    dir.Write("setup.cfg", "version = \"3.4\"\n");
    window.Edit_Replace->setText("^IMG_(\\d+)\\.JPG$");
    window.Edit_With->setText("trip-${n:1:1:3}-$1.jpg");
    window.CheckBox_Regex->setChecked(true);
    window.CheckBox_Sensitive->setChecked(true);
    window.Edit_ReplaceInFile->setText("version = \"(\\d+)\\.(\\d+)\"");
    // "$2.0" is group 2 followed by a plain ".0", so 1.2 becomes 1.2.0.
    window.Edit_WithInFile->setText("version = \"$1.$2.0\"");
    window.CheckBox_RegexInFile->setChecked(true);
    LookIn(dir.Path());

    std::vector<PreviewRow> rows;
    QString diff;
    // Must be set up before the preview is opened, because that click returns only once the
    // preview is closed. For the same reason `rows` and `diff` can be captured by reference.
    AnswerNextModal([&](QWidget* modal) {
        auto* preview = qobject_cast<PreviewWindow*>(modal);
        ASSERT_NE(preview, nullptr);
        // `preview` is captured by value: it is a local of the outer handler, which may have
        // returned by the time the polled action runs.
        WhenPreviewDone(preview, [&, preview] {
            for (int row = 0; row < preview->Model()->rowCount(); ++row) {
                const PlannedChange& change = preview->Model()->Change(row);
                // Copied out, since the checks come after the preview has closed.
                rows.push_back({change.oldName, change.newName, change.replacements});
            }
            for (int row = 0; row < preview->Model()->rowCount(); ++row) {
                // Finds the row by name, so that the selection does not depend on the order
                // checked separately below.
                if (preview->Model()->Change(row).oldName == "IMG_0007.JPG") {
                    preview->List->selectRow(row);  // run order: sorting is off
                }
            }
            // Selecting the row has already filled the pane, so its text can be read at once. It
            // has to be read before Apply, which ends the preview.
            diff = preview->DiffPane->toPlainText();
            preview->Button_Apply->click();
        });
    });
    window.Button_Preview->click();

    // The preview gives out the counters in the same order as the run, and a file that is only
    // rewritten appears with its old name as its new one.
    EXPECT_THAT(rows, ElementsAre(PreviewRow{"IMG_0007.JPG", "trip-001-0007.jpg", 1},
                                  PreviewRow{"IMG_0042.JPG", "trip-002-0042.jpg", 0},
                                  PreviewRow{"setup.cfg", "setup.cfg", 1}));
    EXPECT_THAT(diff.toStdString(), HasSubstr("-version = \"1.2\"\n+version = \"1.2.0\""));
    // The names and contents on disk are those the preview announced, so Apply made the same
    // changes.
    EXPECT_THAT(dir.Tree(), ElementsAre("setup.cfg", "trip-001-0007.jpg", "trip-002-0042.jpg"));
    EXPECT_EQ(ReadFile(dir / "trip-001-0007.jpg"), "version = \"1.2.0\"\nrest\n");
    EXPECT_EQ(ReadFile(dir / "setup.cfg"), "version = \"3.4.0\"\n");
    EXPECT_TRUE(errorBoxes.empty());
}

}  // namespace
}  // namespace quendal::test
