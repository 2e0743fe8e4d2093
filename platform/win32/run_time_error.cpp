#include "platform/run_time.h"

#include "platform/win32/strings_wide.h"

#include <windows.h>

AnsiString SysErrorMessage(int systemError)
{
    // In the user's language, as the system's own tools show it; without the
    // line break the system ends it with, as it is put into a line.
    wchar_t* text = nullptr;
    DWORD length = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                      FORMAT_MESSAGE_IGNORE_INSERTS,
                                  nullptr, static_cast<DWORD>(systemError), 0, reinterpret_cast<wchar_t*>(&text), 0,
                                  nullptr);
    std::wstring message(text != nullptr ? text : L"", text != nullptr ? length : 0);
    LocalFree(text);
    while (!message.empty() && (message.back() == L'\n' || message.back() == L'\r' || message.back() == L' ' ||
                                message.back() == L'.'))
        message.pop_back();
    return FromWide(message);
}
