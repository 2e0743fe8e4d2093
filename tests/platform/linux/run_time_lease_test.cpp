#include "platform/run_time.h"
#include "tests/comparison_under_way.h"
#include "tests/compare/report_lines.h"
#include "tests/other_process.h"
#include "tests/writer_during_scan.h"

#include <csignal>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <sched.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// The read leases that keep writers out of a compared pair, seen from the
// comparison: who gets in, how soon, and what the host keeps.

namespace {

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
            // The child gives its copies up as fork returns in it, which may
            // be after the parent has ended: the parent waits until then.
            int started[2];
            if (pipe2(started, O_CLOEXEC) != 0)
                return false;
            pid_t child = fork();
            if (child == 0) {
                alarm(30);
                close(done[1]);
                close(started[0]);
                close(started[1]);
                char byte = 0;
                ssize_t got = read(done[0], &byte, 1);
                static_cast<void>(got);
                _exit(0);
            }
            close(started[1]);
            char byte = 0;
            bool childRuns = child > 0 && read(started[0], &byte, 1) == 0;
            close(started[0]);
            return childRuns;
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

}  // namespace
