#pragma once

#include "platform/strings.h"

#include <atomic>

// Compares the two files byte by byte and appends to report, in this order:
// a line when the sizes differ, a line for each of the first ten differing
// bytes, a stop line at the eleventh, and the no-difference line when none
// of these came. A file that cannot be opened or read whole adds nothing.
// Once stopRequested turns true the comparison ends soon and adds nothing;
// nullptr never stops it. So it does, within a chunk, when the system tells
// that another program opened a file for writing or cut it.
void CompareFileContents(const AnsiString& firstPath, const AnsiString& secondPath, TStrings& report,
                         const std::atomic<bool>* stopRequested = nullptr);
