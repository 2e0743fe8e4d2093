/*
 * Walks two offset-ordered extent maps in step and collects the stretches where both files lie on
 * the same disk bytes, joining adjoining pieces before short stretches are dropped.
 */
#include "platform/shared_extents.h"

#include <algorithm>

std::vector<FileRange> ExtentsInCommon(const std::vector<FileExtent>& first, const std::vector<FileExtent>& second,
                                       std::uint64_t length, std::uint64_t shortest)
{
    std::vector<FileRange> common;
    // Runs only once nothing more can join the last stretch: two adjoining 4 KiB pieces together
    // pass an 8 KiB minimum.
    auto keep = [&common, shortest] {
        if (!common.empty() && common.back().length < shortest)
            common.pop_back();
    };
    std::size_t i = 0;
    std::size_t j = 0;
    while (i < first.size() && j < second.size()) {
        const FileExtent& a = first[i];
        const FileExtent& b = second[j];
        // Offsets 0 to 8 at physical 100 and 4 to 12 at physical 104 overlap from 4 to 8, both at
        // 104: shared.
        std::uint64_t start = std::max(a.offset, b.offset);
        std::uint64_t end = std::min({a.offset + a.length, b.offset + b.length, length});
        // The same byte of the disk at the same offset in both files; both
        // never written, or both written.
        if (start < end && a.physical + (start - a.offset) == b.physical + (start - b.offset) &&
            a.unwritten == b.unwritten) {
            if (!common.empty() && common.back().offset + common.back().length == start) {
                common.back().length += end - start;
            } else {
                keep();
                common.push_back({start, end - start});
            }
        }
        // The extent that ends first can overlap nothing later in the other map; after a tie, the
        // other one yields an empty overlap and is passed next.
        if (a.offset + a.length <= b.offset + b.length)
            ++i;
        else
            ++j;
    }
    keep();
    return common;
}
