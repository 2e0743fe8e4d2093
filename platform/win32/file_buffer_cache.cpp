#include "platform/file_buffer.h"

#include "platform/win32/open_files.h"

#include <windows.h>

// Windows has no cheap way to ask which pages of a file are in its cache.
// A file this small was most likely just written or read, and the system
// keeps such files cached while memory allows; a larger one is taken to
// come from the disk.
bool FileMostlyCached(int handle, std::span<const FileRange> /*holes: none are found here*/)
{
    constexpr LONGLONG LargestTakenAsCached = LONGLONG{256} << 20;
    LARGE_INTEGER size{};
    return GetFileSizeEx(SystemFileHandle(handle), &size) && size.QuadPart < LargestTakenAsCached;
}
