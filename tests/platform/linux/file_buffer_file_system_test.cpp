#include "platform/file_buffer.h"
#include "platform/linux/file_buffer_file_system.h"
#include "platform/run_time.h"

#include "tests/private_tmpfs.h"
#include "tests/temp_dir.h"

#include <gtest/gtest.h>
#include <linux/magic.h>
#include <sys/statfs.h>

#include <cstdint>
#include <string>

namespace {

constexpr unsigned long FuseMagic = 0x65735546;
constexpr unsigned long NfsMagic = 0x6969;
constexpr unsigned long Smb2Magic = 0xFE534D42;
constexpr unsigned long CephMagic = 0x00c36400;

TEST(KeepsHolesInTheKernel, TrustsOnlyFileSystemsKnownToKeepThem)
{
    const struct {
        const char* name;
        unsigned long fileSystem;
        bool trusted;
    } cases[] = {
        {"ext2, ext3 and ext4", EXT4_SUPER_MAGIC, true},
        {"xfs", XFS_SUPER_MAGIC, true},
        {"btrfs", BTRFS_SUPER_MAGIC, true},
        {"tmpfs", TMPFS_MAGIC, true},
        {"f2fs", F2FS_SUPER_MAGIC, true},
        {"FUSE, served by a program", FuseMagic, false},
        {"NFS", NfsMagic, false},
        {"SMB", Smb2Magic, false},
        {"CIFS", CIFS_SUPER_MAGIC, false},
        {"Ceph", CephMagic, false},
        {"a union over some other", OVERLAYFS_SUPER_MAGIC, false},
        {"not told (statfs failed)", 0, false},
        {"unknown", 0x12345678, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(KeepsHolesInTheKernel(c.fileSystem), c.trusted) << c.name;
}

TEST(FileMappingFor, MapsHolesOnlyWhereTouchingThemTakesNoMemory)
{
    const struct {
        const char* name;
        unsigned long fileSystem;
        bool sparse;
        FileMapping mapping;
    } cases[] = {
        {"ext4, sparse", EXT4_SUPER_MAGIC, true, FileMapping::Whole},
        {"tmpfs, dense", TMPFS_MAGIC, false, FileMapping::Whole},
        {"tmpfs, sparse", TMPFS_MAGIC, true, FileMapping::DataOnly},
        {"a union, sparse", OVERLAYFS_SUPER_MAGIC, true, FileMapping::DataOnly},
        {"a union, dense", OVERLAYFS_SUPER_MAGIC, false, FileMapping::Whole},
        {"hugetlbfs", HUGETLBFS_MAGIC, false, FileMapping::None},
        {"FUSE, sparse", FuseMagic, true, FileMapping::Whole},
    };
    for (const auto& c : cases)
        EXPECT_EQ(FileMappingFor(c.fileSystem, c.sparse), c.mapping) << c.name;
}

// The files' own file systems, seen through FileOpen: the holes of a disk
// file and of a tmpfs file are still found.
TEST(FileHoles, FindsTheHolesOfTrustedFileSystems)
{
    TempDir disk;
    PrivateTmpfs memory(std::uint64_t{64} << 20);
    const struct {
        const char* name;
        const TempDir* folder;
    } cases[] = {
        {"the temporary folder", &disk},
        {"a tmpfs", memory.Mounted() ? &memory.Folder() : nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.folder == nullptr) {
            std::printf("skipped %s: %s\n", c.name, memory.Why().c_str());
            continue;
        }
        struct statfs status {};
        ASSERT_EQ(statfs(c.folder->Path(".").c_str(), &status), 0);
        if (!KeepsHolesInTheKernel(static_cast<unsigned long>(status.f_type))) {
            std::printf("skipped %s: its file system is not one that keeps holes\n", c.name);
            continue;
        }
        std::string sparse = c.folder->WriteSparse("sparse", std::int64_t{16} << 20, {{5, 'x'}});
        int handle = FileOpen(AnsiString::FromUtf8(sparse), fmOpenRead);
        ASSERT_GE(handle, 0);
        EXPECT_EQ(FileHoles(handle, 1 << 20).size(), 1u);
        FileClose(handle);
    }
}

}  // namespace
