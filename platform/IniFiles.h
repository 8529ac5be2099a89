// INI files with the system's private-profile rules: sections and keys compare without case,
// a key occurs once per section, writing replaces its line in place, erasing a section removes
// its lines, a new section is appended at the end; texts stay 8-bit. Every write reaches the
// file at once (through a temporary file of its own, synced and put in the old one's place),
// unless it is made between BeginUpdate and EndUpdate, which write the file once for all of
// them. A file marked read-only is refused. While one program writes a file, the others' writes
// to files of the same folder wait (TFolderLock), and each reads the file again before it
// changes it, so no program's change is lost.
#pragma once

#include "StringList.h"
#include "SysUtils.h"

#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

// The system's lock on a folder, held by this process while the object lives (objects of one
// folder share it). Waits while another program holds it, for a few seconds at most: past that
// the folder is not locked, nor waited for again. A folder that cannot be opened is not locked.
class TFolderLock {
  public:
    explicit TFolderLock(const std::string& folder);
    ~TFolderLock();
    TFolderLock(const TFolderLock&) = delete;
    TFolderLock& operator=(const TFolderLock&) = delete;

  private:
    std::string FFolder; // on the disk; '' when not locked
};

class TIniFile {
  public:
    explicit TIniFile(const std::string& fileName);

    const std::string& FileName() const { return FFileName; }
    // Whether the file is past the bounds of a text file read whole (StringList.h): it then
    // reads as empty, is noted as such, and every write to it raises EIniFileError, leaving it
    // as it is.
    bool TooLarge();

    std::string ReadString(const std::string& section, const std::string& key,
                           const std::string& def);
    int ReadInteger(const std::string& section, const std::string& key, int def);
    bool ReadBool(const std::string& section, const std::string& key, bool def);
    // Raise EIniFileError when the file cannot be written.
    void WriteString(const std::string& section, const std::string& key, const std::string& value);
    void WriteInteger(const std::string& section, const std::string& key, int value);
    void WriteBool(const std::string& section, const std::string& key, bool value);

    bool SectionExists(const std::string& section);
    bool ValueExists(const std::string& section, const std::string& key);
    void ReadSection(const std::string& section, TStringList& keys); // key names
    void ReadSections(TStringList& sections);
    void ReadSectionValues(const std::string& section, TStringList& lines); // "key=value"
    void EraseSection(const std::string& section);
    void DeleteKey(const std::string& section, const std::string& key);
    // Adds an empty section when there is none of that name.
    void CreateSection(const std::string& section);

    // From BeginUpdate to the matching EndUpdate the writes change only the lines held here,
    // which the reads see; EndUpdate writes the file once when something changed, and raises
    // EIniFileError when it cannot (the file then stays as it was). An update still open when
    // the object ends is dropped, so work broken off half way is never written.
    void BeginUpdate();
    void EndUpdate();

    // Whether a text is read back exactly as written: as a section name, a key or a value.
    // None holds line breaks or blanks at its ends; a section name holds no "]"; a key
    // is not empty, holds no "=" and does not begin with "[" or ";"; a value is not enclosed in
    // quotes.
    static bool CanHoldSection(const std::string& name);
    static bool CanHoldKey(const std::string& key);
    static bool CanHoldValue(const std::string& value);

  private:
    struct Line {
        Line() = default;
        Line(std::string text, int kind, const std::string& name);
        std::string Text;
        int Kind = 0;       // 0 other, 1 section header, 2 key
        std::string Folded; // the section or key name, trimmed, in upper case as names compare
    };
    // The section or key name of a line as it is written.
    static std::string NameOf(const Line& line);
    void Load();
    // Notes that the lines held changed (raises for a file past the bounds).
    void Save();
    void WriteFile();
    // Ends an update without writing it.
    void DropUpdate();
    // Runs Change inside an update of its own, or of the one open.
    template <class F> void Change(F&& change);
    // Index range of a section's lines after its header: [first, last).
    bool FindSection(const std::string& section, size_t& header, size_t& end) const;
    int FindKey(size_t header, size_t end, const std::string& key) const;
    int FindFoldedKey(size_t header, size_t end, const std::string& folded) const;

    std::string FFileName;
    // Lines in blocks of their own: a catalogue's thousands of lines are never moved as one.
    std::deque<Line> FLines;
    // The section FindSection found last, until lines move: its header, end and name, and
    // the lines of its keys by name.
    mutable size_t FLastSection = std::string::npos, FLastEnd = 0;
    mutable std::string FLastName;
    mutable std::unordered_map<std::string, size_t> FLastKeys;
    mutable bool FLastKeysMade = false;
    void LinesMoved();
    std::string FEol = "\r\n";
    int FUpdating = 0;
    std::unique_ptr<TFolderLock> FLock; // from BeginUpdate to EndUpdate
    bool FLoaded = false;
    bool FTooLarge = false;
    bool FUpdateChanged = false;
    // Stamp of the file as last read or written, to re-read only after a change.
    struct Stamp {
        int64_t MTime = -1, Size = -1, Inode = -1;
        bool operator==(const Stamp&) const = default;
    } FStamp;
    static Stamp StampOf(const std::string& fileName);
};

class EIniFileError : public Exception {
  public:
    using Exception::Exception;
    // A file that cannot be written: the whole text, and the reason alone (the system's
    // reason when there is one) for a message that names the file in its own words.
    EIniFileError(const TLangText& text, TLangText reason)
        : Exception(text), FReason(std::move(reason)) {}
    const TLangText& Reason() const {
        return FReason.Key.empty() && FReason.English.empty() ? Text() : FReason;
    }

  private:
    TLangText FReason;
};

// Removes from Folder the temporary files that saves of INI files ("*.lng.new", "*.ini.new")
// killed half way left behind.
void RemoveUnfinishedIniSaves(const std::string& folder);
