#include "compare/compare_files.h"

#include "compare/parallel_scan.h"
#include "compare/scan_plan.h"
#include "platform/file_buffer.h"
#include "platform/read_ahead.h"
#include "platform/run_time.h"
#include "platform/shared_extents.h"
#include "platform/threads.h"
#include "texts/texts.h"

#include <algorithm>
#include <cstdint>
#include <iterator>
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
        // From the start, where the open leaves the position, to the size
        // the open found: neither is asked of the system again.
        size_ = FileSizeAtOpen(handle_);
        if (size_ < 0) {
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

// Read once for the process: the count reads the control group's files,
// which costs a short comparison more than its scan, and the processors a
// program may run on seldom change while it runs. Kept without a lock or a
// guard, which a child forked meanwhile would find held: two threads may
// both count.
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

// What the scan of a file leaves untouched: its holes and the stretches it
// shares with the other file, which never overlap, in offset order.
std::vector<FileRange> Unscanned(const std::vector<FileRange>& holes, const std::vector<FileRange>& shared)
{
    std::vector<FileRange> unscanned;
    unscanned.reserve(holes.size() + shared.size());
    std::merge(holes.begin(), holes.end(), shared.begin(), shared.end(), std::back_inserter(unscanned),
               [](const FileRange& a, const FileRange& b) { return a.offset < b.offset; });
    return unscanned;
}

// Runs use(offset, length) on each part of the span that lies in none of
// the ranges, which are in offset order; allocates nothing, as it runs on
// the scanning threads.
template <typename Use>
void ForEachOutside(const std::vector<FileRange>& ranges, std::uint64_t offset, std::uint64_t length, Use use)
{
    std::uint64_t end = offset + length;
    auto range = std::upper_bound(ranges.begin(), ranges.end(), offset,
                                  [](std::uint64_t at, const FileRange& r) { return at < r.offset + r.length; });
    for (; offset < end && range != ranges.end() && range->offset < end; ++range) {
        if (range->offset > offset)
            use(offset, range->offset - offset);
        offset = std::max(offset, range->offset + range->length);
    }
    if (offset < end)
        use(offset, end - offset);
}

// Carries a plan out over an opened pair: asks the system for what the
// plan wants, starts what it says, and decides nothing.
class PlannedScan {
public:
    PlannedScan(const OpenedFile& first, const OpenedFile& second, std::span<const MemoryRange> buffers,
                const std::atomic<bool>* stopRequested, CompareProgress* progress)
        : first_(first), second_(second)
    {
        facts_.commonLength = static_cast<std::uint64_t>(std::min(first.Size(), second.Size()));
        plan_ = PlanScan(facts_);
        options_.chunkLength = plan_.chunkLength;
        options_.firstStretch = plan_.firstStretch;
        options_.guarded = buffers;
        options_.stopRequested = stopRequested;
        // A writer that comes meanwhile ends the scan at once: its report
        // would be dropped at the end.
        options_.changeNotices = {FileChangeNotice(first.Handle()), FileChangeNotice(second.Handle())};
        options_.firstLook = plan_.firstLook;
        if (plan_.firstLook > 0) {
            options_.pastFirstLook = [this] {
                AskToReadSoon(first_.Handle(), 0, plan_.firstStretch);
                AskToReadSoon(second_.Handle(), 0, plan_.firstStretch);
            };
        }
        // Once the verdict is known, nothing more is read or waited for.
        options_.verdictKnown = [this] {
            firstAhead_.Abandon();
            secondAhead_.Abandon();
        };
        bool releasePrefix = plan_.releaseSpan > 0;
        if ((plan_.progressSpan > 0 && progress != nullptr) || releasePrefix) {
            options_.scannedSpan = releasePrefix ? plan_.releaseSpan : plan_.progressSpan;
            options_.scannedFromStart = [this, progress, releasePrefix](std::uint64_t offset, std::uint64_t length) {
                // Each piece is told once: their sum is the prefix scanned.
                // Told before the unmapping, which may take a while.
                if (progress != nullptr)
                    progress->compared.fetch_add(length, std::memory_order_relaxed);
                if (releasePrefix)
                    GiveBack(offset, length);
            };
        }
        if (plan_.releaseChunks)
            options_.chunkScanned = [this](std::uint64_t offset, std::uint64_t length) { GiveBack(offset, length); };
    }
    PlannedScan(const PlannedScan&) = delete;
    PlannedScan& operator=(const PlannedScan&) = delete;

    const ParallelScanOptions& Options() const { return options_; }

    ParallelScanResult Run()
    {
        ParallelScan scan(first_.Bytes(), second_.Bytes(), options_);
        if (scan.ScanFirstStretch()) {
            RunHoles holes;
            for (plan_ = PlanScan(facts_); plan_.wanted != WantedFact::None; plan_ = PlanScan(facts_))
                Learn(plan_.wanted, scan, holes);
            if (plan_.readAhead && !StartReaders()) {
                facts_.readersFailed = true;
                plan_ = PlanScan(facts_);
            }
            // Set between the steps, while no other thread scans. Once the
            // readers have ended, it waits for nothing.
            if (plan_.readAhead) {
                options_.beforeScanning = [this](std::uint64_t end) {
                    firstAhead_.Await(end);
                    secondAhead_.Await(end);
                };
            }
            scan.ScanRest(plan_.sharing, std::move(holes));
        }
        firstAhead_.Stop();
        secondAhead_.Stop();
        return scan.Result();
    }

private:
    // A file's holes and what both share were never mapped in: giving them
    // back costs a call for each piece of a long pair and saves nothing.
    void GiveBack(std::uint64_t offset, std::uint64_t length) const
    {
        ForEachOutside(firstUnscanned_, offset, length, [this](std::uint64_t from, std::uint64_t bytes) {
            ReleaseScannedBytes(first_.Buffer(), static_cast<std::int64_t>(from), static_cast<std::int64_t>(bytes));
        });
        ForEachOutside(secondUnscanned_, offset, length, [this](std::uint64_t from, std::uint64_t bytes) {
            ReleaseScannedBytes(second_.Buffer(), static_cast<std::int64_t>(from), static_cast<std::int64_t>(bytes));
        });
    }

    void Learn(WantedFact wanted, const ParallelScan& scan, RunHoles& holes)
    {
        switch (wanted) {
        case WantedFact::Holes: {
            HolesAndShared found = HolesAndSharedExtents(first_.Handle(), second_.Handle(), facts_.commonLength,
                                                         plan_.shortestHole, plan_.shortestShared);
            holes = {std::move(found.firstHoles), std::move(found.secondHoles), std::move(found.shared)};
            facts_.sparse = !holes.first.empty() || !holes.second.empty();
            facts_.sharesExtents = !holes.shared.empty();
            // Read by the threads that give the scanned bytes back; set
            // before any of them starts.
            firstUnscanned_ = Unscanned(holes.first, holes.shared);
            secondUnscanned_ = Unscanned(holes.second, holes.shared);
            facts_.chunksWithData = scan.ChunksWithData(holes);
            break;
        }
        case WantedFact::Processors:
            facts_.processors = ProcessorsToShareWith();
            break;
        case WantedFact::Cache:
            facts_.mostlyCached = FileMostlyCached(first_.Handle(), firstUnscanned_) &&
                                  FileMostlyCached(second_.Handle(), secondUnscanned_);
            break;
        case WantedFact::None:
            break;
        }
    }

    // The readers end with the scan, so that none is waited for past it.
    bool StartReaders()
    {
        ReadAheadEnds ends = {options_.stopRequested, options_.changeNotices[0], options_.changeNotices[1]};
        if (firstAhead_.Start(first_.Handle(), facts_.commonLength, ends) &&
            secondAhead_.Start(second_.Handle(), facts_.commonLength, ends))
            return true;
        firstAhead_.Stop();
        return false;
    }

    const OpenedFile& first_;
    const OpenedFile& second_;
    PairFacts facts_;
    ScanPlan plan_;
    std::vector<FileRange> firstUnscanned_;
    std::vector<FileRange> secondUnscanned_;
    ParallelScanOptions options_;
    FileReadAhead firstAhead_;
    FileReadAhead secondAhead_;
};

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
    PlannedScan planned(first, second, buffers, stopRequested, progress);
    ParallelScanResult scanned = planned.Run();
    // A report describes only bytes the files held: one that changed
    // meanwhile may have been read half before and half after.
    bool firstUnchanged = first.Unchanged();
    bool secondUnchanged = second.Unchanged();
    int changed = ChangedFile(planned.Options(), firstUnchanged, secondUnchanged);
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
