#pragma once

#include "platform/ansi_string.h"

#include <vector>

// An ordered list of text lines, as the report pane's lines are: the program
// only clears it and appends to it; reading is there for those who show it.
class TStrings {
public:
    virtual ~TStrings() = default;
    virtual void Clear() = 0;
    virtual void Add(const AnsiString& line) = 0;
    virtual int Count() const = 0;
    virtual AnsiString Strings(int index) const = 0;
};

// The in-memory list.
class TStringList : public TStrings {
public:
    void Clear() override { lines_.clear(); }
    void Add(const AnsiString& line) override { lines_.push_back(line); }
    int Count() const override { return static_cast<int>(lines_.size()); }
    AnsiString Strings(int index) const override { return lines_.at(static_cast<std::size_t>(index)); }

private:
    std::vector<AnsiString> lines_;
};
