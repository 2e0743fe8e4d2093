#pragma once

#include "compare/scan_result.h"

#include <span>

// The yardstick the chunked scan is checked against: the first differing
// bytes of two runs, found by one plain pass from their starts over the
// shorter one's length, up to limit of them (at most DifferenceLimit).
ScanResult ReferenceScan(std::span<const unsigned char> first, std::span<const unsigned char> second,
                         unsigned limit = DifferenceLimit);
