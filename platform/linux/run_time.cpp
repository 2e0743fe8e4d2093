#include "platform/run_time.h"

#include "platform/file_buffer.h"
#include "platform/internal/file_failure.h"
#include "platform/internal/file_reading.h"
#include "platform/linux/open_files.h"
#include "platform/linux/run_time_lease.h"
#include "platform/linux/memory_limit.h"
#include "platform/linux/run_time_pseudo_file.h"
#include "platform/linux/run_time_stamp.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <clocale>
#include <cstdlib>
#include <fcntl.h>
#include <langinfo.h>
#include <locale.h>
#include <map>
#include <mutex>
#include <optional>
#include <pthread.h>
#include <string>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

namespace {

struct FileIdentity {
    dev_t device;
    ino_t inode;
};

// What the program knows of one file it holds open, learned at the open
// and asked of the system no more.
struct FileRecord {
    FileIdentity identity;
    // How it was at the open, for FileUnchanged; its size is the size
    // FileRead reads to.
    FileStamp stamp;
    // A regular file that held fewer blocks than its size.
    bool sparse = false;
    // Its file system's statfs type, which tells how far its holes and its
    // mapping can be trusted.
    unsigned long fileSystem = 0;
    // A pseudo-file's content, which the handle serves instead of the file.
    std::optional<PseudoFileCopy> copy;
    // The read lease that tells of writers, where the file has one.
    int lease = NotLeased;
};

// Every file this program holds open, so that the same file never opens
// twice, even where the file system cannot lock.
class OpenFiles {
public:
    bool Register(int handle, FileIdentity identity)
    {
        std::lock_guard lock(mutex_);
        for (const auto& [openHandle, open] : files_) {
            if (open.identity.device == identity.device && open.identity.inode == identity.inode)
                return false;
        }
        files_[handle] = FileRecord{identity, {}, false, 0, std::nullopt, NotLeased};
        return true;
    }

    // Runs use on the handle's record, or on nullptr for a handle not open.
    template <typename Use>
    auto With(int handle, Use use)
    {
        std::lock_guard lock(mutex_);
        auto found = files_.find(handle);
        return use(found == files_.end() ? nullptr : &found->second);
    }

    // Forgets the handle: its lease, NotLeased when it had none, or
    // std::nullopt for a handle not open.
    std::optional<int> Forget(int handle)
    {
        std::lock_guard lock(mutex_);
        auto found = files_.find(handle);
        if (found == files_.end())
            return std::nullopt;
        int lease = found->second.lease;
        files_.erase(found);
        return lease;
    }

