#pragma once

// The report a comparison writes, as UTF-8 lines, and the lines to expect.

#include "compare/compare_files.h"

#include "tests/temp_dir.h"

#include <string>
#include <vector>

using Lines = std::vector<std::string>;

inline Lines Compare(const std::string& firstPath, const std::string& secondPath)
{
    TStringList report;
    CompareFileContents(AnsiString::FromUtf8(firstPath), AnsiString::FromUtf8(secondPath), report);
    Lines lines;
    for (int i = 0; i < report.Count(); ++i)
        lines.push_back(report.Strings(i).ToUtf8());
    return lines;
}

// The report lines for two files holding these bytes.
inline Lines CompareBytes(const std::string& first, const std::string& second)
{
    TempDir dir;
    return Compare(dir.Write("first", first), dir.Write("second", second));
}

inline const std::string Identical = "Il n'y a aucune différence entre les fichiers";
inline const std::string SizesDiffer = "Les fichiers sont de taille différente";
inline const std::string Stopped = "Arrêt après 10 différences";

inline std::string DifferenceLine(unsigned long long offset, int first, int second)
{
    return "Les octets " + std::to_string(offset) + " sont différents :" + std::to_string(first) + " <-> " +
           std::to_string(second);
}
