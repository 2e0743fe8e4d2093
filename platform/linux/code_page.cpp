#include "platform/internal/code_page.h"

#include <cerrno>
#include <iconv.h>
#include <map>

namespace {

constexpr const char* ReplacementCharacter = "\xEF\xBF\xBD";

void AppendUtf8(std::string& text, char32_t character)
{
    if (character < 0x80) {
        text += static_cast<char>(character);
    } else if (character < 0x800) {
        text += static_cast<char>(0xC0 | (character >> 6));
        text += static_cast<char>(0x80 | (character & 0x3F));
    } else {
        text += static_cast<char>(0xE0 | (character >> 12));
        text += static_cast<char>(0x80 | ((character >> 6) & 0x3F));
        text += static_cast<char>(0x80 | (character & 0x3F));
    }
}

std::string Windows1252ToUtf8(std::string_view bytes)
{
    std::string result;
    result.reserve(bytes.size() + bytes.size() / 2);
    for (char c : bytes) {
        auto byte = static_cast<unsigned char>(c);
        char32_t character = Windows1252Character(byte);
        if (character == 0 && byte != 0)
            result += ReplacementCharacter;
        else
            AppendUtf8(result, character);
    }
    return result;
}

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

// The calling thread's converters to UTF-8, one per code page, each opened
// at its first use (opening one costs more than most conversions) and
// closed when the thread ends. Per thread, as a converter holds state.
class Converters {
public:
    Converters() = default;
    Converters(const Converters&) = delete;
    Converters& operator=(const Converters&) = delete;
    ~Converters()
    {
        for (auto& [name, converter] : opened_) {
            if (converter != Failed())
                iconv_close(converter);
        }
    }

    // The converter, or Failed() for a code page iconv does not know.
    iconv_t For(const std::string& codePage)
    {
        auto found = opened_.find(codePage);
        if (found == opened_.end())
            found = opened_.emplace(codePage, iconv_open("UTF-8", codePage.c_str())).first;
        return found->second;
    }

    static iconv_t Failed() { return reinterpret_cast<iconv_t>(-1); }

private:
    std::map<std::string, iconv_t> opened_;
};

}  // namespace

std::string CodePageToUtf8(std::string_view bytes, const std::string& codePage)
{
    if (IsWindows1252(codePage))
        return Windows1252ToUtf8(bytes);
    thread_local Converters converters;
    iconv_t converter = converters.For(codePage);
    if (converter == Converters::Failed())
        return AsciiOnly(bytes);
    // Back to the initial state: a cut sequence of the last text is not
    // carried into this one.
    iconv(converter, nullptr, nullptr, nullptr, nullptr);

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
        if (done == static_cast<std::size_t>(-1) && errno != E2BIG) {
            result += ReplacementCharacter;
            ++in;
            --inLeft;
        }
    }
    return result;
}
