#include "platform/run_time.h"
#include "tests/comparison_under_way.h"
#include "tests/compare/report_lines.h"
#include "tests/loop_device.h"
#include "tests/other_process.h"
#include "tests/page_cache.h"
#include "tests/private_tmpfs.h"
#include "tests/writer_during_scan.h"

#include <csignal>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sched.h>
#include <sys/fanotify.h>
#include <grp.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

TEST(CompareFiles, AddsNothingForAFileThatIsNoPlainFileOrDevice)
{
    TempDir dir;
    std::string file = dir.Write("file", "same");
    std::string other = dir.Write("other", "same");
    mkfifo(dir.Path("fifo").c_str(), 0600);
    const struct {
        const char* name;
        std::string first;
        std::string second;
    } cases[] = {
        {"character device that reads as empty", "/dev/null", dir.Write("empty", "")},
        {"endless character device", other, "/dev/urandom"},
        {"FIFO", dir.Path("fifo"), other},
        {"pseudo-file that does not end", "/proc/self/pagemap", other},
        {"kernel log, which reading takes from its reader", "/proc/kmsg", other},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Compare(c.first, c.second), Lines{});
    }
    // None of these left the good files held: they still compare.
    EXPECT_EQ(Compare(file, other), Lines{Identical()});
}

TEST(CompareFiles, NeverWaitsForAWriterOfAFifo)
{
    TempDir dir;
    std::string fifo = dir.Path("fifo");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    std::string other = dir.Write("other", "x");
    EXPECT_EXIT(
        {
            alarm(5);
            std::exit(static_cast<int>(Compare(fifo, other).size() + Compare(other, fifo).size()));
        },
        testing::ExitedWithCode(0), "");
}

