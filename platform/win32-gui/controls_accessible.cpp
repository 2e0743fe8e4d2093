// What a screen reader reads of a control: the system's own accessible
// object, with the name and the description this layer gave the control in
// place of the system's, served through WM_GETOBJECT.

#include "platform/controls.h"
#include "platform/win32-gui/win32_window.h"
#include "platform/win32-gui/window_records.h"
#include "platform/win32/strings_wide.h"

#include <windows.h>
#include <commctrl.h>
#include <oleacc.h>

#include <atomic>

namespace {

// The length is passed explicitly, so a null character inside the text does not cut it short. The
// caller owns the string; null means the allocation failed.
BSTR NewString(const std::wstring& text) { return SysAllocStringLen(text.data(), static_cast<UINT>(text.size())); }

// An accessible object also answers for simple elements inside the control, picked by a nonzero
// child id. Only id 0, CHILDID_SELF, means the control itself.
bool IsSelf(const VARIANT& child) { return child.vt == VT_I4 && child.lVal == CHILDID_SELF; }

// Everything is asked of the system's object, but the name and the
// description of the control itself where the control's record holds one.
// Read when asked, so a client holding the object hears what is current.
class ControlAccessible final : public IAccessible {
public:
    // Takes over the caller's reference to the system's object without adding one; the destructor
    // gives it back.
    ControlAccessible(IAccessible* system, HWND control) : system_(system), control_(control) {}
    ControlAccessible(const ControlAccessible&) = delete;
    ControlAccessible& operator=(const ControlAccessible&) = delete;

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID id, void** object) override
    {
        if (object == nullptr)
            return E_POINTER;
        // IAccessible derives from IDispatch, and that from IUnknown, so one pointer answers for
        // all three. Any other interface is refused rather than asked of the system's object,
        // whose answer would lead the client past this wrapper.
        if (id == __uuidof(IUnknown) || id == __uuidof(IDispatch) || id == __uuidof(IAccessible)) {
            *object = static_cast<IAccessible*>(this);
            AddRef();
            return S_OK;
        }
        *object = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++references_; }
    ULONG STDMETHODCALLTYPE Release() override
    {
        // The count is copied to a local because the member is gone once the object has deleted
        // itself.
        ULONG left = --references_;
        if (left == 0)
            delete this;
        return left;
    }

    HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* count) override { return system_->GetTypeInfoCount(count); }
    HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT index, LCID locale, ITypeInfo** info) override
    {
        return system_->GetTypeInfo(index, locale, info);
    }
    HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID id, LPOLESTR* names, UINT count, LCID locale,
                                            DISPID* ids) override
    {
        return system_->GetIDsOfNames(id, names, count, locale, ids);
    }
    HRESULT STDMETHODCALLTYPE Invoke(DISPID member, REFIID id, LCID locale, WORD flags, DISPPARAMS* parameters,
                                     VARIANT* result, EXCEPINFO* exception, UINT* argumentError) override
    {
        return system_->Invoke(member, id, locale, flags, parameters, result, exception, argumentError);
    }

    HRESULT STDMETHODCALLTYPE get_accName(VARIANT child, BSTR* name) override
    {
        // The record is looked up by window at each call, not kept as a pointer: a client may hold
        // this object after the TControl destructor has deleted the record.
        const ControlRecord* record = ControlRecordOf(control_);
        // An empty stored name counts as none given, so setting an empty name brings the system's
        // own back. A null out pointer also goes on to the system's object.
        if (name != nullptr && IsSelf(child) && record != nullptr && !record->accessibleName.empty()) {
            *name = NewString(record->accessibleName);
            return *name != nullptr ? S_OK : E_OUTOFMEMORY;
        }
        return system_->get_accName(child, name);
    }
    HRESULT STDMETHODCALLTYPE get_accDescription(VARIANT child, BSTR* description) override
    {
        // Works as get_accName does, but on the text that Announce last stored.
        const ControlRecord* record = ControlRecordOf(control_);
        if (description != nullptr && IsSelf(child) && record != nullptr && !record->accessibleDescription.empty()) {
            *description = NewString(record->accessibleDescription);
            return *description != nullptr ? S_OK : E_OUTOFMEMORY;
        }
        return system_->get_accDescription(child, description);
    }

    // From here on the calls pass straight through, so role, state, value and actions stay those
    // the system reports for the control.
    HRESULT STDMETHODCALLTYPE get_accParent(IDispatch** parent) override { return system_->get_accParent(parent); }
    HRESULT STDMETHODCALLTYPE get_accChildCount(long* count) override { return system_->get_accChildCount(count); }
    HRESULT STDMETHODCALLTYPE get_accChild(VARIANT child, IDispatch** object) override
    {
        return system_->get_accChild(child, object);
    }
    HRESULT STDMETHODCALLTYPE get_accValue(VARIANT child, BSTR* value) override
    {
        return system_->get_accValue(child, value);
    }
    HRESULT STDMETHODCALLTYPE get_accRole(VARIANT child, VARIANT* role) override
    {
        return system_->get_accRole(child, role);
    }
    HRESULT STDMETHODCALLTYPE get_accState(VARIANT child, VARIANT* state) override
    {
        return system_->get_accState(child, state);
    }
    HRESULT STDMETHODCALLTYPE get_accHelp(VARIANT child, BSTR* help) override
    {
        return system_->get_accHelp(child, help);
    }
    HRESULT STDMETHODCALLTYPE get_accHelpTopic(BSTR* file, VARIANT child, long* topic) override
    {
        return system_->get_accHelpTopic(file, child, topic);
    }
    HRESULT STDMETHODCALLTYPE get_accKeyboardShortcut(VARIANT child, BSTR* shortcut) override
    {
        return system_->get_accKeyboardShortcut(child, shortcut);
    }
    HRESULT STDMETHODCALLTYPE get_accFocus(VARIANT* child) override { return system_->get_accFocus(child); }
    HRESULT STDMETHODCALLTYPE get_accSelection(VARIANT* children) override
    {
        return system_->get_accSelection(children);
    }
    HRESULT STDMETHODCALLTYPE get_accDefaultAction(VARIANT child, BSTR* action) override
    {
        return system_->get_accDefaultAction(child, action);
    }
    HRESULT STDMETHODCALLTYPE accSelect(long flags, VARIANT child) override { return system_->accSelect(flags, child); }
    HRESULT STDMETHODCALLTYPE accLocation(long* left, long* top, long* width, long* height, VARIANT child) override
    {
        return system_->accLocation(left, top, width, height, child);
    }
    HRESULT STDMETHODCALLTYPE accNavigate(long direction, VARIANT start, VARIANT* end) override
    {
        return system_->accNavigate(direction, start, end);
    }
    HRESULT STDMETHODCALLTYPE accHitTest(long left, long top, VARIANT* child) override
    {
        return system_->accHitTest(left, top, child);
    }
    HRESULT STDMETHODCALLTYPE accDoDefaultAction(VARIANT child) override
    {
        return system_->accDoDefaultAction(child);
    }
    HRESULT STDMETHODCALLTYPE put_accName(VARIANT child, BSTR name) override
    {
        return system_->put_accName(child, name);
    }
    HRESULT STDMETHODCALLTYPE put_accValue(VARIANT child, BSTR value) override
    {
        return system_->put_accValue(child, value);
    }

