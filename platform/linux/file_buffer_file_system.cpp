#include "platform/linux/file_buffer_file_system.h"

#include <algorithm>
#include <iterator>
#include <linux/magic.h>

namespace {

// Not in every linux/magic.h yet.
constexpr unsigned long BcachefsMagic = 0xca451a4e;

// Disk and memory file systems whose holes the kernel keeps in its own
// records of the file's blocks or pages. ext2, ext3 and ext4 share a type.
constexpr unsigned long HoleKeepingFileSystems[] = {
    EXT4_SUPER_MAGIC, XFS_SUPER_MAGIC, BTRFS_SUPER_MAGIC, TMPFS_MAGIC, F2FS_SUPER_MAGIC, BcachefsMagic,
};

}  // namespace

bool KeepsHolesInTheKernel(unsigned long fileSystem)
{
    return std::find(std::begin(HoleKeepingFileSystems), std::end(HoleKeepingFileSystems), fileSystem) !=
           std::end(HoleKeepingFileSystems);
}

bool SharesExtents(unsigned long fileSystem)
{
    return fileSystem == XFS_SUPER_MAGIC || fileSystem == BTRFS_SUPER_MAGIC;
}

bool MapsWritesBeforeTheirPagesAreClean(unsigned long fileSystem) { return fileSystem == XFS_SUPER_MAGIC; }

FileMapping FileMappingFor(unsigned long fileSystem, bool sparse)
{
    switch (fileSystem) {
    case HUGETLBFS_MAGIC:
        return FileMapping::None;
    // tmpfs allocates on a fault where a read gives the zero page; a union
    // maps the file of the file system under it, which may be a tmpfs.
    case TMPFS_MAGIC:
    case OVERLAYFS_SUPER_MAGIC:
        return sparse ? FileMapping::DataOnly : FileMapping::Whole;
    default:
        return FileMapping::Whole;
    }
}
