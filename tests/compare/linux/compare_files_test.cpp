#include "platform/run_time.h"
#include "tests/compare/report_lines.h"
#include "tests/loop_device.h"
#include "tests/other_process.h"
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

// The comparison holds the first file open when it opens the second: a
// permission event on that open stops it there, after the first file was
// opened (locked, leased, its size and change time taken) and before it is
// read, while meanwhile() runs. False, with why, when fanotify permission
// events are not to be had here.
bool CompareStoppedAtTheSecondOpen(const std::string& first, const std::string& second,
                                   const std::function<void()>& meanwhile, Lines& lines, std::string& why)
{
    int watch = fanotify_init(FAN_CLASS_CONTENT | FAN_CLOEXEC, O_RDONLY | O_LARGEFILE);
    if (watch < 0 || fanotify_mark(watch, FAN_MARK_ADD, FAN_OPEN_PERM, AT_FDCWD, second.c_str()) != 0) {
        why = std::string("fanotify permission events are not to be had here: ") + std::strerror(errno);
        if (watch >= 0)
            close(watch);
        return false;
    }
    int stop[2];
    if (pipe(stop) != 0) {
        why = std::strerror(errno);
        close(watch);
        return false;
    }
    std::thread gate([&] {
        // Like a thread asleep where no signal reaches it, the gate takes
        // none: the writer gets in by the comparison's own means or not.
        sigset_t all;
        sigfillset(&all);
        pthread_sigmask(SIG_BLOCK, &all, nullptr);
        pollfd waits[] = {{watch, POLLIN, 0}, {stop[0], POLLIN, 0}};
        if (poll(waits, 2, -1) <= 0 || !(waits[0].revents & POLLIN))
            return;
        fanotify_event_metadata event {};
        if (read(watch, &event, sizeof event) < static_cast<ssize_t>(sizeof event))
            return;
        meanwhile();
        fanotify_response allow {event.fd, FAN_ALLOW};
        ssize_t written = write(watch, &allow, sizeof allow);
        static_cast<void>(written);
        close(event.fd);
    });
    lines = Compare(first, second);
    ssize_t written = write(stop[1], "x", 1);
    static_cast<void>(written);
    gate.join();
    close(stop[0]);
    close(stop[1]);
    close(watch);
    return true;
}

// Writes the file out and drops its pages from the cache, as a file last
// used long ago: false where the cache keeps them (a file system in memory).
bool Evict(const std::string& path)
{
    int fd = open(path.c_str(), O_RDONLY);
    bool evicted = fd >= 0 && fdatasync(fd) == 0 && posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED) == 0;
    unsigned char resident = 0;
    void* first = evicted ? mmap(nullptr, 4096, PROT_READ, MAP_SHARED, fd, 0) : MAP_FAILED;
    evicted = first != MAP_FAILED && mincore(first, 4096, &resident) == 0 && (resident & 1) == 0;
    if (first != MAP_FAILED)
        munmap(first, 4096);
    if (fd >= 0)
        close(fd);
    return evicted;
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
        if (Evict(first) && Evict(second))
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

std::function<bool()> OpenFor(const std::string& path, int flags)
{
    return [path, flags] { return open(path.c_str(), flags) >= 0; };
}

// Mapped shared, the file stays writable (or readable) through the mapping
// once its descriptor is closed.
std::function<bool()> MappedShared(const std::string& path, int protection)
{
    return [path, protection] {
        int fd = open(path.c_str(), (protection & PROT_WRITE) ? O_RDWR : O_RDONLY);
        if (fd < 0)
            return false;
        void* mapped = mmap(nullptr, 4096, protection, MAP_SHARED, fd, 0);
        close(fd);
        return mapped != MAP_FAILED;
    };
}

// Two identical files, where the file system grants this process leases.
class LeasedPair : public testing::Test {
protected:
    void SetUp() override
    {
        if (std::string why = WhyNoLease(first); !why.empty())
            GTEST_SKIP() << why;
    }

    TempDir dir;
    std::string first = dir.Write("first", "same");
    std::string second = dir.Write("second", "same");
};

