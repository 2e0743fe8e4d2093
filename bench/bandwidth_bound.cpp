// bandwidth-bound FIRST SECOND: maps both files at 2 MiB-aligned addresses,
// faults them in whole beforehand, and compares them with memcmp on as many
// threads as the comparison may use. Prints the seconds of the compare alone
// and the compared bytes per second: what memory bandwidth allows a scan of
// cached files, the benchmark's lower bound. Exits 0 when the common parts
// are equal, 1 when not, 2 on failure.

#include "bench/mapped_file.h"
#include "platform/file_buffer.h"

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <sys/mman.h>
#include <thread>
#include <vector>

#ifndef MADV_POPULATE_READ
#define MADV_POPULATE_READ 22
#endif

namespace {

// Mapped and faulted in whole, so that only the compare is timed.
const unsigned char* MapAlignedAndFaulted(const char* path, std::size_t& size)
{
    const unsigned char* bytes = MapAligned(path, size);
    if (bytes == nullptr || (size > 0 && madvise(const_cast<unsigned char*>(bytes), size, MADV_POPULATE_READ) != 0))
        return nullptr;
    return bytes;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 3)
        return 2;
    std::size_t firstSize = 0;
    std::size_t secondSize = 0;
    const unsigned char* first = MapAlignedAndFaulted(argv[1], firstSize);
    const unsigned char* second = MapAlignedAndFaulted(argv[2], secondSize);
    if (first == nullptr || second == nullptr) {
        std::perror("bandwidth-bound");
        return 2;
    }
    std::size_t common = std::min(firstSize, secondSize);
    unsigned threads = UsableProcessorCount();

    std::vector<int> differ(threads, 0);
    auto start = std::chrono::steady_clock::now();
    std::vector<std::thread> workers;
    for (unsigned i = 0; i < threads; ++i) {
        workers.emplace_back([&, i] {
            std::size_t begin = common / threads * i;
            std::size_t end = i + 1 == threads ? common : common / threads * (i + 1);
            differ[i] = std::memcmp(first + begin, second + begin, end - begin) != 0;
        });
    }
    for (std::thread& worker : workers)
        worker.join();
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();

    std::printf("%.6f seconds, %.2f GB/s compared on %u threads\n", seconds, 2.0 * common / seconds / 1e9, threads);
    for (int one : differ) {
        if (one != 0)
            return 1;
    }
    return 0;
}
