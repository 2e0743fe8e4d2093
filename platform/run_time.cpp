/*
 * Formats integers as decimal text, reads the clock, and keeps each thread's latest file failure,
 * which FailFile stores and LastFileError hands back.
 */
#include "platform/run_time.h"

#include "platform/internal/file_failure.h"

#include <charconv>

namespace {

template <typename Integer>
AnsiString FormatDecimal(Integer value)
{
    char digits[24];
    auto [end, error] = std::to_chars(digits, digits + sizeof digits, value);
    (void)error;  // 24 characters hold any 64-bit value
    // to_chars writes no terminating null, so the length comes from end: -42 gives 3.
    return AnsiString(std::string_view(digits, static_cast<std::size_t>(end - digits)), AnsiString::Windows1252);
}

// Per thread: the scan's threads and the window's worker each open files.
thread_local FileError lastFileError;

}  // namespace

// The result is always -1, so a failing caller can record the reason and return in one statement.
int FailFile(FileFailure failure, int systemError)
{
    lastFileError = FileError{failure, systemError};
    return -1;
}

FileError LastFileError() { return lastFileError; }

AnsiString IntToStr(std::int32_t value) { return FormatDecimal(value); }
AnsiString IntToStr(std::int64_t value) { return FormatDecimal(value); }
AnsiString IntToStr(std::uint64_t value) { return FormatDecimal(value); }

TDateTime Time()
{
    return TDateTime{std::time(nullptr)};
}
