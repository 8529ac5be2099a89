// The freedesktop form of a file association: a shared-mime-info package for the type, its
// icon in the hicolor theme, the menu entry that opens such files, the default application
// for the type, and the desktop databases brought up to date. Every file is logged, so the
// roll-back removes it; what the database tools write is undone from the state before.
#include "InstallEngine.h"

#include "CodePage.h"
#include "Files.h"
#include "GeneralH.h"
#include "InstallFiles.h"
#include "Streams.h"
#include "SubStr.h"
#include "SysUtils.h"
#include "utils_GENERAL.h"

#include <QProcess>
#include <QStandardPaths>

#include <cerrno>
#include <filesystem>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace {
// Lower-case letters, digits, "+", "-", "_" and ".": safe in a type name and a file name.
bool IsTypeWord(const std::string& s) {
    if (s.empty() || s == "." || s == "..") return false;
    for (char c : s)
        if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '-' ||
              c == '_' || c == '.'))
            return false;
    return true;
}

std::string XmlText(const std::string& utf8) {
    std::string r;
    for (char c : utf8) {
        if (c == '&') r += "&amp;";
        else if (c == '<') r += "&lt;";
        else if (c == '>') r += "&gt;";
        else if (c == '"') r += "&quot;";
        else if (static_cast<unsigned char>(c) < 0x20) r += ' ';
        else r += c;
    }
    return r;
}

// The program of a stored command: the text before its file argument, without quotes.
std::string CommandProgram(const std::string& command) {
    std::string c = Trim(command);
    if (!c.empty() && c[0] == '"') {
        const size_t close = c.find('"', 1);
        return c.substr(1, close == std::string::npos ? std::string::npos : close - 1);
    }
    for (const char* arg : {"\"%1\"", "%1"}) {
        const size_t at = c.find(arg);
        if (at != std::string::npos) c = c.substr(0, at);
    }
    return Trim(c);
}

// Width and height of a PNG file; false when it is none.
bool PngSize(const std::string& bytes, unsigned& width, unsigned& height) {
    static const char kSignature[] = "\x89PNG\r\n\x1a\n";
    if (bytes.size() < 24 || bytes.compare(0, 8, kSignature, 8) != 0 || bytes.compare(12, 4, "IHDR") != 0)
        return false;
    const auto u32 = [&](size_t at) {
        return unsigned(uint8_t(bytes[at])) << 24 | unsigned(uint8_t(bytes[at + 1])) << 16 |
               unsigned(uint8_t(bytes[at + 2])) << 8 | unsigned(uint8_t(bytes[at + 3]));
    };
    width = u32(16);
    height = u32(20);
    return width > 0 && height > 0 && width <= 1024 && height <= 1024;
}

// The lines of a mimeapps.list with Type's default application set to Id.
std::string WithDefaultApplication(const std::string& text, const std::string& type,
                                   const std::string& id) {
    const std::string section = "[Default Applications]";
    const std::string entry = type + "=" + id + ";";
    std::vector<std::string> lines;
    for (size_t s = 0; s < text.size();) {
        size_t n = text.find('\n', s);
        if (n == std::string::npos) n = text.size();
        lines.push_back(text.substr(s, n - s));
        s = n + 1;
    }
    int start = -1;
    for (size_t i = 0; i < lines.size(); ++i)
        if (Trim(lines[i]) == section) start = int(i);
    if (start < 0) {
        if (!lines.empty() && !Trim(lines.back()).empty()) lines.push_back("");
        lines.push_back(section);
        lines.push_back(entry);
    } else {
        size_t end = size_t(start) + 1;
        bool set = false;
        for (; end < lines.size() && !(Trim(lines[end]).rfind("[", 0) == 0); ++end) {
            if (Trim(lines[end]).rfind(type + "=", 0) == 0) {
                lines[end] = entry;
                set = true;
            }
        }
        if (!set) {
            size_t at = end;
            while (at > size_t(start) + 1 && Trim(lines[at - 1]).empty()) --at;
            lines.insert(lines.begin() + long(at), entry);
        }
    }
    std::string r;
    for (const std::string& l : lines) r += l + "\n";
    return r;
}

// The program that a menu entry's Exec line starts: its first word, or its first argument in
// double quotes, with the entry's escapes undone; '' when the entry has none.
std::string ExecProgram(const std::string& entry) {
    bool inEntry = false;
    for (size_t s = 0; s < entry.size();) {
        size_t n = entry.find('\n', s);
        if (n == std::string::npos) n = entry.size();
        const std::string line = Trim(entry.substr(s, n - s));
        s = n + 1;
        if (!line.empty() && line[0] == '[') inEntry = line == "[Desktop Entry]";
        if (!inEntry || line.rfind("Exec=", 0) != 0) continue;
        std::string value;
        for (size_t i = 5; i < line.size(); ++i) { // the value's own "\\" stands for "\"
            if (line[i] == '\\' && i + 1 < line.size()) ++i;
            value += line[i];
        }
        value = Trim(value);
        if (value.empty() || value[0] != '"') return value.substr(0, value.find(' '));
        std::string program;
        for (size_t i = 1; i < value.size() && value[i] != '"'; ++i) {
            if (value[i] == '\\' && i + 1 < value.size()) ++i;
            program += value[i];
        }
        return program;
    }
    return std::string();
}

