#pragma once

#include <cstddef>
#include <unistd.h>

inline std::size_t PageSize()
{
    static const auto size = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    return size;
}

// The kernel maps a file's large folios with single entries only at
// addresses aligned to this: file buffers start on it, and scanned parts
// are given back by it.
constexpr std::size_t HugeUnit = std::size_t{2} << 20;
