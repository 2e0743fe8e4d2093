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
