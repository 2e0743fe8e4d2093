#include "compare/parallel_scan.h"
#include "tests/compare/reference_scan.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace {

// The span points into the string and owns nothing, so the string must outlive the scan.
std::span<const unsigned char> Bytes(const std::string& text)
{
    return {reinterpret_cast<const unsigned char*>(text.data()), text.size()};
}

std::vector<std::uint64_t> OffsetsOf(const ScanResult& result)
{
    std::vector<std::uint64_t> offsets;
    // Stops at count, so entries past it, which hold no difference, stay out of the comparison.
    for (unsigned i = 0; i < result.count; ++i)
        offsets.push_back(result.differences[i].offset);
    return offsets;
}

// The scan in chunks must list exactly what the plain scan lists.
void ExpectSameAsPlainScan(const ParallelScanResult& parallel, const std::string& first, const std::string& second)
{
    ScanResult plain = ReferenceScan(Bytes(first), Bytes(second));
    // A failed ASSERT leaves this helper only; the calling test runs on. Without a completed scan
    // the list below would mean nothing.
    ASSERT_EQ(parallel.end, ScanEnd::Completed);
    EXPECT_EQ(OffsetsOf(parallel.scan), OffsetsOf(plain));
    // Unequal offsets above do not end the helper, so the two counts may differ here. The loop
    // stops at the smaller one to stay within both lists.
    for (unsigned i = 0; i < parallel.scan.count && i < plain.count; ++i) {
        EXPECT_EQ(parallel.scan.differences[i].first, plain.differences[i].first);
        EXPECT_EQ(parallel.scan.differences[i].second, plain.differences[i].second);
    }
    EXPECT_EQ(parallel.scan.more, plain.more);
}

// Small on purpose: 40 chunks make a run of just 2560 bytes, so a few offsets reach many chunk
// edges cheaply.
constexpr std::uint64_t Chunk = 64;
constexpr std::size_t Length = 40 * Chunk;

// Offsets of a run of Length 'a' that are changed to 'b' in the second run.
std::string Changed(const std::vector<std::size_t>& offsets, std::size_t length = Length)
{
    // Offsets must be below length, as the writes are not range-checked. Their order does not
    // matter, and a repeated one changes nothing more.
    std::string bytes(length, 'a');
    for (std::size_t offset : offsets)
        bytes[offset] = 'b';
    return bytes;
}

// Gives count offsets, step apart: Run(7, 10, 192) is 7, 199 and so on up to 1735.
std::vector<std::size_t> Run(std::size_t from, std::size_t count, std::size_t step = 1)
{
    std::vector<std::size_t> offsets;
    for (std::size_t i = 0; i < count; ++i)
        offsets.push_back(from + i * step);
    return offsets;
}

// Takes the first list by value, so it can grow in place without touching the caller's.
std::vector<std::size_t> Joined(std::vector<std::size_t> first, const std::vector<std::size_t>& second)
{
    first.insert(first.end(), second.begin(), second.end());
    return first;
}

// The changes are made in the second run and must lie below secondLength; the first run keeps the
// full Length.
struct OrderCase {
    const char* name;
    std::vector<std::size_t> changes;
    std::size_t secondLength = Length;
};

// GoogleTest finds this by argument-dependent lookup and prints the case by its name when it
// reports a parameter.
void PrintTo(const OrderCase& c, std::ostream* out) { *out << c.name; }

// The parameters are the changes, the number of workers and whether each worker gets a contiguous
// part. Combined they make 11 * 3 * 2 = 66 tests.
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
    // With a first stretch of one chunk, the bytes from offset 64 on are left to the chunks that
    // can be shared out.
    options.firstStretch = Chunk;
    ExpectSameAsPlainScan(ScanDifferencesInParallel(Bytes(first), Bytes(second), options), first, second);
}

