/*
 * Fills the open-file dialog's fields from a stored form layout, turning UTF-8 layout text into
 * AnsiString.
 */
#include "platform/dialogs.h"

#include "platform/internal/layout_reader.h"

bool TOpenDialog::SetProperty(const LayoutProperty& property)
{
    const LayoutValue& value = property.value;
    // Name and kind are tested together, so a known name with a value of the wrong kind is refused
    // like an unknown one. Left and Top are accepted as numbers but not stored.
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
    return true;
}
