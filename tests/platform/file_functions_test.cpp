/*
 * Tests the file calls against real files and POSIX special files, then the guard around reads of
 * buffers filled from them. The open, seek and read tests check which paths are refused, that
 * sizes pass 32 bits and that a read is short at the end of a file. The guard tests truncate a
 * file while its buffer is in use and check which runs fail. The last one checks that a SIGBUS
 * from elsewhere still reaches the handler installed earlier.
 */
#include "platform/file_buffer.h"
#include "platform/file_functions.h"
#include "platform/mapped_read_guard.h"

#include "tests/temp_dir.h"

#include <atomic>
#include <csignal>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <thread>
#include <vector>

namespace {

AnsiString PathOf(const std::string& path) { return AnsiString::FromUtf8(path); }

TEST(FileOpen, OpensOnlyFilesAndBlockDevicesAndEachFileOnce)
{
    TempDir dir;
    std::string file = dir.Write("file", "x");
    // A plain blocking open of a FIFO for reading waits for a writer, so a FileOpen that did this
    // would hang the test instead of returning -1.
    mkfifo(dir.Path("fifo").c_str(), 0600);
    // The last path is the existing file's name followed by a NUL and an x. Its length, 2, is
    // given because the literal would otherwise end at the NUL. Passed on as a C string, the path
    // would stop there and open the existing file.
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
    // The first handle still holds the file, so a second open is refused until FileClose lets it
    // go.
    EXPECT_EQ(FileOpen(PathOf(file), fmOpenRead), -1);
    FileClose(handle);
    handle = FileOpen(PathOf(file), fmOpenRead);
    EXPECT_GE(handle, 0);
    FileClose(handle);
}

TEST(FileOpen, KeepsNamesOutsideWindows1252)
{
    TempDir dir;
    // Windows-1252 has neither the Greek nor the Japanese letters, so a name that went through
    // that code page would no longer match the file.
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
    // Extending the empty file makes it one large hole, which takes almost no disk. Its size,
    // 5368709123, cut to 32 bits would read 1073741827, so a narrow result cannot pass.
    ASSERT_EQ(ftruncate(fd, (off_t{5} << 30) + 3), 0);
    close(fd);

    int handle = FileOpen(PathOf(file), fmOpenRead);
    ASSERT_GE(handle, 0);
    // Origin 2 counts from the end, so offset 0 gives the size. Origin 0 counts from the start,
    // where an offset of -1 is refused with -1.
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
    // As 7 is odd, the bytes take all 256 values before they repeat, so lost or shifted bytes show
    // in the comparison.
    for (int i = 0; i < 100000; ++i)
        content += static_cast<char>(i * 7);
    std::string file = dir.Write("file", content);
    const auto size = static_cast<std::int64_t>(content.size());

    for (bool fileBuffer : {true, false}) {
        SCOPED_TRACE(fileBuffer ? "file buffer" : "heap buffer");
        int handle = FileOpen(PathOf(file), fmOpenRead);
        ASSERT_GE(handle, 0);
        // Ten bytes more than the file holds, so that a request for size + 10 fits the buffer but
        // must come back short.
        std::vector<char> heap(content.size() + 10);
        void* buffer = fileBuffer ? AllocFileBuffer(size + 10) : heap.data();
        ASSERT_NE(buffer, nullptr);
        EXPECT_EQ(FileRead(handle, buffer, size + 10), size);  // short only at the end
        EXPECT_EQ(std::string(static_cast<char*>(buffer), content.size()), content);
        // The read before stopped at the end of the file, where a further read gives 0 and not an
        // error.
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

    // Reads each byte in turn and adds to total without resetting it, so a Sum is made anew for
    // each run.
    void operator()()
    {
        for (std::size_t i = 0; i < length; ++i)
            total += bytes[i];
    }
};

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
    EXPECT_TRUE(RunGuarded(ranges, whole));
    EXPECT_EQ(whole.total, Size);

    // Truncates by path while the handle and the buffer still hold the file; pages mapped from it
    // then have no bytes behind them.
    ASSERT_EQ(truncate(file.c_str(), 0), 0);
    Sum vanished{static_cast<const unsigned char*>(buffer), Size, 0};
    EXPECT_FALSE(RunGuarded(ranges, vanished));

    // The signal mask came back: a second fault is caught the same way.
    Sum again{static_cast<const unsigned char*>(buffer), Size, 0};
    EXPECT_FALSE(RunGuarded(ranges, again));

    FreeFileBuffer(buffer);
    FileClose(handle);
}

// Each thread's fault ends only its own run, even while another thread's
// guarded run over a sound file goes on.
TEST(RunGuarded, EndsOnlyTheRunOfTheThreadThatFaulted)
{
    TempDir dir;
    constexpr std::size_t Size = 1 << 20;
    std::string sound = dir.Write("sound", std::string(Size, '\x01'));
    std::string shrinking = dir.Write("shrinking", std::string(Size, '\x01'));
    int soundHandle = FileOpen(PathOf(sound), fmOpenRead);
    int shrinkingHandle = FileOpen(PathOf(shrinking), fmOpenRead);
    ASSERT_GE(soundHandle, 0);
    ASSERT_GE(shrinkingHandle, 0);
    void* soundBuffer = AllocFileBuffer(Size);
    void* shrinkingBuffer = AllocFileBuffer(Size);
    ASSERT_EQ(FileRead(soundHandle, soundBuffer, Size), static_cast<std::int64_t>(Size));
    ASSERT_EQ(FileRead(shrinkingHandle, shrinkingBuffer, Size), static_cast<std::int64_t>(Size));
    ASSERT_EQ(truncate(shrinking.c_str(), 0), 0);

    // Both threads pass the same two ranges, so the ranges alone cannot tell whose run a fault
    // belongs to.
    const MemoryRange ranges[] = {{soundBuffer, Size}, {shrinkingBuffer, Size}};
    std::atomic<bool> soundRunStarted = false;
    std::atomic<bool> faultTaken = false;
    bool soundCompleted = false;
    Sum soundSum{static_cast<const unsigned char*>(soundBuffer), Size, 0};
    std::thread soundThread([&] {
        auto waitThenAddUp = [&] {
            soundRunStarted = true;
            // Keeps this run inside its guard until the main thread has taken its fault; adding up
            // earlier would not test the overlap.
            while (!faultTaken)
                std::this_thread::yield();
            soundSum();
        };
        soundCompleted = RunGuarded(ranges, waitThenAddUp);
    });
    while (!soundRunStarted)
        std::this_thread::yield();
    Sum vanished{static_cast<const unsigned char*>(shrinkingBuffer), Size, 0};
    EXPECT_FALSE(RunGuarded(ranges, vanished));
    faultTaken = true;
    // soundCompleted and soundSum are plain variables, so they are read after the join.
    soundThread.join();

    EXPECT_TRUE(soundCompleted);
    EXPECT_EQ(soundSum.total, Size);
    FreeFileBuffer(soundBuffer);
    FreeFileBuffer(shrinkingBuffer);
    FileClose(soundHandle);
    FileClose(shrinkingHandle);
}

// A volatile sig_atomic_t is a type that a signal handler may write while the interrupted code
// reads it later.
volatile sig_atomic_t foreignBusErrors = 0;

void CountForeignBusError(int) { foreignBusErrors = foreignBusErrors + 1; }


TEST(RunGuarded, HandsOtherBusErrorsToTheHandlerBefore)
{
    struct sigaction counting {};
    counting.sa_handler = CountForeignBusError;
    sigemptyset(&counting.sa_mask);
    struct sigaction saved {};
    sigaction(SIGBUS, &counting, &saved);

    char unrelated = 0;
    // The range is one byte that nothing faults on, so the raised signal does not belong to the
    // guarded memory.
    const MemoryRange ranges[] = {{&unrelated, 1}};
    auto raiseBusError = [] { raise(SIGBUS); };
    // The counting handler returns, so the callable goes on to its end and the run counts as
    // complete.
    EXPECT_TRUE(RunGuarded(ranges, raiseBusError));
    EXPECT_EQ(foreignBusErrors, 1);

    struct sigaction after {};
    // Puts the saved handler back and fetches the current one in the same call. Had the guard left
    // another handler in place, after would hold that one.
    sigaction(SIGBUS, &saved, &after);
    EXPECT_EQ(after.sa_handler, CountForeignBusError);
}

}  // namespace
