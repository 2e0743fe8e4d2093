#pragma once

// Where the Linux readers send the bytes they read: the null device, and
// nothing that only has its name.

#include "platform/read_ahead.h"

#include <cstdint>

// The file at path opened for writing, where it is the null device; -1 for
// anything else. A regular file there would be filled with the compared
// bytes, and a FIFO nobody reads would block the open or the reader.
[[nodiscard]] int OpenNullSink(const char* path);

// One read into the cache, sent to sink, or read into scratch where sink
// is -1 or the file cannot be sent.
[[nodiscard]] CacheRead ReadIntoCacheThrough(int sink, int handle, std::uint64_t offset, std::uint64_t length,
                                             ReadScratch& scratch);
