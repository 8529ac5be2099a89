#include "xTale.h"

#include "BZip2.h"
#include "BmpFile.h"
#include "F_Collect_Std.h"
#include "Files.h"
#include "JpegFile.h"
#include "PictureFormats.h"
#include "pngImage32.h"
#include "SubStr.h"
#include "SysUtils.h"
#include "System.h"
#include "utils_GENERAL.h"

#include <algorithm>
#include <cstring>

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

std::string GetIniValue(TIniFile& ini, const std::string& key, const std::string& def) {
    const std::string sections[] = {ComputerName + "." + UserName, ComputerName + ".*",
                                    "*." + UserName, "general"};
    std::string value;
    for (const std::string& s : sections) {
        value = ini.ReadString(s, key, "");
        if (!value.empty()) break;
    }
    if (value.empty()) value = def;
    value = ReplaceText(value, "%COMPUTER%", ComputerName, true);
    value = ReplaceText(value, "%USER%", UserName, true);
    value = ReplaceText(value, "%PERSONAL%", GetSpecialFolder(CSIDL_PERSONAL) + "/Vimbra", false);
    value = ReplaceText(value, "%COMMON_DOCUMENTS%",
                        GetSpecialFolder(CSIDL_COMMON_DOCUMENTS) + "/Vimbra", false);
    return value;
}

void InitFolders(const std::string& iniFileName) {
    TempFolder = GetTempFolder() + "VimbraTale/";
    ForceDirectories(TempFolder);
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
        *f.folder = MakeAbsolutePath(SlashPath(GetIniValue(ini, f.key, ProgramFolder + f.sub)));
    LanguageCode = GetIniValue(ini, "Language", "");

    // The folder above the program folder.
    std::string parent = ExcludeTrailingPathDelimiter(ProgramFolder);
    parent = ExtractFilePath(parent);
    for (auto& f : folders) {
        if (f.folder->empty()) *f.folder = parent + f.name + "/";
        else *f.folder = IncludeTrailingPathDelimiter(*f.folder);
    }
}

std::string GetLangText(const std::string& key, const std::string& def) {
    std::string text = def;
    for (int i = 0; i < LangStrings.Count(); ++i) {
        const std::string& line = LangStrings[i];
        const size_t eq = line.find('=');
        if (eq != std::string::npos && eq == key.size() && AnsiSameText(line.substr(0, eq), key)) {
            text = GetField(line, 2, '=');
            break;
        }
    }
    ReplaceChar(text, '|', '\r');
    return text;
}

void LoadLangFile(const std::string& lng) {
    LangStrings.Clear();
    if (lng.empty()) return;
    try {
        LangStrings.SetSorted(false);
        LangStrings.LoadFromFile(FindNoCase(SystemFolder, "VimbraTale_" + lng + ".lng"));
    } catch (const std::exception&) {
        LangStrings.Clear();
    }
    LangStrings.SetSorted(true);
}

// ---- Document -------------------------------------------------------------------------------

int32_t MaxPageId = 0;
int32_t MaxFigureId = 0;
int ThumbWidth = 59;
int ThumbHeight = 42;
TFigLibrary* FigLibrary = nullptr;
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
    d.Content.WriteBuffer(s.Content.Memory(), int64_t(s.Content.Bytes().size()));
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
    while (!FList.empty()) Delete(0);
}

TFigLibItem* TFigLibrary::Add() {
    FList.push_back(std::make_unique<TFigLibItem>());
    return FList.back().get();
}

TFigLibItem* TFigLibrary::Find(const std::string& name) const {
    for (const auto& item : FList)
        if (item->Name == name) return item.get();
    return nullptr;
}

void SplitSoundText(const std::string& s, TSoundFlags& flags, std::string& name) {
    flags = static_cast<TSoundFlags>(StrToIntDef("$" + s.substr(0, 2), 0) & 0xFF);
    name = s.size() > 2 ? s.substr(2, 255) : std::string();
}

void TFigure::Reset() {
    FId = 0;
    FAlias.clear();
    FFile.clear();
    FSound.clear();
    FBitmap = nullptr;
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
    LoadBitmap();
}

