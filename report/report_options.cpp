/*
 * Turns the command line's words into a ReportOptions in one pass from left to right. Help,
 * version and an unknown option return at once, so the words after them are not read and the paths
 * are not counted.
 */
#include "report/report_options.h"

#include "texts/texts.h"

ReportOptions ReadReportOptions(const std::vector<AnsiString>& arguments)
{
    ReportOptions options;
    bool optionsEnded = false;
    for (const AnsiString& argument : arguments) {
        const std::string& word = argument.Bytes();
        // A lone "-" is a file's name, as any word after "--".
        if (optionsEnded || word.size() < 2 || word[0] != '-') {
#ifdef _WIN32
            // Tested among the paths because it has no leading "-"; after "--" it is a path.
            if (!optionsEnded && word == "/?") {
                options.action = ReportOptions::Action::Help;
                return options;
            }
#endif
            options.paths.push_back(argument);
        } else if (word == "--") {
            optionsEnded = true;
        } else if (word == "-s" || word == "--quiet") {
            options.quiet = true;
        } else if (word == "--help") {
            options.action = ReportOptions::Action::Help;
            return options;
        } else if (word == "--version") {
            options.action = ReportOptions::Action::Version;
            return options;
        } else {
            options.action = ReportOptions::Action::WrongUse;
            options.hint = CommandLineTexts[1] + argument + CommandLineTexts[2];
            return options;
        }
    }
    // "-s a b" leaves 2 paths and the action Compare; "a" alone ends here.
    if (options.paths.size() != 2) {
        options.action = ReportOptions::Action::WrongUse;
        options.hint = CommandLineTexts[3];
    }
    return options;
}
