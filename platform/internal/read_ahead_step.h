#pragma once

// The seam through which a test makes the readers' reads fail, as a file
// system that fails or keeps being interrupted does.

#include "platform/read_ahead.h"

// Readers started from now on read with step; nullptr gives them the
// system's read again. Returns the step it replaces (nullptr: the system's).
CacheReadStep ReplaceCacheReadStep(CacheReadStep step);
