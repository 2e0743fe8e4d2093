#pragma once

#include <cstddef>

// A run of bytes that may be backed by a mapped file.
struct MemoryRange {
    const void* start;
    std::size_t length;
};

// Runs work(context) and returns true when it ran to its end, or false when
// it touched a page of one of the ranges that no longer exists (its mapped
// file shrank or failed: SIGBUS). Any other SIGBUS goes on to the handler
// that was there before. work is left by siglongjmp, so it must be a plain
// function that owns nothing needing destruction. Not reentrant.
bool RunGuarded(const MemoryRange* ranges, std::size_t rangeCount, void (*work)(void*), void* context);
