#include "platform/controls.h"

#include "platform/internal/layout_reader.h"
#include "platform/run_time.h"
#include "platform/win32-gui/win32_window.h"
#include "platform/win32-gui/window_records.h"
#include "platform/win32/strings_wide.h"

#include <windows.h>
#include <commctrl.h>
#include <richedit.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

namespace {

HWND Window(const TControl* control) { return Win32Window(control->Widget()); }

int CaptionWidth(HWND control)
{
    std::wstring caption = WindowText(control);
    HDC context = GetDC(control);
    HGDIOBJ previous = SelectObject(context, reinterpret_cast<HGDIOBJ>(SendMessageW(control, WM_GETFONT, 0, 0)));
    SIZE size{};
    GetTextExtentPoint32W(context, caption.c_str(), static_cast<int>(caption.size()), &size);
    SelectObject(context, previous);
    ReleaseDC(control, context);
    return size.cx;
}

// The report pane's paragraphs, read back from the control.
std::vector<std::wstring> Paragraphs(HWND edit)
{
    std::wstring text = WindowText(edit);
    std::vector<std::wstring> paragraphs;
    if (text.empty())
        return paragraphs;
    std::size_t start = 0;
    for (std::size_t i = 0; i <= text.size(); ++i) {
        if (i == text.size() || text[i] == L'\r' || text[i] == L'\n') {
            paragraphs.push_back(text.substr(start, i - start));
            if (i + 1 < text.size() && text[i] == L'\r' && text[i + 1] == L'\n')
                ++i;
            start = i + 1;
        }
    }
    return paragraphs;
}

struct StreamSource {
    const std::wstring& text;
    std::size_t offset = 0;
};

DWORD CALLBACK ReadStreamSource(DWORD_PTR cookie, LPBYTE buffer, LONG wanted, LONG* given)
{
    auto* source = reinterpret_cast<StreamSource*>(cookie);
    std::size_t bytesLeft = (source->text.size() - source->offset) * sizeof(wchar_t);
    std::size_t count = std::min<std::size_t>(bytesLeft, static_cast<std::size_t>(wanted) / sizeof(wchar_t) * sizeof(wchar_t));
    std::memcpy(buffer, source->text.data() + source->offset, count);
    source->offset += count / sizeof(wchar_t);
    *given = static_cast<LONG>(count);
    return 0;
}

// The report pane's lines as a string list. Lines go in as a plain-text
// stream, so a line is never read as markup.
class RichEditLines : public TStrings {
public:
    explicit RichEditLines(HWND edit) : edit_(edit) {}

    void Clear() override { SetWindowTextW(edit_, L""); }

    void Add(const AnsiString& line) override
    {
        std::wstring text = ToWideForDisplay(line);
        if (GetWindowTextLengthW(edit_) > 0)
            text.insert(0, L"\r");
        GETTEXTLENGTHEX length{GTL_NUMCHARS | GTL_PRECISE, 1200};
        auto end = static_cast<LONG>(SendMessageW(edit_, EM_GETTEXTLENGTHEX, reinterpret_cast<WPARAM>(&length), 0));
        CHARRANGE atEnd{end, end};
        SendMessageW(edit_, EM_EXSETSEL, 0, reinterpret_cast<LPARAM>(&atEnd));
        StreamSource source{text};
        EDITSTREAM stream{reinterpret_cast<DWORD_PTR>(&source), 0, ReadStreamSource};
        SendMessageW(edit_, EM_STREAMIN, SF_TEXT | SF_UNICODE | SFF_SELECTION, reinterpret_cast<LPARAM>(&stream));
        SendMessageW(edit_, EM_SCROLLCARET, 0, 0);
    }

    int Count() const override { return static_cast<int>(Paragraphs(edit_).size()); }

