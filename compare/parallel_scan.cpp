#include "compare/parallel_scan.h"

#include "compare/first_difference.h"
#include "platform/file_buffer.h"
#include "platform/threads.h"

#include <algorithm>
#include <limits>
#include <memory>
#include <mutex>
#include <vector>

namespace {

// A chunk's scan ends at its own eleventh difference: none past it can be
// listed, and the eleventh is enough to say that more follow.
constexpr unsigned EnoughDifferences = DifferenceLimit + 1;

// How many bytes a chunk's scan goes between looks at whether it may stop.
constexpr std::uint64_t BytesBetweenStopChecks = std::uint64_t{1} << 20;

unsigned DifferencesSeen(const ScanResult& result) { return result.count + (result.more ? 1 : 0); }

// How far from position on a run stays as it is there, a hole or data, up
// to limit at most: a hole that runs on past the common length, or past
// the chunk, is cut there.
struct Stretch {
    bool hole;
    std::uint64_t end;
};

Stretch StretchAt(const std::vector<FileRange>& holes, std::uint64_t position, std::uint64_t limit)
{
    // The first hole that ends past the position.
    auto hole = std::upper_bound(holes.begin(), holes.end(), position, [](std::uint64_t at, const FileRange& range) {
        return at < range.offset + range.length;
    });
    if (hole == holes.end())
        return {false, limit};
    if (hole->offset <= position)
        return {true, std::min(hole->offset + hole->length, limit)};
    return {false, std::min(hole->offset, limit)};
}

// Where the bytes from position on, up to limit at most, stop needing no
// scan: past holes in both runs and stretches both share.
std::uint64_t EqualUnscannedTo(const RunHoles& holes, std::uint64_t position, std::uint64_t limit)
{
    while (position < limit) {
        Stretch inFirst = StretchAt(holes.first, position, limit);
        Stretch inSecond = StretchAt(holes.second, position, limit);
        Stretch inBoth = StretchAt(holes.shared, position, limit);
        if (inBoth.hole)
            position = inBoth.end;
        else if (inFirst.hole && inSecond.hole)
            position = std::min(inFirst.end, inSecond.end);
        else
            break;
    }
    return position;
}

// Appends later's differences to earlier's, as one scan over both would
// have found them.
ScanResult Joined(const ScanResult& earlier, const ScanResult& later)
{
    ScanResult joined = earlier;
    if (joined.more)
        return joined;
    for (unsigned i = 0; i < later.count; ++i) {
        if (!joined.Keep(later.differences[i]))
            return joined;
    }
    joined.more = later.more;
    return joined;
}

// Chunks finished one after the other, from start to before end, with the
// differences found in them, joined in offset order.
struct FinishedRun {
    std::uint64_t start;
    std::uint64_t end;
    ScanResult result;
};

// Chunks handed out in order, to one worker or to all.
struct ChunkQueue {
    std::atomic<std::uint64_t> next{0};
    std::uint64_t end = 0;
};

}  // namespace

class SharedScan {
public:
    SharedScan(std::span<const unsigned char> first, std::span<const unsigned char> second,
               const ParallelScanOptions& options)
        : first_(first.data()),
          second_(second.data()),
          length_(std::min(first.size(), second.size())),
          options_(options),
          // No chunk length: the whole run is one chunk.
          chunkLength_(options.chunkLength == 0 ? std::max<std::uint64_t>(1, length_) : options.chunkLength),
          firstStretch_(std::min(options.firstStretch == 0 ? chunkLength_ : options.firstStretch, length_)),
          firstChunks_((firstStretch_ + chunkLength_ - 1) / chunkLength_),
          // Past the first stretch, chunks start at multiples of the chunk length
          // again, so that no 2 MiB unit is shared by two threads' chunks.
          chunkCount_(firstChunks_ + (length_ > firstStretch_ ? (length_ + chunkLength_ - 1) / chunkLength_ -
                                                                       firstStretch_ / chunkLength_
                                                                 : 0)),
          firstUnneededChunk_(chunkCount_)
    {
    }

