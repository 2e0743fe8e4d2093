#pragma once

#include "platform/controls.h"

#include <atomic>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <typeinfo>
#include <vector>

// What a form publishes to its layout: components and handlers by name.
class Publisher {
public:
    template <typename Kind>
    void Component(const char* name, Kind*& member)
    {
        components_.push_back({name, [&member](TComponent* component) {
                                   member = dynamic_cast<Kind*>(component);
                                   return member != nullptr;
                               }});
    }

    template <typename Form>
    void Handler(const char* name, Form* form, void (Form::*method)(TObject*))
    {
        handlers_[name] = [form, method](TObject* sender) { (form->*method)(sender); };
    }

private:
    friend class TForm;
    struct Slot {
        std::string name;
        std::function<bool(TComponent*)> bind;
        bool bound = false;
    };
    std::vector<Slot> components_;
    std::map<std::string, TNotifyEvent> handlers_;
};

// The font a layout gives a form, as the layout states it.
struct LayoutFont {
    std::string family;  // empty: the toolkit's dialog font
    // Pixels at 96 dpi: negative for the characters' height, positive for
    // the cell's.
    int height = -11;
    bool bold = false;
    bool italic = false;
    bool underline = false;
    bool strikeOut = false;
};

// A top-level window built from a stored layout. A form class publishes its
// members and calls ReadLayout at the end of its constructor; every name in
// the layout must match a published member or handler and every published
// member must be filled, or building the form throws an Exception naming it.
class TForm : public TComponent {
public:
    TForm();
    ~TForm() override;

    NativeWindow Widget() const { return window_; }

    void SetCaption(const AnsiString& caption);
    AnsiString Caption() const;

    // Redraws the window at once.
    void Repaint();
    // Places the window as its layout says, shows it, and focuses the
    // control first in the tab order.
    void Show();

    TNotifyEvent OnCreate;

    bool SetProperty(const LayoutProperty& property) override;
    bool SetEvent(const std::string& event, TNotifyEvent handler) override;

protected:
    // The class name the layout's top object must carry ("TCForm").
    virtual const char* ClassName() const = 0;
    virtual void Publish(Publisher& publisher) = 0;

    // Reads the layout stored in the program under this resource name,
    // creates and binds its components, then runs OnCreate.
    void ReadLayout(const char* resourceName);
    // The same from layout text.
    void ReadLayoutText(const std::string& layout);

private:
    void ApplyProperties(TComponent& component, const LayoutObject& object, const Publisher& published);
    void BindEvent(TComponent& component, const LayoutProperty& property, const Publisher& published);
    void CreateComponents(const LayoutObject& root, Publisher& published);
    std::unique_ptr<TComponent> CreateComponent(const std::string& className);
    void LinkComponents();
    // The control that holds the focus when the window opens, if any.
    TControl* FirstInTabOrder() const;
    // Tab moves the focus through these controls in this order.
    void ChainTabOrder(const std::vector<TControl*>& order);
    // Gives the window, and the controls on it, font_.
    void ApplyFont();

    NativeWindow window_;
    std::vector<std::unique_ptr<TComponent>> components_;
    int clientWidth_ = 0;
    int clientHeight_ = 0;
    bool fixedSize_ = false;
    bool centred_ = false;
    bool maximiseBox_ = true;
    bool minimiseBox_ = true;
    LayoutFont font_;
};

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

// Runs work on a worker thread and returns once it has ended, while the
// calling interface thread keeps the windows painted, shows the busy
// cursor and drops user input. When the user closes the main window
// meanwhile, stopRequested turns true; work then ends soon, and the
// program ends once the handler that called this returns.
void RunWhileResponsive(const std::function<void(const std::atomic<bool>& stopRequested)>& work);
