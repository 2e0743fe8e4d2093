/*
 * Turns bytes in a named code page into wide text or UTF-8. The name first becomes a Windows code
 * page number; a number the system accepts goes through its own conversion, while Windows-1252,
 * ASCII and unrecognised names are decoded here byte by byte. On both paths the caller chooses
 * whether an undefined byte fails the whole conversion or becomes U+FFFD. No state is kept between
 * calls.
 */
#include "platform/internal/code_page.h"

#include "platform/win32/strings_wide.h"

#include <windows.h>

#include <algorithm>
#include <cctype>
#include <charconv>

namespace {

constexpr wchar_t ReplacementCharacter = 0xFFFD;
// Zero marks a byte without a character, so a genuine NUL has to be told apart by its byte value.
constexpr wchar_t Undefined = 0;
constexpr UINT Windows1252 = 1252;
constexpr UINT Ascii = 20127;
constexpr UINT UnknownCodePage = 0;

std::string Upper(std::string name)
{
    // The unsigned char parameter matters: toupper is undefined for the negative values a plain
    // char may hold.
    std::transform(name.begin(), name.end(), name.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    return name;
}

// The number in name after prefix, or 0.
UINT NumberAfter(const std::string& name, std::string_view prefix)
{
    if (name.size() <= prefix.size() || name.compare(0, prefix.size(), prefix) != 0)
        return 0;
    UINT number = 0;
    const char* end = name.data() + name.size();
    auto [stop, error] = std::from_chars(name.data() + prefix.size(), end, number);
    // The digits must run to the end of the name: "CP850" gives 850, while "CP850X" or a number
    // too big for UINT gives 0.
    return error == std::errc() && stop == end ? number : 0;
}

// The system's number for a code page named as iconv and the C library
// name them.
UINT CodePageNumber(const std::string& codePage)
{
    const std::string name = Upper(codePage);
    if (name == "UTF-8" || name == "UTF8")
        return CP_UTF8;
    if (name == "ANSI_X3.4-1968" || name == "ASCII" || name == "US-ASCII")
        return Ascii;
    for (std::string_view prefix : {"ISO-8859-", "ISO8859-", "ISO_8859-"}) {
        // Part 15 becomes 28605. A part above 16 ends the search here as unknown.
        if (UINT part = NumberAfter(name, prefix))
            return part <= 16 ? 28590 + part : UnknownCodePage;
    }
    for (std::string_view prefix : {"WINDOWS-", "CP", "IBM"}) {
        if (UINT number = NumberAfter(name, prefix))
            return number;
    }
    const struct {
        const char* name;
        UINT number;
    } named[] = {
        {"KOI8-R", 20866}, {"KOI8-U", 21866}, {"SHIFT_JIS", 932}, {"SJIS", 932}, {"EUC-JP", 20932},
        {"GBK", 936},      {"GB2312", 936},   {"GB18030", 54936}, {"BIG5", 950}, {"EUC-KR", 949},
    };
    for (const auto& entry : named) {
        if (name == entry.name)
            return entry.number;
    }
    return UnknownCodePage;
}

// One character of the system's conversion, or nothing when it refuses it.
std::optional<std::wstring> SystemConversion(UINT codePage, std::string_view bytes)
{
    // The system call fails on a length of zero, which would look like refused bytes.
    if (bytes.empty())
        return std::wstring();
    const int length = static_cast<int>(bytes.size());
    // The first call only measures; the flag makes it fail on invalid bytes instead of
    // substituting for them.
    int wide = MultiByteToWideChar(codePage, MB_ERR_INVALID_CHARS, bytes.data(), length, nullptr, 0);
    if (wide <= 0)
        return std::nullopt;
    std::wstring result(static_cast<std::size_t>(wide), L'\0');
    MultiByteToWideChar(codePage, MB_ERR_INVALID_CHARS, bytes.data(), length, result.data(), wide);
    return result;
}

std::optional<std::wstring> ByTheSystem(UINT codePage, std::string_view bytes, UndefinedBytes undefined)
{
    // Bytes that convert as a whole, as almost all do, convert in one call.
    if (auto whole = SystemConversion(codePage, bytes); whole || undefined == UndefinedBytes::Fail)
        return whole;

    CPINFO info{};
    std::size_t longest = GetCPInfo(codePage, &info) ? std::max<std::size_t>(info.MaxCharSize, 1) : 1;
    // One character at a time: the shortest run of bytes the system accepts.
    std::wstring result;
    std::size_t at = 0;
    while (at < bytes.size()) {
        std::optional<std::wstring> character;
        std::size_t length = 1;
        // In Shift_JIS, 0x82 alone is refused, then 0x82 0xA0 is accepted as one character and
        // both bytes are consumed.
        for (; length <= longest && at + length <= bytes.size(); ++length) {
            if ((character = SystemConversion(codePage, bytes.substr(at, length))))
                break;
        }
        if (character) {
            result += *character;
            at += length;
        } else {
            result += ReplacementCharacter;
            // Only one byte is skipped, so a valid character starting at the next byte is still
            // found.
            ++at;
        }
    }
    return result;
}

}  // namespace

std::optional<std::wstring> CodePageToWide(std::string_view bytes, const std::string& codePage,
                                           UndefinedBytes undefined)
{
    UINT number = CodePageNumber(codePage);
    // A page that is not installed is decoded below like an unknown one: ASCII bytes pass, and
    // those from 0x80 up are undefined.
    if (number != Windows1252 && number != Ascii && number != UnknownCodePage && IsValidCodePage(number))
        return ByTheSystem(number, bytes, undefined);

    std::wstring result;
    result.reserve(bytes.size());
    for (char c : bytes) {
        auto byte = static_cast<unsigned char>(c);
        auto character = static_cast<wchar_t>(byte < 0x80              ? byte
                                              : number == Windows1252 ? Windows1252Character(byte)
                                                                      : Undefined);
        if (character == Undefined && byte != 0) {
            if (undefined == UndefinedBytes::Fail)
                return std::nullopt;
            character = ReplacementCharacter;
        }
        result += character;
    }
    return result;
}

std::string CodePageToUtf8(std::string_view bytes, const std::string& codePage)
{
    // With Replace neither path returns nullopt, so there is always a value to dereference.
    return WideToUtf8(*CodePageToWide(bytes, codePage, UndefinedBytes::Replace));
}