    // Scans the first stretch on the calling thread; true where chunks past
    // it are still to scan.
    bool ScanFirstStretch()
    {
        ChunkQueue firstQueue;
        firstQueue.end = firstChunks_;
        ScanQueueGuarded(firstQueue);
        return !Abandoned() && firstChunks_ < firstUnneededChunk_.load();
    }

    // Scans the chunks past the first stretch with the workers wanted.
    void ScanRest(ScanSharing sharing, RunHoles holes)
    {
        std::uint64_t start = firstChunks_;
        std::uint64_t remaining = chunkCount_ - start;
        if (remaining == 0)
            return;
        holes_ = std::move(holes);
        auto workers = static_cast<unsigned>(std::clamp<std::uint64_t>(sharing.workers, 1, remaining));
        contiguous_ = sharing.contiguousParts;
        std::size_t queueCount = contiguous_ ? workers : 1;
        // All that the workers use is made here, before any starts: a thread
        // that allocates gets a heap arena of its own, which costs more than
        // a short scan.
        queues_ = std::vector<ChunkQueue>(queueCount);
        // Between two runs lies a chunk being scanned, or a queue's part not
        // yet handed out: never more runs than that.
        laterRuns_.reserve(2 * static_cast<std::size_t>(workers) + 2);
        for (std::size_t i = 0; i < queueCount; ++i) {
            queues_[i].next = start + remaining * i / queueCount;
            queues_[i].end = start + remaining * (i + 1) / queueCount;
        }
        workers_ = std::vector<Worker>(workers);
        for (unsigned i = 0; i < workers; ++i)
            workers_[i] = Worker{this, i, {}, false};
        // The calling thread starts them all, one after the other, before it
        // scans: each starts scanning as soon as it runs. Threads that start
        // threads of their own before scanning (a tree) came out slower, as
        // a new thread waits for a processor behind the busy one that made it.
        for (unsigned worker = 1; worker < workers; ++worker) {
            Worker& thread = workers_[worker];
            thread.thread = {WorkerMain, &thread, 0};
            thread.started = StartWorkerThread(thread.thread);
            if (!thread.started)
                break;  // fewer threads: this one takes the parts left over
            ++threadsStarted_;
        }
        ScanQueueGuarded(QueueOf(0));
        for (unsigned worker = 1; worker < workers; ++worker) {
            if (workers_[worker].started)
                JoinWorkerThread(workers_[worker].thread);
            else if (contiguous_)
                ScanQueueGuarded(QueueOf(worker));
        }
    }

    ParallelScanResult Result()
    {
        ParallelScanResult outcome{{}, ScanEnd::Completed, threadsStarted_};
        if (faultedChunk_ != std::numeric_limits<std::uint64_t>::max() && !LookAgainUpToTheFault())
            outcome.end = ScanEnd::Faulted;
        else if (options_.stopRequested != nullptr && options_.stopRequested->load())
            outcome.end = ScanEnd::Stopped;
        else if (FileChanged())
            outcome.end = ScanEnd::Changed;
        else
            outcome.scan = Merged();
        return outcome;
    }

    // The chunks past the first stretch that hold bytes to scan.
    std::uint64_t ChunksWithData(const RunHoles& holes) const
    {
        std::uint64_t withData = 0;
        for (std::uint64_t chunk = firstChunks_; chunk < chunkCount_; ++chunk) {
            if (EqualUnscannedTo(holes, ChunkStart(chunk), ChunkEnd(chunk)) < ChunkEnd(chunk))
                ++withData;
        }
        return withData;
    }

private:
    // One scanning thread besides the calling one.
    struct Worker {
        SharedScan* scan;
        unsigned index;
        WorkerThread thread;
        bool started;
    };

    static void WorkerMain(void* worker)
    {
        auto* self = static_cast<Worker*>(worker);
        self->scan->ScanQueueGuarded(self->scan->QueueOf(self->index));
    }

