/*
 * Steps from one difference to the next with FirstDifference and hands each to Keep, until Keep
 * returns false or the common length is used up.
 */
#include "tests/compare/reference_scan.h"

#include "compare/first_difference.h"

#include <algorithm>

ScanResult ReferenceScan(std::span<const unsigned char> first, std::span<const unsigned char> second,
                         unsigned limit)
{
    limit = std::min(limit, DifferenceLimit);
    std::uint64_t length = std::min(first.size(), second.size());
    ScanResult result{};
    std::uint64_t position = 0;
    while ((position = FirstDifference(first.data(), second.data(), position, length)) < length) {
        if (!result.Keep({position, first[position], second[position]}, limit))
            break;
        // Without this step the search would find the same byte again.
        ++position;
    }
    return result;
}
