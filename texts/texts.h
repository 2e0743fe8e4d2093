#pragma once

#include "platform/strings.h"

// Every text the program shows, in Windows-1252. Entries are joined directly
// with numbers and times, so their leading and trailing spaces matter.
extern AnsiString Messages[10];
extern AnsiString Captions[5];

// compare-report's own texts, for the terminal: why there is no verdict,
// one entry for each cause, each put after the file's name.
extern AnsiString Reasons[11];
// Its help, the hint on wrong use and the line when the report cannot be
// written.
extern AnsiString CommandLineTexts[6];
// Its progress line: "12,0 Gio sur 40,0 Gio compar\xE9s, 850 Mio/s, encore 0:33",
// and the units of sizes, from the byte up.
extern AnsiString ProgressTexts[3];
extern AnsiString SizeUnits[5];
