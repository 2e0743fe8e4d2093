/*
 * Builds a form from its layout text, and keeps what event handlers throw out of the toolkit's
 * dispatch. ReadLayoutText drives the build: parse, publish, the form's own properties, then the
 * components, the links between them, and last OnCreate. Handlers must be published before a
 * property can bind to one, and all components must exist before one can refer to another. A
 * mismatch between layout and class ends in LayoutError, whose exception stops the build where it
 * stands. components_ owns the components in layout order, while the published members only point
 * at them.
 */
#include "platform/forms.h"

#include "platform/dialogs.h"
#include "platform/internal/layout_reader.h"
#include "platform/internal/stored_layout.h"
#include "platform/run_time.h"

#include <algorithm>

TApplication* Application = nullptr;

TApplication::TApplication() { Application = this; }

// The forms go while the toolkit is still up, and Application is cleared last, so code that a
// form's destructor runs can still reach it.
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
        // What was thrown is no std::exception and so has no message to show; a fixed text stands
        // in for it.
        HandleException(Exception("Unknown exception in an event handler"));
    }
}

// Building a form from its layout: components by class name, bound to the
// form's published members and handlers by name, with an error that names
// whatever does not match; and the form's own properties, which mean the
// same on every toolkit.

namespace {

// Being noreturn, it can end a function that has a result, as in CreateComponent.
[[noreturn]] void LayoutError(const std::string& what)
{
    throw Exception(AnsiString::FromUtf8("Form layout: " + what));
}

}  // namespace

// Name and value kind are matched together, so a known name with the wrong kind ends in the last
// else like an unknown one: ClientWidth = 'wide' returns false, which ApplyProperties turns into
// an error. The empty branches accept a property without acting on it.
bool TForm::SetProperty(const LayoutProperty& property)
{
    const LayoutValue& value = property.value;
    const std::string& name = property.name;
    auto isNumber = value.kind == LayoutValue::Kind::Number;
    auto isIdentifier = value.kind == LayoutValue::Kind::Identifier;
    auto isSet = value.kind == LayoutValue::Kind::Set;

    if (name == "ClientWidth" && isNumber)
        clientWidth_ = static_cast<int>(value.number);
    else if (name == "ClientHeight" && isNumber)
        clientHeight_ = static_cast<int>(value.number);
    else if (name == "Caption" && value.kind == LayoutValue::Kind::String)
        SetCaption(AnsiString::FromUtf8(value.text));
    else if (name == "BorderStyle" && isIdentifier)
        fixedSize_ = value.text == "bsSingle" || value.text == "bsDialog" || value.text == "bsToolWindow";
    else if (name == "BorderIcons" && isSet) {
        // The set states both boxes: [biSystemMenu, biMinimize] leaves minimiseBox_ true and turns
        // maximiseBox_ false. With no BorderIcons line both keep their default, true.
        minimiseBox_ = value.HasItem("biMinimize");
        maximiseBox_ = value.HasItem("biMaximize");
    } else if (name == "Position" && isIdentifier)
        centred_ = value.text == "poScreenCenter" || value.text == "poDesktopCenter";
    else if (name == "Color" && isIdentifier && value.text == "clBtnFace")
        ;  // every form has the button face colour
    else if (name == "Font.Color" && isIdentifier && value.text == "clWindowText")
        ;  // the controls' own text colour
    else if (name == "Font.Charset" && isIdentifier)
        ;  // text is converted by code page, not by font
    else if ((name == "Left" || name == "Top" || name == "PixelsPerInch" || name == "TextHeight") && isNumber)
        ;  // the window is placed by Position; sizes are at 96 dpi
    else if (name == "Font.Name" && value.kind == LayoutValue::Kind::String) {
        font_.family = value.text;
        ApplyFont();
    } else if (name == "Font.Height" && isNumber) {
        font_.height = static_cast<int>(value.number);
        ApplyFont();
    } else if (name == "Font.Style" && isSet) {
        // The set replaces all four flags, so [fsBold] also clears italic, underline and
        // strikeOut.
        font_.bold = value.HasItem("fsBold");
        font_.italic = value.HasItem("fsItalic");
        font_.underline = value.HasItem("fsUnderline");
        font_.strikeOut = value.HasItem("fsStrikeOut");
        ApplyFont();
    } else
        return false;
    return true;
}

bool TForm::SetEvent(const std::string& event, TNotifyEvent handler)
{
    // False for any other event makes BindEvent throw.
    if (event != "OnCreate")
        return false;
    OnCreate = std::move(handler);
    return true;
}

void TForm::ReadLayout(const char* resourceName)
{
    std::string layout;
    if (!StoredLayout(resourceName, layout))
        LayoutError(std::string("no layout named ") + resourceName + " is stored in the program");
    ReadLayoutText(layout);
}

// ClassName and Publish are pure virtual in TForm, so this must run from the derived class's
// constructor or later; during TForm's own constructor there is no override to reach.
void TForm::ReadLayoutText(const std::string& layout)
{
    std::unique_ptr<LayoutObject> root = ParseLayout(layout);
    if (root->className != ClassName())
        LayoutError("the layout is for " + root->className + ", not " + ClassName());

    // Needed only during the build: its slots refer to the form's member pointers, and a bound
    // handler is copied out of its map.
    Publisher published;
    Publish(published);
    // Set before the properties are applied, because BindEvent's errors quote the component's
    // Name.
    Name = AnsiString::FromUtf8(root->name);
    ApplyProperties(*this, *root, published);
    CreateComponents(*root, published);
    LinkComponents();

    // Runs last, so the handler finds the published members filled and the tab order chained. It
    // is called directly, not through Dispatch, so what it throws reaches the caller.
    if (OnCreate)
        OnCreate(this);
}

