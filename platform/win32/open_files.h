#pragma once

#include <windows.h>

// The system's handle behind a handle of the file functions, or
// INVALID_HANDLE_VALUE when it names no open file.
HANDLE SystemFileHandle(int handle);
