/*
 * Builds the line that explains why a comparison gave no verdict. NoVerdictReason chooses by how
 * the comparison ended; for a failed file it asks CauseOf, which turns the kind of failure into a
 * text and appends the system's message when there is an error number.
 */
#include "report/no_verdict_reason.h"

#include "platform/run_time.h"
#include "texts/texts.h"

namespace {

AnsiString CauseOf(const FileError& error)
{
    switch (error.failure) {
    case FileFailure::Missing:
        return Reasons[0];
    case FileFailure::NotRegular:
        return Reasons[2];
    case FileFailure::AlreadyOpen:
        return Reasons[3];
    case FileFailure::Held:
        return Reasons[4];
    case FileFailure::TooLarge:
        return Reasons[6];
    case FileFailure::NotReadable:
    case FileFailure::None:
        break;
    }
    // Some refusals come with no word from the system.
    if (error.systemError == 0)
        return Reasons[1];
    return Reasons[1] + " : " + SysErrorMessage(error.systemError);
}

}  // namespace

AnsiString NoVerdictReason(const CompareOutcome& outcome, const AnsiString& first, const AnsiString& second)
{
    // A negative number also lands on first here; the check for it further down returns before
    // that name is used for a failed file.
    AnsiString file = outcome.file == 1 ? second : first;
    switch (outcome.end) {
    case CompareEnd::Verdict:
        return AnsiString();
    case CompareEnd::Stopped:
        return CommandLineTexts[5] + Reasons[7];
    case CompareEnd::Changed:
        return CommandLineTexts[5] + file + Reasons[5];
    case CompareEnd::FileFailed:
        break;
    }
    // A page that failed in one of the two mapped files, not known which.
    if (outcome.file < 0)
        return CommandLineTexts[5] + first + ", " + second + Reasons[10];
    return CommandLineTexts[5] + file + CauseOf(outcome.error);
}
