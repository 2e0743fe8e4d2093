#include "platform/file_buffer.h"
#include "platform/run_time.h"

#include "tests/temp_dir.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>

namespace {

std::string Bytes(std::size_t length)
{
    std::string bytes(length, '\0');
    for (std::size_t i = 0; i < length; ++i)
        bytes[i] = static_cast<char>(i * 7 + i / 251);
    return bytes;
}

DWORD MemoryType(const void* address)
{
    MEMORY_BASIC_INFORMATION region{};
    return VirtualQuery(address, &region, sizeof region) == sizeof region ? region.Type : 0;
}

// Lengths that end inside a page, on a page, and on and past the 64 KiB
// unit views start on: the view is asked for by the file's own length,
// which systems with placeholders (Wine 10, Windows 10) then round up.
TEST(FileRead, MapsAFileOfAnyLengthIntoItsBuffer)
{
    TempDir dir;
    for (std::size_t length : {std::size_t{1}, std::size_t{3 * 4096 + 100}, std::size_t{4096},
                               std::size_t{65536}, std::size_t{65536 + 1}, std::size_t{5 * 65536 + 4095}}) {
        SCOPED_TRACE(length);
        std::string bytes = Bytes(length);
        std::string path = dir.Write("file-" + std::to_string(length), bytes);
        int handle = FileOpen(AnsiString::FromUtf8(path), fmOpenRead);
        ASSERT_GE(handle, 0);
        void* buffer = AllocFileBuffer(static_cast<std::int64_t>(length));
        ASSERT_NE(buffer, nullptr);
        EXPECT_EQ(FileRead(handle, buffer, static_cast<std::int64_t>(length)), static_cast<std::int64_t>(length));
        EXPECT_EQ(MemoryType(buffer), static_cast<DWORD>(MEM_MAPPED)) << "read, not mapped";
        EXPECT_EQ(std::memcmp(buffer, bytes.data(), length), 0);
        FreeFileBuffer(buffer);
        FileClose(handle);
    }
}

// Where no view can start, the buffer is filled by reading, placeholder or
// not, and keeps taking reads.
TEST(FileRead, ReadsIntoItsBufferWhereNoViewCanStart)
{
    TempDir dir;
    const std::size_t length = 3 * 65536 + 100;
    std::string bytes = Bytes(length);
    int handle = FileOpen(AnsiString::FromUtf8(dir.Write("file", bytes)), fmOpenRead);
    ASSERT_GE(handle, 0);
    void* buffer = AllocFileBuffer(static_cast<std::int64_t>(length));
    ASSERT_NE(buffer, nullptr);
    char* bytesRead = static_cast<char*>(buffer);
    ASSERT_EQ(FileSeek(handle, 1, 0), 1);
    EXPECT_EQ(FileRead(handle, bytesRead, 65536), 65536);
    EXPECT_EQ(MemoryType(buffer), static_cast<DWORD>(MEM_PRIVATE));
    const auto rest = static_cast<std::int64_t>(length - 1 - 65536);
    EXPECT_EQ(FileRead(handle, bytesRead + 65536, rest + 1), rest);
    EXPECT_EQ(std::memcmp(bytesRead, bytes.data() + 1, length - 1), 0);
    FreeFileBuffer(buffer);
    FileClose(handle);
}

}  // namespace
