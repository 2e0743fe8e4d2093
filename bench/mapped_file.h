#pragma once

#include "platform/posix/memory_units.h"

#include <cstdint>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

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
