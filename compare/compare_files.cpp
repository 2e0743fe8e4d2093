#include "compare/compare_files.h"

#include "compare/parallel_scan.h"
#include "platform/file_buffer.h"
#include "platform/read_ahead.h"
#include "platform/run_time.h"
#include "platform/threads.h"
#include "texts/texts.h"

#include <algorithm>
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

    // Verdict when the whole content is in the buffer, or why it is not.
    CompareEnd ReadWhole(FileError& error)
    {
        size_ = FileSeek(handle_, 0, 2);
        if (size_ < 0 || FileSeek(handle_, 0, 0) != 0) {
            error = FileError{FileFailure::NotReadable, 0};
            return CompareEnd::FileFailed;
        }
        FileBufferShortfall shortfall = FileBufferShortfall::None;
        buffer_ = LoadFileBuffer(handle_, size_, &shortfall);
        switch (shortfall) {
        case FileBufferShortfall::None:
            return CompareEnd::Verdict;
        case FileBufferShortfall::NoMemory:
            error = FileError{FileFailure::TooLarge, 0};
            return CompareEnd::FileFailed;
        case FileBufferShortfall::ReadFailed:
            error = LastFileError();
            return CompareEnd::FileFailed;
        case FileBufferShortfall::FileShorter:
            break;
        }
        // Shorter than its open found it: cut meanwhile.
        return CompareEnd::Changed;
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
    int Handle() const { return handle_; }
    void* Buffer() const { return buffer_; }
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

// Chunks of 4 MiB, each two whole 2 MiB units of both buffers.
constexpr std::uint64_t ChunkLength = std::uint64_t{4} << 20;

// What the calling thread scans alone before asking how to share the rest
// out: enough for a pair that differs in its first bytes to end with no
// thread started and nothing asked, and little enough that the threads
// start early.
constexpr std::uint64_t FirstStretch = 64 * 1024;

// What the scan looks at before it asks for the rest of the first stretch
// from disk: a pair that differs in its first bytes waits for no more than
// the first page, which the file layer reads on its own, and asks for
// nothing. Past it, the rest is asked for in both files at once, before
// either is waited for: left to faults, the first one past the first page
// read 8 MiB around itself and waited for all of it, one file after the
// other (a cold 16 MiB pair took 2.0x two cat so, 1.3x with the rest
// asked for, in interleaved runs).
constexpr std::uint64_t FirstLook = 4096;

// Below this, a pair is scanned on threads without asking the cache: the
// answer costs less than the rest of such a scan only for longer pairs.
constexpr std::uint64_t AskTheCacheFrom = std::uint64_t{16} << 20;

// Scanned parts are given back in pieces of two chunks, from pairs of at
// least two pieces: a shorter pair would give back all its mappings in one
// piece at its end, which unmapping them does anyway. Small pieces keep the
// unmapping spread over the threads while they scan (larger ones, up to
// 256 MiB, left more of it to one thread at the end).
constexpr std::uint64_t ReleaseSpan = 2 * ChunkLength;
constexpr std::uint64_t ReleaseFrom = 2 * ReleaseSpan;

// Read once for the process: the count reads the control group's files,
// which costs a short comparison more than its scan, and the processors a
// program may run on seldom change while it runs.
// Without a lock or a guard, which a child forked meanwhile would find held:
// two threads may both count.
unsigned ProcessorsToShareWith()
{
    static std::atomic<unsigned> processors{0};
    unsigned counted = processors.load(std::memory_order_relaxed);
    if (counted == 0) {
        counted = UsableProcessorCount();
        processors.store(counted, std::memory_order_relaxed);
    }
    return counted;
}

// Files read from disk are read into the cache by a reader per file, as a
// plain sequential read reads them, and scanned behind the readers by two
// threads that claim the next chunk free (one fell behind on large pairs,
// more gained nothing): a fault reads a window around itself and waits for
// all of it, where a plain read has the system read on ahead of it while
// it goes. Where no reader can start, or a file has holes, a few threads
// each stream a contiguous part of both files instead (four kept up with
// the disk where two fell short on large pairs, and many faulting at once
// slow it down). Cached files are scanned on every core, one thread for
// each chunk at most.
constexpr unsigned ThreadsBehindReaders = 2;
constexpr unsigned ThreadsStreamingParts = 4;

ParallelScanOptions ScanOptionsFor(const OpenedFile& first, const OpenedFile& second,
                                   std::span<const MemoryRange> buffers, const std::atomic<bool>* stopRequested,
                                   FileReadAhead& firstAhead, FileReadAhead& secondAhead, CompareProgress* progress)
{
    ParallelScanOptions options;
    options.guarded = buffers;
    options.stopRequested = stopRequested;
    // A writer that comes meanwhile ends the scan at once: its report would
    // be dropped at the end.
    options.changeNotices = {FileChangeNotice(first.Handle()), FileChangeNotice(second.Handle())};
    options.firstStretch = FirstStretch;
    options.chunkLength = ChunkLength;
    int firstHandle = first.Handle();
    int secondHandle = second.Handle();
    auto common = static_cast<std::uint64_t>(std::min(first.Size(), second.Size()));
    FileReadAhead* aheads[] = {&firstAhead, &secondAhead};
    // The readers end with the scan, so that none is waited for past it.
    ReadAheadEnds ends = {stopRequested, options.changeNotices[0], options.changeNotices[1]};
    // Holes of less than a chunk would save little and make the map longer.
    options.findHoles = [firstHandle, secondHandle] {
        return RunHoles{FileHoles(firstHandle, ChunkLength), FileHoles(secondHandle, ChunkLength)};
    };
    // Only the data is read: holes cost neither threads nor disk time.
    options.chooseSharing = [firstHandle, secondHandle, common, aheads, ends](const RunHoles& holes,
                                                                              std::uint64_t chunksWithData) {
        if (chunksWithData <= 1)
            return ScanSharing{1, false};
        auto workers = static_cast<unsigned>(std::min<std::uint64_t>(ProcessorsToShareWith(), chunksWithData));
        ScanSharing everyCore{workers, false};
        if (chunksWithData * ChunkLength < AskTheCacheFrom)
            return everyCore;
        bool cached = FileMostlyCached(firstHandle, holes.first) && FileMostlyCached(secondHandle, holes.second);
        if (cached)
            return everyCore;
        // The readers read a file whole, holes and all, and would fill the
        // cache with their zeros: a pair with holes keeps the streams.
        bool dense = holes.first.empty() && holes.second.empty();
        if (dense && aheads[0]->Start(firstHandle, common, ends) && aheads[1]->Start(secondHandle, common, ends))
            return ScanSharing{ThreadsBehindReaders, false};
        aheads[0]->Stop();
        return ScanSharing{ThreadsStreamingParts, true};
    };
    // Once the verdict is known, nothing more is read or waited for.
    options.verdictKnown = [aheads] {
        aheads[0]->Abandon();
        aheads[1]->Abandon();
    };
    // Until the readers start, and once they have ended, waits for nothing.
    if (common >= AskTheCacheFrom) {
        options.firstLook = FirstLook;
        options.beforeScanning = [firstHandle, secondHandle, aheads](std::uint64_t end) {
            if (end <= FirstStretch) {
                if (end > FirstLook) {
                    AskToReadSoon(firstHandle, 0, FirstStretch);
                    AskToReadSoon(secondHandle, 0, FirstStretch);
                }
                return;
            }
            aheads[0]->Await(end);
            aheads[1]->Await(end);
        };
    }
    // Scanned bytes are not needed again: dropping their mappings as the scan
    // goes has the threads share the unmapping, which one thread would
    // otherwise do alone at the end, with every core's TLB flushed for it.
    if (common >= ReleaseFrom) {
        options.scannedSpan = ReleaseSpan;
        void* firstBuffer = first.Buffer();
        void* secondBuffer = second.Buffer();
        options.scannedFromStart = [firstBuffer, secondBuffer, progress](std::uint64_t offset, std::uint64_t length) {
            // Each piece is told once: their sum is the prefix scanned. Told
            // before the unmapping, which may take a while.
            if (progress != nullptr)
                progress->compared.fetch_add(length, std::memory_order_relaxed);
            ReleaseScannedBytes(firstBuffer, static_cast<std::int64_t>(offset), static_cast<std::int64_t>(length));
            ReleaseScannedBytes(secondBuffer, static_cast<std::int64_t>(offset), static_cast<std::int64_t>(length));
        };
    }
    return options;
}

CompareOutcome NoVerdict(CompareEnd end, int file, FileError error = {}) { return CompareOutcome{end, file, error}; }

// Which file of the pair changed: the one whose news came, or whose size or
// change time moved; the first when neither tells.
int ChangedFile(const ParallelScanOptions& options, bool firstUnchanged, bool secondUnchanged)
{
    const std::atomic<bool>* firstNotice = options.changeNotices[0];
    const std::atomic<bool>* secondNotice = options.changeNotices[1];
    if ((firstNotice != nullptr && firstNotice->load()) || !firstUnchanged)
        return 0;
    if ((secondNotice != nullptr && secondNotice->load()) || !secondUnchanged)
        return 1;
    return 0;
}

}  // namespace

