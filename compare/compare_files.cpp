#include "compare/compare_files.h"

#include "compare/scan_differences.h"
#include "platform/file_buffer.h"
#include "platform/file_functions.h"
#include "platform/mapped_read_guard.h"
#include "platform/number_format.h"
#include "texts/texts.h"

#include <cstdint>
#include <span>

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
    std::span<const unsigned char> Bytes() const
    {
        return {static_cast<const unsigned char*>(buffer_), static_cast<std::size_t>(size_)};
    }

private:
    int handle_ = -1;
    std::int64_t size_ = 0;
    void* buffer_ = nullptr;
};

}  // namespace

void CompareFileContents(const AnsiString& firstPath, const AnsiString& secondPath, TStrings& report)
{
    // Both files are opened, and so held exclusively, before either is read.
    OpenedFile first;
    OpenedFile second;
    if (!first.Open(firstPath) || !second.Open(secondPath))
        return;
    if (!first.ReadWhole() || !second.ReadWhole())
        return;

    bool sizesDiffer = first.Size() != second.Size();
    ScanResult scan{};
    auto scanBoth = [&] { scan = ScanDifferences(first.Bytes(), second.Bytes()); };

    // The mapped bytes are read from the files during the scan, so the files
    // stay open and exclusive until it has ended.
    const MemoryRange buffers[] = {{first.Bytes().data(), first.Bytes().size()},
                                   {second.Bytes().data(), second.Bytes().size()}};
    bool completed = RunGuarded(buffers, scanBoth);
    // A report describes only bytes the files held: one that changed
    // meanwhile may have been read half before and half after.
    bool unchanged = first.Unchanged() && second.Unchanged();
    first.Release();
    second.Release();
    if (!completed || !unchanged)
        return;  // a file shrank, failed or changed while it was read

    if (sizesDiffer)
        report.Add(Messages[9]);
    for (unsigned i = 0; i < scan.count; ++i) {
        const Difference& difference = scan.differences[i];
        report.Add(Messages[4] + IntToStr(difference.offset) + Messages[5] + IntToStr(std::int32_t{difference.first}) +
                   " <-> " + IntToStr(std::int32_t{difference.second}));
    }
    if (scan.more)
        report.Add(Messages[6] + IntToStr(static_cast<std::int32_t>(scan.count)) + Messages[7]);
    if (!sizesDiffer && scan.count == 0)
        report.Add(Messages[8]);
}
