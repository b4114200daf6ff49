// Start-up: the application titled "Quendal", the main window, then the hidden About
// window; the program ends when the main window closes (after a run that was going on).
#include <QApplication>
#include <QIcon>

#include "app/about_window.h"
#include "app/main_window.h"

int main(int argc, char* argv[]) {
    QApplication application(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Quendal"));
    QApplication::setWindowIcon(QIcon(QStringLiteral(":/quendal/quendal.png")));

    quendal::TForm_Quendal Form_Quendal;
    quendal::TForm_About Form_About;
    Form_Quendal.SetAboutWindow(&Form_About);
    Form_Quendal.show();
    return QApplication::exec();
}
