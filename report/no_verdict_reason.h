#pragma once

#include "compare/compare_files.h"
#include "platform/strings.h"

// The line that tells why a comparison of first and second gave no verdict:
// the program's name, the file the cause lies with, and the cause, with the
// system's own words where the system refused. Empty for a verdict.
AnsiString NoVerdictReason(const CompareOutcome& outcome, const AnsiString& first, const AnsiString& second);
