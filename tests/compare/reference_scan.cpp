#include "compare/scan_differences.h"

#include "compare/first_difference.h"

#include <algorithm>

ScanResult ScanDifferences(std::span<const unsigned char> first, std::span<const unsigned char> second,
                           unsigned limit)
{
    limit = std::min(limit, DifferenceLimit);
    std::uint64_t length = std::min(first.size(), second.size());
    ScanResult result{};
    std::uint64_t position = 0;
    while ((position = FirstDifference(first.data(), second.data(), position, length)) < length) {
        if (!result.Keep({position, first[position], second[position]}, limit))
            break;
        ++position;
    }
    return result;
}
