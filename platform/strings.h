#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

// The 8-bit string: bytes plus the name of the code page they are in.
// Program texts are Windows-1252, paths keep the file system's own bytes
// (UTF-8), times come in the locale's code set. Bytes are only converted
// where text leaves the program (shown on screen or printed), and a join of
// two texts in different code pages is made in UTF-8 so both stay readable.
class AnsiString {
public:
    static constexpr const char* Windows1252 = "WINDOWS-1252";
    static constexpr const char* Utf8 = "UTF-8";

    AnsiString() = default;
    // A program text: Windows-1252 bytes.
    AnsiString(const char* text);  // NOLINT(google-explicit-constructor): literals pass as strings
    AnsiString(std::string_view bytes, std::string codePage);

    static AnsiString FromUtf8(std::string_view text) { return AnsiString(text, Utf8); }

    const char* c_str() const { return bytes_.c_str(); }
    const std::string& Bytes() const { return bytes_; }
    const std::string& CodePage() const { return codePage_; }
    std::size_t Length() const { return bytes_.size(); }
    bool IsEmpty() const { return bytes_.empty(); }

    // The text in UTF-8; bytes the code page does not define become U+FFFD.
    std::string ToUtf8() const;

    AnsiString& operator+=(const AnsiString& other);
    friend AnsiString operator+(AnsiString left, const AnsiString& right) { return left += right; }

    // Equal when they read the same, whatever code page each is in.
    friend bool operator==(const AnsiString& left, const AnsiString& right);

private:
    std::string bytes_;
    std::string codePage_ = Windows1252;
};

// An ordered list of text lines, as the report pane's lines are: the program
// only clears it and appends to it; reading is there for those who show it.
class TStrings {
public:
    virtual ~TStrings() = default;
    virtual void Clear() = 0;
    virtual void Add(const AnsiString& line) = 0;
    virtual int Count() const = 0;
    virtual AnsiString Strings(int index) const = 0;
    // The lines joined, each but the last ended by "\n".
    AnsiString Text() const;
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
