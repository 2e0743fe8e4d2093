/*
 * Checks the shared text tables entry by entry, both for the code page each string carries and for
 * what it reads as once converted to UTF-8. The window's texts are compared with full expected
 * wording, while the command-line tables get general checks plus one exact sample. The first
 * caption depends on a build setting, so a separate test covers it.
 */
#include "texts/texts.h"

#include "tests/ansi_string_printer.h"

#include <gtest/gtest.h>

#include <iterator>
#include <string>

namespace {

TEST(Texts, AreTheProgramsFrenchTextsInWindows1252)
{
    const char* messages[] = {
        "Choisissez un PREMIER fichier",
        "Comparaison commencée à ",
        "Comparaison terminée à ",
        "Choisissez un SECOND fichier",
        "Les octets ",
        " sont différents :",
        "Arrêt après ",
        " différences",
        "Il n'y a aucune différence entre les fichiers",
        "Les fichiers sont de taille différente",
    };
    // The last names the report pane for screen readers.
    const char* captions[] = {nullptr, "Comparer", "Premier fichier", "Deuxième fichier", "Rapport"};

    for (int i = 0; i < 10; ++i) {
        SCOPED_TRACE("Messages[" + std::to_string(i) + "]");
        EXPECT_EQ(Messages[i].CodePage(), AnsiString::Windows1252);
        EXPECT_EQ(Messages[i].ToUtf8(), messages[i]);
    }
    // Starts at 1 because captions[0] is a null pointer, which must not reach the string
    // comparison.
    for (int i = 1; i < 5; ++i) {
        SCOPED_TRACE("Captions[" + std::to_string(i) + "]");
        EXPECT_EQ(Captions[i].CodePage(), AnsiString::Windows1252);
        EXPECT_EQ(Captions[i].ToUtf8(), captions[i]);
    }
    // One byte per accented letter, as Windows-1252 has it.
    EXPECT_EQ(Messages[1].Bytes(), "Comparaison commenc\xE9" "e \xE0 ");
    // \xEA can run straight into "t", but in Messages[1] the literal is split after \xE9, since
    // the following "e" would be read as another hex digit.
    EXPECT_EQ(Messages[6].Bytes(), "Arr\xEAt apr\xE8s ");
}

// compare-report's own texts: every byte a letter of Windows-1252, so that
// none turns into a replacement character on the terminal.
TEST(Texts, CommandLineTextsAreWholeWindows1252)
{
    // std::size is taken while each name is still an array; the entries pointer alone no longer
    // knows its length.
    const struct {
        const char* name;
        const AnsiString* entries;
        std::size_t count;
    } tables[] = {
        {"Reasons", Reasons, std::size(Reasons)},
        {"CommandLineTexts", CommandLineTexts, std::size(CommandLineTexts)},
        {"ProgressTexts", ProgressTexts, std::size(ProgressTexts)},
        {"SizeUnits", SizeUnits, std::size(SizeUnits)},
    };
    for (const auto& table : tables) {
        for (std::size_t i = 0; i < table.count; ++i) {
            SCOPED_TRACE(std::string(table.name) + "[" + std::to_string(i) + "]");
            EXPECT_EQ(table.entries[i].CodePage(), AnsiString::Windows1252);
            EXPECT_FALSE(table.entries[i].IsEmpty());
            // EF BF BD is U+FFFD in UTF-8.
            EXPECT_EQ(table.entries[i].ToUtf8().find("\xEF\xBF\xBD"), std::string::npos);
        }
    }
    EXPECT_EQ(Reasons[2].ToUtf8(), " : ce n'est ni un fichier ordinaire ni un p\xC3\xA9riph\xC3\xA9rique de type bloc");
}

TEST(Texts, WindowCaptionNamesTheProgramThenItsMaker)
{
    const std::string prefix = "Compare deux fichiers - ";
    std::string caption = Captions[0].ToUtf8();
    EXPECT_EQ(caption.substr(0, prefix.size()), prefix);
    // Strictly longer, so an empty maker's notice fails the test whatever the build sets.
    EXPECT_GT(caption.size(), prefix.size());
}

}  // namespace
