#pragma once

#include "platform/strings.h"

#include <ostream>

// How a failed assertion shows a string: its text and its code page.
inline void PrintTo(const AnsiString& text, std::ostream* out)
{
    *out << '"' << text.ToUtf8() << "\" (" << text.CodePage() << ')';
}
