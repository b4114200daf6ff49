// Draws the real windows to PNG files, for the README and for checking the layout:
//   quendal-screenshot OUTPUT_FOLDER
// writes main-<tab>.png for each tab at the drawn size, main-wide.png widened by 160
// pixels, main-example.png with the fields of a typical run over an example folder of
// notes filled in, main-attributes-keyboard.png with the focus moved into the attribute
// grid by keyboard, about.png, and the modal windows: picker.png, root-question.png,
// error-box.png and about-address.png (the link's address when no browser starts), and
// preview.png: the preview of a run over a folder of reports, a problem among its rows and
// a selected file's changes below them, coloured; preview-problems.png: the same list with
// "Problems only" and "Next problem" pressed. Then a real run and its undo over a second
// example folder, with runs journaled beside it: main-result.png (the result line after
// the run; main-running.png while it goes), undo-question.png, main-undoing.png (while the
// undo goes), main-undone.png, and, after a file was changed behind the run's back,
// undo-skipped.png and main-undone-skipped.png. Last, regular expressions and counters over
// a folder of photos: main-regex-name.png and main-regex-files.png (both "Regular
// expression" boxes checked), hint-counters.png (the name replacement's hint),
// preview-regex.png (new names numbered by a counter, a content change from groups),
// main-counter-result.png (after that run), and an invalid pattern: pattern-error-box.png
// and main-invalid-pattern.png (its field marked).
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QIcon>
#include <QMessageBox>
#include <QPixmap>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QToolTip>

#include <cstdio>
#include <functional>
#include <utility>

#include "app/about_window.h"
#include "app/main_window.h"
#include "app/message_boxes.h"
#include "app/preview_window.h"

namespace {

bool Save(QWidget& window, const QString& folder, const QString& name) {
    window.repaint();
    QApplication::processEvents();
    const QString path = QDir(folder).filePath(name);
    if (!window.grab().save(path)) {
        std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
        return false;
    }
    std::printf("%s\n", qPrintable(path));
    return true;
}

// Saves the next modal window once it shows, then closes it.
void SaveNextModal(const QString& folder, const QString& name, bool& ok) {
    QTimer::singleShot(300, qApp, [folder, name, &ok] {
        QWidget* modal = QApplication::activeModalWidget();
        if (modal == nullptr) {
            ok = false;
            return;
        }
        ok = Save(*modal, folder, name) && ok;
        modal->close();
    });
}

// A folder of notes like a user's, for the example run: <temp>/quendal-example/Documents/
// notes with a few text files. Removed again by the returned guard's owner.
QString MakeExampleFolder() {
    const QString root = QDir(QDir::tempPath()).filePath(QStringLiteral("quendal-example"));
    const QString notes = root + QStringLiteral("/Documents/notes");
    QDir().mkpath(notes);
    for (const char* name : {"old copy.txt", "draft copy.txt", "todo.txt"}) {
        QFile file(QDir(notes).filePath(QString::fromLatin1(name)));
        // The example files only need names; one that cannot be made is missing from the picture.
        static_cast<void>(file.open(QIODevice::WriteOnly));
    }
    return notes;
}

// A folder of reports for the preview: names to rename, one of them taken already, and
// contents with a year to replace.
QString MakeReportsFolder() {
    const QString reports =
        QDir(QDir::tempPath()).filePath(QStringLiteral("quendal-example/Documents/reports"));
    QDir().mkpath(reports);
    const std::pair<const char*, const char*> files[] = {
        {"budget copy.txt",
         "Budget 2025\n\nRent: 1 200\nTravel: 300\nBooks: 80\nTotal for "
         "2025: 1 580\n"},
        {"minutes copy.txt", "Minutes of the meeting\nNext meeting: March 2025\n"},
        {"minutes final.txt", "Minutes, final\n"},
        {"plan copy.txt", "Plan\n"},
        {"report copy.txt", "Report for 2025\n"},
        {"report final.txt", "Report, final\n"},
        {"todo.txt", "- file the 2025 taxes\n- call Anna\n"},
    };
    for (const auto& [name, contents] : files) {
        QFile file(QDir(reports).filePath(QString::fromLatin1(name)));
        if (file.open(QIODevice::WriteOnly)) {
            file.write(contents);
        }
    }
    return reports;
}

// Saves the preview once its dry run has ended, with the first rewritten file selected,
// then closes it.
void SavePreviewWhenDone(const QString& folder, bool& ok) {
    QTimer::singleShot(200, qApp, [folder, &ok] {
        auto* preview = qobject_cast<quendal::PreviewWindow*>(QApplication::activeModalWidget());
        if (preview == nullptr) {
            ok = false;
            return;
        }
        if (preview->Running()) {
            SavePreviewWhenDone(folder, ok);
            return;
        }
        for (int row = 0; row < preview->Model()->rowCount(); ++row) {
            if (preview->Model()->Change(row).replacements > 0) {
                preview->List->selectRow(row);
                break;
            }
        }
        ok = Save(*preview, folder, QStringLiteral("preview.png")) && ok;
        preview->CheckBox_ProblemsOnly->click();
        preview->Button_NextProblem->click();
        ok = Save(*preview, folder, QStringLiteral("preview-problems.png")) && ok;
        preview->close();
    });
}

// Saves the next modal message box once it shows, then presses its `answer` button.
void SaveNextModalAndAnswer(const QString& folder, const QString& name,
                            QMessageBox::StandardButton answer, bool& ok) {
    QTimer::singleShot(300, qApp, [folder, name, answer, &ok] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (box == nullptr || box->button(answer) == nullptr) {
            ok = false;
            if (QWidget* modal = QApplication::activeModalWidget()) {
                modal->close();
            }
            return;
        }
        ok = Save(*box, folder, name) && ok;
        box->button(answer)->click();
    });
}

