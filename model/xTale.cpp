// The tale model: environment, document, tale file, canvas, edit modes, sounds, catalogue and printing.
#include "xTale.h"

#include "BZip2.h"
#include "BmpFile.h"
#include "CodePage.h"
#include "F_Collect_Std.h"
#include "Files.h"
#include "JpegFile.h"
#include "F_DrawRotatedText.h"
#include "F_bmp32Fx.h"
#include "MediaPlayer.h"
#include "PictureFormats.h"
#include "UiLanguage.h"
#include "pngImage32.h"
#include "SubStr.h"
#include "SysUtils.h"
#include "System.h"
#include "utils_GENERAL.h"

#include <QFontMetrics>
#include <QPainter>
#include <QPrinter>
#include <QGuiApplication>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cmath>
#include <cstring>
#include <limits>
#include <list>
#include <map>
#include <mutex>
#include <stdexcept>
#include <system_error>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <unordered_map>
#include <utility>

// ---- Names in folders -----------------------------------------------------------------------

namespace {
// The names of the folders the tale looks pictures and sounds up in, by their upper-case form,
// from one listing of each kept up to date by the system's notices of every change there
// (inotify): a name missing in its exact case is looked for among them without listing the
// folder again, so that a page of many figures, or a catalogue of many items, costs one listing
// of a folder rather than one for each name. Where notices cannot be had, each look-up lists the
// folder as FindNoCase does.
class TFolderNames {
  public:
    ~TFolderNames() {
        if (FFd >= 0) ::close(FFd);
    }

    std::string Find(const std::string& folder, const std::string& name) {
        if (folder.empty()) return FindNoCase(folder, name);
        const std::string dir = IncludeTrailingPathDelimiter(folder);
        const std::string exact = dir + name;
        struct stat st {};
        if (::stat(CpToUtf8(exact).c_str(), &st) == 0) return exact;
        std::lock_guard<std::mutex> lock(FLock);
        TFolder* f = Watched(dir);
        if (!f) return FindNoCase(folder, name);
        const auto it = f->Names.find(AnsiUpperCase(name));
        return it == f->Names.end() || it->second.empty() ? exact : dir + it->second.front();
    }

  private:
    struct TFolder {
        std::string Dir;
        int Wd = -1;
        bool Listed = false;
        std::unordered_map<std::string, std::vector<std::string>> Names;
        // The folder the name led to when it was watched: the notices follow that folder, not
        // the name, which a renamed parent or a switched link may give to another one.
        dev_t Dev = 0;
        ino_t Ino = 0;
    };
    static constexpr size_t MaxFolders = 8;

    // The folder's names, up to date; none when the folder cannot be watched.
    TFolder* Watched(const std::string& dir) {
        if (FFd < 0 && !FFailed) {
            FFd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
            FFailed = FFd < 0;
        }
        if (FFd < 0) return nullptr;
        Drain();
        struct stat now {};
        if (::stat(CpToUtf8(dir).c_str(), &now) != 0 || !S_ISDIR(now.st_mode)) return nullptr;
        auto it = std::find_if(FFolders.begin(), FFolders.end(),
                               [&dir](const TFolder& f) { return f.Dir == dir; });
        // The name now leads to another folder: the one watched is no longer this one.
        if (it != FFolders.end() && (it->Dev != now.st_dev || it->Ino != now.st_ino)) {
            Forget(it);
            it = FFolders.end();
        }
        if (it == FFolders.end()) {
            if (FFolders.size() >= MaxFolders) {
                ::inotify_rm_watch(FFd, FFolders.front().Wd);
                FFolders.erase(FFolders.begin());
            }
            // Watched first, then listed: no change after the listing goes unnoticed.
            const int wd = ::inotify_add_watch(FFd, CpToUtf8(dir).c_str(),
                                               IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO |
                                                   IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR);
            if (wd < 0) return nullptr;
            // The same folder under another name shares its watch.
            for (auto o = FFolders.begin(); o != FFolders.end(); ++o)
                if (o->Wd == wd) {
                    FFolders.erase(o);
                    break;
                }
            // Taken again after the watch: a folder that took the name in between is found
            // out at the next look-up.
            FFolders.push_back({dir, wd, false, {}, now.st_dev, now.st_ino});
            it = FFolders.end() - 1;
            struct stat watched {};
            if (::stat(CpToUtf8(dir).c_str(), &watched) != 0 || watched.st_dev != now.st_dev ||
                watched.st_ino != now.st_ino) {
                Forget(it);
                return nullptr;
            }
        }
        if (!it->Listed) {
            it->Names.clear();
            for (const TSearchRec& r : FindFiles(dir))
                it->Names[AnsiUpperCase(r.Name)].push_back(r.Name);
            it->Listed = true;
        }
        return &*it;
    }

    // Drops a folder's watch and names.
    void Forget(std::vector<TFolder>::iterator f) {
        ::inotify_rm_watch(FFd, f->Wd);
        FFolders.erase(f);
    }

    // Takes in every notice waiting: names come and go; a folder gone, moved or past what the
    // notices could tell is listed again.
    void Drain() {
        alignas(inotify_event) char buffer[16384];
        for (;;) {
            const ssize_t n = ::read(FFd, buffer, sizeof buffer);
            if (n <= 0) return;
            for (ssize_t at = 0; at < n;) {
                const auto* e = reinterpret_cast<const inotify_event*>(buffer + at);
                at += ssize_t(sizeof(inotify_event) + e->len);
                if (e->mask & IN_Q_OVERFLOW) {
                    for (TFolder& f : FFolders)
                        f.Listed = false;
                    continue;
                }
                auto f = std::find_if(FFolders.begin(), FFolders.end(),
                                      [e](const TFolder& x) { return x.Wd == e->wd; });
                if (f == FFolders.end()) continue;
                if (e->mask & (IN_IGNORED | IN_DELETE_SELF | IN_MOVE_SELF)) {
                    if (!(e->mask & IN_IGNORED)) ::inotify_rm_watch(FFd, f->Wd);
                    FFolders.erase(f);
                    continue;
                }
                if (!f->Listed || e->len == 0) continue;
                const std::string name = Utf8ToCp(e->name);
                std::vector<std::string>& same = f->Names[AnsiUpperCase(name)];
                const auto known = std::find(same.begin(), same.end(), name);
                if (e->mask & (IN_CREATE | IN_MOVED_TO)) {
                    if (known == same.end()) same.push_back(name);
                } else if (known != same.end()) {
                    same.erase(known);
                }
            }
        }
    }

    std::mutex FLock;
    int FFd = -1;
    bool FFailed = false;
    std::vector<TFolder> FFolders;
};

TFolderNames FolderNames;

// The entry of Folder named Name as FindNoCase finds it, through the names kept of the folder.
std::string FindInFolder(const std::string& folder, const std::string& name) {
    return FolderNames.Find(folder, name);
}
} // namespace

// ---- Environment ----------------------------------------------------------------------------

std::string TempFolder;
std::string ProgramFolder;
std::string SystemFolder;
std::string BackgroundFolder;
std::string FigureFolder;
std::string SoundFolder;
std::string TaleFolder;
std::string LanguageCode;
std::string ComputerName = GetComputerNameStr();
std::string UserName = GetUserNameStr();
TStringList LangStrings = [] {
    TStringList l;
    l.SetSorted(true);
    return l;
}();

std::string GetSpecialFolder(int csidl) { return ShellFolderPath(csidl); }

std::string ExpandIniVariables(const std::string& value) {
    std::string r = ReplaceText(value, "%COMPUTER%", ComputerName, true);
    r = ReplaceText(r, "%USER%", UserName, true);
    r = ReplaceText(r, "%PERSONAL%", GetSpecialFolder(CSIDL_PERSONAL) + "/Vimbra", false);
    r = ReplaceText(r, "%COMMON_DOCUMENTS%", GetSpecialFolder(CSIDL_COMMON_DOCUMENTS) + "/Vimbra",
                    false);
    return r;
}

std::string IniValueAsWritten(TIniFile& ini, const std::string& key, const std::string& def) {
    const std::string sections[] = {ComputerName + "." + UserName, ComputerName + ".*",
                                    "*." + UserName, "general"};
    for (const std::string& s : sections) {
        std::string value = ini.ReadString(s, key, "");
        if (!value.empty()) return value;
    }
    return def;
}

std::string GetIniValue(TIniFile& ini, const std::string& key, const std::string& def) {
    return ExpandIniVariables(IniValueAsWritten(ini, key, def));
}

std::string WorkingFolder(const std::string& setting, const std::string& name) {
    std::string folder = SlashPath(ExpandIniVariables(setting));
    // A relative folder lies below the program folder; a one-character one is kept as it is.
    if (IsRelativePath(folder) && folder.size() > 1) folder = ProgramFolder + folder;
    if (!folder.empty()) return IncludeTrailingPathDelimiter(folder);
    // None set: the folder of that name beside the program folder.
    return ExtractFilePath(ExcludeTrailingPathDelimiter(ProgramFolder)) + name + "/";
}

bool WorkFolderNameUnsafe(const std::string& folder) {
    std::string missing = ExcludeTrailingPathDelimiter(folder);
    while (!missing.empty() && !DirectoryExists(missing + "/")) {
        const size_t slash = missing.rfind('/');
        if (missing.find('%', slash == std::string::npos ? 0 : slash) != std::string::npos)
            return true;
        if (slash == std::string::npos) break;
        missing.resize(slash);
    }
    return false;
}

bool ForceWorkFolder(const std::string& folder) {
    return !folder.empty() && !WorkFolderNameUnsafe(folder) && ForceDirectories(folder);
}

bool ForceTempFolder() {
    if (TempFolder.empty()) return false;
    if (ForcePrivateFolder(TempFolder)) return true;
    const std::string fresh = MakeUniqueFolder(ExcludeTrailingPathDelimiter(TempFolder) + "-");
    if (fresh.empty()) return false;
    TempFolder = fresh;
    return true;
}

std::string ProcessWorkFolderName(int64_t pid) {
    return IntToStr(pid) + "-" + std::to_string(ProcessStartTime(pid));
}

namespace {

// "<pid>-<start time>", also with the "-" and the letters of a unique name after it: the
// process a work folder belongs to; false for a name no program of ours gives.
bool WorkFolderOwner(const std::string& name, int64_t& pid, uint64_t& started) {
    const size_t dash = name.find('-');
    if (dash == 0 || dash == std::string::npos) return false;
    size_t end = dash + 1;
    while (end < name.size() && name[end] >= '0' && name[end] <= '9')
        ++end;
    if (end == dash + 1 || (end < name.size() && name[end] != '-')) return false;
    for (size_t i = 0; i < dash; ++i)
        if (name[i] < '0' || name[i] > '9') return false;
    if (dash > 10 || end - dash - 1 > 20) return false;
    pid = std::stoll(name.substr(0, dash));
    started = std::stoull(name.substr(dash + 1, end - dash - 1));
    return true;
}

} // namespace

void RemoveStaleWorkFolders(const std::string& root) {
    // Without the system's process list every folder would look abandoned.
    if (ProcessStartTime(::getpid()) == 0) return;
    for (const TSearchRec& r : FindFiles(root, "*")) {
        int64_t pid = 0;
        uint64_t started = 0;
        if (!r.IsFolder || !WorkFolderOwner(r.Name, pid, started)) continue;
        const uint64_t now = ProcessStartTime(pid);
        if (now != 0 && now == started) continue;
        struct stat st {};
        const std::string path = root + r.Name;
        // Only this user's own folders; a link is not a work folder.
        if (::lstat(CpToUtf8(path).c_str(), &st) != 0 || !S_ISDIR(st.st_mode) ||
            st.st_uid != ::geteuid())
            continue;
        DeleteFolder(path + "/");
    }
}

void InitFolders(const std::string& iniFileName) {
    // The user's own folder in the temporary folder every user shares, and in it one work
    // folder per running program: a program that ends takes only its own with it, and the
    // folders of programs that ended without tidying up go at the next start.
    std::string root = GetTempFolder() + "VimbraTale-" + IntToStr(int64_t(::geteuid())) + "/";
    if (ForcePrivateFolder(root))
        RemoveStaleWorkFolders(root);
    else
        root = MakeUniqueFolder(ExcludeTrailingPathDelimiter(root) + "-");
    TempFolder = root.empty() ? std::string() : root + ProcessWorkFolderName(::getpid()) + "/";
    ForceTempFolder();
    ProgramFolder = ExtractFilePath(GetProgramFile());
    SystemFolder = ProgramFolder + "system/";

    TIniFile ini(iniFileName);
    struct {
        const char* key;
        const char* sub;
        const char* name;
        std::string* folder;
    } folders[] = {{"pathBackground", "background/", "Background", &BackgroundFolder},
                   {"pathFigure", "figure/", "Figure", &FigureFolder},
                   {"PathSound", "sound/", "Sound", &SoundFolder},
                   {"pathTale", "tale/", "Tale", &TaleFolder}};
    for (auto& f : folders)
        *f.folder = WorkingFolder(IniValueAsWritten(ini, f.key, ProgramFolder + f.sub), f.name);
    LanguageCode = GetIniValue(ini, "Language", "");
}

