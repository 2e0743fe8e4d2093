#include "platform/file_buffer.h"
#include "platform/run_time.h"

#include "tests/temp_dir.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <string>
#include <thread>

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

// Whether this system reserves placeholders (Wine 10, Windows 10 since
// 1803), which alone let a view take a buffer's range without giving it up.
bool SystemHasPlaceholders()
{
    using VirtualAlloc2Call = PVOID(WINAPI*)(HANDLE, PVOID, SIZE_T, ULONG, ULONG, MEM_EXTENDED_PARAMETER*, ULONG);
    constexpr ULONG MemReservePlaceholder = 0x00040000;
    HMODULE kernelBase = GetModuleHandleW(L"kernelbase.dll");
    auto virtualAlloc2 = reinterpret_cast<VirtualAlloc2Call>(
        reinterpret_cast<void*>(GetProcAddress(kernelBase, "VirtualAlloc2")));
    if (virtualAlloc2 == nullptr)
        return false;
    void* placeholder =
        virtualAlloc2(nullptr, nullptr, 65536, MEM_RESERVE | MemReservePlaceholder, PAGE_NOACCESS, nullptr, 0);
    if (placeholder == nullptr)
        return false;
    VirtualFree(placeholder, 0, MEM_RELEASE);
    return true;
}

// The two ways to a filled buffer: FileRead into a buffer from
// AllocFileBuffer, or LoadFileBuffer. nullptr when the bytes are not all had.
void* AllocateAndRead(int handle, std::int64_t size)
{
    void* buffer = AllocFileBuffer(size);
    if (buffer != nullptr && FileRead(handle, buffer, size) == size)
        return buffer;
    FreeFileBuffer(buffer);
    return nullptr;
}

void* Load(int handle, std::int64_t size) { return LoadFileBuffer(handle, size); }

struct FillWay {
    const char* name;
    void* (*fill)(int handle, std::int64_t size);
    bool mapsWithoutPlaceholders;
};

const FillWay FillWays[] = {
    {"AllocFileBuffer and FileRead", AllocateAndRead, false},
    {"LoadFileBuffer", Load, true},
};

// Lengths that end inside a page, on a page, and on and past the 64 KiB
// unit views start on: the view is asked for by the file's own length,
// which systems with placeholders then round up. Without them, only a view
// at an address of the system's choosing maps; a held range is read into.
TEST(FileRead, MapsAFileOfAnyLengthIntoItsBuffer)
{
    const bool placeholders = SystemHasPlaceholders();
    TempDir dir;
    for (const FillWay& way : FillWays) {
        const DWORD expectedType = placeholders || way.mapsWithoutPlaceholders ? MEM_MAPPED : MEM_PRIVATE;
        for (std::size_t length : {std::size_t{1}, std::size_t{3 * 4096 + 100}, std::size_t{4096},
                                   std::size_t{65536}, std::size_t{65536 + 1}, std::size_t{5 * 65536 + 4095}}) {
            SCOPED_TRACE(std::string(way.name) + ", " + std::to_string(length) + " bytes");
            std::string bytes = Bytes(length);
            std::string path = dir.Write("file-" + std::to_string(length), bytes);
            int handle = FileOpen(AnsiString::FromUtf8(path), fmOpenRead);
            ASSERT_GE(handle, 0);
            void* buffer = way.fill(handle, static_cast<std::int64_t>(length));
            ASSERT_NE(buffer, nullptr);
            EXPECT_EQ(MemoryType(buffer), expectedType);
            EXPECT_EQ(std::memcmp(buffer, bytes.data(), length), 0);
            EXPECT_EQ(FileSeek(handle, 0, 1), static_cast<std::int64_t>(length));
            FreeFileBuffer(buffer);
            FileClose(handle);
        }
    }
}

// What LoadFileBuffer gives where no view is had: a buffer for an empty
// file, the bytes read from an unaligned start, and nothing for more bytes
// than the file holds.
TEST(LoadFileBuffer, ReadsOrRefusesWhereNoViewIsHad)
{
    TempDir dir;
    const std::string bytes = Bytes(65536 + 10);
    int handle = FileOpen(AnsiString::FromUtf8(dir.Write("file", bytes)), fmOpenRead);
    int empty = FileOpen(AnsiString::FromUtf8(dir.Write("empty", "")), fmOpenRead);
    ASSERT_GE(handle, 0);
    ASSERT_GE(empty, 0);

    void* none = LoadFileBuffer(empty, 0);
    EXPECT_NE(none, nullptr);
    FreeFileBuffer(none);

    ASSERT_EQ(FileSeek(handle, 3, 0), 3);
    void* unaligned = LoadFileBuffer(handle, 65536);
    ASSERT_NE(unaligned, nullptr);
    EXPECT_EQ(MemoryType(unaligned), static_cast<DWORD>(MEM_PRIVATE));
    EXPECT_EQ(std::memcmp(unaligned, bytes.data() + 3, 65536), 0);
    FreeFileBuffer(unaligned);

    ASSERT_EQ(FileSeek(handle, 0, 0), 0);
    EXPECT_EQ(LoadFileBuffer(handle, static_cast<std::int64_t>(bytes.size()) + 1), nullptr);

    FileClose(empty);
    FileClose(handle);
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

// The window's own thread allocates while a comparison runs. Each page it
// takes may sit where a buffer's range was a moment before: a fill that gave
// its range up to map the file there lost the address, and the verdict,
// about one time in four under Wine 8.
TEST(FileRead, FillsItsBufferWhileAnotherThreadAllocates)
{
    TempDir dir;
    const std::string bytes = "0123456789";
    const auto size = static_cast<std::int64_t>(bytes.size());
    int handle = FileOpen(AnsiString::FromUtf8(dir.Write("file", bytes)), fmOpenRead);
    ASSERT_GE(handle, 0);

    std::atomic<bool> stop = false;
    std::atomic<bool> allocating = false;
    std::thread allocator([&] {
        while (!stop) {
            void* page = VirtualAlloc(nullptr, 4096, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
            allocating = true;
            if (page != nullptr)
                VirtualFree(page, 0, MEM_RELEASE);
        }
    });
    while (!allocating)
        std::this_thread::yield();

    constexpr int Rounds = 2000;
    for (const FillWay& way : FillWays) {
        SCOPED_TRACE(way.name);
        int filled = 0;
        for (int round = 0; round < Rounds; ++round) {
            ASSERT_EQ(FileSeek(handle, 0, 0), 0);
            void* buffer = way.fill(handle, size);
            if (buffer != nullptr && std::memcmp(buffer, bytes.data(), bytes.size()) == 0)
                ++filled;
            FreeFileBuffer(buffer);
        }
        EXPECT_EQ(filled, Rounds);
    }
    stop = true;
    allocator.join();
    FileClose(handle);
}

// Windows cannot tell cheaply, so the size decides.
TEST(FileMostlyCached, TakesSmallFilesAsCached)
{
    TempDir dir;
    std::string small = dir.Write("small", "abc");
    std::string large = dir.WriteSparse("large", std::int64_t{1} << 30, {});
    int smallHandle = FileOpen(AnsiString::FromUtf8(small), fmOpenRead);
    int largeHandle = FileOpen(AnsiString::FromUtf8(large), fmOpenRead);
    EXPECT_TRUE(FileMostlyCached(smallHandle));
    EXPECT_FALSE(FileMostlyCached(largeHandle));
    FileClose(smallHandle);
    FileClose(largeHandle);
    EXPECT_FALSE(FileMostlyCached(smallHandle));
}

}  // namespace
