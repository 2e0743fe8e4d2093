#include "platform/shared_extents.h"

#include "platform/linux/extent_map.h"
#include "platform/linux/file_buffer_file_system.h"
#include "platform/linux/file_buffer_holes.h"
#include "platform/linux/open_files.h"
#include "platform/linux/page_cache_counts.h"
#include "platform/linux/file_buffer_units.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <fcntl.h>
#include <linux/fs.h>
#include <linux/magic.h>
#include <optional>
#include <span>
#include <string_view>
#include <sys/ioctl.h>
#include <unistd.h>

namespace {

// Extents of a map, in all: a map longer than that is of a file too broken
// up for the pair to share much of it cheaply.
constexpr std::size_t MostExtents = 65536;

// How long the first look at a file's map goes on before what it found so
// far is all that is used, and the rest of the pair is scanned: on btrfs,
// which works out for each extent whether it is shared, a map of 16,384
// extents took 20 ms, four times the scan of the 64 MiB pair it maps.
constexpr std::chrono::milliseconds FirstLookTime{5};

// Gathers, from a file's map, the shared extents of its first length bytes
// that the map vouches for; where bounded, for no longer than FirstLookTime.
class SharedExtentsFound {
public:
    SharedExtentsFound(std::uint64_t length, bool bounded)
        : length_(length),
          deadline_(bounded ? std::chrono::steady_clock::now() + FirstLookTime
                            : std::chrono::steady_clock::time_point::max())
    {
    }

    // Whether it takes more extents: not past the length, MostExtents or
    // its time.
    [[nodiscard]] bool WantsMore() const { return !tooMany_ && !outOfTime_ && reached_ < length_; }

    // How far the map was looked at: the length, unless its time ran out.
    [[nodiscard]] std::uint64_t Reach() const { return outOfTime_ ? std::min(reached_, length_) : length_; }

    void Take(std::span<const fiemap_extent> extents)
    {
        seen_ += extents.size();
        if (seen_ > MostExtents) {
            tooMany_ = true;
            return;
        }
        // Once a call's worth: a call takes far longer than the clock.
        outOfTime_ = std::chrono::steady_clock::now() >= deadline_;
        for (const fiemap_extent& extent : extents) {
            if (extent.fe_logical < length_ && (extent.fe_flags & UntrustedExtent) == 0 &&
                (extent.fe_flags & FIEMAP_EXTENT_SHARED) != 0)
                extents_.push_back({extent.fe_logical, extent.fe_physical, extent.fe_length,
                                    (extent.fe_flags & FIEMAP_EXTENT_UNWRITTEN) != 0});
        }
        if (!extents.empty())
            reached_ = extents.back().fe_logical + extents.back().fe_length;
    }