void WriteText(const QString& path, const QByteArray& text) {
    QFile file(path);
    // A file that cannot be written is missing from the picture, which shows it.
    if (file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        static_cast<void>(file.write(text));
    }
}

// The window while one long file's contents are rewritten: its progress tells how far.
void SaveLongRewrite(quendal::TForm_Quendal& main, const QString& folder, bool& ok) {
    const QString root = QDir(QDir::tempPath()).filePath(QStringLiteral("quendal-long-example"));
    QDir().mkpath(root);
    QByteArray contents(12 << 20, 'x');
    contents.replace(contents.size() / 2, 5, "draft");
    WriteText(QDir(root).filePath(QStringLiteral("archive.iso")), contents);
    main.Button_AgainClick();
    main.Edit_ReplaceInFile->setText(QStringLiteral("draft"));
    main.Edit_WithInFile->setText(QStringLiteral("final"));
    main.Edit_Lookin->setText(root);
    main.PageControl_Quendal->setCurrentWidget(main.TabSheet_ReplaceInFiles);
    main.SetProgressInterval(0);
    bool saved = false;
    const QMetaObject::Connection shot = QObject::connect(
        &main.Runner(), &quendal::RunController::Progress, [&](const QString& line) {
            if (!saved && line.contains(QStringLiteral(": 41 %"))) {
                saved = true;
                ok = Save(main, folder, QStringLiteral("main-long-file.png")) && ok;
            }
        });
    main.Button_ReplaceClick();
    QObject::disconnect(shot);
    main.SetProgressInterval(250);
    main.PageControl_Quendal->setCurrentIndex(0);
    ok = saved && ok;
    QDir(root).removeRecursively();
}