    ChunkQueue& QueueOf(unsigned worker) { return queues_[contiguous_ ? worker : 0]; }

    void ScanQueueGuarded(ChunkQueue& queue)
    {
        // Volatile, as a fault leaves the guarded call between any two
        // instructions: the chunk it came in is read after it.
        volatile std::uint64_t scanning = chunkCount_;
        auto scanQueue = [this, &queue, &scanning] { ScanQueue(queue, scanning); };
        if (!RunGuarded(options_.guarded, scanQueue))
            GiveUpFrom(scanning);
    }

    // Bytes that cannot be read in chunk leave every chunk after it
    // unneeded: the verdict lies before them, or there is none. The chunks
    // before it are still scanned, as they may hold the verdict.
    void GiveUpFrom(std::uint64_t chunk)
    {
        std::lock_guard lock(mutex_);
        faultedChunk_ = std::min(faultedChunk_, chunk);
        std::uint64_t unneeded = std::min(firstUnneededChunk_.load(std::memory_order_relaxed), chunk);
        firstUnneededChunk_ = unneeded;
        std::erase_if(laterRuns_, [unneeded](const FinishedRun& run) { return run.start >= unneeded; });
    }

    // Once every chunk before the first that faulted has been scanned, that
    // chunk is looked at again from its start with the differences before
    // it, and its scan ends where they are enough: the bytes that could not
    // be read may lie past the eleventh difference. True where the verdict
    // is so had.
    bool LookAgainUpToTheFault()
    {
        if (DifferencesSeen(firstRun_.result) >= EnoughDifferences)
            return true;
        std::uint64_t chunk = faultedChunk_;
        if (firstRun_.end != chunk)
            return false;
        ScanResult result = firstRun_.result;
        firstUnneededChunk_ = chunk + 1;
        bool ended = false;
        auto lookAgain = [this, chunk, &result, &ended] { ended = ScanChunk(chunk, result); };
        if (!RunGuarded(options_.guarded, lookAgain) || !ended || DifferencesSeen(result) < EnoughDifferences)
            return false;
        firstRun_.result = result;
        return true;
    }

    // Runs guarded, so it makes nothing that needs a destructor and leaves
    // its results in plain data; the locks it takes in Finish are held only
    // around plain copies that cannot fault.
    void ScanQueue(ChunkQueue& queue, volatile std::uint64_t& scanning)
    {
        while (!Abandoned()) {
            std::uint64_t chunk = queue.next.fetch_add(1);
            if (chunk >= queue.end || chunk >= firstUnneededChunk_.load(std::memory_order_relaxed))
                return;  // the chunks claimed after it lie further on still
            scanning = chunk;
            ScanResult result{};
            if (!ScanChunk(chunk, result))
                return;
            std::uint64_t toldFrom = 0;
            std::uint64_t toldTo = Finish(chunk, result, toldFrom);
            if (options_.chunkScanned)
                options_.chunkScanned(ChunkStart(chunk), ChunkEnd(chunk) - ChunkStart(chunk));
            if (toldTo > toldFrom && options_.scannedFromStart)
                options_.scannedFromStart(toldFrom, toldTo - toldFrom);
        }
    }

    // The first stretch ends a chunk; the chunks past it start where they
    // would without it.
    std::uint64_t ChunkStart(std::uint64_t chunk) const
    {
        if (chunk < firstChunks_)
            return chunk * chunkLength_;
        if (chunk == firstChunks_)
            return firstStretch_;
        return (firstStretch_ % chunkLength_ == 0 ? chunk : chunk - 1) * chunkLength_;
    }
    std::uint64_t ChunkEnd(std::uint64_t chunk) const
    {
        return chunk + 1 < chunkCount_ ? ChunkStart(chunk + 1) : length_;
    }

