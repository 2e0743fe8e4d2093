/*
 * Checks the file calls against real files in a temporary folder: which paths open, how a held
 * file shuts out other opens, reading from an unaligned position, and telling a change from
 * outside. Names are made in UTF-8; PathOf turns them into the AnsiString that FileOpen takes, and
 * Wide into the UTF-16 of the direct Windows calls that prepare files or cross-check a result. A
 * refused open gives -1, and LastFileError is asked for the reason before the next open. Handles
 * are closed before TempDir goes, as Windows does not delete a file held without sharing.
 */
#include "compare/compare_files.h"
#include "platform/file_buffer.h"
#include "platform/run_time.h"

#include "tests/platform/win32/outside_change.h"
#include "tests/temp_dir.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

AnsiString PathOf(const std::string& utf8) { return AnsiString::FromUtf8(utf8); }

std::wstring Wide(const std::string& utf8) { return TempDir::FromUtf8(utf8).wstring(); }

// Opens, expects success, and closes again.
bool Opens(const AnsiString& path)
{
    int handle = FileOpen(path, fmOpenRead);
    if (handle < 0)
        return false;
    FileClose(handle);
    return true;
}

TEST(FileOpen, OpensOnlyDiskFiles)
{
    TempDir dir;
    std::string file = dir.Write("file", "x");
    // What a lax conversion would make of Windows-1252's undefined 0x81.
    dir.Write("x\u0081", "x");
    // The row with a NUL inside gives the string's length, 2, since a plain literal would end at
    // the NUL. What stands before the NUL is the path of an existing file, so a conversion that
    // stopped there would open it instead of reporting Missing.
    const struct {
        const char* name;
        AnsiString path;
        FileFailure failure;
    } refused[] = {
        {"missing", PathOf(dir.Path("missing")), FileFailure::Missing},
        {"in a missing folder", PathOf(dir.Path("missing\\file")), FileFailure::Missing},
        {"empty path", PathOf(""), FileFailure::Missing},
        {"directory", PathOf(dir.Path(".")), FileFailure::NotRegular},
        {"NUL device", PathOf("NUL"), FileFailure::NotRegular},
        {"NUL device by its full name", PathOf("\\\\.\\NUL"), FileFailure::NotRegular},
        {"pipe nobody serves", PathOf("\\\\.\\pipe\\comparer-test-no-such-pipe"), FileFailure::Missing},
        {"NUL inside the path", PathOf(file + std::string("\0x", 2)), FileFailure::Missing},
        {"byte undefined in its code page", AnsiString((dir.Path("x") + "\x81").c_str()), FileFailure::Missing},
    };
    for (const auto& c : refused) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(FileOpen(c.path, fmOpenRead), -1);
        EXPECT_EQ(LastFileError().failure, c.failure);
    }
    // The console answers as a device or as refused, as the system has it.
    EXPECT_EQ(FileOpen(PathOf("CONIN$"), fmOpenRead), -1);
    EXPECT_TRUE(Opens(PathOf(file)));
}

TEST(FileOpen, OpensNamesInAnyCodePage)
{
    TempDir dir;
    dir.Write("Ωmega-日本.bin", "x");
    // é is C3 A9 in UTF-8 but the single byte E9 in Windows-1252. The file is written once and
    // then asked for in both forms.
    dir.Write("caf\xC3\xA9", "x");
    EXPECT_TRUE(Opens(PathOf(dir.Path("Ωmega-日本.bin"))));
    EXPECT_TRUE(Opens(PathOf(dir.Path("café"))));
    // The same name as a program text would give it.
    EXPECT_TRUE(Opens(AnsiString((dir.Path(".") + "\\caf\xE9").c_str())));
}

TEST(FileOpen, OpensPathsLongerThanMaxPath)
{
    TempDir dir;
    const std::string part(50, 'd');
    std::string path = dir.Path(part);
    // The prefix lifts the MAX_PATH limit for the direct calls that build the folders. path grows
    // in step without it, so FileOpen has to cope with the long name itself.
    std::wstring folder = L"\\\\?\\" + Wide(path);
    ASSERT_TRUE(CreateDirectoryW(folder.c_str(), nullptr));
    // MAX_PATH is 260, so this runs until path is longer than 280. Each round adds 51 characters:
    // from 100 it goes to 151, 202, 253 and stops at 304.
    while (path.size() <= MAX_PATH + 20) {
        folder += L"\\" + Wide(part);
        path += "\\" + part;
        ASSERT_TRUE(CreateDirectoryW(folder.c_str(), nullptr));
    }
    // Opened with no sharing, so it must be closed before FileOpen can have the file.
    HANDLE writer = CreateFileW((folder + L"\\file").c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr);
    ASSERT_NE(writer, INVALID_HANDLE_VALUE);
    DWORD written = 0;
    ASSERT_TRUE(WriteFile(writer, "abc", 3, &written, nullptr));
    CloseHandle(writer);

    int handle = FileOpen(PathOf(path + "\\file"), fmOpenRead);
    ASSERT_GE(handle, 0);
    // Origin 2 is the end of the file, so the position returned is the size, the 3 bytes of "abc".
    EXPECT_EQ(FileSeek(handle, 0, 2), 3);
    FileClose(handle);
}

