#pragma once

// The report a comparison writes, as UTF-8 lines, and the lines to expect.

#include "compare/compare_files.h"
#include "texts/texts.h"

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

// The report's sentences, made from the texts table, so that a changed text
// fails through the table's own test and nowhere else.
inline std::string Identical() { return Messages[8].ToUtf8(); }
inline std::string SizesDiffer() { return Messages[9].ToUtf8(); }
inline std::string Stopped() { return Messages[6].ToUtf8() + "10" + Messages[7].ToUtf8(); }

inline std::string DifferenceLine(unsigned long long offset, int first, int second)
{
    return Messages[4].ToUtf8() + std::to_string(offset) + Messages[5].ToUtf8() + std::to_string(first) + " <-> " +
           std::to_string(second);
}

// What the lines around a report start with, before the time.
inline std::string StartedAt() { return Messages[1].ToUtf8(); }
inline std::string EndedAt() { return Messages[2].ToUtf8(); }

// The open dialogs' titles, for the first file and for the second.
inline std::string FirstFileTitle() { return Messages[0].ToUtf8(); }
inline std::string SecondFileTitle() { return Messages[3].ToUtf8(); }

// What screen readers call the report pane.
inline std::string ReportName() { return Captions[4].ToUtf8(); }
