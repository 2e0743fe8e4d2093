#include "platform/shared_extents.h"

#include "platform/linux/file_buffer_file_system.h"
#include "platform/linux/open_files.h"
#include "platform/linux/page_cache_counts.h"
#include "platform/linux/file_buffer_units.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <linux/fiemap.h>
#include <linux/fs.h>
#include <linux/magic.h>
#include <optional>
#include <string_view>
#include <sys/ioctl.h>
#include <unistd.h>

namespace {

// Extents asked for in one call, and in all: a map longer than that is of
// a file too broken up for the pair to share much of it cheaply.
constexpr std::uint32_t ExtentsPerCall = 256;
constexpr std::size_t MostExtents = 65536;

// What the map cannot vouch for: no place on disk yet, or a place whose
// bytes are not the file's bytes one for one (one compressed extent may
// back different ranges of different files).
constexpr std::uint32_t Untrusted = FIEMAP_EXTENT_UNKNOWN | FIEMAP_EXTENT_DELALLOC | FIEMAP_EXTENT_ENCODED |
                                    FIEMAP_EXTENT_DATA_ENCRYPTED | FIEMAP_EXTENT_NOT_ALIGNED |
                                    FIEMAP_EXTENT_DATA_INLINE | FIEMAP_EXTENT_DATA_TAIL;

// The shared extents that the map vouches for, of the file's first length
// bytes, in offset order; nullopt where there is no map to be had. With
// synced, the file's pages not yet on disk are written first, and the file
// system's own bookkeeping of them finished, so that the map is the file's.
std::optional<std::vector<FileExtent>> SharedExtentsOf(int handle, std::uint64_t length, bool synced)
{
    std::vector<FileExtent> extents;
    // As many 8-byte words as the request and its extents take: aligned.
    std::vector<std::uint64_t> request((sizeof(fiemap) + ExtentsPerCall * sizeof(fiemap_extent) + 7) / 8);
    auto* map = reinterpret_cast<fiemap*>(request.data());
    std::uint32_t flags = synced ? FIEMAP_FLAG_SYNC : 0;
    std::size_t seen = 0;
    std::uint64_t start = 0;
    while (start < length) {
        std::memset(map, 0, sizeof(fiemap));
        map->fm_start = start;
        map->fm_length = length - start;
        map->fm_flags = flags;
        map->fm_extent_count = ExtentsPerCall;
        if (ioctl(handle, FS_IOC_FIEMAP, map) != 0)
            return std::nullopt;
        // Under the lease no page can be written meanwhile: syncing once is enough.
        flags = 0;
        if (map->fm_mapped_extents == 0)
            break;
        seen += map->fm_mapped_extents;
        if (seen > MostExtents)
            return std::nullopt;
        for (std::uint32_t i = 0; i < map->fm_mapped_extents; ++i) {
            const fiemap_extent& extent = map->fm_extents[i];
            if ((extent.fe_flags & Untrusted) == 0 && (extent.fe_flags & FIEMAP_EXTENT_SHARED) != 0)
                extents.push_back({extent.fe_logical, extent.fe_physical, extent.fe_length,
                                   (extent.fe_flags & FIEMAP_EXTENT_UNWRITTEN) != 0});
        }
        const fiemap_extent& last = map->fm_extents[map->fm_mapped_extents - 1];
        std::uint64_t next = last.fe_logical + last.fe_length;
        if ((last.fe_flags & FIEMAP_EXTENT_LAST) != 0)
            break;
        if (next <= start)
            return std::nullopt;
        start = next;
    }
    return extents;
}

// The bytes of the range's pages not yet on disk (dirty, or being written
// back), a length of 0 meaning to the end of the file; nullopt where the
// kernel cannot tell. Each question walks the range's cached pages: about
// 11 ms for a gibibyte written a moment ago, in small pages.
std::optional<std::uint64_t> UnwrittenBytes(int handle, const FileRange& range)
{
    std::optional<PageCacheCounts> counts = PageCacheCountsOf(handle, range.offset, range.length);
    if (!counts)
        return std::nullopt;
    return (counts->dirty + counts->writeback) * PageSize();
}

// Pages not yet written back are looked for in halves down to this: a
// byte written into a copy a moment ago has only its own piece read.
constexpr std::uint64_t SmallestPiece = HugeUnit;
// Past this many questions, what is left is read.
constexpr unsigned MostQuestions = 1024;

// The parts of the stretches whose pages are all on disk in both files, in
// offset order; nullopt where the cache cannot be asked. A stretch is
// halved only where it holds pages not yet written back.
std::optional<std::vector<FileRange>> WrittenParts(int first, int second, const std::vector<FileRange>& stretches)
{
    std::vector<FileRange> written;
    std::vector<FileRange> pending(stretches.rbegin(), stretches.rend());
    unsigned asked = 0;
    while (!pending.empty()) {
        FileRange part = pending.back();
        pending.pop_back();
        std::optional<std::uint64_t> inFirst = UnwrittenBytes(first, part);
        std::optional<std::uint64_t> inSecond = inFirst == 0u ? UnwrittenBytes(second, part) : inFirst;
        if (!inFirst || !inSecond)
            return std::nullopt;
        asked += 2;
        if (*inFirst == 0 && *inSecond == 0) {
            if (!written.empty() && written.back().offset + written.back().length == part.offset)
                written.back().length += part.length;
            else
                written.push_back(part);
            continue;
        }
        if (part.length <= SmallestPiece || asked >= MostQuestions)
            continue;
        std::uint64_t half = (part.length / 2 + SmallestPiece - 1) / SmallestPiece * SmallestPiece;
        pending.push_back({part.offset + half, part.length - half});
        pending.push_back({part.offset, half});
    }
    return written;
}

// Past this, in both files, writing their pages back to map them truly
// would cost more than the reading it saves: the pair is read instead.
constexpr std::uint64_t MostWrittenBack = std::uint64_t{16} << 20;

// The whole system's pages not yet written back (dirty, or being written),
// as its memory counters tell them, or nullopt where they cannot be read.
// They bound any one file's, at no more than a read of a short file,
// where asking the cache walks all of a file's cached pages. The counters
// may lag by a few megabytes; they bound a cost, not what is trusted.
std::optional<std::uint64_t> SystemUnwrittenBytes()
{
    int file = open("/proc/meminfo", O_RDONLY | O_CLOEXEC);
    if (file < 0)
        return std::nullopt;
    std::array<char, 8192> buffer{};
    ssize_t length = read(file, buffer.data(), buffer.size() - 1);
    close(file);
    if (length <= 0)
        return std::nullopt;
    std::string_view text(buffer.data(), static_cast<std::size_t>(length));
    std::uint64_t total = 0;
    for (std::string_view field : {"\nDirty:", "\nWriteback:"}) {
        std::size_t at = text.find(field);
        if (at == std::string_view::npos)
            return std::nullopt;
        char* end = nullptr;
        unsigned long long kib = std::strtoull(text.data() + at + field.size(), &end, 10);
        if (end == text.data() + at + field.size())
            return std::nullopt;
        total += kib * 1024;
    }
    return total;
}

// The runs that lie in both lists, each in offset order.
std::vector<FileRange> Overlap(const std::vector<FileRange>& first, const std::vector<FileRange>& second,
                               std::uint64_t shortest)
{
    std::vector<FileRange> both;
    std::size_t i = 0;
    std::size_t j = 0;
    while (i < first.size() && j < second.size()) {
        std::uint64_t start = std::max(first[i].offset, second[j].offset);
        std::uint64_t firstEnd = first[i].offset + first[i].length;
        std::uint64_t secondEnd = second[j].offset + second[j].length;
        std::uint64_t end = std::min(firstEnd, secondEnd);
        if (start < end && end - start >= shortest)
            both.push_back({start, end - start});
        if (firstEnd <= secondEnd)
            ++i;
        else
            ++j;
    }
    return both;
}

// An xfs file on the real-time device is mapped in that device's addresses,
// which may equal those of another file on the data device.
bool OnTheRealTimeDevice(int handle)
{
    fsxattr attributes {};
    return ioctl(handle, FS_IOC_FSGETXATTR, &attributes) != 0 || (attributes.fsx_xflags & FS_XFLAG_REALTIME) != 0;
}

bool MayShareExtents(const MappableFile& file, int handle)
{
    return file.size > 0 && file.leased && SharesExtents(file.fileSystem) &&
           (file.fileSystem != XFS_SUPER_MAGIC || !OnTheRealTimeDevice(handle));
}

}  // namespace

