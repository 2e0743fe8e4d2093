#pragma once

// Whether reading the open file costs no disk time: nine pages in ten of it
// are in the system's cache (the holes of a sparse file count as cached).
// Where the system has no cheap test, the answer is decided by size.
[[nodiscard]] bool FileMostlyCached(int handle);
