#pragma once

#include "tests/temp_dir.h"

#include <cstdint>
#include <filesystem>
#include <string>
#include <sys/mount.h>
#include <sys/statfs.h>

// A tmpfs of a fixed size of its own, mounted over a temporary folder and
// unmounted at the end, so that what a test takes from it is counted apart
// from any other program's. Mounting needs root (CAP_SYS_ADMIN): Why() says
// why it could not be had, for the skip message.
class PrivateTmpfs {
public:
    explicit PrivateTmpfs(std::uint64_t size)
    {
        std::string options = "size=" + std::to_string(size) + ",mode=0755";
        if (mount("comparer-test", folder_.Path(".").c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) != 0)
            why_ = "no tmpfs could be mounted (needs root)";
        else
            mounted_ = true;
    }
    PrivateTmpfs(const PrivateTmpfs&) = delete;
    PrivateTmpfs& operator=(const PrivateTmpfs&) = delete;
    ~PrivateTmpfs()
    {
        if (mounted_)
            umount2(folder_.Path(".").c_str(), MNT_DETACH);
    }

    bool Mounted() const { return mounted_; }
    const std::string& Why() const { return why_; }
    const TempDir& Folder() const { return folder_; }

    // The bytes its files take, as its own counts say.
    std::int64_t UsedBytes() const
    {
        struct statfs status {};
        if (statfs(folder_.Path(".").c_str(), &status) != 0)
            return -1;
        return static_cast<std::int64_t>((status.f_blocks - status.f_bfree) * status.f_bsize);
    }

private:
    TempDir folder_;
    std::string why_;
    bool mounted_ = false;
};

// A union file system (overlay) whose upper layer lies in folder, so that
// the files written through Path() are kept there. Mounting needs root:
// Path() is empty when it could not be mounted.
class UnionMount {
public:
    explicit UnionMount(const TempDir& folder)
    {
        for (const char* part : {"lower", "upper", "work", "union"})
            std::filesystem::create_directory(TempDir::FromUtf8(folder.Path(part)));
        std::string options = "lowerdir=" + folder.Path("lower") + ",upperdir=" + folder.Path("upper") +
                              ",workdir=" + folder.Path("work");
        if (mount("comparer-test", folder.Path("union").c_str(), "overlay", 0, options.c_str()) == 0)
            path_ = folder.Path("union");
    }
    UnionMount(const UnionMount&) = delete;
    UnionMount& operator=(const UnionMount&) = delete;
    ~UnionMount()
    {
        if (!path_.empty())
            umount2(path_.c_str(), MNT_DETACH);
    }

    const std::string& Path() const { return path_; }

private:
    std::string path_;
};