    // False when the chunk was given up before its end. A stretch that is a
    // hole in both runs, or that both share, is equal; where one run is a
    // hole, the other's bytes are compared with the zeros the hole reads
    // as, and the hole's own pages are never touched.
    bool ScanChunk(std::uint64_t chunk, ScanResult& result) const
    {
        std::uint64_t position = ChunkStart(chunk);
        std::uint64_t end = ChunkEnd(chunk);
        while (position < end) {
            if (Abandoned() || chunk >= firstUnneededChunk_.load(std::memory_order_relaxed))
                return false;
            std::uint64_t step = position == 0 && options_.firstLook > 0 ? options_.firstLook : BytesBetweenStopChecks;
            std::uint64_t checkEnd = std::min(position + step, end);
            std::uint64_t equalEnd = EqualUnscannedTo(holes_, position, checkEnd);
            if (equalEnd > position) {
                position = equalEnd;
                continue;
            }
            Stretch inFirst = StretchAt(holes_.first, position, checkEnd);
            Stretch inSecond = StretchAt(holes_.second, position, checkEnd);
            Stretch inBoth = StretchAt(holes_.shared, position, checkEnd);
            std::uint64_t stretchEnd = std::min({inFirst.end, inSecond.end, inBoth.end});
            if (chunk == 0 && position > 0 && position == options_.firstLook && options_.pastFirstLook)
                options_.pastFirstLook();
            if (options_.beforeScanning) {
                options_.beforeScanning(stretchEnd);
                // The wait may have outlasted the need for these bytes.
                if (Abandoned() || chunk >= firstUnneededChunk_.load(std::memory_order_relaxed))
                    return false;
            }
            if (inFirst.hole || inSecond.hole) {
                const unsigned char* data = inFirst.hole ? second_ : first_;
                while ((position = FirstNonZero(data, position, stretchEnd)) < stretchEnd) {
                    unsigned char byte = data[position];
                    Difference difference{position, inFirst.hole ? std::uint8_t{0} : byte,
                                          inFirst.hole ? byte : std::uint8_t{0}};
                    if (!result.Keep(difference))
                        return true;
                    ++position;
                }
            } else {
                while ((position = FirstDifference(first_, second_, position, stretchEnd)) < stretchEnd) {
                    if (!result.Keep({position, first_[position], second_[position]}))
                        return true;
                    ++position;
                }
            }
        }
        return true;
    }

    // Joins a chunk's result to the runs of finished chunks beside it. Once
    // any run holds enough differences, the chunks after it need no scan,
    // wherever the chunks before it stand: the ones to list lie before its
    // end. Only runs are kept, never a result for each chunk, so that what
    // is kept follows the threads, not the length. Returns the end of the
    // bytes scanned from the start that are now to be told of, from
    // toldFrom on.
    std::uint64_t Finish(std::uint64_t chunk, const ScanResult& result, std::uint64_t& toldFrom)
    {
        std::lock_guard lock(mutex_);
        if (chunk < firstUnneededChunk_.load(std::memory_order_relaxed))
            JoinToRuns(chunk, result);
        // Once the run from the start holds the verdict, nothing further on
        // needs reading.
        if (!verdictTold_ && DifferencesSeen(firstRun_.result) >= EnoughDifferences) {
            verdictTold_ = true;
            if (options_.verdictKnown)
                options_.verdictKnown();
        }
        std::uint64_t finishedPrefix = firstRun_.end;
        std::uint64_t scanned = finishedPrefix < chunkCount_ ? ChunkStart(finishedPrefix) : length_;
        toldFrom = scannedToldOf_;
        if (scanned - scannedToldOf_ < options_.scannedSpan && scanned < length_)
            return toldFrom;
        scannedToldOf_ = scanned;
        return scanned;
    }

