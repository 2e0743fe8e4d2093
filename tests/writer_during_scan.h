#pragma once

// A pair whose whole scan takes many seconds, and another program that
// writes one of its files once the scan is under way: to show that the
// comparison then ends at once.

#include "tests/other_process.h"
#include "tests/temp_dir.h"

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <functional>
#include <string>
#include <linux/magic.h>
#include <sys/mman.h>
#include <sys/vfs.h>
#include <thread>
#include <unistd.h>
#include <utility>
#include <vector>

// Why the file system under path grants this process no read lease, or
// empty when it does.
inline std::string WhyNoLease(const std::string& path)
{
    int fd = open(path.c_str(), O_RDONLY);
    if (fd < 0 || fcntl(fd, F_SETLEASE, F_RDLCK) != 0) {
        std::string why = std::string("no read lease to be had on ") + path + ": " + std::strerror(errno);
        if (fd >= 0)
            close(fd);
        return why;
    }
    fcntl(fd, F_SETLEASE, F_UNLCK);
    close(fd);
    return "";
}

inline double MonotonicNow()
{
    timespec now {};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

// Two identical 32 GiB files on disk (never on a tmpfs, where reading a
// hole takes memory), with a byte every 2 MiB so that they read as data
// throughout, though they take 64 MiB each. Made anew, none of it cached,
// so that what is cached tells how far a comparison has read.
class LongPair {
public:
    static constexpr std::int64_t Size = std::int64_t{32} << 30;
    static constexpr const char* Folder = "/var/tmp";

    // Why the pair cannot be made here, or empty when it can.
    static std::string WhyNot()
    {
        struct statfs system {};
        if (statfs(Folder, &system) != 0)
            return std::string("no ") + Folder + ": " + std::strerror(errno);
        if (system.f_type == TMPFS_MAGIC)
            return std::string(Folder) + " is a tmpfs, where a read of the pair's holes would take memory";
        return "";
    }

    LongPair()
    {
        constexpr std::int64_t Spacing = std::int64_t{2} << 20;
        std::vector<std::pair<std::int64_t, char>> bytes;
        for (std::int64_t offset = 0; offset < Size; offset += Spacing)
            bytes.emplace_back(offset, 'x');
        first = dir_.WriteSparse("first", Size, bytes);
        second = dir_.WriteSparse("second", Size, bytes);
    }

    // Whether the first file's page at offset is in the page cache.
    bool Cached(off_t offset) const
    {
        int fd = open(first.c_str(), O_RDONLY);
        if (fd < 0)
            return false;
        void* page = mmap(nullptr, 4096, PROT_READ, MAP_SHARED, fd, offset);
        close(fd);
        if (page == MAP_FAILED)
            return false;
        unsigned char cached = 0;
        bool known = mincore(page, 4096, &cached) == 0;
        munmap(page, 4096);
        return known && (cached & 1) != 0;
    }

private:
    TempDir dir_{Folder};

public:
    std::string first;
    std::string second;
};

// Once a comparison of the pair has read past its first chunks (a page of a
// hole, which only a read brings into the cache), another process runs
// write(pair.first). Then() tells when that process started its write, on
// the monotonic clock, or -1 when it failed.
class WriterDuringScan {
public:
    WriterDuringScan(const LongPair& pair, std::function<bool(const std::string& path)> write)
        : thread_([this, &pair, write] {
              for (double start = MonotonicNow(); !pair.Cached(65 << 20) && MonotonicNow() - start < 30;)
                  std::this_thread::yield();
              int sent[2];
              if (pipe(sent) != 0)
                  return;
              bool wrote = InAnotherProcess([&] {
                  double before = MonotonicNow();
                  return write(pair.first) && ::write(sent[1], &before, sizeof before) == sizeof before;
              });
              if (!wrote || read(sent[0], &started_, sizeof started_) != sizeof started_)
                  started_ = -1;
              close(sent[0]);
              close(sent[1]);
          })
    {
    }
    WriterDuringScan(const WriterDuringScan&) = delete;
    WriterDuringScan& operator=(const WriterDuringScan&) = delete;
    ~WriterDuringScan()
    {
        if (thread_.joinable())
            thread_.join();
    }

    double Then()
    {
        thread_.join();
        return started_;
    }

private:
    double started_ = -1;
    std::thread thread_;
};

// The writers that break a lease: an open for writing, and a cut to the
// file's own size, which moves neither its size nor its change time.
inline bool OpenForWriting(const std::string& path) { return open(path.c_str(), O_WRONLY) >= 0; }
inline bool CutToItsOwnSize(const std::string& path) { return truncate(path.c_str(), LongPair::Size) == 0; }
