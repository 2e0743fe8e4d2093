// naive-scan FIRST SECOND: the whole-process yardstick. Maps both files at
// 2 MiB-aligned addresses and has every usable core claim 4 MiB chunks in
// turn and memcmp them, and nothing else: no cache query, no release of
// scanned parts, no fault guard, no report. What a user would wait for from
// the plainest mapped parallel scan. Exits 0 when the common parts are
// equal, 1 when not, 2 on failure.

#include "platform/processors.h"

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

constexpr std::size_t HugeUnit = std::size_t{2} << 20;
constexpr std::size_t Chunk = std::size_t{4} << 20;

const unsigned char* MapAligned(const char* path, std::size_t& size)
{
    int fd = open(path, O_RDONLY | O_CLOEXEC);
    struct stat status {};
    if (fd < 0 || fstat(fd, &status) != 0)
        return nullptr;
    size = static_cast<std::size_t>(status.st_size);
    if (size == 0) {
        close(fd);
        return reinterpret_cast<const unsigned char*>("");
    }
    void* reserved = mmap(nullptr, size + HugeUnit, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (reserved == MAP_FAILED)
        return nullptr;
    auto address = (reinterpret_cast<std::uintptr_t>(reserved) + HugeUnit - 1) / HugeUnit * HugeUnit;
    void* bytes = mmap(reinterpret_cast<void*>(address), size, PROT_READ, MAP_PRIVATE | MAP_FIXED, fd, 0);
    close(fd);
    return bytes == MAP_FAILED ? nullptr : static_cast<const unsigned char*>(bytes);
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 3)
        return 2;
    std::size_t firstSize = 0;
    std::size_t secondSize = 0;
    const unsigned char* first = MapAligned(argv[1], firstSize);
    const unsigned char* second = MapAligned(argv[2], secondSize);
    if (first == nullptr || second == nullptr) {
        std::perror("naive-scan");
        return 2;
    }
    std::size_t common = std::min(firstSize, secondSize);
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
    return differ ? 1 : 0;
}
