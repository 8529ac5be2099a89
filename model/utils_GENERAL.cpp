// Path, text and system routines that every program shares.
#include "utils_GENERAL.h"

#include "Files.h"
#include "SysUtils.h"
#include "System.h"

#include <algorithm>

bool IsRelativePath(const std::string& s) { return s.empty() || s[0] != '/'; }

// Letters are compared through AnsiUpperChar, so "/X/Pics" and "/x/pICS" agree in all 7
// characters.
int CommonPrefixLen(const std::string& a, const std::string& b) {
    const size_t n = std::min(a.size(), b.size());
    size_t i = 0;
    while (i < n && AnsiUpperChar(a[i]) == AnsiUpperChar(b[i])) ++i;
    return static_cast<int>(i);
}

// For example, base "/x/pics/" and path "/x/snd/a.mp3" agree in 3 characters. The shared part is
// cut back to its last "/", giving "/x/". The one "/" left in "pics/" gives one "../", and the
// result is "../snd/a.mp3".
std::string MakeRelativePath(const std::string& path, const std::string& base) {
    const size_t n = static_cast<size_t>(CommonPrefixLen(base, path));
    if (n == 0) return path;
    // Base is wholly a prefix of Path, so only Path's remainder is returned.
    if (n >= base.size()) return path.substr(base.size());
    // Searching back from the last shared character drops a folder name the two only partly share.
    const size_t slash = base.rfind('/', n - 1);
    const size_t pLen = slash == std::string::npos ? 0 : slash + 1;
    const std::string rest = base.substr(pLen);
    const auto k = std::count(rest.begin(), rest.end(), '/');
    std::string r;
    for (long i = 0; i < k; ++i) r += "../";
    return r + path.substr(pLen);
}

std::string MakeAbsolutePath(const std::string& path) {
    if (path.empty() || !IsRelativePath(path)) return path;
    std::string r = IncludeTrailingPathDelimiter(path);
    // A one-character relative path, e.g. "a", becomes "a/" without the program folder.
    if (path.size() > 1) r = ExtractFilePath(GetProgramFile()) + r;
    return r;
}

void ReplaceChar(std::string& s, char fromCh, char toCh) {
    std::replace(s.begin(), s.end(), fromCh, toCh);
}

std::string ReplaceText(const std::string& s, const std::string& from, const std::string& to,
                        bool all) {
    // An empty From would match at every position, so S is returned as it is.
    if (from.empty()) return s;
    const std::string upper = AnsiUpperCase(s);
    const std::string key = AnsiUpperCase(from);
    std::string r;
    size_t pos = 0;
    for (;;) {
        const size_t hit = upper.find(key, pos);
        if (hit == std::string::npos) break;
        // The text between hits is copied from S itself, so it keeps its case.
        r.append(s, pos, hit - pos);
        r += to;
        pos = hit + from.size();
        if (!all) break;
    }
    r.append(s, pos, std::string::npos);
    return r;
}

void Delay(uint32_t ms) { ProcessEventsFor(ms); }

// Capped at 255 characters, as is the user name below.
std::string GetComputerNameStr() { return GetHostName().substr(0, 255); }

std::string GetUserNameStr() { return GetLoginName().substr(0, 255); }
