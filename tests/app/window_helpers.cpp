/*
 * Lets a test act while the window is busy, through the event loop instead of a second thread:
 * actions are queued a chosen number of rounds ahead, or a timer polls for a modal window and
 * hands it over. The fixture replaces the window's two message boxes, so neither blocks a test.
 */
#include "tests/app/window_helpers.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QTimer>

#include <filesystem>
#include <memory>

namespace quendal::test {

void AfterPumps(QObject* context, int pumps, std::function<void()> action) {
    QMetaObject::invokeMethod(
        context,
        [context, pumps, action = std::move(action)]() mutable {
            if (pumps <= 1) {
                action();
                return;
            }
            AfterPumps(context, pumps - 1, std::move(action));
        },
        Qt::QueuedConnection);
}

void AnswerNextModal(std::function<void(QWidget*)> answer) {
    auto* poll = new QTimer(qApp);
    auto since = std::make_shared<QElapsedTimer>();
    since->start();
    QObject::connect(poll, &QTimer::timeout, poll, [poll, since, answer = std::move(answer)] {
        QWidget* modal = QApplication::activeModalWidget();
        if (modal == nullptr && since->elapsed() < kEventsWaitMs) {
            return;
        }
        // Stopped before `answer` runs, as an event loop started in there would fire the timer
        // again. It is deleted later because this is its own handler.
        poll->stop();
        poll->deleteLater();
        if (modal != nullptr) {
            answer(modal);
        }
    });
    poll->start(5);
}

WindowTest::WindowTest() {
    window.SetRootQuestion([this](QWidget*) {
        ++rootQuestions;
        return rootAnswer;
    });
    window.SetErrorBox([this](QWidget*, const QString& text) { errorBoxes.push_back(text); });
    window.show();
}

// The body runs before the members are destroyed, so the process leaves `dir` before it is
// removed.
WindowTest::~WindowTest() {
    (void)platform::SetCurrentDirectory(m_originalDirectory.empty() ? "/" : m_originalDirectory);
}

void WindowTest::LookIn(const std::string& folder) {
    window.Edit_Lookin->setText(QString::fromStdString(folder));
}

std::string Canonical(const std::string& path) {
    return std::filesystem::canonical(path).string();
}

}  // namespace quendal::test
