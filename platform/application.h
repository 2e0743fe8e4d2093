#pragma once

#include <exception>
#include <functional>
#include <memory>
#include <vector>

class TForm;

// The application object: brings up the toolkit, owns the forms, runs the
// event loop, and shows exceptions in a message box titled with the
// application's name.
class TApplication {
public:
    TApplication();
    ~TApplication();  // destroys the forms, then the toolkit
    TApplication(const TApplication&) = delete;
    TApplication& operator=(const TApplication&) = delete;

    // Starts the toolkit with no arguments but the program's name, names the
    // application and gives its windows their icon, loads the toolkit's
    // translations for the user's language and maps the layouts' fonts.
    void Initialize();

    // Builds a form (which reads its layout and runs its OnCreate); the
    // first one created is the main form.
    template <typename Form>
    void CreateForm(Form*& reference)
    {
        auto form = std::make_unique<Form>();
        reference = form.get();
        forms_.push_back(std::move(form));
    }

    // Shows the main form and runs the event loop until it is closed.
    void Run();

    // Shows the message of an exception that escaped start-up or the loop.
    void ShowException(const std::exception& error);
    // Shows the message of an exception an event handler raised.
    void HandleException(const std::exception& error);

    // Calls an event handler; whatever it throws goes to HandleException,
    // never back into the toolkit's event dispatch.
    void Dispatch(const std::function<void()>& handler);

private:
    // The back end's message box, titled with the application's name.
    static void ShowMessage(const std::exception& error);

    // The toolkit's own application object, where this one started it;
    // only the back end knows what it holds.
    struct Toolkit;
    struct ToolkitDeleter {
        void operator()(Toolkit* toolkit) const;
    };
    std::unique_ptr<Toolkit, ToolkitDeleter> toolkit_;
    std::vector<std::unique_ptr<TForm>> forms_;
};

// The one application object, set while it exists.
extern TApplication* Application;