std::string GetLangText(const std::string& key, const std::string& def) {
    const auto isLine = [&key](int i) {
        const std::string& line = LangStrings[i];
        const size_t eq = line.find('=');
        return eq == key.size() && AnsiSameText(line.substr(0, eq), key);
    };
    // A key holding "=" names no line: no line's key ends where its "=" is.
    int i = 0;
    if (LangStrings.Sorted() && !LangStrings.LanguageOrder()) {
        // The lines of one key, "key=" and its text, stand together in the sorted table, the
        // one sorting first where "key=" itself would go: found by halving the table.
        LangStrings.Find(key + "=", i);
        if (i < LangStrings.Count() && !isLine(i)) i = LangStrings.Count();
    } else {
        while (i < LangStrings.Count() && !isLine(i))
            ++i;
    }
    std::string text = i < LangStrings.Count() ? GetField(LangStrings[i], 2, '=') : def;
    ReplaceChar(text, '|', '\r');
    return text;
}

std::string GetLangText(const TLangText& text) {
    const std::string fmt = text.Key.empty() ? text.English : GetLangText(text.Key, text.English);
    if (text.Args.empty()) return fmt;
    std::vector<std::string> args;
    args.reserve(text.Args.size());
    for (const TLangText& a : text.Args)
        args.push_back(GetLangText(a));
    return FormatArgs(fmt, args);
}

std::string ErrorText(const std::exception& e) {
    if (const auto* own = dynamic_cast<const Exception*>(&e)) return GetLangText(own->Text());
    return e.what();
}

void LoadLangFile(const std::string& lng) {
    LangStrings.Clear();
    if (!lng.empty()) {
        try {
            LangStrings.SetSorted(false);
            LangStrings.LoadBoundedFile(FindNoCase(SystemFolder, "VimbraTale_" + lng + ".lng"));
        } catch (const std::exception&) {
            LangStrings.Clear();
        }
        LangStrings.SetSorted(true);
    }
    // Qt's own texts follow the table's: without one every text is English. Sorted lists
    // follow the language.
    SetQtLanguage(LangStrings.Count() ? GetLangText("LNG", lng) : std::string(), SystemFolder);
    SetSortLanguage(lng);
}

// ---- Document -------------------------------------------------------------------------------

int32_t MaxPageId = 0;
int32_t MaxFigureId = 0;
int ThumbWidth = 59;
int ThumbHeight = 42;

namespace {
// The transformed pictures of the figures of the pages last shown, with their premultiplied
// forms, by everything they are made from: a page switch gives a figure shown before its
// picture back rather than transforming it again. The oldest go once together they pass 64 MB;
// a picture taken out is no longer kept (the layer showing it owns it).
class TFigurePictures {
public:
    // Of pictures kept under one key, the one kept last.
    bool Take(const TFigureKey& key, TLayerPicture& picture) {
        auto [it, end] = FIndex.equal_range(key);
        if (it == end) return false;
        it = std::prev(end);
        const auto entry = it->second;
        FIndex.erase(it);
        FBytes -= entry->Bytes;
        picture = std::move(entry->Picture);
        FEntries.erase(entry);
        return true;
    }
    // Keeps Picture; the pictures that no longer fit go to Spare, as memory to draw into.
    void Put(const TFigureKey& key, TLayerPicture&& picture, std::vector<TLayerPicture>& spare) {
        const int64_t bytes = picture.Bytes();
        if (bytes > MaxBytes) return;
        FEntries.push_front({key, std::move(picture), bytes});
        try {
            FIndex.emplace(key, FEntries.begin());
        } catch (...) {
            FEntries.pop_front();
            throw;
        }
        FBytes += bytes;
        while (FBytes > MaxBytes) {
            const auto last = std::prev(FEntries.end());
            for (auto [i, end] = FIndex.equal_range(last->Key); i != end; ++i)
                if (i->second == last) {
                    FIndex.erase(i);
                    break;
                }
            FBytes -= last->Bytes;
            try {
                last->Picture.Premultiplied.clear();
                spare.push_back(std::move(last->Picture));
            } catch (const std::bad_alloc&) {
            }
            FEntries.erase(last);
        }
    }
    void Clear() {
        FIndex.clear();
        FEntries.clear();
        FBytes = 0;
    }

private:
    static constexpr int64_t MaxBytes = 64 << 20;
    struct TEntry {
        TFigureKey Key;
        TLayerPicture Picture;
        int64_t Bytes;
    };
    std::list<TEntry> FEntries; // the last kept first
    std::multimap<TFigureKey, std::list<TEntry>::iterator> FIndex;
    int64_t FBytes = 0;
};
TFigurePictures FigurePictures;
} // namespace

TFigLibrary FigLibrary;
TStream* AttachedTale = nullptr;

TPageRec* TxPages::Add(int32_t id) {
    auto rec = std::make_unique<TPageRec>();
    rec->Id = id;
    rec->PageThumb.SetSize(ThumbWidth, ThumbHeight, 0xFFFFFFFF);
    FList.push_back(std::move(rec));
    if (id > MaxPageId) MaxPageId = id;
    return FList.back().get();
}

TPageRec* TxPages::Get(int index) const {
    return index >= 0 && index < Count() ? FList[size_t(index)].get() : nullptr;
}

void TxPages::Delete(int index) {
    if (index >= 0 && index < Count()) FList.erase(FList.begin() + index);
}

void TxPages::CopyPage(int source, int dest) {
    const TPageRec& s = *FList.at(size_t(source));
    TPageRec& d = *FList.at(size_t(dest));
    if (&s == &d) return;
    d.Content.Clear();
    d.Content.WriteBuffer(s.Content.Memory(), s.Content.Size());
    d.Content.SetPosition(0);
    d.PageThumb = s.PageThumb;
    d.FigureFiles.Assign(s.FigureFiles);
    d.SoundNames.Assign(s.SoundNames);
    d.BackWord = s.BackWord;
    d.BackFile = s.BackFile;
    d.SoundName = s.SoundName;
    d.SoundFlags = s.SoundFlags;
}

void TxPages::Clear() {
    FList.clear();
}

uint64_t TFigLibItem::NewStamp() {
    static uint64_t last = 0;
    return ++last;
}

void TFigLibrary::Clear() {
    FIndex.clear();
    FList.clear();
    FigurePictures.Clear();
}

TFigLibItem* TFigLibrary::Add(const std::string& name) {
    FList.push_back(std::make_unique<TFigLibItem>());
    TFigLibItem* item = FList.back().get();
    item->Name = name;
    FIndex.emplace(AnsiUpperCase(name), item);
    return item;
}

TFigLibItem* TFigLibrary::Find(const std::string& name) const {
    // AnsiSameText finds two names equal exactly when their upper-case forms are.
    const auto it = FIndex.find(AnsiUpperCase(name));
    return it == FIndex.end() ? nullptr : it->second;
}

void SplitSoundText(const std::string& s, TSoundFlags& flags, std::string& name) {
    // The flags are the hexadecimal number the first two characters make as they stand: a
    // blank or any other character there makes it no number, and the flags 0.
    const std::string digits = s.substr(0, 2);
    const bool hex = !digits.empty() && std::all_of(digits.begin(), digits.end(), [](char c) {
        return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    });
    flags = hex ? static_cast<TSoundFlags>(StrToInt("$" + digits) & 0xFF) : 0;
    name = s.size() > 2 ? s.substr(2, 255) : std::string();
}

void TFigure::Reset() {
    FId = 0;
    FAlias.clear();
    FFile.clear();
    FSound.clear();
    FBitmap = nullptr;
    FItem = nullptr;
    FX = FY = 0;
    FScale = 1.0;
    FFlipH = FFlipV = false;
    FAngle = 0;
    FSoundFlags = 0;
}

void TFigure::SaveToStream(TStream& stream) const {
    WriteTag(stream, "!PICT");
    WriteTagInt(stream, "ID___", FId);
    WriteTagStr(stream, "FILE_", FFile);
    if (!FAlias.empty()) WriteTagStr(stream, "ALIAS", FAlias);
    if (FFlipH) WriteTagBool(stream, "FLIPH", true);
    if (FFlipV) WriteTagBool(stream, "FLIPV", true);
    const auto scale = static_cast<int32_t>(Round(FScale * 100));
    if (scale != 100) WriteTagInt(stream, "SCALE", scale);
    WriteTag(stream, "POSIT");
    WritePoint(stream, {FX, FY});
    const auto angle = static_cast<int32_t>(Round(FAngle * 100));
    if (angle != 0) WriteTagInt(stream, "ANGLE", angle);
    if (!FSound.empty()) WriteTagStr(stream, "SOUND", IntToHex(FSoundFlags, 2) + FSound);
}

void TFigure::LoadFromStream(TStream& stream) {
    ReadRecord(stream);
    LoadBitmap();
}

void TFigure::ReadRecord(TStream& stream) {
    Reset();
    while (stream.Position() < stream.Size()) {
        const int64_t at = stream.Position();
        const TTag tag = ReadTag(stream);
        int32_t n = 0;
        if (tag == "ID___") {
            ReadValue(stream, FId);
        } else if (tag == "ALIAS") {
            ReadStr(stream, FAlias);
        } else if (tag == "FILE_") {
            ReadStr(stream, FFile);
        } else if (tag == "FLIPH") {
            ReadBool(stream, FFlipH);
        } else if (tag == "FLIPV") {
            ReadBool(stream, FFlipV);
        } else if (tag == "SCALE") {
            ReadValue(stream, n);
            FScale = n / 100.0;
        } else if (tag == "ANGLE") {
            ReadValue(stream, n);
            FAngle = n / 100.0;
        } else if (tag == "POSIT") {
            TPoint p;
            ReadPoint(stream, p);
            FX = p.X;
            FY = p.Y;
        } else if (tag == "SOUND") {
            ReadStr(stream, FSound);
            if (!FSound.empty()) SplitSoundText(std::string(FSound), FSoundFlags, FSound);
        } else {
            stream.SetPosition(at);
            break;
        }
    }
    // Older tales named the file only by the word, and the sound by the figure's id.
    if (FFile.empty() && !FAlias.empty()) {
        FFile = FAlias;
        FAlias.clear();
    }
    if (FSound.empty() && FileExists(TempFolder + IntToStr(FId) + ".mp3")) FSound = IntToStr(FId);
}

bool TFigure::LoadBitmap() {
    if (TFigLibItem* item = FigLibrary.Find(FFile)) {
        FBitmap = &item->Bitmap;
        FItem = item;
        return true;
    }
    TFigLibItem* item = FigLibrary.Add(FFile);
    FBitmap = &item->Bitmap;
    FItem = item;
    // A name that could reach another folder is never looked up.
    if (!IsPlainFileName(FFile)) return false;
    const std::string cached = FindInFolder(TempFolder, DistinctFileName(FFile) + ".bmp");
    if (FileExists(cached)) {
        try {
            LoadPictureFromFile(cached, item->Bitmap);
        } catch (const std::exception&) {
            item->Bitmap.SetSize(0, 0);
            Beep();
            return false;
        }
        return true;
    }
    const std::string png = FindInFolder(FigureFolder, FFile + ".png");
    if (!FileExists(png)) return false;
    try {
        LoadPngToBitmap32(png, item->Bitmap, nullptr);
        if (!ForceTempFolder())
            throw EFCreateError(TLangText("513", "Cannot create the work folder"));
        SaveBmp32ToFile(item->Bitmap, TempFolder + DistinctFileName(FFile) + ".bmp");
    } catch (const std::exception&) {
        item->Bitmap.SetSize(0, 0);
        Beep();
        return false;
    }
    return true;
}

// ---- Tale -----------------------------------------------------------------------------------

