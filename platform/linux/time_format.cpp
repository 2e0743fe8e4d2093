#include "platform/run_time.h"

#include <clocale>
#include <langinfo.h>
#include <locale.h>

AnsiString TimeToStr(TDateTime time)
{
    std::tm local{};
    localtime_r(&time.seconds, &local);

    // The text and its code set both come from LC_TIME, which may differ
    // from the character type locale.
    const char* timeLocaleName = std::setlocale(LC_TIME, nullptr);
    locale_t timeLocale = newlocale(LC_CTYPE_MASK | LC_TIME_MASK, timeLocaleName ? timeLocaleName : "C", nullptr);
    if (timeLocale == nullptr)
        timeLocale = newlocale(LC_CTYPE_MASK | LC_TIME_MASK, "C", nullptr);

    char text[128];
    std::size_t length = strftime_l(text, sizeof text, "%X", &local, timeLocale);
    AnsiString result(std::string_view(text, length), nl_langinfo_l(CODESET, timeLocale));
    freelocale(timeLocale);
    return result;
}