    AnsiString Strings(int index) const override
    {
        return FromWide(Paragraphs(edit_).at(static_cast<std::size_t>(index)));
    }

private:
    HWND edit_;
};

// Between the pane's sunken border and its text, at 96 dpi; the control
// takes one pixel of it back for its border.
constexpr int ReportMargin = 4;

// The height of a line of the report in the form's font.
int ReportLineHeight(HWND edit, HFONT font)
{
    HDC context = GetDC(edit);
    HGDIOBJ previous = SelectObject(context, font);
    TEXTMETRICW metrics{};
    GetTextMetricsW(context, &metrics);
    SelectObject(context, previous);
    ReleaseDC(edit, context);
    return static_cast<int>(metrics.tmHeight);
}

// The text keeps a small margin inside the border, and the part of the pane
// it is shown in is a whole number of lines high: the pane scrolls by
// pixels, and so, scrolled to its end, it would otherwise cut the top line
// through.
void FitReportArea(HWND edit)
{
    FormRecord* form = FormRecordOf(GetParent(edit));
    if (form == nullptr || form->font == nullptr)
        return;
    RECT client{};
    GetClientRect(edit, &client);
    int margin = Scale(ReportMargin, form->dpi);
    int lineHeight = std::max(1, ReportLineHeight(edit, form->font));
    int lines = std::max(1, static_cast<int>(client.bottom - 2 * margin) / lineHeight);
    RECT wanted{margin, margin, std::max<LONG>(margin + 1, client.right - margin), margin + lines * lineHeight};
    SendMessageW(edit, EM_SETRECT, 0, reinterpret_cast<LPARAM>(&wanted));
    // A pane with a border moves the area's edges by the border's pixel,
    // not all alike: the bottom is moved by what the height is off.
    RECT area{};
    SendMessageW(edit, EM_GETRECT, 0, reinterpret_cast<LPARAM>(&area));
    if (LONG off = area.bottom - area.top - lines * lineHeight; off != 0) {
        wanted.bottom -= off;
        SendMessageW(edit, EM_SETRECT, 0, reinterpret_cast<LPARAM>(&wanted));
    }
}

// A multi-line edit asks for every key; Tab moves the focus on instead, so
// the tab order holds through the report pane. A new size or font fits the
// text's area again.
LRESULT CALLBACK ReportPaneProcedure(HWND edit, UINT message, WPARAM wParam, LPARAM lParam, UINT_PTR /*id*/,
                                     DWORD_PTR /*data*/)
{
    if (message == WM_SIZE || message == WM_SETFONT) {
        LRESULT result = DefSubclassProc(edit, message, wParam, lParam);
        FitReportArea(edit);
        return result;
    }
    if (message == WM_GETDLGCODE) {
        LRESULT code = DefSubclassProc(edit, message, wParam, lParam);
        const auto* key = reinterpret_cast<const MSG*>(lParam);
        if (key != nullptr && key->message == WM_KEYDOWN && key->wParam == VK_TAB)
            code &= ~static_cast<LRESULT>(DLGC_WANTTAB | DLGC_WANTALLKEYS | DLGC_WANTMESSAGE);
        return code;
    }
    if (message == WM_NCDESTROY)
        RemoveWindowSubclass(edit, ReportPaneProcedure, 1);
    return DefSubclassProc(edit, message, wParam, lParam);
}

}  // namespace

HWND CreateControl(NativeWindow form, const wchar_t* className, DWORD style, DWORD extendedStyle)
{
    HWND parent = Win32Window(form);
    FormRecord* formRecord = FormRecordOf(parent);
    HWND control = CreateWindowExW(extendedStyle, className, L"", WS_CHILD | WS_VISIBLE | style, 0, 0, 0, 0, parent,
                                   reinterpret_cast<HMENU>(static_cast<INT_PTR>(formRecord->nextControlId++)),
                                   GetModuleHandleW(nullptr), nullptr);
    if (control == nullptr)
        throw Exception(AnsiString::FromUtf8("Cannot create a control of the window class " +
                                             WideToUtf8(className) + " (error " +
                                             std::to_string(GetLastError()) + ")"));
    SendMessageW(control, WM_SETFONT, reinterpret_cast<WPARAM>(formRecord->font), FALSE);
    return control;
}

ControlRecord* ControlRecordOf(HWND control)
{
    if (control == nullptr || FormRecordOf(GetParent(control)) == nullptr)
        return nullptr;
    return reinterpret_cast<ControlRecord*>(GetWindowLongPtrW(control, GWLP_USERDATA));
}

