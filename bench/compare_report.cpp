// compare-report FIRST SECOND: runs the comparison and prints the lines it
// added, one per line, in UTF-8. Exits 0 whatever the verdict, 2 on wrong use.

#include "compare/compare_files.h"

#include <clocale>
#include <cstdio>
#include <string>

int main(int argc, char** argv)
{
    std::setlocale(LC_ALL, "");
    if (argc != 3) {
        std::fprintf(stderr, "usage: compare-report FIRST SECOND\n");
        return 2;
    }

    TStringList report;
    CompareFileContents(AnsiString(argv[1], AnsiString::Utf8), AnsiString(argv[2], AnsiString::Utf8), report);
    for (int i = 0; i < report.Count(); ++i) {
        std::string line = report.Strings(i).ToUtf8();
        line += '\n';
        std::fwrite(line.data(), 1, line.size(), stdout);
    }
    return std::fflush(stdout) == 0 ? 0 : 1;
}
