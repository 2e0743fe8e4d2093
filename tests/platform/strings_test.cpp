/*
 * Checks that strings carrying their own code page stay readable when joined, compared or listed.
 * Most cases build a text from raw bytes or UTF-8 and compare its UTF-8 form, so one expected
 * literal serves whatever code page the text holds.
 */
#include "platform/strings.h"
#include "platform/run_time.h"

#include "tests/ansi_string_printer.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

namespace {

TEST(AnsiString, ProgramTextsAreWindows1252)
{
    AnsiString text = "caf\xE9";
    EXPECT_EQ(text.CodePage(), AnsiString::Windows1252);
    EXPECT_EQ(text.Length(), 4u);
    EXPECT_EQ(text.ToUtf8(), "café");
}

TEST(AnsiString, JoinsKeepEveryPartReadable)
{
    const AnsiString windows = "\xE0 ";
    const AnsiString path = AnsiString::FromUtf8("/tmp/Ωmega/été");
    const AnsiString latin1("\xE9t\xE9", "ISO-8859-1");
    // The joins run while this table is built; the loop below only compares their code page and
    // text.
    const struct {
        const char* name;
        AnsiString joined;
        const char* codePage;
        const char* utf8;
    } cases[] = {
        {"same code page keeps its bytes", windows + AnsiString("\xE9"), AnsiString::Windows1252, "à é"},
        {"ASCII takes the other's code page", AnsiString("12 ") + path, AnsiString::Utf8, "12 /tmp/Ωmega/été"},
        {"ASCII joined to a text", windows + IntToStr(7), AnsiString::Windows1252, "à 7"},
        {"two code pages meet in UTF-8", windows + path, AnsiString::Utf8, "à /tmp/Ωmega/été"},
        {"a locale's text meets a program text", windows + latin1, AnsiString::Utf8, "à été"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.joined.CodePage(), c.codePage);
        EXPECT_EQ(c.joined.ToUtf8(), c.utf8);
    }
}

TEST(AnsiString, PathBytesStayAsTheFileSystemGaveThem)
{
    // Not valid UTF-8, yet a possible file name: nothing may rewrite it.
    const std::string bytes = "/tmp/\xFF\xFE";
    // 0xFF and 0xFE occur nowhere in valid UTF-8, so any conversion on the way would change them.
    AnsiString path(bytes, AnsiString::Utf8);
    EXPECT_EQ(path.Bytes(), bytes);
    EXPECT_EQ(path.ToUtf8(), bytes);
}

TEST(AnsiString, UndefinedBytesShowAsReplacementCharacters)
{
    // Windows-1252 leaves 0x81 undefined, and EF BF BD is U+FFFD in UTF-8. The literals are split
    // because b is a hex digit and would otherwise join the escape before it.
    EXPECT_EQ(AnsiString("a\x81" "b").ToUtf8(), "a\xEF\xBF\xBD" "b");
}

TEST(AnsiString, EqualityComparesWhatTheTextsRead)
{
    // One byte, E9, against two, C3 A9: equal as text though not as bytes.
    EXPECT_EQ(AnsiString("\xE9"), AnsiString::FromUtf8("é"));
    EXPECT_FALSE(AnsiString("\xE9") == AnsiString("\xE8"));
}

// The lines as one text, for a screen reader: each readable, one per line.
TEST(TStrings, TextJoinsTheLinesOnePerLine)
{
    TStringList none;
    EXPECT_EQ(none.Text().ToUtf8(), "");

    TStringList lines;
    lines.Add("Arr\xEAt");
    lines.Add(AnsiString::FromUtf8("/tmp/Ωmega"));
    lines.Add("");
    lines.Add("fin");
    // The empty third line shows as two line breaks in a row, and none follows the last line.
    EXPECT_EQ(lines.Text().ToUtf8(), "Arrêt\n/tmp/Ωmega\n\nfin");
}

}  // namespace
