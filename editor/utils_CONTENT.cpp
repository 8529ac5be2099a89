/*
 * Helpers of the editor's content screens, built around one INI catalogue per language. The
 * catalogue's "_BACKGROUNDS" and "_FIGURES" sections map picture file stems to words. Its topic
 * sections map a key to a file, where the key is the word, or the stem when there is no word, with
 * "*" before it for a background. SaveCatalogueWords and SaveTopics read the catalogue as it is
 * now before writing, so changes made meanwhile by another window are merged rather than lost.
 * Both rebuild topic keys from the word maps. The same file also makes and retires language files,
 * writes flag pictures, and scales and saves new pictures.
 */
#include "utils_CONTENT.h"

#include "BmpFile.h"
#include "CodePage.h"
#include "F_bmp32Blend.h"
#include "Files.h"
#include "IniFiles.h"
#include "JpegFile.h"
#include "PictureFormats.h"
#include "Streams.h"
#include "SysUtils.h"
#include "pngImage32.h"
#include "xTale.h"

#include <algorithm>
#include <unordered_map>
#include <unordered_set>

#include <dirent.h>

namespace {

// Every flag picture is written at this size; one of another size is stretched to it.
constexpr int FlagWidth = 36;
constexpr int FlagHeight = 22;

// A name of a folder's entry, matched without case: does anything lie there?
bool Taken(const std::string& folder, const std::string& name) {
    // Both a file and a folder of that name count as taken.
    const std::string path = FindNoCase(folder, name);
    return FileExists(path) || DirectoryExists(path);
}

// The text before the first "=" of a line, and after it.
std::string KeyOf(const std::string& line) {
    return line.substr(0, line.find('='));
}
std::string ValueOf(const std::string& line) {
    const size_t eq = line.find('=');
    return eq == std::string::npos ? std::string() : line.substr(eq + 1);
}

// Sets the line of Key to Key=Value in place, or appends it.
void SetLine(TStringList& lines, const std::string& key, const std::string& value) {
    // Keys are compared trimmed and without case. Only the first match is replaced, and it is
    // rewritten with the key as given.
    for (int i = 0; i < lines.Count(); ++i)
        if (SameText(Trim(KeyOf(lines[i])), key)) {
            lines.SetString(i, key + "=" + value);
            return;
        }
    lines.Add(key + "=" + value);
}

void SaveLinesWhole(const TStringList& lines, const std::string& fileName) {
    // The lines are written out in one piece through a memory stream.
    TMemoryStream data;
    lines.SaveToStream(data);
    SavePictureStreamToFile(data, fileName);
}

bool IsTopic(const std::string& section) {
    // Sections starting with "_" hold the catalogue's own lists, such as "_BACKGROUNDS" and
    // "_FIGURES". An empty name is no topic.
    return !section.empty() && section[0] != '_';
}

// A word map looked up by file without regard to case, the first line of a file winning.
class TWordIndex {
  public:
    explicit TWordIndex(const TStringList& map) {
        // Keys are trimmed and upper-cased; values are kept as they are.
        for (int i = 0; i < map.Count(); ++i)
            FWords.emplace(AnsiUpperCase(Trim(KeyOf(map[i]))), ValueOf(map[i]));
    }
    // The word of a file, or '' when it has none.
    std::string WordOf(const std::string& file) const {
        const auto it = FWords.find(AnsiUpperCase(Trim(file)));
        return it == FWords.end() ? std::string() : it->second;
    }

  private:
    std::unordered_map<std::string, std::string> FWords;
};

// The files of a folder, read at once: what FileExists says of each of its entries.
class TFolderFiles {
  public:
    // Folders are left out; every other entry is recorded by its UTF-8 name.
    explicit TFolderFiles(const std::string& folder) : FFolder(folder) {
        DIR* dir = ::opendir(CpToUtf8(folder).c_str());
        if (!dir) return;
        while (const dirent* e = ::readdir(dir)) {
            // A link or an entry of unknown kind is asked about when it is looked up.
            if (e->d_type != DT_DIR)
                FNames.emplace(e->d_name, e->d_type == DT_LNK || e->d_type == DT_UNKNOWN);
        }
        ::closedir(dir);
    }
    bool Exists(const std::string& name) const {
        const auto it = FNames.find(CpToUtf8(name));
        // Names are matched exactly, case included. An entry flagged on reading is checked again
        // on the disk.
        return it != FNames.end() && (!it->second || FileExists(FFolder + name));
    }

