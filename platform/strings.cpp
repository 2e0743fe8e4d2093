/*
 * Keeps bytes beside the name of their code page and converts them only when two texts cannot
 * share one. Pure ASCII is taken to read the same in every code page, so joining and comparing
 * test for it before converting. Joining lines into one text goes through the same append, so the
 * result's code page follows from the lines.
 */
#include "platform/strings.h"

#include "platform/internal/code_page.h"

#include <algorithm>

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
    return CodePageToUtf8(bytes_, codePage_);
}

AnsiString& AnsiString::operator+=(const AnsiString& other)
{
    if (codePage_ == other.codePage_ || IsAscii(other.bytes_)) {
        bytes_ += other.bytes_;
    } else if (IsAscii(bytes_)) {
        bytes_ += other.bytes_;
        codePage_ = other.codePage_;
    } else {
        // Both sides are converted before the code page changes, since ToUtf8 reads it: E9 in
        // Windows-1252 plus C3 A9 in UTF-8 gives C3 A9 C3 A9.
        bytes_ = ToUtf8() + other.ToUtf8();
        codePage_ = Utf8;
    }
    return *this;
}

bool operator==(const AnsiString& left, const AnsiString& right)
{
    if (left.codePage_ == right.codePage_ || (IsAscii(left.bytes_) && IsAscii(right.bytes_)))
        return left.bytes_ == right.bytes_;
    return left.ToUtf8() == right.ToUtf8();
}

AnsiString TStrings::Text() const
{
    AnsiString text;
    for (int i = 0; i < Count(); ++i)
        text += (i > 0 ? AnsiString("\n") : AnsiString()) + Strings(i);
    return text;
}
