/*
 * Recognises the names of Windows-1252 and maps its bytes to characters, by table where it differs
 * from Latin-1 and by the byte's own value elsewhere.
 */
#include "platform/internal/code_page.h"

#include <algorithm>
#include <cctype>

namespace {

constexpr char32_t Undefined = 0;

// Windows-1252 between 0x80 and 0x9F; the rest is Latin-1.
constexpr char32_t Windows1252High[32] = {
    0x20AC, Undefined, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
    0x02C6, 0x2030,    0x0160, 0x2039, 0x0152, Undefined, 0x017D, Undefined,
    Undefined, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
    0x02DC, 0x2122,    0x0161, 0x203A, 0x0153, Undefined, 0x017E, 0x0178,
};

bool SameName(std::string_view name, std::string_view known)
{
    // toupper is undefined for negative values, hence the casts. Given both ends, std::equal also
    // rejects names of different lengths.
    return std::equal(name.begin(), name.end(), known.begin(), known.end(), [](char a, char b) {
        return std::toupper(static_cast<unsigned char>(a)) == std::toupper(static_cast<unsigned char>(b));
    });
}

}  // namespace

bool IsWindows1252(std::string_view codePage)
{
    return SameName(codePage, "WINDOWS-1252") || SameName(codePage, "CP1252") || SameName(codePage, "MS-ANSI");
}

char32_t Windows1252Character(unsigned char byte)
{
    // 0x80 takes entry 0, giving 0x20AC; 0xE9 stays 0xE9.
    return byte >= 0x80 && byte < 0xA0 ? Windows1252High[byte - 0x80] : static_cast<char32_t>(byte);
}