  private:
    std::string FFolder;
    std::unordered_map<std::string, bool> FNames; // on the disk, and whether to ask again
};

// The key of a topic item: its word, or the file name for a picture without a word that the
// catalogue can hold; a background's begins with "*". The key read before stands when
// neither can be a key.
std::string TopicKey(bool background, const std::string& word, const std::string& file,
                     const std::string& before) {
    // For example, background "sea1" with word "Shore" gives "*Shore". A figure whose word cannot
    // be held is keyed by its file, such as "boat1".
    std::string key = CatalogueHoldsWord(word) ? word : file;
    if (background) key = "*" + key;
    return TIniFile::CanHoldKey(key) ? key : before;
}

} // namespace

// ---- Languages ----

std::string LanguageSign(const std::string& answer) {
    // The first three characters, padded with "_" on the left and lower-cased. For example, "de"
    // gives "_de" and "English" gives "eng".
    std::string sign = answer.substr(0, std::min<size_t>(answer.size(), 3));
    while (sign.size() < 3)
        sign.insert(sign.begin(), '_');
    return AnsiLowerCase(sign);
}

bool IsLanguageSign(const std::string& sign) {
    // Refuses slashes, dots, "=" and control characters, so a sign stays one plain file-name part
    // and one INI value.
    if (sign.empty()) return false;
    return std::none_of(sign.begin(), sign.end(), [](char c) {
        return c == '/' || c == '\\' || c == '.' || c == '=' || (unsigned char)c < 32;
    });
}

std::string UiLanguageFileOf(const std::string& sign) {
    // The interface file sits in SystemFolder and the catalogue in FigureFolder; both are found
    // without regard to case.
    return FindNoCase(SystemFolder, "vimbraTale_" + sign + ".lng");
}

std::string CatalogueFileOf(const std::string& sign) {
    return FindNoCase(FigureFolder, sign + ".lng");
}

void MakeLanguageFiles(const std::string& name, const std::string& sign) {
    // Each file is made only when missing. The interface file is copied from the "eng" one with
    // LANGUAGE and LNG set, and the catalogue starts empty. Any failure is swallowed.
    if (!IsLanguageSign(sign)) return;
    if (!FileExists(UiLanguageFileOf(sign))) {
        try {
            TStringList lines;
            lines.LoadBoundedFile(UiLanguageFileOf("eng"));
            SetLine(lines, "LANGUAGE", name);
            SetLine(lines, "LNG", sign);
            SaveLinesWhole(lines, SystemFolder + "vimbraTale_" + sign + ".lng");
        } catch (const std::exception&) {
        }
    }
    if (!FileExists(CatalogueFileOf(sign))) {
        try {
            SavePictureStreamToFile(TMemoryStream(), FigureFolder + sign + ".lng");
        } catch (const std::exception&) {
        }
    }
}

// A name without "=" or control characters can stand as the value of the LANGUAGE line.
bool IsLanguageName(const std::string& name) {
    return name.find('=') == std::string::npos &&
           std::none_of(name.begin(), name.end(), [](char c) { return (unsigned char)c < 32; });
}

// ---- What the catalogue can hold ----

bool CatalogueHoldsFileName(const std::string& name) {
    // The topic grid marks a background by a "*" before its name.
    const std::string file = ChangeFileExt(name, "");
    return TIniFile::CanHoldKey(file) && TIniFile::CanHoldValue(file) && file[0] != '*';
}

bool CatalogueHoldsWord(const std::string& word) {
    // A figure item's word beginning with "*" would read back as a background item.
    return TIniFile::CanHoldKey(word) && TIniFile::CanHoldValue(word) && word[0] != '*';
}

