// compare-report FIRST SECOND: runs the comparison and prints the lines it
// added, one per line, in UTF-8. Exits 0 whatever the verdict, 1 when the
// report cannot be written, 2 on wrong use.

#include "compare/compare_files.h"
#include "platform/command_line.h"

#include <cstdio>
#include <string>

int main(int argc, char** argv)
{
    // No locale: nothing here depends on it, and loading it is a good part
    // of a short run's start-up.
    std::vector<AnsiString> paths = CommandLineArguments(argc, argv);
    if (paths.size() != 2) {
        std::fprintf(stderr, "usage: compare-report FIRST SECOND\n");
        return 2;
    }

    TStringList report;
    CompareFileContents(paths[0], paths[1], report);
    // Joined first, so that the lines, all in the texts' code page, are
    // converted at once: each conversion opens a converter of its own.
    AnsiString lines;
    for (int i = 0; i < report.Count(); ++i)
        lines += report.Strings(i) + "\n";
    bool written = WriteToStandardOutput(lines.ToUtf8());
    return std::fflush(stdout) == 0 && written ? 0 : 1;
}
