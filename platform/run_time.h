#pragma once

#include "platform/strings.h"

#include <atomic>
#include <cstdint>
#include <ctime>
#include <exception>
#include <string>

// The run-time functions the program is written against: the exception,
// file access, number and time formatting.

// The exception of this layer and of the program: a message to show the user.
class Exception : public std::exception {
public:
    explicit Exception(const AnsiString& message) : Message(message), utf8Message_(message.ToUtf8()) {}

    const char* what() const noexcept override { return utf8Message_.c_str(); }

    AnsiString Message;

private:
    std::string utf8Message_;
};

// File access as the class library offers it, over Linux descriptors or
// Win32 handles.
// Failures are results (-1), never exceptions.

// The one mode there is: every open is for reading, shared with nobody.
constexpr int fmOpenRead = 0;

// Opens for reading, shared with nobody: a file that this program already
// holds open, or that another program holds locked or open for writing (on
// Linux, where the file can be leased), does not open again.
// Only regular files and block devices open (on Windows, disk files);
// anything else (directory, FIFO, pipe, socket, character device) fails
// without ever being opened for reading, and opening never blocks. A file
// of a kernel file system whose size is not its content (/proc, /sys and
// the like) is read whole here, and its handle serves that copy; one whose
// reading would take its data from another program (the kernel log) does
// not open.
// Returns the handle, or -1 on failure (0 is a valid handle).
//
// What this takes from the process, on Linux. A regular file is held
// with a read lease, whose breaks come as SIGRTMIN (SIGIO where the
// kernel's queue is full) sent to a thread of this layer that runs only
// while a lease is held. The layer installs no signal handler and changes
// no thread's signal mask but its own thread's, so a handler the host
// installs, before or later, never takes a break. While that thread runs,
// the kernel may hand it a SIGRTMIN or SIGIO sent to the whole process: it
// calls the handler the host has set for it then, drops it where the host
// ignores it, and sends it back to the process where the host left it to
// its default action (for the rest of that comparison its breaks are then
// looked for every millisecond, not taken the moment they come).
// It registers fork handlers. A child forked while files are open (from
// any thread) inherits none of them: its copies of their descriptors are
// closed as it starts, so the parent's locks and leases end with the
// parent's close or end, and the child may open the same files itself. A
// program started by exec (posix_spawn, popen, system) inherits no
// descriptor of this layer (all are close-on-exec) and the signal mask of
// the thread that started it, which this layer never changes.
[[nodiscard]] int FileOpen(const AnsiString& path, int mode);

// origin: 0 from the start, 1 from the current position, 2 from the end.
// Returns the new position, or -1 on failure.
[[nodiscard]] std::int64_t FileSeek(int handle, std::int64_t offset, int origin);

// Reads up to count bytes, stopping early only at the end of the file.
// Returns the number read, or -1 on failure. A buffer from AllocFileBuffer
// is filled by mapping the file's pages where the file allows it; bytes
// that must be copied instead fail when they exceed what memory can spare.
[[nodiscard]] std::int64_t FileRead(int handle, void* buffer, std::int64_t count);

// True when the file still has the size and change time it had when FileOpen
// opened it, and no other program opened it for writing meanwhile.
[[nodiscard]] bool FileUnchanged(int handle);

// A flag that turns true the moment the system tells that another program
// opened the file for writing or cut it, so that a scan of its bytes can
// end there; nullptr where no such news comes (a file that holds no read
// lease; on Windows, where no other program opens it meanwhile). Valid as
// long as the handle is open.
[[nodiscard]] const std::atomic<bool>* FileChangeNotice(int handle);

// Closes the handle and gives up its exclusive hold on the file.
void FileClose(int handle);

// Why a file could not be opened or read, for a user who asks.
enum class FileFailure {
    None,
    // Nothing by that name, or a folder on the way to it is missing.
    Missing,
    // The system refused it; systemError says why.
    NotReadable,
    // A folder, FIFO, socket, character device or kernel log: anything but
    // a regular file or a block device (on Windows, a disk file).
    NotRegular,
    // This program holds it open already, by this name or another.
    AlreadyOpen,
    // Another program holds it locked or open for writing (on Windows, open
    // in any way).
    Held,
    // Its bytes would have to be copied, and memory cannot spare them.
    TooLarge,
};

struct FileError {
    FileFailure failure = FileFailure::None;
    // errno on Linux, GetLastError() on Windows; 0 where the system gave none.
    int systemError = 0;
};

// Why this thread's last FileOpen or FileRead that failed did so. Not
// cleared by the calls that succeed: read it right after a failure.
[[nodiscard]] FileError LastFileError();

// The system's own words for systemError, in the user's language where the
// system has it (on Linux, from the environment's locale, loaded on the
// first call only).
[[nodiscard]] AnsiString SysErrorMessage(int systemError);

// Decimal, a minus sign only for negative values, no padding or grouping.
AnsiString IntToStr(std::int32_t value);
AnsiString IntToStr(std::int64_t value);
AnsiString IntToStr(std::uint64_t value);

// A moment, as the local time of day is read from it.
struct TDateTime {
    std::time_t seconds = 0;
};

// Now.
TDateTime Time();

// The time of day in the user's long time format (LC_TIME's "%X": hours,
// minutes and seconds, no time zone), in that locale's own code set.
AnsiString TimeToStr(TDateTime time);
