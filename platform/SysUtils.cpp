// Exceptions, 8-bit text helpers, number conversion and rounding.
#include "SysUtils.h"

#include "CodePage.h"
#include "Files.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <cmath>
#include <limits>

namespace {
// Upper and lower pairs of the code page 1250 letters above 127.
struct CaseTable {
    // Indexed by byte value, each entry gives that byte's upper-case (up) or lower-case (low)
    // counterpart. Bytes without a case pair map to themselves.
    unsigned char up[256];
    unsigned char low[256];
    CaseTable() {
        for (int i = 0; i < 256; ++i) up[i] = low[i] = static_cast<unsigned char>(i);
        for (int c = 'a'; c <= 'z'; ++c) {
            up[c] = static_cast<unsigned char>(c - 32);
            low[c - 32] = static_cast<unsigned char>(c);
        }
        const unsigned char pairs[][2] = {
            {0x9A, 0x8A}, {0x9C, 0x8C}, {0x9D, 0x8D}, {0x9E, 0x8E}, {0x9F, 0x8F}, {0xB3, 0xA3},
            {0xB9, 0xA5}, {0xBA, 0xAA}, {0xBF, 0xAF}, {0xBE, 0xBC}};
        for (auto& p : pairs) {
            up[p[0]] = p[1];
            low[p[1]] = p[0];
        }
        // 0xE0..0xFE are the lower-case forms of 0xC0..0xDE, except 0xF7 (division sign).
        for (int c = 0xE0; c <= 0xFE; ++c) {
            if (c == 0xF7) continue;
            up[c] = static_cast<unsigned char>(c - 32);
            low[c - 32] = static_cast<unsigned char>(c);
        }
    }
};
// A function-local static is built once, on first use, and C++ makes that construction
// thread-safe.
const CaseTable& Table() {
    static const CaseTable t;
    return t;
}
} // namespace

// Only ASCII letters change; bytes above 127 are kept as they are.
std::string UpperCase(const std::string& s) {
    std::string r = s;
    for (char& c : r)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
    return r;
}

std::string LowerCase(const std::string& s) {
    std::string r = s;
    for (char& c : r)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
    return r;
}

char AnsiUpperChar(char c) { return static_cast<char>(Table().up[static_cast<unsigned char>(c)]); }
char AnsiLowerChar(char c) { return static_cast<char>(Table().low[static_cast<unsigned char>(c)]); }

namespace {
// A character the code page lacks, kept in a file name, has no letter case: its bytes stay.
template <typename Map> std::string MapLetters(const std::string& s, Map map) {
    // When KeptCharLength reports a kept character of k bytes at position i, all k bytes are
    // skipped unchanged; other bytes go through Map one at a time.
    std::string r = s;
    for (size_t i = 0; i < r.size(); ++i) {
        if (const size_t k = KeptCharLength(s, i); k != 0)
            i += k - 1;
        else
            r[i] = map(r[i]);
    }
    return r;
}
} // namespace

std::string AnsiUpperCase(const std::string& s) { return MapLetters(s, AnsiUpperChar); }

std::string AnsiLowerCase(const std::string& s) { return MapLetters(s, AnsiLowerChar); }

int CompareStr(const std::string& a, const std::string& b) {
    int r = a.compare(b);
    return r < 0 ? -1 : (r > 0 ? 1 : 0);
}

namespace {
// When one text is a prefix of the other, the shorter one sorts first: "ab" is before "abc".
template <typename Fold> int CompareFolded(const std::string& a, const std::string& b, Fold fold) {
    const size_t n = std::min(a.size(), b.size());
    for (size_t i = 0; i < n; ++i) {
        unsigned char ca = fold(a[i]), cb = fold(b[i]);
        if (ca != cb) return ca < cb ? -1 : 1;
    }
    if (a.size() == b.size()) return 0;
    return a.size() < b.size() ? -1 : 1;
}
} // namespace

int CompareText(const std::string& a, const std::string& b) {
    return CompareFolded(a, b, [](char c) {
        return static_cast<unsigned char>(c >= 'a' && c <= 'z' ? c - 32 : c);
    });
}