namespace {
const char kHeaderText[] = "VIMBRA TALE VERSION 1.x";
const char kCompany[] = "Ostrenda Ltd.";

void MakeHeader(uint8_t* h) {
    std::memset(h, 0, 64);
    std::memcpy(h, kHeaderText, 23);
    std::memset(h + 23, ' ', 9);
    std::memcpy(h + 32, kCompany, 13);
}

// Position (from 1) of Needle in Hay, 0 when absent.
size_t Pos(const std::string& needle, const std::string& hay) {
    const size_t p = hay.find(needle);
    return p == std::string::npos ? 0 : p + 1;
}

// The next Count bytes of the stream as a stream of their own.
void ReadBlock(TStream& stream, int32_t count, TMemoryStream& block) {
    if (count < 0 || !stream.Holds(count)) throw EReadError();
    block.Clear();
    block.SetSize(count);
    stream.ReadBuffer(block.Memory(), count);
    block.SetPosition(0);
}

void CopyThumbnail(const TBitmap32& from, TBitmap32& to) {
    const int w = std::min(from.Width(), to.Width());
    const int h = std::min(from.Height(), to.Height());
    for (int y = 0; y < h; ++y)
        std::memcpy(to.ScanLine(y), from.ScanLine(y), size_t(w) * sizeof(TColor32));
}

int64_t ThumbPixels() {
    return int64_t(ThumbWidth) * ThumbHeight;
}

// What a page's thumbnail counts in the tale's picture bound: the strip's size, or more for a
// larger one.
int64_t PageThumbPixels(const TPageRec& page) {
    return std::max(ThumbPixels(), int64_t(page.PageThumb.Width()) * page.PageThumb.Height());
}

TLangText PagesBoundText() {
    return TLangText("753c", "The tale has more than %d pages", {IntToStr(MaxTalePages)});
}
const TLangText PicturesBoundText("753d", "The tale's pictures and page thumbnails are larger "
                                          "than a tale may hold");
const TLangText BodyBoundText("753e", "The tale is larger than a tale file may hold");
TLangText CarriedBoundText(bool reading) {
    const std::vector<TLangText> bounds = {IntToStr(MaxTaleCarried), IntToStr(MaxTaleCarried)};
    if (reading)
        return TLangText("753a",
                         "The tale carries more than %d pictures or more than %d sounds, far more "
                         "than any tale uses: the file is damaged or was not made by this program.",
                         bounds);
    return TLangText("753b",
                     "The tale uses more than %d pictures or more than %d sounds, more than a tale "
                     "file may carry: take some of them off the pages, then save again.",
                     bounds);
}

// The pixels of a BMP or PNG picture, read from the first 26 bytes of its data; -1 for anything
// else.
int64_t HeaderPixels(const uint8_t* h) {
    const auto le = [&h](int at, int n) {
        uint32_t v = 0;
        for (int i = n - 1; i >= 0; --i)
            v = v << 8 | h[at + i];
        return v;
    };
    const auto be = [&h](int at) {
        return uint32_t(h[at]) << 24 | uint32_t(h[at + 1]) << 16 | uint32_t(h[at + 2]) << 8 |
               h[at + 3];
    };
    if (h[0] == 'B' && h[1] == 'M') {
        const bool core = le(14, 4) == 12; // the old header of 16-bit sizes
        // Each side as the header's signed or unsigned field holds it: at most 2^31 either way.
        const int64_t w = core ? int64_t(le(18, 2)) : int64_t(int32_t(le(18, 4)));
        const int64_t ht = core ? int64_t(le(20, 2)) : int64_t(int32_t(le(22, 4)));
        return w > 0 && ht != 0 ? w * (ht < 0 ? -ht : ht) : -1;
    }
    if (std::memcmp(h, "\x89PNG\r\n\x1a\n", 8) == 0 && std::memcmp(h + 12, "IHDR", 4) == 0) {
        // A PNG's sides are below 2^31, so their product fits; any other is no PNG.
        const int64_t w = be(16), ht = be(20);
        constexpr int64_t side = std::numeric_limits<int32_t>::max();
        return w > 0 && ht > 0 && w <= side && ht <= side ? w * ht : -1;
    }
    return -1;
}

int64_t StoredPicturePixels(const std::string& fileName) {
    uint8_t h[26] = {};
    try {
        TFileStream f(fileName, fmOpenRead);
        if (f.Read(h, sizeof h) != int64_t(sizeof h)) return -1;
    } catch (const std::exception&) {
        return -1;
    }
    return HeaderPixels(h);
}

// The picture a page shows for background File (defined with the page's canvas below).
const TBitmap32* BackgroundPicture(const std::string& file, TBitmap32& scratch, bool& fromWork,
                                   bool work = true);

// A picture of the tale for its file: the work folder's, else, made there from the figure or
// background folder as showing a page would make it (Background says which is tried first);
// '' when there is none.
std::string FetchPicture(const std::string& name, bool background) {
    const std::string cached = FindInFolder(TempFolder, DistinctFileName(name) + ".bmp");
    if (FileExists(cached)) return cached;
    TBitmap32 picture;
    if (const TFigLibItem* item = FigLibrary.Find(name); item && !item->Bitmap.Empty())
        picture = item->Bitmap;
    for (int i = 0; i < 2 && picture.Empty(); ++i) {
        try {
            if ((i == 0) == background) {
                TBitmap32 scratch;
                bool fromWork = false;
                if (const TBitmap32* shown = BackgroundPicture(name, scratch, fromWork))
                    picture = shown == &scratch ? std::move(scratch) : *shown;
            } else {
                const std::string png = FindInFolder(FigureFolder, name + ".png");
                if (FileExists(png)) LoadPngToBitmap32(png, picture, nullptr);
            }
        } catch (const std::exception&) {
            picture.SetSize(0, 0);
        }
    }
    if (picture.Empty() || !ForceTempFolder()) return {};
    try {
        SaveBmp32ToFile(picture, TempFolder + DistinctFileName(name) + ".bmp");
    } catch (const std::exception&) {
        return {};
    }
    return TempFolder + DistinctFileName(name) + ".bmp";
}

// A sound of the tale for its file: the work folder's, else the sound folder's; '' when none.
std::string FetchSound(const std::string& name) {
    for (const std::string* folder : {&TempFolder, &SoundFolder}) {
        if (folder->empty()) continue;
        const std::string file =
            FindInFolder(*folder, (folder == &TempFolder ? DistinctFileName(name) : name) + ".mp3");
        if (FileExists(file)) return file;
    }
    return {};
}

// The bytes a string field takes after its tag.
int64_t StrFieldSize(const std::string& s) {
    return 4 + std::max<int64_t>(1, int64_t(s.size()));
}

void AddOnce(TStringList& list, const std::string& name) {
    // Only plain names are carried: a name that points elsewhere never reaches the disk.
    if (!name.empty() && IsPlainFileName(name) && list.IndexOf(name) < 0) list.Add(name);
}

// The file's bytes go to the body a piece at a time through Buffer: no copy of the file is held.
void WriteFileField(TStream& body, const TTag& tag, const std::string& name,
                    const std::string& fileName, std::vector<uint8_t>& buffer,
                    const std::function<void()>& tick) {
    TFileStream file(fileName, fmOpenRead);
    const int64_t size = file.Size();
    if (size > std::numeric_limits<int32_t>::max()) throw ETaleBoundError(BodyBoundText);
    WriteTagStr(body, tag, name);
    WriteInt(body, static_cast<int32_t>(size));
    constexpr int64_t Piece = 1 << 20;
    buffer.resize(size_t(std::min(size, Piece)));
    for (int64_t left = size; left > 0;) {
        const int64_t n = std::min(left, Piece);
        file.ReadBuffer(buffer.data(), n);
        body.WriteBuffer(buffer.data(), n);
        left -= n;
        tick();
    }
}

// The page sound of a stored "!SND_" text: its flags, and the name after them ('' when there
// is none). A name that points elsewhere is not a sound of this tale.
void TakePageSound(TPageRec& page, const std::string& s) {
    std::string name;
    SplitSoundText(s, page.SoundFlags, name);
    page.SoundName = IsPlainFileName(name) ? name : std::string();
}

// Walks a page's content stream: each figure record (unbound; a damaged record costs only its
// figure), the text and the page sound. The walk ends at a damaged text or sound.
void ReadPageContent(TStream& content, const std::function<void(std::unique_ptr<TFigure>)>& figure,
                     const std::function<void(const std::string&)>& text,
                     const std::function<void(const std::string&)>& sound) {
    content.SetPosition(0);
    while (content.Remaining() >= 5) {
        const TTag tag = ReadTag(content);
        std::string s;
        if (tag == "!PICT") {
            auto f = std::make_unique<TFigure>();
            try {
                f->ReadRecord(content);
            } catch (const std::exception&) {
                continue;
            }
            if (!f->FSound.empty() && !IsPlainFileName(f->FSound)) f->FSound.clear();
            figure(std::move(f));
        } else if (tag == "!TEXT" || tag == "!SND_") {
            try {
                ReadStr(content, s);
            } catch (const std::exception&) {
                break;
            }
            (tag == "!TEXT" ? text : sound)(s);
        }
        // Any other tag is skipped as its five bytes.
    }
}

// The figure files and sounds a page's content names, as StorePage lists them, and its page
// sound; returns the highest figure id there (0 for none).
int32_t ListPageFiles(TPageRec& page) {
    page.FigureFiles.Clear();
    page.SoundNames.Clear();
    int32_t maxId = 0;
    ReadPageContent(
        page.Content,
        [&](std::unique_ptr<TFigure> f) {
            maxId = std::max(maxId, f->FId);
            if (page.FigureFiles.IndexOf(f->FFile) < 0) page.FigureFiles.Add(f->FFile);
            if (!f->FSound.empty() && page.SoundNames.IndexOf(f->FSound) < 0)
                page.SoundNames.Add(f->FSound);
        },
        [](const std::string&) {},
        [&](const std::string& s) {
            if (!s.empty()) TakePageSound(page, s);
        });
    page.Content.SetPosition(0);
    return maxId;
}

struct TalePreviewFormat {
    TalePreviewFormat() {
        RegisterPictureFormat("tale", "Vimbra Tale", [](TStream& stream, TBitmap32& b) {
            TTalePreview p;
            p.LoadFromStream(stream);
            b = p;
        });
    }
    ~TalePreviewFormat() { UnregisterPictureFormat("tale"); }
} TalePreviewRegistration;
} // namespace

namespace {
int LiveTales = 0;
} // namespace

TxTale::TxTale() {
    if (LiveTales > 0) throw std::logic_error("Only one tale exists at a time");
    FigLibrary.Clear();
    FPages = std::make_unique<TxPages>();
    FThumbnail.SetSize(128, 96, 0xFFFFFFFF);
    FPlayer = std::make_unique<TMediaPlayer>();
    FPage = FPages->Add(1);
    MaxFigureId = 0;
    SetModified(false);
    ++LiveTales;
}

TxTale::~TxTale() {
    FOnChange = nullptr;
    Clear();
    FPages.reset();
    FFigures.clear();
    FigLibrary.Clear();
    FPlayer.reset();
    --LiveTales;
}

void TxTale::SetModified(bool value) {
    FModified = value;
    if (FOnChange) FOnChange(this);
}

int TxTale::PageIndex() const {
    for (int i = 0; i < FPages->Count(); ++i)
        if (FPages->FList[size_t(i)].get() == FPage) return i;
    return -1;
}

void TxTale::Clear() {
    StopSound();
    FFileName.clear();
    ClearPage();
    FPages->Clear();
    FPage = nullptr;
    FigLibrary.Clear();
    SetModified(false);
    if (!TempFolder.empty()) DeleteFolder(TempFolder);
}

void TxTale::NewTale() {
    Clear();
    ForceTempFolder();
}

void TxTale::CollectFiles(TStringList& images, TStringList& sounds) const {
    images.Clear();
    sounds.Clear();
    images.SetCaseSensitive(false);
    sounds.SetCaseSensitive(false);
    for (const auto& page : FPages->FList) {
        AddOnce(images, page->BackFile);
        AddOnce(sounds, page->SoundName);
        for (int i = 0; i < page->FigureFiles.Count(); ++i) AddOnce(images, page->FigureFiles[i]);
        for (int i = 0; i < page->SoundNames.Count(); ++i) AddOnce(sounds, page->SoundNames[i]);
    }
}

