#pragma once

#include "tests/loop_device.h"
#include "tests/temp_dir.h"

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <sys/mount.h>

// A file system of its own, made on a sparse backing file in a loop device
// and mounted over a temporary folder, unmounted and detached at the end.
// Needs root, the file system's mkfs and its kernel module: Why() says
// which was missing, for the skip message.
class LoopFileSystem {
public:
    // type is the name mount knows it by ("xfs", "btrfs"); mkfs the command
    // that makes it, given the device's path after it; options go to mount.
    LoopFileSystem(const std::string& type, const std::string& mkfs, const std::string& options = "",
                   std::uint64_t size = std::uint64_t{1} << 30)
    {
        std::string backing = store_.Path("backing");
        std::filesystem::resize_file(TempDir::FromUtf8(store_.WriteSparse("backing", 0, {})), size);
        device_ = std::make_unique<LoopDevice>(backing);
        if (device_->Path().empty()) {
            why_ = device_->Why();
            return;
        }
        if (std::system((mkfs + " " + device_->Path() + " >/dev/null 2>&1").c_str()) != 0) {
            why_ = "no " + type + " could be made (" + mkfs + ")";
            return;
        }
        if (mount(device_->Path().c_str(), folder_.Path(".").c_str(), type.c_str(), 0, options.c_str()) != 0) {
            why_ = "no " + type + " could be mounted (its module is missing?)";
            return;
        }
        mounted_ = true;
    }
    LoopFileSystem(const LoopFileSystem&) = delete;
    LoopFileSystem& operator=(const LoopFileSystem&) = delete;
    ~LoopFileSystem()
    {
        if (mounted_)
            umount2(folder_.Path(".").c_str(), 0);
    }

    bool Mounted() const { return mounted_; }
    const std::string& Why() const { return why_; }
    std::string Path(const std::string& name) const { return folder_.Path(name); }

private:
    // Declared first, so that the folder is unmounted before the device
    // under it is detached and its backing file removed.
    TempDir store_;
    std::unique_ptr<LoopDevice> device_;
    TempDir folder_;
    std::string why_;
    bool mounted_ = false;
};
