#include "platform/file_cache.h"

#include <cstdint>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <vector>

namespace {

// cachestat(2), which the C library has no wrapper for yet.
constexpr long CachestatCall = 451;

struct CachestatRange {
    std::uint64_t offset;
    std::uint64_t length;  // 0: to the end of the file
};

struct Cachestat {
    std::uint64_t cached;
    std::uint64_t dirty;
    std::uint64_t writeback;
    std::uint64_t evicted;
    std::uint64_t recentlyEvicted;
};

std::uint64_t PageSize()
{
    static const auto size = static_cast<std::uint64_t>(sysconf(_SC_PAGESIZE));
    return size;
}

bool MostlyOf(std::uint64_t part, std::uint64_t whole) { return part * 10 >= whole * 9; }

// The pages that hold data; the rest of the file's pages are holes, which
// read as zeros from no disk at all.
std::uint64_t DataPages(const struct stat& status, std::uint64_t pages)
{
    if (!S_ISREG(status.st_mode))
        return pages;
    auto allocated = (static_cast<std::uint64_t>(status.st_blocks) * 512 + PageSize() - 1) / PageSize();
    return std::min(allocated, pages);
}

// Whether the sampled windows of the file are resident, asked by mapping
// each and looking at its pages. Windows that lie in holes count as cached.
bool SampleMostlyCached(int handle, std::uint64_t size)
{
    constexpr std::uint64_t Samples = 64;
    const std::uint64_t window = 16 * PageSize();
    std::uint64_t pages = 0;
    std::uint64_t cached = 0;
    std::vector<unsigned char> resident(window / PageSize());
    for (std::uint64_t i = 0; i < Samples; ++i) {
        std::uint64_t offset = (size / Samples * i) / PageSize() * PageSize();
        if (i > 0 && offset == 0)
            break;  // a small file: the first window covered it
        std::uint64_t length = std::min(window, size - offset);
        std::uint64_t windowPages = (length + PageSize() - 1) / PageSize();
        pages += windowPages;
        off_t data = lseek(handle, static_cast<off_t>(offset), SEEK_DATA);
        if (data < 0 || static_cast<std::uint64_t>(data) >= offset + length) {
            cached += windowPages;
            continue;
        }
        void* mapped = mmap(nullptr, length, PROT_READ, MAP_SHARED, handle, static_cast<off_t>(offset));
        if (mapped == MAP_FAILED)
            return false;
        if (mincore(mapped, length, resident.data()) == 0) {
            for (std::uint64_t page = 0; page < windowPages; ++page)
                cached += resident[page] & 1;
        }
        munmap(mapped, length);
    }
    return MostlyOf(cached, pages);
}

bool MostlyCached(int handle)
{
    struct stat status {};
    if (fstat(handle, &status) != 0)
        return false;
    off_t end = S_ISREG(status.st_mode) ? status.st_size : lseek(handle, 0, SEEK_END);
    if (end <= 0)
        return true;
    auto size = static_cast<std::uint64_t>(end);
    std::uint64_t pages = (size + PageSize() - 1) / PageSize();

    CachestatRange range{0, 0};
    Cachestat counts{};
    if (syscall(CachestatCall, handle, &range, &counts, 0) == 0) {
        std::uint64_t holes = pages - DataPages(status, pages);
        return MostlyOf(std::min(counts.cached + holes, pages), pages);
    }
    // Older kernels have no cachestat, and it refuses files the user neither
    // owns nor may write.
    return SampleMostlyCached(handle, size);
}

}  // namespace

bool FileMostlyCached(int handle)
{
    // Finding the end and the holes moves the file's position: put it back.
    off_t position = lseek(handle, 0, SEEK_CUR);
    bool cached = MostlyCached(handle);
    if (position >= 0)
        lseek(handle, position, SEEK_SET);
    return cached;
}
