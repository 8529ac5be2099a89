// File and folder helpers. Every path is a code page 1250 text with "/" between folders;
// it becomes UTF-8 only when it reaches the disk. Folder values end in "/".
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct stat;
class TFileStream;

constexpr char PathDelim = '/';

// A regular file, or a link to one: not a folder, a named pipe, a device or a socket.
bool FileExists(const std::string& fileName);
bool DirectoryExists(const std::string& folder);
// Whether Name has an entry of any kind: a file, a folder, a named pipe, a broken link.
bool EntryExists(const std::string& name);

// The errno of a name that is there but is not a regular file (a named pipe, a device, a
// socket). Such a file is never read: opening or reading it may wait for ever or never end.
// SystemErrorText has words for it.
constexpr int ENOTREGULAR = 0x7E01;
// Opens FileName with Flags (O_RDONLY, O_WRONLY or O_RDWR, and O_NOFOLLOW where a link must
// not be followed) only when it is a regular file: the open never waits for a writer or a
// device, and never makes a terminal the program's own. The handle, which then blocks as
// usual, or -1 with errno set (ENOTREGULAR; EISDIR for a folder).
int OpenRegularFile(const std::string& fileName, int flags);
bool ForceDirectories(const std::string& folder);  // with all missing parents
bool CreateDir(const std::string& folder);
bool RemoveDir(const std::string& folder);         // only an empty folder
bool DeleteFile(const std::string& fileName);
bool RenameFile(const std::string& oldName, const std::string& newName);
// Byte copy; fails when Dest exists and FailIfExists is set. Written to a new file beside
// Dest first, so a failed copy leaves no half-written Dest. After a failure of the system
// errno tells why.
bool CopyFile(const std::string& source, const std::string& dest, bool failIfExists);
// Opens FileName for reading and writing as an empty file, created when missing; a symbolic
// link in its place is removed and never written through, and a named pipe or a device in its
// place is refused (ENOTREGULAR). The handle, or -1 (errno set).
int OpenNewFile(const std::string& fileName);
// Makes Folder (and its missing parents) a folder only this user can enter: created with mode
// 0700, or narrowed to it. False when the name is a link, not a folder, or another user's.
bool ForcePrivateFolder(const std::string& folder);
// A new folder of mode 0700 named Prefix and six random characters; its path with "/", or ''.
std::string MakeUniqueFolder(const std::string& prefix);
// Whether Folder is the root folder however it is written ("/", "//", "/.", "/tmp/..").
bool IsRootFolder(const std::string& folder);
int64_t FileSize(const std::string& fileName);     // -1 when missing
bool IsReadOnly(const std::string& fileName);
bool SetReadOnly(const std::string& fileName, bool readOnly);

// What tells a file's version: its place on the disk, its size and its times. Size -1 for no
// file (a folder is none either).
struct TFileStamp {
    int64_t Size = -1, Modified = 0, Changed = 0;
    uint64_t Device = 0, Inode = 0;
    bool operator==(const TFileStamp&) const = default;
    static TFileStamp Of(const struct stat& st);
    // The stamp of an open file; none when the system does not say.
    static TFileStamp Of(const TFileStream& file);
    static TFileStamp Of(const std::string& fileName);
};

std::string ExtractFilePath(const std::string& fileName); // up to and with the last "/"
std::string ExtractFileDir(const std::string& fileName);  // without the last "/"
std::string ExtractFileName(const std::string& fileName);
std::string ExtractFileExt(const std::string& fileName);  // with its point, '' when none
std::string ChangeFileExt(const std::string& fileName, const std::string& ext);
std::string IncludeTrailingPathDelimiter(const std::string& s);
std::string ExcludeTrailingPathDelimiter(const std::string& s);
// A text read from a stored file (INI values, scripts) with every "\" turned into "/".
std::string SlashPath(const std::string& s);
// Canonical absolute form of a path that exists; the path itself otherwise.
std::string CanonicalPath(const std::string& s);
// True for a bare file name: not empty, no folder separator, no ".." or ".", no drive.
bool IsPlainFileName(const std::string& name);

struct TSearchRec {
    std::string Name;
    bool IsFolder = false;
    bool IsFile = false; // a regular file (or a link to one), which may be read
    int64_t Size = 0;
    int64_t Time = 0; // seconds since the epoch
};
// Entries of Folder whose names match Mask ("*" and "?", case ignored), without "." and "..".
std::vector<TSearchRec> FindFiles(const std::string& folder, const std::string& mask = "*");
bool MatchesMask(const std::string& name, const std::string& mask);

// The entry of Folder named Name, matched without regard to case when the exact name is
// missing; the full path (Folder + the name on the disk), or Folder + Name when none matches.
std::string FindNoCase(const std::string& folder, const std::string& name);
