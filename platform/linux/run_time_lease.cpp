#include "platform/linux/run_time_lease.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <mutex>
#include <pthread.h>
#include <sched.h>
#include <sys/vfs.h>
#include <unistd.h>

namespace {

// One held lease: its descriptor (-1 when the slot is free) and whether it
// was broken. A fixed table of atomics, as the signal handler may neither
// lock nor allocate; the program holds two files open at a time.
struct LeaseSlot {
    std::atomic<int> descriptor{-1};
    std::atomic<bool> broken{false};
};
constexpr int SlotCount = 64;
LeaseSlot slots[SlotCount];

// The default break signal, SIGIO, would end the program.
int BreakSignal() { return SIGRTMIN; }

// A signal queued for a lease that was released and its descriptor closed
// may come after the number was reused: a lease on it that is not being
// broken is another one, and stays.
void ReleaseIfBreaking(int descriptor)
{
    if (descriptor < 0 || fcntl(descriptor, F_GETLEASE) == F_RDLCK)
        return;
    // Marked before it is released: the writer gets in only after.
    for (LeaseSlot& slot : slots) {
        if (slot.descriptor.load() == descriptor)
            slot.broken.store(true);
    }
    fcntl(descriptor, F_SETLEASE, F_UNLCK);
}

void OnLeaseBreak(int /*signal*/, siginfo_t* info, void* /*machineContext*/)
{
    if (info == nullptr || info->si_code != POLL_MSG)
        return;  // not sent by a lease break
    int savedErrno = errno;
    ReleaseIfBreaking(info->si_fd);
    errno = savedErrno;
}

// Where the kernel cannot queue the real-time signal it sends SIGIO
// instead, which names no descriptor and would end the program: every
// lease held is looked at.
void OnQueueOverflow(int /*signal*/)
{
    int savedErrno = errno;
    for (LeaseSlot& slot : slots)
        ReleaseIfBreaking(slot.descriptor.load());
    errno = savedErrno;
}

// The thread that takes the break signals, doing nothing else. The signal
// goes to the process, whose main thread would take it first; but that
// thread may be asleep for long in a call no signal interrupts (an open
// waiting for a slow file system), and the writer would then wait for the
// kernel's break time (45 s). So each thread that holds a lease blocks the
// signal, as do the scanning threads it starts, and the kernel hands it to
// a thread that does not: the watcher, or any other that is free to take
// it (the window's own thread). Nothing waits for the watcher to run: a
// break that comes first stays pending and is taken once it does. It runs
// only while a lease is held, or being taken: the first starts it, the last
// one's release ends it, so no thread is left between comparisons or at
// the program's end.
struct BreakWatcher {
    pthread_t handle {};
    bool running = false;
    int users = 0;
};
std::mutex watcherMutex;
BreakWatcher watcher;
std::atomic<bool> watcherEnding{false};
// The leases the calling thread holds, with the signal blocked while any is.
thread_local int leasesHeldHere = 0;

void* WatchForBreaks(void*)
{
    sigset_t onlyBreaks;
    sigfillset(&onlyBreaks);
    sigdelset(&onlyBreaks, BreakSignal());
    sigdelset(&onlyBreaks, SIGIO);
    // A signal that comes between the test and the wait stays pending, as
    // the thread blocks all of them outside the wait.
    while (!watcherEnding.load())
        sigsuspend(&onlyBreaks);
    return nullptr;
}

void SetBreaksBlocked(int how)
{
    sigset_t breaks;
    sigemptyset(&breaks);
    sigaddset(&breaks, BreakSignal());
    sigaddset(&breaks, SIGIO);
    pthread_sigmask(how, &breaks, nullptr);
}

// A child forked while a thread held the mutex would find it held forever,
// and has no watcher of its own: the parent's thread is not copied. Nor
// does it hold the parent's leases, so it takes the signals again, and so
// does any program it runs.
void LockWatcherForFork() { watcherMutex.lock(); }
void UnlockWatcherAfterFork() { watcherMutex.unlock(); }
void ForgetWatcherInChild()
{
    watcher = {};
    watcherMutex.unlock();
    if (leasesHeldHere > 0)
        SetBreaksBlocked(SIG_UNBLOCK);
    leasesHeldHere = 0;
}

// Starts the watcher's thread, kept on the given processor unless it is -1.
bool StartWatcherThread(int processor)
{
    pthread_attr_t attributes;
    if (pthread_attr_init(&attributes) != 0)
        return false;
    // It only sleeps and runs the handler, which needs little stack.
    long least = sysconf(_SC_THREAD_STACK_MIN);
    constexpr long WatcherStack = 64 * 1024;
    pthread_attr_setstacksize(&attributes, static_cast<std::size_t>(least > WatcherStack ? least : WatcherStack));
    if (processor >= 0 && processor < CPU_SETSIZE) {
        cpu_set_t one;
        CPU_ZERO(&one);
        CPU_SET(processor, &one);
        pthread_attr_setaffinity_np(&attributes, sizeof one, &one);
    }
    bool started = pthread_create(&watcher.handle, &attributes, WatchForBreaks, nullptr) == 0;
    pthread_attr_destroy(&attributes);
    return started;
}

// The watcher for one more lease, started if none runs: false when none
// could be started (then the signal is left to whichever thread the kernel
// picks). Each call is matched by one of StopWatching.
bool StartWatching()
{
    std::lock_guard lock(watcherMutex);
    if (watcher.users++ > 0)
        return watcher.running;
    // Kept on the processor of the thread that starts it, which is the one
    // that waits for it to end: on a busy machine, another processor might
    // not run it before a whole time slice. Where that fails (the processor
    // left the process's set meanwhile), it runs on any.
    int processor = sched_getcpu();
    // Started with every signal blocked, it takes none meant for others.
    sigset_t all, previous;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &previous);
    watcherEnding.store(false);
    watcher.running = StartWatcherThread(processor) || (processor >= 0 && StartWatcherThread(-1));
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    return watcher.running;
}

