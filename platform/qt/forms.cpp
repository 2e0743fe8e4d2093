/*
 * Carries a form onto a top-level Qt widget that the form owns. Size, buttons and font wait in the
 * form's fields until Show and ApplyFont hand them to the widget. Show settles flags, size and
 * place before the window appears, then focuses the first control in tab order. Layout texts are
 * read from Qt's resources.
 */
#include "platform/forms.h"

#include "platform/dialogs.h"
#include "platform/internal/layout_reader.h"
#include "platform/internal/stored_layout.h"
#include "platform/qt/qt_text.h"
#include "platform/qt/qt_widget.h"
#include "platform/run_time.h"

#include <QFile>
#include <QFont>
#include <QGuiApplication>
#include <QScreen>
#include <QStyle>
#include <QWidget>

#include <cstdlib>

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

TForm::TForm() : window_(ToNativeWindow(new QWidget(nullptr, Qt::Window)))
{
    QtWidget(window_)->setBackgroundRole(QPalette::Button);
    QtWidget(window_)->setForegroundRole(QPalette::WindowText);
}

TForm::~TForm()
{
    // Controls hold plain pointers to widgets that the window deletes along with itself, so the
    // components go first.
    components_.clear();
    delete QtWidget(window_);
}

void TForm::SetCaption(const AnsiString& caption) { QtWidget(window_)->setWindowTitle(ToQString(caption)); }

AnsiString TForm::Caption() const { return FromQString(QtWidget(window_)->windowTitle()); }

void TForm::Repaint() { QtWidget(window_)->repaint(); }

void TForm::Show()
{
    // CustomizeWindowHint turns off the default title bar buttons, leaving those named here.
    // Changing the flags hides a visible window, so this comes before show().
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
    // The available geometry leaves out panels. A 400 by 300 client in a 1920 by 1040 area at 0,0
    // lands at 760,370.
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

void TForm::ApplyFont()
{
    QFont font = QtWidget(window_)->font();
    if (!font_.family.empty())
        SetFontFamily(font, QString::fromStdString(font_.family));
    // Qt takes only pixel sizes above zero, so the sign is dropped: -11 and 11 both give 11
    // pixels.
    font.setPixelSize(std::abs(font_.height));
    font.setBold(font_.bold);
    font.setItalic(font_.italic);
    font.setUnderline(font_.underline);
    font.setStrikeOut(font_.strikeOut);
    QtWidget(window_)->setFont(font);
}

void TForm::ChainTabOrder(const std::vector<TControl*>& order)
{
    // Each call links one neighbouring pair, front to back, so the links join into one chain;
    // fewer than two controls need none.
    for (std::size_t i = 1; i < order.size(); ++i)
        QWidget::setTabOrder(QtWidget(order[i - 1]->Widget()), QtWidget(order[i]->Widget()));
}

bool StoredLayout(const std::string& name, std::string& text)
{
    // When the resource cannot be opened, text keeps what it held.
    QFile resource(QString(":/forms/") + QString::fromStdString(name));
    if (!resource.open(QIODevice::ReadOnly))
        return false;
    text = resource.readAll().toStdString();
    return true;
}