void TxTale::SaveToStream(TStream& stream) {
    if (PageCount() > MaxTalePages) throw ETaleBoundError(PagesBoundText());
    const std::function<void()> tick = [this] {
        if (FOnSaveProgress) FOnSaveProgress();
    };
    // What the body carries, found before anything is written, within the bounds the reader has.
    FLeftOut.Clear();
    TStringList images, sounds, backgrounds;
    CollectFiles(images, sounds);
    backgrounds.SetCaseSensitive(false);
    int64_t pixels = 0, size = 0;
    for (const auto& page : FPages->FList) {
        if (page->Content.Size() > MaxPageContentSize)
            throw ETaleBoundError(TLangText("753f", "A page holds more text and figures than a "
                                                    "tale file may hold: shorten its text, "
                                                    "then save again."));
        if (!page->BackFile.empty()) backgrounds.Add(page->BackFile);
        pixels += PageThumbPixels(*page);
        size += 21 + 13 + 13 + 54 +
                4 * int64_t(page->PageThumb.Width()) * page->PageThumb.Height() + 13 +
                page->Content.Size();
        if (!page->BackFile.empty())
            size += 10 + StrFieldSize(page->BackFile) + StrFieldSize(page->BackWord);
    }
    if (images.Count() > MaxTaleCarried || sounds.Count() > MaxTaleCarried)
        throw ETaleBoundError(CarriedBoundText(false));
    std::vector<std::pair<std::string, std::string>> pictures, noises; // name, file
    for (int i = 0; i < images.Count(); ++i) {
        tick();
        const std::string file = FetchPicture(images[i], backgrounds.IndexOf(images[i]) >= 0);
        const int64_t n = file.empty() ? -1 : StoredPicturePixels(file);
        if (n < 0 || pixels + n > MaxTalePicturePixels) {
            FLeftOut.Add(images[i]);
            continue;
        }
        pixels += n;
        pictures.emplace_back(images[i], file);
    }
    for (int i = 0; i < sounds.Count(); ++i) {
        const std::string file = FetchSound(sounds[i]);
        if (file.empty())
            FLeftOut.Add(sounds[i]);
        else
            noises.emplace_back(sounds[i], file);
    }
    for (const auto* carried : {&pictures, &noises})
        for (const auto& [name, file] : *carried)
            size += 5 + StrFieldSize(name) + 8 + std::max<int64_t>(0, FileSize(file));
    if (size > MaxTaleBodySize) throw ETaleBoundError(BodyBoundText);

    MakeHeader(FHeader);
    stream.WriteBuffer(FHeader, 64);

    TBitmap32 thumb(128, 96);
    CopyThumbnail(FThumbnail, thumb);
    TMemoryStream jpeg;
    SaveJpegToStream(thumb, jpeg, 99);
    WriteTagInt(stream, "THUMB", static_cast<int32_t>(jpeg.Size()));
    stream.WriteBuffer(jpeg.Memory(), jpeg.Size());

    // The body is compressed as it is written, the carried files read straight into it.
    TBZ2Writer body(stream, 9);
    body.ExpectSize(size);
    body.SetOnWait(tick, std::chrono::milliseconds(50));
    TMemoryStream bmp;
    for (const auto& page : FPages->FList) {
        WriteTag(body, "!IDS ");
        WriteInt(body, MaxPageId);
        WriteInt(body, MaxFigureId);
        WriteTagInt(body, "!PAGE", page->Id);
        bmp.Clear();
        SaveBmp32ToStream(page->PageThumb, bmp);
        WriteTagInt(body, "!DIA ", static_cast<int32_t>(bmp.Size()));
        body.WriteBuffer(bmp.Memory(), bmp.Size());
        if (!page->BackFile.empty()) {
            WriteTagStr(body, "!BACK", page->BackFile);
            WriteTagStr(body, "!BKNM", page->BackWord);
        }
        WriteTagInt(body, "!CONT", static_cast<int32_t>(page->Content.Size()));
        body.WriteBuffer(page->Content.Memory(), page->Content.Size());
        tick();
    }
    std::vector<uint8_t> buffer;
    for (const auto& [name, file] : pictures)
        WriteFileField(body, "!FIG ", name, file, buffer, tick);
    for (const auto& [name, file] : noises)
        WriteFileField(body, "!SND ", name, file, buffer, tick);
    body.Finish();
}

void TxTale::SaveToFile(const std::string& fileName) {
    // The old tale is replaced only by a complete new file; the tale is written straight into
    // it.
    TReplaceFileStream f(fileName);
    try {
        SaveToStream(f);
    } catch (const EWriteError&) {
        if (f.WriteErrno()) throw EFCreateError(SystemErrorText(f.WriteErrno()));
        throw;
    }
    f.Commit();
    FFileName = fileName;
}

bool TxTale::LoadFromFile(const std::string& fileName, int* readResult) {
    if (readResult) *readResult = 1;
    if (!FileExists(fileName)) return false;
    // Read from the file as it is needed: no copy of the whole file is made.
    TFileStream f(fileName, fmOpenRead);
    Clear();
    const int result = LoadFromStream(f);
    if (readResult) *readResult = result;
    if (result != 0) return false;
    FFileName = fileName;
    return true;
}

TKeptTale::~TKeptTale() {
    if (!Folder.empty()) DeleteFolder(Folder);
}

std::unique_ptr<TKeptTale> TxTale::SetAside() {
    if (TempFolder.empty()) return nullptr;
    StopSound();
    auto kept = std::make_unique<TKeptTale>();
    // A name the folder clean-up at the next start takes for this program's.
    const std::string folder = ExcludeTrailingPathDelimiter(TempFolder) + "-kept/";
    if (DirectoryExists(folder)) DeleteFolder(folder);
    if (DirectoryExists(TempFolder)) {
        // A move within one folder needs no room on the disk.
        if (!RenameFile(ExcludeTrailingPathDelimiter(TempFolder),
                        ExcludeTrailingPathDelimiter(folder)))
            return nullptr;
        kept->Folder = folder;
    }
    // The figures shown borrow the library's pictures.
    ClearPage();
    kept->PageIndex = PageIndex();
    kept->Pages = std::move(FPages);
    FPages = std::make_unique<TxPages>();
    FPage = nullptr;
    kept->Library.Swap(FigLibrary);
    kept->FileName = FFileName;
    std::memcpy(kept->Header, FHeader, sizeof FHeader);
    kept->Thumbnail = FThumbnail;
    kept->MaxPage = MaxPageId;
    kept->MaxFigure = MaxFigureId;
    kept->NotTaken.Assign(FNotTaken);
    FFileName.clear();
    return kept;
}

bool TxTale::Restore(std::unique_ptr<TKeptTale> kept) {
    if (!kept) return false;
    Clear();
    if (!kept->Folder.empty()) {
        if (!RenameFile(ExcludeTrailingPathDelimiter(kept->Folder),
                        ExcludeTrailingPathDelimiter(TempFolder)))
            return false;
        kept->Folder.clear();
    }
    FPages = std::move(kept->Pages);
    FPage = FPages->Get(kept->PageIndex);
    FigLibrary.Swap(kept->Library);
    FFileName = kept->FileName;
    std::memcpy(FHeader, kept->Header, sizeof FHeader);
    FThumbnail = kept->Thumbnail;
    MaxPageId = kept->MaxPage;
    MaxFigureId = kept->MaxFigure;
    FNotTaken.Assign(kept->NotTaken);
    return true;
}

namespace {

// The 64-byte header: 0 for a tale of major version 1 (or none given), -1 for no tale, -2
// for a newer major version.
int ReadTaleHeader(TStream& stream, uint8_t* header) {
    if (stream.Remaining() < 64) return -1;
    stream.ReadBuffer(header, 64);
    std::string text(reinterpret_cast<const char*>(header), 32);
    text = UpperCase(text.substr(0, text.find('\0')));
    size_t a = Pos("VIMBRA TALE", text);
    const size_t v = Pos("VERSION ", text);
    if (a == 0 || v == 0) a = Pos("VIMBRA MESE", text);
    if (a == 0) return -1;
    const size_t start = v == 0 ? 7 : v + 7; // from 1: V + 8, or the eighth character
    std::string version = start < text.size() ? text.substr(start, 10) : std::string();
    const size_t blank = version.find(' ');
    version = blank == std::string::npos ? std::string() : version.substr(0, blank);
    if (CompareStr(version.substr(0, version.find('.')), "1") > 0) return -2;
    return 0;
}

// The "THUMB" field when it comes next: its JPEG into the tale thumbnail.
void ReadTaleThumb(TStream& stream, TBitmap32& thumbnail) {
    if (stream.Remaining() < 5) throw EReadError(); // a header with nothing after it
    if (ReadTag(stream) != "THUMB") {
        stream.Seek(-5, soCurrent);
        return;
    }
    int32_t n = 0;
    ReadValue(stream, n);
    TMemoryStream jpeg;
    ReadBlock(stream, n, jpeg);
    TBitmap32 picture;
    LoadJpegFromStream(jpeg, picture);
    CopyThumbnail(picture, thumbnail);
}

// Whether BMP data is the 32-bit form that the work folder caches for a picture of that size:
// then its bytes can be written there as they are.
bool IsCachedBmpForm(const uint8_t* p, int64_t n, const TBitmap32& picture) {
    auto get32 = [p](int at) {
        return uint32_t(p[at]) | uint32_t(p[at + 1]) << 8 | uint32_t(p[at + 2]) << 16 |
               uint32_t(p[at + 3]) << 24;
    };
    auto get16 = [p](int at) { return uint32_t(p[at]) | uint32_t(p[at + 1]) << 8; };
    const int64_t w = picture.Width(), h = picture.Height();
    return n >= 54 && p[0] == 'B' && p[1] == 'M' && get32(2) == uint64_t(n) && get32(10) == 54 &&
           get32(14) == 40 && get32(18) == uint64_t(w) && get32(22) == uint64_t(h) &&
           get16(26) == 1 && get16(28) == 32 && get32(30) == 0 && n == 54 + 4 * w * h;
}

// Reads a tale body into the tale, one reader per field; any other tag is skipped as its
// five bytes.
class TTaleBodyReader {
public:
    TTaleBodyReader(TxTale& tale, TStream& body, std::vector<std::string>* made,
                    const std::function<void()>& tick)
        : FTale(tale), FBody(body), FMade(made), FTick(tick) {
        FSounds.SetCaseSensitive(false);
    }

    void Run() {
        using TReader = void (TTaleBodyReader::*)();
        static const std::pair<const char*, TReader> readers[] = {
            {"!IDS ", &TTaleBodyReader::ReadIds},     {"!PAGE", &TTaleBodyReader::ReadPage},
            {"!BACK", &TTaleBodyReader::ReadBackFile}, {"!BKNM", &TTaleBodyReader::ReadBackWord},
            {"!DIA ", &TTaleBodyReader::ReadPageThumb}, {"!CONT", &TTaleBodyReader::ReadContent},
            {"!FIG ", &TTaleBodyReader::ReadPicture},  {"!SND ", &TTaleBodyReader::ReadSound},
        };
        bool first = true;
        int64_t unknownFrom = 0; // where the tags not known since the last record began
        auto next = std::chrono::steady_clock::now() + TickInterval;
        for (unsigned records = 1; FBody.Holds(5); ++records) {
            const TTag tag = ReadTag(FBody);
            bool known = false;
            for (const auto& [name, reader] : readers)
                if (tag == name) {
                    known = true;
                    (this->*reader)();
                    break;
                }
            // What does not begin with a record is no tale's body, however long it runs on.
            if (first && !known)
                throw ETaleBodyError(GetLangText("752", "The tale's data does not begin as a "
                                                        "tale's does: the file is damaged or is "
                                                        "not a tale."));
            first = false;
            // A tag not known is skipped as its five bytes, as a record of a later version
            // would be; a megabyte of nothing else is no record but data that has stopped
            // making sense (a body running on in zeros), refused before it is all decoded.
            if (known)
                unknownFrom = FBody.Position();
            else if (FBody.Position() - unknownFrom > MaxUnknownRun)
                throw ETaleBodyError(GetLangText("754a", "The tale's data runs on with what is no "
                                                         "record of a tale: the file is damaged."));
            if (FTick && records % 64 == 0 && std::chrono::steady_clock::now() >= next) {
                FTick();
                next = std::chrono::steady_clock::now() + TickInterval;
            }
        }
    }

private:
    static constexpr std::chrono::milliseconds TickInterval{50};
    static constexpr int64_t MaxUnknownRun = int64_t(1) << 20;
    // Blocks are read in parts of this size as they are decompressed: a length stated is never
    // awaited whole, so a body that runs on past what it holds is not kept in memory to be
    // found short.
    static constexpr int32_t PartSize = 1 << 20;

