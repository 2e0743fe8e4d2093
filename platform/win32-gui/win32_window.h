#pragma once

#include "platform/controls.h"

#include <windows.h>

#include <string>

// The window handle behind an opaque handle of the portable headers.
inline HWND Win32Window(NativeWindow window) { return reinterpret_cast<HWND>(window); }

inline NativeWindow ToNativeWindow(HWND window) { return reinterpret_cast<NativeWindow>(window); }

// The whole text of a window or control.
inline std::wstring WindowText(HWND window)
{
    std::wstring text(static_cast<std::size_t>(GetWindowTextLengthW(window)) + 1, L'\0');
    text.resize(static_cast<std::size_t>(GetWindowTextW(window, text.data(), static_cast<int>(text.size()))));
    return text;
}
