// Times the window's own run as a user starts it (bench/window.sh, bench/run.sh):
//   quendal-run-bench [--undo] FOLDER SEARCH REPLACEMENT
// shows the main window, fills it for workload 1 (SEARCH and REPLACEMENT in the names, upper
// case, subfolders included, every file of FOLDER) and clicks R&eplace from the event loop.
// Prints a line "run", the seconds from the click until the run has returned, the processor
// seconds the program spent meanwhile (user and system) and the result line, separated by
// tabs. With --undo it then clicks Un&do (the question answered Yes) and prints the same of
// the undo ("undo"). The clocks cover the run alone, not the start of Qt and the window,
// which quendal-batch does not have either. Exits 1 when an error box or a skipped box came
// up (the run did not do the job). With QUENDAL_BENCH_NO_PROGRESS=1 in the environment the
// result line shows no progress while the run goes (what the progress costs, side by side).
#include <QApplication>
#include <QElapsedTimer>
#include <QTimer>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "app/main_window.h"

namespace {

constexpr int kUpperCase = 2;  // the case item "UPPER CASE"

struct Timed {
    double seconds = 0;
    double processorSeconds = 0;
    QString line;
};

// Clicks `button` and waits until it returns, which a run or an undo does when it is done.
Timed Click(QPushButton* button, const quendal::TForm_Quendal& window) {
    QElapsedTimer clock;
    const std::clock_t processor = std::clock();
    clock.start();
    button->click();
    return {static_cast<double>(clock.nsecsElapsed()) / 1e9,
            static_cast<double>(std::clock() - processor) / CLOCKS_PER_SEC, window.ResultLine()};
}

void Print(const char* what, const Timed& timed) {
    std::printf("%s\t%.4f\t%.4f\t%s\n", what, timed.seconds, timed.processorSeconds,
                timed.line.toUtf8().constData());
}

}  // namespace

int main(int argc, char* argv[]) {
    QApplication application(argc, argv);
    const bool undo = argc == 5 && std::strcmp(argv[1], "--undo") == 0;
    if (argc != (undo ? 5 : 4)) {
        std::fprintf(stderr, "usage: quendal-run-bench [--undo] FOLDER SEARCH REPLACEMENT\n");
        return 2;
    }
    const char* const* fields = argv + (undo ? 2 : 1);

    quendal::TForm_Quendal window;
    bool failed = false;
    window.SetErrorBox([&failed](QWidget*, const QString& text) {
        std::fprintf(stderr, "error box: %s\n", text.toUtf8().constData());
        failed = true;
    });
    window.SetSkippedBox([&failed](QWidget*, const QString& text, const QString&) {
        std::fprintf(stderr, "skipped: %s\n", text.toUtf8().constData());
        failed = true;
    });
    window.SetUndoQuestion([](QWidget*, const QString&) { return true; });
    if (const char* off = std::getenv("QUENDAL_BENCH_NO_PROGRESS"); off && *off == '1') {
        constexpr int kNeverMilliseconds = 3600 * 1000;  // no run here lasts an hour
        window.SetProgressInterval(kNeverMilliseconds);
    }
    window.Edit_Replace->setText(QString::fromLocal8Bit(fields[1]));
    window.Edit_With->setText(QString::fromLocal8Bit(fields[2]));
    window.SetCaseChoice(kUpperCase);
    window.CheckBox_LowerMaps->setChecked(true);
    window.Edit_Lookin->setText(QString::fromLocal8Bit(fields[0]));
    window.show();

    // The clicks come from the event loop once the window is drawn, as a user's would: its
    // first drawing (and the threads Qt starts for it) is no part of the run.
    constexpr int kUntilDrawnMilliseconds = 300;
    QTimer::singleShot(kUntilDrawnMilliseconds, &window, [&] {
        Print("run", Click(window.Button_Replace, window));
        if (undo && !failed) {
            Print("undo", Click(window.Button_Undo, window));
        }
        QApplication::quit();
    });
    QApplication::exec();
    return failed ? 1 : 0;
}
