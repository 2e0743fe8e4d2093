#pragma once

#include <windows.h>

#include <string>

// Under Wine, a file held without sharing can still be changed by a Linux
// program, as a file on a network drive can be by another machine: the one
// way to test what the program does when a held file changes. Runs
// "command path" in the Linux shell and returns once it has ended, or
// false where that cannot be done (on Windows itself). The path must be
// ASCII.
inline bool ChangeFromOutside(const std::wstring& path, const std::string& command)
{
    using UnixName = char*(CDECL*)(const wchar_t*);
    auto unixName = reinterpret_cast<UnixName>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "wine_get_unix_file_name")));
    if (unixName == nullptr)
        return false;
    char* name = unixName(path.c_str());
    if (name == nullptr)
        return false;
    // Wine gives no handle to wait on for a Linux process: it leaves a
    // marker file when done.
    std::string line = "/bin/sh -c \"" + command + " \\\"$0\\\" && : > \\\"$0.done\\\"\" \"" + name + "\"";
    HeapFree(GetProcessHeap(), 0, name);

    std::wstring wideLine(line.begin(), line.end());
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    if (!CreateProcessW(nullptr, wideLine.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &process))
        return false;
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);

    const std::wstring marker = path + L".done";
    for (int wait = 0; wait < 3000 && GetFileAttributesW(marker.c_str()) == INVALID_FILE_ATTRIBUTES; ++wait)
        Sleep(10);
    return DeleteFileW(marker.c_str());
}
