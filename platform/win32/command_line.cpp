#include "platform/command_line.h"

#include "platform/win32/strings_wide.h"

#include <windows.h>
#include <shellapi.h>

#include <cstdio>
#include <string>
#include <fcntl.h>
#include <io.h>

std::vector<AnsiString> CommandLineArguments(int /*argc*/, char** /*argv: in the ANSI code page*/)
{
    std::vector<AnsiString> arguments;
    int count = 0;
    wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &count);
    if (wide == nullptr)
        return arguments;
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
        std::fflush(stdout);
        std::wstring wide = Utf8ToWide(text);
        DWORD written = 0;
        return WriteConsoleW(output, wide.data(), static_cast<DWORD>(wide.size()), &written, nullptr) &&
               written == wide.size();
    }
    // A file or pipe gets the text in the output code page of the console
    // the program runs in, as cmd's own commands write it, so that type and
    // more show it right there; UTF-8 where there is no console (0). No
    // "\r" is put before each "\n".
    UINT consoleCodePage = GetConsoleOutputCP();
    std::string bytes = consoleCodePage == 0 ? std::string(text) : Utf8ToCodePage(text, consoleCodePage);
    static const bool binary = _setmode(_fileno(stdout), _O_BINARY) != -1;
    return binary && std::fwrite(bytes.data(), 1, bytes.size(), stdout) == bytes.size();
}
