#include "platform/file_buffer.h"

#include "platform/internal/file_buffer_view.h"
#include "platform/win32/open_files.h"

#include <windows.h>

#include <map>
#include <mutex>

namespace {

// The placeholder flags, by their documented values: mingw's headers lack them.
constexpr ULONG MemReservePlaceholder = 0x00040000;
constexpr ULONG MemReplacePlaceholder = 0x00004000;
constexpr ULONG MemPreservePlaceholder = 0x00000002;
constexpr ULONG MemCoalescePlaceholders = 0x00000001;

using VirtualAlloc2Call = PVOID(WINAPI*)(HANDLE, PVOID, SIZE_T, ULONG, ULONG, MEM_EXTENDED_PARAMETER*, ULONG);
using MapViewOfFile3Call = PVOID(WINAPI*)(HANDLE, HANDLE, PVOID, ULONG64, SIZE_T, ULONG, ULONG,
                                          MEM_EXTENDED_PARAMETER*, ULONG);

// The calls that map a view into a reserved range without giving the range
// up first. Windows 10 has them in kernelbase.dll; mingw's import
// libraries do not, so they are looked up.
struct PlaceholderCalls {
    VirtualAlloc2Call virtualAlloc2 = nullptr;
    MapViewOfFile3Call mapViewOfFile3 = nullptr;
};

const PlaceholderCalls& Placeholders()
{
    static const PlaceholderCalls calls = [] {
        PlaceholderCalls found;
        if (HMODULE kernelBase = GetModuleHandleW(L"kernelbase.dll")) {
            found.virtualAlloc2 = reinterpret_cast<VirtualAlloc2Call>(
                reinterpret_cast<void*>(GetProcAddress(kernelBase, "VirtualAlloc2")));
            found.mapViewOfFile3 = reinterpret_cast<MapViewOfFile3Call>(
                reinterpret_cast<void*>(GetProcAddress(kernelBase, "MapViewOfFile3")));
        }
        if (found.virtualAlloc2 == nullptr || found.mapViewOfFile3 == nullptr)
            found = {};
        return found;
    }();
    return calls;
}

const SYSTEM_INFO& System()
{
    static const SYSTEM_INFO info = [] {
        SYSTEM_INFO read{};
        GetSystemInfo(&read);
        return read;
    }();
    return info;
}

// Views start on this boundary, in memory and in the file: 64 KiB.
std::size_t Granularity() { return System().dwAllocationGranularity; }

std::size_t PageSize() { return System().dwPageSize; }

std::size_t RoundUp(std::size_t length, std::size_t unit) { return (length + unit - 1) / unit * unit; }

// Whether the system reserves placeholders, and not only has the calls:
// Wine 8 has them but refuses the reservation.
bool PlaceholdersReserved()
{
    static const bool reserved = [] {
        if (Placeholders().virtualAlloc2 == nullptr)
            return false;
        void* probe = Placeholders().virtualAlloc2(nullptr, nullptr, Granularity(),
                                                   MEM_RESERVE | MemReservePlaceholder, PAGE_NOACCESS, nullptr, 0);
        if (probe == nullptr)
            return false;
        VirtualFree(probe, 0, MEM_RELEASE);
        return true;
    }();
    return reserved;
}

// One buffer's range. Empty: all reserved (a placeholder where the system
// has them). Mapped: a view at the start, and after it, from tailStart,
// whatever of the reservation is still held. Committed: all private
// read-write memory, for reading into.
//
// Only a placeholder is ever mapped in place: without one, a view could
// take the range only once it was given up, and a thread allocating
// meanwhile could take the address the caller holds. Such a range is kept
// and read into, so that a readable file always fills it; LoadFileBuffer
// maps the file at an address of the system's choosing instead.
struct FileBuffer {
    enum class State { Empty, Mapped, Committed };
    std::size_t reserved = 0;
    bool placeholder = false;
    State state = State::Empty;
    std::size_t viewLength = 0;
    std::size_t tailStart = 0;
    bool tailHeld = false;
};

class FileBuffers {
public:
    std::mutex mutex;
    std::map<char*, FileBuffer> buffers;

