#pragma once

// What the comparison uses beyond the run-time functions: a buffer that
// maps a whole file, the guard over reading it, where a file's holes lie,
// and whether it is cached.

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

// The size the open file had when FileOpen opened it, which a read from
// its start reads to (a block device's whole size; a pseudo-file's copy),
// or -1 for a handle not open. Asks the system nothing: the open did.
[[nodiscard]] std::int64_t FileSizeAtOpen(int handle);

// A page-aligned buffer to hold a whole file. FileRead fills it by mapping
// the file's pages read-only (copy-on-write) where it can, so the heap holds
// no copy and a file larger than free memory still fits; otherwise it reads
// into it. Where a fault on a hole would take memory for the file (a
// tmpfs), only the file's data is mapped, and its holes read as zeros from
// the buffer's own untouched memory. A mapped buffer's bytes are read from
// the file when touched, so keep the file open until its bytes have been
// looked at, and guard that look with RunGuarded: a file that shrinks
// meanwhile raises SIGBUS.

// The buffer, or nullptr when it cannot be had. A size of 0 gives a valid
// buffer of no bytes.
[[nodiscard]] void* AllocFileBuffer(std::int64_t size);

// Why LoadFileBuffer had not all the bytes.
enum class FileBufferShortfall {
    None,
    NoMemory,
    // LastFileError tells why.
    ReadFailed,
    // The file held fewer bytes than asked for.
    FileShorter,
};

// A file buffer holding the open file's next size bytes, mapped where the
// file allows it and read otherwise, with the position moved past them; or
// nullptr where not all of them can be had. Where the system cannot map a
// view into a range that is already held (Windows before 10 version 1803,
// Wine 8), only this maps: FileRead reads into a buffer from
// AllocFileBuffer there, as giving its range up to map it could lose the
// address to another thread.
[[nodiscard]] void* LoadFileBuffer(int handle, std::int64_t size, FileBufferShortfall* shortfall = nullptr);

// Releases a buffer from AllocFileBuffer or LoadFileBuffer (nullptr is ignored).
void FreeFileBuffer(void* buffer);

// Once bytes of a buffer have been scanned: gives back the memory behind
// the whole mapping units (2 MiB on Linux, 64 KiB on Windows) of that span
// where the buffer maps its file, so a large file's pages are not all held
// to the end. A buffer filled by reading keeps its bytes.
void ReleaseScannedBytes(void* buffer, std::int64_t offset, std::int64_t length);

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

// A run of bytes of a file.
struct FileRange {
    std::uint64_t offset;
    std::uint64_t length;
};

// Where the open file's holes lie, in offset order: runs that read as zeros
// and that no disk holds, each at least shortest bytes long (a shorter one
// is counted as data). Looking for them ends after MostHoles holes or a few
// milliseconds, and keeps those found by then: the rest of the file is
// data to the scan. Empty where the file is dense or this cannot be told
// soundly: it is no regular file, it is held without a read lease, or its
// file system is not one known to keep its holes in the kernel (a FUSE or
// network one may name data a hole). Without a lease, a hole filled
// meanwhile through a mapping made before the comparison would go unseen,
// and would be taken for the zeros it no longer holds.
// Where holes are found, the short runs of data between them are read in
// ahead: a fault there would read the holes around them too, as zeros.
[[nodiscard]] std::vector<FileRange> FileHoles(int handle, std::uint64_t shortest);

// Holes past this many are left to the scan as data: each costs seeks to
// be sure of, and, where only a file's data is mapped, a mapping of its own.
constexpr unsigned MostHoles = 4096;

// Whether reading the open file costs no disk time: nine pages in ten of it
// are in the system's cache (the holes of a sparse file count as cached).
// Given the holes a scan leaves untouched, only its data is asked about.
// Where the system has no cheap test, the answer is decided by size.
[[nodiscard]] bool FileMostlyCached(int handle, std::span<const FileRange> holes = {});

