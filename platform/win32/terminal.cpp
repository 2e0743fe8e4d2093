#include "platform/terminal.h"

#include "platform/win32/strings_wide.h"

#include <windows.h>

#include <cstdio>
#include <fcntl.h>
#include <io.h>

namespace {

bool IsConsole(HANDLE handle)
{
    DWORD mode = 0;
    return handle != INVALID_HANDLE_VALUE && handle != nullptr && GetConsoleMode(handle, &mode);
}

}  // namespace

bool StandardErrorIsTerminal() { return IsConsole(GetStdHandle(STD_ERROR_HANDLE)); }

bool WriteToStandardError(std::string_view text)
{
    HANDLE error = GetStdHandle(STD_ERROR_HANDLE);
    if (IsConsole(error)) {
        std::wstring wide = Utf8ToWide(text);
        DWORD written = 0;
        return WriteConsoleW(error, wide.data(), static_cast<DWORD>(wide.size()), &written, nullptr) &&
               written == wide.size();
    }
    // A file or pipe gets the bytes, with no "\r" put before each "\n".
    static const bool binary = _setmode(_fileno(stderr), _O_BINARY) != -1;
    return binary && std::fwrite(text.data(), 1, text.size(), stderr) == text.size();
}