bool CatalogueHoldsTopic(const std::string& topic) {
    // A topic starting with "_" would be read as one of the catalogue's own lists.
    return TIniFile::CanHoldSection(topic) && topic[0] != '_';
}

int CompareByInterfaceLanguage(const std::string& a, const std::string& b) {
    // The sort language is set on every call, so the order follows the interface language chosen
    // at that moment.
    SetSortLanguage(LanguageCode);
    return LanguageCompareText(a, b);
}

void SortByInterfaceLanguage(std::vector<std::string>& texts) {
    SetSortLanguage(LanguageCode);
    std::stable_sort(texts.begin(), texts.end(), [](const std::string& a, const std::string& b) {
        return LanguageCompareText(a, b) < 0;
    });
}

void RetireLanguageFiles(const std::string& sign) {
    if (!IsLanguageSign(sign)) return;
    // Renames .lng to .~lng. This is skipped when there is no file, or when the .~lng name is
    // already taken, so an earlier retired copy is never replaced.
    auto retire = [](const std::string& folder, const std::string& stem) {
        const std::string from = FindNoCase(folder, stem + ".lng");
        if (!FileExists(from) || Taken(folder, stem + ".~lng")) return;
        RenameFile(from, ChangeFileExt(from, ".~lng"));
    };
    retire(FigureFolder, sign);
    retire(SystemFolder, "vimbraTale_" + sign);
}

TFlagResult WriteFlagPicture(const std::string& chosen, const std::string& target) {
    // A BMP is always written anew as JPEG. A JPEG already 36×22 is copied as it is. Any other
    // extension is skipped.
    const std::string ext = LowerCase(ExtractFileExt(chosen));
    TBitmap32 picture;
    if (ext == ".bmp") {
        LoadBmpFromFile(chosen, picture);
    } else if (ext == ".jpg" || ext == ".jpeg") {
        LoadJpegFromFile(chosen, picture);
        if (picture.Width() == FlagWidth && picture.Height() == FlagHeight)
            return CopyFile(chosen, target, false) ? TFlagResult::Copied : TFlagResult::CopyFailed;
    } else {
        return TFlagResult::Skipped;
    }
    TBitmap32 flag;
    if (picture.Width() == FlagWidth && picture.Height() == FlagHeight)
        flag = picture;
    else
        StretchNearest(picture, flag, FlagWidth, FlagHeight);
    // Only a failed save becomes Failed; the JPEG is written at quality 90.
    try {
        SaveJpegToFile(flag, target, 90);
    } catch (const std::exception&) {
        return TFlagResult::Failed;
    }
    return TFlagResult::Written;
}

// ---- Picture lists and words ----

std::string KindFolder(uint8_t kind) {
    // Kind 1 means backgrounds; every other kind means figures.
    return kind == 1 ? BackgroundFolder : FigureFolder;
}

std::vector<std::string> ListPictureFiles(uint8_t kind) {
    std::vector<std::string> names;
    // Backgrounds are the .bmp and .jpg files, .jpeg excluded; figures are the .png files. Both
    // are sorted in the interface language.
    for (const TSearchRec& r : FindFiles(KindFolder(kind), kind == 1 ? "*.*" : "*.png")) {
        const std::string ext = LowerCase(ExtractFileExt(r.Name));
        if (kind == 1 && ext != ".bmp" && ext != ".jpg") continue;
        names.push_back(r.Name);
    }
    SortByInterfaceLanguage(names);
    return names;
}

bool ReadCatalogueWordsOf(const std::string& catalogue, uint8_t kind, TStringList& list) {
    TIniFile ini(catalogue);
    return ReadCatalogueWordsOf(ini, kind, list);
}

