/*
 * Records a file's size and change time under its handle, and later takes both again through the
 * same handle to tell whether the file changed. One map, shared by the whole process and guarded
 * by a mutex, holds the records. The system reuses handle numbers, so a record not forgotten would
 * be compared with whichever file gets that number next.
 */
#include "platform/posix/file_stamp.h"

#include <map>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>

namespace {

class FileStamps {
public:
    void Keep(int handle, const FileStamp& stamp)
    {
        std::lock_guard lock(mutex_);
        stamps_[handle] = stamp;
    }

    bool Find(int handle, FileStamp& stamp)
    {
        std::lock_guard lock(mutex_);
        auto found = stamps_.find(handle);
        if (found == stamps_.end())
            return false;
        stamp = found->second;
        return true;
    }

    void Forget(int handle)
    {
        std::lock_guard lock(mutex_);
        stamps_.erase(handle);
    }

private:
    std::mutex mutex_;
    std::map<int, FileStamp> stamps_;
};

FileStamps& TheStamps()
{
    static FileStamps stamps;
    return stamps;
}

}  // namespace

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
    // The end seek moves the descriptor's position, so it is saved first; if it cannot be put
    // back, no stamp is given.
    off_t position = lseek(descriptor, 0, SEEK_CUR);
    off_t end = lseek(descriptor, 0, SEEK_END);
    if (position < 0 || end < 0 || lseek(descriptor, position, SEEK_SET) != position)
        return false;
    stamp.size = end;
    return true;
}

void KeepFileStamp(int handle, const FileStamp& stamp) { TheStamps().Keep(handle, stamp); }

bool MatchesKeptStamp(int handle)
{
    FileStamp kept {};
    FileStamp now {};
    if (!TheStamps().Find(handle, kept) || !TakeFileStamp(handle, now))
        return false;
    // Two changes within the same second differ only in tv_nsec.
    return now.size == kept.size && now.changed.tv_sec == kept.changed.tv_sec &&
           now.changed.tv_nsec == kept.changed.tv_nsec;
}

void ForgetFileStamp(int handle) { TheStamps().Forget(handle); }
