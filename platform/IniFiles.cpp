// INI files read and written with the private-profile rules.
#include "IniFiles.h"

#include "CodePage.h"
#include "Files.h"
#include "Streams.h"
#include "SysUtils.h"

#include <cerrno>
#include <cstring>

#include <sys/stat.h>
#include <unistd.h>

namespace {
std::string Unquote(const std::string& v) {
    if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front())
        return v.substr(1, v.size() - 2);
    return v;
}
} // namespace

TIniFile::TIniFile(const std::string& fileName) : FFileName(fileName) {}

TIniFile::Stamp TIniFile::StampOf(const std::string& fileName) {
    struct stat st {};
    Stamp now;
    if (::stat(CpToUtf8(fileName).c_str(), &st) == 0 && !S_ISDIR(st.st_mode))
        now = {int64_t(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec, st.st_size,
               int64_t(st.st_ino)};
    return now;
}

void TIniFile::Load() {
    // Within an update the lines held here are the file's newest state.
    if (FUpdating > 0 && FLoaded) return;
    FLoaded = true;
    const Stamp now = StampOf(FFileName);
    if (now == FStamp && now.Size >= 0) return;
    FStamp = now;
    FLines.clear();
    if (now.Size < 0) return;
    std::string text;
    try {
        TMemoryStream m;
        m.LoadFromFile(FFileName);
        text.assign(reinterpret_cast<const char*>(m.Memory()), size_t(m.Size()));
    } catch (const Exception&) {
        FStamp = Stamp();
        return;
    }
    FEol = text.find("\r\n") != std::string::npos || text.find('\n') == std::string::npos ? "\r\n"
                                                                                          : "\n";
    TStringList lines;
    lines.SetText(text);
    for (int i = 0; i < lines.Count(); ++i) {
        Line l;
        l.Text = lines[i];
        const std::string t = Trim(l.Text);
        if (!t.empty() && t[0] == '[') {
            const size_t close = t.find(']');
            l.Kind = 1;
            l.Name = Trim(t.substr(1, close == std::string::npos ? std::string::npos : close - 1));
        } else if (!t.empty() && t[0] != ';') {
            const size_t eq = t.find('=');
            if (eq != std::string::npos) {
                l.Kind = 2;
                l.Name = Trim(t.substr(0, eq));
            }
        }
        FLines.push_back(std::move(l));
    }
}

void TIniFile::Save() {
    if (FUpdating > 0) {
        FUpdateChanged = true;
        return;
    }
    std::string text;
    size_t size = 0;
    for (const Line& l : FLines)
        size += l.Text.size() + FEol.size();
    text.reserve(size);
    for (const Line& l : FLines)
        text.append(l.Text).append(FEol);
    const std::string part = FFileName + ".new";
    std::string reason;
    try {
        {
            TFileStream f(part, fmCreate);
            f.WriteBuffer(text.data(), int64_t(text.size()));
            if (!f.Flush()) reason = std::strerror(errno);
        }
        if (reason.empty()) {
            // Keep the permissions of the file replaced.
            struct stat st {};
            if (::stat(CpToUtf8(FFileName).c_str(), &st) == 0)
                ::chmod(CpToUtf8(part).c_str(), st.st_mode & 07777);
            if (!RenameFile(part, FFileName)) reason = std::strerror(errno);
        }
    } catch (const Exception& e) {
        reason = e.what();
    }
    if (!reason.empty()) {
        DeleteFile(part);
        FStamp = Stamp();
        throw EIniFileError("Unable to write to " + FFileName + ": " + reason);
    }
    // The lines held are what the file now holds.
    FStamp = StampOf(FFileName);
}

void TIniFile::BeginUpdate() {
    if (FUpdating++ == 0) {
        FUpdateChanged = false;
        FLoaded = false;
        Load();
    }
}

void TIniFile::EndUpdate() {
    if (FUpdating <= 0 || --FUpdating > 0 || !FUpdateChanged) return;
    FUpdateChanged = false;
    Save();
}

namespace {
// A text that stays on its line and keeps its ends.
bool Trimmed(const std::string& s) {
    return s.find_first_of(std::string("\r\n\0", 3)) == std::string::npos && Trim(s) == s;
}
} // namespace

bool TIniFile::CanHoldSection(const std::string& name) {
    return !name.empty() && Trimmed(name) && name.find(']') == std::string::npos;
}

bool TIniFile::CanHoldKey(const std::string& key) {
    return !key.empty() && Trimmed(key) && key.find('=') == std::string::npos && key[0] != '[' &&
           key[0] != ';';
}

bool TIniFile::CanHoldValue(const std::string& value) {
    return Trimmed(value) && Unquote(value) == value;
}

bool TIniFile::FindSection(const std::string& section, size_t& header, size_t& end) const {
    const std::string name = Trim(section);
    for (size_t i = 0; i < FLines.size(); ++i) {
        if (FLines[i].Kind != 1 || !AnsiSameText(FLines[i].Name, name)) continue;
        header = i;
        end = i + 1;
        while (end < FLines.size() && FLines[end].Kind != 1)
            ++end;
        return true;
    }
    return false;
}

int TIniFile::FindKey(size_t header, size_t end, const std::string& key) const {
    const std::string name = Trim(key);
    for (size_t i = header + 1; i < end; ++i)
        if (FLines[i].Kind == 2 && AnsiSameText(FLines[i].Name, name)) return int(i);
    return -1;
}

std::string TIniFile::ReadString(const std::string& section, const std::string& key,
                                 const std::string& def) {
    Load();
    size_t h, e;
    if (!FindSection(section, h, e)) return def;
    const int i = FindKey(h, e, key);
    if (i < 0) return def;
    const std::string& t = FLines[size_t(i)].Text;
    return Unquote(Trim(t.substr(t.find('=') + 1)));
}

int TIniFile::ReadInteger(const std::string& section, const std::string& key, int def) {
    return StrToIntDef(ReadString(section, key, ""), def);
}

bool TIniFile::ReadBool(const std::string& section, const std::string& key, bool def) {
    return ReadInteger(section, key, def ? 1 : 0) != 0;
}

void TIniFile::WriteString(const std::string& section, const std::string& key,
                           const std::string& value) {
    Load();
    const std::string k = Trim(key);
    Line line{k + "=" + value, 2, k};
    size_t h, e;
    if (!FindSection(section, h, e)) {
        if (!FLines.empty() && !Trim(FLines.back().Text).empty()) FLines.push_back(Line{});
        FLines.push_back(Line{"[" + Trim(section) + "]", 1, Trim(section)});
        FLines.push_back(line);
    } else if (int i = FindKey(h, e, k); i >= 0) {
        FLines[size_t(i)] = line;
    } else {
        size_t at = e;
        while (at > h + 1 && Trim(FLines[at - 1].Text).empty())
            --at;
        FLines.insert(FLines.begin() + long(at), line);
    }
    Save();
}

void TIniFile::WriteInteger(const std::string& section, const std::string& key, int value) {
    WriteString(section, key, IntToStr(value));
}

void TIniFile::WriteBool(const std::string& section, const std::string& key, bool value) {
    WriteString(section, key, value ? "1" : "0");
}

bool TIniFile::SectionExists(const std::string& section) {
    Load();
    size_t h, e;
    return FindSection(section, h, e);
}

bool TIniFile::ValueExists(const std::string& section, const std::string& key) {
    Load();
    size_t h, e;
    return FindSection(section, h, e) && FindKey(h, e, key) >= 0;
}

void TIniFile::ReadSection(const std::string& section, TStringList& keys) {
    Load();
    keys.Clear();
    size_t h, e;
    if (!FindSection(section, h, e)) return;
    for (size_t i = h + 1; i < e; ++i)
        if (FLines[i].Kind == 2) keys.Add(FLines[i].Name);
}

void TIniFile::ReadSections(TStringList& sections) {
    Load();
    sections.Clear();
    for (const Line& l : FLines)
        if (l.Kind == 1) sections.Add(l.Name);
}

void TIniFile::ReadSectionValues(const std::string& section, TStringList& lines) {
    Load();
    lines.Clear();
    size_t h, e;
    if (!FindSection(section, h, e)) return;
    for (size_t i = h + 1; i < e; ++i) {
        if (FLines[i].Kind != 2) continue;
        const std::string& t = FLines[i].Text;
        lines.Add(FLines[i].Name + "=" + Unquote(Trim(t.substr(t.find('=') + 1))));
    }
}

void TIniFile::EraseSection(const std::string& section) {
    Load();
    size_t h, e;
    bool changed = false;
    while (FindSection(section, h, e)) {
        FLines.erase(FLines.begin() + long(h), FLines.begin() + long(e));
        changed = true;
    }
    if (changed) Save();
}

void TIniFile::DeleteKey(const std::string& section, const std::string& key) {
    Load();
    size_t h, e;
    if (!FindSection(section, h, e)) return;
    const int i = FindKey(h, e, key);
    if (i < 0) return;
    FLines.erase(FLines.begin() + i);
    Save();
}

void TIniFile::CreateSection(const std::string& section) {
    Load();
    size_t h, e;
    if (FindSection(section, h, e)) return;
    if (!FLines.empty() && !Trim(FLines.back().Text).empty()) FLines.push_back(Line{});
    FLines.push_back(Line{"[" + Trim(section) + "]", 1, Trim(section)});
    Save();
}
