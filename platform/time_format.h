#pragma once

#include "platform/ansi_string.h"

#include <ctime>

// A moment, as the local time of day is read from it.
struct TDateTime {
    std::time_t seconds = 0;
};

// Now.
TDateTime Time();

// The time of day in the user's long time format (LC_TIME's "%X": hours,
// minutes and seconds, no time zone), in that locale's own code set.
AnsiString TimeToStr(TDateTime time);
