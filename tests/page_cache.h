#pragma once

// Files put out of the system's page cache, for tests of comparisons
// that read from disk.

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <string>

// Writes the file out and drops its pages from the cache, as a file last
// used long ago: false where the cache keeps them (a file system in memory).
inline bool EvictFromCache(const std::string& path)
{
    int fd = open(path.c_str(), O_RDONLY);
    bool evicted = fd >= 0 && fdatasync(fd) == 0 && posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED) == 0;
    unsigned char resident = 0;
    void* first = evicted ? mmap(nullptr, 4096, PROT_READ, MAP_SHARED, fd, 0) : MAP_FAILED;
    evicted = first != MAP_FAILED && mincore(first, 4096, &resident) == 0 && (resident & 1) == 0;
    if (first != MAP_FAILED)
        munmap(first, 4096);
    if (fd >= 0)
        close(fd);
    return evicted;
}
