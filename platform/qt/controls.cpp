#include "platform/controls.h"

#include "platform/application.h"
#include "platform/exception.h"
#include "platform/qt/qt_text.h"
#include "platform/qt/qt_widget.h"

#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QTextBlock>

namespace {

int Number(const LayoutProperty& property)
{
    if (property.value.kind != LayoutValue::Kind::Number)
        throw Exception(AnsiString::FromUtf8("Form layout, line " + std::to_string(property.line) + ": " +
                                             property.name + " needs a number"));
    return static_cast<int>(property.value.number);
}

AnsiString Text(const LayoutProperty& property)
{
    if (property.value.kind != LayoutValue::Kind::String)
        throw Exception(AnsiString::FromUtf8("Form layout, line " + std::to_string(property.line) + ": " +
                                             property.name + " needs a quoted text"));
    return AnsiString::FromUtf8(property.value.text);
}

// A button that Enter clicks too, as on the platform the layouts come from
// (Space, as on every platform). The keypad's Enter carries the keypad
// modifier.
class PushButton : public QPushButton {
public:
    using QPushButton::QPushButton;

protected:
    void keyPressEvent(QKeyEvent* event) override
    {
        if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) &&
            (event->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier)
            click();
        else
            QPushButton::keyPressEvent(event);
    }
};

// The report pane's lines as a string list.
class PlainTextLines : public TStrings {
public:
    explicit PlainTextLines(QPlainTextEdit* edit) : edit_(edit) {}

    void Clear() override { edit_->clear(); }
    // Always plain text: a line is never read as markup.
    void Add(const AnsiString& line) override { edit_->appendPlainText(ToQString(line)); }
    int Count() const override { return edit_->document()->isEmpty() ? 0 : edit_->document()->blockCount(); }
    AnsiString Strings(int index) const override
    {
        return AnsiString::FromUtf8(edit_->document()->findBlockByNumber(index).text().toStdString());
    }

private:
    QPlainTextEdit* edit_;
};

template <typename Widget>
Widget* As(const TControl* control)
{
    return static_cast<Widget*>(QtWidget(control->Widget()));
}

}  // namespace

bool TComponent::SetProperty(const LayoutProperty& /*property*/)
{
    return false;
}

bool TComponent::SetEvent(const std::string& /*event*/, TNotifyEvent /*handler*/)
{
    return false;
}

void TComponent::ResolveReferences(const std::function<TComponent*(const std::string&)>& /*find*/) {}

TControl::TControl(NativeWindow widget) : widget_(widget) {}

TControl::~TControl() = default;

// Automation clients find controls by their layout names.
void TControl::Named() { QtWidget(widget_)->setObjectName(ToQString(Name)); }

bool TControl::SetProperty(const LayoutProperty& property)
{
    QWidget* widget = QtWidget(widget_);
    QRect geometry = widget->geometry();
    if (property.name == "Left")
        geometry.moveLeft(Number(property));
    else if (property.name == "Top")
        geometry.moveTop(Number(property));
    else if (property.name == "Width")
        geometry.setWidth(Number(property));
    else if (property.name == "Height")
        geometry.setHeight(Number(property));
    else if (property.name == "TabOrder")
        TabOrder = Number(property);
    else
        return false;
    widget->setGeometry(geometry);
    return true;
}

TButton::TButton(NativeWindow parent) : TControl(ToNativeWindow(new PushButton(QtWidget(parent))))
{
    auto* button = As<QPushButton>(this);
    button->setAutoDefault(false);
    QObject::connect(button, &QPushButton::clicked, button, [this] {
        if (OnClick)
            Application->Dispatch([this] { OnClick(this); });
    });
}

void TButton::SetCaption(const AnsiString& caption) { As<QPushButton>(this)->setText(ToQString(caption)); }

AnsiString TButton::Caption() const { return FromQString(As<QPushButton>(this)->text()); }

bool TButton::SetProperty(const LayoutProperty& property)
{
    if (property.name == "Caption") {
        SetCaption(Text(property));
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

TLabel::TLabel(NativeWindow parent) : TControl(ToNativeWindow(new QLabel(QtWidget(parent))))
{
    As<QLabel>(this)->setTextFormat(Qt::PlainText);
}

void TLabel::SetCaption(const AnsiString& caption)
{
    auto* label = As<QLabel>(this);
    label->setText(ToQString(caption));
    label->resize(label->sizeHint().width(), label->height());
    if (QWidget* buddy = label->buddy())
        buddy->setAccessibleName(label->text());
}

AnsiString TLabel::Caption() const { return FromQString(As<QLabel>(this)->text()); }

bool TLabel::SetProperty(const LayoutProperty& property)
{
    if (property.name == "Caption") {
        SetCaption(Text(property));
        return true;
    }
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
    auto* control = dynamic_cast<TControl*>(find(focusControlName_));
    if (control == nullptr)
        throw Exception(AnsiString::FromUtf8("Form layout: " + Name.ToUtf8() + ".FocusControl names '" +
                                             focusControlName_ + "', which is no control of the form"));
    auto* label = As<QLabel>(this);
    label->setBuddy(QtWidget(control->Widget()));
    QtWidget(control->Widget())->setAccessibleName(label->text());
}

TEdit::TEdit(NativeWindow parent) : TControl(ToNativeWindow(new QLineEdit(QtWidget(parent)))) {}

AnsiString TEdit::Text() const { return FromQString(As<QLineEdit>(this)->text()); }

void TEdit::SetText(const AnsiString& text) { As<QLineEdit>(this)->setText(ToQString(text)); }

bool TEdit::SetProperty(const LayoutProperty& property)
{
    if (property.name == "Text") {
        SetText(::Text(property));
        return true;
    }
    return TControl::SetProperty(property);
}

TRichEdit::TRichEdit(NativeWindow parent) : TControl(ToNativeWindow(new QPlainTextEdit(QtWidget(parent))))
{
    auto* edit = As<QPlainTextEdit>(this);
    lines_ = std::make_unique<PlainTextLines>(edit);
    Lines = lines_.get();
    edit->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    edit->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Tab moves the focus on, so the tab order holds through the pane.
    edit->setTabChangesFocus(true);
}

TRichEdit::~TRichEdit() = default;

// No label stands in front of the pane: a screen reader gets its name.
void TRichEdit::Named()
{
    TControl::Named();
    QtWidget(Widget())->setAccessibleName(ToQString(Name));
}

bool TRichEdit::SetProperty(const LayoutProperty& property)
{
    if (property.name == "ScrollBars" && property.value.kind == LayoutValue::Kind::Identifier) {
        auto* edit = As<QPlainTextEdit>(this);
        const std::string& bars = property.value.text;
        edit->setVerticalScrollBarPolicy(bars == "ssVertical" || bars == "ssBoth" ? Qt::ScrollBarAlwaysOn
                                                                                   : Qt::ScrollBarAlwaysOff);
        edit->setHorizontalScrollBarPolicy(bars == "ssHorizontal" || bars == "ssBoth" ? Qt::ScrollBarAlwaysOn
                                                                                       : Qt::ScrollBarAlwaysOff);
        if (bars == "ssHorizontal" || bars == "ssBoth")
            edit->setLineWrapMode(QPlainTextEdit::NoWrap);
        return true;
    }
    return TControl::SetProperty(property);
}
