#pragma once

#include "platform/strings.h"

#include <functional>
#include <memory>
#include <string>

// A stored layout's objects and properties, as the layout reader gives them.
struct LayoutObject;
struct LayoutProperty;

// A window or control of the toolkit underneath, passed through the
// portable headers as an opaque handle; inside its back end it is the
// toolkit's own widget or window handle.
struct NativeWindowHandle;
using NativeWindow = NativeWindowHandle*;

class TObject {
public:
    virtual ~TObject() = default;
};

using TNotifyEvent = std::function<void(TObject* Sender)>;

// Anything a form layout creates and names.
class TComponent : public TObject {
public:
    AnsiString Name;
    // Called once Name is set from the layout.
    virtual void Named() {}

    // Takes one property from the layout; false when this class has none of
    // that name. Events are bound separately, by SetEvent.
    virtual bool SetProperty(const LayoutProperty& property);
    virtual bool SetEvent(const std::string& event, TNotifyEvent handler);
    // Called with the form's other components once all are read, for
    // properties that name another component.
    virtual void ResolveReferences(const std::function<TComponent*(const std::string&)>& find);
};

// Where a layout puts a control on its form, in pixels at 96 dpi.
struct LayoutRectangle {
    int left = 0;
    int top = 0;
    int width = 0;
    int height = 0;
};

// A component with a window of its own, placed on the form.
class TControl : public TComponent {
public:
    ~TControl() override;  // the widget itself belongs to the form's window

    NativeWindow Widget() const { return widget_; }
    int TabOrder = -1;
    const LayoutRectangle& Placement() const { return placement_; }
    // A label's width is its caption's, whatever the layout says.
    bool SizedToCaption() const { return sizedToCaption_; }

    // What a screen reader calls the control, where no caption or label
    // names it.
    void SetAccessibleName(const AnsiString& name);
    // Has a screen reader say message at once, the focus staying where it
    // is: as an announcement where the toolkit makes them, otherwise as the
    // control's new description, which a screen reader says when it changes
    // on the focused control and with the control when the focus comes
    // back to it.
    void Announce(const AnsiString& message);

    void Named() override;
    bool SetProperty(const LayoutProperty& property) override;

protected:
    explicit TControl(NativeWindow widget);
    // Moves the widget to Placement().
    void Place();

    bool sizedToCaption_ = false;

private:
    NativeWindow widget_;
    LayoutRectangle placement_;
};

class TButton : public TControl {
public:
    explicit TButton(NativeWindow parent);
    void SetCaption(const AnsiString& caption);
    AnsiString Caption() const;
    bool SetProperty(const LayoutProperty& property) override;
    bool SetEvent(const std::string& event, TNotifyEvent handler) override;

    TNotifyEvent OnClick;
};

// A label; its width follows its caption, and it names the control it
// stands in front of, for screen readers.
class TLabel : public TControl {
public:
    explicit TLabel(NativeWindow parent);
    void SetCaption(const AnsiString& caption);
    AnsiString Caption() const;
    bool SetProperty(const LayoutProperty& property) override;
    void ResolveReferences(const std::function<TComponent*(const std::string&)>& find) override;

private:
    // Names control, for screen readers, after this label.
    void SetFocusControl(TControl& control);

    std::string focusControlName_;
};

class TEdit : public TControl {
public:
    explicit TEdit(NativeWindow parent);
    // Text, with paths in the file system's own encoding.
    AnsiString Text() const;
    void SetText(const AnsiString& text);
    bool SetProperty(const LayoutProperty& property) override;
};

// The report pane: plain-text lines, wrapped, with a vertical scroll bar.
class TRichEdit : public TControl {
public:
    explicit TRichEdit(NativeWindow parent);
    ~TRichEdit() override;
    TStrings* Lines;
    bool SetProperty(const LayoutProperty& property) override;

private:
    // Without a horizontal bar, lines wrap at the pane's width.
    void ShowScrollBars(bool vertical, bool horizontal);

    std::unique_ptr<TStrings> lines_;
};
