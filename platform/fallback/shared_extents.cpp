#include "platform/shared_extents.h"

// For a system that cannot tell soundly which extents two files share
// (Windows among them: a block clone on ReFS cannot be tried under Wine,
// where the tests run): every file is scanned whole.
std::vector<FileRange> SharedExtents(int /*firstHandle*/, int /*secondHandle*/, std::uint64_t /*length*/,
                                     std::uint64_t /*shortest*/)
{
    return {};
}

// Each apart: where a system tells of holes without a map of extents, it
// has nothing to share between the two searches.
HolesAndShared HolesAndSharedExtents(int firstHandle, int secondHandle, std::uint64_t length,
                                     std::uint64_t shortestHole, std::uint64_t shortestShared)
{
    return {FileHoles(firstHandle, shortestHole), FileHoles(secondHandle, shortestHole),
            SharedExtents(firstHandle, secondHandle, length, shortestShared)};
}
