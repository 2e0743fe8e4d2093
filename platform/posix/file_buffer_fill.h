#pragma once

#include <cstdint>

// For FileRead: maps count bytes of the open regular file or block device
// from its current position into buffer and moves the position past them.
// Returns the bytes mapped (fewer at the end of the file), or -1 when
// buffer is no file buffer of that size, the position is not page-aligned
// or the file cannot be mapped: the caller then reads.
[[nodiscard]] std::int64_t MapFileIntoBuffer(int handle, void* buffer, std::int64_t count);

// For FileHoles: whether the handle's file is held with a read lease, which
// tells of any writer that comes while it is open.
[[nodiscard]] bool HoldsReadLease(int handle);
