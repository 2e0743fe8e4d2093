#include "compare/scan_plan.h"

#include <algorithm>

namespace {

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

// Scanned bytes are given back from pairs of four chunks on. Up to 256 MiB,
// each chunk's are given back by the thread that scanned it, as soon as it
// has. Given back instead in pieces of what was scanned from the start,
// which grows only as the chunks before them finish, a 16 MiB pair left all
// of it to the thread that finished last, after all others: about a
// millisecond for 16 MiB in small pages (1.07x the plain mapped scan that
// unmaps before it ends, 1.02x by chunk). Longer pairs give back pieces of
// two chunks from the start: by chunk they make twice as many unmappings,
// each of which stops every scanning thread to flush its TLB (2 GiB and
// 4 GiB pairs took 1.03x-1.05x the time), and what pieces leave to the
// last thread is little beside their scan. Progress is told in pieces of
// two chunks.
constexpr std::uint64_t ReleaseFrom = 4 * ChunkLength;
constexpr std::uint64_t ReleaseEachChunkBelow = std::uint64_t{256} << 20;
constexpr std::uint64_t ReleaseSpan = 2 * ChunkLength;
constexpr std::uint64_t ProgressSpan = 2 * ChunkLength;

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

}  // namespace

ScanPlan PlanScan(const PairFacts& facts)
{
    ScanPlan plan;
    plan.chunkLength = ChunkLength;
    plan.firstStretch = FirstStretch;
    // Holes of less than a chunk would save little and make the map longer.
    plan.shortestHole = ChunkLength;
    // A shared stretch is skipped wherever the scan's step falls; one
    // shorter than a step between its looks at a stop would save little.
    plan.shortestShared = std::uint64_t{1} << 20;
    // Until a pair is long enough to be worth reading ahead, nothing is
    // asked of the disk but what the scan's faults ask.
    if (facts.commonLength >= AskTheCacheFrom)
        plan.firstLook = FirstLook;
    // Scanned bytes are not needed again: dropping their mappings as the
    // scan goes has the threads share the unmapping, which one thread would
    // otherwise do alone at the end, with every core's TLB flushed for it.
    if (facts.commonLength >= ReleaseFrom) {
        if (facts.commonLength < ReleaseEachChunkBelow)
            plan.releaseChunks = true;
        else
            plan.releaseSpan = ReleaseSpan;
        plan.progressSpan = ProgressSpan;
    }

    if (facts.commonLength <= FirstStretch)
        return plan;
    // Only the data is read: holes cost neither threads nor disk time.
    if (!facts.chunksWithData) {
        plan.wanted = WantedFact::Holes;
        return plan;
    }
    std::uint64_t chunksWithData = *facts.chunksWithData;
    if (chunksWithData <= 1)
        return plan;
    if (!facts.processors) {
        plan.wanted = WantedFact::Processors;
        return plan;
    }
    plan.sharing = {static_cast<unsigned>(std::min<std::uint64_t>(*facts.processors, chunksWithData)), false};
    if (chunksWithData * ChunkLength < AskTheCacheFrom)
        return plan;
    if (!facts.mostlyCached) {
        plan.wanted = WantedFact::Cache;
        return plan;
    }
    if (*facts.mostlyCached)
        return plan;
    // The readers read a file whole, holes and all, and would fill the
    // cache with their zeros, or with what both files share: such a pair
    // keeps the streams.
    if (!facts.sparse && !facts.sharesExtents && !facts.readersFailed) {
        plan.sharing = {ThreadsBehindReaders, false};
        plan.readAhead = true;
        return plan;
    }
    plan.sharing = {ThreadsStreamingParts, true};
    return plan;
}