private:
    // Private, so that the object can end only through Release and cannot be put on the stack or
    // deleted by its creator.
    ~ControlAccessible() { system_->Release(); }

    IAccessible* system_;
    HWND control_;
    // Starts at 1 for the creator, which must call Release once it has handed the object on.
    // Atomic, so that AddRef and Release may come from different threads.
    std::atomic<ULONG> references_{1};
};

// A subclass is known by its procedure and id together, so this one sits beside the report pane's
// own, which uses id 1.
constexpr UINT_PTR AccessibleSubclassId = 2;

LRESULT CALLBACK AccessibleProcedure(HWND control, UINT message, WPARAM wParam, LPARAM lParam, UINT_PTR /*id*/,
                                     DWORD_PTR /*data*/)
{
    // The object id is 32 bits wide and OBJID_CLIENT is negative (-4), so lParam is narrowed
    // first: 0xFFFFFFFC compares equal whether or not its upper half was sign-extended.
    if (message == WM_GETOBJECT && static_cast<LONG>(lParam) == OBJID_CLIENT) {
        IAccessible* system = nullptr;
        // The system's object, made without asking the window again.
        if (SUCCEEDED(CreateStdAccessibleObject(control, OBJID_CLIENT, __uuidof(IAccessible),
                                                reinterpret_cast<void**>(&system)))) {
            // The wrapper now owns the system's object, so that one is not released here.
            auto* accessible = new ControlAccessible(system, control);
            LRESULT result = LresultFromObject(__uuidof(IAccessible), wParam, accessible);
            // Gives up the creator's reference. LresultFromObject holds its own for the client
            // when it succeeds; when it fails, this call destroys the wrapper and with it the
            // system's object, and the error code is returned as the result.
            accessible->Release();
            return result;
        }
    }
    // The last message a window gets, so the subclass is taken off here; the message still goes on
    // to the control's own procedure below.
    if (message == WM_NCDESTROY)
        RemoveWindowSubclass(control, AccessibleProcedure, AccessibleSubclassId);
    // Requests for other object ids end here too, as does one for which the system's object could
    // not be made.
    return DefSubclassProc(control, message, wParam, lParam);
}

// Installing it twice only replaces it with itself.
void ServeAccessibleObject(HWND control) { SetWindowSubclass(control, AccessibleProcedure, AccessibleSubclassId, 0); }

}  // namespace

void TControl::SetAccessibleName(const AnsiString& name)
{
    HWND control = Win32Window(widget_);
    // The name is stored and the subclass installed before the event goes out, since a listener
    // may ask for the name as soon as it hears of the change. The record exists from the TControl
    // constructor on.
    ControlRecordOf(control)->accessibleName = ToWideForDisplay(name);
    // A window can be subclassed only from the thread that owns it, so names and announcements
    // have to be set on the interface thread.
    ServeAccessibleObject(control);
    NotifyWinEvent(EVENT_OBJECT_NAMECHANGE, control, OBJID_CLIENT, CHILDID_SELF);
}

// Windows has no announcement a plain control can make: the description
// carries the message, and the event tells screen readers it changed.
void TControl::Announce(const AnsiString& message)
{
    HWND control = Win32Window(widget_);
    // The message stays as the control's description until the next one replaces it; an empty one
    // brings back the system's description.
    ControlRecordOf(control)->accessibleDescription = ToWideForDisplay(message);
    ServeAccessibleObject(control);
    // Sent even when the text is the same as before. The object and child ids name the control
    // itself, the case in which get_accDescription answers from the record.
    NotifyWinEvent(EVENT_OBJECT_DESCRIPTIONCHANGE, control, OBJID_CLIENT, CHILDID_SELF);
}
