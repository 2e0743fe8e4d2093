#pragma once

#include <cstdint>
#include <ctime>

// What an open file looked like when it was opened, to tell afterwards
// whether it changed meanwhile. The change time moves with any change to
// the file, its metadata included, and no program can set it back.
struct FileStamp {
    std::int64_t size;
    timespec changed;
};

// The stamp of the file open on descriptor; false when it cannot be had.
// A block device's size is its end seek (st_size is 0 there); the
// descriptor's position is left where it was.
bool TakeFileStamp(int descriptor, FileStamp& stamp);

// True when both stamps tell of the same state of the file.
bool SameStamp(const FileStamp& before, const FileStamp& after);
