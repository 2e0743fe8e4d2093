#include "compare/parallel_scan.h"

#include "compare/first_difference.h"
#include "platform/file_buffer.h"

#include <algorithm>
#include <mutex>
#include <vector>

namespace {

// A chunk's scan ends at its own eleventh difference: none past it can be
// listed, and the eleventh is enough to say that more follow.
constexpr unsigned Wanted = DifferenceLimit + 1;

// How many bytes a chunk's scan goes between looks at whether it may stop.
constexpr std::uint64_t Piece = std::uint64_t{1} << 20;

unsigned Found(const ScanResult& result) { return result.count + (result.more ? 1 : 0); }

// Chunks handed out in order, to one worker or to all.
struct Lane {
    std::atomic<std::uint64_t> next{0};
    std::uint64_t end = 0;
};

class SharedScan {
public:
    SharedScan(std::span<const unsigned char> first, std::span<const unsigned char> second,
               const ParallelScanOptions& options)
        : first_(first.data()),
          second_(second.data()),
          length_(std::min(first.size(), second.size())),
          options_(options),
          chunkLength_(std::max<std::uint64_t>(1, options.chunkLength)),
          firstStretch_(std::min(options.firstStretch == 0 ? chunkLength_ : options.firstStretch, length_)),
          firstChunks_((firstStretch_ + chunkLength_ - 1) / chunkLength_),
          // Past the first stretch, chunks start at multiples of the chunk length
          // again, so that no 2 MiB unit is shared by two threads' chunks.
          chunkCount_(firstChunks_ + (length_ > firstStretch_ ? (length_ + chunkLength_ - 1) / chunkLength_ -
                                                                       firstStretch_ / chunkLength_
                                                                 : 0)),
          // Whole before any scan starts: nothing is allocated in guarded work.
          results_(chunkCount_),
          finished_(chunkCount_, 0),
          cutoff_(chunkCount_)
    {
    }

