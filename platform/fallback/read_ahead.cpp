#include "platform/internal/read_ahead_system.h"

// For a system that reads nothing ahead (Windows among them): the scan
// faults its pages in itself, as it always has there (nothing showed that
// reading ahead would pay on Windows).
void AskToReadSoon(int, std::uint64_t, std::uint64_t) {}

bool SystemReadsAhead() { return false; }

CacheRead ReadIntoCache(int, std::uint64_t, std::uint64_t, ReadScratch&) { return {}; }