void TForm::ApplyProperties(TComponent& component, const LayoutObject& object, const Publisher& published)
{
    for (const LayoutProperty& property : object.properties) {
        // rfind from position 0 tests only the start of the name. Names beginning with On go to
        // BindEvent and never reach SetProperty.
        if (property.name.rfind("On", 0) == 0)
            BindEvent(component, property, published);
        else if (!component.SetProperty(property))
            LayoutError(object.name + " (" + object.className + ") has no property " + property.name +
                        " of that kind (line " + std::to_string(property.line) + ")");
    }
}

void TForm::BindEvent(TComponent& component, const LayoutProperty& property, const Publisher& published)
{
    if (property.value.kind != LayoutValue::Kind::Identifier)
        LayoutError(property.name + " of " + component.Name.ToUtf8() + " must name a handler");
    // For OnClick = CompareButtonClick, the value is the key looked up here and the property name
    // is the event passed to SetEvent.
    auto handler = published.handlers_.find(property.value.text);
    if (handler == published.handlers_.end())
        LayoutError(property.name + " of " + component.Name.ToUtf8() + " names the handler " + property.value.text +
                    ", which " + ClassName() + " does not publish");
    if (!component.SetEvent(property.name, handler->second))
        LayoutError(component.Name.ToUtf8() + " has no event " + property.name);
}

// Each child of the layout fills the published member of its name; every
// published member must be filled.
void TForm::CreateComponents(const LayoutObject& root, Publisher& published)
{
    for (const auto& child : root.children) {
        if (!child->children.empty())
            LayoutError(child->name + " holds components of its own, which this form cannot place");
        auto slot = std::find_if(published.components_.begin(), published.components_.end(),
                                 [&](const Publisher::Slot& s) { return s.name == child->name; });
        if (slot == published.components_.end())
            LayoutError("the layout names the component " + child->name + ", which " + ClassName() +
                        " does not publish");
        std::unique_ptr<TComponent> component = CreateComponent(child->className);
        // The name is in place before Named runs and before the properties, whose errors quote it.
        component->Name = AnsiString::FromUtf8(child->name);
        component->Named();
        ApplyProperties(*component, *child, published);
        // bind casts to the published member's own type and stores the result there; a component
        // of another type gives null, and so false.
        if (!slot->bind(component.get()))
            LayoutError(child->name + " is a " + child->className + " in the layout but not in " + ClassName());
        slot->bound = true;
        // Only ownership moves; the component stays at its address, so the pointer bind stored
        // remains valid.
        components_.push_back(std::move(component));
    }
    // The loop above catches layout names the class lacks; this one catches the reverse.
    for (const Publisher::Slot& slot : published.components_) {
        if (!slot.bound)
            LayoutError(std::string(ClassName()) + " publishes " + slot.name + ", which the layout never creates");
    }
}

// Names are matched exactly, case included. A new component class needs a branch here before a
// layout can use it.
std::unique_ptr<TComponent> TForm::CreateComponent(const std::string& className)
{
    if (className == "TButton")
        return std::make_unique<TButton>(window_);
    if (className == "TLabel")
        return std::make_unique<TLabel>(window_);
    if (className == "TEdit")
        return std::make_unique<TEdit>(window_);
    if (className == "TRichEdit")
        return std::make_unique<TRichEdit>(window_);
    if (className == "TOpenDialog")
        return std::make_unique<TOpenDialog>(window_);
    LayoutError("unknown component class " + className);
}

// Properties that name another component, once all exist; then the tab order.
void TForm::LinkComponents()
{
    // Gives null for a name no component carries, and the first in layout order if several share
    // it.
    auto find = [this](const std::string& name) -> TComponent* {
        for (const auto& component : components_) {
            if (component->Name.ToUtf8() == name)
                return component.get();
        }
        return nullptr;
    };
    std::vector<TControl*> tabOrder;
    for (const auto& component : components_) {
        component->ResolveReferences(find);
        auto* control = dynamic_cast<TControl*>(component.get());
        if (control != nullptr && control->TabOrder >= 0)
            tabOrder.push_back(control);
    }
    // Stable, so equal values keep layout order: orders 2, 0, 0 become the two zeros as the layout
    // lists them, then the 2.
    std::stable_sort(tabOrder.begin(), tabOrder.end(),
                     [](const TControl* a, const TControl* b) { return a->TabOrder < b->TabOrder; });
    ChainTabOrder(tabOrder);
}

TControl* TForm::FirstInTabOrder() const
{
    TControl* first = nullptr;
    for (const auto& component : components_) {
        auto* control = dynamic_cast<TControl*>(component.get());
        // The strict comparison keeps the earlier of two equal orders, which agrees with the
        // stable sort in LinkComponents: the focus starts at the head of the tab chain.
        if (control != nullptr && control->TabOrder >= 0 && (first == nullptr || control->TabOrder < first->TabOrder))
            first = control;
    }
    return first;
}
