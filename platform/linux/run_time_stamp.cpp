/*
 * Takes a file's size and change time from its open descriptor, and compares two such stamps field
 * by field.
 */
#include "platform/linux/run_time_stamp.h"

#include "platform/linux/file_position.h"

#include <sys/stat.h>
#include <unistd.h>

bool TakeFileStamp(int descriptor, FileStamp& stamp)
{
    struct stat status {};
    if (fstat(descriptor, &status) != 0)
        return false;
    stamp.changed = status.st_ctim;
    if (!S_ISBLK(status.st_mode)) {
        stamp.size = status.st_size;
        return true;
    }
    KeptFilePosition position(descriptor);
    off_t end = position.Seek(0, SEEK_END);
    if (end < 0)
        return false;
    stamp.size = end;
    return true;
}

bool SameStamp(const FileStamp& before, const FileStamp& after)
{
    // Nanoseconds count too, so a rewrite to the same length within one second can still be told
    // apart.
    return before.size == after.size && before.changed.tv_sec == after.changed.tv_sec &&
           before.changed.tv_nsec == after.changed.tv_nsec;
}
