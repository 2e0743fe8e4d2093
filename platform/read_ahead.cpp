#include "platform/read_ahead.h"

#include "platform/internal/read_ahead_step.h"
#include "platform/internal/read_ahead_system.h"

#include <algorithm>
#include <new>

namespace {

std::atomic<CacheReadStep> replacedStep{nullptr};

// A signal now and then cuts a read short, and the next try reads; a file
// system that keeps answering so would keep the reader turning for ever.
constexpr unsigned MostInterruptionsInARow = 16;

}  // namespace

unsigned char* ReadScratch::Bytes()
{
    // Never touched but by what is read into it, so that its pages are
    // taken only where that happens.
    if (!bytes_)
        bytes_.reset(new (std::nothrow) unsigned char[ReadAheadStep]);
    return bytes_.get();
}

CacheReadStep ReplaceCacheReadStep(CacheReadStep step) { return replacedStep.exchange(step); }

bool FileReadAhead::Start(int handle, std::uint64_t length, ReadAheadEnds ends)
{
    Stop();
    if (!SystemReadsAhead() || length == 0)
        return false;
    handle_ = handle;
    length_ = length;
    CacheReadStep replaced = replacedStep.load();
    step_ = replaced != nullptr ? replaced : ReadIntoCache;
    ends_ = ends;
    read_ = 0;
    allowed_ = std::min(length, lead_);
    stopping_ = false;
    thread_ = {Run, this, 0};
    started_ = StartWorkerThread(thread_);
    if (!started_)
        read_ = UINT64_MAX;
    return started_;
}

void FileReadAhead::Await(std::uint64_t end)
{
    std::uint64_t wanted = std::min(end, length_);
    // With a length of 100 and a lead of 64, end 10 gives 74 and end 40 gives 100; comparing first
    // keeps end + lead_ from overflowing.
    std::uint64_t limit = end < length_ - std::min(length_, lead_) ? end + lead_ : length_;
    std::uint64_t allowed = allowed_.load();
    while (allowed < limit && !allowed_.compare_exchange_weak(allowed, limit)) {
    }
    // A successful exchange leaves the old value in allowed, so only a thread that raised the
    // limit notifies.
    if (allowed < limit)
        allowed_.notify_one();
    for (std::uint64_t read = read_.load(); read < wanted; read = read_.load())
        read_.wait(read);
}

void FileReadAhead::Abandon()
{
    stopping_ = true;
    EndShort();
    allowed_ = UINT64_MAX;
    allowed_.notify_one();
}

void FileReadAhead::Stop()
{
    if (!started_)
        return;
    Abandon();
    JoinWorkerThread(thread_);
    started_ = false;
}

void FileReadAhead::Run(void* self) { static_cast<FileReadAhead*>(self)->ReadAll(); }

bool FileReadAhead::Ended() const
{
    return stopping_.load() ||
           std::any_of(ends_.begin(), ends_.end(), [](const auto* end) { return end != nullptr && end->load(); });
}

// Whatever is left is the scan's to fault in.
void FileReadAhead::EndShort()
{
    read_ = UINT64_MAX;
    read_.notify_all();
}

void FileReadAhead::ReadAll()
{
    std::uint64_t position = 0;
    unsigned interruptions = 0;
    while (position < length_ && !Ended()) {
        std::uint64_t allowed = allowed_.load();
        if (position >= allowed) {
            allowed_.wait(allowed);
            continue;
        }
        std::uint64_t length = std::min({ReadAheadStep, length_ - position, allowed - position});
        CacheRead got = step_(handle_, position, length, scratch_);
        if (got.bytes == 0) {
            if (got.interrupted && ++interruptions < MostInterruptionsInARow)
                continue;
            break;
        }
        interruptions = 0;
        std::uint64_t before = position;
        position += std::min(got.bytes, length);
        // Abandoned meanwhile: the scan was told not to wait, and is not
        // told otherwise.
        if (!read_.compare_exchange_strong(before, position))
            return;
        read_.notify_all();
    }
    if (position < length_)
        EndShort();
}
