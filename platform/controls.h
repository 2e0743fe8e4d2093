#pragma once

#include "platform/ansi_string.h"
#include "platform/layout_reader.h"
#include "platform/strings.h"

#include <functional>
#include <memory>
#include <string>

class QWidget;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;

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

// A component with a window of its own, placed on the form.
class TControl : public TComponent {
public:
    ~TControl() override;  // the widget itself belongs to the form's window

    QWidget* Widget() const { return widget_; }
    int TabOrder = -1;

    void Named() override;
    bool SetProperty(const LayoutProperty& property) override;

protected:
    explicit TControl(QWidget* widget);

private:
    QWidget* widget_;
};

class TButton : public TControl {
public:
    explicit TButton(QWidget* parent);
    void SetCaption(const AnsiString& caption);
    AnsiString Caption() const;
    bool SetProperty(const LayoutProperty& property) override;
    bool SetEvent(const std::string& event, TNotifyEvent handler) override;

    TNotifyEvent OnClick;

private:
    QPushButton* button_;
};

// A label; its width follows its caption, and it names the control it
// stands in front of, for screen readers.
class TLabel : public TControl {
public:
    explicit TLabel(QWidget* parent);
    void SetCaption(const AnsiString& caption);
    AnsiString Caption() const;
    bool SetProperty(const LayoutProperty& property) override;
    void ResolveReferences(const std::function<TComponent*(const std::string&)>& find) override;

private:
    QLabel* label_;
    std::string focusControlName_;
};

class TEdit : public TControl {
public:
    explicit TEdit(QWidget* parent);
    // Text, with paths in the file system's own encoding.
    AnsiString Text() const;
    void SetText(const AnsiString& text);
    bool SetProperty(const LayoutProperty& property) override;

private:
    QLineEdit* edit_;
};

// The report pane: plain-text lines, wrapped, with a vertical scroll bar.
class TRichEdit : public TControl {
public:
    explicit TRichEdit(QWidget* parent);
    ~TRichEdit() override;
    TStrings* Lines;
    void Named() override;
    bool SetProperty(const LayoutProperty& property) override;

private:
    std::unique_ptr<TStrings> lines_;
};