    // A child forked while another thread held the mutex would find it held
    // forever. The child's copies of the descriptors share the parent's
    // open files, which keep their lock and lease for as long as any copy
    // is open: the child closes its copies, so that the parent's own close
    // (or end) gives the file back to other programs.
    void LockForFork() { mutex_.lock(); }
    void UnlockAfterFork() { mutex_.unlock(); }
    void CloseInChild()
    {
        for (const auto& [handle, file] : files_)
            close(handle);
        files_.clear();
        mutex_.unlock();
    }

private:
    std::mutex mutex_;
    std::map<int, FileRecord> files_;
};

OpenFiles& TheOpenFiles()
{
    static OpenFiles files;
    static const bool forkHandled = pthread_atfork([] { files.LockForFork(); }, [] { files.UnlockAfterFork(); },
                                                   [] { files.CloseInChild(); }) == 0;
    static_cast<void>(forkHandled);
    return files;
}

// Made before main, while the process has one thread: a child forked while
// another thread was making it would wait on its guard for ever.
[[maybe_unused]] const OpenFiles& openFilesMadeAtStart = TheOpenFiles();

std::string DescriptorLink(int descriptor) { return "/proc/self/fd/" + std::to_string(descriptor); }

// The path the descriptor names once links are followed, to tell
// pseudo-files by their names.
std::string ResolvedPath(int descriptor, const AnsiString& path)
{
    char target[PATH_MAX];
    ssize_t length = readlink(DescriptorLink(descriptor).c_str(), target, sizeof target);
    if (length > 0)
        return std::string(target, static_cast<std::size_t>(length));
    std::string resolved = path.Bytes();
    if (char* real = realpath(path.c_str(), nullptr)) {
        resolved = real;
        std::free(real);
    }
    return resolved;
}

// Opens for reading the very file that the O_PATH descriptor stands for,
// so that a path swapped meanwhile for another file never reaches open().
int ReopenForReading(int pathHandle, const AnsiString& path, const struct stat& status)
{
    constexpr int Flags = O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
    int handle = open(DescriptorLink(pathHandle).c_str(), Flags);
    if (handle >= 0 || errno != ENOENT)
        return handle;
    // No /proc: open the path again and make sure it is still the same file.
    handle = open(path.c_str(), Flags);
    struct stat reopened {};
    if (handle >= 0 && (fstat(handle, &reopened) != 0 || reopened.st_dev != status.st_dev ||
                        reopened.st_ino != status.st_ino)) {
        close(handle);
        return -1;
    }
    return handle;
}

// The bytes a read of count brings from a file of size: no more than it
// holds past the position.
std::int64_t BytesToRead(int handle, std::int64_t size, std::int64_t count)
{
    off_t position = lseek(handle, 0, SEEK_CUR);
    if (position < 0)
        return count;
    return std::clamp<std::int64_t>(size - position, 0, count);
}

// The statfs type of the file system behind descriptor (an O_PATH one will
// do), or 0 where it cannot be told: asked once, at the open, and kept.
unsigned long FileSystemOf(int descriptor)
{
    struct statfs system {};
    if (fstatfs(descriptor, &system) != 0)
        return 0;
    return static_cast<unsigned long>(system.f_type);
}

// Opens the file the path names for reading, or returns -1 for anything
// this layer does not read; status, its file system and pseudo tell what
// it is.
int OpenReadable(const AnsiString& path, struct stat& status, unsigned long& fileSystem, bool& pseudo)
{
    // An O_PATH descriptor opens nothing: a FIFO's waiting writer goes on
    // waiting, and a device's own open, with its side effects, never runs.
    int pathHandle = open(path.c_str(), O_PATH | O_CLOEXEC);
    if (pathHandle < 0)
        return FailFile(errno == ENOENT || errno == ENOTDIR ? FileFailure::Missing : FileFailure::NotReadable, errno);
    int handle = -1;
    if (fstat(pathHandle, &status) != 0) {
        FailFile(FileFailure::NotReadable, errno);
    } else if (!S_ISREG(status.st_mode) && !S_ISBLK(status.st_mode)) {
        FailFile(FileFailure::NotRegular);
    } else {
        fileSystem = FileSystemOf(pathHandle);
        pseudo = IsPseudoFileSystem(fileSystem);
        if (pseudo && ReadingTakesDataAway(fileSystem, ResolvedPath(pathHandle, path)))
            FailFile(FileFailure::NotRegular);
        else if ((handle = ReopenForReading(pathHandle, path, status)) < 0)
            FailFile(errno == ENOENT ? FileFailure::Missing : FileFailure::NotReadable, errno);
    }
    close(pathHandle);
    return handle;
}

// Keeps others off the open file and notes how it is now, in its record.
bool HoldExclusively(int handle, const struct stat& status, unsigned long fileSystem, bool pseudo)
{
    // Where the file system cannot lock a read-only descriptor (EBADF on
    // NFS, ENOLCK elsewhere), the file is still compared, just unlocked.
    if (flock(handle, LOCK_EX | LOCK_NB) != 0 && errno != EBADF && errno != ENOLCK) {
        FailFile(errno == EWOULDBLOCK ? FileFailure::Held : FileFailure::NotReadable, errno);
        return false;
    }
    // The lock keeps out only programs that lock; the lease refuses a file
    // being written elsewhere and tells of a writer that comes later. A
    // pseudo-file is copied whole below, and a lease would guarantee nothing
    // of it (/sys grants them); a block device grants none.
    // Cleared first: the lease may also fail on no call of the system's.
    errno = 0;
    int lease = S_ISREG(status.st_mode) && !pseudo ? TakeReadLease(handle) : NotLeased;
    if (lease == -1) {
        // Refused with EAGAIN: a writer has the file open.
        FailFile(errno == EAGAIN ? FileFailure::Held : FileFailure::NotReadable, errno);
        return false;
    }
    TheOpenFiles().With(handle, [&](FileRecord* file) { file->lease = lease; });

    // A pseudo-file is read whole now, and its handle serves that copy; any
    // other file is stamped, for FileUnchanged and for the size FileRead
    // reads to. The stamp asks the system again, after the lock and the
    // lease: the status from before them may predate a write that came
    // between, and the stamp is of the file as it is read.
    std::string copy;
    FileStamp stamp {};
    if (pseudo ? !ReadPseudoFile(handle, copy) : !TakeFileStamp(handle, stamp)) {
        FailFile(FileFailure::NotReadable, errno);
        return false;
    }
    TheOpenFiles().With(handle, [&](FileRecord* file) {
        file->stamp = stamp;
        file->fileSystem = fileSystem;
        file->sparse = S_ISREG(status.st_mode) &&
                       static_cast<std::uint64_t>(status.st_blocks) * 512 < static_cast<std::uint64_t>(status.st_size);
        if (pseudo)
            file->copy = PseudoFileCopy{std::move(copy), 0};
    });
    return true;
}

}  // namespace

int FileOpen(const AnsiString& path, int /*mode: every open here is exclusive*/)
{
    // A NUL inside the bytes would silently name another file.
    if (path.Bytes().find('\0') != std::string::npos)
        return FailFile(FileFailure::Missing, ENOENT);
    struct stat status {};
    unsigned long fileSystem = 0;
    bool pseudo = false;
    int handle = OpenReadable(path, status, fileSystem, pseudo);
    if (handle < 0)
        return -1;
    if (!TheOpenFiles().Register(handle, FileIdentity{status.st_dev, status.st_ino})) {
        close(handle);
        return FailFile(FileFailure::AlreadyOpen);
    }
    // Registered, the file is undone as any open one is.
    if (!HoldExclusively(handle, status, fileSystem, pseudo)) {
        FileClose(handle);
        return -1;
    }
    return handle;
}

