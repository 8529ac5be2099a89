// The tale model: the program's environment (working folders, product settings lookup, the
// user-interface string table), the tale document with its pages, figures and figure library,
// and the tale file.
#pragma once

#include "Bitmap32.h"
#include "F_Streams.h"
#include "Image32.h"
#include "IniFiles.h"
#include "Streams.h"
#include "StringList.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

// ---- Environment ----------------------------------------------------------------------------

// Folder values end in "/".
extern std::string TempFolder;    // the temporary work folder
extern std::string ProgramFolder; // folder of the running program file
extern std::string SystemFolder;  // ProgramFolder + "system/"
extern std::string BackgroundFolder;
extern std::string FigureFolder; // also the folder of the content catalogues
extern std::string SoundFolder;
extern std::string TaleFolder;
extern std::string LanguageCode; // UI language sign
extern std::string ComputerName;
extern std::string UserName;
// The UI string table: sorted lines of a key, "=" and the text.
extern TStringList LangStrings;

// Sets every folder global and LanguageCode from the product settings file; creates only the
// temporary work folder, which belongs to the running process: the user's private folder
// (the system's temporary folder + "VimbraTale-" + the user's id, mode 0700) + the name
// below. Removes the work folders there of programs that no longer run.
void InitFolders(const std::string& iniFileName);
// The name of the work folder of the running process Pid: its pid and its start time, so a
// later process that gets the same pid never takes it for its own.
std::string ProcessWorkFolderName(int64_t pid);
// Removes the folders in Root named for processes that no longer run.
void RemoveStaleWorkFolders(const std::string& root);
// Makes the temporary work folder when it is missing, private to this user (mode 0700). When
// its name is taken by a link or by another user's folder, a new folder of a unique name
// becomes the work folder. False when no folder could be made.
bool ForceTempFolder();
// Value of Key from the sections of this user on this computer, any user on this computer,
// this user on any computer, and "general", in that order (first non-empty wins), else Default;
// then "%COMPUTER%", "%USER%", "%PERSONAL%" and "%COMMON_DOCUMENTS%" are replaced.
std::string GetIniValue(TIniFile& ini, const std::string& key, const std::string& def);
// The same value with its variables as written.
std::string IniValueAsWritten(TIniFile& ini, const std::string& key, const std::string& def);
// A value's variables replaced (names without regard to case): every "%COMPUTER%" and
// "%USER%" by the computer and user name, the first "%PERSONAL%" by the user's documents
// folder + "/Vimbra", the first "%COMMON_DOCUMENTS%" by the shared documents folder +
// "/Vimbra".
std::string ExpandIniVariables(const std::string& value);
// The working folder a settings value names, as the start-up and the options screen take it:
// its variables replaced, "\" read as "/", a relative folder (of more than one character)
// below ProgramFolder, a trailing "/"; an empty value gives the folder Name beside the
// program folder.
std::string WorkingFolder(const std::string& setting, const std::string& name);
// Whether making Folder would make a folder whose name holds a "%": a variable the value
// named that is not known here, which must never become a folder of that name.
bool WorkFolderNameUnsafe(const std::string& folder);
// Makes a working folder with its missing parents; false when it cannot be made or its name
// is unsafe (WorkFolderNameUnsafe).
bool ForceWorkFolder(const std::string& folder);
// The shell folder of that number, '' when there is none.
std::string GetSpecialFolder(int csidl);
// The text of Key (case ignored; of two equal keys the one sorting first), or Default; every
// "|" becomes a carriage return.
std::string GetLangText(const std::string& key, const std::string& def);
// Empties the string table, then loads SystemFolder + "VimbraTale_" + Lng + ".lng" when Lng
// is not empty; any error leaves the table empty.
void LoadLangFile(const std::string& lng);
// A text of the code below the windows in the interface's language: each key looked up in the
// string table (its English text the default), then the arguments filled in.
std::string GetLangText(const TLangText& text);
// What a failure says to the user: the text of an Exception in the interface's language, any
// other exception's own words.
std::string ErrorText(const std::exception& e);

// ---- Document -------------------------------------------------------------------------------

