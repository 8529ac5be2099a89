// The installer's text lookups, path routines, folder write test and menu entries.
#include "GeneralH.h"

#include "CodePage.h"
#include "Files.h"
#include "InstallFiles.h"
#include "Package.h"
#include "PictureFormats.h"
#include "Streams.h"
#include "SysUtils.h"
#include "System.h"
#include "TopIni.h"
#include "utils_GENERAL.h"

#include <QStandardPaths>

#include <cstdlib>
#include <cstring>
#include <vector>
#include <fcntl.h>
#include <unistd.h>

// Looks up installer texts by key in the loaded language lines, falling back to English defaults,
// and fills page texts and version numbers from them. It also holds path helpers that accept both
// slashes as separators, a folder write test, and freedesktop menu entries. DesktopEntryText
// escapes each value it writes, and DesktopFolders builds on ApplicationsFolder, which chooses
// system or user folders by whether the process runs as root. InstallText and LoadPageText read
// the globals InstallTexts and PathPrefix; while InstallTexts is empty, every lookup gives its
// default.
TStringList InstallTexts;
std::string InstallLanguage;
std::string PathPrefix;

std::string InstallText(const std::string& id, const std::string& def) {
    std::string text;
    // The first line whose part before "=" matches Id, ignoring case, wins, and lines without "="
    // are skipped. An empty value counts as missing, so Def is used.
    for (int i = 0; i < InstallTexts.Count(); ++i) {
        const std::string& line = InstallTexts[i];
        const size_t eq = line.find('=');
        if (eq == std::string::npos || !SameText(line.substr(0, eq), id)) continue;
        text = line.substr(eq + 1);
        break;
    }
    if (text.empty()) text = def;
    return CharReplaced(text, '|', '\r');
}

std::string InstallText(const TLangText& text) {
    // A text without a key is its English text. Each argument is resolved the same way,
    // recursively, before FormatArgs places it.
    const std::string fmt = text.Key.empty() ? text.English : InstallText(text.Key, text.English);
    if (text.Args.empty()) return fmt;
    std::vector<std::string> args;
    args.reserve(text.Args.size());
    for (const TLangText& a : text.Args)
        args.push_back(InstallText(a));
    return FormatArgs(fmt, args);
}

std::string InstallErrorText(const std::exception& e) {
    // Only the program's own Exception carries a keyed text that can be translated; any other
    // exception shows its what() untranslated.
    if (const auto* own = dynamic_cast<const Exception*>(&e)) return InstallText(own->Text());
    return e.what();
}

std::string InstallReason(int error) {
    return InstallText(SystemErrorText(error));
}

std::string Localize(const std::string& text) {
    std::string r = ReplaceText(text, "[LNG]", InstallLanguage, true);
    // "[LNG]" is replaced first, so an id can contain the sign: "#WELCOME_[LNG]" with HUN looks up
    // WELCOME_HUN. At most 255 characters after "#" form the id. The whole text, "#" included, is
    // the default.
    if (!r.empty() && r[0] == '#') r = InstallText(r.substr(1, 255), r);
    return r;
}

void LoadPageText(TStringList& target, const std::string& spec) {
    if (spec.empty()) {
        target.Clear();
    } else if (spec[0] == '$') {
        // "|" becomes a carriage return here as well, as in InstallText.
        target.SetText(CharReplaced(spec.substr(1), '|', '\r'));
    } else {
        target.Clear();
        // The target is cleared first, so it holds only the lines of the entry, which is named
        // relative to PathPrefix.
        LoadEntry(PathPrefix + spec, target);
    }
}

std::string VersionPageText(const std::string& page, const TStringList& settings, int installed,
                            int package, int required) {
    TStringList lines;
    LoadPageText(lines, Localize(IniReadString(settings, page, "MEMO", "")));
    std::string text;
    for (int i = 0; i < lines.Count(); ++i) text += (i ? "\n" : "") + lines[i];
    // Only the first three "%d" are filled; later ones stay as written. For VER_TOO_LOW with
    // installed 3, package 5 and required 4, "%d < %d" gives "3 < 5". Each search starts again at
    // the beginning, which works because inserted numbers contain no "%d".
    const int order[2][3] = {{installed, package, required}, {required, installed, package}};
    const int* values = order[page == "VER_TOO_HIGH" ? 1 : 0];
    for (int i = 0; i < 3; ++i) {
        const size_t at = text.find("%d");
        if (at == std::string::npos) break;
        text = text.substr(0, at) + IntToStr(values[i]) + text.substr(at + 2);
    }
    return text;
}

