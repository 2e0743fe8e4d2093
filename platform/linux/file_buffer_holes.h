#pragma once

// The search for an open file's holes along its map of extents, which
// FileHoles carries out alone and the walk over a pair's maps carries out
// along with the search for the extents the two share.

#include "platform/file_buffer.h"
#include "platform/linux/extent_map.h"
#include "platform/linux/file_position.h"
#include "platform/linux/open_files.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <span>
#include <sys/types.h>
#include <vector>

// Whether the file's holes can be told soundly: it is a leased regular
// file, on a file system known to keep its holes in the kernel.
[[nodiscard]] bool HolesCanBeTrusted(const MappableFile& file);

// Finds a file's holes of at least shortest bytes, in offset order, from
// its map. A run the map shows as zeros (a gap between extents, or an
// extent never written) is only a candidate: a file system may map a page
// written a moment ago only once it is written back. Seeks within the
// candidate, which see the pages in the cache, tell where it holds no
// data, and only that is kept; a run too short to count costs no seek.
// Past MostHoles holes or a few milliseconds it takes no more, and keeps
// what it found: the rest of the file is scanned as data.
class HoleSearch {
public:
    HoleSearch(int handle, std::uint64_t size, std::uint64_t shortest);
    HoleSearch(const HoleSearch&) = delete;
    HoleSearch& operator=(const HoleSearch&) = delete;

    // Whether it takes more extents: not once a bound is reached.
    [[nodiscard]] bool WantsMore() const { return !ended_; }
    // The map's next extents, in offset order.
    void Take(std::span<const fiemap_extent> extents);
    // The holes found, once the map has been read as far as wanted: up to
    // the file's end too where the map was read to its end, and by seeking
    // alone where the file system has no map. The short runs of data
    // between them are read in ahead.
    [[nodiscard]] std::vector<FileRange> Finish(const ExtentMap& map);

private:
    void Confirm(std::uint64_t from, std::uint64_t to);
    void Keep(off_t from, off_t to);
    void Spend(std::size_t steps);

    int handle_;
    KeptFilePosition position_;
    std::uint64_t size_;
    std::uint64_t shortest_;
    std::chrono::steady_clock::time_point deadline_;
    // Where the run of zeros that the map shows so far starts: the end of
    // its last extent of data.
    std::uint64_t zerosFrom_ = 0;
    bool tookExtents_ = false;
    std::size_t unclocked_ = 0;
    bool ended_ = false;
    std::vector<FileRange> holes_;
};