bool IsHiddenEntry(const std::string& entry) {
    return entry.find("\nNoDisplay=true") != std::string::npos;
}
} // namespace

void TInstallEngine::RemoveOtherMenuEntries(const std::string& entry, const std::string& program) {
    // The menu shows one entry per program of the product, whatever its name: an entry that an
    // installation in another language made under that language's name goes. It is kept aside,
    // so the roll-back puts it back.
    const std::string folder = ExtractFilePath(SlashPath(entry));
    const std::string wanted = SlashPath(program);
    std::error_code ec;
    std::vector<std::string> others;
    for (auto i = fs::directory_iterator(CpToUtf8(folder), ec);
         !ec && i != fs::directory_iterator(); i.increment(ec)) {
        const std::string path = Utf8ToCp(i->path().string());
        if (ExtractFileExt(path) != ".desktop" || DiskKey(path) == DiskKey(entry)) continue;
        // Only a plain file of a size an entry has is read: what stands in a folder is not
        // waited on.
        if (EntryKind(path) != 'f' || i->file_size(ec) > 65536 || ec) continue;
        std::string text;
        try {
            text = ReadWholeFile(path);
        } catch (const std::exception&) {
            continue;
        }
        if (IsHiddenEntry(text)) continue;
        const std::string starts = Utf8ToCp(ExecProgram(text));
        if (starts == wanted ||
            (IsLink(starts) && SlashPath(Utf8ToCp(LinkTarget(starts))) == wanted))
            others.push_back(path);
    }
    for (const std::string& path : others) {
        RememberFile(path);
        if (::unlink(CpToUtf8(path).c_str()) != 0 && errno != ENOENT)
            throw EFCreateError(TLangText("1017z", "Cannot remove the menu entry \"%s\": %s",
                                          {path, SystemErrorText(errno)}));
    }
}

std::string TInstallEngine::MimeTypeOf(const std::string& ext) const {
    return "application/x-" + LowerCase(ProjectGroup.empty() ? ProjectId : ProjectGroup) + "-" +
           LowerCase(ext);
}

void TInstallEngine::WriteFileLogged(const std::string& disk, const std::string& bytes, bool logLine) {
    MakeFolderLogged(ExtractFilePath(disk), true, false);
    RememberFile(disk);
    WriteWholeFile(disk, bytes, 0644);
    if (logLine && lbProcess.Selected()) {
        lbProcess.Items.Insert(lbProcess.ItemIndex, "FILE(" + DiskKey(disk) + ")");
        ++lbProcess.ItemIndex;
    }
}

std::string TInstallEngine::InstallIcon(const std::string& icon, const std::string& name) {
    if (DataFolder.empty() || icon.empty() || !IsTypeWord(name)) return std::string();
    const std::string data = IncludeTrailingPathDelimiter(SlashPath(DataFolder));
    for (const std::string& file : {SlashPath(icon), SlashPath(icon) + ".png"}) {
        if (!FileExists(file)) continue;
        const std::string bytes = ReadWholeFile(file);
        unsigned w, h;
        if (!PngSize(bytes, w, h)) continue;
        WriteFileLogged(data + "icons/hicolor/" + IntToStr(int(w)) + "x" + IntToStr(int(h)) +
                            "/apps/" + name + ".png",
                        bytes, true);
        return name;
    }
    return std::string();
}

std::string TInstallEngine::MenuIconName(const std::string& program) const {
    std::string name = LowerCase(ProjectGroup.empty() ? ProjectId : ProjectGroup) + "-" +
                       LowerCase(ExtractFileName(SlashPath(program)));
    for (char& c : name)
        if (!IsTypeWord(std::string(1, c))) c = '-';
    return name;
}

