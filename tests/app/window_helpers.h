// Helpers for driving the windows from a test as a user would, without a modal loop that
// never ends and without a display.
#pragma once

#include <gtest/gtest.h>

#include <QObject>
#include <QString>
#include <QWidget>

#include <functional>
#include <string>
#include <vector>

#include "app/main_window.h"
#include "platform/fs.h"
#include "tests/support/temp_dir.h"

namespace quendal::test {

// How long a test waits at most for what the event loop brings (a window made active, a
// click an accelerator hands on, a small run started by one): far more than a busy machine
// needs; the wait ends as soon as it comes.
inline constexpr int kEventsWaitMs = 60000;

// Runs `action` inside the `pumps`-th handling of pending events from now on (1: the next
// one), the way a click queued while a run works arrives: each handling of the queue
// delivers what was queued before it started. Dropped when `context` goes.
void AfterPumps(QObject* context, int pumps, std::function<void()> action);

// Hands the next modal window to `answer` once its modal loop runs; `answer` must close it.
void AnswerNextModal(std::function<void(QWidget*)> answer);

// `path` with every link and "." or ".." resolved, as the current directory reads.
[[nodiscard]] std::string Canonical(const std::string& path);

// A shown main window over a fresh temporary folder. The two message boxes are answered
// by the fixture: the root question with `rootAnswer` (counted in rootQuestions), and each
// error box's text is kept in `errorBoxes`. The process's current directory is put back
// afterwards, so no later test starts inside a removed folder.
class WindowTest : public ::testing::Test {
  protected:
    WindowTest();
    ~WindowTest() override;

    // Fills the Look-in field with `folder` as typed.
    void LookIn(const std::string& folder);

    std::string m_originalDirectory = platform::CurrentDirectory();
    TempDir dir;
    QObject context;  // queued test actions die with the test
    TForm_Quendal window;
    bool rootAnswer = true;
    int rootQuestions = 0;
    std::vector<QString> errorBoxes;
};

}  // namespace quendal::test
