/*
 * Checks the plans that PlanScan makes from the facts known of a pair, over a table of pairs and
 * expected plans. Expected works out the parts that follow from the common length and takes the
 * rest from the row: the fact still wanted, the sharing and the read-ahead. Described turns both
 * plans into text and the test compares the texts, so what Described leaves out is not checked.
 */
#include "compare/scan_plan.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace {

// Made 64 bits wide before the shift, as rows go up to 64 * GiB, which is 2^36.
constexpr std::uint64_t MiB = std::uint64_t{1} << 20;
constexpr std::uint64_t GiB = std::uint64_t{1} << 30;

// The words take part in the comparison, not only in the message: two facts under one word would
// pass for the same.
const char* Name(WantedFact fact)
{
    switch (fact) {
    case WantedFact::None:
        return "nothing";
    case WantedFact::Holes:
        return "holes";
    case WantedFact::Processors:
        return "processors";
    case WantedFact::Cache:
        return "cache";
    }
    return "?";
}

// One line for a whole plan, so that a failing row shows all that differs.
std::string Described(const ScanPlan& plan)
{
    // A field added to ScanPlan has to be added here too, or the rows cannot tell plans apart by
    // it. The release part shows one of two things: the words when releaseChunks is set, the span
    // otherwise.
    return "chunks " + std::to_string(plan.chunkLength) + ", first stretch " + std::to_string(plan.firstStretch) +
           ", first look " + std::to_string(plan.firstLook) + ", release " + (plan.releaseChunks ? "each chunk" : std::to_string(plan.releaseSpan)) +
           ", progress " + std::to_string(plan.progressSpan) +
           ", shortest hole " + std::to_string(plan.shortestHole) + ", shortest shared " +
           std::to_string(plan.shortestShared) + ", wants " + Name(plan.wanted) + ", " +
           std::to_string(plan.sharing.workers) + (plan.sharing.contiguousParts ? " contiguous" : " shared") +
           (plan.readAhead ? ", read ahead" : "");
}

// The plan that every pair shares: 4 MiB chunks, a first stretch of
// 64 KiB, holes of a chunk at least; a pair of 16 MiB or more looks at its
// first page before asking for the rest of the first stretch, gives each
// chunk back once scanned (from 256 MiB, pieces of 8 MiB from the start)
// and tells its progress in pieces of 8 MiB.
ScanPlan Expected(std::uint64_t commonLength, WantedFact wanted, ScanSharing sharing, bool readAhead = false)
{
    ScanPlan plan;
    plan.chunkLength = 4 * MiB;
    plan.firstStretch = 64 * 1024;
    plan.shortestHole = 4 * MiB;
    plan.shortestShared = MiB;
    // The limit belongs to the longer side: 16 MiB gives 4096, one byte less gives 0.
    plan.firstLook = commonLength >= 16 * MiB ? 4096 : 0;
    // At most one way of giving back is set: 16 MiB gives chunks and a span of 0, 1 GiB a span of
    // 8 MiB alone, 12 MiB neither. Both go by the common length, so a 64 GiB pair with one chunk
    // of data still expects the span.
    plan.releaseChunks = commonLength >= 16 * MiB && commonLength < 256 * MiB;
    plan.releaseSpan = commonLength >= 256 * MiB ? 8 * MiB : 0;
    plan.progressSpan = commonLength >= 16 * MiB ? 8 * MiB : 0;
    plan.wanted = wanted;
    plan.sharing = sharing;
    plan.readAhead = readAhead;
    return plan;
}

// One row of the table. A fact left out keeps its default in PairFacts, which for mostlyCached is
// not the same as false: without it the 1 GiB pair wants Cache, with false it is read ahead.
struct PlanCase {
    const char* name;
    PairFacts facts;
    ScanPlan plan;
};

