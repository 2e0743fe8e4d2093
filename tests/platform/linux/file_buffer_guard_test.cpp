/*
 * Checks that RunGuarded passes on a SIGBUS that has nothing to do with its ranges, and that the
 * handler installed before it is in place again afterwards.
 */
#include "platform/file_buffer.h"

#include <gtest/gtest.h>

#include <csignal>

namespace {

volatile sig_atomic_t foreignBusErrors = 0;

void CountForeignBusError(int) { foreignBusErrors = foreignBusErrors + 1; }

TEST(RunGuarded, HandsOtherBusErrorsToTheHandlerBefore)
{
    struct sigaction counting {};
    counting.sa_handler = CountForeignBusError;
    sigemptyset(&counting.sa_mask);
    struct sigaction saved {};
    sigaction(SIGBUS, &counting, &saved);

    char unrelated = 0;
    // Nothing faults on this byte, so the signal sent by raise lies outside the guarded memory.
    const MemoryRange ranges[] = {{&unrelated, 1}};
    auto raiseBusError = [] { raise(SIGBUS); };
    EXPECT_TRUE(RunGuarded(ranges, raiseBusError));
    EXPECT_EQ(foreignBusErrors, 1);

    struct sigaction after {};
    // Restores the saved handler and reads the one in force until now, in one call.
    sigaction(SIGBUS, &saved, &after);
    EXPECT_EQ(after.sa_handler, CountForeignBusError);
}

}  // namespace
