#pragma once

#include "platform/strings.h"

#include <string_view>
#include <vector>

// For command-line tools: the arguments after the program's name, as paths
// for FileOpen (on Windows read from the system's wide command line, so no
// name turns into '?', and kept in UTF-8).
std::vector<AnsiString> CommandLineArguments(int argc, char** argv);

// Writes UTF-8 text to standard output, "\n" line ends included: as it is
// on Linux; on Windows a console gets the characters, and a file or pipe
// gets them in the output code page of the console the program runs in
// (UTF-8 without one). False when the write failed.
[[nodiscard]] bool WriteToStandardOutput(std::string_view text);
