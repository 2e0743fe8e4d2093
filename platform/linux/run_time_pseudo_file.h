#pragma once

#include <cstdint>
#include <string>
#include <sys/types.h>

// Files of kernel file systems (procfs, sysfs, cgroup, debugfs and the like)
// whose size says nothing of their content: 0, 4096, or far more than they
// hold. Such a file is read once to its end when it is opened, and its
// handle then serves that copy, so its size is the content's size.

// Whether files of the file system of this statfs type have sizes that are
// not their content.
bool IsPseudoFileSystem(unsigned long fileSystem);

// Whether reading the pseudo-file named resolvedPath, of that file system,
// takes its data away from the program it is meant for (the kernel log,
// trace pipes): such a file is never read.
bool ReadingTakesDataAway(unsigned long fileSystem, const std::string& resolvedPath);

// A pseudo-file that has not ended after this many bytes is taken for an
// endless one (/proc/self/pagemap goes on far past it).
constexpr std::int64_t PseudoFileLimit = std::int64_t{64} << 20;

// Reads descriptor to its end into content. False when a read fails, would
// wait (the descriptor is non-blocking), or goes past PseudoFileLimit.
bool ReadPseudoFile(int descriptor, std::string& content);

// What a pseudo-file's handle serves: the content read at the open, and
// the handle's position in it.
struct PseudoFileCopy {
    std::string content;
    std::int64_t position = 0;

    // As FileSeek and FileRead, on the copy.
    std::int64_t Seek(std::int64_t offset, int origin);
    std::int64_t Read(void* buffer, std::int64_t count);
};
