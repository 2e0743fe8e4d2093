#pragma once

// The readers' read step replaced for the life of an object, for tests of
// reads that fail or are interrupted.

#include "platform/internal/read_ahead_step.h"

// The readers read with step while it is in place.
class ReplacedReadStep {
public:
    explicit ReplacedReadStep(CacheReadStep step) : replaced_(ReplaceCacheReadStep(step)) {}
    ReplacedReadStep(const ReplacedReadStep&) = delete;
    ReplacedReadStep& operator=(const ReplacedReadStep&) = delete;
    ~ReplacedReadStep() { ReplaceCacheReadStep(replaced_); }

private:
    CacheReadStep replaced_;
};