// The cases sit around the limit of ten and around chunk edges. In NineEarlyTwoLate, offsets 128
// to 136 fill nine places, 2432 takes the tenth, and 2433 may only show up as "more". In
// FewEarlyThenManyInALaterChunk, 67 to 69 must come before 1920 to 1926, whichever chunk is
// finished first.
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
        // GoogleTest wants unique names of letters, digits and underscores, so the case names have
        // no spaces. An example is LastByte_16_contiguous.
        return std::string(std::get<0>(info.param).name) + "_" + std::to_string(std::get<1>(info.param)) +
               (std::get<2>(info.param) ? "_contiguous" : "_shared");
    });

// A first stretch that ends inside a chunk cuts that chunk in two, and the
// chunks after it keep their places: the result is still the plain scan's.
TEST(ParallelScan, AFirstStretchEndingInsideAChunkChangesNothing)
{
    // Inside a test body the plain name Run would find the member of testing::Test, hence ::Run in
    // the cases. The edge used in them is Chunk / 3 = 21: the second case changes 19 to 22, two
    // bytes on each side.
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
    // The stretches are 21, inside the first chunk; 133, five bytes into the third; 2559, which
    // leaves one byte over; and 2567, longer than the runs.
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

// Nor is there a rest to plan for: asking how to share it out may cost
// more than such a pair's whole scan.
TEST(ParallelScan, LeavesNoRestForAPairWithinTheFirstStretch)
{
    ParallelScanOptions options;
    options.chunkLength = Chunk;
    options.firstStretch = Chunk / 2;
    const struct {
        const char* name;
        std::size_t length;
        bool restLeft;
    } cases[] = {
        {"one byte", 1, false},
        {"the whole first stretch", Chunk / 2, false},
        {"one byte past it", Chunk / 2 + 1, true},
        {"four chunks past it", Chunk / 2 + 4 * Chunk, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string bytes(c.length, 'x');
        ParallelScan scan(Bytes(bytes), Bytes(bytes), options);
        EXPECT_EQ(scan.ScanFirstStretch(), c.restLeft);
    }
    // Eleven differences in the first stretch end the scan there.
    std::string first(Chunk * 4, 'x');
    std::string second = first;
    for (std::size_t i = 0; i < 11; ++i)
        second[i * 3] = 'y';
    ParallelScan early(Bytes(first), Bytes(second), options);
    EXPECT_FALSE(early.ScanFirstStretch());
    ParallelScanResult result = early.Result();
    EXPECT_TRUE(result.scan.more);
    EXPECT_EQ(result.threadsStarted, 0u);
}

// One chunk left, or four, on as many threads as asked for, at most one
// a chunk.
TEST(ParallelScan, StartsNoMoreThreadsThanChunksLeft)
{
    ParallelScanOptions options;
    options.chunkLength = Chunk;
    options.firstStretch = Chunk;
    for (auto [chunks, started] : {std::pair{1u, 0u}, std::pair{4u, 3u}}) {
        SCOPED_TRACE(std::to_string(chunks) + " chunks left");
        std::string bytes((chunks + 1) * Chunk, 'x');
        options.sharing = {16, false};
        ParallelScanResult result = ScanDifferencesInParallel(Bytes(bytes), Bytes(bytes), options);
        EXPECT_EQ(result.end, ScanEnd::Completed);
        EXPECT_EQ(result.threadsStarted, started);
    }
}

// A run with holes: what it reads as (zeros in its holes), and the buffer
// the scan is given, whose hole bytes past the first stretch hold a poison
// that any look at them would find.
struct SparseRun {
    std::string bytes;
    std::string poisoned;
    std::vector<FileRange> holes;
};

// Expects holes to be given as offset and length. Both copies get zeros in a hole below
// firstStretch, since the first stretch is read as it stands; past it only the poisoned copy
// differs.
SparseRun WithHoles(std::string bytes, const std::vector<FileRange>& holes, std::uint64_t firstStretch, char poison)
{
    SparseRun run{bytes, bytes, holes};
    for (const FileRange& hole : holes) {
        for (std::uint64_t at = hole.offset; at < hole.offset + hole.length; ++at) {
            // A hole may reach past the end of the run; the part beyond is ignored here but stays
            // in the list the scan is given.
            if (at < run.bytes.size()) {
                run.bytes[at] = '\0';
                run.poisoned[at] = at < firstStretch ? '\0' : poison;
            }
        }
    }
    return run;
}

// Scans the poisoned runs in the two steps the comparison takes, past the
// first stretch with the holes and shared stretches given, and expects the
// plain scan's result over their real bytes.
void ScanPoisonedAsPlain(const SparseRun& first, const SparseRun& second, const RunHoles& holes,
                         const ParallelScanOptions& options, ScanSharing sharing, std::uint64_t chunksWithData)
{
    ParallelScan scan(Bytes(first.poisoned), Bytes(second.poisoned), options);
    if (scan.ScanFirstStretch()) {
        EXPECT_EQ(scan.ChunksWithData(holes), chunksWithData);
        scan.ScanRest(sharing, holes);
    }
    ExpectSameAsPlainScan(scan.Result(), first.bytes, second.bytes);
}

struct HolesCase {
    const char* name;
    std::vector<FileRange> firstHoles{};
    std::vector<FileRange> secondHoles{};
    // Bytes of the second run set to 'b' (its other bytes are 'a', or '\0'
    // with zeros set).
    std::vector<std::size_t> changes{};
    bool zeros = false;
    std::size_t secondLength = Length;
    // Chunks past the first stretch that are not a hole in both.
    std::uint64_t chunksWithData;
};

// Holes change what is read, never what is found: in every case the scan
// lists what the plain scan of the runs' contents lists, and the poison in
// the holes is never seen.
TEST(ParallelScan, HolesAreSkippedOrComparedWithZeros)
{
    constexpr std::uint64_t C = Chunk;
    const HolesCase cases[] = {
        {.name = "the same hole in both",
         .firstHoles = {{4 * C, 20 * C}},
         .secondHoles = {{4 * C, 20 * C}},
         .chunksWithData = 19},
        {.name = "a hole against zeros", .firstHoles = {{4 * C, 20 * C}}, .zeros = true, .chunksWithData = 39},
        {.name = "a hole against bytes that are not zeros", .firstHoles = {{4 * C, 20 * C}}, .chunksWithData = 39},
        {.name = "a hole against zeros with a few bytes set",
         .firstHoles = {{2 * C + 5, 30 * C}},
         .changes = Joined(::Run(2 * C + 4, 3), ::Run(20 * C, 4, C)),
         .zeros = true,
         .chunksWithData = 39},
        {.name = "holes starting and ending inside chunks, at different places",
         .firstHoles = {{3 * C + 7, 10 * C}, {20 * C + 1, 5 * C - 2}},
         .secondHoles = {{5 * C - 3, 12 * C + 9}, {22 * C, 15 * C + 33}},
         .changes = ::Run(13 * C - 1, 3, 2 * C),
         .zeros = true,
         .chunksWithData = 29},
        {.name = "eleven differences on both sides of a hole's edges",
         .firstHoles = {{10 * C, 10 * C}},
         .changes = Joined(::Run(10 * C - 3, 6), ::Run(20 * C - 3, 6)),
         .zeros = true,
         .chunksWithData = 39},
        {.name = "all holes past the first stretch",
         .firstHoles = {{C, Length - C}},
         .secondHoles = {{0, Length}},
         .chunksWithData = 0},
        {.name = "the second run ends inside a hole of the first",
         .firstHoles = {{30 * C, 10 * C}},
         .secondHoles = {{25 * C, 7 * C}},
         .zeros = true,
         .secondLength = 31 * C + 9,
         .chunksWithData = 29},
        {.name = "a hole in the first stretch is read as the zeros it holds",
         .firstHoles = {{0, 8 * C}},
         .changes = ::Run(3, 2),
         .zeros = true,
         .chunksWithData = 39},
    };
    for (const auto& c : cases) {
        for (auto [workers, contiguous] : {std::pair{1u, false}, std::pair{4u, false}, std::pair{3u, true}}) {
            SCOPED_TRACE(std::string(c.name) + ", " + std::to_string(workers) + (contiguous ? " contiguous" : ""));
            ParallelScanOptions options;
            options.chunkLength = Chunk;
            options.firstStretch = Chunk;
            SparseRun first = WithHoles(std::string(Length, c.zeros ? '\0' : 'a'), c.firstHoles, Chunk, 'x');
            std::string secondBytes(c.secondLength, c.zeros ? '\0' : 'a');
            for (std::size_t at : c.changes)
                secondBytes[at] = 'b';
            SparseRun second = WithHoles(secondBytes, c.secondHoles, Chunk, 'y');
            ScanPoisonedAsPlain(first, second, {first.holes, second.holes}, options, {workers, contiguous},
                                c.chunksWithData);
        }
    }
}

// Stretches that both runs share hold the same bytes and are never looked
// at: each run's bytes there past the first stretch are a poison of its
// own, which a look would report as differences.
TEST(ParallelScan, SharedStretchesAreSkipped)
{
    constexpr std::uint64_t C = Chunk;
    const struct {
        const char* name;
        std::vector<FileRange> shared;
        std::vector<FileRange> firstHoles;
        std::vector<FileRange> secondHoles;
        // Bytes of the second run set to 'b', outside what is shared.
        std::vector<std::size_t> changes;
        std::uint64_t chunksWithData;
    } cases[] = {
        {"shared from a chunk's middle to another's, differences around it", {{3 * C + 9, 20 * C}}, {}, {},
         {3 * C + 8, 23 * C + 9}, 20},
        {"shared up to a hole both have, then shared again",
         {{2 * C, 6 * C}, {12 * C, 8 * C}}, {{8 * C, 4 * C}}, {{8 * C, 4 * C}}, {}, 21},
        {"shared beside a hole of one run, against zeros",
         {{2 * C, 6 * C}}, {{8 * C, 4 * C}}, {}, {}, 33},
        {"all shared past the first stretch", {{C, Length - C}}, {}, {}, {}, 0},
        {"eleven differences between shared stretches",
         {{2 * C, 10 * C}, {12 * C + 11, 10 * C}},
         {},
         {},
         ::Run(12 * C, 11),
         20},
        {"shared in the first stretch is scanned as data", {{0, 4 * C}}, {}, {}, ::Run(5, 2), 36},
    };
    for (const auto& c : cases) {
        for (auto [workers, contiguous] : {std::pair{1u, false}, std::pair{4u, false}, std::pair{3u, true}}) {
            SCOPED_TRACE(std::string(c.name) + ", " + std::to_string(workers) + (contiguous ? " contiguous" : ""));
            ParallelScanOptions options;
            options.chunkLength = Chunk;
            options.firstStretch = Chunk;
            std::string bytes(Length, '\0');
            for (std::size_t i = 0; i < bytes.size(); ++i)
                bytes[i] = static_cast<char>('a' + i % 7);
            std::string secondBytes = bytes;
            for (std::size_t at : c.changes)
                secondBytes[at] = 'b';
            SparseRun first = WithHoles(bytes, c.firstHoles, Chunk, 'x');
            SparseRun second = WithHoles(secondBytes, c.secondHoles, Chunk, 'y');
            for (const FileRange& stretch : c.shared) {
                for (std::uint64_t at = std::max<std::uint64_t>(stretch.offset, Chunk);
                     at < stretch.offset + stretch.length; ++at) {
                    first.poisoned[at] = 'x';
                    second.poisoned[at] = 'y';
                }
            }
            ScanPoisonedAsPlain(first, second, {first.holes, second.holes, c.shared}, options, {workers, contiguous},
                                c.chunksWithData);
        }
    }
}

TEST(ParallelScan, TellsOfAllScannedBytesOnceInLargePieces)
{
    // Five bytes over a whole number of chunks, so the last chunk is a short one.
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
            // Workers may report at the same time, and std::set is not safe for concurrent
            // inserts.
            std::lock_guard lock(mutex);
            EXPECT_TRUE(told.insert({offset, length}).second) << offset;
        };
        EXPECT_EQ(ScanDifferencesInParallel(Bytes(bytes), Bytes(bytes), options).end, ScanEnd::Completed);
        std::uint64_t covered = 0;
        // The set is sorted by offset, so each piece must begin where the one before ended; a gap
        // or an overlap breaks the equality.
        for (const auto& [offset, length] : told) {
            EXPECT_EQ(offset, covered);
            // Only the piece that reaches the end of the run may be shorter than the 192 bytes of
            // scannedSpan.
            if (offset + length < bytes.size()) {
                EXPECT_GE(length, options.scannedSpan);
            }
            covered += length;
        }
        EXPECT_EQ(covered, bytes.size());
    }
}

