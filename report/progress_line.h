#pragma once

#include "compare/compare_files.h"
#include "platform/strings.h"
#include "platform/threads.h"

#include <condition_variable>
#include <cstdint>
#include <mutex>

// The progress line's text: the bytes compared, the total, and, once some
// are, the rate so far and the time left at that rate.
AnsiString ProgressText(std::uint64_t compared, std::uint64_t total, double seconds);

// While it exists, and only when standard error is a terminal: once the
// comparison has run for a second, its progress on one line of standard
// error, rewritten in place; the line is cleared when it ends, so that only
// the report stays on screen. Elsewhere it starts no thread and costs
// nothing.
class ProgressLine {
public:
    explicit ProgressLine(const CompareProgress& progress);
    ProgressLine(const ProgressLine&) = delete;
    ProgressLine& operator=(const ProgressLine&) = delete;
    ~ProgressLine();

private:
    static void Run(void* self);
    void ShowUntilEnded();

    const CompareProgress& progress_;
    std::mutex mutex_;
    std::condition_variable endedChanged_;
    bool ended_ = false;
    WorkerThread thread_;
    bool started_ = false;
};