    TPageRec* Page() const { return FTale.FPage; }
    int32_t Int32() {
        uint8_t b[4];
        FBody.ReadBuffer(b, 4);
        return static_cast<int32_t>(uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 |
                                    uint32_t(b[3]) << 24);
    }
    // A length that the value's kind cannot have is refused before any byte of it is awaited.
    [[noreturn]] static void BadLength() {
        throw ETaleBodyError(GetLangText("754", "A record of the tale has a length its kind "
                                                "cannot have: the file is damaged."));
    }
    // An integer value; also the byte count of a block.
    int32_t Count() {
        if (Int32() != 4) BadLength();
        return Int32();
    }
    // A stated length N of bytes to come is refused at once when the body cannot hold them
    // after its position, rather than waiting for a decompression that would have to give them.
    void CheckLength(int32_t n) {
        if (n > MaxTaleBodySize - FBody.Position())
            throw ETaleBodyError(GetLangText("753", "A record of the tale states a length larger "
                                                    "than a tale file may hold: the file is "
                                                    "damaged."));
    }
    // The byte count of a block.
    int32_t Length() {
        const int32_t n = Count();
        CheckLength(n);
        return n;
    }
    // The body's texts are names and words: none is longer than a text file the programs read.
    std::string Str() {
        const int32_t n = Int32();
        if (n < 0 || n > MaxTextFileSize) BadLength();
        if (!FBody.Holds(n)) throw EReadError();
        std::string s(size_t(n), '\0');
        FBody.ReadBuffer(s.data(), n);
        return s;
    }
    // The next N bytes of the body, part by part, to Take (or passed over without one).
    void Parts(int32_t n, const std::function<void(const uint8_t*, int32_t)>& take) {
        std::vector<uint8_t> part(take ? size_t(std::min(n, PartSize)) : 0);
        for (int32_t left = n; left > 0;) {
            const int32_t k = std::min(left, PartSize);
            if (!FBody.Holds(k)) throw EReadError();
            if (take) {
                FBody.ReadBuffer(part.data(), k);
                take(part.data(), k);
            } else {
                FBody.Seek(k, soCurrent);
            }
            left -= k;
        }
    }
    void Skip(int32_t n) {
        if (n > 0) Parts(n, nullptr);
    }
    // The next N bytes of the body onto Dest.
    void CopyTo(TStream& dest, int32_t n) {
        Parts(n, [&dest](const uint8_t* p, int32_t k) { dest.WriteBuffer(p, k); });
    }
    // The next N bytes, a picture's, into Block. Its header comes first: what begins as no
    // picture, or states a length no picture of its sides takes, is refused before the rest is
    // awaited.
    void ReadPictureBlock(int32_t n) {
        constexpr int32_t head = 26;
        FBlock.Clear();
        if (n >= head) {
            uint8_t h[head];
            FBody.ReadBuffer(h, head);
            const int64_t pixels = h[0] == 'B' && h[1] == 'M' ? HeaderPixels(h) : -1;
            // Headers, masks, a palette of 256 colours, and at most 4 bytes a pixel (also a
            // run-length picture's, whose longest form is 2 bytes a pixel and 2 a row).
            if (pixels < 0 || pixels > TBitmap32::MaxPixels || n > 2048 + 4 * pixels)
                throw ETaleBodyError(GetLangText("754b", "A picture of the tale is not one, or is "
                                                         "not as long as its record says: the "
                                                         "file is damaged."));
            FBlock.WriteBuffer(h, head);
        }
        // Room for all of it at once, taken as the parts come: a large picture is not copied
        // as its stream grows.
        int32_t at = int32_t(FBlock.Size());
        FBlock.SetSize(n);
        while (at < n) {
            const int32_t k = std::min(n - at, PartSize);
            if (!FBody.Holds(k)) throw EReadError();
            FBody.ReadBuffer(FBlock.Memory() + at, k);
            at += k;
        }
        FBlock.SetPosition(0);
    }

    void ReadIds() {
        MaxPageId = Count();
        MaxFigureId = Count();
    }
    void ReadPage() {
        const int32_t id = Count();
        if (FTale.PageCount() >= MaxTalePages) throw ETaleBoundError(PagesBoundText());
        AddThumbPixels(ThumbPixels());
        FTale.FPage = FTale.FPages->Add(id);
    }
    // Counts thumbnail pixels in the bound; with Keep false only asks whether they fit.
    void AddThumbPixels(int64_t n, bool keep = true) {
        if (FPicturePixels + n > MaxTalePicturePixels) throw ETaleBoundError(PicturesBoundText);
        if (keep) FPicturePixels += n;
    }
    void ReadBackFile() {
        std::string s = Str();
        if (Page()) Page()->BackFile = std::move(s);
    }
    void ReadBackWord() {
        std::string s = Str();
        if (Page()) Page()->BackWord = std::move(s);
    }
    void ReadPageThumb() {
        const int32_t n = Length();
        if (n <= 0 || !Page()) return Skip(n);
        ReadPictureBlock(n);
        // A thumbnail past the bound is not even decoded.
        if (n >= 26)
            AddThumbPixels(std::max<int64_t>(0, HeaderPixels(FBlock.Memory()) - ThumbPixels()),
                           false);
        TBitmap32 picture;
        LoadBmpFromStream(FBlock, picture);
        // The strip shows a thumbnail's part of its own size: only that part is kept, and what a
        // larger one holds beyond it counts in the bound as well.
        const int64_t pixels = int64_t(picture.Width()) * picture.Height();
        AddThumbPixels(std::max<int64_t>(0, pixels - ThumbPixels()));
        const int w = std::min(picture.Width(), ThumbWidth);
        const int h = std::min(picture.Height(), ThumbHeight);
        if (w == picture.Width() && h == picture.Height()) {
            Page()->PageThumb = std::move(picture);
        } else {
            Page()->PageThumb.SetSize(w, h);
            CopyThumbnail(picture, Page()->PageThumb);
        }
    }
    void ReadContent() {
        const int32_t n = Length();
        if (n > MaxPageContentSize) BadLength();
        if (n <= 0 || !Page()) return Skip(n);
        TStream& content = Page()->Content;
        content.Seek(0, soEnd);
        CopyTo(content, n);
        content.SetPosition(0);
    }
    // A name given twice keeps its first picture; a name that is not a plain file name is
    // skipped; pictures beyond the tale's bound are left out.
    void ReadPicture() {
        Carried(FPicturesSeen);
        const std::string name = Str();
        const int32_t n = Length();
        if (n <= 0 || !IsPlainFileName(name) || FigLibrary.Find(name)) return Skip(n);
        if (!TakesWorkFile(name, ".bmp")) return Skip(n);
        ReadPictureBlock(n);
        TBitmap32 picture;
        LoadBmpFromStream(FBlock, picture);
        const int64_t pixels = int64_t(picture.Width()) * picture.Height();
        if (FPicturePixels + pixels > MaxTalePicturePixels) return;
        FPicturePixels += pixels;
        const std::string cached = TempFolder + DistinctFileName(name) + ".bmp";
        Made(cached);
        if (IsCachedBmpForm(FBlock.Memory(), n, picture))
            SavePictureDataToFile(FBlock.Memory(), n, cached);
        else
            SaveBmp32ToFile(picture, cached);
        TFigLibItem* item = FigLibrary.Add(name);
        item->Bitmap = std::move(picture);
    }
    void ReadSound() {
        Carried(FSoundsSeen);
        const std::string name = Str();
        const int32_t n = Length();
        if (n <= 0 || !IsPlainFileName(name) || FSounds.IndexOf(name) >= 0) return Skip(n);
        if (!TakesWorkFile(name, ".mp3")) return Skip(n);
        FSounds.Add(name);
        const std::string file = TempFolder + DistinctFileName(name) + ".mp3";
        Made(file);
        // A sound the body ends inside leaves no part of it behind.
        try {
            TFileStream f(file, fmCreate);
            CopyTo(f, n);
        } catch (...) {
            DeleteFile(file);
            throw;
        }
    }

    // Whether Name with Ext is a file name the work folder can hold, also while it is written
    // under its name with ".part"; a longer one is listed in the tale's FNotTaken, once.
    bool TakesWorkFile(const std::string& name, const char* ext) {
        if (CpToUtf8(DistinctFileName(name) + ext + ".part").size() <= NAME_MAX) return true;
        if (FTale.FNotTaken.IndexOf(name) < 0) FTale.FNotTaken.Add(name);
        return false;
    }

    // One more carried entry of a kind, each counted, taken or not.
    void Carried(int& seen) {
        if (++seen > MaxTaleCarried) throw ETaleBoundError(CarriedBoundText(true));
    }

    // File is about to be written: listed when it is new.
    void Made(const std::string& file) {
        if (FMade && !FileExists(file)) FMade->push_back(file);
    }

    TxTale& FTale;
    TStream& FBody;
    std::vector<std::string>* FMade;
    const std::function<void()>& FTick;
    TMemoryStream FBlock;
    int64_t FPicturePixels = 0;
    int FPicturesSeen = 0, FSoundsSeen = 0;
    TStringList FSounds; // carried sounds, each kept once
};

// Decodes Packed bytes of Stream onto Body, which is fed while it is read, on a thread of its
// own; the decoding's failure, if any, is Body's. Without a thread to spare the decoding is
// done here.
std::thread DecodeBodyOnto(TStream& stream, int64_t packed, TPieceStream& body) {
    const auto decode = [&stream, packed, &body] {
        std::exception_ptr failure;
        try {
            BZ2DecompressParallel(stream, packed, body, MaxTaleBodySize, 0, true);
        } catch (...) {
            failure = std::current_exception();
        }
        body.EndFeed(failure);
    };
    body.BeginFeed();
    try {
        return std::thread(decode);
    } catch (const std::system_error&) {
        decode();
    }
    return std::thread();
}

// A body decoding ahead of its load: the file, where its body starts and how long it is.
struct TBodyAhead {
    std::unique_ptr<TFileStream> File;
    TFileStamp Stamp;
    int64_t Start = 0, Packed = 0;
    TPieceStream Body;
    std::thread Decoder;
    ~TBodyAhead() {
        Body.Abandon();
        if (Decoder.joinable()) Decoder.join();
    }
};

std::mutex BodyAheadLock;
std::unique_ptr<TBodyAhead> BodyAhead;

// The body decoding ahead when it is that of Stream from its position on, Packed bytes long:
// the same file, not changed since. Any other is stopped.
std::unique_ptr<TBodyAhead> TakeBodyAhead(TStream& stream, int64_t packed) {
    std::unique_ptr<TBodyAhead> ahead;
    {
        std::lock_guard<std::mutex> lock(BodyAheadLock);
        ahead = std::move(BodyAhead);
    }
    if (!ahead) return nullptr;
    const auto* file = dynamic_cast<TFileStream*>(&stream);
    if (file && TFileStamp::Of(*file) == ahead->Stamp && stream.Position() == ahead->Start &&
        packed == ahead->Packed)
        return ahead;
    return nullptr;
}

} // namespace

void DecodeTaleBodyAhead(const std::string& fileName, int64_t offset, int64_t trailer) {
    DropTaleBodyAhead();
    auto ahead = std::make_unique<TBodyAhead>();
    try {
        ahead->File = std::make_unique<TFileStream>(fileName, fmOpenRead);
        TStream& f = *ahead->File;
        ahead->Stamp = TFileStamp::Of(*ahead->File);
        if (ahead->Stamp.Size < 0) return;
        if (offset < 0 || trailer < 0 || offset + trailer > f.Size()) return;
        f.Seek(offset, soBeginning);
        // Past the header and the thumbnail, as the load reads them, without decoding either;
        // what the load finds wrong there it reports itself.
        uint8_t header[64];
        if (ReadTaleHeader(f, header) != 0 || f.Remaining() < 5) return;
        if (ReadTag(f) == "THUMB") {
            int32_t n = 0;
            ReadValue(f, n);
            if (n < 0 || n > f.Remaining()) return;
            f.Seek(n, soCurrent);
        } else {
            f.Seek(-5, soCurrent);
        }
        ahead->Start = f.Position();
        ahead->Packed = f.Size() - trailer - ahead->Start;
        if (ahead->Packed <= 0) return;
    } catch (const std::exception&) {
        return;
    }
    ahead->Decoder = DecodeBodyOnto(*ahead->File, ahead->Packed, ahead->Body);
    std::lock_guard<std::mutex> lock(BodyAheadLock);
    BodyAhead = std::move(ahead);
}

void DropTaleBodyAhead() {
    std::unique_ptr<TBodyAhead> ahead;
    std::lock_guard<std::mutex> lock(BodyAheadLock);
    ahead = std::move(BodyAhead);
}

int TxTale::LoadFromStream(TStream& stream) {
    FPages->Clear();
    FPage = nullptr;
    FigLibrary.Clear();
    if (!ForceTempFolder())
        throw EFCreateError(TLangText("513", "Cannot create the work folder"), errno);
    if (const int rc = ReadTaleHeader(stream, FHeader)) return rc;
    ReadTaleThumb(stream, FThumbnail);

    // The body, decompressed from the stream in pieces, which are freed as they are read.
    int64_t end = stream.Size();
    if (&stream == AttachedTale) end -= 15;
    const int64_t packed = end - stream.Position();
    // A tale always has its body: nothing after the header is a damaged file, not an empty tale.
    if (packed <= 0) throw EBZip2Error(TLangText("504", "The compressed data ends early"));
    // The body is read while it is decompressed on a thread of its own (or was begun ahead). A
    // body that does not decompress fails with the decompression's error whatever the reading
    // met, and leaves the tale as it would have had nothing been read: no pages, pictures or
    // new work files.
    std::unique_ptr<TBodyAhead> ahead = TakeBodyAhead(stream, packed);
    TPieceStream ownBody;
    std::thread ownDecoder;
    if (!ahead) ownDecoder = DecodeBodyOnto(stream, packed, ownBody);
    TPieceStream& body = ahead ? ahead->Body : ownBody;
    std::thread& decoder = ahead ? ahead->Decoder : ownDecoder;
    const int32_t ids[2] = {MaxPageId, MaxFigureId};
    std::vector<std::string> made;
    std::exception_ptr readFailure;
    const std::function<void()> tick = [this, &body] {
        if (FOnReadProgress) FOnReadProgress(body.Fed());
    };
    body.SetOnWait(tick, std::chrono::milliseconds(50));
    try {
        ReadBody(body, &made, tick);
    } catch (const ETaleBodyError&) {
        // Refused at once: nothing more of the body is decompressed.
        readFailure = std::current_exception();
        body.Stop();
    } catch (const ETaleBoundError&) {
        readFailure = std::current_exception();
        body.Stop();
    } catch (...) {
        readFailure = std::current_exception();
        body.Abandon();
    }
    body.SetOnWait(nullptr, std::chrono::milliseconds(0));
    if (decoder.joinable()) decoder.join();
    if (FOnReadProgress) FOnReadProgress(body.Fed());
    // The attached tale of a self-running tale is the one tale of its program: what could be
    // read of it is kept, and its pictures and sounds with it.
    if (const std::exception_ptr failure = body.Failure(); failure && &stream == AttachedTale)
        std::rethrow_exception(failure);
    if (const std::exception_ptr failure = body.Failure()) {
        FPages->Clear();
        FPage = nullptr;
        FigLibrary.Clear();
        MaxPageId = ids[0];
        MaxFigureId = ids[1];
        for (const std::string& file : made)
            DeleteFile(file);
        std::rethrow_exception(failure);
    }
    if (readFailure) std::rethrow_exception(readFailure);
    return 0;
}