// The list is sorted, with lines of the form file=word. When the kind's section is empty, it is
// rebuilt from the topic sections, whose lines are word=file, "*word" for a background, and the
// first line per file wins regardless of case. True only when the section itself had lines.
bool ReadCatalogueWordsOf(TIniFile& ini, uint8_t kind, TStringList& list) {
    list.Clear();
    list.SetSorted(true);
    ini.ReadSectionValues(kind == 1 ? "_BACKGROUNDS" : "_FIGURES", list);
    if (list.Count() > 0) return true;
    TStringList sections;
    ini.ReadSections(sections);
    std::unordered_map<std::string, bool> listed;
    for (int s = 0; s < sections.Count(); ++s) {
        if (!sections[s].empty() && sections[s][0] == '_') continue;
        TStringList lines;
        ini.ReadSectionValues(sections[s], lines);
        for (int i = 0; i < lines.Count(); ++i) {
            std::string word = KeyOf(lines[i]);
            const std::string file = ValueOf(lines[i]);
            const bool background = !word.empty() && word[0] == '*';
            if (kind == 1) {
                if (!background) continue;
                word.erase(0, 1);
            } else if (word.empty() || background) {
                continue;
            }
            if (listed.emplace(AnsiUpperCase(file), true).second) list.Add(file + "=" + word);
        }
    }
    return false;
}

void SaveCatalogueWords(const std::string& catalogue, uint8_t kind,
                        const std::vector<TWordRow>& rows) {
    TIniFile ini(catalogue);
    // The kind's current words are read before its section is erased, so they can fill in rows the
    // user did not change.
    ini.BeginUpdate();
    // The words the catalogue holds now, another window's changes with them.
    TStringList held;
    ReadCatalogueWordsOf(ini, kind, held);
    const TWordIndex heldWords(held);
    ini.EraseSection("_STRINGTABLE");
    const std::string section = kind == 1 ? "_BACKGROUNDS" : "_FIGURES";
    ini.EraseSection(section);
    const TFolderFiles files(KindFolder(kind));
    std::unordered_map<std::string, bool> named;
    for (const TWordRow& row : rows) {
        const std::string name = Trim(row.Name);
        const std::string key = ChangeFileExt(name, "");
        named[AnsiUpperCase(key)] = true;
        // A loaded row whose word the user left as it was takes the catalogue's word now. For
        // example, a grid showing "Cat", loaded as "Cat", while the catalogue now says "Kitty",
        // writes cat=Kitty.
        const std::string word = row.Loaded && Trim(row.Word) == Trim(row.LoadedWord)
                                     ? Trim(heldWords.WordOf(key))
                                     : Trim(row.Word);
        // Rows without a name or word, with names the catalogue cannot hold, or without a file on
        // the disk, are dropped.
        if (name.empty() || word.empty() || !IsPlainFileName(name) ||
            !CatalogueHoldsFileName(name) || !CatalogueHoldsWord(word) || !files.Exists(name))
            continue;
        ini.WriteString(section, key, word);
    }
    // Pictures the grid does not list (added since it was filled) keep their words.
    for (int i = 0; i < held.Count(); ++i) {
        const std::string key = KeyOf(held[i]), word = ValueOf(held[i]);
        if (key.empty() || word.empty() || named.count(AnsiUpperCase(key)) ||
            !CatalogueHoldsWord(word) || !CatalogueHoldsFileName(key))
            continue;
        bool exists = false;
        for (const char* ext : kind == 1 ? std::vector<const char*>{".bmp", ".jpg"}
                                         : std::vector<const char*>{".png"})
            exists = exists || files.Exists(key + ext);
        if (exists) ini.WriteString(section, key, word);
    }

    // Read after the rewrite, so the topic keys below follow the new words.
    TStringList backgroundMap, figureMap;
    ReadCatalogueWordsOf(ini, 1, backgroundMap);
    ReadCatalogueWordsOf(ini, 2, figureMap);
    const TWordIndex backgrounds(backgroundMap), figures(figureMap);
    TStringList sections;
    ini.ReadSections(sections);
    for (int s = 0; s < sections.Count(); ++s) {
        if (!IsTopic(sections[s])) continue;
        TStringList lines;
        ini.ReadSectionValues(sections[s], lines);
        // Each topic section is erased and written again with its files unchanged and keys
        // rebuilt. For example, "*Beach=sea1" becomes "*Shore=sea1" once sea1's word is "Shore".
        ini.EraseSection(sections[s]);
        for (int i = 0; i < lines.Count(); ++i) {
            const std::string key = KeyOf(lines[i]);
            const std::string file = ValueOf(lines[i]);
            if (key.empty()) continue;
            const bool background = key[0] == '*';
            const std::string word = (background ? backgrounds : figures).WordOf(file);
            ini.WriteString(sections[s], TopicKey(background, word, file, key), file);
        }
    }
    ini.EndUpdate();
}

