#include "compare/compare_files.h"

#include "tests/temp_dir.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using Lines = std::vector<std::string>;

Lines ReportOf(const std::string& firstPath, const std::string& secondPath)
{
    TStringList report;
    CompareFileContents(AnsiString::FromUtf8(firstPath), AnsiString::FromUtf8(secondPath), report);
    Lines lines;
    for (int i = 0; i < report.Count(); ++i)
        lines.push_back(report.Strings(i).ToUtf8());
    return lines;
}

std::string Differ(std::uint64_t offset, int first, int second)
{
    return "Les octets " + std::to_string(offset) + " sont différents :" + std::to_string(first) + " <-> " +
           std::to_string(second);
}

// size bytes of 'a', with 'b' at each of the offsets.
std::string Filled(std::size_t size, const std::vector<std::size_t>& changed = {})
{
    std::string bytes(size, 'a');
    for (std::size_t offset : changed)
        bytes[offset] = 'b';
    return bytes;
}

Lines Differs(const std::vector<std::size_t>& offsets)
{
    Lines lines;
    for (std::size_t offset : offsets)
        lines.push_back(Differ(offset, 'a', 'b'));
    return lines;
}

Lines Joined(std::initializer_list<Lines> parts)
{
    Lines all;
    for (const Lines& part : parts)
        all.insert(all.end(), part.begin(), part.end());
    return all;
}

const std::string NoDifference = "Il n'y a aucune différence entre les fichiers";
const std::string OtherSize = "Les fichiers sont de taille différente";
const std::string StoppedAfterTen = "Arrêt après 10 différences";

// The whole report of a comparison, from the two files' bytes.
TEST(ReportCases, GiveTheirLinesInOrder)
{
    const std::vector<std::size_t> ten = {0, 3, 4, 65535, 65536, 65537, 131071, 131072, 200000, 299999};
    const std::vector<std::size_t> first10 = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9};
    const struct {
        const char* name;
        std::string first;
        std::string second;
        Lines report;
    } cases[] = {
        {"two empty files", "", "", {NoDifference}},
        {"the same bytes", std::string("abc\n\0z", 6), std::string("abc\n\0z", 6), {NoDifference}},
        {"empty against one byte", "", "x", {OtherSize}},
        {"longer, same start", "abc", "abcdef", {OtherSize}},
        {"shorter and different", "xbcyzz", "abcd", {OtherSize, Differ(0, 'x', 'a'), Differ(3, 'y', 'd')}},
        {"at the first byte", "A", "B", {Differ(0, 65, 66)}},
        {"unsigned byte values", std::string("\xFF", 1), std::string(1, '\0'), {Differ(0, 255, 0)}},
        {"last byte of a file of many mapping units", Filled(300000), Filled(300000, {299999}), Differs({299999})},
        {"exactly ten, across unit boundaries", Filled(300000), Filled(300000, ten), Differs(ten)},
        {"the eleventh stops the scan", Filled(40), Filled(40, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 30}),
         Joined({Differs(first10), {StoppedAfterTen}})},
        {"sizes and eleven differences", Filled(50), std::string(60, 'b'),
         Joined({{OtherSize}, Differs(first10), {StoppedAfterTen}})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        EXPECT_EQ(ReportOf(dir.Write("first", c.first), dir.Write("second", c.second)), c.report);
    }
}

TEST(ReportCases, AddNothingWhenAFileCannotBeOpened)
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
        EXPECT_EQ(ReportOf(c.first, c.second), Lines{});
    }
    // None of these left a file held: the good pair still compares.
    EXPECT_EQ(ReportOf(file, other), Lines{NoDifference});
}

}  // namespace
