#include "compare/first_difference.h"

#include <algorithm>
#include <bit>
#include <cstring>

std::uint64_t FirstDifference(const unsigned char* first, const unsigned char* second, std::uint64_t from,
                              std::uint64_t length)
{
    // Equal runs go by in blocks at memcmp's vector speed...
    constexpr std::uint64_t Block = 16384;
    std::uint64_t position = from;
    while (length - position >= Block && std::memcmp(first + position, second + position, Block) == 0)
        position += Block;

    // ...and the block holding the difference is narrowed a word at a time.
    if constexpr (std::endian::native == std::endian::little) {
        while (length - position >= sizeof(std::uint64_t)) {
            std::uint64_t firstWord = 0;
            std::uint64_t secondWord = 0;
            std::memcpy(&firstWord, first + position, sizeof firstWord);
            std::memcpy(&secondWord, second + position, sizeof secondWord);
            if (firstWord != secondWord)
                return position + static_cast<std::uint64_t>(std::countr_zero(firstWord ^ secondWord)) / 8;
            position += sizeof(std::uint64_t);
        }
    }
    while (position < length && first[position] == second[position])
        ++position;
    return position;
}

std::uint64_t FirstNonZero(const unsigned char* bytes, std::uint64_t from, std::uint64_t length)
{
    // Against a block of zeros small enough to stay in the nearest cache.
    static constexpr unsigned char Zeros[16384] = {};
    for (std::uint64_t position = from; position < length;) {
        std::uint64_t piece = std::min<std::uint64_t>(sizeof Zeros, length - position);
        std::uint64_t found = FirstDifference(bytes + position, Zeros, 0, piece);
        if (found < piece)
            return position + found;
        position += piece;
    }
    return length;
}
