// INI files read and written with the private-profile rules.
#include "IniFiles.h"

#include "CodePage.h"
#include "Files.h"
#include "Streams.h"
#include "SysUtils.h"

#include <cerrno>
#include <cstring>
#include <string_view>
#include <chrono>
#include <map>
#include <set>
#include <mutex>
#include <thread>

#include <fcntl.h>
#include <sys/file.h>

#include <sys/stat.h>
#include <unistd.h>

namespace {
std::string_view Unquote(std::string_view v) {
    if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front())
        return v.substr(1, v.size() - 2);
    return v;
}

// Trim without a copy: blanks are the characters up to the space.
std::string_view TrimView(std::string_view s) {
    while (!s.empty() && (unsigned char)s.front() <= ' ')
        s.remove_prefix(1);
    while (!s.empty() && (unsigned char)s.back() <= ' ')
        s.remove_suffix(1);
    return s;
}

// A name as names compare: in upper case.
std::string Fold(std::string_view name) {
    std::string r(name);
    for (char& c : r)
        c = AnsiUpperChar(c);
    return r;
}

// The value of a key line, as it reads.
std::string_view ValueOf(const std::string& text) {
    return Unquote(TrimView(std::string_view(text).substr(text.find('=') + 1)));
}
} // namespace

TIniFile::TIniFile(const std::string& fileName) : FFileName(fileName) {}

TIniFile::Line::Line(std::string text, int kind, const std::string& name)
    : Text(std::move(text)), Kind(kind), Folded(Fold(name)) {}

std::string TIniFile::NameOf(const Line& line) {
    const std::string_view text = line.Text;
    if (line.Kind == 2) return std::string(TrimView(text.substr(0, text.find('='))));
    if (line.Kind != 1) return {};
    const std::string_view t = TrimView(text);
    return std::string(TrimView(t.substr(1, t.find(']') - 1)));
}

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
    LinesMoved();
    FTooLarge = false;
    if (now.Size < 0) return;
    std::string text;
    if (now.Size <= MaxTextFileSize) {
        try {
            TMemoryStream m;
            m.LoadFromFile(FFileName);
            text.assign(reinterpret_cast<const char*>(m.Memory()), size_t(m.Size()));
        } catch (const Exception&) {
            FStamp = Stamp();
            return;
        }
    }
    if (now.Size > MaxTextFileSize || !TextWithinBounds(text.data(), int64_t(text.size()))) {
        FTooLarge = true;
        NoteOversizedTextFile(FFileName);
        return;
    }
    FEol = text.find("\r\n") != std::string::npos || text.find('\n') == std::string::npos ? "\r\n"
                                                                                          : "\n";
    // Lines end at CR, LF or CR LF; a break at the end opens no line.
    for (size_t start = 0; start < text.size();) {
        size_t stop = text.find_first_of("\r\n", start);
        if (stop == std::string::npos) stop = text.size();
        Line l;
        l.Text.assign(text, start, stop - start);
        const std::string_view t = TrimView(l.Text);
        if (!t.empty() && t[0] == '[')
            l.Kind = 1;
        else if (!t.empty() && t[0] != ';' && t.find('=') != std::string_view::npos)
            l.Kind = 2;
        if (l.Kind != 0) l.Folded = Fold(NameOf(l));
        FLines.push_back(std::move(l));
        start =
            stop + (stop + 1 < text.size() && text[stop] == '\r' && text[stop + 1] == '\n' ? 2 : 1);
    }
}

bool TIniFile::TooLarge() {
    Load();
    return FTooLarge;
}

namespace {
// The locks this process holds on folders, by folder: one system lock per folder, however many
// files of it are written at once, so that the process never waits for itself.
struct THeldLock {
    int Fd = -1;
    int Count = 0;
};
std::mutex FolderLocksLock;
std::map<std::string, THeldLock> FolderLocks;
// Folders whose lock another process kept past the wait: anyone who may read a folder may lock
// it, so a lock held that long is no save's, and later saves there do not wait for it again.
std::set<std::string> FolderLocksPassed;

// How long a save waits for another program's save of a file of the same folder: far longer
// than a save takes.
constexpr auto LockWait = std::chrono::seconds(5);
} // namespace

