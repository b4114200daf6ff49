/*
 * Drives a folder picker through its real modal dialog, with scripted answers in place of a user.
 * Each test registers an answer first and then calls Execute, which blocks until that answer
 * accepts or rejects the dialog. The checks cover the picker's stored folder and the working
 * directory, which is state of the whole process, so the fixture sets it before each test and
 * restores it afterwards.
 */
#include "controls/folder_picker.h"

#include <gtest/gtest.h>

#include <QFileDialog>
#include <QTimer>

#include <filesystem>
#include <functional>

#include "platform/fs.h"
#include "tests/support/temp_dir.h"

namespace quendal {
namespace {

// Resolves symbolic links, so two spellings of one folder compare equal. It throws when the path
// does not exist, so a removed folder has to be compared as plain text.
std::string Canonical(const std::string& path) {
    return std::filesystem::canonical(path).string();
}

// Each test starts in the folder "before" and leaves the process where it found it.
class FolderPickerTest : public ::testing::Test {
  protected:
    FolderPickerTest() {
        before = dir.MakeDir("before");
        stored = dir.MakeDir("stored");
        opened = dir.MakeDir("opened");
        EXPECT_FALSE(platform::SetCurrentDirectory(before));
    }
    // The body runs before the members are destroyed, so the process has left the temporary folder
    // by the time `dir` goes.
    ~FolderPickerTest() override { EXPECT_FALSE(platform::SetCurrentDirectory(m_original)); }

    // Answers the dialog once its modal loop runs.
    void Answer(std::function<void(QFileDialog*)> answer) {
        QObject::connect(&picker, &TFolderPicker::Opened, &picker,
                         [answer = std::move(answer)](QFileDialog* dialog) {
                             // A zero timer fires only from an event loop, so the answer waits
                             // until Execute is blocking; with the dialog as context, it is
                             // dropped if the dialog dies first.
                             QTimer::singleShot(0, dialog, [=] { answer(dialog); });
                         });
    }

    // Initialised before the constructor body changes the working directory.
    std::string m_original = platform::CurrentDirectory();
    test::TempDir dir;
    std::string before, stored, opened;
    TFolderPicker picker;
};

TEST_F(FolderPickerTest, CancelKeepsItsFolderAndPutsTheCurrentDirectoryBack) {
    picker.SetDirectory(QString::fromStdString(stored));
    std::string whileOpen;
    Answer([&](QFileDialog* dialog) {
        EXPECT_EQ(dialog->windowTitle(), "Select a Directory");
        EXPECT_EQ(dialog->fileMode(), QFileDialog::Directory);
        EXPECT_TRUE(dialog->testOption(QFileDialog::DontUseNativeDialog));
        EXPECT_TRUE(dialog->testOption(QFileDialog::ShowDirsOnly));
        EXPECT_TRUE(dialog->testOption(QFileDialog::ReadOnly));  // no "New Folder"
        EXPECT_EQ(Canonical(dialog->directory().absolutePath().toStdString()), Canonical(stored));
        emit dialog->directoryEntered(QString::fromStdString(opened));  // the user opens one
        // Read before the reject, because the old directory is back once Execute returns.
        whileOpen = platform::CurrentDirectory();
        dialog->reject();
    });

    EXPECT_FALSE(picker.Execute(nullptr));
    EXPECT_EQ(whileOpen, Canonical(opened));
    EXPECT_EQ(picker.Directory().toStdString(), stored);
    EXPECT_EQ(platform::CurrentDirectory(), Canonical(before));
}

TEST_F(FolderPickerTest, OkStoresTheChosenFolderAndMovesThereForGood) {
    picker.SetDirectory(QString::fromStdString(stored));
    Answer([&](QFileDialog* dialog) {
        dialog->setDirectory(QString::fromStdString(opened));
        emit dialog->directoryEntered(QString::fromStdString(opened));
        // QFileDialog makes accept() protected; through the base it is public, and the virtual
        // call still reaches QFileDialog's version.
        static_cast<QDialog*>(dialog)->accept();  // "Choose"
    });

    EXPECT_TRUE(picker.Execute(nullptr));
    EXPECT_EQ(Canonical(picker.Directory().toStdString()), Canonical(opened));
    EXPECT_EQ(platform::CurrentDirectory(), Canonical(opened));
}

TEST_F(FolderPickerTest, StartsAtTheCurrentDirectoryWhenItsFolderIsGone) {
    picker.SetDirectory(QString::fromStdString(dir / "removed"));
    QString startedAt;
    Answer([&](QFileDialog* dialog) {
        startedAt = dialog->directory().absolutePath();
        dialog->reject();
    });

    EXPECT_FALSE(picker.Execute(nullptr));
    EXPECT_EQ(Canonical(startedAt.toStdString()), Canonical(before));
    EXPECT_EQ(picker.Directory().toStdString(), dir / "removed");
}

}  // namespace
}  // namespace quendal
