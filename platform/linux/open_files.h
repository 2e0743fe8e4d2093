#pragma once

// What the open files' records tell the file buffer, and the seam through
// which FileRead fills one: the one header the file functions and the file
// buffer share on Linux.

#include <cstdint>

// What the open learned of a regular file or block device, for mapping it.
struct MappableFile {
    std::int64_t size;
    // A regular file that holds fewer blocks than its size.
    bool sparse;
    // Its file system's statfs type.
    unsigned long fileSystem;
    // Held with a read lease, which tells of any writer that comes while it
    // is open (only a regular file is leased).
    bool leased;
    // The device it lies on (st_dev): addresses on disk compare only
    // within one.
    std::uint64_t device = 0;
};

// What FileOpen learned of the handle's file; a size of -1 for a handle not
// open, or a pseudo-file's, which is served from its copy.
[[nodiscard]] MappableFile MappableFileOf(int handle);

// For FileRead: maps count bytes of the open file from its current position
// into buffer and moves the position past them. Returns the bytes mapped
// (fewer at the end of the file), or -1 when buffer is no file buffer of
// that size, the position is not page-aligned or the file cannot be
// mapped: the caller then reads.
[[nodiscard]] std::int64_t FillFileBuffer(int handle, const MappableFile& file, void* buffer, std::int64_t count);
