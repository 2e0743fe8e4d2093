#include "platform/read_ahead.h"

#include "platform/internal/read_ahead_system.h"
#include "platform/linux/read_ahead_sink.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <fcntl.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

void AskToReadSoon(int handle, std::uint64_t offset, std::uint64_t length)
{
    posix_fadvise(handle, static_cast<off_t>(offset), static_cast<off_t>(length), POSIX_FADV_WILLNEED);
}

bool SystemReadsAhead() { return true; }

int OpenNullSink(const char* path)
{
    // Non-blocking, so that a FIFO without a reader fails the open at once
    // instead of waiting for one.
    int sink = open(path, O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (sink < 0)
        return -1;
    struct stat status {};
    bool isNull = fstat(sink, &status) == 0 && S_ISCHR(status.st_mode) && major(status.st_rdev) == 1 &&
                  minor(status.st_rdev) == 3;
    if (!isNull) {
        close(sink);
        return -1;
    }
    return sink;
}

// A sequential read, which the system follows with reads of its own ahead
// of it into large pages of its cache. Sent to the null device, the bytes
// are not copied anywhere (a copy of each megabyte into scratch slowed
// the readers behind two cat on a loaded machine). Each call's own result
// says what happened: errno is looked at only where that call failed.
CacheRead ReadIntoCacheThrough(int sink, int handle, std::uint64_t offset, std::uint64_t length,
                               ReadScratch& scratch)
{
    if (sink >= 0) {
        auto at = static_cast<off_t>(offset);
        ssize_t sent = sendfile(sink, handle, &at, length);
        if (sent >= 0)
            return {static_cast<std::uint64_t>(sent), false};
        if (errno == EINTR)
            return {0, true};
        // Some file systems cannot be sent from; a read says whether the
        // bytes can be read at all.
    }
    unsigned char* room = scratch.Bytes();
    if (room == nullptr)
        return {};
    ssize_t got = pread(handle, room, std::min(length, ReadAheadStep), static_cast<off_t>(offset));
    if (got >= 0)
        return {static_cast<std::uint64_t>(got), false};
    return {0, errno == EINTR};
}

// The sink before its first open: OpenNullSink gives -1 where there is none.
constexpr int Unopened = -2;

CacheRead ReadIntoCache(int handle, std::uint64_t offset, std::uint64_t length, ReadScratch& scratch)
{
    // Opened at the first read, without a lock or a guard that a child
    // forked meanwhile would find held: two readers may both open it, and
    // the one that comes second closes its own.
    static std::atomic<int> sink{Unopened};
    int opened = sink.load();
    if (opened == Unopened) {
        int mine = OpenNullSink("/dev/null");
        if (!sink.compare_exchange_strong(opened, mine)) {
            if (mine >= 0)
                close(mine);
        } else {
            opened = mine;
        }
    }
    return ReadIntoCacheThrough(opened, handle, offset, length, scratch);
}
