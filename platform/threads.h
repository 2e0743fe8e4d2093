#pragma once

// The threads the process can run, and how work is started on one.

#include <cstdint>
#include <exception>
#include <utility>

// How many threads this process can run at once: the processors it may be
// scheduled on, bounded by its CPU quota where one is set. At least 1.
[[nodiscard]] unsigned UsableProcessorCount();

// A thread that runs run(context) and ends with it. It stays in place from
// its start until it is joined: the thread is handed its address.
struct WorkerThread {
    void (*run)(void*) = nullptr;
    void* context = nullptr;
    std::uintptr_t handle = 0;
};

// Starts the thread. Neither its start nor its end allocates on the heap,
// so a thread that allocates nothing itself never costs the process a heap
// arena of its own. False when no thread could start.
[[nodiscard]] bool StartWorkerThread(WorkerThread& thread);

// Waits for a started thread to end.
void JoinWorkerThread(WorkerThread& thread);

// Work that may throw, on a worker thread of its own: what it throws is
// kept for the thread that joins, and ended() runs on the worker once the
// work is over, thrown or not. It stays in place from Start until Join.
template <typename Work, typename Ended>
class WorkerCall {
public:
    WorkerCall(Work work, Ended ended) : work_(std::move(work)), ended_(std::move(ended)) {}
    WorkerCall(const WorkerCall&) = delete;
    WorkerCall& operator=(const WorkerCall&) = delete;

    // False, with nothing run, when no thread could start.
    [[nodiscard]] bool Start()
    {
        thread_.run = [](void* self) { static_cast<WorkerCall*>(self)->Run(); };
        thread_.context = this;
        return StartWorkerThread(thread_);
    }

    void Join() { JoinWorkerThread(thread_); }

    // After Join: throws what the work threw, if it threw.
    void RethrowFailure() const
    {
        if (failure_)
            std::rethrow_exception(failure_);
    }

private:
    void Run()
    {
        try {
            work_();
        } catch (...) {
            failure_ = std::current_exception();
        }
        ended_();
    }

    Work work_;
    Ended ended_;
    std::exception_ptr failure_;
    WorkerThread thread_;
};
