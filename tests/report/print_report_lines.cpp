// Prints report lines made from the texts table, in UTF-8 with "\n" line
// ends, for the checks from outside to expect: "sizes", "identical",
// "stopped", "difference OFFSET FIRST SECOND", what the start and end lines
// begin with, "started" and "ended", the open dialogs' "first-title" and
// "second-title", and the report pane's accessible "report-name", in any
// sequence.

#include "tests/compare/report_lines.h"

#include <cstdio>
#include <cstdlib>
#include <string>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#endif

int main(int argc, char** argv)
{
#ifdef _WIN32
    _setmode(_fileno(stdout), _O_BINARY);  // "\n" stays one byte
#endif
    std::string out;
    for (int i = 1; i < argc; ++i) {
        std::string word = argv[i];
        if (word == "sizes") {
            out += SizesDiffer();
        } else if (word == "identical") {
            out += Identical();
        } else if (word == "stopped") {
            out += Stopped();
        } else if (word == "started") {
            out += StartedAt();
        } else if (word == "ended") {
            out += EndedAt();
        } else if (word == "report-name") {
            out += ReportName();
        } else if (word == "first-title") {
            out += FirstFileTitle();
        } else if (word == "second-title") {
            out += SecondFileTitle();
        } else if (word == "difference" && i + 3 < argc) {
            unsigned long long offset = std::strtoull(argv[i + 1], nullptr, 10);
            out += DifferenceLine(offset, std::atoi(argv[i + 2]), std::atoi(argv[i + 3]));
            i += 3;
        } else {
            std::fprintf(stderr, "unknown line: %s\n", argv[i]);
            return 2;
        }
        out += '\n';
    }
    return std::fwrite(out.data(), 1, out.size(), stdout) == out.size() && std::fflush(stdout) == 0 ? 0 : 1;
}
