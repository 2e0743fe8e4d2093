#pragma once

#include <algorithm>
#include <cstdint>
#include <optional>

// What the file functions do alike on every system, around the system's
// own calls.

// FileSeek's origins, numbered as both systems number theirs.
enum class SeekOrigin { Start = 0, Current = 1, End = 2 };

inline std::optional<SeekOrigin> ToSeekOrigin(int origin)
{
    if (origin < 0 || origin > 2)
        return std::nullopt;
    return static_cast<SeekOrigin>(origin);
}

// The most one request asks of the system: a read() on Linux returns at
// most about 2 GiB, and some Windows drivers and network redirectors
// refuse larger requests.
constexpr std::int64_t LargestRead = std::int64_t{1} << 30;

// Reads count bytes into buffer, in requests of at most LargestRead, until
// the end of the file. readSome(bytes, wanted) is one request: the bytes
// it read, 0 at the end, or -1 on failure. Returns the bytes read, or -1.
template <typename ReadSome>
std::int64_t ReadInPieces(void* buffer, std::int64_t count, ReadSome readSome)
{
    auto* bytes = static_cast<char*>(buffer);
    std::int64_t total = 0;
    while (total < count) {
        std::int64_t got = readSome(bytes + total, std::min(count - total, LargestRead));
        if (got < 0)
            return -1;
        if (got == 0)
            break;
        total += got;
    }
    return total;
}
