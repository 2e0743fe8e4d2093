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

// The stamps kept for open handles, keyed by handle.
void KeepFileStamp(int handle, const FileStamp& stamp);
// True when the handle's file still has its kept stamp; false when it
// changed, cannot be looked at, or has no stamp kept.
bool MatchesKeptStamp(int handle);
void ForgetFileStamp(int handle);
