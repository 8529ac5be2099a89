// The code page 1250 table and the conversions to Unicode and UTF-8.
#include "CodePage.h"

#include <array>
#include <unordered_map>

namespace {
// Bytes 0x80..0xFF; 0 marks the unassigned ones.
constexpr char16_t kHigh[128] = {
    0x20AC, 0,      0x201A, 0,      0x201E, 0x2026, 0x2020, 0x2021, 0,      0x2030, 0x0160,
    0x2039, 0x015A, 0x0164, 0x017D, 0x0179, 0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0,      0x2122, 0x0161, 0x203A, 0x015B, 0x0165, 0x017E, 0x017A, 0x00A0,
    0x02C7, 0x02D8, 0x0141, 0x00A4, 0x0104, 0x00A6, 0x00A7, 0x00A8, 0x00A9, 0x015E, 0x00AB,
    0x00AC, 0x00AD, 0x00AE, 0x017B, 0x00B0, 0x00B1, 0x02DB, 0x0142, 0x00B4, 0x00B5, 0x00B6,
    0x00B7, 0x00B8, 0x0105, 0x015F, 0x00BB, 0x013D, 0x02DD, 0x013E, 0x017C, 0x0154, 0x00C1,
    0x00C2, 0x0102, 0x00C4, 0x0139, 0x0106, 0x00C7, 0x010C, 0x00C9, 0x0118, 0x00CB, 0x011A,
    0x00CD, 0x00CE, 0x010E, 0x0110, 0x0143, 0x0147, 0x00D3, 0x00D4, 0x0150, 0x00D6, 0x00D7,
    0x0158, 0x016E, 0x00DA, 0x0170, 0x00DC, 0x00DD, 0x0162, 0x00DF, 0x0155, 0x00E1, 0x00E2,
    0x0103, 0x00E4, 0x013A, 0x0107, 0x00E7, 0x010D, 0x00E9, 0x0119, 0x00EB, 0x011B, 0x00ED,
    0x00EE, 0x010F, 0x0111, 0x0144, 0x0148, 0x00F3, 0x00F4, 0x0151, 0x00F6, 0x00F7, 0x0159,
    0x016F, 0x00FA, 0x0171, 0x00FC, 0x00FD, 0x0163, 0x02D9};

// Built once, on the first call, from every nonzero entry of kHigh, mapping the character to its
// byte. Bytes below 0x80 are not in the map: UnicodeToCp1250 handles them before it looks here.
const std::unordered_map<char32_t, unsigned char>& Reverse() {
    static const auto map = [] {
        std::unordered_map<char32_t, unsigned char> m;
        for (int i = 0; i < 128; ++i)
            if (kHigh[i] != 0) m[kHigh[i]] = static_cast<unsigned char>(0x80 + i);
        return m;
    }();
    return map;
}

// Writes u in one to four bytes, chosen by its range. For example, 0xE9 is below 0x800, so it
// becomes 0xC0|(0xE9>>6) = 0xC3, then 0x80|(0xE9&0x3F) = 0xA9. Every caller passes a value at most
// 0x10FFFF and outside the surrogates.
void AppendUtf8(std::string& out, char32_t u) {
    if (u < 0x80) {
        out += static_cast<char>(u);
    } else if (u < 0x800) {
        out += static_cast<char>(0xC0 | (u >> 6));
        out += static_cast<char>(0x80 | (u & 0x3F));
    } else if (u < 0x10000) {
        out += static_cast<char>(0xE0 | (u >> 12));
        out += static_cast<char>(0x80 | ((u >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (u & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (u >> 18));
        out += static_cast<char>(0x80 | ((u >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((u >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (u & 0x3F));
    }
}

// One UTF-8 character above 0x7F at s[i], in its shortest form and not a surrogate.
bool DecodeUtf8(const std::string& s, size_t i, char32_t& u, size_t& len) {
    if (i >= s.size()) return false;
    const auto b = static_cast<unsigned char>(s[i]);
    char32_t lowest;
    // 0xC0 and 0xC1 are left out because they could only begin an overlong two-byte form. Leads
    // above 0xF4 are left out because they would go past 0x10FFFF. A continuation byte in lead
    // position is rejected as well.
    if (b >= 0xC2 && b <= 0xDF) {
        u = b & 0x1F;
        len = 2;
        lowest = 0x80;
    } else if (b >= 0xE0 && b <= 0xEF) {
        u = b & 0x0F;
        len = 3;
        lowest = 0x800;
    } else if (b >= 0xF0 && b <= 0xF4) {
        u = b & 0x07;
        len = 4;
        lowest = 0x10000;
    } else {
        return false;
    }
    // i < s.size() holds from the first check, so s.size() - i cannot wrap. The whole sequence
    // must lie inside s.
    if (len > s.size() - i) return false;
    for (size_t k = 1; k < len; ++k) {
        const auto cb = static_cast<unsigned char>(s[i + k]);
        if ((cb & 0xC0) != 0x80) return false;
        u = (u << 6) | (cb & 0x3F);
    }
    // lowest rejects overlong forms: E0 80 80 decodes to 0, below 0x800. The upper bound rejects
    // F4 90 and above.
    return u >= lowest && u <= 0x10FFFF && (u < 0xD800 || u > 0xDFFF);
}

// kHigh[1] is 0, so Cp1250ToUnicode never gives this byte a character of its own, and it can serve
// as the marker in front of a kept character.
constexpr char kKept = '\x81';

// Appends one byte where the code page has the character, "?" for a value UTF-8 cannot carry, and
// otherwise the marker followed by the character's UTF-8 bytes.
void AppendName(std::string& r, char32_t u) {
    unsigned char c;
    if (UnicodeToCp1250(u, c)) {
        r += static_cast<char>(c);
    } else if (u > 0x10FFFF || (u >= 0xD800 && u <= 0xDFFF)) {
        r += '?';
    } else {
        r += kKept;
        AppendUtf8(r, u);
    }
}
} // namespace

// Index c - 0x80 selects the entry, so the five unassigned bytes give 0.
char16_t Cp1250ToUnicode(unsigned char c) { return c < 0x80 ? c : kHigh[c - 0x80]; }

bool UnicodeToCp1250(char32_t u, unsigned char& c) {
    if (u < 0x80) {
        c = static_cast<unsigned char>(u);
        return true;
    }
    auto it = Reverse().find(u);
    if (it == Reverse().end()) return false;
    c = it->second;
    return true;
}

// Only the marker followed by a well-formed UTF-8 character above 0x7F counts. A lone 0x81 gives 0
// and is then treated as an ordinary byte. For example, 81 C3 A9 gives len 2, so the result is 3.
size_t KeptCharLength(const std::string& s, size_t i) {
    if (i >= s.size() || s[i] != kKept) return 0;
    char32_t u;
    size_t len;
    return DecodeUtf8(s, i + 1, u, len) ? len + 1 : 0;
}

// A kept character is restored from its UTF-8 bytes, and i skips past them. An unassigned byte, a
// lone marker included, becomes U+FFFD.
QString CpToQ(const std::string& s) {
    QString r;
    r.reserve(static_cast<qsizetype>(s.size()));
    for (size_t i = 0; i < s.size(); ++i) {
        if (const size_t k = KeptCharLength(s, i); k != 0) {
            r += QString::fromUtf8(s.data() + i + 1, static_cast<qsizetype>(k - 1));
            i += k - 1;
            continue;
        }
        char16_t u = Cp1250ToUnicode(static_cast<unsigned char>(s[i]));
        r += QChar(u != 0 ? u : char16_t(0xFFFD));
    }
    return r;
}

// toUcs4 joins surrogate pairs, so each character yields exactly one byte, "?" where the code page
// lacks it.
std::string QToCp(const QString& s) {
    std::string r;
    r.reserve(static_cast<size_t>(s.size()));
    for (char32_t u : s.toUcs4()) {
        unsigned char c;
        r += UnicodeToCp1250(u, c) ? static_cast<char>(c) : '?';
    }
    return r;
}

std::string QToCpName(const QString& s) {
    std::string r;
    r.reserve(static_cast<size_t>(s.size()));
    for (char32_t u : s.toUcs4()) AppendName(r, u);
    return r;
}

// Bytes below 0x80 are copied first; the marker is a high byte, so the kept check comes after. The
// UTF-8 of a kept character was already validated and is copied as it is.
std::string CpToUtf8(const std::string& s) {
    std::string r;
    r.reserve(s.size());
    for (size_t i = 0; i < s.size(); ++i) {
        const auto b = static_cast<unsigned char>(s[i]);
        if (b < 0x80) {
            r += s[i];
            continue;
        }
        if (const size_t k = KeptCharLength(s, i); k != 0) {
            r.append(s, i + 1, k - 1);
            i += k - 1;
            continue;
        }
        char16_t u = kHigh[b - 0x80];
        AppendUtf8(r, u != 0 ? u : char32_t(0xFFFD));
    }
    return r;
}

// A byte that does not start valid UTF-8 becomes "?" and only that byte is skipped. For example,
// C3 41 gives "?" and then "A".
std::string Utf8ToCp(const std::string& s) {
    std::string r;
    r.reserve(s.size());
    for (size_t i = 0; i < s.size();) {
        const auto b = static_cast<unsigned char>(s[i]);
        if (b < 0x80) {
            r += s[i++];
            continue;
        }
        char32_t u;
        size_t len;
        if (!DecodeUtf8(s, i, u, len)) {
            r += '?';
            ++i;
            continue;
        }
        AppendName(r, u);
        i += len;
    }
    return r;
}

std::string DistinctFileName(const std::string& name) {
    static const char hex[] = "0123456789ABCDEF";
    std::string r;
    r.reserve(name.size());
    for (size_t i = 0; i < name.size(); ++i) {
        const auto b = static_cast<unsigned char>(name[i]);
        if (const size_t k = KeptCharLength(name, i); k != 0) {
            char32_t u;
            size_t len;
            unsigned char c;
            // A character the code page lacks comes back kept; one it has comes back as its byte.
            if (DecodeUtf8(name, i + 1, u, len) && !UnicodeToCp1250(u, c)) {
                // The marker and its UTF-8 bytes are copied whole, because CpToUtf8 gives them
                // back unchanged.
                r.append(name, i, k);
                i += k - 1;
                continue;
            }
        } else if (b != ':' && (b < 0x80 || kHigh[b - 0x80] != 0)) {
            r += name[i];
            continue;
        }
        // Only the current byte is escaped; for example, ":" becomes ":3A". Any UTF-8 bytes after
        // an escaped marker are handled one by one in the following rounds.
        r += ':';
        r += hex[b >> 4];
        r += hex[b & 15];
    }
    return r;
}
