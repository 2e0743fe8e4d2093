#pragma once

#include "platform/file_buffer.h"

#include <cstdint>
#include <span>

// The system's half of RunGuarded: the portable half counts the guarded
// threads and keeps one run per thread.

// Puts the system's fault handler in place, as the first thread starts a
// guarded run, and takes it away after the last.
[[nodiscard]] bool AddFaultHandler();
void RemoveFaultHandler();

// For a back end that forks: the portable half's lock taken across the
// fork, and given back in the parent and in the child, where only the
// forking thread's own guarded run (none, in practice) is counted.
void LockGuardingForFork();
void UnlockGuardingAfterFork();
void ForgetOtherGuardedRunsInChild();

// Runs call, and returns false at once when the handler sends the thread
// back from a fault inside ranges.
[[nodiscard]] bool RunUntilFault(std::span<const MemoryRange> ranges, void (*call)(void*), void* context);

// Whether one of the ranges holds the address, for the handler.
[[nodiscard]] bool InRanges(std::span<const MemoryRange> ranges, std::uintptr_t address);