// The plans that the benchmarks chose: a change of policy fails a row here
// and has to say why in its own.
TEST(PlanScan, GivesTheChosenPlanForEachKindOfPair)
{
    using enum WantedFact;
    // One worker, expected also while Holes or Processors is wanted; the row that wants Cache
    // already has its 8.
    const ScanSharing alone{1, false};
    // For a cached pair, or one whose cache goes unasked, the workers are the smaller of chunks
    // with data and processors: 3 and 8 give 3, 256 and 8 give 8, 256 and 1 give 1. A cold pair
    // expects 2 with read-ahead, on 8 processors as on 1, or 4 in contiguous parts when it is
    // sparse, shares extents or its readers failed.
    const PlanCase cases[] = {
        {.name = "a pair within the first stretch asks nothing",
         .facts = {.commonLength = 64 * 1024},
         .plan = Expected(64 * 1024, None, alone)},
        {.name = "past the first stretch, the holes come first",
         .facts = {.commonLength = 64 * 1024 + 1},
         .plan = Expected(64 * 1024 + 1, Holes, alone)},
        {.name = "one chunk with data is scanned by the calling thread, processors unasked",
         .facts = {.commonLength = 8 * MiB, .chunksWithData = 1},
         .plan = Expected(8 * MiB, None, alone)},
        {.name = "more chunks ask for the processors",
         .facts = {.commonLength = 8 * MiB, .chunksWithData = 2},
         .plan = Expected(8 * MiB, Processors, alone)},
        {.name = "a short pair is scanned on every core, the cache unasked",
         .facts = {.commonLength = 12 * MiB, .chunksWithData = 3, .processors = 8},
         .plan = Expected(12 * MiB, None, {3, false})},
        {.name = "just short of asking the cache, nor looked at first nor given back",
         .facts = {.commonLength = 16 * MiB - 1, .chunksWithData = 3, .processors = 8},
         .plan = Expected(16 * MiB - 1, None, {3, false})},
        {.name = "a long pair asks the cache",
         .facts = {.commonLength = GiB, .chunksWithData = 256, .processors = 8},
         .plan = Expected(GiB, Cache, {8, false})},
        {.name = "a cached pair on every core",
         .facts = {.commonLength = GiB, .chunksWithData = 256, .processors = 8, .mostlyCached = true},
         .plan = Expected(GiB, None, {8, false})},
        {.name = "a cached pair on one processor",
         .facts = {.commonLength = GiB, .chunksWithData = 256, .processors = 1, .mostlyCached = true},
         .plan = Expected(GiB, None, alone)},
        {.name = "a cold dense pair behind readers",
         .facts = {.commonLength = GiB, .chunksWithData = 256, .processors = 8, .mostlyCached = false},
         .plan = Expected(GiB, None, {2, false}, true)},
        {.name = "a cold dense pair behind readers on one processor",
         .facts = {.commonLength = 16 * MiB, .chunksWithData = 4, .processors = 1, .mostlyCached = false},
         .plan = Expected(16 * MiB, None, {2, false}, true)},
        {.name = "a cold pair whose readers could not start streams in parts",
         .facts = {.commonLength = GiB,
                   .chunksWithData = 256,
                   .processors = 8,
                   .mostlyCached = false,
                   .readersFailed = true},
         .plan = Expected(GiB, None, {4, true})},
        {.name = "a cold sparse pair streams its data in parts, unread ahead",
         .facts = {.commonLength = 64 * GiB,
                   .chunksWithData = 64,
                   .sparse = true,
                   .processors = 8,
                   .mostlyCached = false},
         .plan = Expected(64 * GiB, None, {4, true})},
        {.name = "a cached sparse pair on every core",
         .facts = {.commonLength = 64 * GiB,
                   .chunksWithData = 64,
                   .sparse = true,
                   .processors = 8,
                   .mostlyCached = true},
         .plan = Expected(64 * GiB, None, {8, false})},
        {.name = "a cold pair that shares stretches on disk streams the rest in parts, unread ahead",
         .facts = {.commonLength = 4 * GiB,
                   .chunksWithData = 64,
                   .sharesExtents = true,
                   .processors = 8,
                   .mostlyCached = false},
         .plan = Expected(4 * GiB, None, {4, true})},
        {.name = "a pair that shares all but a chunk leaves it to the calling thread",
         .facts = {.commonLength = 4 * GiB, .chunksWithData = 1, .sharesExtents = true},
         .plan = Expected(4 * GiB, None, alone)},
        {.name = "holes that leave one chunk of data leave it to the calling thread",
         .facts = {.commonLength = 64 * GiB, .chunksWithData = 1, .sparse = true},
         .plan = Expected(64 * GiB, None, alone)},
        {.name = "holes that leave little data leave the cache unasked",
         .facts = {.commonLength = 64 * GiB, .chunksWithData = 3, .sparse = true, .processors = 8},
         .plan = Expected(64 * GiB, None, {3, false})},
        // Holes are known only of a leased file: an unleased one is dense.
        {.name = "an unleased sparse pair, whose holes are not known, is read ahead",
         .facts = {.commonLength = 64 * GiB, .chunksWithData = 16384, .processors = 8, .mostlyCached = false},
         .plan = Expected(64 * GiB, None, {2, false}, true)},
    };
    for (const auto& c : cases) {
        // The trace lasts to the end of the loop's body, so a failure names its own row, and
        // EXPECT lets the rows after it run too.
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Described(PlanScan(c.facts)), Described(c.plan));
    }
}

}  // namespace
