#include "platform/linux/run_time_lease.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <fcntl.h>
#include <mutex>
#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/vfs.h>
#include <unistd.h>

namespace {

// One held lease: its descriptor (-1 when the slot is free) and whether it
// was broken. A fixed table of atomics, read by the watcher while the
// comparing threads take and release leases; the program holds two files
// open at a time.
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

void ReleaseEveryBreakingLease()
{
    for (LeaseSlot& slot : slots)
        ReleaseIfBreaking(slot.descriptor.load());
}

// The thread that takes the breaks, doing nothing else. Each lease's breaks
// are sent to this thread alone (F_OWNER_TID), which blocks every signal
// and takes them with sigwaitinfo: no handler of the process is involved,
// so whatever the other threads do (asleep where no signal reaches them,
// busy, waiting in sigwaitinfo themselves) and whatever handlers the host
// installs, a writer gets in as soon as this thread runs. It runs only
// while a lease is held, or being taken: the first starts it, the last
// one's release ends it, so no thread is left between comparisons or at
// the program's end; and no lease is taken before it runs, so that a
// writer never waits for its first time slice.
struct BreakWatcher {
    pthread_t handle {};
    pid_t thread = 0;
    int users = 0;
};
std::mutex watcherMutex;
BreakWatcher watcher;
std::atomic<pid_t> startedThread{0};
std::atomic<bool> watcherEnding{false};
// Set once the watcher gave the host back a signal left to its default
// action: the host may be waiting for it in another thread, so until the
// watcher ends it waits for that signal no more and looks at every lease
// instead.
std::atomic<bool> breakSignalShared{false};
std::atomic<bool> sigioShared{false};

// What the host set for a signal sent to the whole process that the
// watcher took while waiting (the kernel gives such a signal to any thread
// that waits for it): its handler is called, an ignored one is dropped, and
// one left to its default action goes back to the process, to a thread of
// the host that waits for it or to its default action.
void PassOnToHost(int signal, siginfo_t& info)
{
    struct sigaction current {};
    if (sigaction(signal, nullptr, &current) != 0)
        return;
    if ((current.sa_flags & SA_SIGINFO) != 0) {
        if (current.sa_sigaction != nullptr)
            current.sa_sigaction(signal, &info, nullptr);
        return;
    }
    if (current.sa_handler == SIG_IGN)
        return;
    if (current.sa_handler != SIG_DFL) {
        current.sa_handler(signal);
        return;
    }
    (signal == SIGIO ? sigioShared : breakSignalShared).store(true);
    syscall(SYS_rt_sigqueueinfo, getpid(), signal, &info);
}

// The wake-up of StopWatching: queued by this process to this thread with
// the flag's address, or where the user's queue of signals is full, a
// plain SIGIO, which the kernel may hand on with no sender.
bool IsWakeUp(int signal, const siginfo_t& info)
{
    if (info.si_code == SI_QUEUE && info.si_pid == getpid() && info.si_value.sival_ptr == &watcherEnding)
        return true;
    return watcherEnding.load() && signal == SIGIO && info.si_code <= 0 &&
           (info.si_pid == 0 || info.si_pid == getpid());
}

void TakeSignal(int signal, siginfo_t& info)
{
    if (IsWakeUp(signal, info))
        return;
    if (signal == BreakSignal() && info.si_code == POLL_MSG) {
        ReleaseIfBreaking(info.si_fd);
        return;
    }
    // Where the kernel cannot queue the real-time signal it sends SIGIO
    // instead, which names no descriptor: every lease held is looked at.
    if (signal == SIGIO)
        ReleaseEveryBreakingLease();
    // The kernel's SIGIO where the host left SIGIO to its default action is
    // the full queue's, sent here; anything else is the host's.
    if (signal == SIGIO && info.si_code == SI_KERNEL) {
        struct sigaction current {};
        if (sigaction(SIGIO, nullptr, &current) == 0 && (current.sa_flags & SA_SIGINFO) == 0 &&
            current.sa_handler == SIG_DFL)
            return;
    }
    PassOnToHost(signal, info);
}

// Asks the kernel for the shortest time slice: a thread that asks for one
// runs as soon as it wakes, ahead of those that keep the processors busy
// (the scan's among them), where with the default slice it would wait for
// theirs to end. Kernels before 6.12 take the request and ignore it.
void AskForAShortSlice()
{
    // The system call's first version of its argument; the C library
    // declares neither.
    struct SchedulingAttributes {
        std::uint32_t size;
        std::uint32_t sched_policy;
        std::uint64_t sched_flags;
        std::int32_t sched_nice;
        std::uint32_t sched_priority;
        std::uint64_t sched_runtime;
        std::uint64_t sched_deadline;
        std::uint64_t sched_period;
    };
    constexpr std::uint64_t ShortestSlice = 100 * 1000;
    SchedulingAttributes attributes {};
    attributes.size = sizeof attributes;
    attributes.sched_policy = SCHED_OTHER;
    errno = 0;
    int nice = getpriority(PRIO_PROCESS, static_cast<id_t>(gettid()));
    if (errno != 0)
        return;
    attributes.sched_nice = nice;
    attributes.sched_runtime = ShortestSlice;
    syscall(SYS_sched_setattr, 0, &attributes, 0);
}

// The processors the thread that started the watcher may run on, which
// the watcher takes once it runs.
cpu_set_t watcherProcessors;
bool watcherProcessorsKnown = false;

void* WatchForBreaks(void*)
{
    startedThread.store(gettid());
    startedThread.notify_one();
    if (watcherProcessorsKnown)
        sched_setaffinity(0, sizeof watcherProcessors, &watcherProcessors);
    AskForAShortSlice();
    while (!watcherEnding.load()) {
        sigset_t waited;
        sigemptyset(&waited);
        if (!breakSignalShared.load())
            sigaddset(&waited, BreakSignal());
        if (!sigioShared.load())
            sigaddset(&waited, SIGIO);
        siginfo_t info {};
        int signal;
        if (breakSignalShared.load() || sigioShared.load()) {
            // FIXME: once a signal is shared with the host, its breaks are
            // seen by looking, every millisecond, not the moment they come.
            timespec tick{0, 1000 * 1000};
            signal = sigtimedwait(&waited, &info, &tick);
            ReleaseEveryBreakingLease();
        } else {
            signal = sigwaitinfo(&waited, &info);
        }
        if (signal > 0)
            TakeSignal(signal, info);
    }
    return nullptr;
}

// A child forked while a thread held the mutex would find it held forever,
// and has no watcher of its own: the parent's thread is not copied. The
// parent's leases stay the parent's: the open files close in the child
// (see FileOpen's registry), and the slots are forgotten.
void LockWatcherForFork() { watcherMutex.lock(); }
void UnlockWatcherAfterFork() { watcherMutex.unlock(); }
void ForgetWatcherInChild()
{
    watcher = {};
    startedThread.store(0);
    watcherEnding.store(false);
    breakSignalShared.store(false);
    sigioShared.store(false);
    for (LeaseSlot& slot : slots) {
        slot.descriptor.store(-1);
        slot.broken.store(false);
    }
    watcherMutex.unlock();
}

bool RegisterForkHandlersOnce()
{
    static const bool registered =
        pthread_atfork(LockWatcherForFork, UnlockWatcherAfterFork, ForgetWatcherInChild) == 0;
    return registered;
}

// Registered before main, while the process has one thread: a child forked
// while another thread was registering would wait on the guard for ever.
[[maybe_unused]] const bool forkHandlersRegisteredAtStart = RegisterForkHandlersOnce();

// Creates the watcher's thread, kept on the given processor until it runs
// unless that is -1.
bool CreateWatcherThread(int processor)
{
    pthread_attr_t attributes;
    if (pthread_attr_init(&attributes) != 0)
        return false;
    // It only sleeps and releases leases, which needs little stack.
    long least = sysconf(_SC_THREAD_STACK_MIN);
    constexpr long WatcherStack = 64 * 1024;
    pthread_attr_setstacksize(&attributes, static_cast<std::size_t>(least > WatcherStack ? least : WatcherStack));
    if (processor >= 0 && processor < CPU_SETSIZE) {
        cpu_set_t one;
        CPU_ZERO(&one);
        CPU_SET(processor, &one);
        pthread_attr_setaffinity_np(&attributes, sizeof one, &one);
    }
    bool created = pthread_create(&watcher.handle, &attributes, WatchForBreaks, nullptr) == 0;
    pthread_attr_destroy(&attributes);
    return created;
}

// Starts the watcher's thread and waits until it runs: its thread's id,
// or 0 when none could be started.
pid_t StartWatcherThread()
{
    // Started on this thread's processor, which this thread leaves free as
    // it waits: on a busy machine, another processor might not run it before
    // a whole time slice. Once it runs it may run on any this thread may.
    // Where that fails (the processor left the process's set meanwhile), it
    // starts on any.
    int processor = sched_getcpu();
    watcherProcessorsKnown = sched_getaffinity(0, sizeof watcherProcessors, &watcherProcessors) == 0;
    if (!watcherProcessorsKnown)
        processor = -1;
    // Started with every signal blocked, it takes none but those it waits for.
    sigset_t all, previous;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &previous);
    startedThread.store(0);
    watcherEnding.store(false);
    breakSignalShared.store(false);
    sigioShared.store(false);
    bool started = CreateWatcherThread(processor) || (processor >= 0 && CreateWatcherThread(-1));
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    if (!started)
        return 0;
    startedThread.wait(0);
    return startedThread.load();
}

