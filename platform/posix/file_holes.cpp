#include "platform/file_buffer.h"

#include "platform/posix/file_buffer_fill.h"

#include <cerrno>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The holes from the start on, or none at all where the seeks fail or find
// too many. A file system that keeps no holes, or cannot tell of them,
// answers the first seek with the file's end: the file is dense.
std::vector<FileRange> HolesOf(int handle, off_t size, std::uint64_t shortest)
{
    std::vector<FileRange> holes;
    unsigned found = 0;
    off_t position = 0;
    while (position < size) {
        off_t hole = lseek(handle, position, SEEK_HOLE);
        if (hole < 0)
            return {};
        // The end of the file always counts as a hole: one that holds nothing.
        if (hole >= size)
            break;
        off_t data = lseek(handle, hole, SEEK_DATA);
        if (data < 0 && errno != ENXIO)
            return {};
        off_t end = data < 0 || data > size ? size : data;
        if (++found > MostHoles)
            return {};
        if (static_cast<std::uint64_t>(end - hole) >= shortest)
            holes.push_back({static_cast<std::uint64_t>(hole), static_cast<std::uint64_t>(end - hole)});
        position = end;
    }
    return holes;
}

}  // namespace

std::vector<FileRange> FileHoles(int handle, std::uint64_t shortest)
{
    // A pseudo-file is served from its copy and a block device has no
    // holes; neither is leased.
    struct stat status {};
    if (!HoldsReadLease(handle) || fstat(handle, &status) != 0 || !S_ISREG(status.st_mode) || status.st_size <= 0)
        return {};
    // The seeks move the file's position: put it back.
    off_t position = lseek(handle, 0, SEEK_CUR);
    std::vector<FileRange> holes = HolesOf(handle, status.st_size, shortest);
    if (position >= 0)
        lseek(handle, position, SEEK_SET);
    return holes;
}
