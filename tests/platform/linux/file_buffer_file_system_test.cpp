/*
 * Checks how holes of sparse files are treated, depending on the file system under them. Two table
 * tests feed bare file system numbers to KeepsHolesInTheKernel and FileMappingFor, so none of
 * those systems need be mounted. The other two use real files: one looks for a hole through
 * FileOpen and FileHoles, the other writes alternating data and holes to a private tmpfs, reads
 * them with FileRead and compares the memory used before and after.
 */
#include "platform/file_buffer.h"
#include "platform/linux/file_buffer_file_system.h"
#include "platform/run_time.h"

#include "tests/other_process.h"
#include "tests/private_tmpfs.h"
#include "tests/temp_dir.h"

#include <cstring>
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <cstdint>
#include <string>

namespace {

constexpr unsigned long FuseMagic = 0x65735546;
constexpr unsigned long NfsMagic = 0x6969;
constexpr unsigned long Smb2Magic = 0xFE534D42;
constexpr unsigned long CephMagic = 0x00c36400;

TEST(KeepsHolesInTheKernel, TrustsOnlyFileSystemsKnownToKeepThem)
{
    // Whatever is not known to keep holes is refused, so a failed statfs and an unknown number
    // both come out false.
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

// Touching a hole through a mapping makes a tmpfs allocate a page for it, so there only the data
// is mapped. Trust in holes is a separate question: FUSE is refused above, yet its sparse file is
// mapped whole.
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
        {"a union, which may be over a tmpfs, sparse", OVERLAYFS_SUPER_MAGIC, true, FileMapping::DataOnly},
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
        // A case that cannot run is printed and passed over, as GTEST_SKIP would leave the whole
        // test and drop the cases after it.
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
        // The byte at offset 5 makes the first block data and leaves the rest one hole. With
        // 4096-byte blocks it runs from 4096 to 16777216, well over the mebibyte asked for below.
        std::string sparse = c.folder->WriteSparse("sparse", std::int64_t{16} << 20, {{5, 'x'}});
        int handle = FileOpen(AnsiString::FromUtf8(sparse), fmOpenRead);
        ASSERT_GE(handle, 0);
        EXPECT_EQ(FileHoles(handle, 1 << 20).size(), 1u);
        FileClose(handle);
    }
}

// A file of runs of data, a page each, one every other page, and a last
// page that is part hole and ends the file.
std::string WriteRuns(const TempDir& dir, const std::string& name, unsigned runs)
{
    std::string path = dir.Path(name);
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    std::string page(4096, '\0');
    for (unsigned run = 0; run < runs; ++run) {
        // Values run from 1 to 251, never 0, so data cannot pass for a hole, and each run is
        // shifted by 7, so neighbouring runs differ. Run 2 at i = 240 gives 1 + 254 % 251 = 4.
        for (std::size_t i = 0; i < page.size(); ++i)
            page[i] = static_cast<char>(1 + (run * 7 + i) % 251);
        if (pwrite(fd, page.data(), page.size(), off_t{run} * 8192) != static_cast<ssize_t>(page.size()))
            ADD_FAILURE() << "cannot write " << path;
    }
    // Growing the file writes no data, so all after the last run is hole. Five runs end at 4 *
    // 8192 + 4096 = 36864 and the size is 45960, 904 bytes into the last page.
    if (ftruncate(fd, off_t{runs} * 8192 + 5000) != 0)
        ADD_FAILURE() << "cannot size " << path;
    close(fd);
    return path;
}

// Uses pread and no mapping, since reading a tmpfs hole this way allocates no page. A short or
// failed read gives an empty string, which the caller asserts against.
std::string ReadWithPread(const std::string& path)
{
    int fd = open(path.c_str(), O_RDONLY);
    struct stat status {};
    fstat(fd, &status);
    std::string bytes(static_cast<std::size_t>(status.st_size), '\0');
    ssize_t got = pread(fd, bytes.data(), bytes.size(), 0);
    close(fd);
    return got == status.st_size ? bytes : std::string();
}

// Whether FileRead fills a file buffer with the file's bytes.
bool BufferHoldsTheFile(const std::string& path, const std::string& bytes)
{
    int handle = FileOpen(AnsiString::FromUtf8(path), fmOpenRead);
    if (handle < 0)
        return false;
    auto size = static_cast<std::int64_t>(bytes.size());
    void* buffer = AllocFileBuffer(size);
    bool same = buffer != nullptr && FileRead(handle, buffer, size) == size &&
                std::memcmp(buffer, bytes.data(), bytes.size()) == 0;
    FreeFileBuffer(buffer);
    FileClose(handle);
    return same;
}

std::int64_t BlocksOf(const std::string& path)
{
    struct stat status {};
    return stat(path.c_str(), &status) == 0 ? static_cast<std::int64_t>(status.st_blocks) : -1;
}

// A tmpfs file read into a file buffer: its bytes, and no page of the tmpfs
// taken for its holes, with a few runs of data, which are mapped; with more
// than are mapped apart, the rest copied; and held without a lease, the
// holes read.
TEST(FileRead, FillsABufferFromATmpfsFileWithoutTouchingItsHoles)
{
    PrivateTmpfs memory(std::uint64_t{128} << 20);
    if (!memory.Mounted())
        GTEST_SKIP() << memory.Why();
    // A file of n runs has n holes, one after each run.
    const struct {
        const char* name;
        unsigned runs;
        bool asAnotherUser;
    } cases[] = {
        {"a few runs, leased", 5, false},
        {"more runs than are mapped apart", MostHoles + 3, false},
        {"a few runs, held without a lease", 5, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.asAnotherUser && geteuid() != 0) {
            std::printf("skipped %s: only root can read as a user who owns no file\n", c.name);
            continue;
        }
        std::string path = WriteRuns(memory.Folder(), c.name, c.runs);
        std::string bytes = ReadWithPread(path);
        ASSERT_FALSE(bytes.empty());
        // Both counts are taken after the expected bytes were read, so a later rise can only come
        // from filling the buffer.
        std::int64_t blocks = BlocksOf(path);
        std::int64_t used = memory.UsedBytes();
        bool same = c.asAnotherUser ? InAnotherProcess([&] {
            constexpr uid_t Nobody = 65534;
            // Groups go first, as changing them needs the root rights that setuid drops for good.
            // The file then belongs to another user, to whom the kernel grants no lease.
            return setgroups(0, nullptr) == 0 && setgid(Nobody) == 0 && setuid(Nobody) == 0 &&
                   BufferHoldsTheFile(path, bytes);
        })
                                    : BufferHoldsTheFile(path, bytes);
        EXPECT_TRUE(same);
        // A page allocated for a hole outlives the buffer, so it would still show here: 4096 bytes
        // add 8 to st_blocks, which counts units of 512.
        EXPECT_EQ(BlocksOf(path), blocks);
        EXPECT_EQ(memory.UsedBytes(), used);
    }
}

}  // namespace
