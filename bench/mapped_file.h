#pragma once

#include "platform/linux/file_buffer_units.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

// Older C library headers lack it; Linux has had it since 5.14.
#ifndef MADV_POPULATE_READ
#define MADV_POPULATE_READ 22
#endif

// The yardsticks' way to a file's bytes: the whole file mapped read-only at
// a 2 MiB-aligned address, as the comparison's buffers are, or nullptr.
inline const unsigned char* MapAligned(const char* path, std::size_t& size)
{
    int fd = open(path, O_RDONLY | O_CLOEXEC);
    struct stat status {};
    if (fd < 0 || fstat(fd, &status) != 0)
        return nullptr;
    size = static_cast<std::size_t>(status.st_size);
    if (size == 0) {
        close(fd);
        return reinterpret_cast<const unsigned char*>("");
    }
    void* reserved = mmap(nullptr, size + HugeUnit, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (reserved == MAP_FAILED)
        return nullptr;
    auto address = (reinterpret_cast<std::uintptr_t>(reserved) + HugeUnit - 1) / HugeUnit * HugeUnit;
    void* bytes = mmap(reinterpret_cast<void*>(address), size, PROT_READ, MAP_PRIVATE | MAP_FIXED, fd, 0);
    close(fd);
    return bytes == MAP_FAILED ? nullptr : static_cast<const unsigned char*>(bytes);
}

// Gives back what MapAligned mapped.
inline void UnmapAligned(const unsigned char* bytes, std::size_t size)
{
    if (size > 0)
        munmap(const_cast<unsigned char*>(bytes), size);
}

// The two files a yardstick compares, mapped, their sizes and the length
// they share.
struct MappedPair {
    const unsigned char* first = nullptr;
    const unsigned char* second = nullptr;
    std::size_t firstSize = 0;
    std::size_t secondSize = 0;
    std::size_t common = 0;
};

// Maps both files, and faults them in whole where faultIn says so; false,
// with the reason printed under the program's name, when either fails.
inline bool MapPair(const char* program, const char* firstPath, const char* secondPath, bool faultIn, MappedPair& pair)
{
    std::size_t firstSize = 0;
    std::size_t secondSize = 0;
    pair.first = MapAligned(firstPath, firstSize);
    pair.second = MapAligned(secondPath, secondSize);
    auto faulted = [faultIn](const unsigned char* bytes, std::size_t size) {
        return !faultIn || size == 0 || madvise(const_cast<unsigned char*>(bytes), size, MADV_POPULATE_READ) == 0;
    };
    if (pair.first == nullptr || pair.second == nullptr || !faulted(pair.first, firstSize) ||
        !faulted(pair.second, secondSize)) {
        std::perror(program);
        return false;
    }
    pair.firstSize = firstSize;
    pair.secondSize = secondSize;
    pair.common = std::min(firstSize, secondSize);
    return true;
}
