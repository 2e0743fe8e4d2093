#include "platform/file_buffer.h"

// For a system that cannot tell soundly where a file's holes lie (Windows
// among them): every file is scanned whole.
std::vector<FileRange> FileHoles(int /*handle*/, std::uint64_t /*shortest*/) { return {}; }
