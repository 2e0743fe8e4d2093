#pragma once

#include "platform/strings.h"

#include <optional>
#include <string>
#include <string_view>

// Text between the layer's 8-bit strings and the UTF-16 of the wide calls.

// The text in UTF-16, or nothing when one of its bytes means nothing in its
// code page: for a path, where a guessed character would name another file.
std::optional<std::wstring> ToWide(const AnsiString& text);

// The text in UTF-16 for showing: undefined bytes become U+FFFD.
std::wstring ToWideForDisplay(const AnsiString& text);

// UTF-8 (invalid sequences become U+FFFD) in UTF-16, and back.
std::wstring Utf8ToWide(std::string_view text);
std::string WideToUtf8(std::wstring_view text);

// UTF-8 in the Windows code page of that number, as a console set to it
// shows text: a character the code page lacks becomes its nearest likeness
// or '?'. The UTF-8 code page (65001) gets the bytes as they are.
std::string Utf8ToCodePage(std::string_view text, unsigned codePage);

// What a wide call gave, as an 8-bit string in UTF-8.
inline AnsiString FromWide(std::wstring_view text) { return AnsiString::FromUtf8(WideToUtf8(text)); }

// What the bytes of a named code page say, in UTF-16. A byte the code page
// leaves undefined, or a cut multibyte sequence, fails the conversion
// (Fail) or becomes U+FFFD (Replace); an unknown code page keeps only its
// ASCII.
enum class UndefinedBytes { Fail, Replace };
std::optional<std::wstring> CodePageToWide(std::string_view bytes, const std::string& codePage,
                                           UndefinedBytes undefined);
