/*
 * Reads the arguments from the system's wide command line instead of argv, and writes text to
 * standard output.
 */
#include "platform/command_line.h"

#include "platform/win32/strings_wide.h"
#include "platform/win32/terminal_write.h"

#include <windows.h>
#include <shellapi.h>

#include <cstdio>
#include <string>

std::vector<AnsiString> CommandLineArguments(int /*argc*/, char** /*argv: in the ANSI code page*/)
{
    std::vector<AnsiString> arguments;
    int count = 0;
    wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &count);
    if (wide == nullptr)
        return arguments;
    // Entry 0 is the program's name.
    for (int i = 1; i < count; ++i)
        arguments.push_back(FromWide(wide[i]));
    // The pointers and their strings share one block, freed once.
    LocalFree(wide);
    return arguments;
}

bool WriteToStandardOutput(std::string_view text)
{
    return WriteToStandardHandle(GetStdHandle(STD_OUTPUT_HANDLE), stdout, text);
}
