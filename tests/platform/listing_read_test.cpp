// A folder whose entries cannot be read to their end: every way of listing it fails with the
// reason (never hands the part it read as the whole folder), and none keeps a descriptor
// open, whether it fails, ends or is left by an exception.
#include <dirent.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <functional>
#include <new>
#include <string>
#include <string_view>

#include "platform/errors.h"
#include "platform/fault.h"
#include "platform/fs.h"
#include "tests/support/temp_dir.h"

namespace quendal::platform {
namespace {

using test::TempDir;

// Fails the `failAt`th read of a listing (1-based) with an I/O error, as a disk does.
long failAt = 0;
long reads = 0;
std::error_code FailOneRead(FaultPoint point) {
    if (point != FaultPoint::kListRead) {
        return {};
    }
    return ++reads == failAt ? ErrorFromErrno(EIO) : std::error_code();
}

class FailingRead {
  public:
    explicit FailingRead(long n) {
        failAt = n;
        reads = 0;
        SetFaultHook(&FailOneRead);
    }
    ~FailingRead() { SetFaultHook(nullptr); }
    FailingRead(const FailingRead&) = delete;
    FailingRead& operator=(const FailingRead&) = delete;
};

// The descriptors this process holds open now.
int OpenDescriptors() {
    DIR* fds = opendir("/proc/self/fd");
    int count = 0;
    while (readdir(fds) != nullptr) {
        ++count;
    }
    closedir(fds);
    return count;
}

struct ListingWay {
    const char* name;
    // The error of a listing of the folder and how many entries it gave.
    std::function<std::error_code(const Folder&, std::size_t&)> list;
};

const ListingWay kWays[] = {
    {"List",
     [](const Folder& folder, std::size_t& count) {
         const auto listed = folder.List("*", kAttrHidden | kAttrSystem | kAttrDirectory);
         count = listed ? listed->size() : 0;
         return listed.error();
     }},
    {"ListSplit",
     [](const Folder& folder, std::size_t& count) {
         const auto listed = folder.ListSplit("*", kAttrHidden | kAttrSystem, "*",
                                              kAttrHidden | kAttrSystem | kAttrDirectory);
         count = listed ? listed->files.size() + listed->folders.size() : 0;
         return listed.error();
     }},
    {"ForEachName",
     [](const Folder& folder, std::size_t& count) {
         count = 0;
         return folder.ForEachName([&count](std::string_view) { ++count; });
     }},
};

constexpr std::size_t kFiles = 300;

TEST(ListingReadTest, AReadThatFailsAnywhereFailsTheListingWithItsReason) {
    TempDir dir;
    for (std::size_t i = 0; i < kFiles; ++i) {
        char name[16];
        std::snprintf(name, sizeof name, "f%03zu.txt", i);
        dir.Write(name, "x");
    }
    dir.MakeDir("sub");
    const Result<Folder> folder = Folder::Open(dir.Path());
    ASSERT_TRUE(folder) << folder.error().message();
    // One read an entry ("." and ".." too), and the one that finds the end.
    const long everyRead = static_cast<long>(kFiles) + 3 + 1;
    const long failing[] = {1, everyRead / 2, everyRead};
    for (const ListingWay& way : kWays) {
        SCOPED_TRACE(way.name);
        std::size_t count = 0;
        EXPECT_EQ(way.list(*folder, count), std::error_code());
        EXPECT_EQ(count, kFiles + 1);
        for (const long n : failing) {
            SCOPED_TRACE("read " + std::to_string(n) + " of " + std::to_string(everyRead) +
                         " fails");
            const int before = OpenDescriptors();
            std::error_code error;
            {
                const FailingRead failure(n);
                error = way.list(*folder, count);
            }
            EXPECT_EQ(error, ErrorFromErrno(EIO));
            EXPECT_EQ(OpenDescriptors(), before);
        }
        // Past the last read: nothing fails.
        const FailingRead late(everyRead + 1);
        EXPECT_EQ(way.list(*folder, count), std::error_code());
        EXPECT_EQ(count, kFiles + 1);
    }
}

TEST(ListingReadTest, AListingLeftByAnExceptionClosesWhatItOpened) {
    TempDir dir;
    dir.Write("a.txt", "x");
    dir.Write("b.txt", "x");
    const Result<Folder> folder = Folder::Open(dir.Path());
    ASSERT_TRUE(folder) << folder.error().message();
    const int before = OpenDescriptors();
    EXPECT_THROW(
        static_cast<void>(folder->ForEachName([](std::string_view) { throw std::bad_alloc(); })),
        std::bad_alloc);
    EXPECT_EQ(OpenDescriptors(), before);
}

}  // namespace
}  // namespace quendal::platform