void PlaceControl(HWND control)
{
    ControlRecord* record = ControlRecordOf(control);
    if (record == nullptr)
        return;
    UINT dpi = FormRecordOf(GetParent(control))->dpi;
    const LayoutRectangle& layout = record->control->Placement();
    int width = record->control->SizedToCaption() ? CaptionWidth(control) : Scale(layout.width, dpi);
    SetWindowPos(control, nullptr, Scale(layout.left, dpi), Scale(layout.top, dpi), width, Scale(layout.height, dpi),
                 SWP_NOZORDER | SWP_NOACTIVATE);
}

TControl::TControl(NativeWindow widget) : widget_(widget)
{
    auto* record = new ControlRecord;
    record->control = this;
    SetWindowLongPtrW(Win32Window(widget), GWLP_USERDATA, reinterpret_cast<LONG_PTR>(record));
}

TControl::~TControl()
{
    delete ControlRecordOf(Win32Window(widget_));
    SetWindowLongPtrW(Win32Window(widget_), GWLP_USERDATA, 0);
}

// Automation clients find a Win32 control by its label and its control id.
void TControl::Named() {}

void TControl::Place() { PlaceControl(Window(this)); }

TButton::TButton(NativeWindow parent) : TControl(ToNativeWindow(CreateControl(parent, L"BUTTON", BS_PUSHBUTTON, 0))) {}

void TButton::SetCaption(const AnsiString& caption) { SetWindowTextW(Window(this), ToWideForDisplay(caption).c_str()); }

AnsiString TButton::Caption() const { return FromWide(WindowText(Window(this))); }

TLabel::TLabel(NativeWindow parent)
    : TControl(ToNativeWindow(CreateControl(parent, L"STATIC", SS_LEFT | SS_NOPREFIX, 0)))
{
}

void TLabel::SetCaption(const AnsiString& caption)
{
    SetWindowTextW(Window(this), ToWideForDisplay(caption).c_str());
    sizedToCaption_ = true;
    Place();
}

AnsiString TLabel::Caption() const { return FromWide(WindowText(Window(this))); }

void TLabel::SetFocusControl(TControl& control) { ControlRecordOf(Window(&control))->label = Window(this); }

TEdit::TEdit(NativeWindow parent)
    : TControl(ToNativeWindow(CreateControl(parent, L"EDIT", ES_LEFT | ES_AUTOHSCROLL, WS_EX_CLIENTEDGE)))
{
    // Room for the longest path the system takes.
    SendMessageW(Window(this), EM_SETLIMITTEXT, 0, 0);
}

AnsiString TEdit::Text() const { return FromWide(WindowText(Window(this))); }

void TEdit::SetText(const AnsiString& text) { SetWindowTextW(Window(this), ToWideForDisplay(text).c_str()); }

// The wide rich edit of RICHED20.DLL, which TApplication::Initialize loads;
// its vertical bar stays shown, greyed while the lines fit, unless the
// layout says otherwise.
TRichEdit::TRichEdit(NativeWindow parent)
    : TControl(ToNativeWindow(CreateControl(parent, RICHEDIT_CLASSW,
                                            ES_MULTILINE | ES_AUTOVSCROLL | ES_NOHIDESEL | WS_VSCROLL | ES_DISABLENOSCROLL,
                                            WS_EX_CLIENTEDGE)))
{
    HWND edit = Window(this);
    SendMessageW(edit, EM_SETTEXTMODE, TM_PLAINTEXT | TM_MULTILEVELUNDO | TM_MULTICODEPAGE, 0);
    SendMessageW(edit, EM_EXLIMITTEXT, 0, 0x7FFFFFFE);
    SetWindowSubclass(edit, ReportPaneProcedure, 1, 0);
    lines_ = std::make_unique<RichEditLines>(edit);
    Lines = lines_.get();
}

TRichEdit::~TRichEdit() = default;

void TRichEdit::ShowScrollBars(bool vertical, bool horizontal)
{
    HWND edit = Window(this);
    SendMessageW(edit, EM_SHOWSCROLLBAR, SB_VERT, vertical);
    SendMessageW(edit, EM_SHOWSCROLLBAR, SB_HORZ, horizontal);
    SendMessageW(edit, EM_SETTARGETDEVICE, 0, horizontal ? 1 : 0);
}
