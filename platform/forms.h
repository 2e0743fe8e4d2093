#pragma once

#include "platform/controls.h"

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
    std::unique_ptr<TComponent> CreateComponent(const std::string& className);
    // The control that holds the focus when the window opens, if any.
    TControl* FirstInTabOrder() const;
    // Tab moves the focus through these controls in this order.
    void ChainTabOrder(const std::vector<TControl*>& order);
    // The layout's properties of how the window looks (colours, font).
    bool SetLook(const LayoutProperty& property);

    NativeWindow window_;
    std::vector<std::unique_ptr<TComponent>> components_;
    int clientWidth_ = 0;
    int clientHeight_ = 0;
    bool fixedSize_ = false;
    bool centred_ = false;
    bool maximiseBox_ = true;
    bool minimiseBox_ = true;
};
