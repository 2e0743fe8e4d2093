#pragma once

#include "platform/strings.h"

#include <vector>

// What compare-report's command line asks for.
struct ReportOptions {
    enum class Action { Compare, Help, Version, WrongUse };
    Action action = Action::Compare;
    // Nothing on standard output: only the exit status tells the verdict.
    bool quiet = false;
    std::vector<AnsiString> paths;
    // For wrong use: the line that says what was wrong.
    AnsiString hint;
};

// Reads the arguments after the program's name: options first or between
// the paths, "--" ending them; the first of help, version or an unknown
// option decides at once, as GNU's tools do.
ReportOptions ReadReportOptions(const std::vector<AnsiString>& arguments);
