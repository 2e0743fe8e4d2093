#include "platform/read_ahead.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <sys/sendfile.h>
#include <unistd.h>

void AskToReadSoon(int handle, std::uint64_t offset, std::uint64_t length)
{
    posix_fadvise(handle, static_cast<off_t>(offset), static_cast<off_t>(length), POSIX_FADV_WILLNEED);
}

bool SystemReadsAhead() { return true; }

// A sequential read, which the system follows with reads of its own ahead
// of it into large pages of its cache. Sent to the null device, the bytes
// are not copied anywhere (a copy of each megabyte into scratch slowed
// the readers behind two cat on a loaded machine); where the file cannot
// be sent, it is read into scratch instead.
bool ReadIntoCache(int handle, std::uint64_t offset, std::uint64_t length, unsigned char* scratch)
{
    static const int sink = open("/dev/null", O_WRONLY | O_CLOEXEC);
    while (length > 0) {
        auto at = static_cast<off_t>(offset);
        ssize_t got = sink >= 0 ? sendfile(sink, handle, &at, length) : -1;
        if (got < 0 && errno != EINTR)
            got = pread(handle, scratch, std::min(length, ReadAheadStep), static_cast<off_t>(offset));
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            return false;
        offset += static_cast<std::uint64_t>(got);
        length -= static_cast<std::uint64_t>(got);
    }
    return true;
}