void StopWatching()
{
    std::lock_guard lock(watcherMutex);
    if (watcher.users == 0 || --watcher.users > 0 || !watcher.running)
        return;
    // Woken by a signal that is no lease's break, it sees the end.
    watcherEnding.store(true);
    pthread_kill(watcher.handle, BreakSignal());
    pthread_join(watcher.handle, nullptr);
    watcher = {};
}

bool InstallHandlerOnce()
{
    static std::once_flag once;
    static bool installed = false;
    std::call_once(once, [] {
        struct sigaction action {};
        action.sa_sigaction = OnLeaseBreak;
        // An interrupted call of the thread that takes it goes on.
        action.sa_flags = SA_SIGINFO | SA_RESTART;
        sigemptyset(&action.sa_mask);
        struct sigaction overflow {};
        overflow.sa_handler = OnQueueOverflow;
        overflow.sa_flags = SA_RESTART;
        sigemptyset(&overflow.sa_mask);
        installed = sigaction(BreakSignal(), &action, nullptr) == 0 && sigaction(SIGIO, &overflow, nullptr) == 0 &&
                    pthread_atfork(LockWatcherForFork, UnlockWatcherAfterFork, ForgetWatcherInChild) == 0;
    });
    return installed;
}

// Once the lease's breaks go to the process, this thread holding it takes
// none while the watcher runs.
bool SendBreaksToWatcher(int descriptor)
{
    bool watched = StartWatching();
    if (leasesHeldHere++ == 0 && watched)
        SetBreaksBlocked(SIG_BLOCK);
    f_owner_ex owner{F_OWNER_PID, getpid()};
    return fcntl(descriptor, F_SETOWN_EX, &owner) == 0;
}

// The end of SendBreaksToWatcher's, once this thread holds one lease fewer.
void StopSendingBreaks()
{
    if (leasesHeldHere > 0 && --leasesHeldHere == 0)
        SetBreaksBlocked(SIG_UNBLOCK);
    StopWatching();
}

// Whether a lease refused with EAGAIN tells of a writer elsewhere. The NFS
// version 4 and SMB clients refuse one too while the server has granted no
// delegation or oplock, which says nothing of writers: there the file is
// compared unleased.
bool RefusalMeansAWriter(int descriptor)
{
    constexpr long NfsMagic = 0x6969;
    constexpr long CifsMagic = 0xFF534D42;
    constexpr long Smb2Magic = 0xFE534D42;
    struct statfs system {};
    if (fstatfs(descriptor, &system) != 0)
        return true;
    long type = static_cast<long>(system.f_type);
    return type != NfsMagic && type != CifsMagic && type != Smb2Magic;
}

// The lease, once the watcher is told of its breaks.
int LeaseWatched(int descriptor)
{
    if (!SendBreaksToWatcher(descriptor))
        return -1;
    if (fcntl(descriptor, F_SETLEASE, F_RDLCK) != 0) {
        if (errno == EAGAIN)
            return RefusalMeansAWriter(descriptor) ? -1 : NotLeased;
        return errno == EACCES || errno == EINVAL ? NotLeased : -1;
    }

    // The slot is claimed only once the lease is held, so that a late signal
    // for an earlier lease on this number finds a lease not being broken.
    for (int lease = 0; lease < SlotCount; ++lease) {
        int free = -1;
        if (!slots[lease].descriptor.compare_exchange_strong(free, descriptor))
            continue;
        slots[lease].broken.store(false);
        // A break between the grant and the claim found no slot to mark.
        if (fcntl(descriptor, F_GETLEASE) != F_RDLCK)
            slots[lease].broken.store(true);
        return lease;
    }
    fcntl(descriptor, F_SETLEASE, F_UNLCK);
    return -1;
}

}  // namespace

int TakeReadLease(int descriptor)
{
    // The signal and its owner are set before the lease: a break may come
    // the moment it is granted.
    if (!InstallHandlerOnce() || fcntl(descriptor, F_SETSIG, BreakSignal()) != 0)
        return -1;
    int lease = LeaseWatched(descriptor);
    if (lease < 0)
        StopSendingBreaks();
    return lease;
}

bool ReadLeaseBroken(int lease) { return lease >= 0 && slots[lease].broken.load(); }

const std::atomic<bool>* ReadLeaseBreakFlag(int lease) { return lease >= 0 ? &slots[lease].broken : nullptr; }

void ReleaseReadLease(int lease)
{
    if (lease < 0)
        return;
    fcntl(slots[lease].descriptor.load(), F_SETLEASE, F_UNLCK);
    slots[lease].descriptor.store(-1);
    StopSendingBreaks();
}
