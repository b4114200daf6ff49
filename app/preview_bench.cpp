// Measures the preview on a large tree (bench/preview.sh):
//   quendal-preview-bench FOLDER
// previews upper-casing every name below FOLDER twice: the dry run alone, handing its
// entries to nothing, and the preview window filling its list. Prints the times, the rows
// and the longest time the window went without handling its events.
#include <QApplication>
#include <QElapsedTimer>

#include <algorithm>
#include <cstdio>
#include <functional>

#include "app/preview_window.h"

namespace {

class CountingListener final : public quendal::PreviewListener {
  public:
    void Planned(const quendal::PlannedChange& /*change*/) override { ++rows; }
    std::size_t rows = 0;
};

quendal::SettingsSnapshot UpperCaseEverything(const char* folder) {
    quendal::SettingsSnapshot settings;
    settings.startFolder = folder;
    settings.caseChoice = quendal::kCaseUpper;
    settings.includeSubfolders = true;
    return settings;
}

}  // namespace

int main(int argc, char* argv[]) {
    QApplication application(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: quendal-preview-bench FOLDER\n");
        return 2;
    }
    QElapsedTimer clock;

    quendal::SettingsSnapshot settings = UpperCaseEverything(argv[1]);
    CountingListener counting;
    clock.start();
    const quendal::PreviewOutcome alone = quendal::RunPreview(settings, counting);
    const qint64 aloneMs = clock.elapsed();

    quendal::PreviewWindow window(UpperCaseEverything(argv[1]));
    window.show();  // its own start waits for the event loop; Start() below comes first
    // A call that posts itself again is handled once by every handling of the window's
    // events: the longest time between two of them is the longest the window was deaf.
    QElapsedTimer sinceEvents;
    qint64 longestGap = 0;
    qint64 longestAt = 0;
    std::function<void()> watch = [&] {
        const qint64 gap = sinceEvents.restart();
        if (gap > longestGap) {
            longestGap = gap;
            longestAt = clock.elapsed();
        }
        if (window.Running()) {
            QMetaObject::invokeMethod(&window, watch, Qt::QueuedConnection);
        }
    };
    QMetaObject::invokeMethod(&window, watch, Qt::QueuedConnection);
    sinceEvents.start();
    clock.restart();
    const quendal::PreviewOutcome shown = window.Start();
    const qint64 windowMs = clock.elapsed();

    std::printf("files looked at:          %zu\n", alone.filesLooked);
    std::printf("dry run alone:            %lld ms, %zu rows\n", static_cast<long long>(aloneMs),
                counting.rows);
    std::printf("preview window:           %lld ms, %d rows\n", static_cast<long long>(windowMs),
                window.Model()->rowCount());
    std::printf("longest time without events: %lld ms, ending %lld ms after the start\n",
                static_cast<long long>(longestGap), static_cast<long long>(longestAt));
    return shown.end == quendal::RunEnd::kDone ? 0 : 1;
}
