/*
 * Converts byte strings from named code pages to UTF-8 and compares the results with a table. The
 * rows run in order within one process, and some check that nothing is left over from the row
 * before.
 */
#include "platform/internal/code_page.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// U+FFFD in UTF-8, expected for each byte that cannot be converted.
const std::string Replacement = "\xEF\xBF\xBD";

TEST(CodePageToUtf8, ConvertsEachCodePageTheWayItDefinesItsBytes)
{
    // Keep the order of the rows: the second KOI8-R row uses that code page twice running, and the
    // lone b must follow the cut sequence to show that its two bytes were dropped. The cut
    // sequence gives two replacements, one for each of its bytes. The literal before "b" is split
    // because a hex escape would take the b as a further digit.
    const struct {
        const char* name;
        std::string bytes;
        const char* codePage;
        std::string utf8;
    } cases[] = {
        {"Windows-1252 between 0x80 and 0x9F", "\x80\x8A\x9F", "WINDOWS-1252", "€ŠŸ"},
        {"Windows-1252 leaves five bytes undefined", "a\x81\x8D\x8F\x90\x9D" "b", "WINDOWS-1252",
         "a" + Replacement + Replacement + Replacement + Replacement + Replacement + "b"},
        {"Windows-1252, every byte from 0x80 to 0x9F",
         "\x80\x81\x82\x83\x84\x85\x86\x87\x88\x89\x8A\x8B\x8C\x8D\x8E\x8F"
         "\x90\x91\x92\x93\x94\x95\x96\x97\x98\x99\x9A\x9B\x9C\x9D\x9E\x9F",
         "WINDOWS-1252",
         "€" + Replacement + "‚ƒ„…†‡ˆ‰Š‹Œ" + Replacement + "Ž" + Replacement + Replacement +
             "‘’“”•–—˜™š›œ" + Replacement + "žŸ"},
        {"Windows-1252 by another of its names", "\x80", "cp1252", "€"},
        {"Windows-1252 above 0x9F is Latin-1", "\xE9\xFF", "WINDOWS-1252", "éÿ"},
        {"Latin-1 by its iconv name", "\xE9t\xE9", "ISO-8859-1", "été"},
        {"Cyrillic", "\xD0\xD2\xC9\xD7\xC5\xD4", "KOI8-R", "привет"},
        {"the same code page again", "\xC1", "KOI8-R", "а"},
        {"a double-byte code page", "\x82\xA0", "SHIFT_JIS", "あ"},
        {"valid UTF-8 stays", "Ωmega", "UTF-8", "Ωmega"},
        {"a cut UTF-8 sequence", "a\xE2\x82", "UTF-8", "a" + Replacement + Replacement},
        {"nothing of the cut sequence is carried over", "b", "UTF-8", "b"},
        {"an unknown code page keeps its ASCII", "ab\xE9", "NO-SUCH-CODE-PAGE", "ab" + Replacement},
        {"NUL is a character", std::string("a\0b", 3), "WINDOWS-1252", std::string("a\0b", 3)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(CodePageToUtf8(c.bytes, c.codePage), c.utf8);
    }
}

}  // namespace