    FileBuffer* Find(void* buffer)
    {
        auto found = buffers.find(static_cast<char*>(buffer));
        return found == buffers.end() ? nullptr : &found->second;
    }
};

FileBuffers& TheFileBuffers()
{
    static FileBuffers buffers;
    return buffers;
}

// Turns the empty range into memory to read into.
bool Commit(char* base, FileBuffer& buffer)
{
    void* committed = nullptr;
    if (buffer.placeholder)
        committed = Placeholders().virtualAlloc2(nullptr, base, buffer.reserved,
                                                 MEM_RESERVE | MEM_COMMIT | MemReplacePlaceholder, PAGE_READWRITE,
                                                 nullptr, 0);
    else
        committed = VirtualAlloc(base, buffer.reserved, MEM_COMMIT, PAGE_READWRITE);
    if (committed != base)
        return false;
    buffer.state = FileBuffer::State::Committed;
    return true;
}

// Maps length bytes of section from offset over the placeholder at base.
bool MapOverPlaceholder(char* base, FileBuffer& buffer, HANDLE section, std::uint64_t offset, std::size_t length)
{
    // The view, in whole pages, replaces a placeholder of exactly its size:
    // split one off. It is asked for by the bytes the file has, which the
    // system rounds up to those pages: Wine refuses a view that reaches past
    // the end of its file.
    std::size_t viewRange = RoundUp(length, PageSize());
    if (viewRange < buffer.reserved && !VirtualFree(base, viewRange, MEM_RELEASE | MemPreservePlaceholder))
        return false;
    void* view = Placeholders().mapViewOfFile3(section, GetCurrentProcess(), base, offset, length,
                                               MemReplacePlaceholder, PAGE_READONLY, nullptr, 0);
    if (view != base) {
        // Join the two placeholders again, for the commit that follows.
        if (viewRange < buffer.reserved)
            VirtualFree(base, buffer.reserved, MEM_RELEASE | MemCoalescePlaceholders);
        return false;
    }
    buffer.viewLength = length;
    buffer.tailStart = viewRange;
    buffer.tailHeld = viewRange < buffer.reserved;
    buffer.state = FileBuffer::State::Mapped;
    return true;
}

}  // namespace

void* AllocFileBuffer(std::int64_t size)
{
    const std::size_t unit = Granularity();
    if (size < 0 || static_cast<std::uint64_t>(size) > SIZE_MAX - unit)
        return nullptr;
    // Whole units, at least one, so that even an empty file has an address.
    std::size_t length = (static_cast<std::size_t>(size) / unit + 1) * unit;
    // Reserved, not committed: pages that a read never touches cost nothing.
    FileBuffer buffer{length};
    void* base = nullptr;
    if (Placeholders().virtualAlloc2)
        base = Placeholders().virtualAlloc2(nullptr, nullptr, length, MEM_RESERVE | MemReservePlaceholder,
                                            PAGE_NOACCESS, nullptr, 0);
    buffer.placeholder = base != nullptr;
    if (base == nullptr)
        base = VirtualAlloc(nullptr, length, MEM_RESERVE, PAGE_NOACCESS);
    if (base == nullptr)
        return nullptr;

    FileBuffers& all = TheFileBuffers();
    std::lock_guard lock(all.mutex);
    all.buffers[static_cast<char*>(base)] = buffer;
    return base;
}

void* MapFileBufferAnywhere(int handle, std::int64_t size)
{
    // A placeholder takes the view in place; an empty file maps nothing.
    if (PlaceholdersReserved() || size <= 0)
        return nullptr;
    HANDLE file = SystemFileHandle(handle);
    LARGE_INTEGER position{};
    if (file == INVALID_HANDLE_VALUE || !SetFilePointerEx(file, LARGE_INTEGER{}, &position, FILE_CURRENT) ||
        static_cast<std::uint64_t>(position.QuadPart) % Granularity() != 0)
        return nullptr;
    HANDLE section = CreateFileMappingW(file, nullptr, PAGE_READONLY, 0, 0, nullptr);
    if (section == nullptr)
        return nullptr;
    // A view reaching past the end of the file is refused, and then read.
    auto length = static_cast<std::size_t>(size);
    void* view = MapViewOfFile(section, FILE_MAP_READ, static_cast<DWORD>(position.QuadPart >> 32),
                               static_cast<DWORD>(position.QuadPart), length);
    CloseHandle(section);  // the view holds it on its own
    if (view == nullptr)
        return nullptr;
    LARGE_INTEGER after{};
    after.QuadPart = position.QuadPart + size;
    if (!SetFilePointerEx(file, after, nullptr, FILE_BEGIN)) {
        UnmapViewOfFile(view);
        return nullptr;
    }

    FileBuffer buffer{RoundUp(length, PageSize())};
    buffer.state = FileBuffer::State::Mapped;
    buffer.viewLength = length;
    buffer.tailStart = buffer.reserved;
    FileBuffers& all = TheFileBuffers();
    std::lock_guard lock(all.mutex);
    all.buffers[static_cast<char*>(view)] = buffer;
    return view;
}

