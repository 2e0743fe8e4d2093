#include "platform/file_buffer.h"

#include "platform/internal/read_guard.h"

#include <windows.h>

#include <cstdint>

namespace {

// The guarded run of each thread, if any: a fault is only ever answered
// with a jump on the thread that took it. The compiler's own jump buffer
// is used because it restores the stack without unwinding it, which the C
// library's longjmp would try to do through the faulting frame.
struct GuardedRun {
    std::span<const MemoryRange> ranges;
    void* resume[5];
};
thread_local GuardedRun* currentRun = nullptr;

void* handlerHandle = nullptr;

// Where the faulting thread goes on: out of the handler, on its own stack.
[[noreturn]] void JumpBackToTheGuard()
{
    __builtin_longjmp(currentRun->resume, 1);
}

// A page of a mapped file that cannot be read in (its network drive is
// gone, or its file shrank) raises EXCEPTION_IN_PAGE_ERROR; Wine raises an
// access violation for a read there. The ranges are all readable while
// their files last, so either, inside them, means the file failed.
bool IsLostPage(const EXCEPTION_RECORD& record)
{
    constexpr ULONG_PTR ReadAccess = 0;
    if (record.NumberParameters < 2)
        return false;
    return record.ExceptionCode == EXCEPTION_IN_PAGE_ERROR ||
           (record.ExceptionCode == EXCEPTION_ACCESS_VIOLATION && record.ExceptionInformation[0] == ReadAccess);
}

// g++ has no __try, so a vectored handler sends the thread to its guard.
LONG CALLBACK OnException(EXCEPTION_POINTERS* exception)
{
    const EXCEPTION_RECORD* record = exception->ExceptionRecord;
    GuardedRun* run = currentRun;
    if (run == nullptr || !IsLostPage(*record) ||
        !InRanges(run->ranges, static_cast<std::uintptr_t>(record->ExceptionInformation[1])))
        return EXCEPTION_CONTINUE_SEARCH;  // not ours: whoever handled it before decides

    // Continue in JumpBackToTheGuard as if the faulting code had called it,
    // below whatever it kept under its stack pointer.
    CONTEXT* context = exception->ContextRecord;
    context->Rsp = ((context->Rsp - 256) & ~std::uintptr_t{15}) - 8;
    context->Rip = reinterpret_cast<std::uintptr_t>(&JumpBackToTheGuard);
    return EXCEPTION_CONTINUE_EXECUTION;
}

// Kept out of line so that its frame, which the jump returns to, is one
// the compiler set up for __builtin_setjmp alone.
[[gnu::noinline]] bool RunUntilFaultIn(GuardedRun& run, void (*call)(void*), void* context)
{
    if (__builtin_setjmp(run.resume) != 0)
        return false;
    currentRun = &run;
    call(context);
    return true;
}

}  // namespace

bool AddFaultHandler()
{
    handlerHandle = AddVectoredExceptionHandler(1, OnException);
    return handlerHandle != nullptr;
}

void RemoveFaultHandler()
{
    RemoveVectoredExceptionHandler(handlerHandle);
    handlerHandle = nullptr;
}

bool RunUntilFault(std::span<const MemoryRange> ranges, void (*call)(void*), void* context)
{
    GuardedRun run{ranges, {}};
    bool completed = RunUntilFaultIn(run, call, context);
    currentRun = nullptr;
    return completed;
}
