#pragma once

#include "platform/strings.h"

#include <string_view>
#include <vector>

// For command-line tools: the arguments after the program's name, as paths
// for FileOpen (on Windows read from the system's wide command line, so no
// name turns into '?', and kept in UTF-8).
std::vector<AnsiString> CommandLineArguments(int argc, char** argv);

// Writes UTF-8 text to standard output as it is, "\n" line ends included
// (a Windows console gets the characters). False when the write failed.
[[nodiscard]] bool WriteToStandardOutput(std::string_view text);
