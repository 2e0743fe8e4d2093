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

// Runs call, and returns false at once when the handler sends the thread
// back from a fault inside ranges.
[[nodiscard]] bool RunUntilFault(std::span<const MemoryRange> ranges, void (*call)(void*), void* context);

// Whether one of the ranges holds the address, for the handler.
[[nodiscard]] bool InRanges(std::span<const MemoryRange> ranges, std::uintptr_t address);
