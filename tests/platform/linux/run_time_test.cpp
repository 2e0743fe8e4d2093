#include "platform/file_buffer.h"
#include "platform/linux/memory_limit.h"
#include "platform/run_time.h"

#include "tests/loop_device.h"
#include "tests/other_process.h"
#include "tests/temp_dir.h"
#include "tests/writer_during_scan.h"

#include <cstdio>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

namespace {

AnsiString PathOf(const std::string& path) { return AnsiString::FromUtf8(path); }

std::string ReadAll(const std::string& path)
{
    std::ifstream file(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

TEST(FileOpen, OpensOnlyFilesAndBlockDevicesAndEachFileOnce)
{
    TempDir dir;
    std::string file = dir.Write("file", "x");
    mkfifo(dir.Path("fifo").c_str(), 0600);
    int listener = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    std::string socketPath = dir.Path("socket");
    ASSERT_LT(socketPath.size(), sizeof address.sun_path);
    std::memcpy(address.sun_path, socketPath.c_str(), socketPath.size() + 1);
    ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    const struct {
        const char* name;
        std::string path;
        FileFailure failure;
    } refused[] = {
        {"missing", dir.Path("missing"), FileFailure::Missing},
        {"in a missing folder", dir.Path("missing/file"), FileFailure::Missing},
        {"under a file", file + "/file", FileFailure::Missing},
        {"directory", dir.Path("."), FileFailure::NotRegular},
        {"FIFO", dir.Path("fifo"), FileFailure::NotRegular},
        {"socket", socketPath, FileFailure::NotRegular},
        {"character device", "/dev/zero", FileFailure::NotRegular},
        {"NUL inside the path", file + std::string("\0x", 2), FileFailure::Missing},
    };
    for (const auto& c : refused) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(FileOpen(PathOf(c.path), fmOpenRead), -1);
        EXPECT_EQ(LastFileError().failure, c.failure);
    }

    int handle = FileOpen(PathOf(file), fmOpenRead);
    ASSERT_GE(handle, 0);
    EXPECT_EQ(FileOpen(PathOf(file), fmOpenRead), -1);
    EXPECT_EQ(LastFileError().failure, FileFailure::AlreadyOpen);
    std::string link = dir.Path("link");
    ASSERT_EQ(::link(file.c_str(), link.c_str()), 0);
    EXPECT_EQ(FileOpen(PathOf(link), fmOpenRead), -1);
    EXPECT_EQ(LastFileError().failure, FileFailure::AlreadyOpen);
    FileClose(handle);
    handle = FileOpen(PathOf(file), fmOpenRead);
    EXPECT_GE(handle, 0);
    FileClose(handle);
    close(listener);
}

// Held by another program: open for writing (the lease is refused) or
// locked. Refused by the system: the error it gave, in its own words.
TEST(FileOpen, TellsWhyAHeldOrRefusedFileDoesNotOpen)
{
    TempDir dir;
    std::string file = dir.Write("file", "x");
    const bool leased = WhyNoLease(file).empty();
    const struct {
        const char* name;
        std::function<bool()> hold;
        bool seen;
    } holds[] = {
        {"open for writing", [&] { return open(file.c_str(), O_WRONLY) >= 0; }, leased},
        {"locked", [&] { return flock(open(file.c_str(), O_RDONLY), LOCK_EX) == 0; }, true},
    };
    for (const auto& c : holds) {
        SCOPED_TRACE(c.name);
        if (!c.seen)
            continue;  // a writer is seen only where the file can be leased
        HeldByAnotherProcess holder(c.hold);
        ASSERT_TRUE(holder.Held());
        EXPECT_EQ(FileOpen(PathOf(file), fmOpenRead), -1);
        EXPECT_EQ(LastFileError().failure, FileFailure::Held);
    }

    // Root reads any file: the open is tried as nobody, whose it is not.
    std::string unreadable = dir.Write("unreadable", "x");
    ASSERT_EQ(chmod(unreadable.c_str(), 0), 0);
    ASSERT_EQ(chmod(dir.Path(".").c_str(), 0755), 0);
    EXPECT_TRUE(InAnotherProcess([&] {
        constexpr uid_t Nobody = 65534;
        if (geteuid() == 0 && (setgid(Nobody) != 0 || setuid(Nobody) != 0))
            return false;
        if (FileOpen(PathOf(unreadable), fmOpenRead) != -1)
            return false;
        FileError error = LastFileError();
        return error.failure == FileFailure::NotReadable && error.systemError == EACCES;
    }));
    EXPECT_EQ(SysErrorMessage(EACCES).ToUtf8(), std::strerror(EACCES));
}

TEST(FileOpen, KeepsNamesOutsideWindows1252)
{
    TempDir dir;
    std::string file = dir.Write("Ωmega-日本.bin", "x");
    int handle = FileOpen(PathOf(file), fmOpenRead);
    EXPECT_GE(handle, 0);
    FileClose(handle);
}

// The "SigBlk:" line of a status file of /proc.
std::string BlockedSignals(std::FILE* status)
{
    char line[256];
    while (status != nullptr && std::fgets(line, sizeof line, status) != nullptr) {
        if (std::strncmp(line, "SigBlk:", 7) == 0)
            return line;
    }
    return "";
}

// A program started while a file is open, and leased, starts with the
// signal mask of the thread that started it: the break signal, SIGIO
// included.
TEST(FileOpen, LeavesTheSignalMaskOfWhatItsCallerStarts)
{
    TempDir dir;
    std::string file = dir.Write("file", "x");
    if (std::string why = WhyNoLease(file); !why.empty())
        GTEST_SKIP() << why;
    int handle = FileOpen(PathOf(file), fmOpenRead);
    ASSERT_GE(handle, 0);
    std::FILE* own = std::fopen("/proc/thread-self/status", "r");
    std::string expected = BlockedSignals(own);
    std::fclose(own);
    std::FILE* started = popen("grep SigBlk: /proc/self/status", "r");
    std::string got = BlockedSignals(started);
    pclose(started);
    FileClose(handle);
    EXPECT_FALSE(expected.empty());
    EXPECT_EQ(got, expected);
}

// /proc/sys/kernel/version has a size of 0 and seeks to its end at 0. No
// other test opens it: each open locks it, and tests run side by side.
TEST(FileOpen, ServesAPseudoFilesContent)
{
    const std::string path = "/proc/sys/kernel/version";
    std::string content = ReadAll(path);
    ASSERT_FALSE(content.empty());
    const auto size = static_cast<std::int64_t>(content.size());

    int handle = FileOpen(PathOf(path), fmOpenRead);
    ASSERT_GE(handle, 0);
    EXPECT_EQ(FileSeek(handle, 0, 2), size);
    EXPECT_EQ(FileSeek(handle, 0, 0), 0);
    void* buffer = AllocFileBuffer(size);
    ASSERT_NE(buffer, nullptr);
    EXPECT_EQ(FileRead(handle, buffer, size + 10), size);
    EXPECT_EQ(std::string(static_cast<char*>(buffer), content.size()), content);
    EXPECT_EQ(FileRead(handle, buffer, 1), 0);
    EXPECT_EQ(FileSeek(handle, -1, 1), size - 1);
    EXPECT_EQ(FileSeek(handle, -size - 1, 2), -1);
    EXPECT_TRUE(FileUnchanged(handle));
    FreeFileBuffer(buffer);
    FileClose(handle);
}

// Where the file system keeps no fine-grained change times, a change made
// within the clock's current tick would keep the old time: wait for the
// next tick.
void WaitForTheNextChangeTime(const std::string& path)
{
    struct stat status {};
    ASSERT_EQ(stat(path.c_str(), &status), 0);
    timespec now {};
    do {
        clock_gettime(CLOCK_REALTIME_COARSE, &now);
    } while (now.tv_sec < status.st_ctim.tv_sec ||
             (now.tv_sec == status.st_ctim.tv_sec && now.tv_nsec <= status.st_ctim.tv_nsec));
}

TEST(FileUnchanged, SeesEveryChangeSinceTheOpen)
{
    constexpr off_t Size = 1 << 20;
    const struct {
        const char* name;
        std::function<void(const std::string& path)> change;
        bool unchanged;
    } cases[] = {
        {"untouched", [](const std::string&) {}, true},
        {"read by another program", [](const std::string& path) { ReadAll(path); }, true},
        {"cut to a size that is not a page multiple", [](const std::string& path) { ASSERT_EQ(truncate(path.c_str(), Size - 100), 0); },
         false},
        {"cut in the middle", [](const std::string& path) { ASSERT_EQ(truncate(path.c_str(), Size / 2 + 1), 0); }, false},
        {"grown", [](const std::string& path) { std::ofstream(path, std::ios::app) << 'z'; }, false},
        {"a byte written over with its own value",
         [](const std::string& path) {
             int fd = open(path.c_str(), O_WRONLY);
             ssize_t written = pwrite(fd, "a", 1, 10);
             static_cast<void>(written);
             close(fd);
         },
         false},
        {"made read-only", [](const std::string& path) { chmod(path.c_str(), 0400); }, false},
        // This moves neither size nor change time: the lease tells of it.
        {"opened for writing by another program, nothing written",
         [](const std::string& path) { ASSERT_TRUE(InAnotherProcess([&] { return open(path.c_str(), O_WRONLY) >= 0; })); },
         false},
        {"given a new hard link", [](const std::string& path) { ASSERT_EQ(link(path.c_str(), (path + ".link").c_str()), 0); },
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        std::string file = dir.Write("file", std::string(Size, 'a'));
        int handle = FileOpen(PathOf(file), fmOpenRead);
        ASSERT_GE(handle, 0);
        void* buffer = AllocFileBuffer(Size);
        ASSERT_EQ(FileRead(handle, buffer, Size), Size);
        WaitForTheNextChangeTime(file);
        c.change(file);
        EXPECT_EQ(FileUnchanged(handle), c.unchanged);
        FreeFileBuffer(buffer);
        FileClose(handle);
    }
    EXPECT_FALSE(FileUnchanged(-1));
}

// A read that cannot map would copy the file into memory: past what the
// system can spare, it fails before it reads anything.
TEST(FileRead, RefusesToCopyMoreThanMemoryCanSpare)
{
    TempDir dir;
    // Twice the bound, which moves with what other programs use meanwhile.
    const std::int64_t size = 2 * ReadableMemoryLimit() + (std::int64_t{1} << 20);
    std::string file = dir.WriteSparse("sparse", size + 1, {});
    int handle = FileOpen(PathOf(file), fmOpenRead);
    ASSERT_GE(handle, 0);
    ASSERT_EQ(FileSeek(handle, 1, 0), 1);  // off a page boundary: no mapping

    // Only the buffer's first page can be written, so a read that went ahead
    // would still fail, but only after moving the position past that page.
    const auto length = static_cast<std::size_t>(size);
    void* buffer = mmap(nullptr, length, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    ASSERT_NE(buffer, MAP_FAILED);
    ASSERT_EQ(mprotect(buffer, static_cast<std::size_t>(sysconf(_SC_PAGESIZE)), PROT_READ | PROT_WRITE), 0);
    EXPECT_EQ(FileRead(handle, buffer, size), -1);
    EXPECT_EQ(LastFileError().failure, FileFailure::TooLarge);
    EXPECT_EQ(FileSeek(handle, 0, 1), 1);
    munmap(buffer, length);
    FileClose(handle);
}

// The line of /proc/self/maps for the mapping that starts at address.
std::string MappingAt(const void* address)
{
    char start[32];
    std::snprintf(start, sizeof start, "%lx-", reinterpret_cast<unsigned long>(address));
    std::ifstream maps("/proc/self/maps");
    for (std::string line; std::getline(maps, line);) {
        if (line.compare(0, std::strlen(start), start) == 0)
            return line;
    }
    return "";
}

TEST(FileRead, MapsABlockDeviceAndSeesItsSizeChange)
{
    TempDir dir;
    constexpr off_t Size = 64 << 20;
    std::string backing = dir.WriteSparse("backing", Size, {});
    {
        std::fstream(backing, std::ios::in | std::ios::out | std::ios::binary).seekp(Size - 1) << 'x';
    }
    LoopDevice device(backing);
    if (device.Path().empty())
        GTEST_SKIP() << device.Why();

    int handle = FileOpen(PathOf(device.Path()), fmOpenRead);
    ASSERT_GE(handle, 0);
    ASSERT_EQ(FileSeek(handle, 0, 2), Size);  // while st_size is 0
    ASSERT_EQ(FileSeek(handle, 0, 0), 0);
    void* buffer = AllocFileBuffer(Size);
    ASSERT_EQ(FileRead(handle, buffer, Size), Size);
    EXPECT_EQ(static_cast<const char*>(buffer)[Size - 1], 'x');
    // Mapped, so the heap holds no copy: the buffer's pages are the device's.
    EXPECT_NE(MappingAt(buffer).find(device.Path()), std::string::npos) << MappingAt(buffer);
    EXPECT_TRUE(FileUnchanged(handle));

    ASSERT_EQ(truncate(backing.c_str(), Size * 2), 0);
    ASSERT_TRUE(device.Refresh());
    EXPECT_FALSE(FileUnchanged(handle));
    FreeFileBuffer(buffer);
    FileClose(handle);
}

}  // namespace
