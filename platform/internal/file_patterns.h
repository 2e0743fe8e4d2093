#pragma once

#include <string>
#include <vector>

// The file-name patterns of one open-dialog filter entry, as a glob list
// that matches what Windows matches: a pattern ending in ".*" also matches
// names with no dot ("*.*" matches "Makefile"). Patterns are separated by ';'.
std::vector<std::string> WindowsPatterns(const std::string& patterns);

// Whether a typed file name is a pattern (holds * or ?) rather than a name.
bool IsFilePattern(const std::string& name);
