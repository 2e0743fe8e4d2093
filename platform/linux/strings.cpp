/*
 * Converts text from a named code page to UTF-8 with iconv, marking what cannot be converted with
 * a replacement character instead of failing.
 */
#include "platform/internal/code_page.h"

#include <cerrno>
#include <iconv.h>

namespace {

constexpr const char* ReplacementCharacter = "\xEF\xBF\xBD";

// For a code page iconv does not know: each byte from 0x80 up becomes one replacement character,
// so a two-byte character gives two.
std::string AsciiOnly(std::string_view bytes)
{
    std::string result;
    for (char c : bytes) {
        if (static_cast<unsigned char>(c) < 0x80)
            result += c;
        else
            result += ReplacementCharacter;
    }
    return result;
}

}  // namespace

std::string CodePageToUtf8(std::string_view bytes, const std::string& codePage)
{
    iconv_t converter = iconv_open("UTF-8", codePage.c_str());
    if (converter == reinterpret_cast<iconv_t>(-1))
        return AsciiOnly(bytes);

    std::string result;
    std::string input(bytes);
    char* in = input.data();
    std::size_t inLeft = input.size();
    char chunk[256];
    while (inLeft > 0) {
        char* out = chunk;
        std::size_t outLeft = sizeof chunk;
        std::size_t done = iconv(converter, &in, &inLeft, &out, &outLeft);
        result.append(chunk, static_cast<std::size_t>(out - chunk));
        // E2BIG only means the chunk is full, and the next round goes on from there: 300 ASCII
        // bytes come out as 256 and 44. After any other error one byte is skipped, without which
        // the loop would never end.
        if (done == static_cast<std::size_t>(-1) && errno != E2BIG) {
            result += ReplacementCharacter;
            ++in;
            --inLeft;
        }
    }
    iconv_close(converter);
    return result;
}
