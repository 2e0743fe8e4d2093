// compare-report [-s] FIRST SECOND: runs the comparison and prints the lines
// it added, one per line, in UTF-8. Exits as cmp does: 0 when the report
// says the files are identical, 1 when it says they differ, 2 with no
// verdict (and the reason on standard error), on wrong use, or when the
// report cannot be written.

#include "compare/compare_files.h"
#include "platform/command_line.h"
#include "platform/terminal.h"
#include "report/no_verdict_reason.h"
#include "report/progress_line.h"
#include "report/report_options.h"
#include "texts/texts.h"

#include <cstdio>
#include <exception>
#include <new>
#include <optional>
#include <string>

namespace {

constexpr int Identical = 0;
constexpr int Different = 1;
constexpr int Trouble = 2;

void TellUser(const AnsiString& line) { WriteToStandardError(line.ToUtf8() + "\n"); }

int Compare(const ReportOptions& options)
{
    TStringList report;
    CompareProgress progress;
    CompareOutcome outcome;
    {
        // Not shown where only the status is asked for.
        std::optional<ProgressLine> shown;
        if (!options.quiet)
            shown.emplace(progress);
        outcome = CompareFileContents(options.paths[0], options.paths[1], report, nullptr, &progress);
    }
    if (outcome.end != CompareEnd::Verdict) {
        TellUser(NoVerdictReason(outcome, options.paths[0], options.paths[1]));
        return Trouble;
    }
    int status = outcome.identical ? Identical : Different;
    if (options.quiet)
        return status;
    // Joined first, so that the lines, all in the texts' code page, are
    // converted at once: each conversion opens a converter of its own.
    AnsiString lines;
    for (int i = 0; i < report.Count(); ++i)
        lines += report.Strings(i) + "\n";
    bool written = WriteToStandardOutput(lines.ToUtf8());
    if (std::fflush(stdout) != 0 || !written) {
        TellUser(CommandLineTexts[5] + CommandLineTexts[4]);
        return Trouble;
    }
    return status;
}

int Run(int argc, char** argv)
{
    // No locale: nothing here depends on it, and loading it is a good part
    // of a short run's start-up. The system's words for a refusal load it
    // themselves.
    ReportOptions options = ReadReportOptions(CommandLineArguments(argc, argv));
    switch (options.action) {
    case ReportOptions::Action::Help:
        return WriteToStandardOutput(CommandLineTexts[0].ToUtf8()) && std::fflush(stdout) == 0 ? 0 : Trouble;
    case ReportOptions::Action::Version:
        return WriteToStandardOutput("compare-report (comparer) " COMPARER_VERSION "\n") && std::fflush(stdout) == 0
                   ? 0
                   : Trouble;
    case ReportOptions::Action::WrongUse:
        TellUser(CommandLineTexts[5] + options.hint);
        return Trouble;
    case ReportOptions::Action::Compare:
        break;
    }
    return Compare(options);
}

}  // namespace

int main(int argc, char** argv)
{
    // Whatever escapes, memory running out under a limit above all, ends
    // with no verdict rather than an abort; the reason may itself fail.
    try {
        return Run(argc, argv);
    } catch (const std::bad_alloc&) {
        try {
            TellUser(CommandLineTexts[5] + Reasons[9]);
        } catch (...) {
        }
    } catch (const std::exception& failure) {
        try {
            TellUser(CommandLineTexts[5] + Reasons[8] + AnsiString::FromUtf8(failure.what()));
        } catch (...) {
        }
    } catch (...) {
        try {
            TellUser(CommandLineTexts[5] + Reasons[8]);
        } catch (...) {
        }
    }
    return Trouble;
}
