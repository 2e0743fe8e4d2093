/*
 * Gives each TForm a native window and handles that window's messages. The constructor creates the
 * window with a FormRecord attached, ApplyFont and ChainTabOrder adjust it, Show sizes and reveals
 * it, and the destructor takes both apart. FormProcedure and the free functions find their state
 * through FormRecordOf, so the record must outlive the window's last use of it. Clicks go through
 * Click, which notes the running button for the busy wait and delays a close asked for during work
 * until the handler is back.
 */
#include "platform/forms.h"

#include "platform/internal/layout_reader.h"
#include "platform/internal/stored_layout.h"
#include "platform/run_time.h"
#include "platform/win32-gui/win32_window.h"
#include "platform/win32-gui/window_records.h"
#include "platform/win32/strings_wide.h"

#include <windows.h>

#include <algorithm>
#include <cwchar>
#include <string>

namespace {

constexpr const wchar_t* FormClassName = L"ComparerForm";

// Null while no click handler runs. The busy wait reads it through ClickedButton to know which
// button to disable.
HWND clickedButton = nullptr;

// Called by EnumChildWindows for each child. Placing follows the font because both depend on the
// form's dpi; returning FALSE would end the enumeration early.
BOOL CALLBACK SetControlFont(HWND control, LPARAM font)
{
    SendMessageW(control, WM_SETFONT, static_cast<WPARAM>(font), TRUE);
    PlaceControl(control);
    return TRUE;
}

// Makes the layout's font at the form's dpi and gives it to every control.
void ScaleFont(FormRecord& record, HWND form)
{
    LOGFONTW scaled = record.layoutFont;
    // Scaling starts from the 96 dpi height each time, so repeated dpi changes add no rounding
    // drift: a height of -11 becomes -22 at 192 dpi, and -11 again back at 96.
    scaled.lfHeight = Scale(record.layoutFont.lfHeight, record.dpi);
    HFONT font = CreateFontIndirectW(&scaled);
    // Without a new font the old one stays in the record and in the controls, and nothing is
    // moved.
    if (font == nullptr)
        return;
    // WM_SETFONT hands over only the handle, so the previous font may be deleted only after the
    // last child has let go of it.
    HFONT previous = record.font;
    record.font = font;
    EnumChildWindows(form, SetControlFont, reinterpret_cast<LPARAM>(font));
    if (previous != nullptr)
        DeleteObject(previous);
}

// A button's click, from the mouse, Space, Enter or BM_CLICK. The form
// closes only once the handler has returned, if the user asked meanwhile.
void Click(FormRecord& record, HWND form, HWND control)
{
    // Only a TButton with a handler goes further; a click from another kind of control ends here.
    ControlRecord* controlRecord = ControlRecordOf(control);
    auto* button = controlRecord != nullptr ? dynamic_cast<TButton*>(controlRecord->control) : nullptr;
    if (button == nullptr || !button->OnClick)
        return;
    // A handler that pumps messages can let a second click in, so the outer button is remembered
    // and put back instead of null.
    HWND outer = clickedButton;
    clickedButton = control;
    Application->Dispatch([button] { button->OnClick(button); });
    clickedButton = outer;
    // If an outer handler's work is still running, the flag stays set and the outer Click does the
    // closing. The close is posted, not sent, so it arrives after this click has unwound; by then
    // no work runs and WM_CLOSE takes its ordinary path.
    if (record.closeAfterHandler && !WorkIsRunning()) {
        record.closeAfterHandler = false;
        PostMessageW(form, WM_CLOSE, 0, 0);
    }
}

LRESULT CALLBACK FormProcedure(HWND form, UINT message, WPARAM wParam, LPARAM lParam)
{
    // The pointer passed to CreateWindowExW arrives here, before WM_CREATE. Storing it now lets
    // the messages that follow find the record.
    if (message == WM_NCCREATE) {
        auto* creation = reinterpret_cast<CREATESTRUCTW*>(lParam);
        SetWindowLongPtrW(form, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(creation->lpCreateParams));
    }
    FormRecord* record = FormRecordOf(form);
    // Holds for messages sent before WM_NCCREATE, and again during destruction once the destructor
    // has cleared the pointer.
    if (record == nullptr)
        return DefWindowProcW(form, message, wParam, lParam);

    switch (message) {
    case WM_COMMAND:
        // BN_CLICKED is 0, the same code a menu command carries, so the non-zero lParam is what
        // shows that a control sent the message.
        if (HIWORD(wParam) == BN_CLICKED && lParam != 0)
            Click(*record, form, reinterpret_cast<HWND>(lParam));
        return 0;
    case WM_CLOSE:
        // A comparison may be running on a worker: stop it, and close once
        // the handler that waits for it has returned.
        if (WorkIsRunning()) {
            RequestWorkStop();
            record->closeAfterHandler = true;
            return 0;
        }
        // The default handling of WM_CLOSE would destroy the window while the TForm still holds
        // its handle. Hiding it and returning 0 keeps the handle valid until the destructor.
        ShowWindow(form, SW_HIDE);
        if (record->quitsOnClose)
            PostQuitMessage(0);
        return 0;
    case WM_ACTIVATE:
        // Give the focus back to the control that had it, not to the form.
        if (LOWORD(wParam) == WA_INACTIVE) {
            // IsChild leaves out the form itself and windows elsewhere, so the last remembered
            // control survives if the focus is not on a child now.
            HWND focus = GetFocus();
            if (focus != nullptr && IsChild(form, focus))
                record->focus = focus;
            return 0;
        }
        // A disabled control cannot take the keyboard, so in that case the default handling
        // decides, as it does when no control is remembered.
        if (record->focus != nullptr && IsWindowEnabled(record->focus)) {
            SetFocus(record->focus);
            return 0;
        }
        break;
    case WM_SETCURSOR:
        // TRUE ends the cursor handling. Passing the message on would bring back the class's arrow
        // at the next mouse move.
        if (WorkIsRunning()) {
            SetCursor(LoadCursorW(nullptr, IDC_WAIT));
            return TRUE;
        }
        break;
    case WM_GETFONT:
        // The record keeps ownership of the font; whoever asks must not delete it, and the handle
        // changes with the next ScaleFont.
        return reinterpret_cast<LRESULT>(record->font);
    case WM_DPICHANGED: {
        // The new dpi must be stored first, since ScaleFont reads it for the font.
        record->dpi = HIWORD(wParam);
        ScaleFont(*record, form);
        const auto* suggested = reinterpret_cast<const RECT*>(lParam);
        // The system proposes this rectangle for the new dpi in lParam, already in screen pixels,
        // so it is not scaled again.
        SetWindowPos(form, nullptr, suggested->left, suggested->top, suggested->right - suggested->left,
                     suggested->bottom - suggested->top, SWP_NOZORDER | SWP_NOACTIVATE);
        return 0;
    }
    default:
        break;
    }
    return DefWindowProcW(form, message, wParam, lParam);
}

void RegisterFormClass()
{
    // A class name can be registered only once per module. The flag is set after success, so a
    // failed attempt is tried again with the next form.
    static bool registered = false;
    if (registered)
        return;
    HINSTANCE instance = GetModuleHandleW(nullptr);
    WNDCLASSEXW windowClass{};
    windowClass.cbSize = sizeof windowClass;
    windowClass.lpfnWndProc = FormProcedure;
    windowClass.hInstance = instance;
    windowClass.hIcon = static_cast<HICON>(LoadImageW(instance, MAKEINTRESOURCEW(1), IMAGE_ICON, 0, 0, LR_DEFAULTSIZE));
    windowClass.hIconSm = static_cast<HICON>(LoadImageW(instance, MAKEINTRESOURCEW(1), IMAGE_ICON,
                                                        GetSystemMetrics(SM_CXSMICON), GetSystemMetrics(SM_CYSMICON), 0));
    windowClass.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    // A system colour stands in for a brush only when raised by one, which keeps colour 0 apart
    // from a null brush.
    windowClass.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
    windowClass.lpszClassName = FormClassName;
    if (RegisterClassExW(&windowClass) == 0)
        throw Exception(AnsiString::FromUtf8("Cannot register the form's window class (error " +
                                             std::to_string(GetLastError()) + ")"));
    registered = true;
}

// Returns a hidden window of no size, which Show later sizes. Once creation succeeds the record
// belongs to the form and is deleted by its destructor; on failure it is deleted here.
HWND CreateFormWindow(TForm* owner)
{
    RegisterFormClass();
    auto* record = new FormRecord;
    record->form = owner;
    HWND form = CreateWindowExW(WS_EX_CONTROLPARENT, FormClassName, L"",
                                WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX | WS_CLIPCHILDREN,
                                CW_USEDEFAULT, CW_USEDEFAULT, 0, 0, nullptr, nullptr, GetModuleHandleW(nullptr), record);
    if (form == nullptr) {
        delete record;
        throw Exception(AnsiString::FromUtf8("Cannot create the form's window (error " +
                                             std::to_string(GetLastError()) + ")"));
    }
    // The dpi is known only once the window exists, and it must be set before ScaleFont below.
    record->dpi = GetDpiForWindow(form);
    // Until the layout names its font: the dialog font at the layouts' size.
    record->layoutFont.lfHeight = -11;
    record->layoutFont.lfWeight = FW_NORMAL;
    record->layoutFont.lfCharSet = DEFAULT_CHARSET;
    wcscpy(record->layoutFont.lfFaceName, L"MS Shell Dlg 2");
    ScaleFont(*record, form);
    return form;
}

}  // namespace

