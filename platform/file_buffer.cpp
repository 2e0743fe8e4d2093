/*
 * Loads a file's bytes into memory, by mapping where that works and by reading otherwise, and runs
 * work that may touch mapped pages which have gone. Guarded runs share one fault handler, counted
 * under a mutex: the first thread in adds it, the last one out removes it. The fork functions hold
 * that mutex across a fork, so the child gets a settled count to correct.
 */
#include "platform/file_buffer.h"

#include "platform/internal/file_buffer_view.h"
#include "platform/internal/read_guard.h"
#include "platform/run_time.h"

#include <mutex>

namespace {

// Whether the calling thread is in a guarded run.
thread_local bool guarded = false;

// The system's handler is in place while any thread runs guarded work.
std::mutex handlerMutex;
int guardedThreads = 0;

bool StartGuarding()
{
    std::lock_guard lock(handlerMutex);
    // A failed add leaves the count at 0, so the next run tries again.
    if (guardedThreads == 0 && !AddFaultHandler())
        return false;
    ++guardedThreads;
    return true;
}

void StopGuarding()
{
    std::lock_guard lock(handlerMutex);
    if (--guardedThreads == 0)
        RemoveFaultHandler();
}

}  // namespace

void* LoadFileBuffer(int handle, std::int64_t size, FileBufferShortfall* shortfall)
{
    FileBufferShortfall unused = FileBufferShortfall::None;
    FileBufferShortfall& why = shortfall != nullptr ? *shortfall : unused;
    why = FileBufferShortfall::None;
    if (void* view = MapFileBufferAnywhere(handle, size))
        return view;
    void* buffer = AllocFileBuffer(size);
    if (buffer == nullptr) {
        why = FileBufferShortfall::NoMemory;
        return nullptr;
    }
    std::int64_t read = FileRead(handle, buffer, size);
    if (read == size)
        return buffer;
    // With 4096 bytes asked for, -1 gives ReadFailed and 1000 gives FileShorter.
    why = read < 0 ? FileBufferShortfall::ReadFailed : FileBufferShortfall::FileShorter;
    FreeFileBuffer(buffer);
    return nullptr;
}

void LockGuardingForFork() { handlerMutex.lock(); }
void UnlockGuardingAfterFork() { handlerMutex.unlock(); }
void ForgetOtherGuardedRunsInChild()
{
    bool wasGuarded = guardedThreads > 0;
    // Only the forking thread lives on in the child: a count of 3 becomes 1 if that thread was
    // guarded, otherwise 0, and the inherited handler goes.
    guardedThreads = guarded ? 1 : 0;
    if (wasGuarded && guardedThreads == 0)
        RemoveFaultHandler();
    handlerMutex.unlock();
}

bool RunGuardedCall(std::span<const MemoryRange> ranges, void (*call)(void*), void* context)
{
    if (guarded)
        return false;  // one guarded run per thread at a time
    if (!StartGuarding())
        return false;
    guarded = true;
    // A fault in the ranges comes back as false, so the flag and count are restored either way.
    bool completed = RunUntilFault(ranges, call, context);
    guarded = false;
    StopGuarding();
    return completed;
}

bool InRanges(std::span<const MemoryRange> ranges, std::uintptr_t address)
{
    for (const MemoryRange& range : ranges) {
        auto start = reinterpret_cast<std::uintptr_t>(range.start);
        // Subtracting avoids an end address that could overflow; a range of length 0 holds
        // nothing.
        if (address >= start && address - start < range.length)
            return true;
    }
    return false;
}
