#include "platform/dialogs.h"

#include "platform/run_time.h"
#include "platform/win32/strings_wide.h"
#include "platform/win32-gui/win32_window.h"

#include <windows.h>
#include <commdlg.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

namespace {

// Room for the longest path the system takes.
constexpr std::size_t NameCapacity = 32768;

}  // namespace

// The system's own open dialog, wide, so any file name comes back whole.
// Without OFN_FILEMUSTEXIST a typed name of a missing file is accepted.
bool TOpenDialog::Execute()
{
    std::wstring filter = ToWideForDisplay(Filter);
    std::replace(filter.begin(), filter.end(), L'|', L'\0');
    filter.push_back(L'\0');
    std::wstring title = ToWideForDisplay(Title);
    std::wstring defaultExt = ToWideForDisplay(DefaultExt);
    std::wstring initialName = ToWideForDisplay(FileName);
    std::vector<wchar_t> name(NameCapacity, L'\0');
    std::copy_n(initialName.begin(), std::min(initialName.size(), NameCapacity - 1), name.begin());

    OPENFILENAMEW dialog{};
    dialog.lStructSize = sizeof dialog;
    dialog.hwndOwner = Win32Window(owner_);
    dialog.lpstrFilter = Filter.IsEmpty() ? nullptr : filter.c_str();
    dialog.nFilterIndex = 1;
    dialog.lpstrFile = name.data();
    dialog.nMaxFile = static_cast<DWORD>(name.size());
    dialog.lpstrTitle = title.empty() ? nullptr : title.c_str();
    dialog.lpstrDefExt = defaultExt.empty() ? nullptr : defaultExt.c_str();
    dialog.Flags = OFN_EXPLORER | OFN_HIDEREADONLY | OFN_ENABLESIZING;
    if (GetOpenFileNameW(&dialog)) {
        FileName = FromWide(name.data());
        return true;
    }
    DWORD error = CommDlgExtendedError();
    if (error == 0)
        return false;  // the user cancelled
    char code[16];
    std::snprintf(code, sizeof code, "0x%04lX", static_cast<unsigned long>(error));
    throw Exception(AnsiString::FromUtf8(std::string("The open dialog failed (common dialog error ") + code + ")"));
}
