/*
 * Checks the clock text TimeToStr returns, switching the process-wide locale or time zone for the
 * call and putting it back before the checks.
 */
#include "platform/run_time.h"

#include <gtest/gtest.h>

#include <clocale>
#include <regex>
#include <string>

namespace {

TEST(TimeToStr, GivesHoursMinutesAndSecondsWithoutAZone)
{
    // Copied, since the next setlocale call may overwrite the string it returned.
    std::string previous = std::setlocale(LC_ALL, nullptr);
    std::setlocale(LC_ALL, "C");
    AnsiString text = TimeToStr(Time());
    std::setlocale(LC_ALL, previous.c_str());

    EXPECT_TRUE(std::regex_match(text.Bytes(), std::regex("[0-2][0-9]:[0-5][0-9]:[0-6][0-9]"))) << text.Bytes();
    EXPECT_EQ(text.CodePage(), "ANSI_X3.4-1968");
}

TEST(TimeToStr, FormatsTheGivenMomentInLocalTime)
{
    std::string previousZone = getenv("TZ") ? getenv("TZ") : "";
    setenv("TZ", "UTC", 1);
    tzset();
    // 1970-01-02 03:04:05 UTC
    AnsiString text = TimeToStr(TDateTime{97445});
    if (previousZone.empty())
        unsetenv("TZ");
    else
        setenv("TZ", previousZone.c_str(), 1);
    tzset();
    // 97445 less one day of 86400 is 11045, or 3 * 3600 + 4 * 60 + 5.
    EXPECT_EQ(text.Bytes(), "03:04:05");
}

}  // namespace
