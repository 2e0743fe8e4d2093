/*
 * Holds text as bytes plus the name of their code page, and converts to UTF-8 only where the bytes
 * alone can't answer. Appending and comparing first look for a shared page or pure ASCII, and
 * otherwise go through ToUtf8, which calls iconv. Bytes that can't be converted become U+FFFD, so
 * a conversion gives some text instead of failing.
 */
#include "platform/ansi_string.h"

#include <algorithm>
#include <cerrno>
#include <iconv.h>
#include <ostream>

namespace {

bool IsAscii(const std::string& bytes)
{
    return std::all_of(bytes.begin(), bytes.end(),
                       [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

bool IsUtf8(const std::string& codePage)
{
    return codePage == AnsiString::Utf8 || codePage == "UTF8" || codePage == "utf-8" || codePage == "utf8";
}

std::string ConvertToUtf8(const std::string& bytes, const std::string& codePage)
{
    iconv_t converter = iconv_open("UTF-8", codePage.c_str());
    if (converter == reinterpret_cast<iconv_t>(-1)) {
        // An unknown code page: keep what is readable as ASCII.
        std::string result;
        for (char c : bytes)
            result += static_cast<unsigned char>(c) < 0x80 ? std::string(1, c) : std::string("\xEF\xBF\xBD");
        return result;
    }

    std::string result;
    std::string input = bytes;
    char* in = input.data();
    std::size_t inLeft = input.size();
    char chunk[256];
    // A full chunk (E2BIG) just goes round again: iconv has moved in and inLeft past what it
    // converted.
    while (inLeft > 0) {
        char* out = chunk;
        std::size_t outLeft = sizeof chunk;
        std::size_t done = iconv(converter, &in, &inLeft, &out, &outLeft);
        result.append(chunk, static_cast<std::size_t>(out - chunk));
        if (done == static_cast<std::size_t>(-1) && errno != E2BIG) {
            // A byte the code page leaves undefined, or a cut multibyte sequence.
            result += "\xEF\xBF\xBD";
            // Skipping one byte guarantees progress; the replacement follows the good text already
            // appended from chunk.
            ++in;
            --inLeft;
        }
    }
    iconv_close(converter);
    return result;
}

}  // namespace

AnsiString::AnsiString(const char* text) : bytes_(text ? text : "") {}

AnsiString::AnsiString(std::string_view bytes, std::string codePage)
    : bytes_(bytes), codePage_(std::move(codePage))
{
}

std::string AnsiString::ToUtf8() const
{
    if (IsUtf8(codePage_) || IsAscii(bytes_))
        return bytes_;
    return ConvertToUtf8(bytes_, codePage_);
}

AnsiString& AnsiString::operator+=(const AnsiString& other)
{
    // ASCII bytes are taken to mean the same in every page, so the side with other bytes decides
    // the page.
    if (codePage_ == other.codePage_ || IsAscii(other.bytes_)) {
        bytes_ += other.bytes_;
    } else if (IsAscii(bytes_)) {
        bytes_ += other.bytes_;
        codePage_ = other.codePage_;
    } else {
        // Both sides are converted before codePage_ changes, since ToUtf8 reads it.
        bytes_ = ToUtf8() + other.ToUtf8();
        codePage_ = Utf8;
    }
    return *this;
}

bool operator==(const AnsiString& left, const AnsiString& right)
{
    if (left.codePage_ == right.codePage_ || (IsAscii(left.bytes_) && IsAscii(right.bytes_)))
        return left.bytes_ == right.bytes_;
    // Also covers two spellings of UTF-8, such as "UTF8" and "utf-8", whose bytes come back
    // unchanged.
    return left.ToUtf8() == right.ToUtf8();
}

void PrintTo(const AnsiString& text, std::ostream* out)
{
    *out << '"' << text.ToUtf8() << "\" (" << text.CodePage() << ')';
}
