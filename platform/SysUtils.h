// Exceptions, 8-bit text helpers, number conversion and rounding shared by every program.
// Texts are std::string holding code page 1250 bytes.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

// A text a user may see, as the code below the windows gives it: a key of the UI string table,
// its English text with a "%s" for each argument, and the arguments, themselves such texts.
// A text without a key is shown as it is (a file name, a library's own words).
struct TLangText {
    std::string Key;
    std::string English;
    std::vector<TLangText> Args;

    TLangText() = default;
    TLangText(const std::string& plain) : English(plain) {}
    TLangText(const char* plain) : English(plain) {}
    TLangText(std::string key, std::string english, std::vector<TLangText> args = {})
        : Key(std::move(key)), English(std::move(english)), Args(std::move(args)) {}

    // The text in English, arguments filled in.
    std::string EnglishText() const;
};

class Exception : public std::runtime_error {
public:
    explicit Exception(const std::string& msg) : std::runtime_error(msg), FText(msg) {}
    explicit Exception(const char* msg) : Exception(std::string(msg)) {}
    // what() is the English text; the windows show the text in the interface's language.
    explicit Exception(const TLangText& text)
        : std::runtime_error(text.EnglishText()), FText(text) {}
    std::string Message() const { return what(); }
    const TLangText& Text() const { return FText; }

private:
    TLangText FText;
};

class EConvertError : public Exception {
public:
    using Exception::Exception;
};

// ASCII-only case mapping (the class library's UpperCase/LowerCase).
std::string UpperCase(const std::string& s);
std::string LowerCase(const std::string& s);
// Case mapping by the code page 1250 letters (the locale rules).
char AnsiUpperChar(char c);
char AnsiLowerChar(char c);
std::string AnsiUpperCase(const std::string& s);
std::string AnsiLowerCase(const std::string& s);

// Comparisons: <0, 0, >0.
int CompareStr(const std::string& a, const std::string& b);      // byte order
int CompareText(const std::string& a, const std::string& b);     // ASCII case folded
int AnsiCompareText(const std::string& a, const std::string& b); // code page letters folded
bool SameText(const std::string& a, const std::string& b);
bool AnsiSameText(const std::string& a, const std::string& b);
// The order a reader of the interface's language expects (Hungarian: "Állatok" before
// "Otthon"), letter case ignored; texts it takes as equal fall back to AnsiCompareText.
int LanguageCompareText(const std::string& a, const std::string& b);
// The language LanguageCompareText sorts for, by its sign (HUN, ENG).
void SetSortLanguage(const std::string& sign);

std::string Trim(const std::string& s);
std::string TrimLeft(const std::string& s);
std::string TrimRight(const std::string& s);

std::string IntToStr(int64_t v);
std::string IntToHex(uint32_t v, int digits);
// Whole decimal numbers with an optional sign, or "$"/"0x" hexadecimal; surrounding blanks allowed.
bool TryStrToInt(const std::string& s, int& v);
int StrToInt(const std::string& s); // raises EConvertError
int StrToIntDef(const std::string& s, int def);

// Round to the nearest whole number, halves to the even neighbour.
int64_t Round(double v);

// Replace printf-style "%s" and "%d" in a text taken from the string table.
std::string Format(const std::string& fmt, const std::string& arg);
// The same with one argument for each "%s" or "%d", in order.
std::string FormatArgs(const std::string& fmt, const std::vector<std::string>& args);

// The system's reason for a failed call (errno), in words the string table can translate.
TLangText SystemErrorText(int error);
