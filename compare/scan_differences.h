#pragma once

#include <cstdint>
#include <span>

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
};

// The first differing bytes of two runs, compared from their starts over
// the shorter one's length, up to limit of them (at most DifferenceLimit).
ScanResult ScanDifferences(std::span<const unsigned char> first, std::span<const unsigned char> second,
                           unsigned limit = DifferenceLimit);