bool IsPathDelim(char c) { return c == '/' || c == '\\'; }

std::string IncludeBackslash(const std::string& s) {
    // An empty string stays empty instead of becoming a lone separator.
    if (s.empty() || IsPathDelim(s.back())) return s;
    return s + PathDelim;
}

std::string ExcludeBackslash(const std::string& s) {
    if (!s.empty() && IsPathDelim(s.back())) return s.substr(0, s.size() - 1);
    return s;
}

bool IsAbsolutePath(const std::string& s) { return !s.empty() && IsPathDelim(s[0]); }

std::string SlashedPathValue(const std::string& value) {
    const bool path = (!value.empty() && value[0] == '/') ||
                      (value.size() > 1 && value[0] == '"' && value[1] == '/');
    // Backslashes are turned into slashes only in values starting with "/" or with a quote and
    // "/". So "\"/opt\\x\"" becomes "\"/opt/x\"", and "C:\\x" is left alone.
    return path ? CharReplaced(value, '\\', '/') : value;
}

bool HasDotPart(const std::string& path) {
    size_t start = 0;
    // The condition "<=" also checks the empty last part after a trailing separator. For example,
    // "a/../b" is true, while "a..b" is false.
    while (start <= path.size()) {
        size_t end = start;
        while (end < path.size() && !IsPathDelim(path[end])) ++end;
        const std::string part = path.substr(start, end - start);
        if (part == "." || part == "..") return true;
        start = end + 1;
    }
    return false;
}

std::string LastFolderName(const std::string& path) {
    size_t end = path.size();
    // A single trailing separator is ignored: "/usr/share/" gives "share/".
    if (end > 0 && IsPathDelim(path[end - 1])) --end;
    size_t start = 0;
    for (size_t i = end; i > 0; --i)
        if (IsPathDelim(path[i - 1])) {
            start = i;
            break;
        }
    // A path without any separator is returned whole. Otherwise the last part is taken, up to 255
    // characters.
    std::string r = start == 0 && end == path.size() ? path : path.substr(start, 255);
    return IncludeBackslash(r.empty() ? r + PathDelim : r);
}

