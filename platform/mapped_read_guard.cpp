/*
 * Runs a callback under a temporary SIGBUS handler and turns a bus error inside the given ranges
 * into a false result. RunGuarded publishes the ranges, installs the handler and marks the return
 * point before it calls work. OnBusError jumps back there for a guarded address and passes other
 * signals to the previous action, which StopGuarding restores on both ways out.
 */
#include "platform/mapped_read_guard.h"

#include <csetjmp>
#include <csignal>
#include <cstdint>

namespace {

sigjmp_buf guardedReturn;
const MemoryRange* guardedRanges = nullptr;
std::size_t guardedRangeCount = 0;
struct sigaction previousAction {};

bool IsGuarded(const void* address)
{
    auto at = reinterpret_cast<std::uintptr_t>(address);
    for (std::size_t i = 0; i < guardedRangeCount; ++i) {
        auto start = reinterpret_cast<std::uintptr_t>(guardedRanges[i].start);
        // Comparing the distance from start avoids computing start + length, which could overflow;
        // a range of length 0 matches nothing.
        if (at >= start && at - start < guardedRanges[i].length)
            return true;
    }
    return false;
}

void OnBusError(int signal, siginfo_t* info, void* machineContext)
{
    // A positive si_code means the kernel raised the signal for a fault; one sent by kill or raise
    // carries no fault address to check.
    if (info != nullptr && info->si_code > 0 && IsGuarded(info->si_addr))
        siglongjmp(guardedReturn, 1);

    // Not ours: the handler that was there before decides.
    if (previousAction.sa_flags & SA_SIGINFO) {
        previousAction.sa_sigaction(signal, info, machineContext);
    } else if (previousAction.sa_handler != SIG_DFL && previousAction.sa_handler != SIG_IGN) {
        previousAction.sa_handler(signal);
    } else {
        // Default action: die of it, once this handler returns and unblocks it.
        sigaction(SIGBUS, &previousAction, nullptr);
        raise(signal);
    }
}

void StopGuarding()
{
    sigaction(SIGBUS, &previousAction, nullptr);
    guardedRanges = nullptr;
    guardedRangeCount = 0;
}

}  // namespace

bool RunGuarded(const MemoryRange* ranges, std::size_t rangeCount, void (*work)(void*), void* context)
{
    guardedRanges = ranges;
    guardedRangeCount = rangeCount;

    struct sigaction action {};
    action.sa_sigaction = OnBusError;
    action.sa_flags = SA_SIGINFO;
    sigemptyset(&action.sa_mask);
    if (sigaction(SIGBUS, &action, &previousAction) != 0)
        return false;

    // Saving the signal mask: the jump leaves the handler, where SIGBUS is blocked.
    if (sigsetjmp(guardedReturn, 1) != 0) {
        StopGuarding();
        return false;
    }
    work(context);
    StopGuarding();
    return true;
}
