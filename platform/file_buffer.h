#pragma once

#include <cstdint>

// A page-aligned buffer to hold a whole file. FileRead fills it by mapping
// the file's pages read-only (copy-on-write) where it can, so the heap holds
// no copy and a file larger than free memory still fits; otherwise it reads
// into it. A mapped buffer's bytes are read from the file when touched, so
// keep the file open until its bytes have been looked at, and guard that
// look with RunGuarded: a file that shrinks meanwhile raises SIGBUS.

// The buffer, or nullptr when it cannot be had. A size of 0 gives a valid
// buffer of no bytes.
[[nodiscard]] void* AllocFileBuffer(std::int64_t size);

// Releases a buffer from AllocFileBuffer (nullptr is ignored).
void FreeFileBuffer(void* buffer);

// For FileRead: maps count bytes of the open regular file or block device
// from its current position into buffer and moves the position past them.
// Returns the bytes mapped (fewer at the end of the file), or -1 when
// buffer is no file buffer of that size, the position is not page-aligned
// or the file cannot be mapped: the caller then reads.
[[nodiscard]] std::int64_t MapFileIntoBuffer(int handle, void* buffer, std::int64_t count);

// Once bytes of a buffer have been scanned: gives back the memory behind
// the whole mapping units (2 MiB on Linux, 64 KiB on Windows) of that span
// where the buffer maps its file, so a large file's pages are not all held
// to the end. A buffer filled by reading keeps its bytes.
void ReleaseScannedBytes(void* buffer, std::int64_t offset, std::int64_t length);
