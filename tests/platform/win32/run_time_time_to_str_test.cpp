#include "platform/run_time.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// The test runs with TZ=UTC, which Wine takes as the local zone. The
// user's long time format may put the hour with or without a zero, and
// a day-half marker, so only its minutes and seconds are fixed.
TEST(TimeToStr, FormatsTheGivenMomentInLocalTime)
{
    // 1970-01-02 03:04:05 UTC
    AnsiString text = TimeToStr(TDateTime{97445});
    EXPECT_NE(text.Bytes().find("3:04:05"), std::string::npos) << text.Bytes();
    EXPECT_EQ(text.CodePage(), AnsiString::Utf8);
}

TEST(TimeToStr, GivesTheTimeOfDayNow)
{
    AnsiString text = TimeToStr(Time());
    EXPECT_GE(text.Length(), 7u) << text.Bytes();
    EXPECT_LT(text.Length(), 30u) << text.Bytes();
}

}  // namespace