void TxTale::ReadBody(TStream& body, std::vector<std::string>* made,
                      const std::function<void()>& tick) {
    FNotTaken.Clear();
    FPages->Clear();
    FPage = nullptr;
    FigLibrary.Clear();
    if (!ForceTempFolder())
        throw EFCreateError(TLangText("513", "Cannot create the work folder"), errno);
    MaxPageId = 0;
    MaxFigureId = 0;
    TTaleBodyReader(*this, body, made, tick).Run();
    // Saving carries what every page uses, shown in this session or not. The file's highest
    // ids are taken only as far as they are not below an id the tale has, nor below 0.
    MaxPageId = std::max(MaxPageId, 0);
    MaxFigureId = std::max(MaxFigureId, 0);
    for (const auto& page : FPages->FList) {
        MaxPageId = std::max(MaxPageId, page->Id);
        MaxFigureId = std::max(MaxFigureId, ListPageFiles(*page));
    }
}

int ReadTaleHeaderOf(const std::string& fileName) {
    try {
        TFileStream f(fileName, fmOpenRead);
        uint8_t header[64];
        return ReadTaleHeader(f, header);
    } catch (const Exception&) {
        return -1;
    }
}

void TTalePreview::LoadFromStream(TStream& stream) {
    SetSize(0, 0);
    if (FindText(stream, "THUMB") <= 0) return;
    int32_t unused;
    ReadValue(stream, unused);
    LoadJpegFromStream(stream, *this);
}

void TTalePreview::LoadFromFile(const std::string& fileName) {
    TFileStream f(fileName, fmOpenRead);
    LoadFromStream(f);
}

// ---- Tale on the canvas ---------------------------------------------------------------------

TRecordSoundDialog RecordSoundDialog;
std::function<bool()> SoundInputPresent;

namespace {
constexpr int PageWidth = 640;
constexpr int PageHeight = 480;

// Nearest-neighbour stretch: each target pixel takes the source pixel under its centre.
void StretchNearest(const TBitmap32& src, TBitmap32& dst, int width, int height) {
    TBitmap32 out(width, height);
    std::vector<int> cols(static_cast<size_t>(width));
    for (int x = 0; x < width; ++x)
        cols[size_t(x)] = int((int64_t(2 * x + 1) * src.Width()) / (2 * int64_t(width)));
    for (int y = 0; y < height; ++y) {
        const TColor32* s =
            src.ScanLine(int((int64_t(2 * y + 1) * src.Height()) / (2 * int64_t(height))));
        TColor32* d = out.ScanLine(y);
        for (int x = 0; x < width; ++x) d[x] = s[cols[size_t(x)]];
    }
    dst = std::move(out);
}

// The backgrounds last shown, decoded and at page size, by the file they were read from: a
// page switch copies its background from here rather than reading and decoding the file
// again. An entry holds while its file keeps its size, times and place on the disk; the
// oldest go once together they pass 16 MB (a dozen pages).
class TBackgroundCache {
public:
  using TStamp = TFileStamp;
  // Size -1 where there is no such file (a folder is none either).
  static TStamp StampOf(const std::string& file) { return TStamp::Of(file); }
    // The picture kept for File, or none when there is none or the file has changed since.
    const TBitmap32* Find(const std::string& file, const TStamp& stamp) {
        for (auto it = FEntries.begin(); it != FEntries.end(); ++it) {
            if (it->File != file) continue;
            if (!(it->Stamp == stamp) || stamp.Size < 0) {
                FBytes -= it->Bytes();
                FEntries.erase(it);
                return nullptr;
            }
            FEntries.splice(FEntries.begin(), FEntries, it);
            return &FEntries.front().Picture;
        }
        return nullptr;
    }
    // Keeps Picture (taken over) and gives the place it is kept at.
    const TBitmap32* Put(const std::string& file, const TStamp& stamp, TBitmap32&& picture) {
        FEntries.push_front({file, stamp, TBitmap32()});
        FEntries.front().Picture = std::move(picture);
        FBytes += FEntries.front().Bytes();
        while (FBytes > MaxBytes && FEntries.size() > 1) {
            FBytes -= FEntries.back().Bytes();
            FEntries.pop_back();
        }
        return &FEntries.front().Picture;
    }

private:
    static constexpr int64_t MaxBytes = 16 << 20;
    struct TEntry {
        std::string File;
        TStamp Stamp;
        TBitmap32 Picture;
        int64_t Bytes() const { return int64_t(Picture.Width()) * Picture.Height() * 4; }
    };
    std::list<TEntry> FEntries; // the last used first
    int64_t FBytes = 0;
};
TBackgroundCache Backgrounds;

// The page-sized picture of background File: of its files, the first that exists (the work
// folder's copy first, unless Work is false), taken from the pictures kept or read and then
// kept. None where no file is there or the one there cannot be read. A picture that could not
// be kept is left in Scratch; FromWork tells that it is the work folder's copy.
const TBitmap32* BackgroundPicture(const std::string& file, TBitmap32& scratch, bool& fromWork,
                                   bool work) {
    fromWork = false;
    if (!IsPlainFileName(file)) return nullptr;
    const std::pair<const std::string*, const char*> candidates[] = {
        {&TempFolder, ".bmp"},
        {&BackgroundFolder, ".bmp"},
        {&BackgroundFolder, ".png"},
        {&BackgroundFolder, ".jpg"}};
    for (const auto& [folder, extension] : candidates) {
        if (!work && folder == &TempFolder) continue;
        const std::string c = FindInFolder(
            *folder, (folder == &TempFolder ? DistinctFileName(file) : file) + extension);
        const TBackgroundCache::TStamp stamp = TBackgroundCache::StampOf(c);
        if (stamp.Size < 0) continue;
        fromWork = folder == &TempFolder;
        if (const TBitmap32* kept = Backgrounds.Find(c, stamp)) return kept;
        scratch.SetSize(0, 0);
        try {
            LoadPictureFromFile(c, scratch);
        } catch (const std::exception&) {
            scratch.SetSize(0, 0); // a picture that cannot be read counts as missing
        }
        if (scratch.Empty()) return nullptr;
        if (scratch.Width() != PageWidth || scratch.Height() != PageHeight)
            StretchNearest(scratch, scratch, PageWidth, PageHeight);
        try {
            return Backgrounds.Put(c, stamp, std::move(scratch));
        } catch (const std::bad_alloc&) {
            return &scratch; // only the next switch to it is slower
        }
    }
    return nullptr;
}
} // namespace

void TxTale::ClearPage() {
    ReleasePage();
    if (FImage) FImage->Bitmap().Clear(0xFFFFFFFF);
}

void TxTale::ReleasePage() {
    FText.clear();
    FFigure = nullptr;
    FDragging = false;
    FFigures.clear();
    if (!FImage) return;
    FImage->BeginUpdate();
    // The figure pictures are kept for pages that show them again, and the memory of the others
    // for the next page's layers: fresh memory for every layer would cost more than drawing
    // the figures.
    FSparePictures.clear();
    size_t next = 0; // the layers were mostly made in the order of their notes
    for (int i = 0; i < FImage->Layers.Count(); ++i) {
        TBitmapLayer* layer = FImage->Layers[i];
        const TRendered* note = nullptr;
        for (size_t k = 0; k < FRendered.size() && !note; ++k)
            if (const TRendered& r = FRendered[(next + k) % FRendered.size()]; r.Layer == layer)
                note = &r, next = (next + k + 1) % FRendered.size();
        if (note && note->PixelStamp == layer->PixelStamp() &&
            !std::as_const(*layer).Bitmap().Empty()) {
            try {
                FigurePictures.Put(note->Key, layer->TakePicture(), FSparePictures);
            } catch (const std::bad_alloc&) {
            }
            continue;
        }
        FSparePictures.push_back(layer->TakePicture());
    }
    FRendered.clear();
    FImage->Layers.Clear();
    FImage->EndUpdate();
}

TBitmapLayer* TxTale::LayerById(int32_t id) const {
    if (!FImage) return nullptr;
    for (int i = 0; i < FImage->Layers.Count(); ++i)
        if (FImage->Layers[i]->Tag() == id) return FImage->Layers[i];
    return nullptr;
}

TFigure* TxTale::FigureById(int32_t id) const {
    for (const auto& f : FFigures)
        if (f->FId == id) return f.get();
    return nullptr;
}

bool TxTale::KeyOf(const TFigure& figure, TFigureKey& key) {
    if (!figure.FBitmap || !figure.FItem || &figure.FItem->Bitmap != figure.FBitmap) return false;
    key.Picture = figure.FItem->Stamp;
    key.Source = figure.FBitmap;
    key.Bits = figure.FBitmap->Bits();
    key.Width = figure.FBitmap->Width();
    key.Height = figure.FBitmap->Height();
    key.Angle = std::bit_cast<uint32_t>(float(figure.FAngle));
    key.Scale = std::bit_cast<uint32_t>(float(figure.FScale));
    key.FlipH = figure.FFlipH;
    key.FlipV = figure.FFlipV;
    return true;
}

void TxTale::NoteRendered(const TFigure& figure, const TBitmapLayer& layer) {
    auto note = std::find_if(FRendered.rbegin(), FRendered.rend(),
                             [&](const TRendered& r) { return r.Layer == &layer; });
    TFigureKey key;
    if (!KeyOf(figure, key)) {
        if (note != FRendered.rend()) FRendered.erase(std::next(note).base());
        return;
    }
    if (note != FRendered.rend())
        *note = {&layer, layer.PixelStamp(), key};
    else
        FRendered.push_back({&layer, layer.PixelStamp(), key});
}

void TxTale::PlaceFigureLayer(const TFigure& figure, TBitmapLayer& layer) {
    const int64_t w = std::as_const(layer).Bitmap().Width();
    const int64_t h = std::as_const(layer).Bitmap().Height();
    const int64_t left = figure.FX - w / 2;
    const int64_t top = figure.FY - h / 2;
    layer.SetLocation({float(left), float(top), float(left + w), float(top + h)});
}

TBitmapLayer* TxTale::NewFigureLayer(const TFigure& figure, bool withPicture, bool* shown) {
    if (shown) *shown = false;
    // A second figure of the same id is drawn where RenderFigure draws it, on the first one's
    // layer.
    const bool first = shown && !withPicture && !LayerById(figure.FId);
    TBitmapLayer* layer = FImage->Layers.Add();
    TFigureKey key;
    TLayerPicture kept;
    if (withPicture) {
        layer->Bitmap() = *figure.FBitmap;
    } else if (first && KeyOf(figure, key) && FitsPage(figure, layer, figure.FScale) &&
               FigurePictures.Take(key, kept)) {
        layer->SetPicture(std::move(kept));
        PlaceFigureLayer(figure, *layer);
        NoteRendered(figure, *layer);
        *shown = true;
    } else if (int64_t w, h; figure.FBitmap &&
                             TransformedSize(figure.FBitmap->Width(), figure.FBitmap->Height(),
                                             float(figure.FAngle), float(figure.FScale), w, h)) {
        // The smallest spare picture the turned figure fits in; without one it gets fresh memory.
        auto best = FSparePictures.end();
        int64_t bestPixels = 0;
        for (auto it = FSparePictures.begin(); it != FSparePictures.end(); ++it) {
            const int64_t pixels = int64_t(it->Bitmap.Width()) * it->Bitmap.Height();
            if (pixels >= w * h && (best == FSparePictures.end() || pixels < bestPixels))
                best = it, bestPixels = pixels;
        }
        if (best != FSparePictures.end()) {
            layer->SetPicture(std::move(*best));
            *best = std::move(FSparePictures.back());
            FSparePictures.pop_back();
        }
    }
    layer->SetScaled(true);
    layer->SetDrawMode(dmBlend);
    layer->SetAlphaHit(true);
    layer->SetTag(figure.FId);
    layer->SetMouseEvents(true);
    return layer;
}