// Sound flags: one byte for the page sound and for each figure sound.
using TSoundFlags = uint8_t;
constexpr TSoundFlags sfAutoPlay = 1 << 0;    // starts by itself when its page is shown
constexpr TSoundFlags sfLoop = 1 << 1;        // starts again when it ends
constexpr TSoundFlags sfNoBreak = 1 << 2;     // keeps playing when the page is left
constexpr TSoundFlags sfRestartable = 1 << 3; // a click restarts it while it plays
constexpr TSoundFlags sfChgPage = 1 << 4;     // the next page is shown when it ends

// The canvas tool in use; the value is also the number of the canvas cursor (9 is the hold
// cursor shown while dragging).
enum TTaleTool : uint8_t {
    ttPoint = 0,
    ttToFront = 1,
    ttToBack = 2,
    ttZoomIn = 3,
    ttZoomOut = 4,
    ttMirror = 5,
    ttFlip = 6,
    ttRotate = 7,
    ttErase = 8,
    ttRecord = 10,
};

extern int32_t MaxPageId;   // highest page id of the open tale
extern int32_t MaxFigureId; // highest figure id of the open tale
extern int ThumbWidth;      // page strip thumbnail size, set by the main window
extern int ThumbHeight;

struct TPageRec {
    int32_t Id = 0;
    TMemoryStream Content; // the page's figure records, text and sound
    std::string BackWord;
    std::string BackFile; // without folder and extension; '' is a plain white page
    std::string SoundName;
    TBitmap32 PageThumb;
    TStringList FigureFiles; // each once
    TStringList SoundNames;  // figure sounds, each once, none empty
    TSoundFlags SoundFlags = 0;
};

// The ordered page list. FList is open to the main window, which reorders pages directly.
class TxPages {
public:
    ~TxPages() { Clear(); }
    TPageRec* Add(int32_t id);
    TPageRec* Get(int index) const;
    void Delete(int index);
    void CopyPage(int source, int dest);
    void Clear();
    int Count() const { return static_cast<int>(FList.size()); }

    std::vector<std::unique_ptr<TPageRec>> FList;
};

struct TFigLibItem {
    std::string Name; // the figure file name, compared without case
    TBitmap32 Bitmap;
    // Another value whenever Bitmap may have changed, and never the same for two entries:
    // whoever writes Bitmap once the entry is in use calls Changed().
    uint64_t Stamp = NewStamp();
    void Changed() { Stamp = NewStamp(); }
    static uint64_t NewStamp();
};

// The cache of figure pictures; figures borrow its bitmaps.
class TFigLibrary {
public:
    ~TFigLibrary() { Clear(); }
    // A new entry of that name, with an empty bitmap; its name stays.
    TFigLibItem* Add(const std::string& name = {});
    // Also forgets the figure pictures made from the entries.
    void Clear();
    // The first entry of that name (case ignored), or none; in constant time, so that a tale of
    // many pictures is read in time proportional to its size.
    TFigLibItem* Find(const std::string& name) const;
    // Exchanges the entries with Other's.
    void Swap(TFigLibrary& other) {
        FList.swap(other.FList);
        FIndex.swap(other.FIndex);
    }

    std::vector<std::unique_ptr<TFigLibItem>> FList;

  private:
    // The first entry of each name, by its upper-case form.
    std::unordered_map<std::string, TFigLibItem*> FIndex;
};

// The one figure library, for the program's life; the tale empties it.
extern TFigLibrary FigLibrary;

// One figure placed on the current page.
class TFigure {
public:
    TFigure() { Reset(); }
    void Reset();
    void SaveToStream(TStream& stream) const;
    // Reads one figure record after its "!PICT" tag, then binds the picture.
    void LoadFromStream(TStream& stream);
    // Reads the record alone, binding no picture.
    void ReadRecord(TStream& stream);
    bool LoadBitmap();

    int32_t FId;
    std::string FAlias;
    std::string FFile;
    std::string FSound;
    TBitmap32* FBitmap = nullptr; // borrowed from the figure library
    const TFigLibItem* FItem = nullptr; // the library entry FBitmap belongs to
    int32_t FX, FY;
    double FScale;
    bool FFlipH, FFlipV;
    double FAngle;
    TSoundFlags FSoundFlags;
};

// Everything a figure's transformed picture is made from.
struct TFigureKey {
    uint64_t Picture = 0; // the library entry's stamp
    const void* Source = nullptr;
    const void* Bits = nullptr;
    int Width = 0, Height = 0;
    uint32_t Angle = 0, Scale = 0; // as the transform takes them, bit for bit
    bool FlipH = false, FlipV = false;
    auto operator<=>(const TFigureKey&) const = default;
};

