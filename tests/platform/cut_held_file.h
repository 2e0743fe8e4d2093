#pragma once

#include <string>

// Cuts a file that the program holds open to no bytes, as another program
// may do while it is compared; false where this system cannot do that to a
// held file.
[[nodiscard]] bool CutHeldFile(const std::string& path);
