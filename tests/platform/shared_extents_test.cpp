/*
 * Checks which byte ranges two files are found to share on disk, and the holes found along with
 * them. ExtentsInCommon is fed extent maps written by hand, so its cases need no file system that
 * shares extents. HolesAndSharedExtents runs on two real sparse files, and its holes must equal
 * what FileHoles gives for each file alone. Both tests turn their ranges into plain pairs before
 * comparing.
 */
#include "platform/run_time.h"
#include "platform/shared_extents.h"

#include "tests/temp_dir.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

constexpr std::uint64_t MiB = std::uint64_t{1} << 20;

// Pairs of offset and length, in the order of the ranges, because std::pair brings the equality
// that EXPECT_EQ needs.
std::vector<std::pair<std::uint64_t, std::uint64_t>> Pairs(const std::vector<FileRange>& ranges)
{
    std::vector<std::pair<std::uint64_t, std::uint64_t>> pairs;
    for (const FileRange& range : ranges)
        pairs.emplace_back(range.offset, range.length);
    return pairs;
}

TEST(ExtentsInCommon, KeepsOnlyTheSameBytesOfTheDiskAtTheSameOffset)
{
    const struct {
        const char* name;
        // An extent reads as offset in the file, place on the disk, length, and whether it was
        // never written.
        std::vector<FileExtent> first;
        std::vector<FileExtent> second;
        std::uint64_t length;
        // Common stretches below this length are dropped: with 2 MiB, a match of 1 MiB at offset 0
        // goes and the 6 MiB at offset 2 MiB stay.
        std::uint64_t shortest;
        std::vector<FileRange> common;
    } cases[] = {
        {"one extent each, in the same place", {{0, 100 * MiB, 8 * MiB, false}}, {{0, 100 * MiB, 8 * MiB, false}},
         8 * MiB, 1, {{0, 8 * MiB}}},
        {"the same place, but one file's bytes lie a block further on",
         {{0, 100 * MiB, 8 * MiB, false}}, {{4096, 100 * MiB, 8 * MiB, false}}, 9 * MiB, 1, {}},
        {"one extent starts later, at its own offset within the other",
         {{0, 100 * MiB, 8 * MiB, false}}, {{2 * MiB, 102 * MiB, 2 * MiB, false}}, 8 * MiB, 1,
         {{2 * MiB, 2 * MiB}}},
        {"different places", {{0, 100 * MiB, 8 * MiB, false}}, {{0, 200 * MiB, 8 * MiB, false}}, 8 * MiB, 1, {}},
        {"cut at the common length", {{0, 100 * MiB, 8 * MiB, false}}, {{0, 100 * MiB, 8 * MiB, false}}, 3 * MiB,
         1, {{0, 3 * MiB}}},
        {"two extents against one, joined where they meet",
         {{0, 100 * MiB, 4 * MiB, false}, {4 * MiB, 104 * MiB, 4 * MiB, false}},
         {{0, 100 * MiB, 8 * MiB, false}}, 8 * MiB, 1, {{0, 8 * MiB}}},
        {"a stretch in between that the second holds elsewhere",
         {{0, 100 * MiB, 8 * MiB, false}},
         {{0, 100 * MiB, 2 * MiB, false}, {2 * MiB, 300 * MiB, 1 * MiB, false}, {3 * MiB, 103 * MiB, 5 * MiB, false}},
         8 * MiB, 1, {{0, 2 * MiB}, {3 * MiB, 5 * MiB}}},
        {"stretches shorter than the shortest left out",
         {{0, 100 * MiB, 8 * MiB, false}},
         {{0, 100 * MiB, 1 * MiB, false}, {1 * MiB, 300 * MiB, 1 * MiB, false}, {2 * MiB, 102 * MiB, 6 * MiB, false}},
         8 * MiB, 2 * MiB, {{2 * MiB, 6 * MiB}}},
        {"written in one, never written in the other", {{0, 100 * MiB, 8 * MiB, false}},
         {{0, 100 * MiB, 8 * MiB, true}}, 8 * MiB, 1, {}},
        {"never written in both", {{0, 100 * MiB, 8 * MiB, true}}, {{0, 100 * MiB, 8 * MiB, true}}, 8 * MiB, 1,
         {{0, 8 * MiB}}},
        {"one map empty", {{0, 100 * MiB, 8 * MiB, false}}, {}, 8 * MiB, 1, {}},
    };
    // Bytes match where place minus offset is equal in both maps. In the case with a stretch held
    // elsewhere, the second file has offset 3 MiB at 103 MiB, a difference of 100 MiB as in the
    // first, while offset 2 MiB at 300 MiB differs and splits the result in two.
    for (const auto& c : cases)
        EXPECT_EQ(Pairs(ExtentsInCommon(c.first, c.second, c.length, c.shortest)), Pairs(c.common)) << c.name;
}

// A sparse pair in the temporary folder, which shares nothing: the holes
// each file's search finds, wherever the system tells of holes.
TEST(HolesAndSharedExtents, FindsEachFilesHolesAsFileHolesDoes)
{
    TempDir dir;
    std::string first = dir.WriteSparse("first", 24 * MiB, {{5, 'a'}, {13 * MiB, 'b'}});
    std::string second = dir.WriteSparse("second", 20 * MiB, {{9 * MiB, 'c'}});
    int firstHandle = FileOpen(AnsiString::FromUtf8(first), fmOpenRead);
    int secondHandle = FileOpen(AnsiString::FromUtf8(second), fmOpenRead);
    ASSERT_GE(firstHandle, 0);
    ASSERT_GE(secondHandle, 0);
    // 20 MiB is the length of the shorter file. The first file's holes are still expected in full
    // up to its own 24 MiB, since FileHoles below is given no such limit.
    HolesAndShared found = HolesAndSharedExtents(firstHandle, secondHandle, 20 * MiB, 4 * MiB, MiB);
    EXPECT_EQ(Pairs(found.firstHoles), Pairs(FileHoles(firstHandle, 4 * MiB)));
    EXPECT_EQ(Pairs(found.secondHoles), Pairs(FileHoles(secondHandle, 4 * MiB)));
    EXPECT_TRUE(found.shared.empty());
    FileClose(firstHandle);
    FileClose(secondHandle);
}

}  // namespace
