#include "platform/linux/extent_map.h"

#include <cstring>
#include <linux/fs.h>
#include <sys/ioctl.h>

namespace {

// Extents asked for in one call: the kernel's cost is in each extent it
// tells of, so more to a call saves little beyond this.
constexpr std::uint32_t ExtentsPerCall = 256;

// As many 8-byte words as the request and its extents take: aligned.
constexpr std::size_t RequestWords = (sizeof(fiemap) + ExtentsPerCall * sizeof(fiemap_extent) + 7) / 8;

}  // namespace

ExtentMap::ExtentMap(int handle, std::uint64_t length, bool synced)
    : handle_(handle), length_(length), flags_(synced ? FIEMAP_FLAG_SYNC : 0), request_(RequestWords)
{
}

std::span<const fiemap_extent> ExtentMap::Next()
{
    if (ended_ || failed_)
        return {};
    if (start_ >= length_) {
        ended_ = true;
        return {};
    }
    auto* map = reinterpret_cast<fiemap*>(request_.data());
    std::memset(map, 0, sizeof(fiemap));
    map->fm_start = start_;
    map->fm_length = length_ - start_;
    map->fm_flags = flags_;
    map->fm_extent_count = ExtentsPerCall;
    if (ioctl(handle_, FS_IOC_FIEMAP, map) != 0) {
        failed_ = true;
        return {};
    }
    // Under the lease no page can be written meanwhile: syncing once is enough.
    flags_ = 0;
    if (map->fm_mapped_extents == 0) {
        ended_ = true;
        return {};
    }
    const fiemap_extent& last = map->fm_extents[map->fm_mapped_extents - 1];
    std::uint64_t next = last.fe_logical + last.fe_length;
    if (next <= start_) {
        failed_ = true;
        return {};
    }
    start_ = next;
    ended_ = (last.fe_flags & FIEMAP_EXTENT_LAST) != 0 || next >= length_;
    return {map->fm_extents, map->fm_mapped_extents};
}
