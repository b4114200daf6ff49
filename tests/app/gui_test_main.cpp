// Entry point of the window and control tests: one QApplication for every test, on the
// offscreen platform unless another one was asked for.
#include <gmock/gmock.h>

#include <QApplication>

// Qt and the font libraries keep caches for the life of the process; LeakSanitizer
// reports those at exit, so they are left out of its report. Our own code is not.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libfontconfig\n"
           "leak:libfreetype\n"
           "leak:libglib-2.0\n"
           "leak:libQt6Core\n"
           "leak:libQt6Gui\n"
           "leak:libQt6Widgets\n"
           "leak:libQt6DBus\n"
           "leak:libdbus-1\n";
}

int main(int argc, char* argv[]) {
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    QApplication application(argc, argv);
    // Windows are closed on purpose by some tests; that must not end anything.
    QApplication::setQuitOnLastWindowClosed(false);
    ::testing::InitGoogleMock(&argc, argv);
    return RUN_ALL_TESTS();
}