// A run over a few reports (upper-case names, "draft" becomes "final" inside), its undo,
// then the same again with one file edited behind the run's back, which the undo skips.
void SaveRunAndUndo(quendal::TForm_Quendal& main, const QString& folder, bool& ok) {
    const QString root = QDir(QDir::tempPath()).filePath(QStringLiteral("quendal-undo-example"));
    const QString reports = root + QStringLiteral("/reports");
    QDir().mkpath(reports);
    for (const char* name : {"q1 summary.txt", "q2 summary.txt", "q3 summary.txt", "notes.txt"}) {
        WriteText(QDir(reports).filePath(QString::fromLatin1(name)), "draft of the report\n");
    }
    main.SetRunsFolder(QFile::encodeName(root + QStringLiteral("/state/runs")).toStdString());
    main.Button_AgainClick();
    main.Edit_Named->setText(QStringLiteral("*.txt"));
    main.SetCaseChoice(2);
    main.Edit_ReplaceInFile->setText(QStringLiteral("draft"));
    main.Edit_WithInFile->setText(QStringLiteral("final"));
    main.Edit_Lookin->setText(reports);
    main.PageControl_Quendal->setCurrentIndex(0);

    // The window while the run goes, and while its undo goes: the result line shows their
    // progress (the picture is taken once the line shows `progress`).
    main.SetProgressInterval(0);
    const auto saveWhenShown = [&](const QString& progress, const QString& name, bool& saved) {
        return QObject::connect(&main.Runner(), &quendal::RunController::Progress,
                                [&main, &folder, &ok, &saved, progress, name](const QString& line) {
                                    if (!saved && line.contains(progress)) {
                                        saved = true;
                                        ok = Save(main, folder, name) && ok;
                                    }
                                });
    };
    bool running = false;
    QMetaObject::Connection shot =
        saveWhenShown(QStringLiteral(": 2 files, "), QStringLiteral("main-running.png"), running);
    main.Button_ReplaceClick();
    QObject::disconnect(shot);
    ok = running && ok;
    ok = Save(main, folder, QStringLiteral("main-result.png")) && ok;
    SaveNextModalAndAnswer(folder, QStringLiteral("undo-question.png"), QMessageBox::Yes, ok);
    bool undoing = false;
    shot = saveWhenShown(QStringLiteral(": 3 of 8 changes taken back"),
                         QStringLiteral("main-undoing.png"), undoing);
    main.Button_UndoClick();
    QObject::disconnect(shot);
    main.SetProgressInterval(250);
    ok = undoing && ok;
    ok = Save(main, folder, QStringLiteral("main-undone.png")) && ok;

    main.Button_ReplaceClick();
    WriteText(QDir(reports).filePath(QStringLiteral("Q2 SUMMARY.TXT")), "edited since\n");
    SaveNextModalAndAnswer(folder, QStringLiteral("undo-question-2.png"), QMessageBox::Yes, ok);
    QTimer::singleShot(600, qApp, [folder, &ok] {
        if (QWidget* modal = QApplication::activeModalWidget()) {
            // Opens the list of what was skipped before the picture is taken.
            for (QAbstractButton* button : modal->findChildren<QAbstractButton*>()) {
                if (button->text().contains(QStringLiteral("Details"))) {
                    button->click();
                }
            }
        }
        SaveNextModalAndAnswer(folder, QStringLiteral("undo-skipped.png"), QMessageBox::Ok, ok);
    });
    main.Button_UndoClick();
    ok = Save(main, folder, QStringLiteral("main-undone-skipped.png")) && ok;

    QDir(root).removeRecursively();
}

// Saves the hint `widget` shows, as the pointer resting on it would show it.
void SaveHint(QWidget* widget, const QString& folder, const QString& name, bool& ok) {
    QToolTip::showText(widget->mapToGlobal(QPoint(4, widget->height())), widget->toolTip(), widget);
    QApplication::processEvents();
    QWidget* tip = nullptr;
    for (QWidget* top : QApplication::topLevelWidgets()) {
        if (top->isVisible() && top->inherits("QTipLabel")) {
            tip = top;
        }
    }
    ok = tip != nullptr && Save(*tip, folder, name) && ok;
    QToolTip::hideText();
}

