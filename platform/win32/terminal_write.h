#pragma once

#include <windows.h>

#include <cstdio>
#include <string_view>

// Writes UTF-8 text to a standard handle: as characters to a console; to a
// file or pipe in the output code page of the console the program runs in,
// as cmd's own commands write, so that type and more show it right there,
// or in UTF-8 where there is no console. No "\r" is put before each "\n".
bool WriteToStandardHandle(HANDLE handle, std::FILE* stream, std::string_view text);