// The watcher's thread for one more lease, started if none runs, or 0 when
// none could be started. Each call is matched by one of StopWatching.
pid_t StartWatching()
{
    std::lock_guard lock(watcherMutex);
    if (watcher.users++ > 0)
        return watcher.thread;
    watcher.thread = StartWatcherThread();
    return watcher.thread;
}

void StopWatching()
{
    std::lock_guard lock(watcherMutex);
    if (watcher.users == 0 || --watcher.users > 0 || watcher.thread == 0)
        return;
    // Woken by a signal from this process aimed at it, it sees the end; where
    // it waits for that signal no more, within its next look at the leases.
    watcherEnding.store(true);
    // A real-time signal cannot be sent where the user's queue of signals
    // is full; SIGIO always can.
    sigval wakeUp {};
    wakeUp.sival_ptr = &watcherEnding;
    if (pthread_sigqueue(watcher.handle, BreakSignal(), wakeUp) != 0)
        pthread_kill(watcher.handle, SIGIO);
    pthread_join(watcher.handle, nullptr);
    watcher = {};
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

// The lease, once its breaks go to the watcher, which runs.
int LeaseWatched(int descriptor, pid_t watcherThread)
{
    f_owner_ex owner{F_OWNER_TID, watcherThread};
    if (fcntl(descriptor, F_SETOWN_EX, &owner) != 0)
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
    if (!RegisterForkHandlersOnce() || fcntl(descriptor, F_SETSIG, BreakSignal()) != 0)
        return -1;
    pid_t watcherThread = StartWatching();
    // With no thread to take its breaks, a lease would hold a writer for the
    // kernel's break time: the file is compared unleased.
    int lease = watcherThread == 0 ? NotLeased : LeaseWatched(descriptor, watcherThread);
    if (lease < 0)
        StopWatching();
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
    StopWatching();
}
