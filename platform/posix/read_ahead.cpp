#include "platform/read_ahead.h"

#include <cerrno>
#include <unistd.h>

bool SystemReadsAhead() { return true; }

// A plain read, which the system follows with reads of its own ahead of it
// into large pages of its cache; the bytes copied to scratch are dropped.
bool ReadIntoCache(int handle, std::uint64_t offset, std::uint64_t length, unsigned char* scratch)
{
    while (length > 0) {
        ssize_t got = pread(handle, scratch, length, static_cast<off_t>(offset));
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            return false;
        offset += static_cast<std::uint64_t>(got);
        length -= static_cast<std::uint64_t>(got);
    }
    return true;
}