// A program that writes through a shared writable mapping moves neither
// size nor change time, so a file open for writing elsewhere is not
// compared at all, whatever else holds it.
TEST_F(LeasedPair, AddsNothingForAFileOpenForWritingElsewhere)
{
    const struct {
        const char* name;
        std::function<bool()> hold;
        Lines expected;
    } cases[] = {
        {"first open for writing", OpenFor(first, O_WRONLY), {}},
        {"second open for reading and writing", OpenFor(second, O_RDWR), {}},
        {"first mapped shared and writable, its descriptor closed", MappedShared(first, PROT_READ | PROT_WRITE), {}},
        {"second mapped shared and writable, its descriptor closed", MappedShared(second, PROT_READ | PROT_WRITE), {}},
        {"first open for reading", OpenFor(first, O_RDONLY), {Identical()}},
        {"second mapped shared, read only", MappedShared(second, PROT_READ), {Identical()}},
        {"nothing held", [] { return true; }, {Identical()}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        HeldByAnotherProcess holder(c.hold);
        ASSERT_TRUE(holder.Held());
        EXPECT_EQ(Compare(first, second), c.expected);
    }
    // Once the holders are gone, the pair compares again.
    EXPECT_EQ(Compare(first, second), Lines{Identical()});
}

// Runs write(path) in another process: how long it took, or -1 when it
// failed.
double SecondsToWrite(const std::function<bool(const std::string& path)>& write, const std::string& path)
{
    double seconds = -1;
    int elapsed[2];
    if (pipe(elapsed) != 0)
        return -1;
    bool wrote = InAnotherProcess([&] {
        double before = MonotonicNow();
        bool done = write(path);
        double took = MonotonicNow() - before;
        return done && ::write(elapsed[1], &took, sizeof took) == sizeof took;
    });
    if (!wrote || read(elapsed[0], &seconds, sizeof seconds) != sizeof seconds)
        seconds = -1;
    close(elapsed[0]);
    close(elapsed[1]);
    return seconds;
}

// Another program that opens the first file for writing while it is
// compared, or cuts it, breaks its lease: the writer gets in at once, and
// the report has no verdict, though an open moves neither size nor change
// time.
TEST_F(LeasedPair, LetsAWriterInAtOnceAndAddsNothing)
{
    const struct {
        const char* name;
        std::function<bool(const std::string& path)> write;
    } cases[] = {
        {"opened for writing", [](const std::string& path) { return open(path.c_str(), O_WRONLY) >= 0; }},
        {"cut to its own size", [](const std::string& path) { return truncate(path.c_str(), 4) == 0; }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        double seconds = -1;
        Lines lines;
        std::string why;
        if (!CompareStoppedAtTheSecondOpen(first, second, [&] { seconds = SecondsToWrite(c.write, first); }, lines, why))
            GTEST_SKIP() << why;
        EXPECT_GE(seconds, 0.0) << "the writer failed";
        EXPECT_LT(seconds, 1.0);
        EXPECT_EQ(lines, Lines{});
        EXPECT_EQ(Compare(first, second), Lines{Identical()});
    }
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

bool OpenForWritingElsewhere(const std::string& path) { return open(path.c_str(), O_WRONLY) >= 0; }

// Runs compare while a thread waits in vfork for a child that stopped
// itself, a wait no signal ends: on the calling thread when
// callerWaits, else on another.
void WhileAThreadWaitsInVfork(bool callerWaits, const std::function<void()>& compare)
{
    int report[2];
    ASSERT_EQ(pipe(report), 0);
    pid_t child = -1;
    auto waitInVfork = [&] {
        pid_t made = vfork();
        if (made == 0) {
            pid_t self = getpid();
            if (write(report[1], &self, sizeof self) == sizeof self)
                kill(self, SIGSTOP);
            _exit(0);
        }
        if (made > 0)
            waitpid(made, nullptr, 0);
    };
    auto compareOnceStopped = [&] {
        int status = 0;
        if (read(report[0], &child, sizeof child) == sizeof child && waitpid(child, &status, WUNTRACED) == child &&
            WIFSTOPPED(status))
            compare();
        else
            ADD_FAILURE() << "the vfork child did not stop";
        if (child > 0)
            kill(child, SIGKILL);
    };
    if (callerWaits) {
        std::thread comparing(compareOnceStopped);
        waitInVfork();
        comparing.join();
    } else {
        std::thread waiting(waitInVfork);
        compareOnceStopped();
        waiting.join();
    }
    close(report[0]);
    close(report[1]);
}

// The break is taken by a thread of the comparison's own, so a writer gets
// in at once whatever the program's other threads are doing, the window's
// own thread included.
TEST_F(LeasedPair, LetsAWriterInWhileAnotherThreadCannotTakeSignals)
{
    const struct {
        const char* name;
        bool mainThreadWaits;
    } cases[] = {
        {"the main thread waits in vfork", true},
        {"another thread waits in vfork", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        double seconds = -1;
        Lines lines{"not compared"};
        std::string why;
        bool gated = true;
        WhileAThreadWaitsInVfork(c.mainThreadWaits, [&] {
            gated = CompareStoppedAtTheSecondOpen(
                first, second, [&] { seconds = SecondsToWrite(OpenForWritingElsewhere, first); }, lines, why);
        });
        if (!gated)
            GTEST_SKIP() << why;
        EXPECT_GE(seconds, 0.0) << "the writer failed";
        EXPECT_LT(seconds, 1.0);
        EXPECT_EQ(lines, Lines{});
        EXPECT_EQ(Compare(first, second), Lines{Identical()});
    }
}

// SIGRTMIN and SIGIO while a test of the host's own signals runs: blocked
// in the calling thread (as in every thread the test starts meanwhile, the
// comparison's too), so that only the comparison's own thread, or a thread
// of the test's that waits for them, can take them; the host's handlers,
// and the mask, given back at the end.
class HostSignals {
public:
    HostSignals()
    {
        sigset_t both;
        sigemptyset(&both);
        sigaddset(&both, SIGRTMIN);
        sigaddset(&both, SIGIO);
        pthread_sigmask(SIG_BLOCK, &both, &mask_);
        sigaction(SIGRTMIN, nullptr, &realTime_);
        sigaction(SIGIO, nullptr, &sigio_);
    }
    HostSignals(const HostSignals&) = delete;
    HostSignals& operator=(const HostSignals&) = delete;
    ~HostSignals()
    {
        sigaction(SIGRTMIN, &realTime_, nullptr);
        sigaction(SIGIO, &sigio_, nullptr);
        pthread_sigmask(SIG_SETMASK, &mask_, nullptr);
    }

private:
    sigset_t mask_ {};
    struct sigaction realTime_ {};
    struct sigaction sigio_ {};
};

// What the host's handlers were given.
std::atomic<int> hostValues{0};
std::atomic<int> hostBreaks{0};
std::atomic<int> hostSigio{0};

void OnHostRealTimeSignal(int, siginfo_t* info, void*)
{
    if (info->si_code == POLL_MSG)
        ++hostBreaks;
    else if (info->si_code == SI_QUEUE)
        hostValues += info->si_value.sival_int;
}

void OnHostSigio(int) { ++hostSigio; }

bool WaitFor(const std::function<bool()>& condition)
{
    for (double start = MonotonicNow(); !condition(); std::this_thread::yield()) {
        if (MonotonicNow() - start > 10)
            return false;
    }
    return true;
}

// Signals the host sends the process while a comparison holds a lease
// reach the host's handlers, installed before, even when only the
// comparison's thread can take them; the breaks never do, and reach the
// comparison all the same.
TEST_F(LeasedPair, PassesTheHostsSignalsOnAndKeepsTheBreaks)
{
    HostSignals restored;
    struct sigaction realTime {};
    realTime.sa_sigaction = OnHostRealTimeSignal;
    realTime.sa_flags = SA_SIGINFO;
    sigemptyset(&realTime.sa_mask);
    struct sigaction sigio {};
    sigio.sa_handler = OnHostSigio;
    sigemptyset(&sigio.sa_mask);
    ASSERT_EQ(sigaction(SIGRTMIN, &realTime, nullptr), 0);
    ASSERT_EQ(sigaction(SIGIO, &sigio, nullptr), 0);
    hostValues = 0;
    hostBreaks = 0;
    hostSigio = 0;

    double seconds = -1;
    bool passedOn = false;
    Lines lines;
    std::string why;
    auto meanwhile = [&] {
        sigval value {};
        value.sival_int = 7;
        passedOn = sigqueue(getpid(), SIGRTMIN, value) == 0 && kill(getpid(), SIGIO) == 0 &&
                   WaitFor([] { return hostValues.load() == 7 && hostSigio.load() == 1; });
        seconds = SecondsToWrite(OpenForWritingElsewhere, first);
    };
    if (!CompareStoppedAtTheSecondOpen(first, second, meanwhile, lines, why))
        GTEST_SKIP() << why;
    EXPECT_TRUE(passedOn) << "the host's signals went missing";
    EXPECT_GE(seconds, 0.0) << "the writer failed";
    EXPECT_LT(seconds, 1.0);
    EXPECT_EQ(lines, Lines{});
    EXPECT_EQ(hostValues.load(), 7);
    EXPECT_EQ(hostSigio.load(), 1);
    EXPECT_EQ(hostBreaks.load(), 0);
}

// A host thread waiting in sigwaitinfo for SIGRTMIN, left to its default
// action, gets the host's own SIGRTMIN and no break, and the writer gets in.
TEST_F(LeasedPair, LeavesAHostThreadInSigwaitinfoItsOwnSignals)
{
    HostSignals restored;
    std::atomic<int> values = 0;
    std::atomic<int> breaks = 0;
    std::atomic<bool> ending = false;
    std::thread host([&] {
        sigset_t waited;
        sigemptyset(&waited);
        sigaddset(&waited, SIGRTMIN);
        while (!ending.load()) {
            siginfo_t info {};
            if (sigwaitinfo(&waited, &info) != SIGRTMIN)
                continue;
            if (info.si_code == POLL_MSG)
                ++breaks;
            else if (info.si_code == SI_QUEUE)
                values += info.si_value.sival_int;
        }
    });

    double seconds = -1;
    bool passedOn = false;
    Lines lines;
    std::string why;
    auto meanwhile = [&] {
        sigval value {};
        value.sival_int = 7;
        passedOn = sigqueue(getpid(), SIGRTMIN, value) == 0 && WaitFor([&] { return values.load() == 7; });
        seconds = SecondsToWrite(OpenForWritingElsewhere, first);
    };
    bool gated = CompareStoppedAtTheSecondOpen(first, second, meanwhile, lines, why);
    ending = true;
    pthread_kill(host.native_handle(), SIGRTMIN);
    host.join();
    if (!gated)
        GTEST_SKIP() << why;
    EXPECT_TRUE(passedOn) << "the host's signal went missing";
    EXPECT_GE(seconds, 0.0) << "the writer failed";
    EXPECT_LT(seconds, 1.0);
    EXPECT_EQ(lines, Lines{});
    EXPECT_EQ(breaks.load(), 0);
    EXPECT_EQ(Compare(first, second), Lines{Identical()});
}

// Where the user's queue of signals is full, the kernel sends the break as
// SIGIO, which names no file: the writer gets in all the same, and the
// comparison's thread still ends. Run in a child, whose limit of queued
// signals is set to none.
TEST_F(LeasedPair, LetsAWriterInWhenNoSignalCanBeQueued)
{
    constexpr int Passed = 0, Skipped = 2;
    int why[2];
    ASSERT_EQ(pipe(why), 0);
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        alarm(30);
        rlimit none {0, 0};
        if (getrlimit(RLIMIT_SIGPENDING, &none) != 0)
            _exit(1);
        none.rlim_cur = 0;
        double seconds = -1;
        Lines lines;
        std::string skipped;
        if (setrlimit(RLIMIT_SIGPENDING, &none) != 0 ||
            !CompareStoppedAtTheSecondOpen(
                first, second, [&] { seconds = SecondsToWrite(OpenForWritingElsewhere, first); }, lines, skipped)) {
            ssize_t written = write(why[1], skipped.data(), skipped.size());
            static_cast<void>(written);
            _exit(Skipped);
        }
        _exit(seconds >= 0 && seconds < 1 && lines.empty() && Compare(first, second) == Lines{Identical()} ? Passed : 1);
    }
    close(why[1]);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    char text[256] = {};
    ssize_t got = read(why[0], text, sizeof text - 1);
    static_cast<void>(got);
    close(why[0]);
    ASSERT_TRUE(WIFEXITED(status)) << "the child was ended by signal " << WTERMSIG(status);
    if (WEXITSTATUS(status) == Skipped)
        GTEST_SKIP() << text;
    EXPECT_EQ(WEXITSTATUS(status), Passed);
}

// Whether a writer opening the file now gets in without waiting: a lease
// held anywhere makes a non-blocking open for writing fail.
bool WriterGetsInAtOnce(const std::string& path)
{
    return InAnotherProcess([&] {
        int fd = open(path.c_str(), O_WRONLY | O_NONBLOCK);
        return fd >= 0;
    });
}

// A child forked while the pair is open shares its open files, which would
// keep their lock and lease after the parent closed them, or ended.
TEST_F(LeasedPair, KeepsNoLockOrLeaseInAChildForkedMeanwhile)
{
    {
        SCOPED_TRACE("the parent closes the pair while the child lives");
        int firstHandle = FileOpen(AnsiString::FromUtf8(first), fmOpenRead);
        int secondHandle = FileOpen(AnsiString::FromUtf8(second), fmOpenRead);
        ASSERT_GE(firstHandle, 0);
        ASSERT_GE(secondHandle, 0);
        HeldByAnotherProcess child([] { return true; });
        ASSERT_TRUE(child.Held());
        FileClose(firstHandle);
        FileClose(secondHandle);
        EXPECT_EQ(Compare(first, second), Lines{Identical()});
        EXPECT_TRUE(WriterGetsInAtOnce(first));
    }
    {
        SCOPED_TRACE("the parent ends with the file open while the child lives");
        int done[2];
        ASSERT_EQ(pipe2(done, O_CLOEXEC), 0);
        bool parentHeldIt = InAnotherProcess([&] {
            if (FileOpen(AnsiString::FromUtf8(first), fmOpenRead) < 0)
                return false;
            pid_t child = fork();
            if (child == 0) {
                alarm(30);
                close(done[1]);
                char byte = 0;
                ssize_t got = read(done[0], &byte, 1);
                static_cast<void>(got);
                _exit(0);
            }
            return child > 0;
        });
        close(done[0]);
        EXPECT_TRUE(parentHeldIt);
        EXPECT_TRUE(WriterGetsInAtOnce(first));
        EXPECT_EQ(Compare(first, second), Lines{Identical()});
        close(done[1]);
    }
}

// What a child forked from a process with other threads does: compare a
// pair of its own. The sanitizers' run-times start no thread in such a
// child, and may find their allocator's lock held there, so under them it
// only takes the open files' lock, allocating nothing.
bool ComparesInAForkedChild(const std::string& first, const std::string& second)
{
#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
    FileClose(-1);
    return !first.empty() && !second.empty();
#else
    return Compare(first, second) == Lines{Identical()};
#endif
}

// Children forked from one thread while another compares never wait for a
// lock the comparison held at the fork, and can compare a pair of their own.
TEST_F(LeasedPair, LetsChildrenForkedDuringComparisonsCompare)
{
    std::string third = dir.Write("third", "same");
    std::string fourth = dir.Write("fourth", "same");
    std::atomic<bool> forking = true;
    std::thread comparing([&] {
        while (forking.load())
            Compare(first, second);
    });
    int failed = 0;
    for (int child = 0; child < 400; ++child) {
        pid_t made = fork();
        if (made == 0) {
            alarm(20);
            _exit(ComparesInAForkedChild(third, fourth) ? 0 : 1);
        }
        int status = 0;
        if (made < 0 || waitpid(made, &status, 0) != made || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
            ++failed;
    }
    forking = false;
    comparing.join();
    EXPECT_EQ(failed, 0);
}

// How many entries a folder of /proc/self lists: the process's threads
// (task), or its open descriptors (fd).
int EntriesOf(const char* folder)
{
    int count = 0;
    DIR* entries = opendir(folder);
    while (readdir(entries) != nullptr)
        ++count;
    closedir(entries);
    return count;
}

int ThreadCount() { return EntriesOf("/proc/self/task"); }

// The thread that takes the leases' breaks runs only while a lease is held,
// so a program that ends after a comparison leaves no thread behind. A
// joined thread may stay listed for a moment after it ended.
TEST_F(LeasedPair, LeavesNoThreadAfterTheComparison)
{
    int before = ThreadCount();
    EXPECT_EQ(Compare(first, second), Lines{Identical()});
    for (double start = MonotonicNow(); ThreadCount() != before && MonotonicNow() - start < 5;) {
    }
    EXPECT_EQ(ThreadCount(), before);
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
