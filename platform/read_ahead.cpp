/*
 * Reads a file into the system's cache on a worker thread while scanning threads wait for the
 * stretches they need. Two atomics join the sides: Await raises allowed_ to let ReadAll go on, and
 * ReadAll raises read_ to release the waiters. Start resets both before its thread exists, so an
 * earlier thread must be joined first.
 */
#include "platform/read_ahead.h"

#include <algorithm>

bool FileReadAhead::Start(int handle, std::uint64_t length)
{
    Stop();
    if (!SystemReadsAhead() || length == 0)
        return false;
    handle_ = handle;
    length_ = length;
    // Left untouched, so that it costs nothing where the back end never
    // copies into it.
    if (!scratch_)
        scratch_.reset(new unsigned char[ReadAheadStep]);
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

void FileReadAhead::Stop()
{
    if (!started_)
        return;
    stopping_ = true;
    // The reader may be asleep on allowed_, and its wait returns only once the value has changed.
    allowed_ = UINT64_MAX;
    allowed_.notify_one();
    JoinWorkerThread(thread_);
    started_ = false;
}

void FileReadAhead::Run(void* self) { static_cast<FileReadAhead*>(self)->ReadAll(); }

void FileReadAhead::ReadAll()
{
    std::uint64_t position = 0;
    while (position < length_ && !stopping_.load()) {
        std::uint64_t allowed = allowed_.load();
        if (position >= allowed) {
            allowed_.wait(allowed);
            continue;
        }
        std::uint64_t length = std::min({ReadAheadStep, length_ - position, allowed - position});
        if (!ReadIntoCache(handle_, position, length, scratch_.get()))
            break;
        position += length;
        read_ = position;
        read_.notify_all();
    }
    // Whatever is left is the scan's to fault in.
    if (position < length_) {
        read_ = UINT64_MAX;
        read_.notify_all();
    }
}
