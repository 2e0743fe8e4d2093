#include "platform/file_buffer.h"

#include "platform/linux/open_files.h"
#include "platform/linux/file_position.h"
#include "platform/linux/file_buffer_units.h"
#include "platform/linux/page_cache_counts.h"

#include <cerrno>
#include <cstdint>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>

namespace {

bool MostlyOf(std::uint64_t part, std::uint64_t whole) { return part * 10 >= whole * 9; }

// A few windows spread evenly over the file tell as well as all of it
// whether a scan will wait for the disk: files are read and evicted in long
// runs. Asking about a whole large file walks all of its cache (milliseconds
// for a gibibyte), which would cost a cached comparison more than it saves.
constexpr std::uint64_t Samples = 16;
constexpr std::uint64_t SampleWindow = 64 * 1024;

struct Window {
    std::uint64_t offset;
    std::uint64_t length;
};

Window SampleAt(std::uint64_t size, std::uint64_t sample)
{
    if (size <= Samples * SampleWindow)
        return sample == 0 ? Window{0, size} : Window{0, 0};
    std::uint64_t offset = (size - SampleWindow) / (Samples - 1) * sample / PageSize() * PageSize();
    return {offset, std::min(SampleWindow, size - offset)};
}

// The window in the file of a window of its data alone, the holes left out
// of the count: it starts as many data bytes in and ends at the next hole.
// Holes end on a block, which may be shorter than a page: the window starts
// on the page that holds its first byte.
Window InFile(const Window& data, std::span<const FileRange> holes)
{
    std::uint64_t offset = data.offset;
    std::uint64_t length = data.length;
    for (const FileRange& hole : holes) {
        if (hole.offset > offset) {
            length = std::min(length, hole.offset - offset);
            break;
        }
        offset += hole.length;
    }
    std::uint64_t pageStart = offset / PageSize() * PageSize();
    return {pageStart, length + (offset - pageStart)};
}

// Whether the window lies wholly in a hole, which reads as zeros from no
// disk at all.
bool InHole(KeptFilePosition& file, bool sparse, const Window& window)
{
    if (!sparse)
        return false;
    off_t data = file.Seek(static_cast<off_t>(window.offset), SEEK_DATA);
    return data < 0 ? errno == ENXIO : static_cast<std::uint64_t>(data) >= window.offset + window.length;
}

std::uint64_t PagesOf(std::uint64_t length) { return (length + PageSize() - 1) / PageSize(); }

// The cached pages of the window, by cachestat, or -1 where the kernel has
// none or refuses the file (it does for files the user neither owns nor may
// write).
std::int64_t CachestatPages(int handle, const Window& window)
{
    std::optional<PageCacheCounts> counts = PageCacheCountsOf(handle, window.offset, window.length);
    if (!counts)
        return -1;
    return static_cast<std::int64_t>(std::min(counts->cached, PagesOf(window.length)));
}

// The same by mapping the window and asking which of its pages are resident.
std::int64_t ResidentPages(int handle, const Window& window, unsigned char* resident)
{
    void* mapped = mmap(nullptr, window.length, PROT_READ, MAP_SHARED, handle, static_cast<off_t>(window.offset));
    if (mapped == MAP_FAILED)
        return -1;
    std::int64_t cached = 0;
    std::uint64_t pages = PagesOf(window.length);
    if (mincore(mapped, window.length, resident) == 0) {
        for (std::uint64_t page = 0; page < pages; ++page)
            cached += resident[page] & 1;
    }
    munmap(mapped, window.length);
    return cached;
}

}  // namespace

bool FileMostlyCached(int handle, std::span<const FileRange> holes)
{
    // A pseudo-file is served from its copy, in memory; anything else has
    // the size and the sparse flag its open found.
    if (FileSizeAtOpen(handle) < 0)
        return false;
    MappableFile file = MappableFileOf(handle);
    if (file.size <= 0)
        return true;
    auto size = static_cast<std::uint64_t>(file.size);
    // The holes given are left out of the samples; without them, holes are
    // only looked for where the file has fewer blocks than pages.
    std::uint64_t inHoles = 0;
    for (const FileRange& hole : holes)
        inHoles += hole.length;
    if (inHoles >= size)
        return true;
    bool sparse = holes.empty() && file.sparse;
    // Looking for holes moves the file's position: it is put back.
    KeptFilePosition position(handle);

    std::uint64_t pages = 0;
    std::uint64_t cached = 0;
    bool useCachestat = true;
    // Enough for the largest window, a small file whole, at 4 KiB pages.
    unsigned char resident[Samples * SampleWindow / 4096 + 1];
    for (std::uint64_t sample = 0; sample < Samples; ++sample) {
        Window window = SampleAt(size - inHoles, sample);
        if (window.length == 0)
            break;
        window = InFile(window, holes);
        std::uint64_t windowPages = PagesOf(window.length);
        pages += windowPages;
        if (InHole(position, sparse, window)) {
            cached += windowPages;
            continue;
        }
        std::int64_t found = useCachestat ? CachestatPages(handle, window) : -1;
        if (found < 0) {
            useCachestat = false;
            if (window.length / PageSize() + 1 > sizeof resident)
                return false;
            found = ResidentPages(handle, window, resident);
        }
        if (found < 0)
            return false;
        cached += static_cast<std::uint64_t>(found);
    }
    return MostlyOf(cached, pages);
}
