#include "platform/file_buffer.h"

// Every file is scanned whole here.
std::vector<FileRange> FileHoles(int /*handle*/, std::uint64_t /*shortest*/) { return {}; }
