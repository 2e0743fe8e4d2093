#include "platform/run_time.h"

#include <cstring>
#include <langinfo.h>
#include <locale.h>

AnsiString SysErrorMessage(int systemError)
{
    // The environment's locale, taken for this call's thread only: the
    // process's own stays as it is, and a run that never asks pays nothing.
    static const locale_t userLocale = newlocale(LC_CTYPE_MASK | LC_MESSAGES_MASK, "", nullptr);
    locale_t previous = userLocale != nullptr ? uselocale(userLocale) : nullptr;
    char buffer[256];
    // GNU's strerror_r: the text may be a static one rather than buffer.
    std::string text = strerror_r(systemError, buffer, sizeof buffer);
    AnsiString message(text, nl_langinfo(CODESET));
    if (previous != nullptr)
        uselocale(previous);
    return message;
}
