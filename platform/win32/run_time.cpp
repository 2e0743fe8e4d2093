#include "platform/run_time.h"

#include "platform/file_buffer.h"
#include "platform/internal/file_failure.h"
#include "platform/internal/file_reading.h"
#include "platform/win32/open_files.h"
#include "platform/win32/strings_wide.h"

#include <windows.h>

#include <algorithm>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

namespace {

// What tells a change: the size and the change time.
struct FileStamp {
    std::int64_t size = -1;
    std::int64_t changeTime = 0;
};

// What the program knows of one file it holds open.
struct FileRecord {
    HANDLE system = INVALID_HANDLE_VALUE;
    FileStamp stamp;  // at the open, for FileUnchanged
};

// The open files, by the int handle the file functions give out: slot i is
// handle i + 1, so handles are greater than 0, as callers of FileOpen expect.
class OpenFiles {
public:
    int Add(HANDLE system, FileStamp stamp)
    {
        std::lock_guard lock(mutex_);
        auto free = std::find_if(files_.begin(), files_.end(),
                                 [](const FileRecord& file) { return file.system == INVALID_HANDLE_VALUE; });
        if (free == files_.end())
            free = files_.insert(files_.end(), FileRecord{});
        *free = FileRecord{system, stamp};
        return static_cast<int>(free - files_.begin()) + 1;
    }

    FileRecord Find(int handle)
    {
        std::lock_guard lock(mutex_);
        if (handle < 1 || static_cast<std::size_t>(handle) > files_.size())
            return {};
        return files_[static_cast<std::size_t>(handle) - 1];
    }

    // Whether one of the open files is the one system names.
    bool Holds(HANDLE system)
    {
        BY_HANDLE_FILE_INFORMATION sought{};
        if (!GetFileInformationByHandle(system, &sought))
            return false;
        std::lock_guard lock(mutex_);
        return std::any_of(files_.begin(), files_.end(), [&](const FileRecord& file) {
            BY_HANDLE_FILE_INFORMATION open{};
            return file.system != INVALID_HANDLE_VALUE && GetFileInformationByHandle(file.system, &open) &&
                   open.dwVolumeSerialNumber == sought.dwVolumeSerialNumber &&
                   open.nFileIndexHigh == sought.nFileIndexHigh && open.nFileIndexLow == sought.nFileIndexLow;
        });
    }

    HANDLE Remove(int handle)
    {
        std::lock_guard lock(mutex_);
        if (handle < 1 || static_cast<std::size_t>(handle) > files_.size())
            return INVALID_HANDLE_VALUE;
        return std::exchange(files_[static_cast<std::size_t>(handle) - 1].system, INVALID_HANDLE_VALUE);
    }

private:
    std::mutex mutex_;
    std::vector<FileRecord> files_;
};

OpenFiles& TheOpenFiles()
{
    static OpenFiles files;
    return files;
}

// The full path with the prefix that lifts the MAX_PATH limit. Device
// names (NUL, CONIN$) come back as \\.\ paths and keep that form.
std::optional<std::wstring> LongPathOf(const std::wstring& path)
{
    DWORD length = GetFullPathNameW(path.c_str(), 0, nullptr, nullptr);
    if (length == 0)
        return std::nullopt;
    std::wstring full(length, L'\0');
    length = GetFullPathNameW(path.c_str(), length, full.data(), nullptr);
    if (length == 0 || length >= full.size())
        return std::nullopt;
    full.resize(length);
    if (full.starts_with(L"\\\\?\\") || full.starts_with(L"\\\\.\\"))
        return full;
    if (full.starts_with(L"\\\\"))
        return L"\\\\?\\UNC\\" + full.substr(2);
    return L"\\\\?\\" + full;
}

std::optional<FileStamp> StampOf(HANDLE system)
{
    FILE_BASIC_INFO basic{};
    LARGE_INTEGER size{};
    if (!GetFileInformationByHandleEx(system, FileBasicInfo, &basic, sizeof basic) || !GetFileSizeEx(system, &size))
        return std::nullopt;
    return FileStamp{size.QuadPart, basic.ChangeTime.QuadPart};
}

// Why the exclusive open of path failed with error, as FileOpen tells it.
int FailedOpen(const std::wstring& path, DWORD error)
{
    switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_NAME:
    case ERROR_BAD_NETPATH:
    case ERROR_BAD_NET_NAME:
        return FailFile(FileFailure::Missing, static_cast<int>(error));
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION: {
        // An open for the attributes alone passes any share mode, and tells
        // whose hold it is: this program's, or another's.
        HANDLE probe = CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES,
                                   FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                   FILE_FLAG_BACKUP_SEMANTICS, nullptr);
        bool ours = probe != INVALID_HANDLE_VALUE && TheOpenFiles().Holds(probe);
        if (probe != INVALID_HANDLE_VALUE)
            CloseHandle(probe);
        return FailFile(ours ? FileFailure::AlreadyOpen : FileFailure::Held, static_cast<int>(error));
    }
    case ERROR_ACCESS_DENIED: {
        // What a folder opened as a file answers.
        DWORD attributes = GetFileAttributesW(path.c_str());
        if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0)
            return FailFile(FileFailure::NotRegular);
        return FailFile(FileFailure::NotReadable, static_cast<int>(error));
    }
    default:
        return FailFile(FileFailure::NotReadable, static_cast<int>(error));
    }
}

}  // namespace

HANDLE SystemFileHandle(int handle)
{
    return TheOpenFiles().Find(handle).system;
}

