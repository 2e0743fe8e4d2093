/*
 * Applies the entries of a form layout to a form, its controls and its dialogs. Each SetProperty
 * tests the property's name, often with the kind of its value, and answers true once it has taken
 * it. What a class does not know goes on to SetLook for the form or to TControl::SetProperty for a
 * control, and is refused by a bare component or the file dialog. A reference to another control
 * is first kept as a name; ResolveReferences turns it into the control, so it has to run after the
 * properties are set.
 */
#include "platform/controls.h"
#include "platform/dialogs.h"
#include "platform/exception.h"
#include "platform/forms.h"

// The layout's properties that mean the same on every toolkit; each back
// end takes the rest (geometry, looks) itself.

bool TComponent::SetProperty(const LayoutProperty& /*property*/)
{
    return false;
}

bool TComponent::SetEvent(const std::string& /*event*/, TNotifyEvent /*handler*/)
{
    return false;
}

// Does nothing by default; TLabel overrides it, as it keeps a name to look up.
void TComponent::ResolveReferences(const std::function<TComponent*(const std::string&)>& /*find*/) {}

bool TForm::SetProperty(const LayoutProperty& property)
{
    const LayoutValue& value = property.value;
    const std::string& name = property.name;
    auto isNumber = value.kind == LayoutValue::Kind::Number;
    auto isIdentifier = value.kind == LayoutValue::Kind::Identifier;

    // Name and kind are tested together, so a ClientWidth given as a string matches no branch and
    // ends in SetLook, whose answer is returned. A BorderStyle outside the three named ones clears
    // fixedSize_.
    if (name == "ClientWidth" && isNumber)
        clientWidth_ = static_cast<int>(value.number);
    else if (name == "ClientHeight" && isNumber)
        clientHeight_ = static_cast<int>(value.number);
    else if (name == "Caption" && value.kind == LayoutValue::Kind::String)
        SetCaption(AnsiString::FromUtf8(value.text));
    else if (name == "BorderStyle" && isIdentifier)
        fixedSize_ = value.text == "bsSingle" || value.text == "bsDialog" || value.text == "bsToolWindow";
    else if (name == "BorderIcons" && value.kind == LayoutValue::Kind::Set) {
        // An item missing from the set turns its box off: a set of biMinimize alone gives true
        // here and false for maximiseBox_.
        minimiseBox_ = value.HasItem("biMinimize");
        maximiseBox_ = value.HasItem("biMaximize");
    } else if (name == "Position" && isIdentifier)
        centred_ = value.text == "poScreenCenter" || value.text == "poDesktopCenter";
    else if (name == "Font.Charset" && isIdentifier)
        ;  // text is converted by code page, not by font
    else if ((name == "Left" || name == "Top" || name == "PixelsPerInch" || name == "TextHeight") && isNumber)
        ;  // the window is placed by Position; sizes are at 96 dpi
    else
        return SetLook(property);
    // The branches with an empty statement end here too: their property counts as taken, though
    // nothing is stored.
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
    // Any other event is refused, and its handler dropped with the parameter.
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
    if (property.name == "FocusControl" && property.value.kind == LayoutValue::Kind::Identifier) {
        // Only the name is kept, as the control it names may not exist yet while the layout is
        // being read.
        focusControlName_ = property.value.text;
        return true;
    }
    return TControl::SetProperty(property);
}

void TLabel::ResolveReferences(const std::function<TComponent*(const std::string&)>& find)
{
    // A label that was given no FocusControl has nothing to resolve, which is no error.
    if (focusControlName_.empty())
        return;
    // The cast gives null both when find returns null and when the component found is no control,
    // so either ends in the exception.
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

bool TOpenDialog::SetProperty(const LayoutProperty& property)
{
    const LayoutValue& value = property.value;
    if (property.name == "Filter" && value.kind == LayoutValue::Kind::String)
        Filter = AnsiString::FromUtf8(value.text);
    else if (property.name == "Title" && value.kind == LayoutValue::Kind::String)
        Title = AnsiString::FromUtf8(value.text);
    else if (property.name == "DefaultExt" && value.kind == LayoutValue::Kind::String)
        DefaultExt = AnsiString::FromUtf8(value.text);
    else if (property.name == "FileName" && value.kind == LayoutValue::Kind::String)
        FileName = AnsiString::FromUtf8(value.text);
    else if (property.name == "Left" || property.name == "Top")
        return value.kind == LayoutValue::Kind::Number;  // where it sat in the form designer
    else
        return false;
    // Reached by the four text properties only; Left and Top are answered above by the kind of
    // their value and stored nowhere.
    return true;
}
