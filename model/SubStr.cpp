// Fields of a text split at a separator, and left padding.
#include "SubStr.h"

#include <algorithm>

std::string GetField(const std::string& s, int n, char delim) {
    if (n < 1) return std::string();
    size_t start = 0;
    // Skips n - 1 separators. For "a,,c", field 2 is "", and field 3 starts at offset 3 and gives
    // "c".
    for (int i = 1; i < n; ++i) {
        const size_t p = s.find(delim, start);
        if (p == std::string::npos) return std::string();
        start = p + 1;
    }
    const size_t end = s.find(delim, start);
    return s.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

int CountFields(const std::string& s, char delim) {
    if (s.empty()) return 0;
    // A trailing separator still counts a field: "a,b," gives 3.
    return 1 + static_cast<int>(std::count(s.begin(), s.end(), delim));
}

std::string PadLeft(const std::string& s, int len, char ch) {
    // A Len of 300 pads only to 255, and a negative Len returns S unchanged.
    len = std::clamp(len, 0, 255);
    if (static_cast<int>(s.size()) >= len) return s;
    return std::string(static_cast<size_t>(len) - s.size(), ch) + s;
}