// rawA and rawB count down the bytes still left in a kept character on each side. Only when a
// count reaches zero is the next position checked for a kept character, so its bytes are never
// case-folded.
int AnsiCompareText(const std::string& a, const std::string& b) {
    // The bytes of a kept character are compared as they are.
    size_t rawA = 0, rawB = 0;
    const size_t n = std::min(a.size(), b.size());
    for (size_t i = 0; i < n; ++i) {
        if (rawA == 0) rawA = KeptCharLength(a, i);
        if (rawB == 0) rawB = KeptCharLength(b, i);
        const auto ca = static_cast<unsigned char>(rawA != 0 ? a[i] : AnsiUpperChar(a[i]));
        const auto cb = static_cast<unsigned char>(rawB != 0 ? b[i] : AnsiUpperChar(b[i]));
        if (rawA != 0) --rawA;
        if (rawB != 0) --rawB;
        if (ca != cb) return ca < cb ? -1 : 1;
    }
    if (a.size() == b.size()) return 0;
    return a.size() < b.size() ? -1 : 1;
}

bool SameText(const std::string& a, const std::string& b) {
    return a.size() == b.size() && CompareText(a, b) == 0;
}

bool AnsiSameText(const std::string& a, const std::string& b) {
    return a.size() == b.size() && AnsiCompareText(a, b) == 0;
}

// Every control byte counts as blank, not only spaces.
static bool IsBlank(char c) { return static_cast<unsigned char>(c) <= ' '; }

std::string Trim(const std::string& s) { return TrimLeft(TrimRight(s)); }

std::string TrimLeft(const std::string& s) {
    size_t i = 0;
    while (i < s.size() && IsBlank(s[i])) ++i;
    return s.substr(i);
}

std::string TrimRight(const std::string& s) {
    size_t n = s.size();
    while (n > 0 && IsBlank(s[n - 1])) --n;
    return s.substr(0, n);
}

std::string IntToStr(int64_t v) { return std::to_string(v); }

// Digits pads with zeros but never truncates: IntToHex(10, 4) gives "000A", and IntToHex(0x1234,
// 2) gives "1234".
std::string IntToHex(uint32_t v, int digits) {
    static const char hex[] = "0123456789ABCDEF";
    std::string r;
    do {
        r.insert(r.begin(), hex[v & 15]);
        v >>= 4;
    } while (v != 0);
    while (static_cast<int>(r.size()) < digits) r.insert(r.begin(), '0');
    return r;
}

// The sign comes before any "$" or "0x" prefix, and a prefix with no digits after it fails.
bool TryStrToInt(const std::string& text, int& v) {
    const std::string s = Trim(text);
    size_t i = 0;
    bool neg = false;
    if (i < s.size() && (s[i] == '-' || s[i] == '+')) neg = s[i++] == '-';
    int base = 10;
    if (i < s.size() && s[i] == '$') {
        base = 16;
        ++i;
    } else if (i + 1 < s.size() && s[i] == '0' && (s[i + 1] == 'x' || s[i + 1] == 'X')) {
        base = 16;
        i += 2;
    }
    if (i >= s.size()) return false;
    int64_t acc = 0;
    for (; i < s.size(); ++i) {
        int d;
        char c = s[i];
        if (c >= '0' && c <= '9') d = c - '0';
        else if (base == 16 && c >= 'a' && c <= 'f') d = c - 'a' + 10;
        else if (base == 16 && c >= 'A' && c <= 'F') d = c - 'A' + 10;
        else return false;
        acc = acc * base + d;
        // Checking after every digit keeps acc far from int64 overflow. The decimal bound allows
        // 2147483648 so that "-2147483648" passes; without a minus sign it then fails the range
        // check below.
        if (acc > (base == 16 ? int64_t{0xFFFFFFFF} : int64_t{0x80000000})) return false;
    }
    // Hexadecimal takes any 32-bit pattern as a signed value: "$FFFFFFFF" gives -1.
    if (base == 16) {
        int32_t bits = static_cast<int32_t>(static_cast<uint32_t>(acc));
        v = neg ? -bits : bits;
        return true;
    }
    if (neg) acc = -acc;
    if (acc > std::numeric_limits<int32_t>::max() || acc < std::numeric_limits<int32_t>::min())
        return false;
    v = static_cast<int>(acc);
    return true;
}

