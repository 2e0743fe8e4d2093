/*
 * Turns seconds since 1970 into the local time of day as text, by way of FILETIME, UTC and local
 * SYSTEMTIME; a step that fails gives an empty string.
 */
#include "platform/run_time.h"

#include "platform/win32/strings_wide.h"

#include <windows.h>

AnsiString TimeToStr(TDateTime time)
{
    // Seconds since 1970 as the system's 100-nanosecond ticks since 1601.
    constexpr std::int64_t TicksPerSecond = 10'000'000;
    constexpr std::int64_t SecondsFrom1601To1970 = 11'644'473'600;
    ULARGE_INTEGER ticks{};
    ticks.QuadPart = static_cast<ULONGLONG>((static_cast<std::int64_t>(time.seconds) + SecondsFrom1601To1970) * TicksPerSecond);
    FILETIME universal{ticks.LowPart, ticks.HighPart};

    SYSTEMTIME utc{};
    SYSTEMTIME local{};
    if (!FileTimeToSystemTime(&universal, &utc) || !SystemTimeToTzSpecificLocalTime(nullptr, &utc, &local))
        return AnsiString();

    // The user's long time format, in the user's locale.
    wchar_t text[128];
    int length = GetTimeFormatEx(LOCALE_NAME_USER_DEFAULT, 0, &local, nullptr, text, static_cast<int>(std::size(text)));
    // The length counts the closing NUL: 0 is a failure, 1 an empty text, and the NUL is cut off
    // below.
    if (length <= 1)
        return AnsiString();
    return FromWide(std::wstring_view(text, static_cast<std::size_t>(length - 1)));
}
