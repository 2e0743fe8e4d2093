// bandwidth-bound FIRST SECOND: maps both files at 2 MiB-aligned addresses,
// faults them in whole beforehand, and compares them with memcmp on as many
// threads as the comparison may use. Prints the seconds of the compare alone
// and the compared bytes per second: what memory bandwidth allows a scan of
// cached files, the benchmark's lower bound. Exits 0 when the common parts
// are equal, 1 when not, 2 on failure.

#include "bench/mapped_file.h"
#include "platform/threads.h"

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <sys/mman.h>
#include <thread>
#include <vector>

int main(int argc, char** argv)
{
    // Faulted in beforehand, so that only the compare is timed.
    MappedPair pair;
    if (argc != 3 || !MapPair("bandwidth-bound", argv[1], argv[2], true, pair))
        return 2;
    const unsigned char* first = pair.first;
    const unsigned char* second = pair.second;
    std::size_t common = pair.common;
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