std::string ReadAll(const std::string& path)
{
    std::ifstream file(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

// Their sizes are 0 or 4096, or the end cannot be sought: each is compared
// as a plain file holding what it reads as.
TEST(CompareFiles, ComparesPseudoFilesByWhatTheyHold)
{
    TempDir dir;
    auto copyOf = [&](const std::string& path) { return dir.Write("copy" + std::to_string(path.size()), ReadAll(path)); };
    std::string cgroupFile = access("/sys/fs/cgroup/cgroup.controllers", R_OK) == 0
                                 ? "/sys/fs/cgroup/cgroup.controllers"
                                 : "/sys/fs/cgroup/unified/cgroup.controllers";
    const struct {
        const char* name;
        std::string first;
        std::string second;
    } cases[] = {
        {"procfs file against a plain copy", "/proc/sys/kernel/ostype", copyOf("/proc/sys/kernel/ostype")},
        {"procfs file that cannot seek to its end", "/proc/filesystems", copyOf("/proc/filesystems")},
        {"two procfs files that differ", "/proc/sys/kernel/ostype", "/proc/sys/kernel/osrelease"},
        {"sysfs file against a plain copy", "/sys/devices/system/cpu/online", copyOf("/sys/devices/system/cpu/online")},
        {"cgroup file against a plain copy", cgroupFile, copyOf(cgroupFile)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (access(c.first.c_str(), R_OK) != 0) {
            std::printf("No %s here: %s not compared\n", c.first.c_str(), c.name);
            continue;
        }
        Lines expected = CompareBytes(ReadAll(c.first), ReadAll(c.second));
        ASSERT_FALSE(expected.empty());
        EXPECT_EQ(Compare(c.first, c.second), expected);
    }
}

// Blocked in open() until a reader comes, the writer must not be woken by
// the comparison, which would then close on it and kill it with SIGPIPE.
TEST(CompareFiles, LeavesAWaitingFifoWriterWaiting)
{
    TempDir dir;
    std::string fifo = dir.Path("fifo");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    std::string other = dir.Write("other", "x");
    const std::string message = "all of it";
    pid_t writer = fork();
    ASSERT_GE(writer, 0);
    if (writer == 0) {
        alarm(20);
        int out = open(fifo.c_str(), O_WRONLY);
        _exit(out >= 0 && write(out, message.data(), message.size()) == static_cast<ssize_t>(message.size()) ? 0 : 1);
    }
    // Once the writer waits inside open(), /proc shows that call's number
    // (where /proc lets this process look at all).
    std::string waiting = std::to_string(SYS_openat) + " ";
    std::string syscallFile = "/proc/" + std::to_string(writer) + "/syscall";
    for (std::string now; !(now = ReadAll(syscallFile)).empty() && now.compare(0, waiting.size(), waiting) != 0;)
        sched_yield();

    EXPECT_EQ(Compare(fifo, other), Lines{});
    EXPECT_EQ(Compare(other, fifo), Lines{});

    int in = open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(in, 0);
    ASSERT_EQ(fcntl(in, F_SETFL, 0), 0);
    std::string received;
    char bytes[64];
    for (ssize_t got; (got = read(in, bytes, sizeof bytes)) > 0;)
        received.append(bytes, static_cast<std::size_t>(got));
    close(in);
    int status = 0;
    ASSERT_EQ(waitpid(writer, &status, 0), writer);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "writer's status: " << status;
    EXPECT_EQ(received, message);
}

// Without /proc, the path is opened again and must still name the same file.
TEST(CompareFiles, ComparesWithoutProc)
{
    TempDir dir;
    std::string file = dir.Write("file", "same");
    std::string other = dir.Write("other", "same");
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // A mount namespace of its own, so /proc is hidden from this process only.
        if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            mount("none", "/proc", "tmpfs", 0, nullptr) != 0)
            _exit(2);
        bool right = access("/proc/self", F_OK) != 0 && Compare(file, other) == Lines{Identical()} &&
                     Compare(file, file).empty();
        _exit(right ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status)) << status;
    if (WEXITSTATUS(status) == 2)
        GTEST_SKIP() << "/proc cannot be hidden here (needs root and mount namespaces)";
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST(CompareFiles, ComparesBlockDevicesOfTheirWholeSize)
{
    TempDir dir;
    constexpr off_t Size = 32 << 20;
    const struct {
        const char* name;
        off_t size;
        off_t oneAt;
    } backings[] = {{"first", Size, -1}, {"differs near the end", Size, Size - 5}, {"longer", Size + 4096, -1}};
    std::vector<std::unique_ptr<LoopDevice>> devices;
    for (const auto& backing : backings) {
        std::string path = dir.Path(backing.name);
        int fd = open(path.c_str(), O_WRONLY | O_CREAT, 0600);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(ftruncate(fd, backing.size), 0);
        if (backing.oneAt >= 0) {
            ASSERT_EQ(pwrite(fd, "\x01", 1, backing.oneAt), 1);
        }
        close(fd);
        devices.push_back(std::make_unique<LoopDevice>(path));
        if (devices.back()->Path().empty())
            GTEST_SKIP() << devices.back()->Why();
    }
    EXPECT_EQ(Compare(devices[0]->Path(), devices[1]->Path()), Lines{DifferenceLine(Size - 5, 0, 1)});
    EXPECT_EQ(Compare(devices[0]->Path(), devices[2]->Path()), Lines{SizesDiffer()});
}

// A pair long enough to be read from disk ahead of its scan, compared from
// disk and then again from the cache: the same lines both times.
TEST(CompareFiles, ReportsAPairReadFromDiskAsOneInTheCache)
{
    constexpr std::size_t Size = std::size_t{40} << 20;
    struct Case {
        const char* name;
        std::vector<std::size_t> differences;
        std::size_t secondLonger;
    };
    const Case cases[] = {
        {"at chunk edges and past the first stretch, sizes differ",
         {70000, (std::size_t{8} << 20) - 1, std::size_t{8} << 20, (std::size_t{33} << 20) + 5, Size - 1},
         3},
        {"eleven, the last ones in another reader's megabyte",
         {1, 65535, 65536, std::size_t{1} << 20, std::size_t{4} << 20, std::size_t{12} << 20,
          (std::size_t{16} << 20) + 1, std::size_t{20} << 20, std::size_t{24} << 20, std::size_t{36} << 20,
          Size - 1},
         0},
    };
    std::vector<const char*> notFromDisk;
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        TempDir dir;
        std::string bytes(Size, '\0');
        for (std::size_t i = 0; i < Size; ++i)
            bytes[i] = static_cast<char>((i * 7) >> 3);
        std::string changed = bytes + std::string(test.secondLonger, 'z');
        Lines expected;
        if (test.secondLonger > 0)
            expected.push_back(SizesDiffer());
        for (std::size_t offset : test.differences) {
            changed[offset] = static_cast<char>(changed[offset] ^ 0x5A);
            if (expected.size() < (test.secondLonger > 0 ? 11u : 10u))
                expected.push_back(DifferenceLine(offset, static_cast<unsigned char>(bytes[offset]),
                                                  static_cast<unsigned char>(changed[offset])));
        }
        if (test.differences.size() > 10)
            expected.push_back(Stopped());
        std::string first = dir.Write("first", bytes);
        std::string second = dir.Write("second", changed);
        // A case that cannot be read from disk is still read from the cache,
        // and the other cases still run.
        if (EvictFromCache(first) && EvictFromCache(second))
            EXPECT_EQ(Compare(first, second), expected) << "from disk";
        else
            notFromDisk.push_back(test.name);
        EXPECT_EQ(Compare(first, second), expected) << "from the cache";
    }
    if (!notFromDisk.empty())
        GTEST_SKIP() << "the temporary folder keeps its files in the cache: " << notFromDisk.size()
                     << " cases read from the cache only, first \"" << notFromDisk.front() << "\"";
}

// The first file is cut to a size that is no page multiple.
TEST(CompareFiles, AddsNothingForAFileThatChangedAfterItWasOpened)
{
    TempDir dir;
    constexpr std::size_t Size = 1 << 20;
    std::string first = dir.Write("first", std::string(Size, 'a'));
    std::string second = dir.Write("second", std::string(Size, 'a'));
    bool cut = false;
    Lines lines;
    std::string why;
    if (!CompareStoppedAtTheSecondOpen(first, second, [&] { cut = truncate(first.c_str(), Size - 100) == 0; }, lines, why))
        GTEST_SKIP() << why;
    ASSERT_TRUE(cut);
    EXPECT_EQ(lines, Lines{});
}

// A writer that comes while the scan is under way ends it within a
// fraction of a second, where the whole scan takes many seconds.
TEST(CompareFiles, EndsAtOnceWhenAWriterComesDuringTheScan)
{
    const struct {
        const char* name;
        bool (*write)(const std::string& path);
    } cases[] = {
        {"opened for writing", OpenForWriting},
        {"cut to its own size, which moves neither size nor change time", CutToItsOwnSize},
    };
    if (std::string why = LongPair::WhyNot(); !why.empty())
        GTEST_SKIP() << why;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        LongPair pair;
        if (std::string why = WhyNoLease(pair.first); !why.empty())
            GTEST_SKIP() << why;
        // A whole scan, were the writer not seen, is bounded all the same.
        std::atomic<bool> stop = false;
        std::mutex mutex;
        std::condition_variable ended;
        bool done = false;
        std::thread watchdog([&] {
            std::unique_lock lock(mutex);
            if (!ended.wait_for(lock, std::chrono::seconds(20), [&] { return done; }))
                stop = true;
        });
        WriterDuringScan writer(pair, c.write);
        TStringList report;
        CompareFileContents(AnsiString::FromUtf8(pair.first), AnsiString::FromUtf8(pair.second), report, &stop);
        double end = MonotonicNow();
        {
            std::lock_guard lock(mutex);
            done = true;
        }
        ended.notify_one();
        watchdog.join();
        double writerStarted = writer.Then();
        ASSERT_GE(writerStarted, 0.0) << "the writer failed";
        EXPECT_LT(end - writerStarted, 0.5);
        EXPECT_FALSE(stop.load()) << "the scan went on";
        EXPECT_EQ(report.Count(), 0);
    }
}

