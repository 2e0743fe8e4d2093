#pragma once

#include <memory>
#include <string>
#include <vector>

// A form layout as stored in the program, in the text form it is written in:
//
//   object CForm: TCForm
//     ClientWidth = 662
//     Caption = 'text'
//     BorderIcons = [biSystemMenu, biMinimize]
//     object CompareButton: TButton
//       OnClick = CompareButtonClick
//     end
//   end
struct LayoutValue {
    enum class Kind { Number, String, Identifier, Set };
    Kind kind = Kind::Number;
    long long number = 0;
    std::string text;               // String (UTF-8) or Identifier
    std::vector<std::string> items; // Set

    bool HasItem(const char* item) const;
};

struct LayoutProperty {
    std::string name;
    LayoutValue value;
    int line = 0;
};

struct LayoutObject {
    std::string name;
    std::string className;
    std::vector<LayoutProperty> properties;
    std::vector<std::unique_ptr<LayoutObject>> children;
};

// A property's value where a control needs that kind; otherwise throws an
// Exception naming the property and its line.
int LayoutNumber(const LayoutProperty& property);
std::string LayoutText(const LayoutProperty& property);  // UTF-8

// Parses a layout; throws Exception naming the line of any syntax error.
std::unique_ptr<LayoutObject> ParseLayout(const std::string& text);
