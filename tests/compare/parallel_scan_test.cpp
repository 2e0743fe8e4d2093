#include "compare/parallel_scan.h"

#include <gtest/gtest.h>

#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace {

std::span<const unsigned char> Bytes(const std::string& text)
{
    return {reinterpret_cast<const unsigned char*>(text.data()), text.size()};
}

std::vector<std::uint64_t> OffsetsOf(const ScanResult& result)
{
    std::vector<std::uint64_t> offsets;
    for (unsigned i = 0; i < result.count; ++i)
        offsets.push_back(result.differences[i].offset);
    return offsets;
}

// The scan in chunks must list exactly what the plain scan lists.
void ExpectSameAsPlainScan(const ParallelScanResult& parallel, const std::string& first, const std::string& second)
{
    ScanResult plain = ScanDifferences(Bytes(first), Bytes(second));
    ASSERT_EQ(parallel.end, ScanEnd::Completed);
    EXPECT_EQ(OffsetsOf(parallel.scan), OffsetsOf(plain));
    for (unsigned i = 0; i < parallel.scan.count && i < plain.count; ++i) {
        EXPECT_EQ(parallel.scan.differences[i].first, plain.differences[i].first);
        EXPECT_EQ(parallel.scan.differences[i].second, plain.differences[i].second);
    }
    EXPECT_EQ(parallel.scan.more, plain.more);
}

constexpr std::uint64_t Chunk = 64;
constexpr std::size_t Length = 40 * Chunk;

// Offsets of a run of Length 'a' that are changed to 'b' in the second run.
std::string Changed(const std::vector<std::size_t>& offsets, std::size_t length = Length)
{
    std::string bytes(length, 'a');
    for (std::size_t offset : offsets)
        bytes[offset] = 'b';
    return bytes;
}

std::vector<std::size_t> Run(std::size_t from, std::size_t count, std::size_t step = 1)
{
    std::vector<std::size_t> offsets;
    for (std::size_t i = 0; i < count; ++i)
        offsets.push_back(from + i * step);
    return offsets;
}

std::vector<std::size_t> Joined(std::vector<std::size_t> first, const std::vector<std::size_t>& second)
{
    first.insert(first.end(), second.begin(), second.end());
    return first;
}

struct OrderCase {
    const char* name;
    std::vector<std::size_t> changes;
    std::size_t secondLength = Length;
};

void PrintTo(const OrderCase& c, std::ostream* out) { *out << c.name; }

class ChunkOrder : public testing::TestWithParam<std::tuple<OrderCase, unsigned, bool>> {};

TEST_P(ChunkOrder, ListsTheFirstTenInOffsetOrder)
{
    const auto& [c, workers, contiguous] = GetParam();
    std::string first(Length, 'a');
    std::string second = Changed(c.changes, c.secondLength);
    ParallelScanOptions options;
    options.sharing.workers = workers;
    options.sharing.contiguousParts = contiguous;
    options.chunkLength = Chunk;
    options.firstStretch = Chunk;
    ExpectSameAsPlainScan(ScanDifferencesInParallel(Bytes(first), Bytes(second), options), first, second);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ChunkOrder,
    testing::Combine(
        testing::Values(
            OrderCase{"Identical", {}},
            OrderCase{"FewEarlyThenManyInALaterChunk", Joined(Run(Chunk + 3, 3), Run(30 * Chunk, 20))},
            OrderCase{"ManyInTheLastChunkOnly", Run(Length - 16, 16)},
            OrderCase{"OnePerChunk", Run(Chunk / 2, 39, Chunk)},
            OrderCase{"OnBothSidesOfChunkEdges", Joined(Run(5 * Chunk - 1, 2), Run(20 * Chunk - 2, 4))},
            OrderCase{"ExactlyTenAcrossChunks", Run(7, 10, 3 * Chunk)},
            OrderCase{"ElevenAcrossChunks", Run(7, 11, 3 * Chunk)},
            OrderCase{"ElevenInTheFirstStretch", Run(0, 11)},
            OrderCase{"NineEarlyTwoLate", Joined(Run(2 * Chunk, 9), Run(38 * Chunk, 2))},
            OrderCase{"SecondRunShorter", Run(0, 5, 100), Length - 70},
            OrderCase{"LastByte", {Length - 1}}),
        testing::Values(1u, 2u, 16u), testing::Bool()),
    [](const auto& info) {
        return std::string(std::get<0>(info.param).name) + "_" + std::to_string(std::get<1>(info.param)) +
               (std::get<2>(info.param) ? "_contiguous" : "_shared");
    });

// A first stretch that ends inside a chunk cuts that chunk in two, and the
// chunks after it keep their places: the result is still the plain scan's.
TEST(ParallelScan, AFirstStretchEndingInsideAChunkChangesNothing)
{
    const struct {
        const char* name;
        std::vector<std::size_t> changes;
    } cases[] = {
        {"identical", {}},
        {"on both sides of the stretch's end", ::Run(Chunk / 3 - 2, 4)},
        {"ten before it, one just after", Joined(::Run(0, 10), {Chunk / 3})},
        {"one per chunk past it", ::Run(Chunk / 3, 20, Chunk)},
        {"last byte", {Length - 1}},
    };
    for (std::uint64_t stretch : {Chunk / 3, 2 * Chunk + 5, Length - 1, Length + 7}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(c.name) + ", stretch " + std::to_string(stretch));
            std::string first(Length, 'a');
            std::string second = Changed(c.changes);
            ParallelScanOptions options;
            options.sharing = {4, false};
            options.chunkLength = Chunk;
            options.firstStretch = stretch;
            ExpectSameAsPlainScan(ScanDifferencesInParallel(Bytes(first), Bytes(second), options), first, second);
        }
    }
}

