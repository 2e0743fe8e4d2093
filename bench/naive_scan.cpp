// naive-scan [--unmap] FIRST SECOND: the whole-process yardstick. Maps both
// files at 2 MiB-aligned addresses and has every usable core claim 4 MiB
// chunks in turn and memcmp them, and nothing else: no cache query, no
// release of scanned parts, no fault guard, no report. What a user would
// wait for from the plainest mapped parallel scan. Without --unmap it
// leaves its mappings to its exit, whose teardown its parent does not wait
// for; with it, it unmaps both files before it ends, as a program must that
// gives its files back before it exits. Exits 0 when the common parts are
// equal, 1 when not, 2 on failure.

#include "bench/mapped_file.h"
#include "platform/threads.h"

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <sys/mman.h>
#include <thread>
#include <vector>

namespace {

constexpr std::size_t Chunk = std::size_t{4} << 20;

}  // namespace

int main(int argc, char** argv)
{
    bool unmap = argc == 4 && std::strcmp(argv[1], "--unmap") == 0;
    if (argc != (unmap ? 4 : 3))
        return 2;
    MappedPair pair;
    if (!MapPair("naive-scan", argv[argc - 2], argv[argc - 1], false, pair))
        return 2;
    const unsigned char* first = pair.first;
    const unsigned char* second = pair.second;
    std::size_t common = pair.common;
    std::size_t chunks = (common + Chunk - 1) / Chunk;
    unsigned threads = static_cast<unsigned>(std::min<std::size_t>(UsableProcessorCount(), std::max<std::size_t>(chunks, 1)));

    std::atomic<std::size_t> next{0};
    std::atomic<bool> differ{false};
    auto scan = [&] {
        for (std::size_t chunk; !differ.load(std::memory_order_relaxed) && (chunk = next.fetch_add(1)) < chunks;) {
            std::size_t begin = chunk * Chunk;
            std::size_t length = std::min(Chunk, common - begin);
            if (std::memcmp(first + begin, second + begin, length) != 0)
                differ = true;
        }
    };
    std::vector<std::thread> workers;
    for (unsigned i = 1; i < threads; ++i)
        workers.emplace_back(scan);
    scan();
    for (std::thread& worker : workers)
        worker.join();
    if (unmap) {
        UnmapAligned(pair.first, pair.firstSize);
        UnmapAligned(pair.second, pair.secondSize);
    }
    return differ ? 1 : 0;
}
