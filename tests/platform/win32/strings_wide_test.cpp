#include "platform/win32/strings_wide.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// What a file written for a console of each code page holds, as type and
// more then show it there.
struct CodePageCase {
    const char* name;
    unsigned codePage;
    const char* utf8;
    std::string expected;
};

const CodePageCase CodePageCases[] = {
    {"French console", 850, "diff\xc3\xa9rents, Arr\xc3\xaat apr\xc3\xa8s", "diff\x82rents, Arr\x88t apr\x8as"},
    {"Windows-1252", 1252, "diff\xc3\xa9rents, Arr\xc3\xaat apr\xc3\xa8s", "diff\xe9rents, Arr\xeat apr\xe8s"},
    {"UTF-8 console", 65001, "diff\xc3\xa9rents \xe6\x97\xa5", "diff\xc3\xa9rents \xe6\x97\xa5"},
    {"character the code page lacks", 850, "\xe6\x97\xa5 \xe2\x82\xac", "? ?"},
    {"ASCII and line ends", 850, "a\nb\r\n", "a\nb\r\n"},
    {"nothing", 850, "", ""},
};

TEST(Utf8ToCodePage, GivesWhatAConsoleOfThatCodePageShows)
{
    for (const CodePageCase& row : CodePageCases) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(Utf8ToCodePage(row.utf8, row.codePage), row.expected);
    }
}

}  // namespace
