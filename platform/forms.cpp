#include "platform/forms.h"

#include "platform/dialogs.h"
#include "platform/exception.h"
#include "platform/qt_text.h"

#include <QFile>
#include <QFont>
#include <QGuiApplication>
#include <QScreen>
#include <QStyle>
#include <QWidget>

#include <algorithm>

namespace {

[[noreturn]] void LayoutError(const std::string& what)
{
    throw Exception(AnsiString::FromUtf8("Form layout: " + what));
}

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

TForm::TForm() : window_(new QWidget(nullptr, Qt::Window)) {}

TForm::~TForm()
{
    components_.clear();
    delete window_;
}

void TForm::SetCaption(const AnsiString& caption) { window_->setWindowTitle(ToQString(caption)); }

AnsiString TForm::Caption() const { return FromQString(window_->windowTitle()); }

void TForm::Repaint() { window_->repaint(); }

void TForm::Show()
{
    Qt::WindowFlags flags = Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                            Qt::WindowCloseButtonHint;
    if (minimiseBox_)
        flags |= Qt::WindowMinimizeButtonHint;
    if (maximiseBox_ && !fixedSize_)
        flags |= Qt::WindowMaximizeButtonHint;
    window_->setWindowFlags(flags);

    QSize client(clientWidth_, clientHeight_);
    if (fixedSize_)
        window_->setFixedSize(client);
    else
        window_->resize(client);
    if (centred_) {
        QScreen* screen = window_->screen() ? window_->screen() : QGuiApplication::primaryScreen();
        if (screen != nullptr)
            window_->setGeometry(
                QStyle::alignedRect(Qt::LeftToRight, Qt::AlignCenter, client, screen->availableGeometry()));
    }
    window_->show();

    TControl* first = nullptr;
    for (const auto& component : components_) {
        auto* control = dynamic_cast<TControl*>(component.get());
        if (control != nullptr && control->TabOrder >= 0 && (first == nullptr || control->TabOrder < first->TabOrder))
            first = control;
    }
    if (first != nullptr)
        first->Widget()->setFocus(Qt::OtherFocusReason);
}

bool TForm::SetProperty(const LayoutProperty& property)
{
    const LayoutValue& value = property.value;
    const std::string& name = property.name;
    auto isNumber = value.kind == LayoutValue::Kind::Number;
    auto isIdentifier = value.kind == LayoutValue::Kind::Identifier;
    QFont font = window_->font();

    if (name == "ClientWidth" && isNumber)
        clientWidth_ = static_cast<int>(value.number);
    else if (name == "ClientHeight" && isNumber)
        clientHeight_ = static_cast<int>(value.number);
    else if (name == "Caption" && value.kind == LayoutValue::Kind::String)
        SetCaption(AnsiString::FromUtf8(value.text));
    else if (name == "BorderStyle" && isIdentifier)
        fixedSize_ = value.text == "bsSingle" || value.text == "bsDialog" || value.text == "bsToolWindow";
    else if (name == "BorderIcons" && value.kind == LayoutValue::Kind::Set) {
        auto has = [&](const char* icon) { return std::find(value.items.begin(), value.items.end(), icon) != value.items.end(); };
        minimiseBox_ = has("biMinimize");
        maximiseBox_ = has("biMaximize");
    } else if (name == "Position" && isIdentifier)
        centred_ = value.text == "poScreenCenter" || value.text == "poDesktopCenter";
    else if (name == "Color" && isIdentifier && value.text == "clBtnFace")
        window_->setBackgroundRole(QPalette::Button);
    else if (name == "Font.Color" && isIdentifier && value.text == "clWindowText")
        window_->setForegroundRole(QPalette::WindowText);
    else if (name == "Font.Name" && value.kind == LayoutValue::Kind::String)
        SetFontFamily(font, QString::fromStdString(value.text));
    else if (name == "Font.Height" && isNumber)
        font.setPixelSize(static_cast<int>(value.number < 0 ? -value.number : value.number));
    else if (name == "Font.Style" && value.kind == LayoutValue::Kind::Set) {
        auto has = [&](const char* style) { return std::find(value.items.begin(), value.items.end(), style) != value.items.end(); };
        font.setBold(has("fsBold"));
        font.setItalic(has("fsItalic"));
        font.setUnderline(has("fsUnderline"));
        font.setStrikeOut(has("fsStrikeOut"));
    } else if (name == "Font.Charset" && isIdentifier)
        ;  // text is converted by code page, not by font
    else if ((name == "Left" || name == "Top" || name == "PixelsPerInch" || name == "TextHeight") && isNumber)
        ;  // the window is placed by Position; sizes are at 96 dpi
    else
        return false;
    window_->setFont(font);
    return true;
}

bool TForm::SetEvent(const std::string& event, TNotifyEvent handler)
{
    if (event != "OnCreate")
        return false;
    OnCreate = std::move(handler);
    return true;
}

std::unique_ptr<TComponent> TForm::CreateComponent(const std::string& className)
{
    if (className == "TButton")
        return std::make_unique<TButton>(window_);
    if (className == "TLabel")
        return std::make_unique<TLabel>(window_);
    if (className == "TEdit")
        return std::make_unique<TEdit>(window_);
    if (className == "TRichEdit")
        return std::make_unique<TRichEdit>(window_);
    if (className == "TOpenDialog")
        return std::make_unique<TOpenDialog>(window_);
    LayoutError("unknown component class " + className);
}

void TForm::ReadLayout(const char* resourceName)
{
    QFile resource(QString(":/forms/") + resourceName);
    if (!resource.open(QIODevice::ReadOnly))
        LayoutError(std::string("no layout named ") + resourceName + " is stored in the program");
    ReadLayoutText(resource.readAll().toStdString());
}

void TForm::ReadLayoutText(const std::string& layout)
{
    std::unique_ptr<LayoutObject> root = ::ReadLayout(layout);
    if (root->className != ClassName())
        LayoutError("the layout is for " + root->className + ", not " + ClassName());

    Publisher published;
    Publish(published);

    auto bindEvent = [&](TComponent& component, const LayoutProperty& property) {
        if (property.value.kind != LayoutValue::Kind::Identifier)
            LayoutError(property.name + " of " + component.Name.ToUtf8() + " must name a handler");
        auto handler = published.handlers_.find(property.value.text);
        if (handler == published.handlers_.end())
            LayoutError(property.name + " of " + component.Name.ToUtf8() + " names the handler " +
                        property.value.text + ", which " + ClassName() + " does not publish");
        if (!component.SetEvent(property.name, handler->second))
            LayoutError(component.Name.ToUtf8() + " has no event " + property.name);
    };
    auto apply = [&](TComponent& component, const LayoutObject& object) {
        for (const LayoutProperty& property : object.properties) {
            if (property.name.rfind("On", 0) == 0)
                bindEvent(component, property);
            else if (!component.SetProperty(property))
                LayoutError(object.name + " (" + object.className + ") has no property " + property.name +
                            " of that kind (line " + std::to_string(property.line) + ")");
        }
    };

    Name = AnsiString::FromUtf8(root->name);
    apply(*this, *root);

    for (const auto& child : root->children) {
        if (!child->children.empty())
            LayoutError(child->name + " holds components of its own, which this form cannot place");
        auto slot = std::find_if(published.components_.begin(), published.components_.end(),
                                 [&](const Publisher::Slot& s) { return s.name == child->name; });
        if (slot == published.components_.end())
            LayoutError("the layout names the component " + child->name + ", which " + ClassName() +
                        " does not publish");
        std::unique_ptr<TComponent> component = CreateComponent(child->className);
        component->Name = AnsiString::FromUtf8(child->name);
        component->Named();
        apply(*component, *child);
        if (!slot->bind(component.get()))
            LayoutError(child->name + " is a " + child->className + " in the layout but not in " + ClassName());
        slot->bound = true;
        components_.push_back(std::move(component));
    }
    for (const Publisher::Slot& slot : published.components_) {
        if (!slot.bound)
            LayoutError(std::string(ClassName()) + " publishes " + slot.name + ", which the layout never creates");
    }

    auto find = [this](const std::string& name) -> TComponent* {
        for (const auto& component : components_) {
            if (component->Name.ToUtf8() == name)
                return component.get();
        }
        return nullptr;
    };
    std::vector<TControl*> tabOrder;
    for (const auto& component : components_) {
        component->ResolveReferences(find);
        auto* control = dynamic_cast<TControl*>(component.get());
        if (control != nullptr && control->TabOrder >= 0)
            tabOrder.push_back(control);
    }
    std::stable_sort(tabOrder.begin(), tabOrder.end(),
                     [](const TControl* a, const TControl* b) { return a->TabOrder < b->TabOrder; });
    for (std::size_t i = 1; i < tabOrder.size(); ++i)
        QWidget::setTabOrder(tabOrder[i - 1]->Widget(), tabOrder[i]->Widget());

    if (OnCreate)
        OnCreate(this);
}
