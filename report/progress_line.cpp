#include "report/progress_line.h"

#include "platform/run_time.h"
#include "platform/terminal.h"
#include "texts/texts.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>

namespace {

// Shown once the comparison has run this long: a shorter one leaves no
// line to flicker.
constexpr std::chrono::milliseconds ShowAfter{1000};
constexpr std::chrono::milliseconds RewriteEvery{250};

// In the largest unit that leaves at least one, with one decimal and the
// French decimal comma; whole bytes below a kibibyte.
AnsiString SizeText(double bytes)
{
    int unit = 0;
    while (bytes >= 1024 && unit + 1 < static_cast<int>(std::size(SizeUnits))) {
        bytes /= 1024;
        ++unit;
    }
    char digits[32];
    if (unit == 0)
        std::snprintf(digits, sizeof digits, "%.0f", bytes);
    else
        std::snprintf(digits, sizeof digits, "%.1f", bytes);
    std::string number = digits;
    if (std::size_t point = number.find('.'); point != std::string::npos)
        number[point] = ',';
    return AnsiString(number.c_str()) + " " + SizeUnits[unit];
}

// m:ss, or h:mm:ss from an hour on.
AnsiString DurationText(double seconds)
{
    auto whole = static_cast<std::uint64_t>(seconds + 0.5);
    char digits[32];
    if (whole >= 3600)
        std::snprintf(digits, sizeof digits, "%llu:%02llu:%02llu", static_cast<unsigned long long>(whole / 3600),
                      static_cast<unsigned long long>(whole / 60 % 60), static_cast<unsigned long long>(whole % 60));
    else
        std::snprintf(digits, sizeof digits, "%llu:%02llu", static_cast<unsigned long long>(whole / 60),
                      static_cast<unsigned long long>(whole % 60));
    return digits;
}

// Columns on screen: one per character, which UTF-8 starts with any byte
// but a continuation byte.
std::size_t ColumnsOf(const std::string& text)
{
    std::size_t columns = 0;
    for (char byte : text)
        columns += (static_cast<unsigned char>(byte) & 0xC0) != 0x80 ? 1 : 0;
    return columns;
}

}  // namespace

AnsiString ProgressText(std::uint64_t compared, std::uint64_t total, double seconds)
{
    AnsiString text = SizeText(static_cast<double>(compared)) + ProgressTexts[0] +
                      SizeText(static_cast<double>(total)) + ProgressTexts[1];
    if (compared == 0 || seconds <= 0)
        return text;
    double rate = static_cast<double>(compared) / seconds;
    double left = compared < total ? static_cast<double>(total - compared) / rate : 0;
    return text + ", " + SizeText(rate) + ProgressTexts[2] + DurationText(left);
}

ProgressLine::ProgressLine(const CompareProgress& progress) : progress_(progress)
{
    if (!StandardErrorIsTerminal())
        return;
    thread_.run = Run;
    thread_.context = this;
    // Without a thread, the comparison goes on unshown.
    started_ = StartWorkerThread(thread_);
}

ProgressLine::~ProgressLine()
{
    if (!started_)
        return;
    {
        std::lock_guard lock(mutex_);
        ended_ = true;
    }
    endedChanged_.notify_one();
    JoinWorkerThread(thread_);
}

void ProgressLine::Run(void* self) { static_cast<ProgressLine*>(self)->ShowUntilEnded(); }

void ProgressLine::ShowUntilEnded()
{
    auto start = std::chrono::steady_clock::now();
    std::unique_lock lock(mutex_);
    if (endedChanged_.wait_for(lock, ShowAfter, [this] { return ended_; }))
        return;
    std::size_t shownWidth = 0;
    do {
        std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
        std::string text = ProgressText(progress_.compared.load(std::memory_order_relaxed), progress_.total.load(),
                                        elapsed.count())
                               .ToUtf8();
        std::string line(1, '\r');
        line += text;
        // Spaces over what a longer line before left.
        std::size_t width = ColumnsOf(text);
        if (width < shownWidth)
            line.append(shownWidth - width, ' ');
        shownWidth = std::max(shownWidth, width);
        WriteToStandardError(line);
    } while (!endedChanged_.wait_for(lock, RewriteEvery, [this] { return ended_; }));
    std::string blank(1, '\r');
    blank.append(shownWidth, ' ');
    blank += '\r';
    WriteToStandardError(blank);
}
