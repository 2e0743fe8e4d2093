/*
 * Parses small form layouts from text and checks the tree that comes back, then checks the message
 * for each kind of malformed text. An accepted layout yields one root object that owns its
 * children; a refused one throws an Exception that names the line where there is one to blame.
 */
#include "platform/run_time.h"
#include "platform/internal/layout_reader.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(ParseLayout, ReadsObjectsPropertiesAndEveryKindOfValue)
{
    // Covers CRLF line ends, a number, a string, a set, a nested object, a negative number and a
    // bare word. The doubled quote stands for one quote, and the hex bytes are UTF-8 for é.
    const std::string text =
        "object CForm: TCForm\r\n"
        "  ClientWidth = 662\r\n"
        "  Caption = 'l''\xC3\xA9t\xC3\xA9'\r\n"
        "  BorderIcons = [biSystemMenu, biMinimize]\r\n"
        "  object CompareButton: TButton\r\n"
        "    Left = -3\r\n"
        "    OnClick = CompareButtonClick\r\n"
        "  end\r\n"
        "end\r\n";
    std::unique_ptr<LayoutObject> form = ParseLayout(text);
    ASSERT_NE(form, nullptr);
    EXPECT_EQ(form->name, "CForm");
    EXPECT_EQ(form->className, "TCForm");
    // Three, because the properties of the nested button stay with the button. This is an
    // assertion that ends the test, since the lines below index the vector.
    ASSERT_EQ(form->properties.size(), 3u);
    EXPECT_EQ(form->properties[0].value.number, 662);
    EXPECT_EQ(form->properties[1].value.kind, LayoutValue::Kind::String);
    EXPECT_EQ(form->properties[1].value.text, "l'été");
    EXPECT_EQ(form->properties[2].value.items, (std::vector<std::string>{"biSystemMenu", "biMinimize"}));
    EXPECT_EQ(form->properties[2].line, 4);

    ASSERT_EQ(form->children.size(), 1u);
    const LayoutObject& button = *form->children[0];
    EXPECT_EQ(button.name, "CompareButton");
    EXPECT_EQ(button.properties[0].value.number, -3);
    // A word without quotes is an Identifier and not a String, which keeps a handler's name apart
    // from text.
    EXPECT_EQ(button.properties[1].value.kind, LayoutValue::Kind::Identifier);
    EXPECT_EQ(button.properties[1].value.text, "CompareButtonClick");
}

TEST(ParseLayout, NamesTheLineOfEachError)
{
    // The unclosed object is the row without a line number, as its error shows at the end of the
    // text.
    const struct {
        const char* name;
        const char* text;
        const char* message;
    } cases[] = {
        {"object without a class", "object CForm\nend\n", "line 1: object without a class"},
        {"lone quote", "object CForm: TCForm\n  Caption = 'it's'\nend\n", "line 2: lone quote inside a string"},
        {"bad value", "object CForm: TCForm\n  Left = 12px\nend\n", "line 2: bad value '12px'"},
        {"no equals sign", "object CForm: TCForm\n  Left 12\nend\n", "line 2: expected 'name = value'"},
        {"end without object", "end\n", "line 1: 'end' without an object"},
        {"unclosed", "object CForm: TCForm\n", "the layout must hold one object"},
        {"two top-level objects", "object A: TA\nend\nobject B: TB\nend\n", "line 3: a second top-level object"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        try {
            (void)ParseLayout(c.text);
            // Without this, a text that parses without an error would pass its row unnoticed.
            ADD_FAILURE() << "no error";
        } catch (const Exception& error) {
            // Looks for the message anywhere in the error's text, so wording around it is allowed.
            EXPECT_NE(std::string(error.what()).find(c.message), std::string::npos) << error.what();
        }
    }
}

}  // namespace