int FileOpen(const AnsiString& path, int /*mode: every open here is exclusive*/)
{
    // A NUL inside the bytes would silently name another file.
    // No file has such a name.
    if (path.IsEmpty() || path.Bytes().find('\0') != std::string::npos)
        return FailFile(FileFailure::Missing, ERROR_FILE_NOT_FOUND);
    std::optional<std::wstring> widePath = ToWide(path);
    if (!widePath)
        return FailFile(FileFailure::Missing, ERROR_FILE_NOT_FOUND);
    std::optional<std::wstring> fullPath = LongPathOf(*widePath);
    if (!fullPath)
        return FailFile(FileFailure::NotReadable, static_cast<int>(GetLastError()));

    // Share mode 0: nobody else, this program included, opens the file
    // while it is held, by whatever name or link.
    // It also fails on a file open for writing or mapped writable elsewhere, and keeps writers out while held.
    HANDLE system = CreateFileW(fullPath->c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (system == INVALID_HANDLE_VALUE)
        return FailedOpen(*fullPath, GetLastError());
    // Devices and pipes would block or never end.
    if (GetFileType(system) != FILE_TYPE_DISK) {
        CloseHandle(system);
        return FailFile(FileFailure::NotRegular);
    }
    std::optional<FileStamp> stamp = StampOf(system);
    if (!stamp) {
        DWORD error = GetLastError();
        CloseHandle(system);
        return FailFile(FileFailure::NotReadable, static_cast<int>(error));
    }
    return TheOpenFiles().Add(system, *stamp);
}

std::int64_t FileSeek(int handle, std::int64_t offset, int origin)
{
    static_assert(FILE_BEGIN == int(SeekOrigin::Start) && FILE_CURRENT == int(SeekOrigin::Current) &&
                  FILE_END == int(SeekOrigin::End));
    std::optional<SeekOrigin> from = ToSeekOrigin(origin);
    if (!from)
        return -1;
    LARGE_INTEGER distance{};
    distance.QuadPart = offset;
    LARGE_INTEGER position{};
    if (!SetFilePointerEx(SystemFileHandle(handle), distance, &position, static_cast<DWORD>(*from)))
        return -1;
    return position.QuadPart;
}

std::int64_t FileRead(int handle, void* buffer, std::int64_t count)
{
    if (count < 0 || (count > 0 && buffer == nullptr))
        return -1;
    // One look-up, for the handle and the size its open found.
    FileRecord file = TheOpenFiles().Find(handle);
    HANDLE system = file.system;
    if (system == INVALID_HANDLE_VALUE)
        return FailFile(FileFailure::NotReadable, ERROR_INVALID_HANDLE);
    if (count == 0)
        return 0;

    BufferFill fill = FillFileBuffer(system, file.stamp.size, buffer, count);
    if (fill.way == BufferFill::Way::Mapped)
        return fill.mapped;
    if (fill.way == BufferFill::Way::Fail) {
        DWORD error = GetLastError();
        bool memory = error == ERROR_NOT_ENOUGH_MEMORY || error == ERROR_OUTOFMEMORY || error == ERROR_COMMITMENT_LIMIT;
        return FailFile(memory ? FileFailure::TooLarge : FileFailure::NotReadable, static_cast<int>(error));
    }

    std::int64_t copied = ReadInPieces(buffer, count, [system](char* bytes, std::int64_t wanted) -> std::int64_t {
        DWORD got = 0;
        if (!ReadFile(system, bytes, static_cast<DWORD>(wanted), &got, nullptr))
            return -1;
        return got;
    });
    return copied >= 0 ? copied : FailFile(FileFailure::NotReadable, static_cast<int>(GetLastError()));
}

void FileClose(int handle)
{
    HANDLE system = TheOpenFiles().Remove(handle);
    if (system != INVALID_HANDLE_VALUE)
        CloseHandle(system);
}

std::int64_t FileSizeAtOpen(int handle)
{
    FileRecord file = TheOpenFiles().Find(handle);
    return file.system == INVALID_HANDLE_VALUE ? -1 : file.stamp.size;
}

bool FileUnchanged(int handle)
{
    FileRecord file = TheOpenFiles().Find(handle);
    if (file.system == INVALID_HANDLE_VALUE)
        return false;
    std::optional<FileStamp> now = StampOf(file.system);
    return now && now->size == file.stamp.size && now->changeTime == file.stamp.changeTime;
}

// No program opens the file for writing while it is held, as it is shared
// with none: changes are seen by FileUnchanged alone.
const std::atomic<bool>* FileChangeNotice(int /*handle*/) { return nullptr; }

AnsiString TimeToStr(TDateTime time)
{
    // Seconds since 1970 as the system's 100-nanosecond ticks since 1601.
    constexpr std::int64_t TicksPerSecond = 10'000'000;
    constexpr std::int64_t SecondsFrom1601To1970 = 11'644'473'600;
    ULARGE_INTEGER ticks{};
    ticks.QuadPart = static_cast<ULONGLONG>((static_cast<std::int64_t>(time.seconds) + SecondsFrom1601To1970) * TicksPerSecond);
    FILETIME universal{ticks.LowPart, ticks.HighPart};

    SYSTEMTIME utc{};
    SYSTEMTIME local{};
    if (!FileTimeToSystemTime(&universal, &utc) || !SystemTimeToTzSpecificLocalTime(nullptr, &utc, &local))
        return AnsiString();

    // The user's long time format, in the user's locale.
    wchar_t text[128];
    int length = GetTimeFormatEx(LOCALE_NAME_USER_DEFAULT, 0, &local, nullptr, text, static_cast<int>(std::size(text)));
    if (length <= 1)
        return AnsiString();
    return FromWide(std::wstring_view(text, static_cast<std::size_t>(length - 1)));
}