CompareOutcome CompareFileContents(const AnsiString& firstPath, const AnsiString& secondPath, TStrings& report,
                                   const std::atomic<bool>* stopRequested, CompareProgress* progress)
{
    // Both files are opened, and so held exclusively, before either is read.
    OpenedFile first;
    OpenedFile second;
    if (!first.Open(firstPath))
        return NoVerdict(CompareEnd::FileFailed, 0, LastFileError());
    if (!second.Open(secondPath))
        return NoVerdict(CompareEnd::FileFailed, 1, LastFileError());
    FileError error;
    if (CompareEnd read = first.ReadWhole(error); read != CompareEnd::Verdict)
        return NoVerdict(read, 0, error);
    if (CompareEnd read = second.ReadWhole(error); read != CompareEnd::Verdict)
        return NoVerdict(read, 1, error);
    if (progress != nullptr)
        progress->total.store(static_cast<std::uint64_t>(std::min(first.Size(), second.Size())));

    bool sizesDiffer = first.Size() != second.Size();

    // The mapped bytes are read from the files during the scan, so the files
    // stay open and exclusive until it has ended.
    const MemoryRange buffers[] = {{first.Bytes().data(), first.Bytes().size()},
                                   {second.Bytes().data(), second.Bytes().size()}};
    FileReadAhead firstAhead;
    FileReadAhead secondAhead;
    ParallelScanOptions options =
        ScanOptionsFor(first, second, buffers, stopRequested, firstAhead, secondAhead, progress);
    ParallelScanResult scanned = ScanDifferencesInParallel(first.Bytes(), second.Bytes(), options);
    firstAhead.Stop();
    secondAhead.Stop();
    // A report describes only bytes the files held: one that changed
    // meanwhile may have been read half before and half after.
    bool firstUnchanged = first.Unchanged();
    bool secondUnchanged = second.Unchanged();
    int changed = ChangedFile(options, firstUnchanged, secondUnchanged);
    first.Release();
    second.Release();
    if (scanned.end == ScanEnd::Stopped)
        return NoVerdict(CompareEnd::Stopped, -1);
    // A page that could not be read from an unchanged file: the system's
    // error is not known, nor, where both are mapped, which file it was.
    if (scanned.end == ScanEnd::Faulted && firstUnchanged && secondUnchanged)
        return NoVerdict(CompareEnd::FileFailed, -1, FileError{FileFailure::NotReadable, 0});
    if (scanned.end != ScanEnd::Completed || !firstUnchanged || !secondUnchanged)
        return NoVerdict(CompareEnd::Changed, changed);
    const ScanResult& scan = scanned.scan;

    if (sizesDiffer)
        report.Add(Messages[9]);
    for (unsigned i = 0; i < scan.count; ++i) {
        const Difference& difference = scan.differences[i];
        report.Add(Messages[4] + IntToStr(difference.offset) + Messages[5] + IntToStr(std::int32_t{difference.first}) +
                   " <-> " + IntToStr(std::int32_t{difference.second}));
    }
    if (scan.more)
        report.Add(Messages[6] + IntToStr(static_cast<std::int32_t>(scan.count)) + Messages[7]);
    bool identical = !sizesDiffer && scan.count == 0;
    if (identical)
        report.Add(Messages[8]);
    CompareOutcome verdict;
    verdict.identical = identical;
    return verdict;
}
