#pragma once

#include "platform/run_time.h"

// Where a back end's file functions note why they failed, for LastFileError.
// Returns -1, so that a failure is noted and returned in one statement.
int FailFile(FileFailure failure, int systemError = 0);
