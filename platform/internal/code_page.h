#pragma once

#include <string>
#include <string_view>

// Text in a named code page ("WINDOWS-1252", "UTF-8", a locale's code set)
// as UTF-8. Bytes the code page leaves undefined, and cut multibyte
// sequences, become U+FFFD; an unknown code page keeps only its ASCII.
std::string CodePageToUtf8(std::string_view bytes, const std::string& codePage);

// Whether the name is Windows-1252's, by any of the names iconv knows it by.
bool IsWindows1252(std::string_view codePage);

// The character a Windows-1252 byte stands for, or 0 for the five bytes it
// leaves undefined (and for NUL). Converted by this table on every system:
// the program's texts are in it, and a system's own conversion may take
// the undefined bytes for C1 controls (Wine's does) or cost a converter.
char32_t Windows1252Character(unsigned char byte);