void TxTale::StorePage() {
    StopSound();
    if (!FPage) return;
    TPageRec& page = *FPage;
    page.Content.Clear();
    page.FigureFiles.Clear();
    page.SoundNames.Clear();
    if (FImage) {
        for (int i = 0; i < FImage->Layers.Count(); ++i) {
            const TFigure* f = FigureById(FImage->Layers[i]->Tag());
            if (!f) continue;
            f->SaveToStream(page.Content);
            if (page.FigureFiles.IndexOf(f->FFile) < 0) page.FigureFiles.Add(f->FFile);
            if (!f->FSound.empty() && page.SoundNames.IndexOf(f->FSound) < 0)
                page.SoundNames.Add(f->FSound);
        }
    }
    if (!FText.empty()) WriteTagStr(page.Content, "!TEXT", FText);
    if (!page.SoundName.empty())
        WriteTagStr(page.Content, "!SND_", IntToHex(page.SoundFlags, 2) + page.SoundName);
    SetModified(false);
}

namespace {
// Holds the canvas's repaint until the page is complete, however its loading ends.
class TUpdateHold {
public:
    explicit TUpdateHold(TImage32* image) : FImage(image) {
        if (FImage) FImage->BeginUpdate();
    }
    ~TUpdateHold() {
        if (FImage) FImage->EndUpdate();
    }
    TUpdateHold(const TUpdateHold&) = delete;
    TUpdateHold& operator=(const TUpdateHold&) = delete;

private:
    TImage32* FImage;
};
} // namespace

void TxTale::LoadPage() {
    if (!FPage) {
        ClearPage();
        return;
    }
    ReleasePage();
    TPageRec& page = *FPage;
    TFigure* autoFigure = nullptr;
    {
        TUpdateHold hold(FImage);
        // Whatever fails while the page is read costs only what it touches; the rest of the
        // page is shown.
        bool painted = false; // the background covers the whole page, whatever it finds
        try {
            SetBackground(page.BackFile + "=" + page.BackWord);
            painted = true;
            page.SoundFlags = 0;
            ReadPageContent(
                page.Content,
                [&](std::unique_ptr<TFigure> figure) {
                    figure->LoadBitmap();
                    TFigure* f = figure.get();
                    FFigures.push_back(std::move(figure));
                    TBitmapLayer* layer = nullptr;
                    try {
                        // RenderFigure draws the layer's picture unless one is kept; no copy
                        // is needed first.
                        bool shown = false;
                        if (FImage) layer = NewFigureLayer(*f, false, &shown);
                        if (!shown && !RenderFigure(f)) FitFigure(*f);
                        // A damaged tale may give two figures one id; the second one's layer
                        // then shows nothing rather than the memory it was given.
                        if (layer && LayerById(f->FId) != layer) layer->Bitmap().SetSize(0, 0);
                    } catch (const std::exception&) {
                        if (layer) FImage->Layers.Delete(layer->Index());
                        FFigures.pop_back();
                        return;
                    }
                    if (!autoFigure && (f->FSoundFlags & sfAutoPlay) && !f->FSound.empty())
                        autoFigure = f;
                },
                [&](const std::string& s) { FText = s; },
                [&](const std::string& s) {
                    if (!s.empty()) TakePageSound(page, s);
                });
        } catch (const std::exception&) {
        }
        if (!painted && FImage) try {
                FImage->Bitmap().SetSize(PageWidth, PageHeight, 0xFFFFFFFF);
            } catch (const std::exception&) {
            }
        FSparePictures.clear();
    }
    SetModified(false);
    if (FAutoPlay) {
        if (!page.SoundName.empty() && (page.SoundFlags & sfAutoPlay))
            PlaySound(page.SoundName, page.SoundFlags);
        else if (autoFigure)
            PlaySound(autoFigure->FSound, autoFigure->FSoundFlags);
    }
}

TFigure* TxTale::AddFigure(int32_t id, const std::string& item) {
    if (!FImage) return nullptr;
    auto figure = std::make_unique<TFigure>();
    const size_t eq = item.find('=');
    if (eq != std::string::npos) {
        figure->FAlias = item.substr(0, eq);
        figure->FFile = item.substr(eq + 1, 255);
    } else {
        figure->FFile = item;
    }
    // A picture new to the tale must leave the tale's pictures within their bound.
    int64_t pixels = 0;
    if (const TFigLibItem* entry = FigLibrary.Find(figure->FFile);
        entry && !entry->Bitmap.Empty()) {
        pixels = int64_t(entry->Bitmap.Width()) * entry->Bitmap.Height();
    } else if (IsPlainFileName(figure->FFile)) {
        const std::string cached =
            FindInFolder(TempFolder, DistinctFileName(figure->FFile) + ".bmp");
        pixels = StoredPicturePixels(
            FileExists(cached) ? cached : FindInFolder(FigureFolder, figure->FFile + ".png"));
    }
    if (!PictureFits(figure->FFile, std::max<int64_t>(0, pixels))) {
        Beep();
        return nullptr;
    }
    // An entry left empty by an earlier failed lookup is no picture either.
    if (!figure->LoadBitmap() || figure->FBitmap->Empty()) return nullptr;
    figure->FId = id;
    if (id > MaxFigureId) MaxFigureId = id;
    const TBitmap32& canvas = FImage->Bitmap();
    const TBitmap32& pic = *figure->FBitmap;
    const int left = (canvas.Width() - pic.Width()) / 2;
    const int top = (canvas.Height() - pic.Height()) / 2;
    figure->FX = canvas.Width() / 2;
    figure->FY = canvas.Height() / 2;
    TBitmapLayer* layer = NewFigureLayer(*figure, true);
    layer->SetLocation({float(left), float(top), float(left + pic.Width()),
                        float(top + pic.Height())});
    FFigures.push_back(std::move(figure));
    return FFigures.back().get();
}

void TxTale::UsedPictures(TStringList& names) const {
    names.Clear();
    names.SetCaseSensitive(false);
    for (const auto& page : FPages->FList) {
        AddOnce(names, page->BackFile);
        for (int i = 0; i < page->FigureFiles.Count(); ++i)
            AddOnce(names, page->FigureFiles[i]);
    }
    for (const auto& f : FFigures)
        AddOnce(names, f->FFile);
}

int64_t TxTale::PicturePixels() const {
    int64_t n = 0;
    for (const auto& page : FPages->FList)
        n += PageThumbPixels(*page);
    TStringList names;
    UsedPictures(names);
    for (int i = 0; i < names.Count(); ++i) {
        if (const TFigLibItem* item = FigLibrary.Find(names[i]); item && !item->Bitmap.Empty())
            n += int64_t(item->Bitmap.Width()) * item->Bitmap.Height();
        else
            n += std::max<int64_t>(0, StoredPicturePixels(FindInFolder(
                                          TempFolder, DistinctFileName(names[i]) + ".bmp")));
    }
    return n;
}

bool TxTale::PictureFits(const std::string& name, int64_t pixels) const {
    TStringList names;
    UsedPictures(names);
    return names.IndexOf(name) >= 0 || PicturePixels() + pixels <= MaxTalePicturePixels;
}

namespace {
// The smallest positive id that Used lacks; Used holds fewer ids than there are positive ones.
int32_t SmallestFreeId(std::vector<int32_t> used) {
    std::sort(used.begin(), used.end());
    int32_t id = 1;
    for (const int32_t u : used)
        if (u == id)
            ++id;
        else if (u > id)
            break;
    return id;
}
} // namespace

int32_t TxTale::NewPageId() const {
    std::vector<int32_t> used;
    for (const auto& page : FPages->FList)
        used.push_back(page->Id);
    if (MaxPageId >= 0 && MaxPageId < std::numeric_limits<int32_t>::max() &&
        std::find(used.begin(), used.end(), MaxPageId + 1) == used.end())
        return MaxPageId + 1;
    return SmallestFreeId(std::move(used));
}

int32_t TxTale::NewFigureId() const {
    // The figures of the current page, and those stored in the content of every page.
    std::vector<int32_t> used;
    for (const auto& f : FFigures)
        used.push_back(f->FId);
    for (const auto& page : FPages->FList) {
        const int64_t at = page->Content.Position();
        ReadPageContent(
            page->Content, [&](std::unique_ptr<TFigure> f) { used.push_back(f->FId); },
            [](const std::string&) {}, [](const std::string&) {});
        page->Content.SetPosition(at);
    }
    if (MaxFigureId >= 0 && MaxFigureId < std::numeric_limits<int32_t>::max() &&
        std::find(used.begin(), used.end(), MaxFigureId + 1) == used.end())
        return MaxFigureId + 1;
    return SmallestFreeId(std::move(used));
}

bool TxTale::CanAddPage() const {
    return PageCount() < MaxTalePages && PicturePixels() + ThumbPixels() <= MaxTalePicturePixels;
}

int64_t TxTale::PageRoom(const TBitmapLayer* own) const {
    int64_t used = 0;
    for (int i = 0; i < FImage->Layers.Count(); ++i)
        if (const TBitmapLayer* l = FImage->Layers[i]; l != own)
            used += int64_t(l->Bitmap().Width()) * l->Bitmap().Height();
    return MaxPageFigurePixels - used;
}

bool TxTale::FitsPage(const TFigure& figure, const TBitmapLayer* own, double scale) const {
    int64_t w, h;
    return TransformedSize(figure.FBitmap->Width(), figure.FBitmap->Height(),
                           float(figure.FAngle), float(scale), w, h) &&
           w * h <= PageRoom(own);
}

bool TxTale::RenderFigure(TFigure* figure) {
    if (!figure || !figure->FBitmap) return true;
    TBitmapLayer* layer = LayerById(figure->FId);
    if (!layer) return true;
    if (!FitsPage(*figure, layer, figure->FScale)) return false;
    try {
        RotateFlipScale(*figure->FBitmap, layer->Bitmap(), figure->FFlipH, figure->FFlipV,
                        float(figure->FAngle), float(figure->FScale));
    } catch (const std::exception&) {
        return false; // out of memory: the layer is as it was
    }
    PlaceFigureLayer(*figure, *layer);
    NoteRendered(*figure, *layer);
    return true;
}

// A figure too large for what its page still allows is shown at the largest scale that fits,
// which becomes its scale; when not even a few pixels fit, it keeps its record and shows
// nothing.
void TxTale::FitFigure(TFigure& figure) {
    TBitmapLayer* layer = LayerById(figure.FId);
    if (!layer) return;
    int64_t w, h;
    double scale = figure.FScale;
    if (TransformedSize(figure.FBitmap->Width(), figure.FBitmap->Height(), float(figure.FAngle),
                        float(scale), w, h) &&
        w * h > 0) {
        scale *= std::sqrt(double(std::max<int64_t>(0, PageRoom(layer))) / double(w * h));
    } else {
        // Beyond any bitmap: start from the largest side a bitmap may have.
        const double side = std::max(figure.FBitmap->Width(), figure.FBitmap->Height());
        scale = side > 0 ? std::sqrt(double(MaxPageFigurePixels)) / (2 * side) : 0;
    }
    for (int i = 0; i < 200 && scale > 0; ++i, scale *= 0.9) {
        if (!FitsPage(figure, layer, scale)) continue;
        const double old = figure.FScale;
        figure.FScale = scale;
        if (RenderFigure(&figure)) return;
        figure.FScale = old;
        break;
    }
    layer->Bitmap().SetSize(0, 0);
}

void TxTale::DeleteFigure(int layerIndex) {
    if (!FImage || layerIndex < 0 || layerIndex >= FImage->Layers.Count()) return;
    const int32_t id = FImage->Layers[layerIndex]->Tag();
    for (auto it = FFigures.begin(); it != FFigures.end(); ++it)
        if ((*it)->FId == id) {
            if (FFigure == it->get()) FFigure = nullptr;
            FFigures.erase(it);
            break;
        }
    const TBitmapLayer* layer = FImage->Layers[layerIndex];
    std::erase_if(FRendered, [&](const TRendered& r) { return r.Layer == layer; });
    FImage->Layers.Delete(layerIndex);
}

void TxTale::ClearBackground() {
    if (FPage) {
        FPage->BackFile.clear();
        FPage->BackWord.clear();
    }
    if (FImage) FImage->Bitmap().SetSize(PageWidth, PageHeight, 0xFFFFFFFF);
}