// A user who owns neither file and lacks CAP_LEASE gets no lease: the
// pair is compared as before, and a file open for writing elsewhere is
// not seen.
TEST(CompareFiles, ComparesAnotherUsersFilesUnleased)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "only root can compare as a user who owns neither file";
    TempDir dir;
    std::string first = dir.Write("first", "abc");
    std::string second = dir.Write("second", "abd");
    const Lines expected{DifferenceLine(2, 'c', 'd')};
    const struct {
        const char* name;
        std::function<bool()> hold;
    } cases[] = {
        {"nothing held", [] { return true; }},
        {"first open for writing by its owner", OpenFor(first, O_WRONLY)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        HeldByAnotherProcess holder(c.hold);
        ASSERT_TRUE(holder.Held());
        // As nobody, whose files these are not.
        bool right = InAnotherProcess([&] {
            constexpr uid_t Nobody = 65534;
            if (setgroups(0, nullptr) != 0 || setgid(Nobody) != 0 || setuid(Nobody) != 0)
                return false;
            int fd = open(first.c_str(), O_RDONLY);
            bool leaseRefused = fd >= 0 && fcntl(fd, F_SETLEASE, F_RDLCK) != 0 && errno == EACCES;
            close(fd);
            return leaseRefused && Compare(first, second) == expected;
        });
        EXPECT_TRUE(right);
    }
    EXPECT_EQ(Compare(first, second), expected);
}