// Saves the preview once its dry run has ended, with the row of `selected` chosen, then
// closes it.
void SavePreviewOf(const QString& selected, const QString& folder, const QString& name, bool& ok) {
    QTimer::singleShot(200, qApp, [selected, folder, name, &ok] {
        auto* preview = qobject_cast<quendal::PreviewWindow*>(QApplication::activeModalWidget());
        if (preview == nullptr) {
            ok = false;
            return;
        }
        if (preview->Running()) {
            SavePreviewOf(selected, folder, name, ok);
            return;
        }
        for (int row = 0; row < preview->Model()->rowCount(); ++row) {
            if (QString::fromStdString(preview->Model()->Change(row).oldName) == selected) {
                preview->List->selectRow(row);
            }
        }
        ok = Save(*preview, folder, name) && ok;
        preview->close();
    });
}

// Regular expressions and counters over a folder of photos from a trip: the boxes, the
// hint, the preview, the run, and a pattern the engine refuses.
void SavePatterns(const QString& folder, bool& ok) {
    const QString root = QDir(QDir::tempPath()).filePath(QStringLiteral("quendal-trip-example"));
    const QString photos = root + QStringLiteral("/Pictures/2026 trip");
    QDir().mkpath(photos);
    for (const char* name : {"IMG_0412.JPG", "IMG_0413.JPG", "IMG_0420.jpeg", "IMG_0431.JPG"}) {
        WriteText(QDir(photos).filePath(QString::fromLatin1(name)), "(a photo)");
    }
    WriteText(QDir(photos).filePath(QStringLiteral("album.txt")),
              "title = \"Trip\"\nversion = \"1.2\"\nphotos = 4\n");
    // A window of its own, widened so that the fields show the whole patterns.
    quendal::TForm_Quendal main;
    main.SetRunsFolder(QFile::encodeName(root + QStringLiteral("/state/runs")).toStdString());
    main.show();
    main.resize(main.minimumWidth() + 160, main.height());
    QApplication::processEvents();
    main.Edit_Replace->setText(QStringLiteral("^IMG_(\\d+)\\.jpe?g$"));
    main.Edit_With->setText(QStringLiteral("2026-trip-${n:1:1:3}.jpg"));
    main.CheckBox_Regex->setChecked(true);
    main.Edit_Lookin->setText(photos);
    main.Edit_ReplaceInFile->setText(QStringLiteral("version = \"(\\d+)\\.(\\d+)\""));
    main.Edit_WithInFile->setText(QStringLiteral("version = \"$1.3\""));
    main.CheckBox_RegexInFile->setChecked(true);
    main.PageControl_Quendal->setCurrentWidget(main.TabSheet_NameLocation);
    ok = Save(main, folder, QStringLiteral("main-regex-name.png")) && ok;
    SaveHint(main.Edit_With, folder, QStringLiteral("hint-counters.png"), ok);
    main.PageControl_Quendal->setCurrentWidget(main.TabSheet_ReplaceInFiles);
    ok = Save(main, folder, QStringLiteral("main-regex-files.png")) && ok;

    SavePreviewOf(QStringLiteral("album.txt"), folder, QStringLiteral("preview-regex.png"), ok);
    main.Button_PreviewClick();
    main.Button_ReplaceClick();
    main.PageControl_Quendal->setCurrentWidget(main.TabSheet_NameLocation);
    ok = Save(main, folder, QStringLiteral("main-counter-result.png")) && ok;

    // A group left open: refused before anything is touched, its field marked.
    main.Edit_Replace->setText(QStringLiteral("^IMG_(\\d+\\.jpe?g$"));
    SaveNextModal(folder, QStringLiteral("pattern-error-box.png"), ok);
    main.Button_ReplaceClick();
    ok = Save(main, folder, QStringLiteral("main-invalid-pattern.png")) && ok;

    main.close();
    QDir(root).removeRecursively();
}

}  // namespace

