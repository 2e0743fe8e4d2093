#include "platform/forms.h"

#include "platform/run_time.h"
#include "platform/win32/strings_wide.h"
#include "platform/win32-gui/win32_window.h"
#include "platform/win32-gui/window_records.h"

#include <windows.h>
#include <commctrl.h>
#include <objbase.h>

namespace {

// The program file's name without its folder and extension.
std::wstring ApplicationName()
{
    std::wstring path(MAX_PATH, L'\0');
    DWORD length;
    // A result equal to the buffer's size means the path was cut, so the buffer doubles, from 260
    // to 520 and so on, until the path fits.
    while ((length = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()))) == path.size())
        path.resize(path.size() * 2);
    path.resize(length);
    std::wstring name = path.substr(path.find_last_of(L"\\/") + 1);
    std::size_t dot = name.find_last_of(L'.');
    // "compare.exe" gives "compare"; a name whose only dot comes first is kept whole.
    return dot == std::wstring::npos || dot == 0 ? name : name.substr(0, dot);
}

}  // namespace

void TApplication::ShowMessage(const std::exception& error)
{
    MessageBoxW(GetActiveWindow(), Utf8ToWide(error.what()).c_str(), ApplicationName().c_str(),
                MB_OK | MB_ICONERROR);
}

// The system's controls are there from the start; the rich edit's library
// is loaded here and kept until the forms are gone. COM, on this thread
// only, carries the controls' accessible objects to screen readers.
struct TApplication::Toolkit {
    HRESULT com = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    HMODULE richEdit = LoadLibraryW(L"riched20.dll");
    ~Toolkit()
    {
        if (richEdit != nullptr)
            FreeLibrary(richEdit);
        if (SUCCEEDED(com))
            CoUninitialize();
    }
};

void TApplication::ToolkitDeleter::operator()(Toolkit* toolkit) const { delete toolkit; }

void TApplication::Initialize()
{
    INITCOMMONCONTROLSEX controls{sizeof controls, ICC_STANDARD_CLASSES};
    InitCommonControlsEx(&controls);
    toolkit_.reset(new Toolkit);
}

void TApplication::Run()
{
    if (forms_.empty())
        return;
    // Set before the form is shown, so that even an immediate close ends the loop.
    FormRecordOf(Win32Window(forms_.front()->Widget()))->quitsOnClose = true;
    forms_.front()->Show();
    MSG message;
    // GetMessageW gives 0 for WM_QUIT and -1 for an error; both end the loop.
    while (GetMessageW(&message, nullptr, 0, 0) > 0) {
        if (HandleDialogKeys(message))
            continue;
        TranslateMessage(&message);
        DispatchMessageW(&message);
    }
}

