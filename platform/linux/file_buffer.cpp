#include "platform/file_buffer.h"
#include "platform/read_ahead.h"

#include "platform/internal/file_buffer_view.h"
#include "platform/linux/file_buffer_file_system.h"
#include "platform/linux/open_files.h"
#include "platform/linux/file_buffer_units.h"
#include "platform/linux/memory_limit.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <mutex>
#include <pthread.h>
#include <sys/mman.h>
#include <unistd.h>

namespace {

// Each live buffer's reserved length, which FreeFileBuffer unmaps whole, and
// how many of its bytes from the start map a file.
class FileBuffers {
public:
    void Add(void* buffer, std::size_t length)
    {
        std::lock_guard lock(mutex_);
        buffers_[buffer] = {length, 0};
    }

    void SetMapped(void* buffer, std::size_t mapped)
    {
        std::lock_guard lock(mutex_);
        auto found = buffers_.find(buffer);
        if (found != buffers_.end())
            found->second.mapped = mapped;
    }

    std::size_t MappedLengthOf(void* buffer)
    {
        std::lock_guard lock(mutex_);
        auto found = buffers_.find(buffer);
        return found == buffers_.end() ? 0 : found->second.mapped;
    }

    // The reserved length, or 0 when buffer is none of ours.
    std::size_t LengthOf(void* buffer)
    {
        std::lock_guard lock(mutex_);
        auto found = buffers_.find(buffer);
        return found == buffers_.end() ? 0 : found->second.reserved;
    }

    std::size_t Remove(void* buffer)
    {
        std::lock_guard lock(mutex_);
        auto found = buffers_.find(buffer);
        if (found == buffers_.end())
            return 0;
        std::size_t length = found->second.reserved;
        buffers_.erase(found);
        return length;
    }

    // A child forked while another thread held the mutex would find it held
    // forever.
    void LockForFork() { mutex_.lock(); }
    void UnlockAfterFork() { mutex_.unlock(); }

private:
    struct Lengths {
        std::size_t reserved;
        std::size_t mapped;
    };
    std::mutex mutex_;
    std::map<void*, Lengths> buffers_;
};

FileBuffers& TheFileBuffers()
{
    static FileBuffers buffers;
    static const bool forkHandled = pthread_atfork([] { buffers.LockForFork(); }, [] { buffers.UnlockAfterFork(); },
                                                   [] { buffers.UnlockAfterFork(); }) == 0;
    static_cast<void>(forkHandled);
    return buffers;
}

// Made before main, while the process has one thread: a child forked while
// another thread was making it would wait on its guard for ever.
[[maybe_unused]] const FileBuffers& fileBuffersMadeAtStart = TheFileBuffers();

// A first touch of a file not in the cache reads a whole read-around window
// around it (megabytes), which costs a comparison that ends in its first
// bytes far more than it needs. The first page is read ahead on its own,
// both files at once since both are mapped before either is looked at, and
// a fault there reads no further: as little as a plain read of the first
// block takes. Past it, faults read around as usual.
void LimitFirstRead(int handle, void* buffer, off_t position, std::size_t length)
{
    std::size_t first = std::min(length, PageSize()) & ~(PageSize() - 1);
    if (first == 0)
        return;
    AskToReadSoon(handle, static_cast<std::uint64_t>(position), first);
    madvise(buffer, first, MADV_RANDOM);
}

// Where data lies in the first unit of a sparse file's mapping, found
// before it is mapped; a dense file, by its blocks, costs no seek.
struct SparseStart {
    bool sparse = false;
    off_t dataFrom = 0;
    off_t dataTo = 0;
};

SparseStart SparseStartOf(int handle, bool sparse, off_t position, std::size_t length)
{
    SparseStart start;
    if (!sparse)
        return start;
    start.sparse = true;
    off_t unitEnd = position + static_cast<off_t>(std::min(length, HugeUnit));
    off_t data = lseek(handle, position, SEEK_DATA);
    off_t hole = data >= 0 ? lseek(handle, data, SEEK_HOLE) : -1;
    if (data >= 0 && data < unitEnd && hole > data) {
        start.dataFrom = data;
        start.dataTo = std::min(hole, unitEnd);
    }
    lseek(handle, position, SEEK_SET);
    return start;
}

// The scan looks at a sparse file's first bytes before it learns where the
// holes lie, and a fault reads a whole window around it (megabytes) into
// the cache, the holes near the start as pages of zeros. Its first unit is
// faulted a page at a time instead, with the data in it read ahead in one
// request; past it, the scan knows the holes and leaves them untouched.
void LimitSparseStartReadAround(int handle, void* buffer, const SparseStart& start, std::size_t length)
{
    std::size_t unit = std::min(length, HugeUnit) & ~(PageSize() - 1);
    if (!start.sparse || unit == 0)
        return;
    madvise(buffer, unit, MADV_RANDOM);
    if (start.dataTo > start.dataFrom)
        AskToReadSoon(handle, static_cast<std::uint64_t>(start.dataFrom),
                      static_cast<std::uint64_t>(start.dataTo - start.dataFrom));
}

// Each run of data mapped on its own is an area of its own in the process's
// map, of which the system allows some 65,000: past this many, the rest of
// the file's data is copied.
constexpr unsigned MostMappedRuns = MostHoles;

bool AllZeros(const char* bytes, std::size_t length)
{
    return length == 0 || (bytes[0] == 0 && std::memcmp(bytes, bytes + 1, length - 1) == 0);
}

// Reads the file's bytes from..to into the buffer (whose first byte is the
// file's byte at base), a page at a time, and keeps only the pages that
// are not all zeros: the others stay the buffer's untouched memory, which
// reads as zeros and takes none. A read of a hole takes no page for the
// file, where a fault would. Only whole pages of the buffer are written:
// the pages around may be mapped read-only.
class NonZeroCopier {
public:
    NonZeroCopier(int handle, char* buffer, off_t base) : handle_(handle), buffer_(buffer), base_(base) {}
    NonZeroCopier(const NonZeroCopier&) = delete;
    NonZeroCopier& operator=(const NonZeroCopier&) = delete;
    ~NonZeroCopier()
    {
        if (scratch_ != nullptr)
            munmap(scratch_, Piece);
    }

