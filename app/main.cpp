/*
 * Brings up the main form and runs the application until it ends.
 */
#include "app/main_form.h"
#include "platform/forms.h"

#include <exception>

int main()
{
    TApplication application;
    try {
        Application->Initialize();
        Application->CreateForm(CForm);
        Application->Run();
    } catch (const std::exception& error) {
        Application->ShowException(error);
    }
    // Also reached after a reported exception, so the status is still 0.
    return 0;
}
