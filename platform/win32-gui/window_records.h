#pragma once

#include "platform/controls.h"
#include "platform/forms.h"

#include <windows.h>

#include <string>

// What the back end keeps beside each window it makes, in the window's
// GWLP_USERDATA. A record lives as long as the component that made the
// window: a closed form is only hidden, and destroyed with its TForm.

// The layout's geometry and font are at 96 dpi; the windows get them scaled
// to the dpi of the monitor the form is on.
inline int Scale(int value, UINT dpi) { return MulDiv(value, static_cast<int>(dpi), 96); }

struct FormRecord {
    TForm* form = nullptr;
    UINT dpi = 96;
    LOGFONTW layoutFont{};  // lfHeight at 96 dpi
    HFONT font = nullptr;   // layoutFont at dpi
    HWND focus = nullptr;   // the control focused when the form was last active
    int nextControlId = 100;
    bool quitsOnClose = false;
    bool closeAfterHandler = false;
};

struct ControlRecord {
    TControl* control = nullptr;
    HWND label = nullptr;  // the label that names this control
    // What screen readers read in place of the system's own; empty where
    // the system's stands.
    std::wstring accessibleName;
    std::wstring accessibleDescription;
};

FormRecord* FormRecordOf(HWND form);
ControlRecord* ControlRecordOf(HWND control);

// A child window of the form, with the form's font and a control id of its own.
HWND CreateControl(NativeWindow form, const wchar_t* className, DWORD style, DWORD extendedStyle);
// Moves a control to its layout geometry at its form's dpi.
void PlaceControl(HWND control);

// Enter presses the focused button, as Space does by itself; Tab and the
// other dialog keys move through the form's controls. True when message
// was handled so.
bool HandleDialogKeys(MSG& message);

// The button whose click handler is running, if any.
HWND ClickedButton();

// While RunWhileResponsive waits for its worker.
bool WorkIsRunning();
void RequestWorkStop();
