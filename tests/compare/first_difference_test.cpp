/*
 * Plants known differences in two equal buffers and checks the offset returned, from the start and
 * again from just past the first hit.
 */
#include "compare/first_difference.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Every offset around the block and word edges the scan steps by.
TEST(FirstDifference, FindsTheFirstDifferingByteWhereverItLies)
{
    // 49165 bytes: three blocks of 16384 and a 13-byte tail, no multiple of 8.
    constexpr std::size_t Length = 3 * 16384 + 13;
    const std::string same(Length, '\x5A');
    auto bytes = [](const std::string& s) { return reinterpret_cast<const unsigned char*>(s.data()); };

    for (std::size_t at : {std::size_t{0}, std::size_t{1}, std::size_t{7}, std::size_t{8}, std::size_t{16383},
                           std::size_t{16384}, std::size_t{16385}, std::size_t{32767}, Length - 9, Length - 1}) {
        SCOPED_TRACE(at);
        std::string other = same;
        other[at] = '\x5B';
        // With at on the last byte this replaces the 0x5B, which still differs from 0x5A.
        other[Length - 1] = '\x00';  // a later difference must not hide the first
        EXPECT_EQ(FirstDifference(bytes(same), bytes(other), 0, Length), at);
        // Offsets count from the buffer's start, not from at + 1; after the last byte the range is
        // empty and yields Length.
        EXPECT_EQ(FirstDifference(bytes(same), bytes(other), at + 1, Length), at == Length - 1 ? Length : Length - 1);
    }
    EXPECT_EQ(FirstDifference(bytes(same), bytes(same), 0, Length), Length);
    EXPECT_EQ(FirstDifference(bytes(same), bytes(same), Length, Length), Length);
}

}  // namespace
