#include "platform/file_buffer.h"
#include "platform/read_ahead.h"

#include "platform/linux/file_buffer_file_system.h"
#include "platform/linux/open_files.h"
#include "platform/linux/file_position.h"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace {

// The holes from the start on, or none at all where the seeks fail or find
// too many. A file system that keeps no holes, or cannot tell of them,
// answers the first seek with the file's end: the file is dense.
std::vector<FileRange> HolesOf(KeptFilePosition& file, off_t size, std::uint64_t shortest)
{
    std::vector<FileRange> holes;
    unsigned found = 0;
    off_t position = 0;
    while (position < size) {
        off_t hole = file.Seek(position, SEEK_HOLE);
        if (hole < 0)
            return {};
        // The end of the file always counts as a hole: one that holds nothing.
        if (hole >= size)
            break;
        off_t data = file.Seek(hole, SEEK_DATA);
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

std::vector<FileRange> FileHoles(int handle, std::uint64_t shortest)
{
    // A pseudo-file is served from its copy and a block device has no
    // holes; neither is leased. A file system that may name data a hole
    // would have the scan report zeros the file does not hold.
    MappableFile file = MappableFileOf(handle);
    if (file.size <= 0 || !file.leased || !KeepsHolesInTheKernel(file.fileSystem))
        return {};
    std::int64_t size = file.size;
    std::vector<FileRange> holes;
    {
        KeptFilePosition file(handle);
        holes = HolesOf(file, static_cast<off_t>(size), shortest);
    }
    if (!holes.empty())
        ReadShortDataAhead(handle, holes, static_cast<std::uint64_t>(size));
    return holes;
}
