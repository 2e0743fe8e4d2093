#pragma once

#include <cstdint>
#include <optional>
#include <sys/syscall.h>
#include <unistd.h>

// What the page cache holds of a range of an open file, by cachestat(2),
// which the C library has no wrapper for yet.
struct PageCacheCounts {
    std::uint64_t cached;
    std::uint64_t dirty;
    std::uint64_t writeback;
    std::uint64_t evicted;
    std::uint64_t recentlyEvicted;
};

// The counts of length bytes from offset (0: to the end of the file), or
// nullopt where the kernel has no cachestat (before Linux 6.5) or refuses
// it (for a file the user neither owns nor may write). Walks the range's
// cached pages: ask of a few windows rather than a whole large file.
inline std::optional<PageCacheCounts> PageCacheCountsOf(int handle, std::uint64_t offset, std::uint64_t length)
{
    constexpr long CachestatCall = 451;
    struct {
        std::uint64_t offset;
        std::uint64_t length;
    } range{offset, length};
    PageCacheCounts counts{};
    if (syscall(CachestatCall, handle, &range, &counts, 0) != 0)
        return std::nullopt;
    return counts;
}
