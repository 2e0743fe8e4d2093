/*
 * Cuts by path with POSIX truncate, needing no handle; a failure of the call gives false.
 */
#include "tests/platform/cut_held_file.h"

#include <unistd.h>

bool CutHeldFile(const std::string& path) { return truncate(path.c_str(), 0) == 0; }
