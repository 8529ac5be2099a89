// Reading INI-style text held in a string list.
#include "TopIni.h"

#include "SysUtils.h"

#include <cstdint>

// A section header is recognised by its first and last characters only, so "[GENERAL]" counts but
// " [GENERAL]" with a leading blank does not.
bool IsIniSection(const std::string& line) {
    return !line.empty() && line.front() == '[' && line.back() == ']';
}

// Compares the whole untrimmed line with the bracketed name, ignoring case; when a header appears
// twice only the first is found, so a later duplicate section is never read.
int IniSectionIndex(const TStringList& list, const std::string& section) {
    const std::string header = "[" + section + "]";
    for (int i = 0; i < list.Count(); ++i)
        if (SameText(list[i], header)) return i;
    return -1;
}

// A section runs from the line after its header to the next header line or the end of the list;
// blank lines are dropped, and target stays empty when the section is missing.
void IniReadSection(const TStringList& list, const std::string& section, TStringList& target) {
    target.Clear();
    const int index = IniSectionIndex(list, section);
    if (index < 0) return;
    for (int i = index + 1; i < list.Count() && !IsIniSection(list[i]); ++i) {
        const std::string line = Trim(list[i]);
        if (!line.empty()) target.Add(line);
    }
}

std::string IniReadString(const TStringList& list, const std::string& section,
                          const std::string& key, const std::string& def) {
    const int index = IniSectionIndex(list, section);
    if (index < 0) return def;
    for (int i = index + 1; i < list.Count() && !IsIniSection(list[i]); ++i) {
        const std::string& line = list[i];
        // A line without "=" gets an empty name, so it can match only an empty key; the name is
        // not trimmed, so "KEY =1" does not match KEY.
        const size_t eq = line.find('=');
        const std::string name = eq == std::string::npos ? std::string() : line.substr(0, eq);
        // The first matching key in the section wins; the value is everything after the first "=",
        // untrimmed, so "A=b=c" gives "b=c".
        if (SameText(name, key))
            return eq == std::string::npos ? std::string() : line.substr(eq + 1);
    }
    return def;
}

bool IniStrToInt(const std::string& s, int& value) {
    size_t i = 0;
    while (i < s.size() && (s[i] == ' ' || s[i] == '\t')) ++i;
    bool negative = false;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) negative = s[i++] == '-';
    bool hex = false;
    if (i < s.size() && (s[i] == '$' || s[i] == 'x' || s[i] == 'X')) {
        hex = true;
        ++i;
    } else if (i + 1 < s.size() && s[i] == '0' && (s[i + 1] == 'x' || s[i + 1] == 'X')) {
        hex = true;
        i += 2;
    }
    // Nothing left after blanks, sign and prefix is no number: "", "-" and "$" all fail, while "0"
    // alone is decimal because "0x" needs a second character.
    if (i >= s.size()) return false;
    uint64_t v = 0;
    for (; i < s.size(); ++i) {
        const char c = s[i];
        int digit;
        if (c >= '0' && c <= '9') digit = c - '0';
        else if (hex && c >= 'a' && c <= 'f') digit = c - 'a' + 10;
        else if (hex && c >= 'A' && c <= 'F') digit = c - 'A' + 10;
        else return false;
        v = v * (hex ? 16 : 10) + static_cast<uint64_t>(digit);
        // Checked after every digit, so v stays far below 2^64 and text past 32 bits fails at
        // once, for example "4294967296".
        if (v > 0xFFFFFFFFull) return false;
    }
    // Hex keeps the full 32-bit pattern: "$FFFFFFFF" and "-$1" both give -1, and "$80000000" gives
    // -2147483648.
    if (hex) {
        // Hexadecimal takes all 32 bits, as colour values do.
        const uint32_t u = static_cast<uint32_t>(v);
        value = static_cast<int32_t>(negative ? 0u - u : u);
        return true;
    }
    // Decimal keeps the signed range: "-2147483648" passes (v = 0x80000000 with the minus) while
    // "2147483648" fails.
    if (v > (negative ? 0x80000000ull : 0x7FFFFFFFull)) return false;
    value = negative ? static_cast<int>(-static_cast<int64_t>(v)) : static_cast<int>(v);
    return true;
}

int IniReadInteger(const TStringList& list, const std::string& section, const std::string& key,
                   int def) {
    int v;
    // A missing key, an empty value or text that is not a number all give def.
    return IniStrToInt(IniReadString(list, section, key, ""), v) ? v : def;
}

bool IniReadBool(const TStringList& list, const std::string& section, const std::string& key,
                 bool def) {
    int v;
    if (!IniStrToInt(IniReadString(list, section, key, ""), v)) return def;
    // Only the low byte decides: "1" and "$FF" are true, while "0" and "256" (that is "$100") are
    // false.
    return (static_cast<uint32_t>(v) & 0xFFu) != 0;
}