void FreeFileBuffer(void* buffer)
{
    if (buffer == nullptr)
        return;
    FileBuffers& all = TheFileBuffers();
    std::lock_guard lock(all.mutex);
    auto found = all.buffers.find(static_cast<char*>(buffer));
    if (found == all.buffers.end())
        return;
    char* base = found->first;
    const FileBuffer& freed = found->second;
    if (freed.state == FileBuffer::State::Mapped) {
        UnmapViewOfFile(base);
        if (freed.tailHeld)
            VirtualFree(base + freed.tailStart, 0, MEM_RELEASE);
    } else {
        VirtualFree(base, 0, MEM_RELEASE);
    }
    all.buffers.erase(found);
}

BufferFill FillFileBuffer(HANDLE file, std::int64_t size, void* buffer, std::int64_t count)
{
    FileBuffers& all = TheFileBuffers();
    std::lock_guard lock(all.mutex);
    FileBuffer* found = all.Find(buffer);
    if (found == nullptr || found->state == FileBuffer::State::Committed)
        return {BufferFill::Way::Read};
    if (static_cast<std::uint64_t>(count) > found->reserved)
        return {BufferFill::Way::Fail};

    LARGE_INTEGER position{};
    if (!SetFilePointerEx(file, LARGE_INTEGER{}, &position, FILE_CURRENT))
        return {BufferFill::Way::Fail};
    // No longer than the file: a view cannot reach past its end.
    std::int64_t available = size > position.QuadPart ? size - position.QuadPart : 0;
    std::int64_t length = count < available ? count : available;
    if (length == 0)
        return {BufferFill::Way::Mapped, 0};
    if (found->state == FileBuffer::State::Mapped)
        return {BufferFill::Way::Fail};  // already holds a read-only view

    char* base = static_cast<char*>(buffer);
    bool mapped = false;
    if (found->placeholder && static_cast<std::uint64_t>(position.QuadPart) % Granularity() == 0) {
        if (HANDLE section = CreateFileMappingW(file, nullptr, PAGE_READONLY, 0, 0, nullptr)) {
            auto offset = static_cast<std::uint64_t>(position.QuadPart);
            auto bytes = static_cast<std::size_t>(length);
            mapped = MapOverPlaceholder(base, *found, section, offset, bytes);
            // The view holds the section on its own.
            CloseHandle(section);
        }
    }
    if (mapped) {
        LARGE_INTEGER after{};
        after.QuadPart = position.QuadPart + length;
        if (SetFilePointerEx(file, after, nullptr, FILE_BEGIN))
            return {BufferFill::Way::Mapped, length};
        return {BufferFill::Way::Fail};
    }
    if (!Commit(base, *found))
        return {BufferFill::Way::Fail};
    return {BufferFill::Way::Read};
}

void ReleaseScannedBytes(void* buffer, std::int64_t offset, std::int64_t length)
{
    if (offset < 0 || length <= 0)
        return;
    FileBuffers& all = TheFileBuffers();
    std::lock_guard lock(all.mutex);
    FileBuffer* found = all.Find(buffer);
    if (found == nullptr || found->state != FileBuffer::State::Mapped)
        return;
    const std::size_t unit = Granularity();
    std::size_t start = RoundUp(static_cast<std::size_t>(offset), unit);
    std::size_t end = static_cast<std::size_t>(offset) + static_cast<std::size_t>(length);
    // The last unit of the view may be cut short by the end of the file.
    end = end < found->viewLength ? end / unit * unit : RoundUp(found->viewLength, PageSize());
    // Unlocking pages that were never locked takes them out of the working
    // set; they stay in the system's cache, and come back if touched.
    if (start < end)
        VirtualUnlock(static_cast<char*>(buffer) + start, end - start);
}