FormRecord* FormRecordOf(HWND form)
{
    // User data of a foreign window could mean anything, so the cast is made only for windows of
    // the form class. A longer class name is cut to 31 characters and still differs from the 12 of
    // FormClassName.
    wchar_t className[32] = {};
    if (form == nullptr || GetClassNameW(form, className, 32) == 0 || wcscmp(className, FormClassName) != 0)
        return nullptr;
    return reinterpret_cast<FormRecord*>(GetWindowLongPtrW(form, GWLP_USERDATA));
}

HWND ClickedButton() { return clickedButton; }

bool HandleDialogKeys(MSG& message)
{
    // Messages go to the control with the focus, so the form is looked up as its top-level
    // ancestor. For a message without a window the lookup gives null and the caller dispatches it
    // normally.
    HWND form = GetAncestor(message.hwnd, GA_ROOT);
    if (FormRecordOf(form) == nullptr)
        return false;
    if (message.message == WM_KEYDOWN && message.wParam == VK_RETURN) {
        ControlRecord* record = ControlRecordOf(message.hwnd);
        if (record != nullptr && dynamic_cast<TButton*>(record->control) != nullptr) {
            // Left to IsDialogMessageW, Enter would go to the default button rather than the
            // focused one. The message is sent, so the click handler has finished before this
            // returns.
            SendMessageW(form, WM_COMMAND, MAKEWPARAM(GetDlgCtrlID(message.hwnd), BN_CLICKED),
                         reinterpret_cast<LPARAM>(message.hwnd));
            return true;
        }
    }
    // A message handled here is already translated and dispatched, so the caller must not do it a
    // second time.
    return IsDialogMessageW(form, &message) != FALSE;
}

