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

}  // namespace
