#pragma once

#include <string>

// The text of the form layout stored in the program under name, or false
// when the program holds none of that name. Each back end keeps layouts in
// its own kind of resource.
[[nodiscard]] bool StoredLayout(const std::string& name, std::string& text);