    ParallelScanResult Run()
    {
        ParallelScanResult outcome{{}, ScanEnd::Completed, 0};
        Lane firstLane;
        firstLane.end = firstChunks_;
        ScanLaneGuarded(firstLane);

        if (!Abandoned() && firstLane.end < cutoff_.load())
            outcome.threadsStarted = ScanTheRest(firstLane.end);

        if (failed_.load())
            outcome.end = ScanEnd::Faulted;
        else if (options_.stopRequested != nullptr && options_.stopRequested->load())
            outcome.end = ScanEnd::Stopped;
        else
            outcome.scan = Merged();
        return outcome;
    }

private:
    // Scans the chunks from start on with the workers wanted; returns how
    // many threads it started.
    unsigned ScanTheRest(std::uint64_t start)
    {
        std::uint64_t remaining = chunkCount_ - start;
        ScanSharing sharing = options_.chooseSharing ? options_.chooseSharing() : options_.sharing;
        auto workers = static_cast<unsigned>(std::clamp<std::uint64_t>(sharing.workers, 1, remaining));
        contiguous_ = sharing.contiguousParts;
        std::size_t laneCount = contiguous_ ? workers : 1;
        // All that the workers use is made here, before any starts: a thread
        // that allocates gets a heap arena of its own, which costs more than
        // a short scan.
        lanes_ = std::vector<Lane>(laneCount);
        for (std::size_t i = 0; i < laneCount; ++i) {
            lanes_[i].next = start + remaining * i / laneCount;
            lanes_[i].end = start + remaining * (i + 1) / laneCount;
        }
        unsigned threadsStarted = 0;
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
            ++threadsStarted;
        }
        ScanLaneGuarded(LaneOf(0));
        for (unsigned worker = 1; worker < workers; ++worker) {
            if (workers_[worker].started)
                JoinWorkerThread(workers_[worker].thread);
            else if (contiguous_)
                ScanLaneGuarded(LaneOf(worker));
        }
        return threadsStarted;
    }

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
        self->scan->ScanLaneGuarded(self->scan->LaneOf(self->index));
    }

    Lane& LaneOf(unsigned worker) { return lanes_[contiguous_ ? worker : 0]; }

    void ScanLaneGuarded(Lane& lane)
    {
        auto scanLane = [this, &lane] { ScanLane(lane); };
        if (!RunGuarded(options_.guarded, scanLane))
            failed_ = true;  // the others see it and give up
    }

    // Runs guarded, so it owns nothing and leaves its results in plain data.
    void ScanLane(Lane& lane)
    {
        while (!Abandoned()) {
            std::uint64_t chunk = lane.next.fetch_add(1);
            if (chunk >= lane.end || chunk >= cutoff_.load(std::memory_order_relaxed))
                return;  // the chunks claimed after it lie further on still
            ScanResult result{};
            if (!ScanChunk(chunk, result))
                return;
            std::uint64_t toldFrom = 0;
            std::uint64_t toldTo = Finish(chunk, result, toldFrom);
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

    // False when the chunk was given up before its end.
    bool ScanChunk(std::uint64_t chunk, ScanResult& result) const
    {
        std::uint64_t position = ChunkStart(chunk);
        std::uint64_t end = ChunkEnd(chunk);
        while (position < end) {
            if (Abandoned() || chunk >= cutoff_.load(std::memory_order_relaxed))
                return false;
            std::uint64_t pieceEnd = std::min(position + Piece, end);
            while ((position = FirstDifference(first_, second_, position, pieceEnd)) < pieceEnd) {
                if (result.count == DifferenceLimit) {
                    result.more = true;
                    return true;
                }
                result.differences[result.count++] = {position, first_[position], second_[position]};
                ++position;
            }
        }
        return true;
    }

    // Keeps a chunk's result; once the chunks finished from the start hold
    // enough differences, the ones after them need no scan. Returns the end
    // of the bytes scanned from the start that are now to be told of, from
    // toldFrom on.
    std::uint64_t Finish(std::uint64_t chunk, const ScanResult& result, std::uint64_t& toldFrom)
    {
        std::lock_guard lock(mutex_);
        results_[chunk] = result;
        finished_[chunk] = 1;
        while (prefixFound_ < Wanted && prefix_ < chunkCount_ && finished_[prefix_] != 0) {
            prefixFound_ += Found(results_[prefix_]);
            ++prefix_;
            if (prefixFound_ >= Wanted)
                cutoff_ = prefix_;
        }
        std::uint64_t scanned = prefix_ < chunkCount_ ? ChunkStart(prefix_) : length_;
        toldFrom = told_;
        if (scanned - told_ < options_.scannedSpan && scanned < length_)
            return toldFrom;
        told_ = scanned;
        return scanned;
    }

    bool Abandoned() const
    {
        return failed_.load(std::memory_order_relaxed) ||
               (options_.stopRequested != nullptr && options_.stopRequested->load(std::memory_order_relaxed));
    }

    // The chunks' differences in offset order, up to the limit.
    ScanResult Merged() const
    {
        ScanResult merged{};
        for (std::uint64_t chunk = 0; chunk < cutoff_.load(); ++chunk) {
            const ScanResult& result = results_[chunk];
            for (unsigned i = 0; i < result.count; ++i) {
                if (merged.count == DifferenceLimit) {
                    merged.more = true;
                    return merged;
                }
                merged.differences[merged.count++] = result.differences[i];
            }
            // A chunk with more than it lists has filled the merged list.
            if (result.more) {
                merged.more = true;
                return merged;
            }
        }
        return merged;
    }

    const unsigned char* first_;
    const unsigned char* second_;
    std::uint64_t length_;
    const ParallelScanOptions& options_;
    std::uint64_t chunkLength_;
    std::uint64_t firstStretch_;
    std::uint64_t firstChunks_;
    std::uint64_t chunkCount_;
    std::vector<Lane> lanes_;
    bool contiguous_ = false;
    std::vector<Worker> workers_;

    std::mutex mutex_;
    std::vector<ScanResult> results_;
    std::vector<unsigned char> finished_;
    std::uint64_t prefix_ = 0;  // the chunks before it have all finished
    unsigned prefixFound_ = 0;  // and hold this many differences
    std::uint64_t told_ = 0;    // the bytes before it were told of
    std::atomic<std::uint64_t> cutoff_;
    std::atomic<bool> failed_{false};
};

}  // namespace

ParallelScanResult ScanDifferencesInParallel(std::span<const unsigned char> first,
                                             std::span<const unsigned char> second,
                                             const ParallelScanOptions& options)
{
    return SharedScan(first, second, options).Run();
}
