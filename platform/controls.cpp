/*
 * Turns the properties of a stored form layout into control state. Each SetProperty tries its own
 * class's names and hands the rest to TControl, so false comes back only when no class in the
 * chain takes the property. Events go through SetEvent, and references to other components wait
 * for ResolveReferences.
 */
#include "platform/controls.h"

#include "platform/internal/layout_reader.h"
#include "platform/run_time.h"

// The controls' layout properties, which mean the same on every toolkit;
// each back end only shows the values.

bool TComponent::SetProperty(const LayoutProperty& /*property*/)
{
    return false;
}

bool TComponent::SetEvent(const std::string& /*event*/, TNotifyEvent /*handler*/)
{
    return false;
}

void TComponent::ResolveReferences(const std::function<TComponent*(const std::string&)>& /*find*/) {}

bool TControl::SetProperty(const LayoutProperty& property)
{
    if (property.name == "Left")
        placement_.left = LayoutNumber(property);
    else if (property.name == "Top")
        placement_.top = LayoutNumber(property);
    else if (property.name == "Width")
        placement_.width = LayoutNumber(property);
    else if (property.name == "Height")
        placement_.height = LayoutNumber(property);
    else if (property.name == "TabOrder")
        TabOrder = LayoutNumber(property);
    else
        return false;
    // Runs after each property taken, so the widget may sit at a half-read rectangle until the
    // last of the four numbers arrives.
    Place();
    return true;
}

bool TButton::SetProperty(const LayoutProperty& property)
{
    if (property.name == "Caption") {
        SetCaption(AnsiString::FromUtf8(LayoutText(property)));
        return true;
    }
    return TControl::SetProperty(property);
}

bool TButton::SetEvent(const std::string& event, TNotifyEvent handler)
{
    if (event != "OnClick")
        return false;
    OnClick = std::move(handler);
    return true;
}

bool TLabel::SetProperty(const LayoutProperty& property)
{
    if (property.name == "Caption") {
        SetCaption(AnsiString::FromUtf8(LayoutText(property)));
        return true;
    }
    // Only the name is kept, as the control it names may come later in the layout. A value that is
    // no identifier falls through to TControl, which refuses it.
    if (property.name == "FocusControl" && property.value.kind == LayoutValue::Kind::Identifier) {
        focusControlName_ = property.value.text;
        return true;
    }
    return TControl::SetProperty(property);
}

void TLabel::ResolveReferences(const std::function<TComponent*(const std::string&)>& find)
{
    if (focusControlName_.empty())
        return;
    // The cast gives null both for a name not found and for a component that is no control, such
    // as a dialog, so both end in the exception.
    auto* control = dynamic_cast<TControl*>(find(focusControlName_));
    if (control == nullptr)
        throw Exception(AnsiString::FromUtf8("Form layout: " + Name.ToUtf8() + ".FocusControl names '" +
                                             focusControlName_ + "', which is no control of the form"));
    SetFocusControl(*control);
}

bool TEdit::SetProperty(const LayoutProperty& property)
{
    if (property.name == "Text") {
        SetText(AnsiString::FromUtf8(LayoutText(property)));
        return true;
    }
    return TControl::SetProperty(property);
}

bool TRichEdit::SetProperty(const LayoutProperty& property)
{
    if (property.name == "ScrollBars" && property.value.kind == LayoutValue::Kind::Identifier) {
        const std::string& bars = property.value.text;
        // "ssVertical" gives (true, false), "ssBoth" gives (true, true), and an identifier not
        // tested here hides both bars.
        ShowScrollBars(bars == "ssVertical" || bars == "ssBoth", bars == "ssHorizontal" || bars == "ssBoth");
        return true;
    }
    return TControl::SetProperty(property);
}