int StrToInt(const std::string& s) {
    int v;
    if (!TryStrToInt(s, v)) throw EConvertError("'" + s + "' is not a valid integer value");
    return v;
}

int StrToIntDef(const std::string& s, int def) {
    int v;
    return TryStrToInt(s, v) ? v : def;
}

// std::nearbyint follows the current rounding mode; under the default mode halves go to the even
// neighbour, so 2.5 gives 2 and 3.5 gives 4.
int64_t Round(double v) { return static_cast<int64_t>(std::nearbyint(v)); }

// Only the first "%s" or "%d" takes Arg; later ones are copied as they stand. "%%" gives "%", and
// a '%' at the very end is kept.
std::string Format(const std::string& fmt, const std::string& arg) {
    std::string r;
    bool used = false;
    for (size_t i = 0; i < fmt.size(); ++i) {
        if (fmt[i] == '%' && i + 1 < fmt.size()) {
            char n = fmt[i + 1];
            if (n == '%') {
                r += '%';
                ++i;
                continue;
            }
            if ((n == 's' || n == 'd') && !used) {
                r += arg;
                used = true;
                ++i;
                continue;
            }
        }
        r += fmt[i];
    }
    return r;
}

// Placeholders beyond the number of arguments stay in the text as written.
std::string FormatArgs(const std::string& fmt, const std::vector<std::string>& args) {
    std::string r;
    size_t next = 0;
    for (size_t i = 0; i < fmt.size(); ++i) {
        if (fmt[i] == '%' && i + 1 < fmt.size()) {
            const char n = fmt[i + 1];
            if (n == '%') {
                r += '%';
                ++i;
                continue;
            }
            if ((n == 's' || n == 'd') && next < args.size()) {
                r += args[next++];
                ++i;
                continue;
            }
        }
        r += fmt[i];
    }
    return r;
}

// A text with neither key nor arguments is returned unformatted, so a literal '%' in a file name
// survives. Every other text goes through FormatArgs, with each argument expanded first,
// recursively.
std::string TLangText::EnglishText() const {
    if (Key.empty() && Args.empty()) return English;
    std::vector<std::string> args;
    args.reserve(Args.size());
    for (const TLangText& a : Args)
        args.push_back(a.EnglishText());
    return FormatArgs(English, args);
}

TLangText SystemErrorText(int error) {
    // The reasons a user meets when a file cannot be read or written; the others keep the
    // system's own words.
    static const struct {
        int Error;
        const char* Key;
        const char* English;
    } reasons[] = {
        {ENOSPC, "520", "No space left on device"},
        {EACCES, "521", "Permission denied"},
        {EPERM, "522", "Operation not permitted"},
        {EROFS, "523", "Read-only file system"},
        {ENOENT, "524", "No such file or directory"},
        {EDQUOT, "525", "Disk quota exceeded"},
        {EIO, "526", "Input/output error"},
        {EISDIR, "527", "Is a directory"},
        {ENOTDIR, "528", "Not a directory"},
        {EEXIST, "529", "File exists"},
        {ENAMETOOLONG, "530", "File name too long"},
        {EMFILE, "531", "Too many open files"},
        {EFBIG, "532", "File too large"},
        {ETXTBSY, "533", "Text file busy"},
        {ENOMEM, "534", "Cannot allocate memory"},
        {ENOTREGULAR, "534a",
         "Not a regular file but a named pipe, a device or a socket, which is "
         "never read"},
    };
    // An errno missing from the table yields a keyless text of the system's message, converted by
    // Utf8ToCp.
    for (const auto& r : reasons)
        if (r.Error == error) return TLangText(r.Key, r.English);
    return TLangText(Utf8ToCp(std::strerror(error)));
}
