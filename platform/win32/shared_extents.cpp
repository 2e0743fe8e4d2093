#include "platform/shared_extents.h"

// A block clone cannot be tried under Wine, where the tests run: every
// file is scanned whole here.
std::vector<FileRange> SharedExtents(int /*firstHandle*/, int /*secondHandle*/, std::uint64_t /*length*/,
                                     std::uint64_t /*shortest*/)
{
    return {};
}
