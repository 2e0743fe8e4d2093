#include "platform/command_line.h"

#include <cstdio>

std::vector<AnsiString> CommandLineArguments(int argc, char** argv)
{
    // The bytes the file system names the files by, whatever they are.
    std::vector<AnsiString> arguments;
    for (int i = 1; i < argc; ++i)
        arguments.emplace_back(argv[i], AnsiString::Utf8);
    return arguments;
}

bool WriteToStandardOutput(std::string_view text)
{
    return std::fwrite(text.data(), 1, text.size(), stdout) == text.size();
}
