#pragma once

// Files that share their extents, made on a file system that allows it
// (see tests/loop_file_system.h).

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cstdint>
#include <string>

// size bytes that no compressor shrinks, or numbered lines of text, which a
// file system's compressor does not pass over as not worth it.
inline std::string PairBytes(std::uint64_t size, bool compressible)
{
    std::string bytes;
    bytes.reserve(size + 64);
    std::uint32_t state = 12345;
    while (bytes.size() < size) {
        if (compressible) {
            bytes += "line " + std::to_string(bytes.size()) + " of a text that compresses well\n";
            continue;
        }
        state = state * 1103515245 + 12345;
        bytes += static_cast<char>(state >> 24);
    }
    bytes.resize(size);
    return bytes;
}

// The file systems whose copies share extents, as LoopFileSystem makes them.
struct ReflinkingFileSystem {
    const char* name;
    const char* type;
    const char* mkfs;
};
inline constexpr ReflinkingFileSystem ReflinkingFileSystems[] = {
    {"xfs", "xfs", "mkfs.xfs -q -m reflink=1"},
    {"btrfs", "btrfs", "mkfs.btrfs -q"},
};

// Writes the file and waits until it is on disk.
inline bool WriteToDisk(const std::string& path, const std::string& bytes)
{
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    bool written = fd >= 0 && write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size()) &&
                   fsync(fd) == 0;
    if (fd >= 0)
        close(fd);
    return written;
}

// Makes copy share length bytes of original from offset on, at the same
// offset (0: to the end), as a reflinking copy does.
inline bool Clone(const std::string& original, const std::string& copy, std::uint64_t offset, std::uint64_t length)
{
    int from = open(original.c_str(), O_RDONLY);
    int to = open(copy.c_str(), O_WRONLY | O_CREAT, 0644);
    file_clone_range range{from, offset, length, offset};
    bool cloned = from >= 0 && to >= 0 && ioctl(to, FICLONERANGE, &range) == 0;
    if (from >= 0)
        close(from);
    if (to >= 0)
        close(to);
    return cloned;
}

// Writes byte over the one at offset; with writtenBack, waits until it is
// on disk, where a copy's shared extent then gives way to one of its own.
inline bool WriteByte(const std::string& path, std::uint64_t offset, char byte, bool writtenBack)
{
    int fd = open(path.c_str(), O_WRONLY);
    bool changed =
        fd >= 0 && pwrite(fd, &byte, 1, static_cast<off_t>(offset)) == 1 && (!writtenBack || fsync(fd) == 0);
    if (fd >= 0)
        close(fd);
    return changed;
}
