#include "platform/forms.h"

#include "platform/dialogs.h"
#include "platform/exception.h"
#include "platform/qt/qt_text.h"
#include "platform/qt/qt_widget.h"
#include "platform/stored_layout.h"

#include <QFile>
#include <QFont>
#include <QGuiApplication>
#include <QScreen>
#include <QStyle>
#include <QWidget>


namespace {

// The layouts' classic dialog font is not on Linux, and the sans fontconfig
// falls back to is far wider, so captions would overrun their places. The
// metric-compatible Liberation Sans, set a little narrower, matches its
// advance widths at the layouts' small sizes.
void SetFontFamily(QFont& font, const QString& family)
{
    if (family == "MS Sans Serif") {
        QFont::insertSubstitution(family, "Liberation Sans");
        font.setStretch(94);
    }
    font.setFamily(family);
}

}  // namespace

TForm::TForm() : window_(ToNativeWindow(new QWidget(nullptr, Qt::Window))) {}

TForm::~TForm()
{
    components_.clear();
    delete QtWidget(window_);
}

void TForm::SetCaption(const AnsiString& caption) { QtWidget(window_)->setWindowTitle(ToQString(caption)); }

AnsiString TForm::Caption() const { return FromQString(QtWidget(window_)->windowTitle()); }

void TForm::Repaint() { QtWidget(window_)->repaint(); }

void TForm::Show()
{
    Qt::WindowFlags flags = Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                            Qt::WindowCloseButtonHint;
    if (minimiseBox_)
        flags |= Qt::WindowMinimizeButtonHint;
    if (maximiseBox_ && !fixedSize_)
        flags |= Qt::WindowMaximizeButtonHint;
    QtWidget(window_)->setWindowFlags(flags);

    QSize client(clientWidth_, clientHeight_);
    if (fixedSize_)
        QtWidget(window_)->setFixedSize(client);
    else
        QtWidget(window_)->resize(client);
    if (centred_) {
        QScreen* screen = QtWidget(window_)->screen() ? QtWidget(window_)->screen() : QGuiApplication::primaryScreen();
        if (screen != nullptr)
            QtWidget(window_)->setGeometry(
                QStyle::alignedRect(Qt::LeftToRight, Qt::AlignCenter, client, screen->availableGeometry()));
    }
    QtWidget(window_)->show();

    TControl* first = FirstInTabOrder();
    if (first != nullptr)
        QtWidget(first->Widget())->setFocus(Qt::OtherFocusReason);
}

bool TForm::SetLook(const LayoutProperty& property)
{
    const LayoutValue& value = property.value;
    const std::string& name = property.name;
    auto isIdentifier = value.kind == LayoutValue::Kind::Identifier;
    QFont font = QtWidget(window_)->font();

    if (name == "Color" && isIdentifier && value.text == "clBtnFace")
        QtWidget(window_)->setBackgroundRole(QPalette::Button);
    else if (name == "Font.Color" && isIdentifier && value.text == "clWindowText")
        QtWidget(window_)->setForegroundRole(QPalette::WindowText);
    else if (name == "Font.Name" && value.kind == LayoutValue::Kind::String)
        SetFontFamily(font, QString::fromStdString(value.text));
    else if (name == "Font.Height" && value.kind == LayoutValue::Kind::Number)
        font.setPixelSize(static_cast<int>(value.number < 0 ? -value.number : value.number));
    else if (name == "Font.Style" && value.kind == LayoutValue::Kind::Set) {
        font.setBold(value.HasItem("fsBold"));
        font.setItalic(value.HasItem("fsItalic"));
        font.setUnderline(value.HasItem("fsUnderline"));
        font.setStrikeOut(value.HasItem("fsStrikeOut"));
    } else
        return false;
    QtWidget(window_)->setFont(font);
    return true;
}

void TForm::ChainTabOrder(const std::vector<TControl*>& order)
{
    for (std::size_t i = 1; i < order.size(); ++i)
        QWidget::setTabOrder(QtWidget(order[i - 1]->Widget()), QtWidget(order[i]->Widget()));
}

bool StoredLayout(const std::string& name, std::string& text)
{
    QFile resource(QString(":/forms/") + QString::fromStdString(name));
    if (!resource.open(QIODevice::ReadOnly))
        return false;
    text = resource.readAll().toStdString();
    return true;
}
