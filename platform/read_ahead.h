#pragma once

// Reading a file into the system's cache ahead of a scan that maps it.

#include "platform/threads.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>

// What one read into the cache came to: the bytes read, none at the file's
// end or on failure, and whether a signal cut the read short before any
// byte was read (worth another try, where a failure is not).
struct CacheRead {
    std::uint64_t bytes = 0;
    bool interrupted = false;
};

// Room for a read that the system can only make by copying the bytes
// somewhere: taken at its first use, so that it costs nothing where the
// bytes are never copied.
class ReadScratch {
public:
    // The room for one read, or nullptr where it cannot be had.
    unsigned char* Bytes();

private:
    std::unique_ptr<unsigned char[]> bytes_;
};

// One read of at most length bytes from offset.
using CacheReadStep = CacheRead (*)(int handle, std::uint64_t offset, std::uint64_t length, ReadScratch& scratch);

// Flags that end the reading once any of them turns true (nullptr where
// there is none): the comparison stopped, a file changed.
using ReadAheadEnds = std::array<const std::atomic<bool>*, 3>;

// Reads a file from its start into the system's cache, on a thread of its
// own and in order, as a plain sequential read does, so that the system
// keeps the disk busy ahead of it. A scan of a mapping that waits here for each
// stretch before it touches it takes no fault that waits on the disk: a
// fault on a page not yet read reads a window around it and waits for it,
// with nothing more asked of the disk meanwhile.
//
// The reading stays at most a lead of bytes past what has been waited for,
// so that a file larger than memory is not read into the cache faster than
// it is scanned. It only warms the cache: the scan still reads the mapping,
// which stays right whatever the reading does. So a reading that fails, or
// makes no progress, just ends, and the scan faults the rest in itself: a
// byte that cannot be read fails there, through the mapping's guard.
class FileReadAhead {
public:
    // Several of the system's own read-ahead windows (of up to 8 MiB), and
    // little beside the memory of a machine that compares large files.
    static constexpr std::uint64_t DefaultLead = std::uint64_t{64} << 20;

    explicit FileReadAhead(std::uint64_t lead = DefaultLead) : lead_(lead) {}
    FileReadAhead(const FileReadAhead&) = delete;
    FileReadAhead& operator=(const FileReadAhead&) = delete;
    ~FileReadAhead() { Stop(); }

    // Starts reading the first length bytes of the open file, until one of
    // ends turns true. False where the system offers no such reading or no
    // thread could start; Await then returns at once.
    bool Start(int handle, std::uint64_t length, ReadAheadEnds ends = {});

    // Returns once the bytes before end have been read, or the reading has
    // ended short of them (a failed read, a file cut, one of its ends, or
    // Abandon or Stop), and lets the reading go on to the lead past end.
    // Called from the scanning threads; allocates nothing. A reading stuck
    // in one read holds it up until that read returns, as a fault on the
    // same bytes would.
    void Await(std::uint64_t end);

    // Ends the reading without waiting for its thread, from any thread:
    // Await returns at once from now on, and the thread reads no more once
    // its current read returns. For a scan that needs no more bytes.
    void Abandon();

    // Ends the reading, at once, and waits for its thread.
    void Stop();

    // The bytes from the start that Await no longer waits for: those read
    // so far, or any number when the reading never started or ended short.
    std::uint64_t ReadSoFar() const { return read_.load(); }

private:
    static void Run(void* self);
    void ReadAll();
    bool Ended() const;
    void EndShort();

    std::uint64_t lead_;
    int handle_ = -1;
    std::uint64_t length_ = 0;
    CacheReadStep step_ = nullptr;
    ReadAheadEnds ends_{};
    ReadScratch scratch_;
    // Bytes from the start that are read; UINT64_MAX once the reading has
    // ended short of its end, or when it never started.
    std::atomic<std::uint64_t> read_{UINT64_MAX};
    // How far the reading may go before it waits.
    std::atomic<std::uint64_t> allowed_{0};
    std::atomic<bool> stopping_{false};
    WorkerThread thread_{};
    bool started_ = false;
};

// Asks the system to start reading these bytes of the open file into its
// cache, and returns without waiting for them.
void AskToReadSoon(int handle, std::uint64_t offset, std::uint64_t length);