// Each chunk is told once its scan has ended, by the thread that scanned
// it (the one that asked before scanning up to its end), so that what is
// given back is given back beside the scan; a chunk given up is not told.
TEST(ParallelScan, TellsOfEachChunkOnTheThreadThatScannedIt)
{
    std::string bytes(Length + 5, 'q');
    for (auto [contiguous, stretch] : {std::pair{false, Chunk}, std::pair{true, Chunk / 3}}) {
        SCOPED_TRACE(std::string(contiguous ? "contiguous" : "shared") + ", stretch " + std::to_string(stretch));
        std::mutex mutex;
        std::map<std::uint64_t, std::thread::id> scannedBy;  // by chunk end
        std::set<std::pair<std::uint64_t, std::uint64_t>> told;
        ParallelScanOptions options;
        options.sharing = {4, contiguous};
        options.chunkLength = Chunk;
        options.firstStretch = stretch;
        options.beforeScanning = [&](std::uint64_t end) {
            std::lock_guard lock(mutex);
            scannedBy[end] = std::this_thread::get_id();
        };
        options.chunkScanned = [&](std::uint64_t offset, std::uint64_t length) {
            std::lock_guard lock(mutex);
            EXPECT_TRUE(told.insert({offset, length}).second) << offset;
            EXPECT_EQ(scannedBy[offset + length], std::this_thread::get_id()) << offset;
        };
        EXPECT_EQ(ScanDifferencesInParallel(Bytes(bytes), Bytes(bytes), options).end, ScanEnd::Completed);
        std::uint64_t covered = 0;
        for (const auto& [offset, length] : told) {
            EXPECT_EQ(offset, covered);
            covered += length;
        }
        EXPECT_EQ(covered, bytes.size());
    }

    // Eleven differences in the third chunk: the chunks after it are given
    // up or never scanned, and none past the fourth is told.
    std::string second = bytes;
    for (std::size_t i = 0; i < 11; ++i)
        second[2 * Chunk + i] = 'r';
    std::mutex mutex;
    std::uint64_t toldPast = 0;
    ParallelScanOptions options;
    options.sharing = {1, false};
    options.chunkLength = Chunk;
    options.chunkScanned = [&](std::uint64_t offset, std::uint64_t length) {
        std::lock_guard lock(mutex);
        toldPast = std::max(toldPast, offset + length);
    };
    EXPECT_EQ(ScanDifferencesInParallel(Bytes(bytes), Bytes(second), options).end, ScanEnd::Completed);
    EXPECT_EQ(toldPast, 3 * Chunk);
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
        // Told once, past the first look, before the next end is asked for.
        std::vector<std::uint64_t> pastFirstLook;
        options.pastFirstLook = [&] {
            std::lock_guard lock(mutex);
            pastFirstLook.push_back(asked.empty() ? 0 : *asked.rbegin());
        };
        EXPECT_EQ(ScanDifferencesInParallel(Bytes(bytes), Bytes(bytes), options).end, ScanEnd::Completed);
        EXPECT_EQ(pastFirstLook, firstLook > 0 ? std::vector<std::uint64_t>{firstLook} : std::vector<std::uint64_t>{});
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

// The second worker's part holds eleven differences in its first two
// chunks, found while the first worker is held at its first chunk: the
// chunks after those two need no scan, whatever the first worker finds, and
// the list still starts with the first worker's differences.
TEST(ParallelScan, ElevenFoundAheadOfTheStartEndTheScanThere)
{
    constexpr std::uint64_t Chunks = 20;
    // Past the first stretch (chunk 0), chunks 1-9 are the first worker's,
    // 10-19 the second's.
    constexpr std::uint64_t SecondPart = 10;
    std::string first(Chunks * Chunk, 'a');
    std::string second =
        Changed(Joined(Joined(::Run(Chunk + 5, 2), ::Run(SecondPart * Chunk, 6)),
                       Joined(::Run((SecondPart + 1) * Chunk, 6), ::Run((SecondPart + 4) * Chunk, 30))),
                first.size());
    std::mutex mutex;
    std::condition_variable secondAtItsSecondChunk;
    bool reached = false;
    std::uint64_t furthest = 0;
    ParallelScanOptions options;
    options.sharing = {2, true};
    options.chunkLength = Chunk;
    options.firstStretch = Chunk;
    options.beforeScanning = [&](std::uint64_t end) {
        std::unique_lock lock(mutex);
        furthest = std::max(furthest, end);
        if (end > (SecondPart + 1) * Chunk) {
            reached = true;
            secondAtItsSecondChunk.notify_all();
        } else if (end > Chunk && end <= 2 * Chunk) {
            // Bounded, so that a scan that never gets there fails, not hangs.
            secondAtItsSecondChunk.wait_for(lock, std::chrono::seconds(30), [&] { return reached; });
        }
    };
    ParallelScanResult result = ScanDifferencesInParallel(Bytes(first), Bytes(second), options);
    EXPECT_TRUE(reached);
    ExpectSameAsPlainScan(result, first, second);
    EXPECT_LE(furthest, (SecondPart + 2) * Chunk) << "scanned past the chunks that held enough";
}

TEST(ParallelScan, EndsWithoutAResultOnceStoppedOrToldOfAChange)
{
    std::string first(Length, 'a');
    // One difference lies in the first stretch, so ending early cannot come from a full list.
    std::string second = Changed({3});
    std::atomic<bool> set = true;
    std::atomic<bool> unset = false;
    // A null pointer means no flag to watch, and a flag that is false must not end the scan. The
    // third case has both beside the one that is set.
    const struct {
        const char* name;
        const std::atomic<bool>* stop;
        std::array<const std::atomic<bool>*, 2> changes;
        ScanEnd end;
    } cases[] = {
        {"stop requested", &set, {nullptr, nullptr}, ScanEnd::Stopped},
        {"first file changed", nullptr, {&set, &unset}, ScanEnd::Changed},
        {"second file changed", &unset, {nullptr, &set}, ScanEnd::Changed},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ParallelScanOptions options;
        options.sharing.workers = 4;
        options.chunkLength = Chunk;
        options.firstStretch = Chunk;
        options.stopRequested = c.stop;
        options.changeNotices = c.changes;
        ParallelScanResult result = ScanDifferencesInParallel(Bytes(first), Bytes(second), options);
        EXPECT_EQ(result.end, c.end);
        // The flags are set before the scan begins, so it has to notice them before it starts a
        // thread.
        EXPECT_EQ(result.threadsStarted, 0u);
    }
}

}  // namespace
