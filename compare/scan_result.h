#pragma once

#include <cstdint>

// At most this many differing bytes are listed.
constexpr unsigned DifferenceLimit = 10;

struct Difference {
    std::uint64_t offset;
    unsigned char first;
    unsigned char second;
};

// Plain data only: a scan of mapped bytes may be left by a jump.
struct ScanResult {
    Difference differences[DifferenceLimit];
    unsigned count;
    // Another difference follows the last one listed.
    bool more;

    // Lists the difference while fewer than limit are listed; past that, only
    // marks that more follow, and says the list is full.
    bool Keep(const Difference& difference, unsigned limit = DifferenceLimit)
    {
        if (count == limit) {
            more = true;
            return false;
        }
        differences[count++] = difference;
        return true;
    }
};