std::vector<FileRange> SharedExtents(int firstHandle, int secondHandle, std::uint64_t length, std::uint64_t shortest)
{
    MappableFile first = MappableFileOf(firstHandle);
    MappableFile second = MappableFileOf(secondHandle);
    if (length == 0 || first.device != second.device || first.fileSystem != second.fileSystem ||
        !MayShareExtents(first, firstHandle) || !MayShareExtents(second, secondHandle))
        return {};
    // A first look, which writes nothing back: most pairs share nothing.
    std::optional<std::vector<FileExtent>> firstMap = SharedExtentsOf(firstHandle, length, false);
    std::optional<std::vector<FileExtent>> secondMap =
        firstMap && !firstMap->empty() ? SharedExtentsOf(secondHandle, length, false) : std::nullopt;
    if (!secondMap)
        return {};
    std::vector<FileRange> candidates = ExtentsInCommon(*firstMap, *secondMap, length, shortest);
    if (candidates.empty())
        return {};

    // A page written into a copy a moment ago is in the cache alone, and its
    // extent on disk still the shared one. Where the file system places a
    // write before it marks the page clean, the cache tells which stretches
    // hold such pages, and those are read: the lease lets no new page be
    // written meanwhile, so a map taken after that look is true of the
    // rest, and nothing is written back for it. Elsewhere the map is taken
    // again once the files' pages are written back and the file system's
    // bookkeeping of them is done (which it does at once where no page is
    // left to write), as the kernel would write them within half a minute
    // anyway; but not where that would write more than a few megabytes.
    // Where the cache cannot be asked, writing back is the only sure way.
    // Where the whole system has only a few megabytes not yet written back,
    // writing the pair's back costs less than asking the cache, which walks
    // every cached page of both files (12 ms for a gibibyte cached in small
    // pages); and where it has none, nothing is written.
    std::optional<std::vector<FileRange>> written;
    std::optional<std::uint64_t> systemUnwritten = SystemUnwrittenBytes();
    if (systemUnwritten && *systemUnwritten <= MostWrittenBack) {
        // The map is taken once the pages are written back.
    } else if (MapsWritesBeforeTheirPagesAreClean(first.fileSystem)) {
        written = WrittenParts(firstHandle, secondHandle, candidates);
    } else {
        std::optional<std::uint64_t> inFirst = UnwrittenBytes(firstHandle, {0, 0});
        std::optional<std::uint64_t> inSecond = inFirst ? UnwrittenBytes(secondHandle, {0, 0}) : std::nullopt;
        if (inSecond && *inFirst + *inSecond > MostWrittenBack)
            return {};
    }
    bool synced = !written;
    firstMap = SharedExtentsOf(firstHandle, length, synced);
    secondMap = firstMap ? SharedExtentsOf(secondHandle, length, synced) : std::nullopt;
    if (!secondMap)
        return {};
    std::vector<FileRange> shared = ExtentsInCommon(*firstMap, *secondMap, length, shortest);
    return written ? Overlap(shared, *written, shortest) : shared;
}
