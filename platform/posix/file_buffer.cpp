#include "platform/file_buffer.h"

#include <map>
#include <mutex>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

std::size_t PageSize()
{
    static const auto size = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    return size;
}

// Each live buffer's reserved length, which FreeFileBuffer unmaps whole.
class FileBuffers {
public:
    void Add(void* buffer, std::size_t length)
    {
        std::lock_guard lock(mutex_);
        buffers_[buffer] = length;
    }

    // The reserved length, or 0 when buffer is none of ours.
    std::size_t LengthOf(void* buffer)
    {
        std::lock_guard lock(mutex_);
        auto found = buffers_.find(buffer);
        return found == buffers_.end() ? 0 : found->second;
    }

    std::size_t Remove(void* buffer)
    {
        std::lock_guard lock(mutex_);
        auto found = buffers_.find(buffer);
        if (found == buffers_.end())
            return 0;
        std::size_t length = found->second;
        buffers_.erase(found);
        return length;
    }

private:
    std::mutex mutex_;
    std::map<void*, std::size_t> buffers_;
};

FileBuffers& TheFileBuffers()
{
    static FileBuffers buffers;
    return buffers;
}

}  // namespace

void* AllocFileBuffer(std::int64_t size)
{
    if (size < 0 || static_cast<std::uint64_t>(size) > SIZE_MAX - PageSize())
        return nullptr;
    // Whole pages, at least one, so that even an empty file has an address.
    std::size_t length = (static_cast<std::size_t>(size) + PageSize()) & ~(PageSize() - 1);
    // Reserved, not committed: pages that a read never touches cost nothing.
    void* buffer = mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (buffer == MAP_FAILED)
        return nullptr;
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

std::int64_t MapFileIntoBuffer(int handle, void* buffer, std::int64_t count)
{
    std::size_t reserved = TheFileBuffers().LengthOf(buffer);
    if (reserved == 0 || static_cast<std::uint64_t>(count) >= reserved)
        return -1;

    struct stat status {};
    if (fstat(handle, &status) != 0 || !(S_ISREG(status.st_mode) || S_ISBLK(status.st_mode)))
        return -1;
    off_t position = lseek(handle, 0, SEEK_CUR);
    if (position < 0 || static_cast<std::size_t>(position) % PageSize() != 0)
        return -1;
    // A block device's size is its end seek: its st_size is 0.
    off_t size = status.st_size;
    if (S_ISBLK(status.st_mode) &&
        ((size = lseek(handle, 0, SEEK_END)) < 0 || lseek(handle, position, SEEK_SET) != position))
        return -1;

    // No longer than the file: a page past its end would fault.
    std::int64_t available = size > position ? size - position : 0;
    std::int64_t length = count < available ? count : available;
    if (length == 0)
        return 0;
    auto bytes = static_cast<std::size_t>(length);
    void* mapped = mmap(buffer, bytes, PROT_READ, MAP_PRIVATE | MAP_FIXED, handle, position);
    if (mapped == MAP_FAILED || lseek(handle, position + length, SEEK_SET) < 0) {
        // Give the range back its writable pages so the caller can read instead.
        mmap(buffer, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE | MAP_FIXED, -1, 0);
        return -1;
    }
    return length;
}
