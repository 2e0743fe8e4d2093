#pragma once

#include <cstdint>

// The most bytes that reading a file into memory may commit now without
// bringing the system to its knees: three quarters of the memory the
// system can still give (MemAvailable), and never more than the process's
// address-space limit.
std::int64_t ReadableMemoryLimit();
