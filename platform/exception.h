#pragma once

#include "platform/ansi_string.h"

#include <exception>
#include <string>

// The class library's exception: a message to show the user.
class Exception : public std::exception {
public:
    explicit Exception(const AnsiString& message) : Message(message), utf8Message_(message.ToUtf8()) {}

    const char* what() const noexcept override { return utf8Message_.c_str(); }

    AnsiString Message;

private:
    std::string utf8Message_;
};
