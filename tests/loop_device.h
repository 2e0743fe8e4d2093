#pragma once

#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

// A loop device over a backing file, detached again at the end. Making one
// needs root and losetup; Path() is empty when it could not be made, and
// Why() says why, for the skip message.
class LoopDevice {
public:
    explicit LoopDevice(const std::string& backingFile)
    {
        if (geteuid() != 0) {
            why_ = "loop devices need root";
            return;
        }
        std::string command = "losetup --find --show '" + backingFile + "' 2>&1";
        FILE* output = popen(command.c_str(), "r");
        if (output == nullptr) {
            why_ = "losetup cannot be run";
            return;
        }
        char line[256] = {};
        std::string said = std::fgets(line, sizeof line, output) != nullptr ? line : "";
        int status = pclose(output);
        if (!said.empty() && said.back() == '\n')
            said.pop_back();
        if (status != 0 || said.compare(0, 5, "/dev/") != 0) {
            why_ = "losetup failed: " + said;
            return;
        }
        path_ = said;
    }
    LoopDevice(const LoopDevice&) = delete;
    LoopDevice& operator=(const LoopDevice&) = delete;
    ~LoopDevice()
    {
        if (!path_.empty()) {
            int detached = std::system(("losetup --detach " + path_).c_str());
            static_cast<void>(detached);
        }
    }

    const std::string& Path() const { return path_; }
    const std::string& Why() const { return why_; }

    // Makes the device take the backing file's new size.
    bool Refresh() const { return std::system(("losetup --set-capacity " + path_).c_str()) == 0; }

private:
    std::string path_;
    std::string why_;
};
