#pragma once

#include <cstdint>

// What the open learned of a regular file or block device, for mapping it.
struct MappableFile {
    std::int64_t size;
    // A regular file that holds fewer blocks than its size.
    bool sparse;
};

// For FileRead: maps count bytes of the open file from its current position
// into buffer and moves the position past them. Returns the bytes mapped
// (fewer at the end of the file), or -1 when buffer is no file buffer of
// that size, the position is not page-aligned or the file cannot be
// mapped: the caller then reads.
[[nodiscard]] std::int64_t MapFileIntoBuffer(int handle, const MappableFile& file, void* buffer, std::int64_t count);
