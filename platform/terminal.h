#pragma once

#include <string_view>

// Standard error for command-line tools: where their reasons and, on a
// terminal, their progress go.

// Whether standard error is a terminal (on Windows, a console) that a user
// reads as the program runs, rather than a file, a pipe or nothing.
[[nodiscard]] bool StandardErrorIsTerminal();

// Writes UTF-8 text to standard error as it is (a Windows console gets the
// characters). False when the write failed.
bool WriteToStandardError(std::string_view text);
