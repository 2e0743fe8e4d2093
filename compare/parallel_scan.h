#pragma once

#include "compare/scan_result.h"
#include "platform/file_buffer.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <vector>

// How the chunks past the first stretch are shared out.
struct ScanSharing {
    // Threads that scan, the calling one among them.
    unsigned workers = 1;
    // Each worker scans a contiguous part of its own, chunk after chunk, so
    // that each file is read in as few streams as there are workers (for
    // files read from disk); otherwise workers claim the next chunk free.
    bool contiguousParts = false;
};

// The holes of the two runs, each in offset order: runs of zeros whose bytes
// the scan never touches, so that their pages are never read in; and, in
// offset order too, the stretches where both runs hold the same bytes
// without being looked at (files that share them on disk), never touched
// either.
struct RunHoles {
    std::vector<FileRange> first;
    std::vector<FileRange> second;
    std::vector<FileRange> shared = {};
};

// How the scan of a long pair is carried out. The common length is cut
// into chunks in offset order; the calling thread scans the first stretch
// alone, so a pair that differs early or is short starts no thread, and
// then scans along with the others. Each of the calls here carries out
// what it is told and decides nothing.
struct ParallelScanOptions {
    // How the chunks past the first stretch are shared out, and the runs'
    // holes there, for ScanDifferencesInParallel. Holes in the first
    // stretch are scanned as data.
    ScanSharing sharing;
    RunHoles holes;
    // Zero: the whole run is one chunk.
    std::uint64_t chunkLength = 0;
    // Where it ends inside a chunk, that chunk is cut in two there, and the
    // chunks after it keep the places they would have without it. Zero:
    // the first chunk.
    std::uint64_t firstStretch = 0;
    // Where the bytes may be mapped from files: a fault there ends the scan.
    std::span<const MemoryRange> guarded;
    // Checked between chunks and within them; nullptr never stops.
    const std::atomic<bool>* stopRequested = nullptr;
    // Checked with it: news that a file changed, one flag for each file
    // (nullptr where none comes). The scan then ends, as Changed.
    std::array<const std::atomic<bool>*, 2> changeNotices{};
    // Told of the bytes scanned from the start on, in pieces of at least
    // scannedSpan (the last one may be shorter), each once, from whichever
    // thread finished it, not always in order. Large pieces, since what is
    // done with them (unmapping) may cost every thread a stop. May be empty.
    std::function<void(std::uint64_t offset, std::uint64_t length)> scannedFromStart;
    std::uint64_t scannedSpan = std::uint64_t{256} << 20;
    // Told of each chunk's bytes once its scan has ended, on the thread that
    // scanned it and before that thread claims another, so that what is
    // done with them (unmapping) is shared out with the scan; each chunk
    // once, in no order. Not told of a chunk whose scan was given up before
    // its end (it may be looked at again). May be empty.
    std::function<void(std::uint64_t offset, std::uint64_t length)> chunkScanned;
    // Asked before the bytes up to end are scanned, by whichever thread is
    // about to scan them, every megabyte or so in each chunk: it may wait
    // until they have been read from disk. Runs guarded; may be empty.
    std::function<void(std::uint64_t end)> beforeScanning;
    // Where set, the scan from the start asks beforeScanning again once it
    // has looked at this many bytes, and tells pastFirstLook (once, where
    // it is set) before it goes on: a pair that ends there asks no more.
    std::uint64_t firstLook = 0;
    std::function<void()> pastFirstLook;
    // Told once, as soon as the chunks scanned from the start hold the
    // differences the result lists and the one that says more follow: no
    // byte past them is needed. Called under the scan's lock, by whichever
    // thread finished the chunk: it must return at once. May be empty.
    std::function<void()> verdictKnown;
};

enum class ScanEnd {
    Completed,
    // A guarded range could not be read: the scan's result means nothing.
    Faulted,
    Stopped,
    // Another program opened a file for writing or cut it meanwhile.
    Changed,
};

struct ParallelScanResult {
    ScanResult scan;
    ScanEnd end;
    unsigned threadsStarted;
};

class SharedScan;

// One scan in two steps, for a caller that learns how to share the rest
// out only once the first stretch is scanned: a pair that ends there pays
// for nothing it would have asked. The options must outlive it.
class ParallelScan {
public:
    ParallelScan(std::span<const unsigned char> first, std::span<const unsigned char> second,
                 const ParallelScanOptions& options);
    ParallelScan(const ParallelScan&) = delete;
    ParallelScan& operator=(const ParallelScan&) = delete;
    ~ParallelScan();

    // Scans the first stretch on the calling thread; true where chunks past
    // it are still to scan (no verdict yet, and nothing ended the scan).
    [[nodiscard]] bool ScanFirstStretch();
    // How many of the chunks past the first stretch are neither a hole in
    // both runs nor shared: a chunk that is costs nothing.
    [[nodiscard]] std::uint64_t ChunksWithData(const RunHoles& holes) const;
    // Scans the chunks past the first stretch, shared out as told, leaving
    // the holes' and the shared stretches' bytes untouched. At most once,
    // after ScanFirstStretch.
    void ScanRest(ScanSharing sharing, RunHoles holes);
    // Once, after the scan.
    [[nodiscard]] ParallelScanResult Result();

private:
    std::unique_ptr<SharedScan> scan_;
};

// The first DifferenceLimit differences of the two runs over the shorter
// one's length, in offset order, and whether more follow, exactly as one
// plain pass from their starts finds them.
ParallelScanResult ScanDifferencesInParallel(std::span<const unsigned char> first,
                                             std::span<const unsigned char> second,
                                             const ParallelScanOptions& options);
