#include "platform/application.h"

#include "platform/exception.h"
#include "platform/forms.h"

TApplication* Application = nullptr;

TApplication::TApplication() { Application = this; }

TApplication::~TApplication()
{
    forms_.clear();
    toolkit_.reset();
    Application = nullptr;
}

void TApplication::ShowException(const std::exception& error) { ShowMessage(error); }

void TApplication::HandleException(const std::exception& error) { ShowMessage(error); }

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
