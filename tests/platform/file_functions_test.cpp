#include "platform/file_buffer.h"
#include "platform/file_functions.h"
#include "platform/mapped_read_guard.h"

#include "tests/temp_dir.h"

#include <csignal>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace {

AnsiString PathOf(const std::string& path) { return AnsiString::FromUtf8(path); }

TEST(FileOpen, OpensOnlyFilesAndBlockDevicesAndEachFileOnce)
{
    TempDir dir;
    std::string file = dir.Write("file", "x");
    mkfifo(dir.Path("fifo").c_str(), 0600);
    const struct {
        const char* name;
        std::string path;
    } refused[] = {
        {"missing", dir.Path("missing")},
        {"directory", dir.Path(".")},
        {"FIFO", dir.Path("fifo")},
        {"character device", "/dev/zero"},
        {"NUL inside the path", file + std::string("\0x", 2)},
    };
    for (const auto& c : refused) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(FileOpen(PathOf(c.path), fmOpenRead), -1);
    }

    int handle = FileOpen(PathOf(file), fmOpenRead);
    ASSERT_GE(handle, 0);
    EXPECT_EQ(FileOpen(PathOf(file), fmOpenRead), -1);
    FileClose(handle);
    handle = FileOpen(PathOf(file), fmOpenRead);
    EXPECT_GE(handle, 0);
    FileClose(handle);
}

TEST(FileOpen, KeepsNamesOutsideWindows1252)
{
    TempDir dir;
    std::string file = dir.Write("Ωmega-日本.bin", "x");
    int handle = FileOpen(PathOf(file), fmOpenRead);
    EXPECT_GE(handle, 0);
    FileClose(handle);
}

TEST(FileSeek, GivesSizesPastFourGibibytes)
{
    TempDir dir;
    std::string file = dir.Path("sparse");
    int fd = open(file.c_str(), O_WRONLY | O_CREAT, 0600);
    ASSERT_EQ(ftruncate(fd, (off_t{5} << 30) + 3), 0);
    close(fd);

    int handle = FileOpen(PathOf(file), fmOpenRead);
    ASSERT_GE(handle, 0);
    EXPECT_EQ(FileSeek(handle, 0, 2), (std::int64_t{5} << 30) + 3);
    EXPECT_EQ(FileSeek(handle, 0, 0), 0);
    EXPECT_EQ(FileSeek(handle, -1, 0), -1);
    FileClose(handle);
}

// Both ways of filling a buffer give the file's bytes and its size.
TEST(FileRead, ReadsTheWholeCountIntoAnyBuffer)
{
    TempDir dir;
    std::string content;
    for (int i = 0; i < 100000; ++i)
        content += static_cast<char>(i * 7);
    std::string file = dir.Write("file", content);
    const auto size = static_cast<std::int64_t>(content.size());

    for (bool fileBuffer : {true, false}) {
        SCOPED_TRACE(fileBuffer ? "file buffer" : "heap buffer");
        int handle = FileOpen(PathOf(file), fmOpenRead);
        ASSERT_GE(handle, 0);
        std::vector<char> heap(content.size() + 10);
        void* buffer = fileBuffer ? AllocFileBuffer(size + 10) : heap.data();
        ASSERT_NE(buffer, nullptr);
        EXPECT_EQ(FileRead(handle, buffer, size + 10), size);  // short only at the end
        EXPECT_EQ(std::string(static_cast<char*>(buffer), content.size()), content);
        EXPECT_EQ(FileRead(handle, buffer, 1), 0);
        if (fileBuffer)
            FreeFileBuffer(buffer);
        FileClose(handle);
    }
}

struct Sum {
    const unsigned char* bytes;
    std::size_t length;
    unsigned total;
};

void AddUp(void* context)
{
    auto& sum = *static_cast<Sum*>(context);
    for (std::size_t i = 0; i < sum.length; ++i)
        sum.total += sum.bytes[i];
}

TEST(RunGuarded, TurnsAFileTruncatedWhileMappedIntoAFailedRun)
{
    TempDir dir;
    constexpr std::size_t Size = 1 << 20;
    std::string file = dir.Write("file", std::string(Size, '\x01'));
    int handle = FileOpen(PathOf(file), fmOpenRead);
    ASSERT_GE(handle, 0);
    void* buffer = AllocFileBuffer(Size);
    ASSERT_EQ(FileRead(handle, buffer, Size), static_cast<std::int64_t>(Size));

    const MemoryRange ranges[] = {{buffer, Size}};
    Sum whole{static_cast<const unsigned char*>(buffer), Size, 0};
    EXPECT_TRUE(RunGuarded(ranges, 1, AddUp, &whole));
    EXPECT_EQ(whole.total, Size);

    ASSERT_EQ(truncate(file.c_str(), 0), 0);
    Sum vanished{static_cast<const unsigned char*>(buffer), Size, 0};
    EXPECT_FALSE(RunGuarded(ranges, 1, AddUp, &vanished));

    // The signal mask came back: a second fault is caught the same way.
    Sum again{static_cast<const unsigned char*>(buffer), Size, 0};
    EXPECT_FALSE(RunGuarded(ranges, 1, AddUp, &again));

    FreeFileBuffer(buffer);
    FileClose(handle);
}

volatile sig_atomic_t foreignBusErrors = 0;

void CountForeignBusError(int) { foreignBusErrors = foreignBusErrors + 1; }

void RaiseBusError(void*) { raise(SIGBUS); }

TEST(RunGuarded, HandsOtherBusErrorsToTheHandlerBefore)
{
    struct sigaction counting {};
    counting.sa_handler = CountForeignBusError;
    sigemptyset(&counting.sa_mask);
    struct sigaction saved {};
    sigaction(SIGBUS, &counting, &saved);

    char unrelated = 0;
    const MemoryRange ranges[] = {{&unrelated, 1}};
    EXPECT_TRUE(RunGuarded(ranges, 1, RaiseBusError, nullptr));
    EXPECT_EQ(foreignBusErrors, 1);

    struct sigaction after {};
    sigaction(SIGBUS, &saved, &after);
    EXPECT_EQ(after.sa_handler, CountForeignBusError);
}

}  // namespace
