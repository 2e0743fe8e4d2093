#pragma once

// How many threads this process can run at once: the processors it may be
// scheduled on, bounded by its CPU quota where one is set. At least 1.
[[nodiscard]] unsigned UsableProcessorCount();