TFolderLock::TFolderLock(const std::string& folder) : FFolder(CpToUtf8(folder)) {
    if (FFolder.empty()) FFolder = ".";
    std::lock_guard<std::mutex> guard(FolderLocksLock);
    THeldLock& held = FolderLocks[FFolder];
    if (held.Count++ > 0) return;
    held.Fd = ::open(FFolder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // A folder that cannot be opened cannot be written in either: the write says why.
    if (held.Fd < 0) return;
    const bool passed = FolderLocksPassed.count(FFolder) > 0;
    const auto deadline =
        std::chrono::steady_clock::now() + (passed ? decltype(LockWait)(0) : LockWait);
    while (::flock(held.Fd, LOCK_EX | LOCK_NB) != 0) {
        if ((errno != EWOULDBLOCK && errno != EINTR) ||
            std::chrono::steady_clock::now() >= deadline) {
            // A folder without locks, or one whose lock is kept by what is no save, is written
            // unlocked, as every folder was.
            if (errno == EWOULDBLOCK) FolderLocksPassed.insert(FFolder);
            ::close(held.Fd);
            FolderLocks.erase(FFolder);
            FFolder.clear();
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    FolderLocksPassed.erase(FFolder);
}

TFolderLock::~TFolderLock() {
    if (FFolder.empty()) return;
    std::lock_guard<std::mutex> guard(FolderLocksLock);
    const auto it = FolderLocks.find(FFolder);
    if (it == FolderLocks.end() || --it->second.Count > 0) return;
    if (it->second.Fd >= 0) ::close(it->second.Fd); // closing lets the lock go
    FolderLocks.erase(it);
}

void TIniFile::Save() {
    if (FTooLarge) {
        // What this write changed is dropped with the lines held: the next read reads the
        // file again.
        FStamp = Stamp();
        throw EIniFileError(ETextFileTooLarge(FFileName).what());
    }
    FUpdateChanged = true;
}

void TIniFile::WriteFile() {
    std::string text;
    size_t size = 0;
    for (const Line& l : FLines)
        size += l.Text.size() + FEol.size();
    text.reserve(size);
    for (const Line& l : FLines)
        text.append(l.Text).append(FEol);
    // A temporary file of this save's own, put in the file's place whole: two programs saving
    // at once never write into one file, and a killed save leaves the file as it was.
    TLangText reason;
    bool failed = false;
    try {
        TReplaceFileStream f(FFileName);
        const auto n = int64_t(text.size());
        if (f.Write(text.data(), n) != n) {
            failed = true;
            reason = SystemErrorText(f.WriteErrno() ? f.WriteErrno() : ENOSPC);
        } else {
            f.Commit();
        }
    } catch (const Exception& e) {
        failed = true;
        reason = e.Text();
    }
    if (failed) {
        FStamp = Stamp();
        throw EIniFileError(TLangText("511a", "Unable to write to %s: %s", {FFileName, reason}),
                            reason);
    }
    // The lines held are what the file now holds.
    FStamp = StampOf(FFileName);
}

void TIniFile::BeginUpdate() {
    if (FUpdating > 0) {
        ++FUpdating;
        return;
    }
    // Another program's save of the file ends before this one reads it, and none begins
    // until this one has written it: no change of either is lost.
    FLock = std::make_unique<TFolderLock>(ExtractFileDir(FFileName));
    FUpdating = 1;
    FUpdateChanged = false;
    FLoaded = false;
    try {
        Load();
    } catch (...) {
        DropUpdate();
        throw;
    }
}

void TIniFile::EndUpdate() {
    if (FUpdating <= 0 || --FUpdating > 0) return;
    const std::unique_ptr<TFolderLock> lock = std::move(FLock);
    if (!FUpdateChanged) return;
    FUpdateChanged = false;
    WriteFile();
}

void TIniFile::DropUpdate() {
    if (FUpdating <= 0 || --FUpdating > 0) return;
    FLock.reset();
    if (FUpdateChanged) FStamp = Stamp(); // the lines held are not the file's
    FUpdateChanged = false;
}

template <class F> void TIniFile::Change(F&& change) {
    BeginUpdate();
    try {
        change();
    } catch (...) {
        DropUpdate();
        throw;
    }
    EndUpdate();
}

namespace {
// A text that stays on its line and keeps its ends.
bool Trimmed(const std::string& s) {
    for (const char c : s)
        if (c == '\r' || c == '\n' || c == '\0') return false;
    return TrimView(s).size() == s.size();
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
    return Trimmed(value) && Unquote(value) == std::string_view(value);
}

bool TIniFile::FindSection(const std::string& section, size_t& header, size_t& end) const {
    const std::string name = Fold(TrimView(section));
    // Writes come in runs to one section: the one found last is known until lines move.
    if (FLastSection < FLines.size() && FLastName == name) {
        header = FLastSection;
        end = FLastEnd;
        return true;
    }
    size_t i = 0;
    while (i < FLines.size() && (FLines[i].Kind != 1 || FLines[i].Folded != name))
        ++i;
    if (i == FLines.size()) return false;
    header = i;
    end = i + 1;
    while (end < FLines.size() && FLines[end].Kind != 1)
        ++end;
    FLastSection = header;
    FLastEnd = end;
    FLastName = name;
    FLastKeysMade = false;
    return true;
}

void TIniFile::LinesMoved() {
    FLastSection = std::string::npos;
    FLastKeysMade = false;
}

int TIniFile::FindKey(size_t header, size_t end, const std::string& key) const {
    return FindFoldedKey(header, end, Fold(TrimView(key)));
}

int TIniFile::FindFoldedKey(size_t header, size_t end, const std::string& name) const {
    if (header == FLastSection) {
        if (!FLastKeysMade) {
            FLastKeys.clear();
            for (size_t i = header + 1; i < end; ++i)
                if (FLines[i].Kind == 2) FLastKeys.emplace(FLines[i].Folded, i); // the first
            FLastKeysMade = true;
        }
        const auto it = FLastKeys.find(name);
        return it == FLastKeys.end() ? -1 : int(it->second);
    }
    for (size_t i = header + 1; i < end; ++i)
        if (FLines[i].Kind == 2 && FLines[i].Folded == name) return int(i);
    return -1;
}

std::string TIniFile::ReadString(const std::string& section, const std::string& key,
                                 const std::string& def) {
    Load();
    size_t h, e;
    if (!FindSection(section, h, e)) return def;
    const int i = FindKey(h, e, key);
    if (i < 0) return def;
    return std::string(ValueOf(FLines[size_t(i)].Text));
}

int TIniFile::ReadInteger(const std::string& section, const std::string& key, int def) {
    return StrToIntDef(ReadString(section, key, ""), def);
}

bool TIniFile::ReadBool(const std::string& section, const std::string& key, bool def) {
    return ReadInteger(section, key, def ? 1 : 0) != 0;
}

void TIniFile::WriteString(const std::string& section, const std::string& key,
                           const std::string& value) {
    Change([&] {
        Load();
        const std::string k(TrimView(key));
        Line line{k + "=" + value, 2, k};
        size_t h, e;
        if (!FindSection(section, h, e)) {
            LinesMoved();
            if (!FLines.empty() && !TrimView(FLines.back().Text).empty()) FLines.push_back(Line{});
            FLines.push_back(Line{"[" + Trim(section) + "]", 1, Trim(section)});
            FLines.push_back(std::move(line));
        } else if (int i = FindFoldedKey(h, e, line.Folded); i >= 0) {
            FLines[size_t(i)] = std::move(line);
        } else {
            size_t at = e;
            while (at > h + 1 && TrimView(FLines[at - 1].Text).empty())
                --at;
            if (at < FLines.size()) {
                LinesMoved();
                FLines.insert(FLines.begin() + long(at), std::move(line));
            } else {
                // A new last line of the last section moves nothing.
                if (FLastKeysMade) FLastKeys.emplace(line.Folded, at);
                FLines.push_back(std::move(line));
                ++FLastEnd;
            }
        }
        Save();
    });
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
        if (FLines[i].Kind == 2) keys.Add(NameOf(FLines[i]));
}

void TIniFile::ReadSections(TStringList& sections) {
    Load();
    sections.Clear();
    for (const Line& l : FLines)
        if (l.Kind == 1) sections.Add(NameOf(l));
}

void TIniFile::ReadSectionValues(const std::string& section, TStringList& lines) {
    Load();
    lines.Clear();
    size_t h, e;
    if (!FindSection(section, h, e)) return;
    for (size_t i = h + 1; i < e; ++i) {
        if (FLines[i].Kind != 2) continue;
        const std::string_view t = FLines[i].Text;
        const std::string_view key = TrimView(t.substr(0, t.find('='))),
                               value = ValueOf(FLines[i].Text);
        std::string line;
        line.reserve(key.size() + 1 + value.size());
        line.append(key).append(1, '=').append(value);
        lines.Add(line);
    }
}

void TIniFile::EraseSection(const std::string& section) {
    Change([&] {
        Load();
        size_t h, e;
        bool changed = false;
        while (FindSection(section, h, e)) {
            FLines.erase(FLines.begin() + long(h), FLines.begin() + long(e));
            LinesMoved();
            changed = true;
        }
        if (changed) Save();
    });
}

void TIniFile::DeleteKey(const std::string& section, const std::string& key) {
    Change([&] {
        Load();
        size_t h, e;
        if (!FindSection(section, h, e)) return;
        const int i = FindKey(h, e, key);
        if (i < 0) return;
        FLines.erase(FLines.begin() + i);
        LinesMoved();
        Save();
    });
}

void TIniFile::CreateSection(const std::string& section) {
    Change([&] {
        Load();
        size_t h, e;
        if (FindSection(section, h, e)) return;
        LinesMoved();
        if (!FLines.empty() && !Trim(FLines.back().Text).empty()) FLines.push_back(Line{});
        FLines.push_back(Line{"[" + Trim(section) + "]", 1, Trim(section)});
        Save();
    });
}

void RemoveUnfinishedIniSaves(const std::string& folder) {
    try {
        // A save running now holds the lock; what is left once it is had is no save's.
        TFolderLock lock(folder);
        for (const TSearchRec& r : FindFiles(folder, "*.new")) {
            const std::string upper = UpperCase(r.Name);
            const auto endsWith = [&upper](const char* end) {
                const size_t n = std::strlen(end);
                return upper.size() > n && upper.compare(upper.size() - n, n, end) == 0;
            };
            if (r.IsFile && (endsWith(".LNG.NEW") || endsWith(".INI.NEW")))
                DeleteFile(IncludeTrailingPathDelimiter(folder) + r.Name);
        }
    } catch (const Exception&) {
        // Left for the next start.
    }
}
