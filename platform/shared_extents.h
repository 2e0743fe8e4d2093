#pragma once

// Where two open files hold the same bytes because they are the same bytes
// on disk: a copy that shares its extents with its original (a clone, or
// a reflink) needs no reading where both still map to the same place. And
// what a scan of the pair may leave unread, their holes with it, from one
// walk of each file's map.

#include "platform/file_buffer.h"

#include <cstdint>
#include <vector>

// One run of a file's map: length bytes from offset in the file are held
// at physical on the file system's own address space.
struct FileExtent {
    std::uint64_t offset;
    std::uint64_t physical;
    std::uint64_t length;
    // Allocated but never written: reads as zeros from the disk.
    bool unwritten;
};

// The stretches within the first length bytes, in offset order and each
// at least shortest bytes long, where both maps hold the same physical
// bytes at the same offset in the file: the files are equal there. Each
// map is in offset order and holds only extents whose bytes the file
// system vouches for. A pair of extents that share only their physical
// start but not their offset in the file holds different bytes there, and
// counts for nothing.
[[nodiscard]] std::vector<FileRange> ExtentsInCommon(const std::vector<FileExtent>& first,
                                                     const std::vector<FileExtent>& second, std::uint64_t length,
                                                     std::uint64_t shortest);

// The stretches of the open files' first length bytes that both share on
// disk, as ExtentsInCommon finds them from the files' own maps, leaving
// out every stretch whose pages may hold bytes not yet written to the
// disk. Empty where the pair shares nothing or this cannot be told
// soundly: either file is held without a read lease (a writer could change
// its extents meanwhile), is no regular file, is a pseudo-file, or lies on
// a file system not known to share extents and to map them truly; or the
// two lie on different file systems, whose addresses say nothing of each
// other. The map is asked for nothing else: what the system cannot vouch
// for (extents it has not placed yet, compressed, encrypted, inline or
// packed with others) is left out, to be read.
[[nodiscard]] std::vector<FileRange> SharedExtents(int firstHandle, int secondHandle, std::uint64_t length,
                                                   std::uint64_t shortest);

// What a scan of a pair may leave unread: each file's holes, as FileHoles
// finds them, and the stretches both share, as SharedExtents finds them.
struct HolesAndShared {
    std::vector<FileRange> firstHoles;
    std::vector<FileRange> secondHoles;
    std::vector<FileRange> shared;
};

// FileHoles of each file and SharedExtents of the pair, with each file's
// map read once where the system gives one: the holes and the first look
// at what the two share come from the same walk.
[[nodiscard]] HolesAndShared HolesAndSharedExtents(int firstHandle, int secondHandle, std::uint64_t length,
                                                   std::uint64_t shortestHole, std::uint64_t shortestShared);