TForm::TForm() : window_(ToNativeWindow(CreateFormWindow(this))) {}

TForm::~TForm()
{
    // The components go first, while their parent window and its record still exist. The pointer
    // is then cleared so that messages sent by DestroyWindow no longer reach the record, and the
    // font is deleted only when no window uses it.
    components_.clear();
    HWND form = Win32Window(window_);
    FormRecord* record = FormRecordOf(form);
    SetWindowLongPtrW(form, GWLP_USERDATA, 0);
    DestroyWindow(form);
    if (record != nullptr) {
        DeleteObject(record->font);
        delete record;
    }
}

void TForm::SetCaption(const AnsiString& caption) { SetWindowTextW(Win32Window(window_), ToWideForDisplay(caption).c_str()); }

AnsiString TForm::Caption() const { return FromWide(WindowText(Win32Window(window_))); }

void TForm::Repaint()
{
    RedrawWindow(Win32Window(window_), nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_ALLCHILDREN | RDW_UPDATENOW);
}

void TForm::Show()
{
    HWND form = Win32Window(window_);
    FormRecord* record = FormRecordOf(form);

    DWORD style = WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_CLIPCHILDREN;
    // A fixed size wins over the maximise box: such a form gets neither a sizing frame nor the
    // box.
    if (!fixedSize_)
        style |= WS_THICKFRAME;
    if (minimiseBox_)
        style |= WS_MINIMIZEBOX;
    if (maximiseBox_ && !fixedSize_)
        style |= WS_MAXIMIZEBOX;
    SetWindowLongPtrW(form, GWL_STYLE, static_cast<LONG_PTR>(style));

    // Layout sizes describe the client area, so they are scaled first and then grown by the frame
    // and caption that this style has at this dpi.
    RECT frame{0, 0, Scale(clientWidth_, record->dpi), Scale(clientHeight_, record->dpi)};
    AdjustWindowRectExForDpi(&frame, style, FALSE, static_cast<DWORD>(GetWindowLongPtrW(form, GWL_EXSTYLE)), record->dpi);
    int width = frame.right - frame.left;
    int height = frame.bottom - frame.top;
    RECT placed{};
    GetWindowRect(form, &placed);
    int left = placed.left;
    int top = placed.top;
    if (centred_) {
        MONITORINFO monitor{};
        monitor.cbSize = sizeof monitor;
        GetMonitorInfoW(MonitorFromWindow(form, MONITOR_DEFAULTTOPRIMARY), &monitor);
        // Centres in the work area, which leaves out the taskbar: a width of 800 in a work area
        // from 0 to 1920 gives left = (1920 - 800) / 2 = 560.
        left = monitor.rcWork.left + (monitor.rcWork.right - monitor.rcWork.left - width) / 2;
        top = monitor.rcWork.top + (monitor.rcWork.bottom - monitor.rcWork.top - height) / 2;
    }
    // SWP_FRAMECHANGED makes the window take up the style set above; without it the old frame
    // could remain.
    SetWindowPos(form, nullptr, left, top, width, height, SWP_NOZORDER | SWP_NOACTIVATE | SWP_FRAMECHANGED);

    // Stored before the window is shown, because showing activates it and WM_ACTIVATE hands the
    // focus to the remembered control.
    TControl* first = FirstInTabOrder();
    if (first != nullptr)
        record->focus = Win32Window(first->Widget());
    ShowWindow(form, SW_SHOW);
    SetForegroundWindow(form);
    if (record->focus != nullptr)
        SetFocus(record->focus);
    UpdateWindow(form);
}

