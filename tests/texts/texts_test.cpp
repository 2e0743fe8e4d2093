#include "texts/texts.h"

#include "tests/ansi_string_printer.h"

#include <gtest/gtest.h>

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
    for (int i = 1; i < 5; ++i) {
        SCOPED_TRACE("Captions[" + std::to_string(i) + "]");
        EXPECT_EQ(Captions[i].CodePage(), AnsiString::Windows1252);
        EXPECT_EQ(Captions[i].ToUtf8(), captions[i]);
    }
    // One byte per accented letter, as Windows-1252 has it.
    EXPECT_EQ(Messages[1].Bytes(), "Comparaison commenc\xE9" "e \xE0 ");
    EXPECT_EQ(Messages[6].Bytes(), "Arr\xEAt apr\xE8s ");
}

TEST(Texts, WindowCaptionNamesTheProgramThenItsMaker)
{
    const std::string prefix = "Compare deux fichiers - ";
    std::string caption = Captions[0].ToUtf8();
    EXPECT_EQ(caption.substr(0, prefix.size()), prefix);
    EXPECT_GT(caption.size(), prefix.size());
}

}  // namespace
