// What an installation puts on the disk: files written whole or not at all, under a temporary
// name of their own, never through a link; and the links it finds in the way.
#pragma once

#include <cstddef>
#include <string>
#include <sys/types.h>

// The disk form of a path as the install record knows it: "/" only, no doubled or trailing one.
std::string DiskKey(const std::string& path);
// Writes Data to Path (a disk path in code page 1250): first into a new file of a unique name
// beside it, then renamed over Path, so a failed write leaves Path as it was and a link in
// Path's place is replaced, not written through. Raises EFCreateError naming the file and the
// system's reason.
void WriteWholeFile(const std::string& path, const void* data, size_t size, mode_t mode = 0644);
void WriteWholeFile(const std::string& path, const std::string& bytes, mode_t mode = 0644);
// The bytes of a file; raises EFOpenError naming the file and the reason.
std::string ReadWholeFile(const std::string& path);
// Copies the regular file Source to Dest as WriteWholeFile writes (a new file renamed over
// Dest), a block at a time, so a file of any size costs the same memory; holes stay holes.
// Source is never opened when it is no regular file, and with FollowLinks clear a link in its
// place is refused too. Raises EFOpenError or EFCreateError naming the file and the reason.
void CopyFileStreamed(const std::string& source, const std::string& dest, mode_t mode,
                      bool followLinks);
// What stands at Path, not following a link: 'n' nothing, 'f' a regular file, 'd' a folder,
// 'l' a link, 'o' anything else (a named pipe, a device, a socket).
char EntryKind(const std::string& path);
// Gives what stands at Path a second name of its own beside it (a hidden one that no entry
// had), so it outlives Path being replaced; nothing is opened or read. With Move set the entry
// is renamed there instead (Path is then free). The new name, or '' (errno set).
std::string KeepAside(const std::string& path, bool move);
// Whether Path itself is a symbolic link (not followed).
bool IsLink(const std::string& path);
// What the link Path points to, as written in it.
std::string LinkTarget(const std::string& path);
// Makes Path the link to Target, replacing whatever stands there; false on failure.
bool MakeLink(const std::string& path, const std::string& target);
// The mode bits of an existing file (links followed), Def when there is none.
mode_t FileMode(const std::string& path, mode_t def);
// Whether the folder is empty (false when it is not a folder).
bool FolderIsEmpty(const std::string& folder);