void TForm::ApplyFont()
{
    HWND form = Win32Window(window_);
    FormRecord* record = FormRecordOf(form);
    LOGFONTW& font = record->layoutFont;
    // With no family given, the face already in the record stays.
    if (!font_.family.empty()) {
        std::wstring face = Utf8ToWide(font_.family);
        // The face name field holds LF_FACESIZE characters with the terminator, so a longer name
        // is cut to fit the copy.
        face.resize(std::min<std::size_t>(face.size(), LF_FACESIZE - 1));
        wcscpy(font.lfFaceName, face.c_str());
    }
    font.lfHeight = font_.height;
    font.lfWeight = font_.bold ? FW_BOLD : FW_NORMAL;
    font.lfItalic = font_.italic;
    font.lfUnderline = font_.underline;
    font.lfStrikeOut = font_.strikeOut;
    ScaleFont(*record, form);
}

// Tab follows the children's z-order: each control goes after the one
// before it, its label just ahead of it, which is also where screen readers
// look for the name of an edit line.
void TForm::ChainTabOrder(const std::vector<TControl*>& order)
{
    // The first window goes to the top and each later one directly behind its predecessor, so
    // children not in the list end up behind the whole chain.
    HWND previous = HWND_TOP;
    auto placeAfter = [&previous](HWND window) {
        SetWindowPos(window, previous, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
        previous = window;
    };
    for (TControl* control : order) {
        HWND window = Win32Window(control->Widget());
        if (ControlRecord* record = ControlRecordOf(window); record != nullptr && record->label != nullptr)
            placeAfter(record->label);
        placeAfter(window);
        SetWindowLongPtrW(window, GWL_STYLE, GetWindowLongPtrW(window, GWL_STYLE) | WS_TABSTOP);
    }
}

bool StoredLayout(const std::string& name, std::string& text)
{
    HMODULE program = GetModuleHandleW(nullptr);
    HRSRC resource = FindResourceW(program, Utf8ToWide(name).c_str(), RT_RCDATA);
    if (resource == nullptr)
        return false;
    HGLOBAL loaded = LoadResource(program, resource);
    const void* bytes = loaded != nullptr ? LockResource(loaded) : nullptr;
    if (bytes == nullptr)
        return false;
    // Resource data has no terminator, so its length comes from SizeofResource. The text is a
    // copy; the locked bytes belong to the module and need no release. When false is returned,
    // text is unchanged.
    text.assign(static_cast<const char*>(bytes), SizeofResource(program, resource));
    return true;
}
