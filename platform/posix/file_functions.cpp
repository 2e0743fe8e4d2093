#include "platform/file_functions.h"

#include "platform/file_buffer.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <map>
#include <mutex>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

struct FileIdentity {
    dev_t device;
    ino_t inode;
};

// Every file this program holds open, so that the same file never opens
// twice, even where the file system cannot lock.
class OpenFiles {
public:
    bool Register(int handle, FileIdentity identity)
    {
        std::lock_guard lock(mutex_);
        for (const auto& [openHandle, open] : files_) {
            if (open.device == identity.device && open.inode == identity.inode)
                return false;
        }
        files_[handle] = identity;
        return true;
    }

    void Forget(int handle)
    {
        std::lock_guard lock(mutex_);
        files_.erase(handle);
    }

private:
    std::mutex mutex_;
    std::map<int, FileIdentity> files_;
};

OpenFiles& TheOpenFiles()
{
    static OpenFiles files;
    return files;
}

// One read() returns at most about 2 GiB on Linux.
constexpr std::int64_t LargestRead = std::int64_t{1} << 30;

}  // namespace

int FileOpen(const AnsiString& path, int /*mode: every open here is exclusive*/)
{
    // A NUL inside the bytes would silently name another file.
    if (path.Bytes().find('\0') != std::string::npos)
        return -1;

    int handle = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (handle < 0)
        return -1;

    struct stat status {};
    if (fstat(handle, &status) != 0 || !(S_ISREG(status.st_mode) || S_ISBLK(status.st_mode))) {
        close(handle);
        return -1;
    }
    if (!TheOpenFiles().Register(handle, FileIdentity{status.st_dev, status.st_ino})) {
        close(handle);
        return -1;
    }
    // Where the file system cannot lock a read-only descriptor (EBADF on
    // NFS, ENOLCK elsewhere), the file is still compared, just unlocked.
    if (flock(handle, LOCK_EX | LOCK_NB) != 0 && errno != EBADF && errno != ENOLCK) {
        TheOpenFiles().Forget(handle);
        close(handle);
        return -1;
    }
    return handle;
}

std::int64_t FileSeek(int handle, std::int64_t offset, int origin)
{
    int whence = 0;
    switch (origin) {
    case 0: whence = SEEK_SET; break;
    case 1: whence = SEEK_CUR; break;
    case 2: whence = SEEK_END; break;
    default: return -1;
    }
    return lseek(handle, static_cast<off_t>(offset), whence);
}

std::int64_t FileRead(int handle, void* buffer, std::int64_t count)
{
    if (count < 0 || (count > 0 && buffer == nullptr))
        return -1;
    if (count == 0)
        return 0;

    std::int64_t mapped = MapFileIntoBuffer(handle, buffer, count);
    if (mapped >= 0)
        return mapped;

    auto* bytes = static_cast<char*>(buffer);
    std::int64_t total = 0;
    while (total < count) {
        ssize_t got = read(handle, bytes + total, static_cast<std::size_t>(std::min(count - total, LargestRead)));
        if (got < 0) {
            if (errno == EINTR)
                continue;
            return -1;
        }
        if (got == 0)
            break;
        total += got;
    }
    return total;
}

void FileClose(int handle)
{
    TheOpenFiles().Forget(handle);
    close(handle);
}
