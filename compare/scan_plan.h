#pragma once

// How a pair is scanned, decided in one place from what is known of it:
// the code that opens the files, starts threads and readers carries the
// plan out and decides nothing itself.

#include "compare/parallel_scan.h"

#include <cstdint>
#include <optional>

// What is known of a pair. The opening gives the common length; the rest
// is asked for only once the first stretch has been scanned and more is
// left, and each of it only when the plan asks for it (ScanPlan::wanted),
// so that a pair that differs early pays for none of it.
struct PairFacts {
    std::uint64_t commonLength = 0;
    // Chunks past the first stretch that are not a hole in both files:
    // known once the holes are.
    std::optional<std::uint64_t> chunksWithData{};
    // Either file has holes the scan leaves untouched.
    bool sparse = false;
    // The files share stretches on disk, which the scan leaves untouched.
    bool sharesExtents = false;
    // The processors this program may run on.
    std::optional<unsigned> processors{};
    // Both files' data is mostly in the system's cache.
    std::optional<bool> mostlyCached{};
    // The readers were asked for and could not start.
    bool readersFailed = false;
};

// The fact the plan needs before it can say more of the rest.
enum class WantedFact {
    None,
    Holes,
    Processors,
    Cache,
};

struct ScanPlan {
    // The layout of the scan, known from the opening.
    std::uint64_t chunkLength = 0;
    std::uint64_t firstStretch = 0;
    // Where set, the first stretch is looked at this far before the rest
    // of it is asked for from disk.
    std::uint64_t firstLook = 0;
    // Whether each chunk's bytes are given back as soon as it is scanned;
    // otherwise, where set, the bytes scanned from the start are given back
    // in pieces of releaseSpan.
    bool releaseChunks = false;
    std::uint64_t releaseSpan = 0;
    // Where set, the bytes scanned from the start are told in pieces of
    // this many, to show how far the comparison has gone.
    std::uint64_t progressSpan = 0;
    // Holes shorter than this are taken for data.
    std::uint64_t shortestHole = 0;
    // Stretches both files share on disk shorter than this are scanned.
    std::uint64_t shortestShared = 0;

    // What is still to be learnt after the first stretch (None: nothing).
    WantedFact wanted = WantedFact::None;
    // How the chunks past the first stretch are shared out.
    ScanSharing sharing;
    // Whether a reader per file reads it into the cache ahead of the scan.
    bool readAhead = false;
};

// Starts nothing and asks nothing: the same facts give the same plan.
[[nodiscard]] ScanPlan PlanScan(const PairFacts& facts);