bool TxTale::SetBackground(const std::string& spec) {
    if (spec.empty() || spec == "=") {
        ClearBackground();
        return true;
    }
    const std::string file = GetField(spec, 1, '=');
    // A background new to the tale must leave the tale's pictures within their bound.
    const bool fits = (FPage && AnsiSameText(FPage->BackFile, file)) ||
                      PictureFits(file, int64_t(PageWidth) * PageHeight);
    if (FPage) {
        FPage->BackFile = file;
        FPage->BackWord = GetField(spec, 2, '=');
    }
    TBitmap32 scratch;
    bool fromWork = false;
    const TBitmap32* picture = fits ? BackgroundPicture(file, scratch, fromWork) : nullptr;
    if (!picture) {
        ClearBackground();
        return false;
    }
    const std::string cached = DistinctFileName(file) + ".bmp";
    if (!fromWork && !FileExists(FindInFolder(TempFolder, cached)) && ForceTempFolder()) {
        try {
            SaveBmp32ToFile(*picture, TempFolder + cached);
        } catch (const std::exception&) {
            // The page still shows its background; saving the tale makes the file again.
        }
    }
    if (FImage) {
        // Into the memory the page already has; a page of another size gets its memory first,
        // so it stays whole when there is none.
        TBitmap32& page = FImage->Bitmap();
        if (picture == &scratch)
            page = std::move(scratch);
        else if (page.Width() == picture->Width() && page.Height() == picture->Height())
            std::copy_n(picture->Bits(), size_t(page.Width()) * size_t(page.Height()), page.Bits());
        else
            page = TBitmap32(*picture);
    }
    return true;
}

bool TxTale::TakePicture(const std::string& name, bool background) {
    if (!IsPlainFileName(name)) return false;
    TFigLibItem* item = background ? nullptr : FigLibrary.Find(name);
    const std::string cached = FindInFolder(TempFolder, DistinctFileName(name) + ".bmp");
    TStringList used;
    UsedPictures(used);
    if (!item && used.IndexOf(name) < 0 && !FileExists(cached)) return false;
    TBitmap32 picture;
    try {
        if (background) {
            TBitmap32 scratch;
            bool fromWork = false;
            const TBitmap32* shown = BackgroundPicture(name, scratch, fromWork, false);
            if (shown) picture = shown == &scratch ? std::move(scratch) : *shown;
        } else {
            const std::string png = FindInFolder(FigureFolder, name + ".png");
            if (FileExists(png)) LoadPngToBitmap32(png, picture, nullptr);
        }
        if (picture.Empty()) return false;
        // The copy the tale carries is replaced whole, or stays as it was.
        if (!ForceTempFolder())
            throw EFCreateError(TLangText("513", "Cannot create the work folder"));
        SaveBmp32ToFile(picture,
                        FileExists(cached) ? cached : TempFolder + DistinctFileName(name) + ".bmp");
    } catch (const std::exception&) {
        return false;
    }
    if (item) {
        item->Bitmap = std::move(picture);
        item->Changed();
    }
    // The current page shows it at once; the other pages take it when they are shown.
    for (const auto& f : FFigures)
        if (item && f->FItem == item && !RenderFigure(f.get())) FitFigure(*f);
    if (background && FPage && AnsiSameText(FPage->BackFile, name))
        SetBackground(FPage->BackFile + "=" + FPage->BackWord);
    return true;
}

void TxTale::UpdateThumbnail() {
    if (FImage) FImage->PaintTo(FThumbnail, QRect(0, 0, FThumbnail.Width(), FThumbnail.Height()));
}

double TxTale::VectorAngle(double dx, double dy) {
    constexpr double deg = 180.0 / M_PI;
    double a;
    if (dx == 0) a = dy <= 0 ? 90 : 270;
    else if (dx > 0) a = dy <= 0 ? std::atan(-dy / dx) * deg : 360 - std::atan(dy / dx) * deg;
    else a = dy <= 0 ? 180 - std::atan(dy / dx) * deg : 180 + std::atan(dy / -dx) * deg;
    return a >= 360 ? a - 360 : a;
}

std::string TxTale::GetSoundFileName(const std::string& name) {
    if (!name.empty() && FileExists(name)) return name;
    return FindInFolder(TempFolder, DistinctFileName(name) + ".mp3");
}

void TxTale::PlaySound(const std::string& name, TSoundFlags flags) {
    if (!WaveOutDevicePresent()) return;
    const std::string path = GetSoundFileName(name);
    if (!FileExists(path)) return;
    FPlayer->SetTag(flags);
    if (!AnsiSameText(FPlayer->FileName(), path)) {
        StopSound();
        FPlayer->SetFileName(path);
    }
    if (FPlayer->Mode() != mpPlaying || (flags & sfRestartable)) {
        try {
            FPlayer->Close();
            FPlayer->Open();
            FPlayer->Play();
        } catch (const std::exception&) {
            // The sound simply does not play.
        }
    }
}

void TxTale::PlayFigureSound() {
    if (FFigure && FTool == ttPoint) PlaySound(FFigure->FSound, FFigure->FSoundFlags);
}

void TxTale::StopSound() {
    if (!FPlayer) return;
    try {
        FPlayer->Close();
    } catch (const std::exception&) {
    }
}

int TxTale::RecordSound(std::string& name, TSoundFlags& flags, const QPoint& screenPoint) {
    StopSound();
    if (!RecordSoundDialog) return 2;
    std::string n = name;
    TSoundFlags f = flags;
    const int result = RecordSoundDialog(n, f, screenPoint);
    if (result == 1) {
        name = n;
        flags = f;
    }
    return result;
}

void MakeOutline(TBitmap32& bitmap) {
    TColor32* p = bitmap.Bits();
    for (size_t i = 0, n = size_t(bitmap.Width()) * size_t(bitmap.Height()); i < n; ++i) {
        const TColor32 c = p[i];
        const int intensity = (61 * RedOf(c) + 174 * GreenOf(c) + 21 * BlueOf(c)) / 256;
        p[i] = (c & 0xFF000000) | (intensity >= 70 ? 0x00FFFFFF : 0);
    }
}

namespace {
// A font asked for by its cell height in device pixels: the character height and the internal
// leading together, the font's ascent and descent, as the sheet's layout measures it.
QFont CellFont(const char* family, bool bold, int cell, QPaintDevice* device) {
    QFont font(family);
    font.setBold(bold);
    constexpr int Reference = 1000;
    font.setPixelSize(Reference);
    const QFontMetricsF m(font, device);
    const double perPixel = (m.ascent() + m.descent()) / Reference;
    font.setPixelSize(std::max(1, int(std::lround(cell / (perPixel > 0 ? perPixel : 1)))));
    return font;
}
} // namespace

void TxTale::PrintPage(QPainter& painter, bool colour) {
    QRect sheet;
    QMargins margins;     // of the printable area on the sheet
    QPoint painterOrigin; // where on the sheet the painter starts
    const auto* printer = dynamic_cast<QPrinter*>(painter.device());
    if (printer) {
        // The job is named by the print command before the printer starts; a name given
        // once it prints has no effect, so none is given here.
        const QPageLayout layout = printer->pageLayout();
        sheet = layout.fullRectPixels(printer->resolution());
        sheet.moveTo(0, 0);
        margins = layout.marginsPixels(printer->resolution());
        if (layout.mode() != QPageLayout::FullPageMode)
            painterOrigin = QPoint(margins.left(), margins.top());
    } else {
        sheet = painter.hasClipping() ? painter.clipBoundingRect().toAlignedRect()
                                      : QRect(0, 0, painter.device()->width(),
                                              painter.device()->height());
    }
    const int W = sheet.width(), H = sheet.height();
    const int u = std::min(W / 20, H / 20);
    const int T = W - 4 * u;
    const int P = (H - 4 * u) / 2;
    painter.save();
    if (printer) {
        // The layout fills the whole sheet; on a printer whose margins differ side to side it
        // stands centred in the printable area, but never so far that a box leaves the sheet:
        // the margin title from round(1.5u), the frame to 2u + T, the header from u and the
        // page text to 4u + 2P.
        const int dx = std::clamp((margins.left() - margins.right()) / 2, -int(Round(1.5 * u)),
                                  W - (2 * u + T));
        const int dy = std::clamp((margins.top() - margins.bottom()) / 2, -u, H - (4 * u + 2 * P));
        painter.translate(QPoint(dx, dy) - painterOrigin);
    }
    painter.setPen(Qt::black);
    painter.setBrush(Qt::NoBrush);

    // Header: the tale's name and the page number on one line.
    const QFont header = CellFont("Arial", true, u / 2, painter.device());
    painter.setFont(header);
    const std::string name = ChangeFileExt(ExtractFileName(FFileName), "");
    painter.drawText(QRect(2 * u, u, T, u), Qt::TextWordWrap | Qt::AlignLeft | Qt::AlignTop,
                     CpToQ(name));
    const QString number = CpToQ(Format(GetLangText("256", "%d"), IntToStr(PageIndex() + 1)));
    const int numberWidth = QFontMetrics(header, painter.device()).horizontalAdvance(number);
    painter.drawText(QRect(2 * u + T - numberWidth, u, numberWidth, u),
                     Qt::AlignRight | Qt::AlignTop, number);

    // The page picture, stretched into its framed box.
    QGuiApplication::setOverrideCursor(Qt::WaitCursor);
    const int w = FImage ? FImage->Bitmap().Width() : PageWidth;
    const int h = FImage ? FImage->Bitmap().Height() : PageHeight;
    TBitmap32 picture(w, h, 0xFFFFFFFF);
    if (FImage) FImage->PaintTo(picture, QRect(0, 0, w, h));
    if (!colour) MakeOutline(picture);
    const QRect box(2 * u, 2 * u, T, P);
    painter.setRenderHint(QPainter::SmoothPixmapTransform, false);
    painter.drawImage(box, picture.Image());
    painter.setPen(QPen(Qt::black, 0));
    painter.drawRect(box.adjusted(-1, -1, 0, 0));

    // The page text below it.
    QFont text("Times New Roman");
    text.setPointSize(16);
    painter.setFont(text);
    painter.setPen(Qt::black);
    painter.drawText(QRect(2 * u, 3 * u + P, T, P + u), Qt::TextWordWrap | Qt::AlignLeft |
                     Qt::AlignTop, CpToQ(FText));

    // The title running upwards along the left margin.
    const QFont margin = CellFont("Arial", false, u / 3, painter.device());
    painter.setFont(margin);
    const int textHeight = QFontMetrics(margin, painter.device()).height();
    DrawRotatedText(painter, int(Round(1.5 * u)), 2 * u + (2 * u + P + textHeight) / 2, 90,
                    "Vimbra Tale");
    QGuiApplication::restoreOverrideCursor();
    painter.restore();
}

// ---- Content catalogue ----------------------------------------------------------------------

namespace {
std::string CatalogueFile() {
    return FindInFolder(FigureFolder, LanguageCode + ".lng");
}

bool BackgroundExists(const std::string& file) {
    for (const char* ext : {".bmp", ".jpg", ".png"})
        if (FileExists(FindInFolder(BackgroundFolder, file + ext))) return true;
    return false;
}
} // namespace

void TxTale::GetLanguages(TStringList& strings) const {
    strings.Clear();
    for (const TSearchRec& r : FindFiles(SystemFolder, "VimbraTale_*.lng")) {
        if (r.IsFolder) continue;
        const size_t under = r.Name.find('_');
        const std::string sign = GetField(r.Name.substr(under + 1), 1, '.');
        std::string name;
        try {
            TStringList lines;
            lines.LoadBoundedFile(SystemFolder + r.Name);
            name = lines.Values("LANGUAGE");
        } catch (const std::exception&) {
            name.clear();
        }
        strings.Add(name + "=" + sign);
    }
}

void TxTale::GetTopics(TStringList& strings) const {
    strings.Clear();
    TIniFile catalogue(CatalogueFile());
    TStringList sections;
    catalogue.ReadSections(sections);
    for (int i = 0; i < sections.Count(); ++i)
        if (!sections[i].empty() && sections[i][0] != '_') strings.Add(sections[i]);
    strings.Insert(0, GetLangText("Backgrounds", "Backgrounds"));
}

void TxTale::GetTopicItems(const std::string& topic, TStringList& list) const {
    TStringList lines;
    TIniFile catalogue(CatalogueFile());
    catalogue.ReadSectionValues(topic, lines);
    const bool backgrounds = SameText(topic, "_BACKGROUNDS");
    TStringList items;
    for (int i = 0; i < lines.Count(); ++i) {
        const std::string& line = lines[i];
        const size_t eq = line.find('=');
        const std::string left = eq == std::string::npos ? std::string() : line.substr(0, eq);
        const std::string right = eq == std::string::npos ? line : line.substr(eq + 1, 255);
        if (backgrounds) {
            // file = word here; listed like a background item of any topic.
            if (!left.empty() && !right.empty() && IsPlainFileName(left) && BackgroundExists(left))
                items.Add("*" + right + "=" + left);
            continue;
        }
        if (left.empty() || right.empty() || left == "*" || !IsPlainFileName(right)) continue;
        const bool exists = left[0] == '*' ? BackgroundExists(right)
                                           : FileExists(FindInFolder(FigureFolder, right + ".png"));
        if (exists) items.Add(line);
    }
    list.Assign(items);
}
