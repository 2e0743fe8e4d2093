#pragma once

#include <string>
#include <string_view>

// Text in a named code page ("WINDOWS-1252", "UTF-8", a locale's code set)
// as UTF-8. Bytes the code page leaves undefined, and cut multibyte
// sequences, become U+FFFD; an unknown code page keeps only its ASCII.
std::string CodePageToUtf8(std::string_view bytes, const std::string& codePage);