TEST(CompareFiles, RefusesAFileAnotherProgramHoldsLocked)
{
    TempDir dir;
    std::string locked = dir.Write("locked", "x");
    std::string other = dir.Write("other", "x");
    int holder = open(locked.c_str(), O_RDONLY);
    ASSERT_GE(holder, 0);
    ASSERT_EQ(flock(holder, LOCK_EX), 0);
    EXPECT_EQ(Compare(locked, other), Lines{});
    EXPECT_EQ(Compare(other, locked), Lines{});
    close(holder);
    EXPECT_EQ(Compare(locked, other), Lines{Identical()});
}

int OpenDescriptorCount() { return EntriesOf("/proc/self/fd"); }

constexpr std::int64_t MiB = 1 << 20;

// Bytes written at an offset of a file that is otherwise holes.
struct Written {
    std::int64_t offset;
    std::string bytes;
};

std::string WriteWithHoles(const TempDir& dir, const std::string& name, std::int64_t size,
                           const std::vector<Written>& writes)
{
    std::string path = dir.WriteSparse(name, size, {});
    int fd = open(path.c_str(), O_WRONLY);
    for (const Written& write : writes) {
        if (pwrite(fd, write.bytes.data(), write.bytes.size(), write.offset) != static_cast<ssize_t>(write.bytes.size()))
            ADD_FAILURE() << "cannot write " << path;
    }
    close(fd);
    return path;
}

std::string WriteDense(const TempDir& dir, const std::string& name, std::int64_t size, const std::vector<Written>& writes)
{
    std::string bytes(static_cast<std::size_t>(size), '\0');
    for (const Written& write : writes)
        bytes.replace(static_cast<std::size_t>(write.offset), write.bytes.size(), write.bytes);
    return dir.Write(name, bytes);
}

// The pages of the file in the page cache, found without reading any.
std::int64_t CachedPages(const std::string& path)
{
    int fd = open(path.c_str(), O_RDONLY);
    struct stat status {};
    if (fd < 0 || fstat(fd, &status) != 0)
        return -1;
    auto length = static_cast<std::size_t>(status.st_size);
    void* mapped = mmap(nullptr, length, PROT_READ, MAP_SHARED, fd, 0);
    close(fd);
    if (mapped == MAP_FAILED)
        return -1;
    std::size_t pageSize = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    std::vector<unsigned char> resident((length + pageSize - 1) / pageSize);
    std::int64_t cached = 0;
    if (mincore(mapped, length, resident.data()) == 0) {
        for (unsigned char page : resident)
            cached += page & 1;
    }
    munmap(mapped, length);
    return cached;
}

// A byte at the start of each of count blocks of 8 KiB, each followed by
// a hole, then the writes given.
std::vector<Written> ShortRunsThen(std::int64_t count, std::vector<Written> then)
{
    std::vector<Written> writes;
    for (std::int64_t run = 0; run < count; ++run)
        writes.push_back({run * 8192, "r"});
    writes.insert(writes.end(), then.begin(), then.end());
    return writes;
}

