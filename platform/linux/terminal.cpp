#include "platform/terminal.h"

#include <cstdio>
#include <unistd.h>

bool StandardErrorIsTerminal() { return isatty(STDERR_FILENO) == 1; }

bool WriteToStandardError(std::string_view text)
{
    // Unbuffered: the line is out at once, "\r" rewrites included.
    return std::fwrite(text.data(), 1, text.size(), stderr) == text.size();
}
