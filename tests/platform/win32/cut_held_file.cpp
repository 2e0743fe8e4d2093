#include "tests/platform/cut_held_file.h"

#include "tests/platform/win32/outside_change.h"
#include "tests/temp_dir.h"

// A file held without sharing: only from outside, where Wine lets a Linux
// program do it.
bool CutHeldFile(const std::string& path)
{
    return ChangeFromOutside(TempDir::FromUtf8(path).wstring(), "truncate -s 0");
}