    // What was found, in offset order; nullopt where the map could not be
    // read or was too long.
    [[nodiscard]] std::optional<std::vector<FileExtent>> Found(const ExtentMap& map)
    {
        if (tooMany_ || map.Failed())
            return std::nullopt;
        return std::move(extents_);
    }

private:
    std::uint64_t length_;
    std::chrono::steady_clock::time_point deadline_;
    std::uint64_t reached_ = 0;
    std::size_t seen_ = 0;
    bool tooMany_ = false;
    bool outOfTime_ = false;
    std::vector<FileExtent> extents_;
};

// The shared extents that a first look at a file's map found, which wrote
// nothing back, and how far it looked.
struct FirstLook {
    std::optional<std::vector<FileExtent>> extents;
    std::uint64_t reach = 0;
};

// The first look at the shared extents of the file's first length bytes,
// for no longer than FirstLookTime.
FirstLook FirstLookOf(int handle, std::uint64_t length)
{
    ExtentMap map(handle, length, false);
    SharedExtentsFound found(length, true);
    ReadMapFor(map, found);
    return {found.Found(map), found.Reach()};
}

// The shared extents that the map vouches for, of the file's first length
// bytes, in offset order; nullopt where there is no map to be had. With
// synced, the map is taken once the file's pages are on disk.
std::optional<std::vector<FileExtent>> SharedExtentsOf(int handle, std::uint64_t length, bool synced)
{
    ExtentMap map(handle, length, synced);
    SharedExtentsFound found(length, false);
    ReadMapFor(map, found);
    return found.Found(map);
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

bool PairMayShareExtents(int firstHandle, const MappableFile& first, int secondHandle, const MappableFile& second,
                         std::uint64_t length)
{
    return length > 0 && first.device == second.device && first.fileSystem == second.fileSystem &&
           MayShareExtents(first, firstHandle) && MayShareExtents(second, secondHandle);
}

// The stretches the pair shares, given what a first look at each map
// found, which wrote nothing back: most pairs share nothing, and are done
// with that look.
std::vector<FileRange> SharedPastTheFirstLook(int firstHandle, int secondHandle, unsigned long fileSystem,
                                              std::uint64_t length, std::uint64_t shortest,
                                              const std::optional<std::vector<FileExtent>>& firstLook,
                                              const std::optional<std::vector<FileExtent>>& secondLook)
{
    if (!firstLook || !secondLook)
        return {};
    std::vector<FileRange> candidates = ExtentsInCommon(*firstLook, *secondLook, length, shortest);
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
    } else if (MapsWritesBeforeTheirPagesAreClean(fileSystem)) {
        written = WrittenParts(firstHandle, secondHandle, candidates);
    } else {
        std::optional<std::uint64_t> inFirst = UnwrittenBytes(firstHandle, {0, 0});
        std::optional<std::uint64_t> inSecond = inFirst ? UnwrittenBytes(secondHandle, {0, 0}) : std::nullopt;
        if (inSecond && *inFirst + *inSecond > MostWrittenBack)
            return {};
    }
    bool synced = !written;
    std::optional<std::vector<FileExtent>> firstMap = SharedExtentsOf(firstHandle, length, synced);
    std::optional<std::vector<FileExtent>> secondMap =
        firstMap ? SharedExtentsOf(secondHandle, length, synced) : std::nullopt;
    if (!secondMap)
        return {};
    std::vector<FileRange> shared = ExtentsInCommon(*firstMap, *secondMap, length, shortest);
    return written ? Overlap(shared, *written, shortest) : shared;
}

// One walk of the file's map for its holes, where they can be trusted, and,
// with sharedLook, the first look at the shared extents of its first length
// bytes that the map vouches for: each search may end before the other.
std::vector<FileRange> HolesAndSharedLookOf(int handle, const MappableFile& file, std::uint64_t shortestHole,
                                            std::uint64_t length, FirstLook* sharedLook)
{
    auto size = static_cast<std::uint64_t>(std::max<std::int64_t>(file.size, 0));
    ExtentMap map(handle, size, false);
    // Where the pair may share nothing, it wants no extent.
    SharedExtentsFound shared(sharedLook != nullptr ? length : 0, true);
    std::vector<FileRange> holes;
    if (HolesCanBeTrusted(file)) {
        HoleSearch search(handle, size, shortestHole);
        ReadMapFor(map, search, shared);
        holes = search.Finish(map);
    } else {
        ReadMapFor(map, shared);
    }
    if (sharedLook != nullptr)
        *sharedLook = {shared.Found(map), shared.Reach()};
    return holes;
}

}  // namespace

std::vector<FileRange> SharedExtents(int firstHandle, int secondHandle, std::uint64_t length, std::uint64_t shortest)
{
    MappableFile first = MappableFileOf(firstHandle);
    MappableFile second = MappableFileOf(secondHandle);
    if (!PairMayShareExtents(firstHandle, first, secondHandle, second, length))
        return {};
    // What a look ran out of time for is scanned.
    FirstLook firstLook = FirstLookOf(firstHandle, length);
    if (!firstLook.extents || firstLook.extents->empty())
        return {};
    FirstLook secondLook = FirstLookOf(secondHandle, firstLook.reach);
    return SharedPastTheFirstLook(firstHandle, secondHandle, first.fileSystem, secondLook.reach, shortest,
                                  firstLook.extents, secondLook.extents);
}

HolesAndShared HolesAndSharedExtents(int firstHandle, int secondHandle, std::uint64_t length,
                                     std::uint64_t shortestHole, std::uint64_t shortestShared)
{
    MappableFile first = MappableFileOf(firstHandle);
    MappableFile second = MappableFileOf(secondHandle);
    bool mayShare = PairMayShareExtents(firstHandle, first, secondHandle, second, length);
    // The second file's shared extents are gathered only where the first
    // has some.
    // What a look ran out of time for is scanned: the second file is looked
    // at as far as the first was.
    FirstLook firstLook;
    FirstLook secondLook;
    HolesAndShared found;
    found.firstHoles = HolesAndSharedLookOf(firstHandle, first, shortestHole, length, mayShare ? &firstLook : nullptr);
    bool firstShares = firstLook.extents && !firstLook.extents->empty();
    found.secondHoles = HolesAndSharedLookOf(secondHandle, second, shortestHole, firstLook.reach,
                                             firstShares ? &secondLook : nullptr);
    if (firstShares)
        found.shared = SharedPastTheFirstLook(firstHandle, secondHandle, first.fileSystem, secondLook.reach,
                                              shortestShared, firstLook.extents, secondLook.extents);
    return found;
}