// ---- New pictures ----

std::string NewPictureTarget(uint8_t kind, const std::string& chosen) {
    const std::string folder = KindFolder(kind);
    const std::string base = ChangeFileExt(ExtractFileName(chosen), "");
    const std::string ext = kind == 1 ? ".jpg" : ".png";
    // Tries base, base1, base2 and so on with the kind's extension until a name is free, ignoring
    // case. For example, "Dog.bmp" as a figure gives "Dog.png", then "Dog1.png".
    for (int k = 0;; ++k) {
        const std::string name = base + (k == 0 ? std::string() : IntToStr(k)) + ext;
        if (!Taken(folder, name)) return folder + name;
    }
}

// Each target pixel takes the source pixel under its centre, (2x+1)·sw/(2w). For example, sw 4 and
// w 2 pick columns 1 and 3. The result is built apart and moved in, so source and dest may be one
// bitmap.
void StretchNearest(const TBitmap32& source, TBitmap32& dest, int w, int h) {
    w = std::max(w, 1);
    h = std::max(h, 1);
    TBitmap32 out(w, h);
    if (!source.Empty()) {
        const int64_t sw = source.Width(), sh = source.Height();
        for (int y = 0; y < h; ++y) {
            const TColor32* src = source.ScanLine(int((2 * int64_t(y) + 1) * sh / (2 * h)));
            TColor32* dst = out.ScanLine(y);
            for (int x = 0; x < w; ++x)
                dst[x] = src[(2 * int64_t(x) + 1) * sw / (2 * w)];
        }
    }
    dest = std::move(out);
}

void FitNewPicture(TBitmap32& picture, uint8_t kind) {
    const int w = picture.Width(), h = picture.Height();
    if (w <= 0 || h <= 0) return;
    // Backgrounds are stretched to exactly 640×480, without keeping their shape.
    if (kind == 1) {
        if (w != 640 || h != 480) StretchNearest(picture, picture, 640, 480);
        return;
    }
    // Figures up to 300 both ways are kept. Larger ones keep their shape: height 300 when w:h is
    // under 4:3, else width 300. For example, 600×400 becomes 300×200.
    if (w <= 300 && h <= 300) return;
    if (int64_t(w) * 3 < int64_t(h) * 4)
        StretchNearest(picture, picture, int(Round(double(w) * 300 / h)), 300);
    else
        StretchNearest(picture, picture, 300, int(Round(double(h) * 300 / w)));
}

void LoadEditorPicture(const std::string& fileName, TBitmap32& picture) {
    // A .png goes through the 32-bit PNG loader; any other extension goes through the general
    // loader.
    if (SameText(ExtractFileExt(fileName), ".png"))
        LoadPngToBitmap32(fileName, picture);
    else
        LoadPictureFromFile(fileName, picture);
}

void WriteEditedPicture(const TBitmap32& picture, uint8_t kind, const std::string& path) {
    // Backgrounds are flattened onto white, then written as 24-bit BMP for .bmp or as JPEG at
    // quality 90 otherwise. Figures are cropped to their opaque area and written as PNG.
    if (kind == 1) {
        TBitmap32 flat;
        BlendToBitmap(picture, flat, clWhite);
        if (SameText(ExtractFileExt(path), ".bmp"))
            SaveBmp24ToFile(flat, path);
        else
            SaveJpegToFile(flat, path, 90);
    } else {
        TBitmap32 cropped;
        CropToOpaque(picture, cropped);
        SaveBitmap32ToPng(path, cropped, nullptr, false);
    }
}

