#pragma once

#include <cstddef>
#include <span>

// A run of bytes that may be backed by a mapped file.
struct MemoryRange {
    const void* start;
    std::size_t length;
};

// Runs work() on the calling thread and returns true when it ran to its
// end, or false when it touched a page of one of the ranges that no longer
// exists (its mapped file shrank or its device failed). A fault anywhere
// else is left to whatever handled it before. Several threads may run
// guarded work at once, each with ranges of its own.
//
// A fault leaves work by a jump, past any destructor: work must own nothing
// that needs one, and keep its results in plain data it was given.
template <typename Work>
[[nodiscard]] bool RunGuarded(std::span<const MemoryRange> ranges, Work& work);

// The untyped call behind RunGuarded.
[[nodiscard]] bool RunGuardedCall(std::span<const MemoryRange> ranges, void (*call)(void*), void* context);

template <typename Work>
bool RunGuarded(std::span<const MemoryRange> ranges, Work& work)
{
    return RunGuardedCall(ranges, [](void* context) { (*static_cast<Work*>(context))(); }, &work);
}