std::int64_t FileSeek(int handle, std::int64_t offset, int origin)
{
    std::optional<std::int64_t> served =
        TheOpenFiles().With(handle, [&](FileRecord* file) -> std::optional<std::int64_t> {
            if (file == nullptr || !file->copy)
                return std::nullopt;
            return file->copy->Seek(offset, origin);
        });
    if (served)
        return *served;
    static_assert(SEEK_SET == int(SeekOrigin::Start) && SEEK_CUR == int(SeekOrigin::Current) &&
                  SEEK_END == int(SeekOrigin::End));
    std::optional<SeekOrigin> from = ToSeekOrigin(origin);
    if (!from)
        return -1;
    return lseek(handle, static_cast<off_t>(offset), static_cast<int>(*from));
}

std::int64_t FileRead(int handle, void* buffer, std::int64_t count)
{
    if (count < 0 || (count > 0 && buffer == nullptr))
        return -1;
    if (count == 0)
        return 0;
    // One look-up: a pseudo-file's copy is read at once, under the lock;
    // any other file hands on the size its open found.
    MappableFile mappable{-1, false, 0, false};
    std::optional<std::int64_t> served =
        TheOpenFiles().With(handle, [&](FileRecord* file) -> std::optional<std::int64_t> {
            if (file == nullptr)
                return FailFile(FileFailure::NotReadable, EBADF);
            if (file->copy)
                return file->copy->Read(buffer, count);
            mappable = {file->stamp.size, file->sparse, file->fileSystem, file->lease >= 0};
            return std::nullopt;
        });
    if (served)
        return *served;

    std::int64_t mapped = FillFileBuffer(handle, mappable, buffer, count);
    if (mapped >= 0)
        return mapped;
    // What cannot be mapped is copied into memory, and never more than the
    // system can spare: the read fails instead.
    if (BytesToRead(handle, mappable.size, count) > ReadableMemoryLimit())
        return FailFile(FileFailure::TooLarge);

    std::int64_t copied = ReadInPieces(buffer, count, [handle](char* bytes, std::int64_t wanted) -> std::int64_t {
        ssize_t got;
        do
            got = read(handle, bytes, static_cast<std::size_t>(wanted));
        while (got < 0 && errno == EINTR);
        return got;
    });
    return copied >= 0 ? copied : FailFile(FileFailure::NotReadable, errno);
}

MappableFile MappableFileOf(int handle)
{
    return TheOpenFiles().With(handle, [](const FileRecord* file) -> MappableFile {
        if (file == nullptr || file->copy)
            return {-1, false, 0, false};
        return {file->stamp.size, file->sparse, file->fileSystem, file->lease >= 0, file->identity.device};
    });
}

std::int64_t FileSizeAtOpen(int handle)
{
    return TheOpenFiles().With(handle, [](const FileRecord* file) -> std::int64_t {
        if (file == nullptr)
            return -1;
        return file->copy ? static_cast<std::int64_t>(file->copy->content.size()) : file->stamp.size;
    });
}

bool FileUnchanged(int handle)
{
    FileStamp now {};
    return TheOpenFiles().With(handle, [&](const FileRecord* file) {
        // A pseudo-file's bytes are the copy taken at the open, which nothing
        // changes. A writer may change a file through a shared mapping
        // without moving its size or change time: its open broke the lease.
        return file != nullptr && (file->copy || (!ReadLeaseBroken(file->lease) && TakeFileStamp(handle, now) &&
                                                  SameStamp(file->stamp, now)));
    });
}

const std::atomic<bool>* FileChangeNotice(int handle)
{
    return TheOpenFiles().With(handle, [](const FileRecord* file) {
        return file != nullptr ? ReadLeaseBreakFlag(file->lease) : nullptr;
    });
}

void FileClose(int handle)
{
    // A handle the registry does not know is not this layer's to close (a
    // child's, whose copies closed at the fork, may name another file now).
    std::optional<int> lease = TheOpenFiles().Forget(handle);
    if (!lease)
        return;
    ReleaseReadLease(*lease);
    // Released on the open file itself, which a mapping, or a child forked
    // meanwhile, may keep open after this descriptor is closed.
    flock(handle, LOCK_UN);
    close(handle);
}

AnsiString TimeToStr(TDateTime time)
{
    std::tm local{};
    localtime_r(&time.seconds, &local);

    // The text and its code set both come from LC_TIME, which may differ
    // from the character type locale.
    const char* timeLocaleName = std::setlocale(LC_TIME, nullptr);
    locale_t timeLocale = newlocale(LC_CTYPE_MASK | LC_TIME_MASK, timeLocaleName ? timeLocaleName : "C", nullptr);
    if (timeLocale == nullptr)
        timeLocale = newlocale(LC_CTYPE_MASK | LC_TIME_MASK, "C", nullptr);

    char text[128];
    std::size_t length = strftime_l(text, sizeof text, "%X", &local, timeLocale);
    AnsiString result(std::string_view(text, length), nl_langinfo_l(CODESET, timeLocale));
    freelocale(timeLocale);
    return result;
}
