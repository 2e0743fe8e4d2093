/*
 * Takes the program's arguments from the system as UTF-16 and writes UTF-8 text to standard
 * output, through WriteConsoleW for a console and as plain bytes for a file or pipe.
 */
#include "platform/command_line.h"

#include "platform/win32/strings_wide.h"

#include <windows.h>
#include <shellapi.h>

#include <cstdio>
#include <fcntl.h>
#include <io.h>

std::vector<AnsiString> CommandLineArguments(int /*argc*/, char** /*argv: in the ANSI code page*/)
{
    std::vector<AnsiString> arguments;
    int count = 0;
    wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &count);
    if (wide == nullptr)
        return arguments;
    // Index 0 is the program's own name: a count of 3 gives two arguments.
    for (int i = 1; i < count; ++i)
        arguments.push_back(FromWide(wide[i]));
    LocalFree(wide);
    return arguments;
}

bool WriteToStandardOutput(std::string_view text)
{
    HANDLE output = GetStdHandle(STD_OUTPUT_HANDLE);
    DWORD consoleMode = 0;
    if (output != INVALID_HANDLE_VALUE && output != nullptr && GetConsoleMode(output, &consoleMode)) {
        // Text still in stdout's buffer goes out first, since WriteConsoleW bypasses that buffer
        // and would overtake it.
        std::fflush(stdout);
        std::wstring wide = Utf8ToWide(text);
        DWORD written = 0;
        return WriteConsoleW(output, wide.data(), static_cast<DWORD>(wide.size()), &written, nullptr) &&
               written == wide.size();
    }
    // A file or pipe gets the bytes, with no "\r" put before each "\n".
    static const bool binary = _setmode(_fileno(stdout), _O_BINARY) != -1;
    return binary && std::fwrite(text.data(), 1, text.size(), stdout) == text.size();
}
