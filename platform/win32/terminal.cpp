/*
 * Writes UTF-8 text to a standard handle, after asking what the handle is: a console takes UTF-16
 * characters, a file or pipe takes bytes in a code page.
 */
#include "platform/terminal.h"

#include "platform/win32/strings_wide.h"
#include "platform/win32/terminal_write.h"

#include <windows.h>

#include <cstdio>
#include <fcntl.h>
#include <io.h>

namespace {

bool IsConsole(HANDLE handle)
{
    DWORD mode = 0;
    // GetConsoleMode fails on a file or pipe, which is what tells them apart.
    return handle != INVALID_HANDLE_VALUE && handle != nullptr && GetConsoleMode(handle, &mode);
}

}  // namespace

bool StandardErrorIsTerminal() { return IsConsole(GetStdHandle(STD_ERROR_HANDLE)); }

bool WriteToStandardHandle(HANDLE handle, std::FILE* stream, std::string_view text)
{
    if (IsConsole(handle)) {
        // WriteConsoleW goes round the stream, so text still buffered there must leave first to
        // keep its place.
        std::fflush(stream);
        std::wstring wide = Utf8ToWide(text);
        DWORD written = 0;
        return WriteConsoleW(handle, wide.data(), static_cast<DWORD>(wide.size()), &written, nullptr) &&
               written == wide.size();
    }
    UINT consoleCodePage = GetConsoleOutputCP();
    std::string bytes = consoleCodePage == 0 ? std::string(text) : Utf8ToCodePage(text, consoleCodePage);
    bool binary = _setmode(_fileno(stream), _O_BINARY) != -1;
    return binary && std::fwrite(bytes.data(), 1, bytes.size(), stream) == bytes.size();
}

bool WriteToStandardError(std::string_view text)
{
    return WriteToStandardHandle(GetStdHandle(STD_ERROR_HANDLE), stderr, text);
}