bool TFigure::LoadBitmap() {
    if (!FigLibrary) return false;
    if (TFigLibItem* item = FigLibrary->Find(FFile)) {
        FBitmap = &item->Bitmap;
        return true;
    }
    TFigLibItem* item = FigLibrary->Add();
    item->Name = FFile;
    FBitmap = &item->Bitmap;
    // A name that could reach another folder is never looked up.
    if (!IsPlainFileName(FFile)) return false;
    const std::string cached = TempFolder + FFile + ".bmp";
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
    const std::string png = FindNoCase(FigureFolder, FFile + ".png");
    if (!FileExists(png)) return false;
    try {
        LoadPngToBitmap32(png, item->Bitmap, nullptr);
        ForceDirectories(TempFolder);
        SaveBmp32ToFile(item->Bitmap, cached);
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
    if (count < 0 || count > stream.Remaining()) throw EReadError();
    block.Clear();
    block.SetSize(count);
    stream.ReadBuffer(block.Memory(), count);
    block.SetPosition(0);
}

void SkipBlock(TStream& stream, int32_t count) {
    if (count <= 0) return;
    if (count > stream.Remaining()) throw EReadError();
    stream.Seek(count, soCurrent);
}

void CopyThumbnail(const TBitmap32& from, TBitmap32& to) {
    const int w = std::min(from.Width(), to.Width());
    const int h = std::min(from.Height(), to.Height());
    for (int y = 0; y < h; ++y)
        std::memcpy(to.ScanLine(y), from.ScanLine(y), size_t(w) * sizeof(TColor32));
}

void AddOnce(TStringList& list, const std::string& name) {
    // Only plain names are carried: a name that points elsewhere never reaches the disk.
    if (!name.empty() && IsPlainFileName(name) && list.IndexOf(name) < 0) list.Add(name);
}

void WriteFileField(TStream& body, const TTag& tag, const std::string& name,
                    const std::string& fileName) {
    TMemoryStream file;
    file.LoadFromFile(fileName);
    WriteTagStr(body, tag, name);
    WriteInt(body, static_cast<int32_t>(file.Size()));
    body.WriteBuffer(file.Memory(), file.Size());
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

TxTale::TxTale() {
    FigLibrary = new TFigLibrary;
    FPages = std::make_unique<TxPages>();
    FThumbnail.SetSize(128, 96, 0xFFFFFFFF);
    FPage = FPages->Add(1);
    MaxFigureId = 0;
    SetModified(false);
}

TxTale::~TxTale() {
    Clear();
    FPages.reset();
    delete FigLibrary;
    FigLibrary = nullptr;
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
    FFileName.clear();
    FText.clear();
    FPages->Clear();
    FPage = nullptr;
    if (FigLibrary) FigLibrary->Clear();
    SetModified(false);
    if (!TempFolder.empty()) DeleteFolder(TempFolder);
}

void TxTale::NewTale() {
    Clear();
    ForceDirectories(TempFolder);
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
    MakeHeader(FHeader);
    stream.WriteBuffer(FHeader, 64);

    TBitmap32 thumb(128, 96);
    CopyThumbnail(FThumbnail, thumb);
    TMemoryStream jpeg;
    SaveJpegToStream(thumb, jpeg, 99);
    WriteTagInt(stream, "THUMB", static_cast<int32_t>(jpeg.Size()));
    stream.WriteBuffer(jpeg.Memory(), jpeg.Size());

    TMemoryStream body;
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
    }
    TStringList images, sounds;
    CollectFiles(images, sounds);
    for (int i = 0; i < images.Count(); ++i)
        WriteFileField(body, "!FIG ", images[i], TempFolder + images[i] + ".bmp");
    for (int i = 0; i < sounds.Count(); ++i)
        WriteFileField(body, "!SND ", sounds[i], TempFolder + sounds[i] + ".mp3");

    BZ2Compress(body.Memory(), size_t(body.Size()), stream, 9);
}

void TxTale::SaveToFile(const std::string& fileName) {
    TMemoryStream whole;
    SaveToStream(whole);
    // The old tale is replaced only by a complete new file.
    const std::string part = fileName + ".part";
    try {
        TFileStream f(part, fmCreate);
        f.WriteBuffer(whole.Memory(), whole.Size());
        if (!f.Flush()) throw EWriteError();
    } catch (...) {
        DeleteFile(part);
        throw;
    }
    if (!RenameFile(part, fileName)) {
        DeleteFile(part);
        throw EFCreateError("Cannot create file \"" + fileName + "\"");
    }
    FFileName = fileName;
}

bool TxTale::LoadFromFile(const std::string& fileName) {
    if (!FileExists(fileName)) return false;
    TMemoryStream m;
    m.LoadFromFile(fileName);
    Clear();
    if (LoadFromStream(m) != 0) return false;
    FFileName = fileName;
    return true;
}

int TxTale::LoadFromStream(TStream& stream) {
    FPages->Clear();
    FPage = nullptr;
    if (FigLibrary) FigLibrary->Clear();
    ForceDirectories(TempFolder);

    if (stream.Remaining() < 64) return -1;
    stream.ReadBuffer(FHeader, 64);
    std::string text(reinterpret_cast<const char*>(FHeader), 32);
    text = UpperCase(text.substr(0, text.find('\0')));
    size_t a = Pos("VIMBRA TALE", text);
    const size_t v = Pos("VERSION ", text);
    if (a == 0 || v == 0) a = Pos("VIMBRA MESE", text);
    if (a == 0) return -1;
    const size_t start = v == 0 ? 7 : v + 7; // from 1: V + 8, or the eighth character
    std::string version = start < text.size() ? text.substr(start, 10) : std::string();
    version = version.substr(0, version.find(' '));
    if (CompareStr(version.substr(0, version.find('.')), "1") > 0) return -2;

    if (stream.Remaining() >= 5) {
        const TTag tag = ReadTag(stream);
        if (tag == "THUMB") {
            int32_t n = 0;
            ReadValue(stream, n);
            TMemoryStream jpeg;
            ReadBlock(stream, n, jpeg);
            TBitmap32 picture;
            LoadJpegFromStream(jpeg, picture);
            CopyThumbnail(picture, FThumbnail);
        } else {
            stream.Seek(-5, soCurrent);
        }
    }

    int64_t end = stream.Size();
    if (&stream == AttachedTale) end -= 15;
    const int64_t packed = end - stream.Position();
    TMemoryStream body;
    if (packed > 0) {
        std::vector<uint8_t> data(static_cast<size_t>(packed));
        stream.ReadBuffer(data.data(), packed);
        BZ2Decompress(data.data(), data.size(), body, MaxTaleBodySize);
    }
    body.SetPosition(0);

    MaxPageId = 0;
    MaxFigureId = 0;
    TMemoryStream block;
    while (body.Remaining() >= 5) {
        const TTag tag = ReadTag(body);
        int32_t n = 0;
        std::string s;
        if (tag == "!IDS ") {
            ReadValue(body, MaxPageId);
            ReadValue(body, MaxFigureId);
        } else if (tag == "!PAGE") {
            ReadValue(body, n);
            FPage = FPages->Add(n);
        } else if (tag == "!BACK" || tag == "!BKNM") {
            ReadStr(body, s);
            if (FPage) (tag == "!BACK" ? FPage->BackFile : FPage->BackWord) = s;
        } else if (tag == "!DIA ") {
            ReadValue(body, n);
            if (n > 0 && FPage) {
                ReadBlock(body, n, block);
                LoadBmpFromStream(block, FPage->PageThumb);
            } else {
                SkipBlock(body, n);
            }
        } else if (tag == "!CONT") {
            ReadValue(body, n);
            if (n > 0 && FPage) {
                if (n > body.Remaining()) throw EReadError();
                FPage->Content.Seek(0, soEnd);
                FPage->Content.WriteBuffer(body.Memory() + body.Position(), n);
                FPage->Content.SetPosition(0);
                body.Seek(n, soCurrent);
            } else {
                SkipBlock(body, n);
            }
        } else if (tag == "!FIG ") {
            ReadStr(body, s);
            ReadValue(body, n);
            // A name given twice keeps its first picture; a name that is not a plain file
            // name is skipped.
            if (n > 0 && IsPlainFileName(s) && FigLibrary && !FigLibrary->Find(s)) {
                ReadBlock(body, n, block);
                TFigLibItem* item = FigLibrary->Add();
                item->Name = s;
                LoadBmpFromStream(block, item->Bitmap);
                SaveBmp32ToFile(item->Bitmap, TempFolder + s + ".bmp");
            } else {
                SkipBlock(body, n);
            }
        } else if (tag == "!SND ") {
            ReadStr(body, s);
            ReadValue(body, n);
            if (n > 0 && IsPlainFileName(s)) {
                if (n > body.Remaining()) throw EReadError();
                TFileStream f(TempFolder + s + ".mp3", fmCreate);
                f.WriteBuffer(body.Memory() + body.Position(), n);
                body.Seek(n, soCurrent);
            } else {
                SkipBlock(body, n);
            }
        }
        // Any other tag is skipped as its five bytes.
    }
    return 0;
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

// ---- Content catalogue ----------------------------------------------------------------------

namespace {
std::string CatalogueFile() { return FindNoCase(FigureFolder, LanguageCode + ".lng"); }

bool BackgroundExists(const std::string& file) {
    for (const char* ext : {".bmp", ".jpg", ".png"})
        if (FileExists(FindNoCase(BackgroundFolder, file + ext))) return true;
    return false;
}
} // namespace

void TxTale::GetLanguages(TStringList& strings) const {
    strings.Clear();
    for (const TSearchRec& r : FindFiles(SystemFolder, "VimbraTale_*.lng")) {
        if (r.IsFolder) continue;
        const std::string sign = GetField(GetField(r.Name, 2, '_'), 1, '.');
        std::string name;
        try {
            TStringList lines;
            lines.LoadFromFile(SystemFolder + r.Name);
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
        const bool exists = left[0] == '*'
                                ? BackgroundExists(right)
                                : FileExists(FindNoCase(FigureFolder, right + ".png"));
        if (exists) items.Add(line);
    }
    list.Assign(items);
}
