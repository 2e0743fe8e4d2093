// Random pairs with differences around chunk edges, scanned in chunks by a
// random number of threads, against the plain scan: any disagreement aborts.

#include "compare/parallel_scan.h"
#include "tests/compare/reference_scan.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <vector>

namespace {

// Takes the input's bytes one after another, zeros once it is used up.
class Input {
public:
    Input(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
    unsigned Byte() { return position_ < size_ ? data_[position_++] : 0; }
    unsigned Word() { return Byte() | Byte() << 8; }
    bool Empty() const { return position_ >= size_; }

private:
    const std::uint8_t* data_;
    std::size_t size_;
    std::size_t position_ = 0;
};

bool Same(const ScanResult& one, const ScanResult& other)
{
    if (one.count != other.count || one.more != other.more)
        return false;
    for (unsigned i = 0; i < one.count; ++i) {
        const Difference& a = one.differences[i];
        const Difference& b = other.differences[i];
        if (a.offset != b.offset || a.first != b.first || a.second != b.second)
            return false;
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    Input input(data, size);
    ParallelScanOptions options;
    options.sharing.workers = 1 + input.Byte() % 8;
    options.sharing.contiguousParts = input.Byte() % 2 == 1;
    options.chunkLength = 1 + input.Word() % 512;
    options.firstStretch = options.chunkLength * (input.Byte() % 4);
    options.scannedSpan = options.chunkLength * (input.Byte() % 4);
    std::size_t length = input.Word() % 8192;
    std::size_t shorter = input.Byte() % 4 == 0 ? input.Byte() : 0;

    std::vector<unsigned char> first(length, 0x5A);
    std::vector<unsigned char> second(length > shorter ? length - shorter : 0, 0x5A);
    std::size_t chunks = length / options.chunkLength + 1;
    while (!input.Empty()) {
        // A chunk edge, and a step of up to three bytes either side of it.
        std::size_t edge = input.Word() % chunks * options.chunkLength;
        std::size_t at = edge + input.Byte() % 7 - 3;
        unsigned char flip = static_cast<unsigned char>(1 + input.Byte() % 255);
        if (at < second.size())
            second[at] ^= flip;
    }

    // What is told as scanned lies within the common length, each byte once,
    // and is all of it when no difference cut the scan short.
    std::atomic<std::uint64_t> told = 0;
    options.scannedFromStart = [&told](std::uint64_t, std::uint64_t length) { told += length; };

    ParallelScanResult parallel = ScanDifferencesInParallel(first, second, options);
    ScanResult plain = ReferenceScan(first, second);
    if (parallel.end != ScanEnd::Completed || !Same(parallel.scan, plain))
        std::abort();
    std::uint64_t common = std::min(first.size(), second.size());
    if (told > common || (!plain.more && told != common))
        std::abort();
    return 0;
}