bool CanWrite(const std::string& folder) {
    const std::string file = IncludeTrailingPathDelimiter(SlashPath(folder)) + "WriteTest.bin";
    const std::string disk = CpToUtf8(file);
    // A link planted under the test name is not followed.
    const int fd = ::open(disk.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
    // The result depends on the open alone; the test name is removed in either case.
    if (fd >= 0) ::close(fd);
    ::unlink(disk.c_str());
    return fd >= 0;
}

namespace {
// A value of a desktop entry: one line, with "\" escaped.
std::string DesktopValue(const std::string& s) {
    std::string r;
    for (char c : CpToUtf8(s)) {
        // Control characters become blanks so the value stays on one line, and each backslash is
        // doubled.
        if (static_cast<unsigned char>(c) < 0x20) c = ' ';
        if (c == '\\') r += '\\';
        r += c;
    }
    return r;
}

// The program of an Exec line: as it is when no character of it needs quoting, so that tools
// that take the command's first word for the program find it; else as one quoted argument.
std::string ExecArgument(const std::string& path) {
    if (!NeedsExecQuoting(path)) return path;
    std::string quoted = "\"";
    for (char c : path) {
        if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
        if (c == '%') quoted += '%';
        quoted += c;
    }
    return quoted + "\"";
}

// A ";"-ended list of a desktop entry.
std::string DesktopList(const std::string& s) {
    const std::string v = DesktopValue(s);
    return v.empty() || v.back() == ';' ? v : v + ";";
}
} // namespace

bool NeedsExecQuoting(const std::string& path) {
    // An empty path is quoted so that Exec still gets an explicit "" argument.
    if (path.empty()) return true;
    for (char c : path)
        if (static_cast<unsigned char>(c) <= ' ' || std::strchr("\"'\\><~|&;$*?#()`%=", c))
            return true;
    return false;
}

std::string DesktopEntryText(const std::string& name, const std::string& target,
                             const TMenuEntry& more) {
    const std::string program = SlashPath(target);
    // A Launcher replaces the program only in Exec; Path still names the program's own folder.
    const std::string exec = more.Launcher.empty() ? program : SlashPath(more.Launcher);
    std::string text = "[Desktop Entry]\n";
    text += "Type=Application\n";
    text += "Name=" + DesktopValue(name) + "\n";
    if (!more.Comment.empty()) text += "Comment=" + DesktopValue(more.Comment) + "\n";
    text +=
        "Exec=" + DesktopValue(ExecArgument(exec)) + (more.MimeType.empty() ? "" : " %f") + "\n";
    text += "Path=" + DesktopValue(ExtractFilePath(program)) + "\n";
    if (!more.Icon.empty()) text += "Icon=" + DesktopValue(more.Icon) + "\n";
    if (!more.Categories.empty()) text += "Categories=" + DesktopList(more.Categories) + "\n";
    if (!more.MimeType.empty()) text += "MimeType=" + DesktopList(more.MimeType) + "\n";
    if (more.NoDisplay) text += "NoDisplay=true\n";
    return text;
}

void CreateShortcut(const std::string& linkPath, const std::string& target,
                    const TMenuEntry& more) {
    WriteWholeFile(SlashPath(linkPath) + ".desktop",
                   DesktopEntryText(ExtractFileName(SlashPath(linkPath)), target, more));
}

void DesktopFolders(std::string& dataFolder, std::string& mimeAppsFile,
                    std::string& launcherFolder) {
    const std::string apps = ApplicationsFolder();
    // With "/usr/local/share/applications/", the data folder is "/usr/local/share/" and the
    // launcher folder is "/usr/local/bin/". An empty applications folder leaves all three results
    // empty.
    dataFolder = apps.empty() ? std::string() : ExtractFilePath(ExcludeBackslash(apps));
    // Beside the data folder, as /usr/local/bin is beside /usr/local/share and ~/.local/bin
    // beside ~/.local/share.
    launcherFolder =
        dataFolder.empty() ? std::string() : ExtractFilePath(ExcludeBackslash(dataFolder)) + "bin/";
    if (::geteuid() == 0) {
        mimeAppsFile = apps.empty() ? std::string() : apps + "mimeapps.list";
    } else {
        const std::string config =
            QToCpName(QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation));
        mimeAppsFile = config.empty() ? std::string() : IncludeBackslash(config) + "mimeapps.list";
    }
}

std::string ApplicationsFolder() {
    if (::geteuid() != 0) return IncludeBackslash(ShellFolderPath(CSIDL_PROGRAMS));
    // What the administrator installs goes to /usr/local/share, which the desktops read before
    // the distribution's /usr/share; where the data folders leave it out, to the first of them.
    const std::string local = "/usr/local/share";
    const char* dirs = std::getenv("XDG_DATA_DIRS");
    std::string chosen;
    // Each colon-separated part has one trailing separator stripped. "/usr/local/share" wins
    // wherever it appears in the list; otherwise the first absolute part is chosen and relative
    // parts are skipped. For example, "/usr/share:/usr/local/share/" gives /usr/local/share.
    for (size_t start = 0; dirs && start <= std::strlen(dirs);) {
        const std::string all = dirs;
        size_t end = all.find(':', start);
        if (end == std::string::npos) end = all.size();
        const std::string dir = ExcludeBackslash(all.substr(start, end - start));
        if (dir == local) {
            chosen = local;
            break;
        }
        if (chosen.empty() && !dir.empty() && dir[0] == '/') chosen = dir;
        start = end + 1;
    }
    if (chosen.empty()) chosen = local;
    // The chosen folder comes from the environment in UTF-8 and is converted to the program's code
    // page, like the other paths here.
    return IncludeBackslash(Utf8ToCp(chosen)) + "applications/";
}

std::string CharReplaced(const std::string& s, char from, char to) {
    std::string r = s;
    for (char& c : r)
        if (c == from) c = to;
    return r;
}
