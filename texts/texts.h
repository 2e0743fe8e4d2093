#pragma once

#include "platform/strings.h"

// Every text the program shows, in Windows-1252. Entries are joined directly
// with numbers and times, so their leading and trailing spaces matter.
extern AnsiString Messages[10];
extern AnsiString Captions[5];
