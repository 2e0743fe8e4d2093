/*
 * Splits a filter's patterns into globs and tells patterns from plain names.
 */
#include "platform/internal/file_patterns.h"

#include <sstream>

std::vector<std::string> WindowsPatterns(const std::string& patterns)
{
    std::vector<std::string> globs;
    std::stringstream list(patterns);
    std::string pattern;
    while (std::getline(list, pattern, ';')) {
        std::size_t start = pattern.find_first_not_of(' ');
        std::size_t end = pattern.find_last_not_of(' ');
        // An empty or blank piece, as between the semicolons of "*.c;;*.h", adds nothing.
        if (start == std::string::npos)
            continue;
        pattern = pattern.substr(start, end - start + 1);
        globs.push_back(pattern);
        // The pattern itself stays in the list: "*.*" yields "*.*" and "*".
        if (pattern.size() >= 2 && pattern.compare(pattern.size() - 2, 2, ".*") == 0)
            globs.push_back(pattern.substr(0, pattern.size() - 2));
    }
    return globs;
}

bool IsFilePattern(const std::string& name)
{
    return name.find_first_of("*?") != std::string::npos;
}
