#include "platform/command_line.h"

#include <csignal>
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
    // A reader that went away makes the write fail, as a full disk does,
    // instead of ending the tool with SIGPIPE before it can say so.
    static const bool pipe_signal_ignored = std::signal(SIGPIPE, SIG_IGN) != SIG_ERR;
    (void)pipe_signal_ignored;
    return std::fwrite(text.data(), 1, text.size(), stdout) == text.size();
}
