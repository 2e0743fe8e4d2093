/*
 * Checks the report of a file comparison as a whole list of lines. The table's byte strings are
 * written to temporary files and compared, and the expected lines are put together by the small
 * helpers here from the texts table. Two further tests work on paths directly: one for pairs that
 * must leave the report empty, one for offsets that do not fit in 32 bits.
 */
#include "tests/compare/report_lines.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

namespace {

// Byte strings that differ at the given offsets of a run of 'a'.
std::string WithChanges(std::size_t length, std::vector<std::size_t> offsets, char changed = 'b')
{
    std::string bytes(length, 'a');
    for (std::size_t offset : offsets)
        bytes[offset] = changed;
    return bytes;
}

struct ReportCase {
    const char* name;
    std::string first;
    std::string second;
    Lines expected;
};

void PrintTo(const ReportCase& c, std::ostream* out) { *out << c.name; }

// Fits only pairs with 'a' in the first file and 'b' in the second at each offset, as WithChanges
// makes them by default.
Lines DifferenceLines(std::vector<std::size_t> offsets)
{
    Lines lines;
    for (std::size_t offset : offsets)
        lines.push_back(DifferenceLine(offset, 'a', 'b'));
    return lines;
}

Lines Then(Lines lines, const std::string& last)
{
    lines.push_back(last);
    return lines;
}

Lines After(const std::string& first, Lines lines)
{
    lines.insert(lines.begin(), first);
    return lines;
}

class ReportLines : public testing::TestWithParam<ReportCase> {};

// Whole lists are compared, so a missing, extra or misplaced line fails too.
TEST_P(ReportLines, AreExactlyTheExpectedOnes)
{
    EXPECT_EQ(CompareBytes(GetParam().first, GetParam().second), GetParam().expected);
}

// Ten offsets are still listed without a closing Stopped() line. They lie on both sides of 8 and
// of 16384, and the last is the final byte of a 20000-byte run.
const std::vector<std::size_t> TenOffsets = {0, 1, 7, 8, 9, 100, 16383, 16384, 16391, 19999};

// Bytes past the shorter file's end get no lines of their own: "abcd" against "xbcyzz" gives the
// size line, then offsets 0 and 3 only.
INSTANTIATE_TEST_SUITE_P(
    Cases, ReportLines,
    testing::Values(
        ReportCase{"BothEmpty", "", "", {Identical()}},
        ReportCase{"SameBytes", "hello world", "hello world", {Identical()}},
        ReportCase{"EmptyAgainstNonEmpty", "", "x", {SizesDiffer()}},
        ReportCase{"LongerWithSameStart", "abc", "abcdef", {SizesDiffer()}},
        ReportCase{"LongerAndDifferent", "abcd", "xbcyzz", {SizesDiffer(), DifferenceLine(0, 'a', 'x'), DifferenceLine(3, 'd', 'y')}},
        ReportCase{"FirstByte", "A", "B", {DifferenceLine(0, 65, 66)}},
        ReportCase{"LastByteOfLargeFile", WithChanges(100000, {}), WithChanges(100000, {99999}), DifferenceLines({99999})},
        ReportCase{"BytesAreUnsigned", std::string("\xFF", 1), std::string("\0", 1), {DifferenceLine(0, 255, 0)}},
        ReportCase{"ExactlyTen", WithChanges(20000, {}), WithChanges(20000, TenOffsets), DifferenceLines(TenOffsets)},
        ReportCase{"Eleven", WithChanges(20000, {}), WithChanges(20000, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10}),
                   Then(DifferenceLines({0, 1, 2, 3, 4, 5, 6, 7, 8, 9}), Stopped())},
        ReportCase{"EveryByteAndSizes", std::string(50, 'a'), std::string(60, 'b'),
                   Then(After(SizesDiffer(), DifferenceLines({0, 1, 2, 3, 4, 5, 6, 7, 8, 9})), Stopped())}),
    [](const testing::TestParamInfo<ReportCase>& info) { return info.param.name; });

// Both files hold the same bytes, so a pair that was compared after all would show up as an
// Identical() line.
TEST(CompareFiles, AddsNothingWhenAFileCannotBeOpened)
{
    TempDir dir;
    std::string file = dir.Write("file", "same");
    std::string other = dir.Write("other", "same");
    const struct {
        const char* name;
        std::string first;
        std::string second;
    } cases[] = {
        {"first missing", dir.Path("missing"), other},
        {"second missing", file, dir.Path("missing")},
        {"empty path", "", other},
        {"same file twice", file, file},
        {"same file by another name", file, dir.Path(".") + "/file"},
        {"a directory", dir.Path("."), other},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Compare(c.first, c.second), Lines{});
    }
    // None of these left a file held: the good pair still compares.
    EXPECT_EQ(Compare(file, other), Lines{Identical()});
}

TEST(CompareFiles, ReportsOffsetsPastTwoAndFourGibibytes)
{
    TempDir dir;
    constexpr std::int64_t Size = (std::int64_t{1} << 32) + 4096;
    // This is 2147483649, one more than 2^31; PastFour is 4294967303, which would turn into 7 if
    // cut to 32 bits.
    constexpr std::int64_t PastTwo = (std::int64_t{1} << 31) + 1;
    constexpr std::int64_t PastFour = (std::int64_t{1} << 32) + 7;
    std::string first = dir.WriteSparse("first", Size, {{PastTwo, '\x01'}, {PastFour, '\xFF'}});
    std::string second = dir.WriteSparse("second", Size, {});
    // The parentheses around the list keep the macro from splitting it at its commas.
    EXPECT_EQ(Compare(first, second), (Lines{DifferenceLine(PastTwo, 1, 0), DifferenceLine(PastFour, 255, 0)}));
}

}  // namespace