// Nor does it ask how to share the rest out: that may cost more than such
// a pair's whole scan.
TEST(ParallelScan, StartsNoThreadAndAsksNothingForAPairWithinTheFirstStretch)
{
    int asked = 0;
    ParallelScanOptions options;
    options.chooseSharing = [&asked] {
        ++asked;
        return ScanSharing{16, false};
    };
    const struct {
        const char* name;
        std::size_t length;
        bool asks;
        bool threaded;
    } cases[] = {
        {"one byte", 1, false, false},
        {"a mebibyte", 1 << 20, false, false},
        {"the whole first stretch", options.firstStretch, false, false},
        {"one chunk past it: no more work than this thread has", options.firstStretch + options.chunkLength, true,
         false},
        {"four chunks past it", options.firstStretch + 4 * options.chunkLength, true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        asked = 0;
        std::string bytes(c.length, 'x');
        ParallelScanResult result = ScanDifferencesInParallel(Bytes(bytes), Bytes(bytes), options);
        EXPECT_EQ(result.end, ScanEnd::Completed);
        EXPECT_EQ(asked, c.asks ? 1 : 0);
        EXPECT_EQ(result.threadsStarted > 0, c.threaded);
    }
    // Eleven differences in the first stretch end the scan there.
    std::string first(options.firstStretch * 4, 'x');
    std::string second = first;
    for (std::size_t i = 0; i < 11; ++i)
        second[i * 1000] = 'y';
    asked = 0;
    ParallelScanResult early = ScanDifferencesInParallel(Bytes(first), Bytes(second), options);
    EXPECT_TRUE(early.scan.more);
    EXPECT_EQ(asked, 0);
    EXPECT_EQ(early.threadsStarted, 0u);
}

TEST(ParallelScan, TellsOfAllScannedBytesOnceInLargePieces)
{
    std::string bytes(Length + 5, 'q');
    for (auto [contiguous, stretch] : {std::pair{false, Chunk}, std::pair{true, Chunk}, std::pair{false, Chunk / 3}}) {
        SCOPED_TRACE(std::string(contiguous ? "contiguous" : "shared") + ", stretch " + std::to_string(stretch));
        std::mutex mutex;
        std::set<std::pair<std::uint64_t, std::uint64_t>> told;
        ParallelScanOptions options;
        options.sharing = {4, contiguous};
        options.chunkLength = Chunk;
        options.firstStretch = stretch;
        options.scannedSpan = 3 * Chunk;
        options.scannedFromStart = [&](std::uint64_t offset, std::uint64_t length) {
            std::lock_guard lock(mutex);
            EXPECT_TRUE(told.insert({offset, length}).second) << offset;
        };
        EXPECT_EQ(ScanDifferencesInParallel(Bytes(bytes), Bytes(bytes), options).end, ScanEnd::Completed);
        std::uint64_t covered = 0;
        for (const auto& [offset, length] : told) {
            EXPECT_EQ(offset, covered);
            if (offset + length < bytes.size()) {
                EXPECT_GE(length, options.scannedSpan);
            }
            covered += length;
        }
        EXPECT_EQ(covered, bytes.size());
    }
}

// Each chunk asks before it scans, up to its end, and the first one also
// up to the first look: the scan never runs ahead of what was asked for,
// and all of the pair is asked for.
TEST(ParallelScan, AsksBeforeScanningUpToEachChunksEnd)
{
    std::string bytes(Length + 5, 'q');
    struct Case {
        bool contiguous;
        std::uint64_t stretch;
        std::uint64_t firstLook;
    };
    for (auto [contiguous, stretch, firstLook] : {Case{false, Chunk, 0}, Case{true, Chunk / 3, 0}, Case{false, Chunk, 5}}) {
        SCOPED_TRACE(std::string(contiguous ? "contiguous" : "shared") + ", stretch " + std::to_string(stretch) +
                     ", first look " + std::to_string(firstLook));
        std::mutex mutex;
        std::set<std::uint64_t> asked;
        ParallelScanOptions options;
        options.sharing = {4, contiguous};
        options.chunkLength = Chunk;
        options.firstStretch = stretch;
        options.firstLook = firstLook;
        options.beforeScanning = [&](std::uint64_t end) {
            std::lock_guard lock(mutex);
            EXPECT_TRUE(asked.insert(end).second) << end;
        };
        EXPECT_EQ(ScanDifferencesInParallel(Bytes(bytes), Bytes(bytes), options).end, ScanEnd::Completed);
        std::set<std::uint64_t> chunkEnds{stretch};
        if (firstLook > 0)
            chunkEnds.insert(firstLook);
        for (std::uint64_t end = Chunk; end < bytes.size(); end += Chunk) {
            if (end > stretch)
                chunkEnds.insert(end);
        }
        chunkEnds.insert(bytes.size());
        EXPECT_EQ(asked, chunkEnds);
    }
}

TEST(ParallelScan, EndsWithoutAResultOnceStopped)
{
    std::string first(Length, 'a');
    std::string second = Changed({3});
    std::atomic<bool> stop = true;
    ParallelScanOptions options;
    options.sharing.workers = 4;
    options.chunkLength = Chunk;
    options.firstStretch = Chunk;
    options.stopRequested = &stop;
    ParallelScanResult result = ScanDifferencesInParallel(Bytes(first), Bytes(second), options);
    EXPECT_EQ(result.end, ScanEnd::Stopped);
    EXPECT_EQ(result.threadsStarted, 0u);
}

}  // namespace
