#pragma once

#include "platform/run_time.h"
#include "platform/forms.h"

#include <functional>
#include <string>

// A form of the tests' own, to prove how layouts are bound and handlers
// run: one button, whose handler throws unless the test says otherwise.
class SmallForm : public TForm {
public:
    TButton* Button = nullptr;
    std::function<void()> onClick = [] { throw Exception(AnsiString("Erreur \xE9vit\xE9" "e")); };
    void ButtonClick(TObject*) { onClick(); }

    explicit SmallForm(const std::string& layout) { ReadLayoutText(layout); }

protected:
    const char* ClassName() const override { return "TSmallForm"; }
    void Publish(Publisher& publisher) override
    {
        publisher.Component("Button", Button);
        publisher.Handler("ButtonClick", this, &SmallForm::ButtonClick);
    }
};

// Its layout, with the handler and the component named as given.
inline std::string SmallLayout(const std::string& handler = "ButtonClick", const std::string& component = "Button")
{
    return "object Small: TSmallForm\n  ClientWidth = 100\n  ClientHeight = 50\n  object " + component +
           ": TButton\n    Width = 80\n    Height = 30\n    TabOrder = 0\n    OnClick = " + handler + "\n  end\nend\n";
}
