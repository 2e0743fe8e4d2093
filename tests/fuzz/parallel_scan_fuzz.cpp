// Random pairs with differences around chunk edges, and holes that start
// and end at random places, scanned in chunks by a random number of threads,
// against the plain scan of what the runs hold: any disagreement aborts.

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

// Up to three holes, each starting near a chunk edge or anywhere.
std::vector<FileRange> ChooseHoles(Input& input, std::uint64_t chunkLength)
{
    std::vector<FileRange> holes;
    std::uint64_t from = 0;
    for (unsigned count = input.Byte() % 4; count > 0; --count) {
        std::uint64_t start = from + (input.Byte() % 2 == 0 ? input.Word() % 2048
                                                            : (input.Byte() % 8) * chunkLength + input.Byte() % 7);
        std::uint64_t length = 1 + input.Word() % 4096;
        holes.push_back({start, length});
        from = start + length + 1;
    }
    return holes;
}

// What the run holds becomes zeros in its holes, and the buffer the scan is
// given keeps a poison there past the first stretch, which any look at a
// hole would find.
std::vector<unsigned char> Punch(const std::vector<FileRange>& holes, std::vector<unsigned char>& bytes,
                                 std::uint64_t firstStretch)
{
    std::vector<unsigned char> scanned = bytes;
    for (const FileRange& hole : holes) {
        for (std::uint64_t at = hole.offset; at < hole.offset + hole.length && at < bytes.size(); ++at) {
            bytes[at] = 0;
            scanned[at] = at < firstStretch ? 0 : 0xEE;
        }
    }
    return scanned;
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
    // Some differences fall in holes of the other run, some in data that
    // reads as zeros against them.
    bool sparse = input.Byte() % 2 == 0;
    RunHoles holes;
    if (sparse) {
        if (input.Byte() % 2 == 0) {
            std::fill(first.begin(), first.end(), 0);
            std::fill(second.begin(), second.end(), 0);
        }
        for (int change = 0; change < 4; ++change) {
            std::size_t at = input.Word() % chunks * options.chunkLength + input.Byte() % 7 - 3;
            if (at < first.size())
                first[at] ^= static_cast<unsigned char>(1 + input.Byte() % 255);
        }
        holes.first = ChooseHoles(input, options.chunkLength);
        holes.second = ChooseHoles(input, options.chunkLength);
        options.holes = holes;
    }
    while (!input.Empty()) {
        // A chunk edge, and a step of up to three bytes either side of it.
        std::size_t edge = input.Word() % chunks * options.chunkLength;
        std::size_t at = edge + input.Byte() % 7 - 3;
        unsigned char flip = static_cast<unsigned char>(1 + input.Byte() % 255);
        if (at < second.size())
            second[at] ^= flip;
    }
    // A first stretch of 0 is one chunk long.
    std::uint64_t firstStretch = options.firstStretch == 0 ? options.chunkLength : options.firstStretch;
    std::vector<unsigned char> firstScanned = Punch(holes.first, first, firstStretch);
    std::vector<unsigned char> secondScanned = Punch(holes.second, second, firstStretch);

    // What is told as scanned lies within the common length, each byte once,
    // and is all of it when no difference cut the scan short.
    std::atomic<std::uint64_t> told = 0;
    options.scannedFromStart = [&told](std::uint64_t, std::uint64_t length) { told += length; };

    ParallelScanResult parallel = ScanDifferencesInParallel(firstScanned, secondScanned, options);
    ScanResult plain = ReferenceScan(first, second);
    if (parallel.end != ScanEnd::Completed || !Same(parallel.scan, plain))
        std::abort();
    std::uint64_t common = std::min(first.size(), second.size());
    if (told > common || (!plain.more && told != common))
        std::abort();
    return 0;
}