// Holes change what a comparison costs, never what it reports: each sparse
// pair reports what the same bytes written out whole report, on disk and
// on a tmpfs, whose holes are never mapped.
TEST(CompareFiles, ReportsASparsePairAsTheSameBytesWrittenWhole)
{
    PrivateTmpfs memory(256 * MiB);
    if (!memory.Mounted())
        std::printf("Only on disk: %s\n", memory.Why().c_str());
    const std::string Block(4096, 'q');
    const std::string Zeros(5 * MiB, '\0');
    // More runs than the search for holes gets through before its bound:
    // the long holes past them are scanned as data.
    constexpr std::int64_t ManyRuns = 20000;
    constexpr std::int64_t PastRuns = ManyRuns * 8192;
    const struct {
        const char* name;
        std::int64_t firstSize;
        std::vector<Written> first;
        std::int64_t secondSize;
        std::vector<Written> second;
    } cases[] = {
        {"identical, holes in the same places", 24 * MiB, {{0, "head"}, {13 * MiB, Block}}, 24 * MiB,
         {{0, "head"}, {13 * MiB, Block}}},
        {"one byte differing near the end", 24 * MiB, {{13 * MiB, Block}}, 24 * MiB,
         {{13 * MiB, Block}, {24 * MiB - 3, "x"}}},
        {"a hole against zeros written out", 24 * MiB, {}, 24 * MiB, {{6 * MiB + 5, Zeros}}},
        {"a hole against other bytes: the first ten, then the stop", 24 * MiB, {{0, "h"}}, 24 * MiB,
         {{0, "h"}, {9 * MiB - 6, Block}}},
        {"holes at different places, differences on their edges", 24 * MiB,
         {{5 * MiB - 1, "ab"}, {17 * MiB, Block}}, 24 * MiB, {{5 * MiB, "b"}, {11 * MiB, Block}, {17 * MiB, "z"}}},
        {"the shorter file ends inside a hole of the longer", 24 * MiB, {{2 * MiB, "a"}}, 15 * MiB + 7,
         {{2 * MiB, "a"}, {15 * MiB, "\0\0\0\0\0\0\0"}}},
        {"more holes than are looked for, differences past them", PastRuns + 24 * MiB,
         ShortRunsThen(ManyRuns, {{PastRuns + 8 * MiB, "a"}}), PastRuns + 24 * MiB,
         ShortRunsThen(ManyRuns, {{PastRuns + 8 * MiB, "b"}, {PastRuns + 16 * MiB, "c"}})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        Lines dense = Compare(WriteDense(dir, "first", c.firstSize, c.first),
                              WriteDense(dir, "second", c.secondSize, c.second));
        EXPECT_FALSE(dense.empty());
        const TempDir* folders[] = {&dir, memory.Mounted() ? &memory.Folder() : nullptr};
        for (const TempDir* folder : folders) {
            if (folder == nullptr)
                continue;
            SCOPED_TRACE(folder == &dir ? "on disk" : "on a tmpfs");
            EXPECT_EQ(Compare(WriteWithHoles(*folder, "first-sparse", c.firstSize, c.first),
                              WriteWithHoles(*folder, "second-sparse", c.secondSize, c.second)),
                      dense);
        }
    }
}

// A sparse pair never read before leaves in the cache little more than its
// data, the second time too: a hole read once would hold data where the
// file system keeps its holes in memory.
TEST(CompareFiles, LeavesTheHolesOfASparsePairOutOfTheCache)
{
    TempDir dir;
    if (std::string why = WhyNoLease(dir.Write("probe", "")); !why.empty())
        GTEST_SKIP() << why << ": unleased files are scanned whole";
    constexpr std::int64_t Size = 256 * MiB;
    const std::string Data(MiB, 'd');
    std::string first = WriteWithHoles(dir, "first", Size, {{100 * MiB, Data}, {Size - MiB, Data}});
    std::string second = WriteWithHoles(dir, "second", Size, {{100 * MiB, Data}, {200 * MiB, "x"}, {Size - MiB, Data}});
    // The data written, twice over for the first stretch and the pages around.
    constexpr std::int64_t Bound = 2 * 2 * MiB / 4096 + 64;
    for (int run = 0; run < 2; ++run) {
        SCOPED_TRACE(run);
        EXPECT_EQ(Compare(first, second), Lines{DifferenceLine(200 * MiB, 0, 'x')});
        EXPECT_LE(CachedPages(first), Bound);
        EXPECT_LE(CachedPages(second), Bound);
    }
}

// A hole filled after the first file was opened and leased, before its
// holes are looked for: the writer broke the lease, so no verdict is given,
// not one that takes the new data for the zeros it replaced.
TEST(CompareFiles, AddsNothingForASparseFileWhoseHoleIsFilledMeanwhile)
{
    TempDir dir;
    if (std::string why = WhyNoLease(dir.Write("probe", "")); !why.empty())
        GTEST_SKIP() << why;
    std::string first = WriteWithHoles(dir, "first", 64 * MiB, {{0, "head"}});
    std::string second = WriteWithHoles(dir, "second", 64 * MiB, {{0, "head"}});
    bool filled = false;
    Lines lines;
    std::string why;
    auto fill = [&] {
        filled = InAnotherProcess([&] {
            int fd = open(first.c_str(), O_WRONLY);
            bool written = fd >= 0 && pwrite(fd, "x", 1, 40 * MiB) == 1;
            close(fd);
            return written;
        });
    };
    if (!CompareStoppedAtTheSecondOpen(first, second, fill, lines, why))
        GTEST_SKIP() << why;
    ASSERT_TRUE(filled);
    EXPECT_EQ(lines, Lines{});
    EXPECT_EQ(Compare(first, second), Lines{DifferenceLine(40 * MiB, 'x', 0)}) << "once it is done";
}

// Bytes written a moment ago, not yet on disk, into a range allocated but
// never written, which the map of ext4 still shows as never written, and
// into a hole: the report shows them, not the zeros the map tells of.
TEST(CompareFiles, ReportsBytesWrittenIntoHolesAMomentAgo)
{
    TempDir dir;
    std::string first = WriteWithHoles(dir, "first", 64 * MiB, {{0, "head"}});
    std::string second = WriteWithHoles(dir, "second", 64 * MiB, {{0, "head"}});
    for (const std::string& path : {first, second}) {
        int fd = open(path.c_str(), O_WRONLY);
        bool allocated = fd >= 0 && fallocate(fd, 0, 8 * MiB, 16 * MiB) == 0;
        close(fd);
        if (!allocated)
            GTEST_SKIP() << "no range can be allocated here";
    }
    int fd = open(second.c_str(), O_WRONLY);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(pwrite(fd, "x", 1, 16 * MiB + 5), 1);
    ASSERT_EQ(pwrite(fd, "y", 1, 40 * MiB), 1);
    close(fd);
    EXPECT_EQ(Compare(first, second), (Lines{DifferenceLine(16 * MiB + 5, 0, 'x'), DifferenceLine(40 * MiB, 0, 'y')}));
}

TEST(CompareFiles, LeavesNoDescriptorOpen)
{
    TempDir dir;
    std::string file = dir.Write("file", "abc");
    std::string other = dir.Write("other", "abd");
    int before = OpenDescriptorCount();
    EXPECT_EQ(Compare(file, other).size(), 1u);
    EXPECT_EQ(Compare(file, dir.Path("missing")), Lines{});
    EXPECT_EQ(Compare(file, file), Lines{});
    EXPECT_EQ(OpenDescriptorCount(), before);
}

TEST(CompareFiles, ComparesAFileThatGetsDescriptorZero)
{
    TempDir dir;
    std::string file = dir.Write("file", "abc");
    std::string other = dir.Write("other", "abc");
    int savedInput = dup(0);
    close(0);
    Lines lines = Compare(file, other);
    dup2(savedInput, 0);
    close(savedInput);
    EXPECT_EQ(lines, Lines{Identical()});
}

}  // namespace