    bool Copy(off_t from, off_t to)
    {
        auto page = static_cast<off_t>(PageSize());
        from = (from + page - 1) / page * page;
        if (from >= to)
            return true;
        if (scratch_ == nullptr) {
            void* scratch = mmap(nullptr, Piece, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
            if (scratch == MAP_FAILED)
                return false;
            scratch_ = static_cast<char*>(scratch);
        }
        while (from < to) {
            auto wanted = static_cast<std::size_t>(std::min<off_t>(static_cast<off_t>(Piece), to - from));
            ssize_t got;
            do
                got = pread(handle_, scratch_, wanted, from);
            while (got < 0 && errno == EINTR);
            if (got < 0)
                return false;
            if (got == 0)
                return true;  // cut meanwhile: the stamp tells of it
            auto length = static_cast<std::size_t>(got);
            // The last page read whole only where it is the file's last.
            std::size_t whole = from + got == to ? length : length / PageSize() * PageSize();
            if (whole == 0)
                return true;
            for (std::size_t at = 0; at < whole; at += PageSize()) {
                std::size_t bytes = std::min(PageSize(), whole - at);
                if (!AllZeros(scratch_ + at, bytes)) {
                    std::memcpy(buffer_ + (from - base_) + at, scratch_ + at, bytes);
                    copied_ += bytes;
                }
            }
            from += static_cast<off_t>(whole);
        }
        return true;
    }

    // The bytes copied, which a release would lose.
    std::uint64_t Copied() const { return copied_; }

private:
    static constexpr std::size_t Piece = std::size_t{1} << 20;
    int handle_;
    char* buffer_;
    off_t base_;
    char* scratch_ = nullptr;
    std::uint64_t copied_ = 0;
};

// Maps only the runs of the file that hold data, found by seeking, and
// leaves its holes to the buffer's own memory, which reads as zeros: on a
// file system where a fault on a hole allocates, no hole is ever touched.
// Trusted holes (of a leased file, on a file system that keeps them) stay
// holes while the file is open: a writer breaks the lease. Others are read:
// a hole filled through a mapping made elsewhere would otherwise go unseen,
// and a file system that does not keep its holes may name data one.
// Returns false, with some of the buffer mapped, where a seek, a mapping or
// a read fails, or where the data to copy is more than memory can spare;
// copied tells whether bytes were copied rather than mapped.
bool MapDataOnly(int handle, bool holesTrusted, char* buffer, off_t position, std::size_t length, bool& copied)
{
    off_t end = position + static_cast<off_t>(length);
    auto page = static_cast<off_t>(PageSize());
    NonZeroCopier copier(handle, buffer, position);
    unsigned runs = 0;
    std::int64_t spare = -1;  // asked once, at the first run copied
    off_t at = position;
    while (at < end) {
        off_t data = lseek(handle, at, SEEK_DATA);
        if (data < 0 && errno != ENXIO)
            return false;
        data = data < 0 ? end : std::min(data, end);
        // Up to the page of the data, which its mapping shows.
        if (!holesTrusted && !copier.Copy(at, data >= end ? end : data / page * page))
            return false;
        if (data >= end)
            break;
        off_t hole = lseek(handle, data, SEEK_HOLE);
        if (hole <= data)
            return false;
        hole = std::min(hole, end);
        off_t from = data / page * page;
        if (++runs <= MostMappedRuns) {
            void* mapped = mmap(buffer + (from - position), static_cast<std::size_t>(hole - from), PROT_READ,
                                MAP_PRIVATE | MAP_FIXED, handle, from);
            if (mapped == MAP_FAILED)
                return false;
        } else {
            if (spare < 0)
                spare = ReadableMemoryLimit();
            if (static_cast<std::int64_t>(copier.Copied()) + (hole - from) > spare || !copier.Copy(from, hole))
                return false;
        }
        at = hole;
    }
    copied = copier.Copied() > 0;
    return true;
}

}  // namespace

void* AllocFileBuffer(std::int64_t size)
{
    if (size < 0 || static_cast<std::uint64_t>(size) > SIZE_MAX - PageSize())
        return nullptr;
    // Whole pages, at least one, so that even an empty file has an address.
    std::size_t length = (static_cast<std::size_t>(size) + PageSize()) & ~(PageSize() - 1);
    // Reserved, not committed: pages that a read never touches cost nothing.
    // A buffer of a huge unit or more starts on a unit's boundary: the slack
    // reserved for that is given back on both sides.
    std::size_t slack = length >= HugeUnit && length <= SIZE_MAX - HugeUnit ? HugeUnit : 0;
    void* reserved =
        mmap(nullptr, length + slack, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (reserved == MAP_FAILED)
        return nullptr;
    auto* start = static_cast<char*>(reserved);
    auto* buffer = start;
    if (slack > 0) {
        auto address = reinterpret_cast<std::uintptr_t>(start);
        buffer = start + ((HugeUnit - address % HugeUnit) % HugeUnit);
        if (buffer > start)
            munmap(start, static_cast<std::size_t>(buffer - start));
        std::size_t after = slack - static_cast<std::size_t>(buffer - start);
        if (after > 0)
            munmap(buffer + length, after);
    }
    TheFileBuffers().Add(buffer, length);
    return buffer;
}

void FreeFileBuffer(void* buffer)
{
    if (buffer == nullptr)
        return;
    std::size_t length = TheFileBuffers().Remove(buffer);
    if (length > 0)
        munmap(buffer, length);
}

// A fixed mapping replaces the reservation at once: FileRead maps into a
// buffer that is already held.
void* MapFileBufferAnywhere(int /*handle*/, std::int64_t /*size*/) { return nullptr; }

std::int64_t FillFileBuffer(int handle, const MappableFile& file, void* buffer, std::int64_t count)
{
    std::size_t reserved = TheFileBuffers().LengthOf(buffer);
    FileMapping mapping = FileMappingFor(file.fileSystem, file.sparse);
    if (file.size < 0 || reserved == 0 || static_cast<std::uint64_t>(count) >= reserved ||
        mapping == FileMapping::None)
        return -1;

    off_t position = lseek(handle, 0, SEEK_CUR);
    if (position < 0 || static_cast<std::size_t>(position) % PageSize() != 0)
        return -1;

    // No longer than the file: a page past its end would fault.
    std::int64_t available = file.size > position ? file.size - position : 0;
    std::int64_t length = count < available ? count : available;
    if (length == 0)
        return 0;
    auto bytes = static_cast<std::size_t>(length);
    SparseStart start = SparseStartOf(handle, file.sparse, position, bytes);
    bool mapped = false;
    bool copied = false;
    if (mapping == FileMapping::DataOnly) {
        bool holesTrusted = file.leased && KeepsHolesInTheKernel(file.fileSystem);
        mapped = MapDataOnly(handle, holesTrusted, static_cast<char*>(buffer), position, bytes, copied);
    } else {
        mapped = mmap(buffer, bytes, PROT_READ, MAP_PRIVATE | MAP_FIXED, handle, position) != MAP_FAILED;
    }
    if (!mapped || lseek(handle, position + length, SEEK_SET) < 0) {
        // Give the range back its writable pages so the caller can read instead.
        mmap(buffer, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE | MAP_FIXED, -1, 0);
        return -1;
    }
    // A child forked meanwhile would keep the file open through its copy of
    // the mapping, and with it the file's lock and lease should this
    // process end first.
    madvise(buffer, bytes, MADV_DONTFORK);
    // Copied bytes would come back as zeros once released: such a buffer
    // keeps its pages to the end.
    TheFileBuffers().SetMapped(buffer, copied ? 0 : bytes);
    LimitFirstRead(handle, buffer, position, bytes);
    LimitSparseStartReadAround(handle, buffer, start, bytes);
    return length;
}

void ReleaseScannedBytes(void* buffer, std::int64_t offset, std::int64_t length)
{
    std::size_t mapped = TheFileBuffers().MappedLengthOf(buffer);
    if (offset < 0 || length <= 0 || static_cast<std::uint64_t>(offset) >= mapped)
        return;
    // Only whole units: the rest of a unit covered in part may still be
    // scanned beside it, and its large mapping would have to be split. The
    // mapping's last unit may end short, at the file's end.
    auto begin = (static_cast<std::size_t>(offset) + HugeUnit - 1) / HugeUnit * HugeUnit;
    std::size_t end = std::min(mapped, static_cast<std::size_t>(offset) + static_cast<std::size_t>(length));
    end = end == mapped ? (end + PageSize() - 1) & ~(PageSize() - 1) : end / HugeUnit * HugeUnit;
    // Read-only mapped pages come back from the file when touched again.
    if (begin < end)
        madvise(static_cast<char*>(buffer) + begin, end - begin, MADV_DONTNEED);
}
