/*
 * Tells from a file system's magic number whether its files' sizes can be relied on, and from the
 * file's name whether reading it uses up what it holds. Such a file's length is known only by
 * reading to the end, which ReadPseudoFile does into a string. PseudoFileCopy answers seeks and
 * reads from memory, with a position of its own.
 */
#include "platform/linux/run_time_pseudo_file.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <linux/magic.h>
#include <unistd.h>

namespace {

// Kernel file systems that linux/magic.h leaves out.
constexpr unsigned long ConfigfsMagic = 0x62656570;
constexpr unsigned long MqueueMagic = 0x19800202;
constexpr unsigned long FuseControlMagic = 0x65735543;
constexpr unsigned long NfsdMagic = 0x6e667364;
constexpr unsigned long PidfsMagic = 0x50494446;

// Kernel file systems whose files' sizes are not their content.
constexpr unsigned long PseudoFileSystems[] = {
    PROC_SUPER_MAGIC, SYSFS_MAGIC,   CGROUP_SUPER_MAGIC, CGROUP2_SUPER_MAGIC, DEBUGFS_MAGIC, TRACEFS_MAGIC,
    SECURITYFS_MAGIC, ConfigfsMagic, BINFMTFS_MAGIC,     SELINUX_MAGIC,       SMACK_MAGIC,   BPF_FS_MAGIC,
    NSFS_MAGIC,       MqueueMagic,   FuseControlMagic,   NfsdMagic,           PidfsMagic,
};

// "/proc/kmsg" gives "kmsg"; a path without a slash comes back whole.
std::string LastComponent(const std::string& path)
{
    std::size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

bool IsPseudoFileSystem(unsigned long fileSystem)
{
    return std::find(std::begin(PseudoFileSystems), std::end(PseudoFileSystems), fileSystem) !=
           std::end(PseudoFileSystems);
}

// Only the last name is compared, so a symbolic link must be resolved first: its own name could
// hide a trace_pipe.
bool ReadingTakesDataAway(unsigned long fileSystem, const std::string& resolvedPath)
{
    std::string name = LastComponent(resolvedPath);
    switch (fileSystem) {
    case PROC_SUPER_MAGIC:
        return name == "kmsg";
    // Older kernels keep the tracing files in debugfs itself.
    case TRACEFS_MAGIC:
    case DEBUGFS_MAGIC:
        return name == "trace_pipe" || name == "trace_pipe_raw";
    default:
        return false;
    }
}

bool ReadPseudoFile(int descriptor, std::string& content)
{
    constexpr std::size_t Chunk = 64 * 1024;
    content.clear();
    for (;;) {
        std::size_t had = content.size();
        // Room for a whole chunk is added, then cut back to what arrived: a read of 100 bytes
        // leaves 100. A short read is not the end; only 0 is.
        content.resize(had + Chunk);
        ssize_t got = read(descriptor, content.data() + had, Chunk);
        if (got < 0 && errno == EINTR) {
            // Without this, the retry would append after a chunk of zeros.
            content.resize(had);
            continue;
        }
        if (got < 0) {
            content.clear();
            return false;
        }
        content.resize(had + static_cast<std::size_t>(got));
        if (got == 0)
            return true;
        // Content of exactly the limit still passes.
        if (static_cast<std::int64_t>(content.size()) > PseudoFileLimit) {
            content.clear();
            content.shrink_to_fit();
            return false;
        }
    }
}

std::int64_t PseudoFileCopy::Seek(std::int64_t offset, int origin)
{
    std::int64_t base = 0;
    switch (origin) {
    case 0: base = 0; break;
    case 1: base = position; break;
    case 2: base = static_cast<std::int64_t>(content.size()); break;
    default: return -1;
    }
    // Checked without adding, which could overflow: from base 10, -10 gives 0 and -11 is refused,
    // the position unchanged. Going past the end is allowed.
    if (offset < -base || offset > INT64_MAX - base)
        return -1;
    position = base + offset;
    return position;
}

std::int64_t PseudoFileCopy::Read(void* buffer, std::int64_t count)
{
    auto size = static_cast<std::int64_t>(content.size());
    // With 10 bytes held and the position at 8, a count of 5 gives 2; at or past the end, 0.
    std::int64_t length = position < size ? std::min(count, size - position) : 0;
    if (length > 0)
        std::memcpy(buffer, content.data() + position, static_cast<std::size_t>(length));
    position += length;
    return length;
}
