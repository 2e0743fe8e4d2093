#pragma once

#include <sys/types.h>
#include <unistd.h>

// Seeks on an open file whose position the caller still counts on (its
// reads go on from there): the first seek notes the position, and the
// guard puts it back as it ends. A guard that never seeks asks nothing.
class KeptFilePosition {
public:
    explicit KeptFilePosition(int descriptor) : descriptor_(descriptor) {}
    KeptFilePosition(const KeptFilePosition&) = delete;
    KeptFilePosition& operator=(const KeptFilePosition&) = delete;
    ~KeptFilePosition()
    {
        if (kept_ >= 0)
            lseek(descriptor_, kept_, SEEK_SET);
    }

    // As lseek, on the guarded file.
    off_t Seek(off_t offset, int whence)
    {
        if (!noted_) {
            kept_ = lseek(descriptor_, 0, SEEK_CUR);
            noted_ = true;
        }
        return lseek(descriptor_, offset, whence);
    }

private:
    int descriptor_;
    off_t kept_ = -1;
    bool noted_ = false;
};