// The hexadecimal flags in front of a stored sound name, and the name after them.
void SplitSoundText(const std::string& s, TSoundFlags& flags, std::string& name);

class TMediaPlayer;
class QPainter;
class QPoint;

// Opens the recorder dialog for a sound, centred on a screen point and kept inside the work
// area; the sound recorder sets it. Returns 1 accepted (Name and Flags are the new sound), 7
// the sound was deleted, anything else cancelled.
using TRecordSoundDialog =
    std::function<int(std::string& name, TSoundFlags& flags, const QPoint& screenPoint)>;
extern TRecordSoundDialog RecordSoundDialog;
// Whether the computer has a sound input device; the sound recorder sets it.
extern std::function<bool()> SoundInputPresent;

// The tale file of a self-running tale, left open by the player; its last 15 bytes are the
// trailer, not part of the tale.
extern TStream* AttachedTale;

// The most pages a tale may have: far above any real tale, and few enough that their records and
// strip thumbnails stay near a hundred megabytes.
constexpr int MaxTalePages = 10000;
// The most pictures, and the most sounds, a tale file carries: at the page bound, a background
// and a figure picture of each page's own, and a page sound and a figure sound of its own. Real
// tales carry a few hundred; each carried entry is a file of the work folder, so a file claiming
// more is refused before it fills the folder. The writer refuses a tale that would carry more.
constexpr int MaxTaleCarried = 2 * MaxTalePages;
// What one tale may ask for as a whole: the pixels of the pictures it carries together with its
// page thumbnails, and of the transformed figures of one page. The editor adds no picture or page
// past the first bound and a save carries none past it; a carried picture past it is left out
// when a tale is read, and a page thumbnail past it makes the file unreadable. A figure past the
// second bound is shown at the largest size the page still allows, or not at all.
constexpr int64_t MaxTalePicturePixels = 2 * TBitmap32::MaxPixels;
constexpr int64_t MaxPageFigurePixels = TBitmap32::MaxPixels;
// The most a page's content (its figures' records and its text) may take in a tale file: room
// for a text as long as a text file the programs read, and as much again for the figures. The
// writer refuses a page past it, the reader a record claiming more.
constexpr int64_t MaxPageContentSize = 2 * MaxTextFileSize;
// The largest decompressed tale body accepted: room for the pictures of the bound as 32-bit BMPs
// and 128 MiB for the rest, so that a tale within the bounds above is read whole, while a damaged
// file cannot exhaust memory.
constexpr int64_t MaxTaleBodySize = 4 * MaxTalePicturePixels + int64_t(128) * 1024 * 1024;

// A tale beyond one of its bounds: refused by the reader, or by the writer before it writes.
class ETaleBoundError : public EStreamError {
  public:
    using EStreamError::EStreamError;
};
// A body the reader refuses as soon as it sees it, and whose decompression stops with it: its
// first record is none, a record states a length past what the rest of a body may hold or that
// its kind cannot have, a picture's record holds none, or the records have given way to a
// megabyte of nothing a tale holds.
class ETaleBodyError : public EStreamError {
  public:
    using EStreamError::EStreamError;
};

struct TKeptTale;

class TxTale {
public:
    // There is one tale at a time: a second one raises std::logic_error while the first lives,
    // since both would share the figure library.
    TxTale();
    ~TxTale();
    TxTale(const TxTale&) = delete;
    TxTale& operator=(const TxTale&) = delete;

    void Clear();
    void NewTale();
    void SetModified(bool value);
    int PageIndex() const;
    int PageCount() const { return FPages->Count(); }

    // The current page on the canvas.
    void ClearPage();
    void StorePage();
    void LoadPage();
    // Item is "word=file" or a bare file name; none when its picture cannot be found.
    TFigure* AddFigure(int32_t id, const std::string& item);
    // False when the transformed picture would not fit what the page allows; the figure's layer
    // then keeps its last picture and place.
    bool RenderFigure(TFigure* figure);
    TBitmapLayer* LayerById(int32_t id) const;
    TFigure* FigureById(int32_t id) const;
    void DeleteFigure(int layerIndex);
    void ClearBackground();
    // Spec is "file=word"; false when the picture cannot be found (the page turns white).
    bool SetBackground(const std::string& spec);
    void UpdateThumbnail();
    // The picture of file Name (without folder and extension) as the figure folder
    // (Background: the background folder) holds it now, which the user has just replaced
    // there, becomes the open tale's: the library's entry, the work folder's copy the tale
    // carries, and what the current page shows of it. False, changing nothing, when the tale
    // holds no picture of that name or the new one cannot be read.
    bool TakePicture(const std::string& name, bool background);