void TInstallEngine::ExecuteMimeType(const std::string& ext, const std::string& description,
                                     const std::string& icon, const std::string& command) {
    if (DataFolder.empty()) return;
    const std::string lext = LowerCase(ext);
    const std::string group = LowerCase(ProjectGroup.empty() ? ProjectId : ProjectGroup);
    if (!IsTypeWord(lext) || !IsTypeWord(group))
        throw EInstallError(
            TLangText("1017n", "The extension \"%s\" cannot name a file type", {ext}));
    const std::string type = MimeTypeOf(lext);
    const std::string base = group + "-" + lext;
    const std::string data = IncludeTrailingPathDelimiter(SlashPath(DataFolder));

    // The type and its file name pattern.
    WriteFileLogged(data + "mime/packages/" + base + ".xml",
                    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                    "<mime-info xmlns=\"http://www.freedesktop.org/standards/shared-mime-info\">\n"
                    "  <mime-type type=\"" + type + "\">\n"
                    "    <comment>" + XmlText(CpToUtf8(description)) + "</comment>\n"
                    "    <icon name=\"" + base + "\"/>\n"
                    "    <glob pattern=\"*." + lext + "\"/>\n"
                    "  </mime-type>\n"
                    "</mime-info>\n",
                    true);

    // The icon: the association's icon when it is a PNG picture (or has one beside it).
    const std::string iconName = InstallIcon(icon, base);

    // The menu entry: the one this installation made for the same program, else one of its
    // own that the menu does not show.
    const std::string program = SlashPath(CommandProgram(command));
    std::string id;
    for (int i = 0; i < lbProcess.ItemIndex && id.empty(); ++i) {
        std::string line = lbProcess.Items[i];
        line = line.substr(0, line.find("->"));
        FBar.SetText(line);
        std::string f[9];
        for (int k = 1; k <= 8; ++k)
            f[k] = FBar.NextToken();
        if (f[1] != "SHORTCUT" || SlashPath(f[4]) != program) continue;
        if (DiskKey(f[2]) != DiskKey(StartMenuFolder)) continue;
        const std::string link = SlashPath(IncludeBackslash(f[2]) + f[3]);
        if (!FileExists(link + ".desktop")) continue;
        TMenuEntry more;
        more.MimeType = type;
        // The program's own icon, when its menu entry has one, else the file type's.
        const std::string own = InstallIcon(f[8], MenuIconName(program));
        more.Icon = own.empty() ? iconName : own;
        more.Comment = f[6];
        more.Categories = f[7];
        const std::string launcher = MenuProgram(program);
        if (launcher != program) more.Launcher = launcher;
        CreateShortcut(link, program, more);
        id = f[3] + ".desktop";
    }
    if (id.empty()) {
        id = base + ".desktop";
        TMenuEntry more;
        more.MimeType = type;
        more.Icon = iconName;
        more.NoDisplay = true;
        const std::string launcher = MenuProgram(program);
        if (launcher != program) more.Launcher = launcher;
        WriteFileLogged(data + "applications/" + id, DesktopEntryText(description, program, more),
                        true);
    }

    // The default application of the type.
    if (!MimeAppsFile.empty()) {
        const std::string file = SlashPath(MimeAppsFile);
        MakeFolderLogged(ExtractFilePath(file), true, false);
        RememberFile(file);
        const std::string before = FileExists(file) ? ReadWholeFile(file) : std::string();
        WriteWholeFile(file, WithDefaultApplication(before, type, CpToUtf8(id)), FileMode(file, 0644));
        if (lbProcess.Selected()) {
            lbProcess.Items.Insert(lbProcess.ItemIndex, "DEFAULTAPP(" + file + "|" + type + "|" + id + ")");
            ++lbProcess.ItemIndex;
        }
    }
    RunDesktopTools();
}

void TInstallEngine::RunDesktopTools() {
    const std::string data = IncludeTrailingPathDelimiter(SlashPath(DataFolder));
    const struct {
        const char* folder;
        const char* tool;
    } tools[] = {{"mime", "update-mime-database"}, {"applications", "update-desktop-database"}};
    for (const auto& t : tools) {
        const std::string folder = data + t.folder;
        const QString exe = QStandardPaths::findExecutable(QString::fromLatin1(t.tool));
        if (exe.isEmpty() || !DirectoryExists(folder)) continue;
        if (!FToolBefore.count(folder)) {
            // What the tool may rewrite is kept, so the roll-back puts it back as it was.
            std::set<std::string> before;
            std::error_code ec;
            for (auto i = fs::recursive_directory_iterator(CpToUtf8(folder), ec);
                 !ec && i != fs::recursive_directory_iterator(); i.increment(ec)) {
                const std::string p = Utf8ToCp(i->path().string());
                before.insert(p);
                const bool generated = std::string(t.folder) == "mime"
                                           ? p.rfind(folder + "/packages/", 0) != 0
                                           : ExtractFileName(p) == "mimeinfo.cache";
                if (generated && i->is_regular_file(ec) && !i->is_symlink(ec)) RememberFile(p);
            }
            FToolBefore[folder] = before;
        }
        QProcess process;
        process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        process.start(exe, {QString::fromStdString(CpToUtf8(folder))});
        if (process.waitForStarted(30000)) process.waitForFinished(120000);
    }
}