// No sharing: while a file is held, no other open of it succeeds, by any
// name, and a file that another holder shares with readers does not open.
TEST(FileOpen, HoldsTheFileForItselfByEveryName)
{
    TempDir dir;
    std::string file = dir.Write("file", "x");
    std::string link = dir.Path("link");
    ASSERT_TRUE(CreateHardLinkW(Wide(link).c_str(), Wide(file).c_str(), nullptr));

    int handle = FileOpen(PathOf(file), fmOpenRead);
    ASSERT_GE(handle, 0);
    const struct {
        const char* name;
        std::string path;
    } spellings[] = {
        {"the same name", file},
        {"a hard link", link},
        {"upper case", dir.Path("FILE")},
        {"a dot folder", dir.Path(".") + "\\.\\file"},
        {"forward slashes", dir.Path(".") + "/file"},
    };
    for (const auto& c : spellings) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(FileOpen(PathOf(c.path), fmOpenRead), -1);
        EXPECT_EQ(LastFileError().failure, FileFailure::AlreadyOpen);
        // This open allows others to read and write, so a sharing violation can only come from
        // what the held handle refuses.
        HANDLE other = CreateFileW(Wide(c.path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                   OPEN_EXISTING, 0, nullptr);
        EXPECT_EQ(other, INVALID_HANDLE_VALUE);
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
        if (other != INVALID_HANDLE_VALUE)
            CloseHandle(other);
    }
    FileClose(handle);
    EXPECT_TRUE(Opens(PathOf(link)));

    HANDLE reader = CreateFileW(Wide(file).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(reader, INVALID_HANDLE_VALUE);
    EXPECT_FALSE(Opens(PathOf(file)));
    // The reader came from CreateFileW and not from FileOpen, so the conflict is Held here, where
    // a second FileOpen of the same file gives AlreadyOpen.
    EXPECT_EQ(LastFileError().failure, FileFailure::Held);
    CloseHandle(reader);
    EXPECT_TRUE(Opens(PathOf(file)));
}

// Not at a 64 KiB boundary of the file, a view cannot start: the buffer is
// read into instead, and keeps its bytes when released.
TEST(FileRead, ReadsFromAnUnalignedPosition)
{
    TempDir dir;
    std::string content(100000, 'x');
    // Marks the start of the read: from offset 1 the buffer begins "yx", from offset 0 it would
    // begin "xy".
    content[1] = 'y';
    std::string file = dir.Write("file", content);
    int handle = FileOpen(PathOf(file), fmOpenRead);
    ASSERT_GE(handle, 0);
    void* buffer = AllocFileBuffer(10);
    ASSERT_NE(buffer, nullptr);
    ASSERT_EQ(FileSeek(handle, 1, 0), 1);
    EXPECT_EQ(FileRead(handle, buffer, 10), 10);
    ReleaseScannedBytes(buffer, 0, 10);
    EXPECT_EQ(std::string(static_cast<char*>(buffer), 10), "yxxxxxxxxx");
    FreeFileBuffer(buffer);
    FileClose(handle);
}

TEST(FileRead, FailsOnAClosedHandle)
{
    char byte = 0;
    EXPECT_EQ(FileRead(12345, &byte, 1), -1);
    EXPECT_EQ(FileSeek(12345, 0, 0), -1);
    EXPECT_FALSE(FileUnchanged(12345));
}

// The system's words, fit to end a line.
TEST(SysErrorMessage, GivesTheSystemsTextWithoutItsLineEnd)
{
    std::string message = SysErrorMessage(ERROR_ACCESS_DENIED).ToUtf8();
    // An assertion that ends the test, because back() below needs a text that is not empty. The
    // wording depends on the system's language, so only its form is checked.
    ASSERT_FALSE(message.empty());
    EXPECT_EQ(message.find_first_of("\r\n"), std::string::npos);
    EXPECT_NE(message.back(), '.');
}

// Same size, so only the change time tells.
TEST(FileUnchanged, TellsWhetherTheHeldFileWasChanged)
{
    TempDir dir;
    std::string file = dir.Write("file", "abc");
    int handle = FileOpen(PathOf(file), fmOpenRead);
    ASSERT_GE(handle, 0);
    char bytes[3];
    EXPECT_EQ(FileRead(handle, bytes, 3), 3);
    // Must hold before the change, or the false expected afterwards would prove nothing.
    EXPECT_TRUE(FileUnchanged(handle));
    // ChangeFromOutside puts the file's name after the command, so the shell redirects xyz into
    // it. That rewrites the same file in place, 3 bytes for 3, and the handle still refers to it.
    if (!ChangeFromOutside(Wide(file), "printf xyz >")) {
        FileClose(handle);
        GTEST_SKIP() << "a held file can only be changed from outside under Wine";
    }
    EXPECT_FALSE(FileUnchanged(handle));
    FileClose(handle);
}

}  // namespace
