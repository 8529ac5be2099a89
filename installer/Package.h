// The product package appended to the installer's program file: the package state, opening
// it, reading its entries, and the widening of folder-wide copy jobs.
//
// Layout: "VIMBRA_PACKAGE", entries "PACK" (bzip2) or "FILE" (stored) with a u32 length, an
// index block "IDXZ" (bzip2) or "IDXF" of lines name=offset|length, and an 8-byte trailer
// (index offset, header offset). Offsets are absolute positions in the program file.
#pragma once

#include "Bitmap32.h"
#include "Streams.h"
#include "StringList.h"
#include "SysUtils.h"

#include <cstdint>
#include <string>

// A package whose index or entries do not fit the file, or whose data does not unpack.
class EPackageError : public Exception {
public:
    using Exception::Exception;
};

// Folder of the installer's program file, ending in "/"; also the source folder %SRCROOT%.
extern std::string InstallerFolder;
// Lines name=offset|length, sorted without regard to case; empty when there is no package.
extern TStringList PackageIndex;
extern bool PackagePresent;
// Largest file an entry may unpack to; a larger one is refused as damaged.
extern int64_t MaxPackageEntrySize;
// Bounds of the installer's own text files (settings, script, language files): a larger one
// is refused with EPackageError.
extern int64_t MaxTextEntrySize;
extern int MaxTextEntryLines;

// Opens the program file for reading (the wizard's creation) and closes it again.
void OpenPackageStream(const std::string& programFile);
void ClosePackageStream();
bool PackageStreamOpen();

// Reads the index; true when it holds at least one line. A trailer or header that does not
// match means no package; an index or entry that does not fit the file raises EPackageError.
bool OpenPackage();

// The index value (offset|length) of Name, found without regard to case and with "/" and "\"
// taken as the same; false when the package has no such entry.
bool FindPackageEntry(const std::string& name, std::string& value);
// The data of the entry whose index value is Value, unpacked; false for a tag other than
// PACK or FILE. Raises EPackageError when the entry is damaged. Tag receives the tag.
bool ReadPackageEntry(const std::string& value, TMemoryStream& data, std::string* tag = nullptr,
                      int64_t limit = -1);

// The installer's own files: from the package, else from beside the installer.
// A text list target receives the lines; a text beyond MaxTextEntrySize or MaxTextEntryLines
// raises EPackageError.
bool LoadEntry(const std::string& name, TStringList& target);
// A picture target: package entries .bmp and .jpg; files beside the installer by the picture
// format registry.
bool LoadEntry(const std::string& name, TBitmap32& target);
// A file target: a package entry is written to FileTarget; for a file beside the installer
// FileTarget becomes that file's path and nothing is copied.
bool LoadEntry(const std::string& name, std::string& fileTarget);

// Inserts a MAKEDIR and a COPY job for every sub-folder found beside the installer below
// each folder-wide COPY job ("*.*") of Jobs.
void WidenFolderCopies(TStringList& jobs);

// Path with "\" turned into "/" and each part that is missing taken from the folder entry
// whose name matches it without regard to case.
std::string ResolveNoCase(const std::string& path);
// The file Name (a package-style relative name) beside the installer, '' when there is none.
std::string FindBesideInstaller(const std::string& name);