int main(int argc, char* argv[]) {
    QApplication application(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Quendal"));
    QApplication::setWindowIcon(QIcon(QStringLiteral(":/quendal/quendal.png")));
    if (argc != 2) {
        std::fprintf(stderr, "usage: quendal-screenshot OUTPUT_FOLDER\n");
        return 2;
    }
    // Absolute now: the main window moves the current directory.
    const QString folder = QDir(QString::fromLocal8Bit(argv[1])).absolutePath();
    QDir().mkpath(folder);

    quendal::TForm_Quendal main;
    quendal::TForm_About about;
    main.show();
    QApplication::processEvents();

    const char* tabs[] = {"name", "attributes", "case", "replace-in-files"};
    bool ok = true;
    for (int i = 0; i < main.PageControl_Quendal->count(); ++i) {
        main.PageControl_Quendal->setCurrentIndex(i);
        ok = Save(main, folder, QStringLiteral("main-%1.png").arg(QLatin1String(tabs[i]))) && ok;
    }

    main.PageControl_Quendal->setCurrentIndex(0);
    main.resize(main.width() + 160, main.height());
    ok = Save(main, folder, QStringLiteral("main-wide.png")) && ok;
    main.resize(main.minimumWidth(), main.height());

    const QString notes = MakeExampleFolder();
    main.Edit_Named->setText(QStringLiteral("*.txt"));
    main.Edit_Replace->setText(QStringLiteral("copy"));
    main.Edit_With->setText(QStringLiteral("final"));
    main.Edit_Lookin->setText(notes);
    ok = Save(main, folder, QStringLiteral("main-example.png")) && ok;

    // Alt+H goes to Hidden's Set box, Right to its Clear box, Space ticks that one.
    main.activateWindow();
    // Without a window manager the window may never be "active"; the keys still reach it.
    static_cast<void>(QTest::qWaitForWindowActive(&main));
    main.PageControl_Quendal->setCurrentWidget(main.TabSheet_Attributes);
    QTest::keyClick(&main, Qt::Key_H, Qt::AltModifier);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Right);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Space);
    ok = Save(main, folder, QStringLiteral("main-attributes-keyboard.png")) && ok;
    main.PageControl_Quendal->setCurrentIndex(0);

    about.show();
    ok = Save(about, folder, QStringLiteral("about.png")) && ok;
    about.hide();

    SaveNextModal(folder, QStringLiteral("picker.png"), ok);
    main.Button_BrowseClick();
    SaveNextModal(folder, QStringLiteral("root-question.png"), ok);
    static_cast<void>(quendal::AskRootQuestion(&main));  // answered by the screenshot hook
    SaveNextModal(folder, QStringLiteral("error-box.png"), ok);
    quendal::ShowErrorBox(
        &main, quendal::RunErrorText(
                   "I/O error 183",
                   QFile::encodeName(notes + QStringLiteral("/old copy.txt")).toStdString(),
                   quendal::ReasonWords(make_error_code(quendal::platform::Errc::kAlreadyExists))));
    about.show();
    SaveNextModal(folder, QStringLiteral("about-address.png"), ok);
    quendal::ShowAddressBox(&about, QString::fromLatin1(quendal::kHomePage));
    about.hide();

    main.Edit_Lookin->setText(MakeReportsFolder());
    main.Edit_ReplaceInFile->setText(QStringLiteral("2025"));
    main.Edit_WithInFile->setText(QStringLiteral("2026"));
    main.CheckBox_Archief_Clear->setChecked(true);
    ok = Save(main, folder, QStringLiteral("main-preview-settings.png")) && ok;
    SavePreviewWhenDone(folder, ok);
    main.Button_PreviewClick();

    QDir(QDir(QDir::tempPath()).filePath(QStringLiteral("quendal-example"))).removeRecursively();
    SaveLongRewrite(main, folder, ok);
    SaveRunAndUndo(main, folder, ok);
    SavePatterns(folder, ok);
    return ok ? 0 : 1;
}
