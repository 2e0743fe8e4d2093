#include "platform/controls.h"

#include "platform/forms.h"
#include "platform/internal/layout_reader.h"
#include "platform/qt/qt_text.h"
#include "platform/qt/qt_widget.h"
#include "platform/run_time.h"

#include <QAccessible>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QTextBlock>

namespace {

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

TControl::TControl(NativeWindow widget) : widget_(widget) {}

TControl::~TControl() = default;

// Automation clients and tests find controls by their layout names. Not a
// screen reader: those are the program's identifiers, never texts for the
// user, so no accessible name is made of them.
void TControl::Named() { QtWidget(widget_)->setObjectName(ToQString(Name)); }

void TControl::SetAccessibleName(const AnsiString& name) { QtWidget(widget_)->setAccessibleName(ToQString(name)); }

void TControl::Announce(const AnsiString& message)
{
    QWidget* widget = QtWidget(widget_);
#if QT_VERSION >= QT_VERSION_CHECK(6, 8, 0)
    // Not as the description as well: a screen reader also says a new
    // description of the focused control, and so would say it twice.
    QAccessibleAnnouncementEvent announcement(widget, ToQString(message));
    QAccessible::updateAccessibility(&announcement);
#else
    // Cleared first, so that the same message twice running is said twice.
    widget->setAccessibleDescription(QString());
    widget->setAccessibleDescription(ToQString(message));
#endif
}

void TControl::Place()
{
    QWidget* widget = QtWidget(widget_);
    int width = sizedToCaption_ ? widget->sizeHint().width() : placement_.width;
    widget->setGeometry(placement_.left, placement_.top, width, placement_.height);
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

TLabel::TLabel(NativeWindow parent) : TControl(ToNativeWindow(new QLabel(QtWidget(parent))))
{
    As<QLabel>(this)->setTextFormat(Qt::PlainText);
}

void TLabel::SetCaption(const AnsiString& caption)
{
    auto* label = As<QLabel>(this);
    label->setText(ToQString(caption));
    sizedToCaption_ = true;
    Place();
    if (QWidget* buddy = label->buddy())
        buddy->setAccessibleName(label->text());
}

AnsiString TLabel::Caption() const { return FromQString(As<QLabel>(this)->text()); }

void TLabel::SetFocusControl(TControl& control)
{
    auto* label = As<QLabel>(this);
    label->setBuddy(QtWidget(control.Widget()));
    QtWidget(control.Widget())->setAccessibleName(label->text());
}

TEdit::TEdit(NativeWindow parent) : TControl(ToNativeWindow(new QLineEdit(QtWidget(parent)))) {}

AnsiString TEdit::Text() const { return FromQString(As<QLineEdit>(this)->text()); }

void TEdit::SetText(const AnsiString& text) { As<QLineEdit>(this)->setText(ToQString(text)); }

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

void TRichEdit::ShowScrollBars(bool vertical, bool horizontal)
{
    auto* edit = As<QPlainTextEdit>(this);
    edit->setVerticalScrollBarPolicy(vertical ? Qt::ScrollBarAlwaysOn : Qt::ScrollBarAlwaysOff);
    edit->setHorizontalScrollBarPolicy(horizontal ? Qt::ScrollBarAlwaysOn : Qt::ScrollBarAlwaysOff);
    edit->setLineWrapMode(horizontal ? QPlainTextEdit::NoWrap : QPlainTextEdit::WidgetWidth);
}
