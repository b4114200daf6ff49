// Start-up: the application titled "Quendal", the main window, then the hidden About
// window; the program ends when the main window closes (after a run that was going on).
//
// Command line: `quendal [FOLDER]`. A FOLDER is shown in the Look-in field (a file stands for
// the folder that holds it); without one the window starts as it always does. --help and
// --version answer before any window exists, so they work without a display.
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QIcon>
#include <QStringList>

#include <cstdio>
#include <cstring>
#include <optional>

#include "app/about_window.h"
#include "app/main_window.h"
#include "platform/fs.h"
#include "quendal/version.h"

namespace {

constexpr const char* kUsage =
    "Usage: quendal [OPTION]... [FOLDER]\n"
    "Opens the Quendal window, which renames, changes the case of, sets attribute bits on\n"
    "and replaces text inside every file of a folder that matches a mask.\n"
    "\n"
    "Options:\n"
    "  FOLDER         the folder shown in Look in (a file stands for its folder);\n"
    "                 without it Look in starts at \"/\"\n"
    "  -h, --help     show this text\n"
    "      --version  show the version\n"
    "\n"
    "The window also takes the options of every Qt program, such as -platform NAME.\n"
    "The same run from a shell, without a window: quendal-batch(1).\n";

// --help or --version among the arguments, answered on standard output; true when one was.
bool AnsweredInfoOption(int argc, char* argv[]) {
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--") == 0) {
            return false;
        }
        if (std::strcmp(argv[i], "-h") == 0 || std::strcmp(argv[i], "--help") == 0) {
            std::fputs(kUsage, stdout);
            return true;
        }
        if (std::strcmp(argv[i], "--version") == 0) {
            std::printf("quendal %s\n", quendal::kVersion);
            return true;
        }
    }
    return false;
}

// The folder the window starts in, from the arguments Qt left over; nullopt when none was
// given. Anything else is a usage error, told on standard error.
std::optional<QString> StartFolder(QStringList args, bool& usageError) {
    args.removeFirst();
    if (!args.isEmpty() && args.front() == QStringLiteral("--")) {
        args.removeFirst();
    } else if (!args.isEmpty() && args.front().startsWith(QLatin1Char('-'))) {
        std::fprintf(stderr, "quendal: unknown option '%s'\nTry 'quendal --help'.\n",
                     QFile::encodeName(args.front()).constData());
        usageError = true;
        return std::nullopt;
    }
    if (args.size() > 1) {
        std::fputs("quendal: only one FOLDER may be given\nTry 'quendal --help'.\n", stderr);
        usageError = true;
        return std::nullopt;
    }
    if (args.isEmpty()) {
        return std::nullopt;
    }
    const QFileInfo given(args.front());
    const bool isFile = given.exists() && !given.isDir();
    return QDir::cleanPath(isFile ? given.absolutePath() : given.absoluteFilePath());
}

}  // namespace

int main(int argc, char* argv[]) {
    if (AnsweredInfoOption(argc, argv)) {
        return 0;
    }
    quendal::platform::AllowMostOpenFiles();  // a run holds folders open ahead of its turn
    QApplication application(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Quendal"));
    QApplication::setApplicationVersion(QString::fromLatin1(quendal::kVersion));
    // The installed desktop entry, so that Wayland compositors match the window to it.
    QGuiApplication::setDesktopFileName(QStringLiteral("quendal"));
    QApplication::setWindowIcon(QIcon(QStringLiteral(":/quendal/quendal.png")));

    bool usageError = false;
    const std::optional<QString> folder = StartFolder(QApplication::arguments(), usageError);
    if (usageError) {
        return 2;
    }

    quendal::TForm_Quendal Form_Quendal;
    quendal::TForm_About Form_About;
    Form_Quendal.SetAboutWindow(&Form_About);
    if (folder) {
        // Its change handler moves the current directory there, as typing it would.
        Form_Quendal.Edit_Lookin->setText(*folder);
    }
    Form_Quendal.show();
    return QApplication::exec();
}