    // Mouse handling of the canvas, in page-bitmap pixels.
    void MouseDown(TMouseButton button, TShiftState shift, int x, int y, TBitmapLayer* layer);
    void MouseMove(TShiftState shift, int x, int y, TBitmapLayer* layer);
    void MouseUp(TMouseButton button, TShiftState shift, int x, int y, TBitmapLayer* layer);
    // Direction of (DX, DY) in degrees, 0 <= angle < 360, counter-clockwise with y down.
    static double VectorAngle(double dx, double dy);

    // Sounds, named by their MP3 file in the temporary work folder.
    static std::string GetSoundFileName(const std::string& name);
    void PlaySound(const std::string& name, TSoundFlags flags);
    void PlayFigureSound();
    void StopSound();
    int RecordSound(std::string& name, TSoundFlags& flags, const QPoint& screenPoint);

    // Draws the current page on a sheet: the printer's page when Painter paints on a printer
    // (the layout centred in its printable area, as far as the sheet allows), else the
    // painter's clip rectangle or device, from its origin.
    void PrintPage(QPainter& painter, bool colour);

    // A picture or sound missing from the work folder is taken from the figure, background or
    // sound folder as showing its page would take it; what is found nowhere, or would take the
    // tale past its picture bound, is left out of the file and listed in FLeftOut.
    void SaveToFile(const std::string& fileName);
    void SaveToStream(TStream& stream);
    void CollectFiles(TStringList& images, TStringList& sounds) const;
    // ReadResult, when given, gets what the reader answered (1 when the file does not exist).
    bool LoadFromFile(const std::string& fileName, int* readResult = nullptr);
    // Sets the open tale aside, its pages, pictures and work folder, and leaves the tale empty,
    // for another to be read in its place; none when its work folder cannot be moved aside.
    // Restore gives it back in place of whatever the tale holds then (false when its work
    // folder cannot be put back); the kept tale let go of removes what it holds.
    std::unique_ptr<TKeptTale> SetAside();
    bool Restore(std::unique_ptr<TKeptTale> kept);
    // 0 read, -1 not a tale file, -2 made by a newer major version.
    int LoadFromStream(TStream& stream);
    // Reads a decompressed tale body in place of the tale's pages and carried pictures; Made,
    // when given, gets the files it wrote that were not in the work folder before. Tick, when
    // given, is called about every 50 ms of reading.
    void ReadBody(TStream& body, std::vector<std::string>* made = nullptr,
                  const std::function<void()>& tick = {});
    // Whether one more page keeps the tale within its bounds.
    bool CanAddPage() const;
    // The id a new page or a new figure gets: MaxPageId + 1 (MaxFigureId + 1) where no page
    // (figure) of the tale has it, else the smallest positive id none has.
    int32_t NewPageId() const;
    int32_t NewFigureId() const;

    // Content catalogue of the current language (LanguageCode + ".lng" in the figure folder).
    // Lines "display name=sign" of the UI language files in the system folder.
    void GetLanguages(TStringList& strings) const;
    // The backgrounds pseudo-topic, then the catalogue's topics in file order.
    void GetTopics(TStringList& strings) const;
    // The items of a topic whose pictures exist: "word=figure" or "*word=background".
    void GetTopicItems(const std::string& topic, TStringList& list) const;

