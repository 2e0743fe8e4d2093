/*
 * Checks the progress text, with its French units and decimal comma, against a table of bytes
 * compared, bytes in total and seconds elapsed.
 */
#include "report/progress_line.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace {

constexpr std::uint64_t KiB = 1024;
constexpr std::uint64_t MiB = KiB * 1024;
constexpr std::uint64_t GiB = MiB * 1024;
constexpr std::uint64_t TiB = GiB * 1024;

TEST(ProgressText, GivesSizesRateAndTimeLeftInFrench)
{
    // The time left is the remaining bytes at the average rate so far: 1 MiB of 10 GiB in 1 s
    // leaves 10239 MiB at 1 MiB/s, so 10239 s, or 2:50:39. With 512 of 1000 bytes done, the 488
    // left need 0.95 s and show as 0:01, so the fraction is not cut off.
    const struct {
        const char* name;
        std::uint64_t compared;
        std::uint64_t total;
        double seconds;
        const char* text;
    } cases[] = {
        {"nothing compared yet: no rate", 0, 64 * MiB, 1.0, "0 o sur 64,0 Mio compar\xC3\xA9s"},
        {"whole bytes below a kibibyte", 512, 1000, 1.0, "512 o sur 1000 o compar\xC3\xA9s, 512 o/s, encore 0:01"},
        {"one decimal, with a comma", 3 * GiB / 2, 3 * GiB, 2.0,
         "1,5 Gio sur 3,0 Gio compar\xC3\xA9s, 768,0 Mio/s, encore 0:02"},
        {"hours from an hour on", MiB, 10 * GiB, 1.0,
         "1,0 Mio sur 10,0 Gio compar\xC3\xA9s, 1,0 Mio/s, encore 2:50:39"},
        {"tebibytes, the largest unit", 40 * TiB, 4096 * TiB, 3600.0,
         "40,0 Tio sur 4096,0 Tio compar\xC3\xA9s, 11,4 Gio/s, encore 101:24:00"},
        {"all compared", 2 * KiB, 2 * KiB, 1.0, "2,0 Kio sur 2,0 Kio compar\xC3\xA9s, 2,0 Kio/s, encore 0:00"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ProgressText(c.compared, c.total, c.seconds).ToUtf8(), c.text);
    }
}

}  // namespace
