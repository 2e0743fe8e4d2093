#pragma once

// The back end's part of the readers: whether it reads ahead at all, and
// one read of at most length bytes of the file into the system's cache.

#include "platform/read_ahead.h"

#include <cstdint>

[[nodiscard]] bool SystemReadsAhead();

// A megabyte: each read wakes the scan that waits for it, and a scan that
// waits on many small reads is woken as many times.
constexpr std::uint64_t ReadAheadStep = std::uint64_t{1} << 20;

// Copies into scratch, of ReadAheadStep bytes, only where the system can
// read the bytes no other way.
[[nodiscard]] CacheRead ReadIntoCache(int handle, std::uint64_t offset, std::uint64_t length, ReadScratch& scratch);