    void JoinToRuns(std::uint64_t chunk, const ScanResult& result)
    {
        auto ends = [chunk](const FinishedRun& run) { return run.end == chunk; };
        FinishedRun* before = firstRun_.end == chunk ? &firstRun_ : LaterRun(ends);
        FinishedRun* after = LaterRun([chunk](const FinishedRun& run) { return run.start == chunk + 1; });
        std::uint64_t start = chunk;
        if (before != nullptr) {
            before->result = Joined(before->result, result);
            before->end = chunk + 1;
            start = before->start;
        } else if (after != nullptr) {
            after->result = Joined(result, after->result);
            after->start = chunk;
        } else {
            laterRuns_.push_back({chunk, chunk + 1, result});
        }
        if (before != nullptr && after != nullptr) {
            before->result = Joined(before->result, after->result);
            before->end = after->end;
            // Erasing it moves the runs after it, before among them maybe.
            laterRuns_.erase(laterRuns_.begin() + (after - laterRuns_.data()));
        }
        const FinishedRun& joined =
            start == 0 ? firstRun_ : *LaterRun([start](const FinishedRun& run) { return run.start == start; });
        if (DifferencesSeen(joined.result) < EnoughDifferences)
            return;
        std::uint64_t unneeded = std::min(firstUnneededChunk_.load(std::memory_order_relaxed), joined.end);
        firstUnneededChunk_ = unneeded;
        std::erase_if(laterRuns_, [unneeded](const FinishedRun& run) { return run.start >= unneeded; });
    }

    template <typename Match>
    FinishedRun* LaterRun(Match match)
    {
        auto found = std::find_if(laterRuns_.begin(), laterRuns_.end(), match);
        return found == laterRuns_.end() ? nullptr : &*found;
    }

    bool FileChanged() const
    {
        return std::any_of(options_.changeNotices.begin(), options_.changeNotices.end(), [](const auto* notice) {
            return notice != nullptr && notice->load(std::memory_order_relaxed);
        });
    }

    bool Abandoned() const
    {
        return (options_.stopRequested != nullptr && options_.stopRequested->load(std::memory_order_relaxed)) ||
               FileChanged();
    }

    // The chunks' differences in offset order, up to the limit: once every
    // chunk needed has finished, they all lie in the run from the start.
    ScanResult Merged() const { return firstRun_.result; }

    const unsigned char* first_;
    const unsigned char* second_;
    std::uint64_t length_;
    const ParallelScanOptions& options_;
    std::uint64_t chunkLength_;
    std::uint64_t firstStretch_;
    std::uint64_t firstChunks_;
    std::uint64_t chunkCount_;
    RunHoles holes_;
    std::vector<ChunkQueue> queues_;
    bool contiguous_ = false;
    std::vector<Worker> workers_;
    unsigned threadsStarted_ = 0;

    std::mutex mutex_;
    FinishedRun firstRun_{0, 0, {}};  // from the start on
    std::vector<FinishedRun> laterRuns_;
    std::uint64_t scannedToldOf_ = 0;  // the bytes before it were told of
    bool verdictTold_ = false;
    // Chunks from here on need no scan: those before hold enough differences.
    std::atomic<std::uint64_t> firstUnneededChunk_;
    // The first chunk in which bytes could not be read; the largest value
    // while none could not.
    std::uint64_t faultedChunk_ = std::numeric_limits<std::uint64_t>::max();
};

ParallelScan::ParallelScan(std::span<const unsigned char> first, std::span<const unsigned char> second,
                           const ParallelScanOptions& options)
    : scan_(std::make_unique<SharedScan>(first, second, options))
{
}

ParallelScan::~ParallelScan() = default;

bool ParallelScan::ScanFirstStretch() { return scan_->ScanFirstStretch(); }

std::uint64_t ParallelScan::ChunksWithData(const RunHoles& holes) const { return scan_->ChunksWithData(holes); }

void ParallelScan::ScanRest(ScanSharing sharing, RunHoles holes) { scan_->ScanRest(sharing, std::move(holes)); }

ParallelScanResult ParallelScan::Result() { return scan_->Result(); }

ParallelScanResult ScanDifferencesInParallel(std::span<const unsigned char> first,
                                             std::span<const unsigned char> second,
                                             const ParallelScanOptions& options)
{
    ParallelScan scan(first, second, options);
    if (scan.ScanFirstStretch())
        scan.ScanRest(options.sharing, options.holes);
    return scan.Result();
}
