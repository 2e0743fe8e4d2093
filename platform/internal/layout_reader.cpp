/*
 * Turns layout text into a tree of LayoutObjects, line by line: an object line opens a node, a
 * name = value line adds to the innermost open one, and end closes it. ParseValue tells a value's
 * kind from its form alone. A syntax error ends the parse with an Exception carrying the line
 * number. LayoutNumber and LayoutText check the kind afterwards, for callers that need a
 * particular one.
 */
#include "platform/internal/layout_reader.h"

#include "platform/run_time.h"

#include <algorithm>
#include <cctype>
#include <sstream>

namespace {

// Stripping \r as well lets text with CRLF line ends parse, since getline splits at \n only.
std::string Trim(const std::string& text)
{
    std::size_t start = text.find_first_not_of(" \t\r");
    if (start == std::string::npos)
        return {};
    std::size_t end = text.find_last_not_of(" \t\r");
    return text.substr(start, end - start + 1);
}

[[noreturn]] void Fail(int line, const std::string& what)
{
    throw Exception(AnsiString::FromUtf8("Form layout, line " + std::to_string(line) + ": " + what));
}

// Dots may follow the first character, so Font.Name passes; a leading digit or sign is refused,
// which leaves numbers to the last step of ParseValue.
bool IsIdentifier(const std::string& text)
{
    if (text.empty() || !(std::isalpha(static_cast<unsigned char>(text[0])) || text[0] == '_'))
        return false;
    for (char c : text) {
        if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '.'))
            return false;
    }
    return true;
}

LayoutValue ParseValue(const std::string& text, int line)
{
    LayoutValue value;
    if (text.size() >= 2 && text.front() == '\'' && text.back() == '\'') {
        value.kind = LayoutValue::Kind::String;
        // '' stands for one quote inside a string.
        for (std::size_t i = 1; i + 1 < text.size(); ++i) {
            value.text += text[i];
            if (text[i] == '\'') {
                // The quote must be followed by another that is not the closing one. 'it''s' gives
                // it's, while 'a'' fails because its second quote is the closing one.
                if (text[i + 1] != '\'' || i + 2 >= text.size())
                    Fail(line, "lone quote inside a string");
                ++i;
            }
        }
        return value;
    }
    if (text.size() >= 2 && text.front() == '[' && text.back() == ']') {
        value.kind = LayoutValue::Kind::Set;
        std::stringstream items(text.substr(1, text.size() - 2));
        std::string item;
        // getline yields nothing for empty text, so [] is an empty set, but the empty item in
        // [a,,b] fails.
        while (std::getline(items, item, ',')) {
            item = Trim(item);
            if (!IsIdentifier(item))
                Fail(line, "bad set item '" + item + "'");
            value.items.push_back(item);
        }
        return value;
    }
    if (IsIdentifier(text)) {
        value.kind = LayoutValue::Kind::Identifier;
        value.text = text;
        return value;
    }
    // The kind is already Number by default. stoll stops at the first character that does not fit,
    // so 12px gives 12 with used at 2, and the length check rejects it. logic_error is the base of
    // both exceptions stoll throws, so empty and overflowing text also end in Fail.
    try {
        std::size_t used = 0;
        value.number = std::stoll(text, &used);
        if (used == text.size())
            return value;
    } catch (const std::logic_error&) {
    }
    Fail(line, "bad value '" + text + "'");
}

}  // namespace

std::unique_ptr<LayoutObject> ParseLayout(const std::string& text)
{
    std::unique_ptr<LayoutObject> root;
    // The path of objects not yet closed, innermost last. root owns the tree; these pointers stay
    // valid as children grows, because each object is held by its own unique_ptr.
    std::vector<LayoutObject*> open;
    std::stringstream lines(text);
    std::string raw;
    int line = 0;
    while (std::getline(lines, raw)) {
        ++line;
        std::string content = Trim(raw);
        if (content.empty())
            continue;
        if (content.rfind("object ", 0) == 0) {
            std::size_t colon = content.find(':');
            if (colon == std::string::npos)
                Fail(line, "object without a class");
            auto object = std::make_unique<LayoutObject>();
            object->name = Trim(content.substr(7, colon - 7));
            object->className = Trim(content.substr(colon + 1));
            if (!IsIdentifier(object->name) || !IsIdentifier(object->className))
                Fail(line, "bad object name or class");
            // Taken before the move below empties object.
            LayoutObject* added = object.get();
            if (open.empty()) {
                if (root)
                    Fail(line, "a second top-level object");
                root = std::move(object);
            } else {
                open.back()->children.push_back(std::move(object));
            }
            open.push_back(added);
        } else if (content == "end") {
            if (open.empty())
                Fail(line, "'end' without an object");
            open.pop_back();
        } else {
            // Split at the first equals sign, so a quoted value may hold more of them, as in
            // Caption = 'a=b'.
            std::size_t equals = content.find('=');
            if (equals == std::string::npos || open.empty())
                Fail(line, "expected 'name = value'");
            std::string name = Trim(content.substr(0, equals));
            if (!IsIdentifier(name))
                Fail(line, "bad property name '" + name + "'");
            open.back()->properties.push_back({name, ParseValue(Trim(content.substr(equals + 1)), line), line});
        }
    }
    // Catches text with no object and a missing end; the line reported is the last one read, or 0
    // for empty text.
    if (!root || !open.empty())
        Fail(line, "the layout must hold one object, closed by 'end'");
    return root;
}

bool LayoutValue::HasItem(const char* item) const { return std::find(items.begin(), items.end(), item) != items.end(); }

int LayoutNumber(const LayoutProperty& property)
{
    if (property.value.kind != LayoutValue::Kind::Number)
        throw Exception(AnsiString::FromUtf8("Form layout, line " + std::to_string(property.line) + ": " +
                                             property.name + " needs a number"));
    return static_cast<int>(property.value.number);
}

std::string LayoutText(const LayoutProperty& property)
{
    if (property.value.kind != LayoutValue::Kind::String)
        throw Exception(AnsiString::FromUtf8("Form layout, line " + std::to_string(property.line) + ": " +
                                             property.name + " needs a quoted text"));
    return property.value.text;
}
