#pragma once

#include "platform/ansi_string.h"

#include <cstdint>

// Decimal, a minus sign only for negative values, no padding or grouping.
AnsiString IntToStr(std::int32_t value);
AnsiString IntToStr(std::int64_t value);
AnsiString IntToStr(std::uint64_t value);
