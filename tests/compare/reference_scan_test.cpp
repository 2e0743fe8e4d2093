/*
 * Runs ReferenceScan over a table of short byte strings and checks the offsets it lists, the two
 * byte values kept with each, and the flag for further differences. Every row goes through the
 * same test body, and its name becomes part of the test's name.
 */
#include "tests/compare/reference_scan.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// The span only points into text, so the string must outlive it. Its length is the string's own,
// so zero bytes count as data.
std::span<const unsigned char> Bytes(const std::string& text)
{
    return {reinterpret_cast<const unsigned char*>(text.data()), text.size()};
}

struct ScanCase {
    const char* name;
    std::string first;
    std::string second;
    unsigned limit;
    std::vector<std::uint64_t> offsets;
    // Whether differences remain beyond the limit: three of them at limit 3 give false, eleven at
    // limit 10 give true.
    bool more;
};

void PrintTo(const ScanCase& c, std::ostream* out) { *out << c.name; }

// Eleven differing bytes in a row from offset 5, in two runs of 20.
const std::string Twenty(20, 'a');
const std::string ElevenFromFive = std::string(5, 'a') + std::string(11, 'b') + std::string(4, 'a');

class ScanTable : public testing::TestWithParam<ScanCase> {};

TEST_P(ScanTable, ListsTheFirstDifferencesAndWhetherMoreFollow)
{
    const ScanCase& c = GetParam();
    ScanResult result = ReferenceScan(Bytes(c.first), Bytes(c.second), c.limit);
    std::vector<std::uint64_t> offsets;
    for (unsigned i = 0; i < result.count; ++i) {
        offsets.push_back(result.differences[i].offset);
        // The cast matters where char is signed: a 0xFF byte would otherwise be compared as -1,
        // not 255.
        EXPECT_EQ(result.differences[i].first, static_cast<unsigned char>(c.first[result.differences[i].offset]));
        EXPECT_EQ(result.differences[i].second, static_cast<unsigned char>(c.second[result.differences[i].offset]));
    }
    EXPECT_EQ(offsets, c.offsets);
    EXPECT_EQ(result.more, c.more);
}

// The byte strings with a zero in them are given a length, as a bare literal would end at that
// zero.
INSTANTIATE_TEST_SUITE_P(
    Cases, ScanTable,
    testing::Values(
        ScanCase{"BothEmpty", "", "", DifferenceLimit, {}, false},
        ScanCase{"OneEmpty", "", "abc", DifferenceLimit, {}, false},
        ScanCase{"Identical", Twenty, Twenty, DifferenceLimit, {}, false},
        ScanCase{"OnlyTheCommonLengthCounts", "abc", "abcdef", DifferenceLimit, {}, false},
        ScanCase{"FirstAndLastByte", "xaaaaay", "aaaaaaa", DifferenceLimit, {0, 6}, false},
        ScanCase{"ElevenStopAtTen", Twenty, ElevenFromFive, DifferenceLimit, {5, 6, 7, 8, 9, 10, 11, 12, 13, 14},
                 true},
        ScanCase{"LimitBelowTen", Twenty, ElevenFromFive, 3, {5, 6, 7}, true},
        ScanCase{"LimitAboveTenIsTen", Twenty, ElevenFromFive, 50, {5, 6, 7, 8, 9, 10, 11, 12, 13, 14}, true},
        ScanCase{"ExactlyTheLimitHasNoMore", "aaaa", "bbba", 3, {0, 1, 2}, false},
        ScanCase{"LimitZeroOnlyTellsWhetherAny", "ab", "ac", 0, {}, true},
        ScanCase{"BytesAreUnsigned", std::string("\x00\xff", 2), std::string("\xff\x00", 2), DifferenceLimit, {0, 1},
                 false}),
    [](const testing::TestParamInfo<ScanCase>& info) { return info.param.name; });

}  // namespace
