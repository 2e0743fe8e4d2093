#include "platform/application.h"

#include "platform/exception.h"

// Where the layer calls an event handler: nothing it throws may reach the
// toolkit's own event dispatch.
void TApplication::Dispatch(const std::function<void()>& handler)
{
    try {
        handler();
    } catch (const std::exception& error) {
        HandleException(error);
    } catch (...) {
        HandleException(Exception("Unknown exception in an event handler"));
    }
}
