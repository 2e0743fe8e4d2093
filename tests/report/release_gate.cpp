// Preloaded into compare-report by the checks that need a comparison under
// way: the Nth release of scanned bytes (madvise with MADV_DONTNEED, N from
// COMPARER_TEST_GATE_AT) waits until the FIFO named by COMPARER_TEST_GATE
// gives a byte. The check knows the scan is there once its open of the
// FIFO for writing returns; every other call goes straight through.

#include <atomic>
#include <cstdlib>
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

extern "C" int madvise(void* address, size_t length, int advice) noexcept
{
    using Madvise = int (*)(void*, size_t, int);
    static const auto systemMadvise = reinterpret_cast<Madvise>(dlsym(RTLD_NEXT, "madvise"));
    static std::atomic<long> releases{0};
    const char* gate = std::getenv("COMPARER_TEST_GATE");
    const char* at = std::getenv("COMPARER_TEST_GATE_AT");
    if (advice == MADV_DONTNEED && gate != nullptr && at != nullptr && ++releases == std::atol(at)) {
        int fifo = open(gate, O_RDONLY | O_CLOEXEC);
        char byte = 0;
        if (fifo >= 0) {
            while (read(fifo, &byte, 1) < 0) {
            }
            close(fifo);
        }
    }
    return systemMadvise(address, length, advice);
}
