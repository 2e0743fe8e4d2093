#include "platform/file_buffer.h"
#include "platform/read_ahead.h"

#include "platform/linux/file_buffer_file_system.h"
#include "platform/linux/file_buffer_holes.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace {

// Looking for holes ends this long after it starts, and keeps the holes
// found: the rest of the file is scanned as data. Long enough for ext4 to
// tell of some 8,000 extents, or for a few thousand seeks, so that the
// long holes of a file broken up by many short ones are still found; short
// beside the 40 ms a cached gibibyte pair takes to scan, which a pair
// whose maps hold no hole worth skipping pays on top.
constexpr std::chrono::milliseconds HoleSearchTime{5};

// The clock is read once every this many extents or seeks: about a tenth
// of a millisecond of them.
constexpr std::size_t StepsBetweenClockReads = 128;

// A fault in a file read from disk reads a window of this much around it,
// holes and all: a short run of data between holes would bring the zeros
// around it into the cache with it.
constexpr std::uint64_t ReadAroundWindow = std::uint64_t{8} << 20;

// Short runs of data are read in ahead instead, all of them but no more than
// this in all: once their pages are cached, their faults read nothing more.
constexpr std::uint64_t MostReadAhead = std::uint64_t{256} << 20;

void ReadShortDataAhead(int handle, const std::vector<FileRange>& holes, std::uint64_t size)
{
    std::uint64_t readAhead = 0;
    std::uint64_t data = 0;
    for (std::size_t i = 0; i <= holes.size(); ++i) {
        std::uint64_t end = i < holes.size() ? holes[i].offset : size;
        std::uint64_t length = end - data;
        if (length > 0 && length <= ReadAroundWindow && readAhead + length <= MostReadAhead) {
            AskToReadSoon(handle, data, length);
            readAhead += length;
        }
        if (i < holes.size())
            data = holes[i].offset + holes[i].length;
    }
}

}  // namespace

bool HolesCanBeTrusted(const MappableFile& file)
{
    // A pseudo-file is served from its copy and a block device has no
    // holes; neither is leased. A file system that may name data a hole
    // would have the scan report zeros the file does not hold.
    return file.size > 0 && file.leased && KeepsHolesInTheKernel(file.fileSystem);
}

HoleSearch::HoleSearch(int handle, std::uint64_t size, std::uint64_t shortest)
    : handle_(handle), position_(handle), size_(size), shortest_(shortest),
      deadline_(std::chrono::steady_clock::now() + HoleSearchTime)
{
    // A file with no hole at all answers the first seek with its end, in one
    // seek however broken up its map is: a dense file of many extents would
    // otherwise have its whole map walked for nothing.
    off_t firstHole = position_.Seek(0, SEEK_HOLE);
    ended_ = firstHole < 0 || static_cast<std::uint64_t>(firstHole) >= size_;
}

void HoleSearch::Take(std::span<const fiemap_extent> extents)
{
    tookExtents_ = true;
    for (const fiemap_extent& extent : extents) {
        if (ended_)
            return;
        // Never written, and vouched for: zeros, as a gap is. Any other
        // extent holds data, whether or not its place on disk is known.
        if ((extent.fe_flags & FIEMAP_EXTENT_UNWRITTEN) != 0 && (extent.fe_flags & UntrustedExtent) == 0)
            continue;
        std::uint64_t data = std::min<std::uint64_t>(extent.fe_logical, size_);
        if (data > zerosFrom_ && data - zerosFrom_ >= shortest_)
            Confirm(zerosFrom_, data);
        zerosFrom_ = std::max<std::uint64_t>(zerosFrom_, extent.fe_logical + extent.fe_length);
    }
    Spend(extents.size());
}

std::vector<FileRange> HoleSearch::Finish(const ExtentMap& map)
{
    // Without a map, the seeks find every hole, the short ones too.
    if (map.Failed() && !tookExtents_)
        Confirm(0, size_);
    else if (map.Ended() && zerosFrom_ < size_ && size_ - zerosFrom_ >= shortest_)
        Confirm(zerosFrom_, size_);
    ended_ = true;
    if (!holes_.empty())
        ReadShortDataAhead(handle_, holes_, size_);
    return std::move(holes_);
}

// Keeps the parts of from..to, a run the map shows as zeros, where the
// seeks find no data and that are long enough: where data lies in it, the
// run is cut there. A file system that keeps no holes, or cannot tell of
// them, answers the first seek with the run's start: it holds data.
void HoleSearch::Confirm(std::uint64_t from, std::uint64_t to)
{
    auto at = static_cast<off_t>(from);
    auto end = static_cast<off_t>(to);
    while (at < end && !ended_) {
        off_t data = position_.Seek(at, SEEK_DATA);
        // None past it: the rest of the file is a hole.
        bool failed = data < 0 && errno != ENXIO;
        Spend(1);
        if (failed)
            break;
        off_t dataStart = data < 0 ? end : std::min(data, end);
        if (dataStart > at && static_cast<std::uint64_t>(dataStart - at) >= shortest_)
            Keep(at, dataStart);
        if (dataStart >= end)
            return;
        off_t hole = position_.Seek(dataStart, SEEK_HOLE);
        Spend(1);
        if (hole <= dataStart)
            break;
        at = hole;
    }
    // A seek that fails or goes backwards: the rest is left to the scan.
    if (at < end)
        ended_ = true;
}

void HoleSearch::Keep(off_t from, off_t to)
{
    holes_.push_back({static_cast<std::uint64_t>(from), static_cast<std::uint64_t>(to - from)});
    if (holes_.size() >= MostHoles)
        ended_ = true;
}

void HoleSearch::Spend(std::size_t steps)
{
    unclocked_ += steps;
    if (unclocked_ < StepsBetweenClockReads)
        return;
    unclocked_ = 0;
    if (std::chrono::steady_clock::now() >= deadline_)
        ended_ = true;
}

std::vector<FileRange> FileHoles(int handle, std::uint64_t shortest)
{
    MappableFile file = MappableFileOf(handle);
    if (!HolesCanBeTrusted(file))
        return {};
    auto size = static_cast<std::uint64_t>(file.size);
    HoleSearch search(handle, size, shortest);
    ExtentMap map(handle, size, false);
    ReadMapFor(map, search);
    return search.Finish(map);
}
