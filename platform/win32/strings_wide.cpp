/*
 * Carries text between 8-bit strings and UTF-16. The ways in go through CodePageToWide, the ways
 * out through WideToCodePage, and Utf8ToCodePage chains the two with UTF-16 between.
 */
#include "platform/win32/strings_wide.h"

#include <windows.h>

std::optional<std::wstring> ToWide(const AnsiString& text)
{
    return CodePageToWide(text.Bytes(), text.CodePage(), UndefinedBytes::Fail);
}

std::wstring ToWideForDisplay(const AnsiString& text)
{
    // Replace puts U+FFFD where Fail would give nothing, so the result is taken unchecked.
    return *CodePageToWide(text.Bytes(), text.CodePage(), UndefinedBytes::Replace);
}

std::wstring Utf8ToWide(std::string_view text)
{
    return *CodePageToWide(text, AnsiString::Utf8, UndefinedBytes::Replace);
}

namespace {

std::string WideToCodePage(std::wstring_view text, UINT codePage)
{
    if (text.empty())
        return {};
    const int length = static_cast<int>(text.size());
    // Without a buffer the call only measures: "é" needs 2 bytes in UTF-8. A 0 means failure and
    // leaves the result empty.
    int bytes = WideCharToMultiByte(codePage, 0, text.data(), length, nullptr, 0, nullptr, nullptr);
    std::string result(static_cast<std::size_t>(bytes > 0 ? bytes : 0), '\0');
    if (bytes > 0)
        WideCharToMultiByte(codePage, 0, text.data(), length, result.data(), bytes, nullptr, nullptr);
    return result;
}

}  // namespace

std::string WideToUtf8(std::wstring_view text)
{
    // A lone surrogate becomes U+FFFD: no flag asks for more.
    return WideToCodePage(text, CP_UTF8);
}

std::string Utf8ToCodePage(std::string_view text, unsigned codePage)
{
    if (codePage == CP_UTF8)
        return std::string(text);
    return WideToCodePage(Utf8ToWide(text), codePage);
}
