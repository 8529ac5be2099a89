// Exceptions, 8-bit text helpers, number conversion and rounding shared by every program.
// Texts are std::string holding code page 1250 bytes.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>

class Exception : public std::runtime_error {
public:
    explicit Exception(const std::string& msg) : std::runtime_error(msg) {}
    std::string Message() const { return what(); }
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
