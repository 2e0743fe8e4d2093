#pragma once

#include "platform/ansi_string.h"

#include <cstdint>

// File access as the class library offers it, over POSIX descriptors or
// Win32 handles.
// Failures are results (-1), never exceptions.

// Open for reading, shared with nobody: a file that this program already
// holds open, or that another program holds locked, does not open again.
// Only regular files and block devices open (on Windows, disk files);
// anything else (directory, FIFO, pipe, socket, character device) fails,
// and opening never blocks.
constexpr int fmOpenRead = 0;

// The handle, or -1 on failure (0 is a valid handle).
[[nodiscard]] int FileOpen(const AnsiString& path, int mode);

// origin: 0 from the start, 1 from the current position, 2 from the end.
// Returns the new position, or -1 on failure.
[[nodiscard]] std::int64_t FileSeek(int handle, std::int64_t offset, int origin);

// Reads up to count bytes, stopping early only at the end of the file.
// Returns the number read, or -1 on failure. A buffer from AllocFileBuffer
// is filled by mapping the file's pages where the file allows it.
[[nodiscard]] std::int64_t FileRead(int handle, void* buffer, std::int64_t count);

// Closes the handle and gives up its exclusive hold on the file.
void FileClose(int handle);

// True when the open file still has the size and change time it had when
// it was opened.
[[nodiscard]] bool FileUnchanged(int handle);
