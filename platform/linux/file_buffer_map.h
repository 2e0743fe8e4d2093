#pragma once

#include <cstdint>

// For FileRead: maps count bytes of the open regular file or block device
// of size bytes (as its open found it) from its current position into
// buffer and moves the position past them. Returns the bytes mapped (fewer
// at the end of the file), or -1 when buffer is no file buffer of that
// size, the position is not page-aligned or the file cannot be mapped: the
// caller then reads.
[[nodiscard]] std::int64_t MapFileIntoBuffer(int handle, std::int64_t size, void* buffer, std::int64_t count);
