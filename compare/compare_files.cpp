#include "compare/compare_files.h"

#include "compare/first_difference.h"
#include "platform/file_buffer.h"
#include "platform/file_functions.h"
#include "platform/mapped_read_guard.h"
#include "platform/number_format.h"
#include "texts/texts.h"

#include <algorithm>
#include <cstdint>

namespace {

// One file held open, with its whole content in a buffer.
class OpenedFile {
public:
    OpenedFile() = default;
    OpenedFile(const OpenedFile&) = delete;
    OpenedFile& operator=(const OpenedFile&) = delete;
    ~OpenedFile() { Release(); }

    bool Open(const AnsiString& path)
    {
        handle_ = FileOpen(path, fmOpenRead);
        return handle_ >= 0;
    }

    bool ReadWhole()
    {
        size_ = FileSeek(handle_, 0, 2);
        if (size_ < 0 || FileSeek(handle_, 0, 0) != 0)
            return false;
        buffer_ = AllocFileBuffer(size_);
        return buffer_ != nullptr && FileRead(handle_, buffer_, size_) == size_;
    }

    void Release()
    {
        if (handle_ >= 0)
            FileClose(handle_);
        handle_ = -1;
        FreeFileBuffer(buffer_);
        buffer_ = nullptr;
    }

    bool Unchanged() const { return FileUnchanged(handle_); }
    std::int64_t Size() const { return size_; }
    const unsigned char* Bytes() const { return static_cast<const unsigned char*>(buffer_); }

private:
    int handle_ = -1;
    std::int64_t size_ = 0;
    void* buffer_ = nullptr;
};

struct Difference {
    std::uint64_t offset;
    unsigned char first;
    unsigned char second;
};

// What the scan found, in plain data: the scan may be left by a jump.
struct Scan {
    const unsigned char* first;
    const unsigned char* second;
    std::uint64_t commonLength;
    Difference differences[DifferenceLimit];
    unsigned differenceCount;
    bool stoppedAtLimit;
};

void RunScan(void* context)
{
    Scan& scan = *static_cast<Scan*>(context);
    std::uint64_t position = 0;
    while ((position = FirstDifference(scan.first, scan.second, position, scan.commonLength)) < scan.commonLength) {
        if (scan.differenceCount == DifferenceLimit) {
            scan.stoppedAtLimit = true;
            return;
        }
        scan.differences[scan.differenceCount++] = {position, scan.first[position], scan.second[position]};
        ++position;
    }
}

}  // namespace

void CompareFiles(const AnsiString& firstPath, const AnsiString& secondPath, TStrings& report)
{
    // Both files are opened, and so held exclusively, before either is read.
    OpenedFile first;
    OpenedFile second;
    if (!first.Open(firstPath) || !second.Open(secondPath))
        return;
    if (!first.ReadWhole() || !second.ReadWhole())
        return;

    bool sizesDiffer = first.Size() != second.Size();
    Scan scan{};
    scan.first = first.Bytes();
    scan.second = second.Bytes();
    scan.commonLength = static_cast<std::uint64_t>(sizesDiffer ? std::min(first.Size(), second.Size()) : first.Size());

    // The mapped bytes are read from the files during the scan, so the files
    // stay open and exclusive until it has ended.
    const MemoryRange buffers[] = {{first.Bytes(), static_cast<std::size_t>(first.Size())},
                                   {second.Bytes(), static_cast<std::size_t>(second.Size())}};
    bool completed = RunGuarded(buffers, 2, RunScan, &scan);
    // A report describes only bytes the files held: one that changed
    // meanwhile may have been read half before and half after.
    bool unchanged = first.Unchanged() && second.Unchanged();
    first.Release();
    second.Release();
    if (!completed || !unchanged)
        return;  // a file shrank, failed or changed while it was read

    if (sizesDiffer)
        report.Add(Messages[9]);
    for (unsigned i = 0; i < scan.differenceCount; ++i) {
        const Difference& difference = scan.differences[i];
        report.Add(Messages[4] + IntToStr(difference.offset) + Messages[5] + IntToStr(std::int32_t{difference.first}) +
                   " <-> " + IntToStr(std::int32_t{difference.second}));
    }
    if (scan.stoppedAtLimit)
        report.Add(Messages[6] + IntToStr(static_cast<std::int32_t>(scan.differenceCount)) + Messages[7]);
    if (!sizesDiffer && scan.differenceCount == 0)
        report.Add(Messages[8]);
}
