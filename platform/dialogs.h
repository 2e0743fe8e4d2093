#pragma once

#include "platform/controls.h"

// The open-file dialog: always the toolkit's own dialog, so a typed name of
// a file that does not exist is accepted, and everyone sees the same one.
class TOpenDialog : public TComponent {
public:
    explicit TOpenDialog(NativeWindow owner) : owner_(owner) {}

    AnsiString Title;
    AnsiString DefaultExt;
    AnsiString FileName;
    // "Description|patterns|Description|patterns", patterns with Windows' meaning.
    AnsiString Filter;

    // Shows the dialog; true when the user chose a file, now in FileName.
    bool Execute();

    bool SetProperty(const LayoutProperty& property) override;

private:
    NativeWindow owner_;
};
