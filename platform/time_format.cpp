/*
 * Wraps the system clock's current time, in seconds, as a TDateTime.
 */
#include "platform/time_format.h"

TDateTime Time()
{
    return TDateTime{std::time(nullptr)};
}
