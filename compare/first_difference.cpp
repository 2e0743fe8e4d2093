#include "compare/first_difference.h"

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
