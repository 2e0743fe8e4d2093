#pragma once

#include <cstdint>

// The offset of the first byte at or after from where the two runs of
// length bytes differ, or length when they agree up to the end.
std::uint64_t FirstDifference(const unsigned char* first, const unsigned char* second, std::uint64_t from,
                              std::uint64_t length);

// The offset of the first byte at or after from that is not zero, or
// length when all are zeros up to the end.
std::uint64_t FirstNonZero(const unsigned char* bytes, std::uint64_t from, std::uint64_t length);