// ---- Topics ----

std::vector<std::string> CatalogueTopics(const std::string& catalogue) {
    TIniFile ini(catalogue);
    TStringList sections;
    ini.ReadSections(sections);
    std::vector<std::string> topics;
    for (int i = 0; i < sections.Count(); ++i)
        if (IsTopic(sections[i])) topics.push_back(sections[i]);
    SortByInterfaceLanguage(topics);
    return topics;
}

bool TopicHasFile(const TStringList& lines, std::string name) {
    // A leading "*" is dropped, then the name is compared with every line's file without case.
    if (!name.empty() && name[0] == '*') name.erase(0, 1);
    for (int i = 0; i < lines.Count(); ++i)
        if (AnsiSameText(ValueOf(lines[i]), name)) return true;
    return false;
}

// Returns whether any row was found changed in the catalogue by someone else since loading, or,
// for an unloaded column, found held there without being ticked.
bool SaveTopics(const std::string& catalogue, const std::vector<std::string>& deleted,
                const std::vector<TTopicColumn>& columns, const std::vector<std::string>& rows) {
    TIniFile ini(catalogue);
    ini.BeginUpdate();
    TStringList backgroundMap, figureMap;
    ReadCatalogueWordsOf(ini, 1, backgroundMap);
    ReadCatalogueWordsOf(ini, 2, figureMap);
    const TWordIndex backgrounds(backgroundMap), figures(figureMap);
    // Each column's members as the catalogue holds them now, with the user's change applied:
    // taken before anything is erased, as two columns may name one section.
    bool elsewhere = false;
    std::vector<std::vector<std::string>> merged;
    for (const TTopicColumn& column : columns) {
        // With no rows, each column's members are written as they stand.
        if (rows.empty()) {
            merged.push_back(column.Members);
            continue;
        }
        TStringList lines;
        ini.ReadSectionValues(column.Name, lines);
        std::unordered_set<std::string> held;
        for (int i = 0; i < lines.Count(); ++i)
            held.insert(AnsiUpperCase(ValueOf(lines[i])));
        const std::unordered_set<std::string> mineSet(column.Members.begin(), column.Members.end());
        const std::unordered_set<std::string> beforeSet(column.LoadedMembers.begin(),
                                                        column.LoadedMembers.end());
        std::vector<std::string> members;
        for (const std::string& row : rows) {
            std::string name = ChangeFileExt(row, "");
            if (!name.empty() && name[0] == '*') name.erase(0, 1);
            const bool now = !name.empty() && held.count(AnsiUpperCase(name)) > 0;
            const bool mine = mineSet.count(row) > 0;
            const bool before = column.Loaded && beforeSet.count(row) > 0;
            // Held now and not taken out by the user, or added by the user.
            const bool in = column.Loaded ? (mine ? !before || now : now && !before) : mine || now;
            if (in) members.push_back(row);
            if (column.Loaded ? now != before : now && !mine) elsewhere = true;
        }
        merged.push_back(std::move(members));
    }
    // Deleted topics are erased only after every merge has been read.
    for (const std::string& topic : deleted)
        if (!topic.empty()) ini.EraseSection(topic);
    for (size_t c = 0; c < columns.size(); ++c) {
        const TTopicColumn& column = columns[c];
        // Columns whose trimmed name the catalogue cannot hold are left untouched.
        if (!CatalogueHoldsTopic(Trim(column.Name))) continue;
        ini.EraseSection(column.Name);
        for (const std::string& member : merged[c]) {
            const std::string name = ChangeFileExt(member, "");
            if (name.empty()) continue;
            const bool background = name[0] == '*';
            const std::string file = background ? name.substr(1) : name;
            // Members with a leading "*" are backgrounds. Those whose stem the catalogue cannot
            // hold are dropped.
            if (!CatalogueHoldsFileName(file)) continue;
            const std::string word = (background ? backgrounds : figures).WordOf(file);
            ini.WriteString(column.Name, TopicKey(background, word, file, std::string()), file);
        }
    }
    ini.EndUpdate();
    return elsewhere;
}
