// INI files with the system's private-profile rules: sections and keys compare without case,
// a key occurs once per section, writing replaces its line in place, erasing a section removes
// its lines, a new section is appended at the end; texts stay 8-bit. Every write reaches the
// file at once (through a new file renamed over the old one).
#pragma once

#include "StringList.h"
#include "SysUtils.h"

#include <cstdint>
#include <string>
#include <vector>

class TIniFile {
public:
    explicit TIniFile(const std::string& fileName);

    const std::string& FileName() const { return FFileName; }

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
    void ReadSection(const std::string& section, TStringList& keys);        // key names
    void ReadSections(TStringList& sections);
    void ReadSectionValues(const std::string& section, TStringList& lines); // "key=value"
    void EraseSection(const std::string& section);
    void DeleteKey(const std::string& section, const std::string& key);
    // Adds an empty section when there is none of that name.
    void CreateSection(const std::string& section);

private:
    struct Line {
        std::string Text;
        int Kind = 0; // 0 other, 1 section header, 2 key
        std::string Name; // section or key name, trimmed
    };
    void Load();
    void Save();
    // Index range of a section's lines after its header: [first, last).
    bool FindSection(const std::string& section, size_t& header, size_t& end) const;
    int FindKey(size_t header, size_t end, const std::string& key) const;

    std::string FFileName;
    std::vector<Line> FLines;
    std::string FEol = "\r\n";
    // Stamp of the file as last read or written, to re-read only after a change.
    struct Stamp {
        int64_t MTime = -1, Size = -1, Inode = -1;
        bool operator==(const Stamp&) const = default;
    } FStamp;
};

class EIniFileError : public Exception {
public:
    using Exception::Exception;
};
