/*
 * Checks file reads, seeks and number formatting against known results. The file tests write a
 * temporary file, open it and compare what the calls return with its content or length. A handle
 * keeps its position between calls, so the order of the expectations matters.
 */
#include "platform/file_buffer.h"
#include "platform/run_time.h"

#include "tests/temp_dir.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

AnsiString PathOf(const std::string& utf8) { return AnsiString::FromUtf8(utf8); }

// Both ways of filling a buffer give the file's bytes and its size, and a
// mapped buffer keeps them when its scanned part is given back.
TEST(FileRead, ReadsTheWholeCountIntoAnyBuffer)
{
    TempDir dir;
    std::string content;
    // As 7 is odd, all 256 byte values occur before the pattern repeats; 200000 bytes also end
    // inside a 4 KiB page.
    for (int i = 0; i < 200000; ++i)
        content += static_cast<char>(i * 7);
    std::string file = dir.Write("file", content);
    const auto size = static_cast<std::int64_t>(content.size());

    for (bool fileBuffer : {true, false}) {
        SCOPED_TRACE(fileBuffer ? "file buffer" : "heap buffer");
        int handle = FileOpen(PathOf(file), fmOpenRead);
        ASSERT_GE(handle, 0);
        std::vector<char> heap(content.size() + 10);
        void* buffer = fileBuffer ? AllocFileBuffer(size + 10) : heap.data();
        ASSERT_NE(buffer, nullptr);
        EXPECT_EQ(FileRead(handle, buffer, size + 10), size);  // short only at the end
        EXPECT_EQ(std::string(static_cast<char*>(buffer), content.size()), content);
        EXPECT_EQ(FileRead(handle, buffer, 1), 0);
        if (fileBuffer) {
            ReleaseScannedBytes(buffer, 0, size);
            EXPECT_EQ(std::string(static_cast<char*>(buffer), content.size()), content);
            FreeFileBuffer(buffer);
        }
        FileClose(handle);
    }
}

TEST(FileSeek, GivesSizesAndPositionsPastFourGibibytes)
{
    TempDir dir;
    std::string file = dir.WriteSparse("sparse", (std::int64_t{5} << 30) + 3, {});

    int handle = FileOpen(PathOf(file), fmOpenRead);
    ASSERT_GE(handle, 0);
    EXPECT_EQ(FileSeek(handle, 0, 2), (std::int64_t{5} << 30) + 3);
    // Counts from the end reached by the call before: 5 GiB + 3 - 3. Cut to 32 bits, the result
    // would be 1 GiB.
    EXPECT_EQ(FileSeek(handle, -3, 1), std::int64_t{5} << 30);
    EXPECT_EQ(FileSeek(handle, 0, 0), 0);
    EXPECT_EQ(FileSeek(handle, -1, 0), -1);
    // Only origins 0 (start), 1 (current position) and 2 (end) are used elsewhere here; 3 must be
    // refused.
    EXPECT_EQ(FileSeek(handle, 0, 3), -1);
    FileClose(handle);
}

TEST(IntToStr, WritesPlainDecimal)
{
    EXPECT_EQ(IntToStr(std::int32_t{0}).Bytes(), "0");
    EXPECT_EQ(IntToStr(std::int32_t{-1}).Bytes(), "-1");
    EXPECT_EQ(IntToStr(std::numeric_limits<std::int32_t>::min()).Bytes(), "-2147483648");
    EXPECT_EQ(IntToStr(std::numeric_limits<std::int64_t>::max()).Bytes(), "9223372036854775807");
    // This is 2^32 + 5, which would print as 5 if cut to 32 bits.
    EXPECT_EQ(IntToStr(std::uint64_t{4294967301}).Bytes(), "4294967301");
}

}  // namespace
