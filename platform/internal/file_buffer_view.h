#pragma once

#include <cstdint>

// The system's half of LoadFileBuffer: a buffer whose view of the open
// file's next size bytes sits wherever the system puts it, where only that
// maps the file without giving up a range the caller already holds.
// Registered like a buffer from AllocFileBuffer, with the position moved
// past those bytes; nullptr where the buffer from AllocFileBuffer is to be
// filled by FileRead instead.
[[nodiscard]] void* MapFileBufferAnywhere(int handle, std::int64_t size);
