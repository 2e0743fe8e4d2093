#pragma once

// How many threads this process can run at once: the processors it may be
// scheduled on, bounded by its CPU quota where one is set. At least 1.
[[nodiscard]] unsigned UsableProcessorCount();

#include <cstdint>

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
