#include "platform/internal/read_ahead_system.h"

// Not on Windows: the scan there keeps faulting its pages in itself, as it
// always has (nothing shows that reading ahead would pay there).
void AskToReadSoon(int, std::uint64_t, std::uint64_t) {}

bool SystemReadsAhead() { return false; }

CacheRead ReadIntoCache(int, std::uint64_t, std::uint64_t, ReadScratch&) { return {}; }
