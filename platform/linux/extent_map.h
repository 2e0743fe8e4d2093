#pragma once

// An open file's map of extents, read by FS_IOC_FIEMAP a few hundred
// extents to a call: the one reading of it that serves both the search for
// the file's holes and the search for the extents it shares with another
// file.

#include <linux/fiemap.h>

#include <cstdint>
#include <span>
#include <vector>

// What the map cannot vouch for: no place on disk yet, or a place whose
// bytes are not the file's bytes one for one (one compressed extent may
// back different ranges of different files). Such an extent holds data all
// the same: it is never taken for a hole.
constexpr std::uint32_t UntrustedExtent = FIEMAP_EXTENT_UNKNOWN | FIEMAP_EXTENT_DELALLOC | FIEMAP_EXTENT_ENCODED |
                                          FIEMAP_EXTENT_DATA_ENCRYPTED | FIEMAP_EXTENT_NOT_ALIGNED |
                                          FIEMAP_EXTENT_DATA_INLINE | FIEMAP_EXTENT_DATA_TAIL;

// Reads the map of the open file's first length bytes, in offset order.
class ExtentMap {
public:
    // With synced, the file's pages not yet on disk are written first, and
    // the file system's own bookkeeping of them finished, so that the map
    // is the file's.
    ExtentMap(int handle, std::uint64_t length, bool synced);

    // The next extents, one call's worth; none once the map has been read
    // to its end or a call has failed.
    [[nodiscard]] std::span<const fiemap_extent> Next();
    // Whether the map was read to its end: no extent lies between the last
    // one read and the length.
    [[nodiscard]] bool Ended() const { return ended_; }
    // Whether a call failed: the file system has no map to give (a tmpfs
    // has none), or it went backwards.
    [[nodiscard]] bool Failed() const { return failed_; }

private:
    int handle_;
    std::uint64_t length_;
    std::uint64_t start_ = 0;
    std::uint32_t flags_;
    std::vector<std::uint64_t> request_;
    bool ended_ = false;
    bool failed_ = false;
};

// Reads the map on, a call's worth at a time, while any of the searches
// wants more (each has WantsMore and Take), and hands the extents to each
// that still does.
template <typename... Searches>
void ReadMapFor(ExtentMap& map, Searches&... searches)
{
    while ((searches.WantsMore() || ...)) {
        std::span<const fiemap_extent> extents = map.Next();
        if (extents.empty())
            return;
        ((searches.WantsMore() ? searches.Take(extents) : void()), ...);
    }
}
