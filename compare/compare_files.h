#pragma once

#include "platform/run_time.h"
#include "platform/strings.h"

#include <atomic>
#include <cstdint>

// How a comparison ended: with a verdict in the report, or why without one.
enum class CompareEnd {
    Verdict,
    // A file could not be opened or read whole: error says why.
    FileFailed,
    // A file changed while it was compared (or shrank, or another program
    // opened it for writing).
    Changed,
    Stopped,
};

struct CompareOutcome {
    CompareEnd end = CompareEnd::Verdict;
    // Which file the cause lies with: 0 the first, 1 the second; -1 for a
    // verdict or a stop.
    int file = -1;
    FileError error;
    // For a verdict: the report says the files are identical.
    bool identical = false;
};

// How far a comparison has gone, for a caller that shows it: compared
// grows, from other threads, up to total, the length both files share.
// Pairs shorter than a few chunks finish before they tell any.
struct CompareProgress {
    std::atomic<std::uint64_t> total{0};
    std::atomic<std::uint64_t> compared{0};
};

// Compares the two files byte by byte and appends to report, in this order:
// a line when the sizes differ, a line for each of the first ten differing
// bytes, a stop line at the eleventh, and the no-difference line when none
// of these came. A file that cannot be opened or read whole adds nothing.
// Once stopRequested turns true the comparison ends soon and adds nothing;
// nullptr never stops it. So it does, within a chunk, when the system tells
// that another program opened a file for writing or cut it. The outcome
// says which of these came, and adds nothing to the report.
CompareOutcome CompareFileContents(const AnsiString& firstPath, const AnsiString& secondPath, TStrings& report,
                                   const std::atomic<bool>* stopRequested = nullptr,
                                   CompareProgress* progress = nullptr);
