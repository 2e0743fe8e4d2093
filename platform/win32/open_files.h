#pragma once

// What the open files' records tell the file buffer, and the seam through
// which FileRead fills one: the one header the file functions and the file
// buffer share on Windows.

#include <windows.h>

#include <cstdint>

// The system's handle behind a handle of the file functions, or
// INVALID_HANDLE_VALUE when it names no open file.
HANDLE SystemFileHandle(int handle);

// How FileRead is to fill a buffer: with the view that was mapped into it,
// by reading (the range is committed, or no file buffer), or not at all
// (the buffer already holds a view, is too short, or cannot be committed).
struct BufferFill {
    enum class Way { Mapped, Read, Fail };
    Way way;
    std::int64_t mapped = 0;
};

// Maps count bytes of the file of size bytes (as its open found it: nobody
// else may write it while it is held) from its current position into
// buffer and moves the position past them, where the buffer and the file
// allow it.
BufferFill FillFileBuffer(HANDLE file, std::int64_t size, void* buffer, std::int64_t count);