    uint8_t FHeader[64] = {};
    TStringList FLeftOut; // the names of the pictures and sounds the last save could not carry
    // The carried pictures and sounds the last read left out: their names are longer than a file
    // name of the work folder may be.
    TStringList FNotTaken;
    // Called while a tale's body is read, in the reading thread: about every 50 ms of reading or
    // of waiting for the decompression, with the body's bytes decompressed so far, and once
    // more when the decompression has ended, with all it gave.
    std::function<void(int64_t decoded)> FOnReadProgress;
    // Called while a tale is written, in the writing thread: after each page and each piece of
    // a carried file, and about every 50 ms of waiting for the compression.
    std::function<void()> FOnSaveProgress;
    bool FModified = false;
    std::function<void(TxTale*)> FOnChange;
    TBitmap32 FThumbnail;
    std::unique_ptr<TMediaPlayer> FPlayer;
    TImage32* FImage = nullptr; // the canvas, not owned
    std::string FFileName;
    std::unique_ptr<TxPages> FPages;
    std::vector<std::unique_ptr<TFigure>> FFigures; // the figures of the current page
    TPoint FDownPos;
    TPoint FStartPos;
    bool FDragging = false;
    double FStartAngle = 0;
    TFigure* FFigure = nullptr; // hit by the last press
    TTaleTool FTool = ttPoint;
    std::string FText;
    TPageRec* FPage = nullptr; // the current page
    bool FStickyTool = false;
    double FStartMouseAngle = 0;
    bool FAutoPlay = false;

private:
    // ClearPage without painting the page white: for LoadPage, whose background paints it.
    void ReleasePage();
    // Without a picture, the layer gets the figure's picture kept from a page shown before
    // (Shown tells) or else spare memory for RenderFigure to draw into.
    TBitmapLayer* NewFigureLayer(const TFigure& figure, bool withPicture, bool* shown = nullptr);
    // The layer's place for its picture, centred on the figure's position.
    static void PlaceFigureLayer(const TFigure& figure, TBitmapLayer& layer);
    // Notes that Layer now shows Figure's picture as RenderFigure draws it.
    void NoteRendered(const TFigure& figure, const TBitmapLayer& layer);
    // Pixels the page's figure layers may still take, besides Own.
    int64_t PageRoom(const TBitmapLayer* own) const;
    bool FitsPage(const TFigure& figure, const TBitmapLayer* own, double scale) const;
    void FitFigure(TFigure& figure);
    // The pictures the tale uses, each once: backgrounds and figure files of every page and the
    // figures on the canvas.
    void UsedPictures(TStringList& names) const;
    // The pixels of the tale's pictures and page thumbnails as its file would carry them.
    int64_t PicturePixels() const;
    // Whether a picture not yet in the tale, of that many pixels, still fits its bound.
    bool PictureFits(const std::string& name, int64_t pixels) const;
    // Layer memory kept from the page last cleared, pictures not kept for their figures.
    std::vector<TLayerPicture> FSparePictures;
    // Of the layers showing a figure's transformed picture: what it was made from and the
    // layer's pixel stamp right after, so a picture drawn over since is never kept as the
    // figure's.
    // False where the figure's picture is not the library's own.
    static bool KeyOf(const TFigure& figure, TFigureKey& key);
    struct TRendered {
        const TBitmapLayer* Layer;
        uint64_t PixelStamp;
        TFigureKey Key;
    };
    std::vector<TRendered> FRendered;
};

// A tale set aside by TxTale::SetAside.
struct TKeptTale {
    ~TKeptTale();
    std::unique_ptr<TxPages> Pages;
    int PageIndex = -1;
    TFigLibrary Library;
    std::string Folder; // its work folder, moved aside
    std::string FileName;
    uint8_t Header[64] = {};
    TBitmap32 Thumbnail;
    int32_t MaxPage = 0, MaxFigure = 0;
    TStringList NotTaken;
};

// Every pixel becomes white or black by its intensity; alpha is kept.
void MakeOutline(TBitmap32& bitmap);

// Starts decoding the body of the tale in file FileName, from byte Offset on and ending Trailer
// bytes before the file's end (a tale attached to a program), on threads of its own while the
// program gets ready to show it: the next load of that same tale from that same file, unchanged,
// takes the body from there. Whatever keeps the decoding from starting leaves all of it to the
// load; a later load of any other, or DropTaleBodyAhead, stops it and gives its memory back.
void DecodeTaleBodyAhead(const std::string& fileName, int64_t offset = 0, int64_t trailer = 0);
void DropTaleBodyAhead();

// The header check of the tale reader on the file FileName: 0 a tale this reader reads, -1
// not a tale (also a file that cannot be read), -2 a tale of a newer major version.
int ReadTaleHeaderOf(const std::string& fileName);

// The thumbnail of a tale file, for picture open dialogs ("tale" in the picture format
// registry): empty when the file has no "THUMB" field.
class TTalePreview : public TBitmap32 {
public:
    void LoadFromStream(TStream& stream);
    void LoadFromFile(const std::string& fileName);
};
