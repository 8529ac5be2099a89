// The installer's texts and the small facilities that its wizard and its install script
// engine share: text lookups, page texts, path routines, the folder write test and shortcuts.
#pragma once

#include "StringList.h"
#include "SysUtils.h"

#include <exception>
#include <string>

// The lines of the chosen installer language file; empty when it is missing.
extern TStringList InstallTexts;
// The sign of the chosen installer language (for example HUN); '' when none is listed.
extern std::string InstallLanguage;
// Folder of the installer's own entries in the package, ending in "\" (or '').
extern std::string PathPrefix;

// The installer text of Id, else Def; "|" becomes a carriage return.
std::string InstallText(const std::string& id, const std::string& def);
// A text of the code below (its key looked up among the installer texts, its English text the
// default), its arguments filled in the same way: the texts of the platform layer that an
// installation may meet keep their own keys in the installer language files.
std::string InstallText(const TLangText& text);
// The text of an error in the installer's language: an Exception's own text, else what().
std::string InstallErrorText(const std::exception& e);
// The system's reason for a failed call (errno) in the installer's language.
std::string InstallReason(int error);
// "[LNG]" becomes the language sign; a text "#" + id becomes the installer text of that id.
std::string Localize(const std::string& text);
// A page text: '' empties Target, "$" + text is the text itself, any other names an entry.
void LoadPageText(TStringList& target, const std::string& spec);

// The text of a version page (VER_TOO_LOW, VER_TOO_HIGH, NOT_INSTALLED) from the installer
// settings: its MEMO, with each "%d" given a version in turn, the one the page is about
// first (the installed version for VER_TOO_LOW, the required one for VER_TOO_HIGH).
std::string VersionPageText(const std::string& page, const TStringList& settings, int installed,
                            int package, int required);

// Paths: "/" here, and "\" where a script or package names them; both count as separators.
bool IsPathDelim(char c);
std::string IncludeBackslash(const std::string& s);
std::string ExcludeBackslash(const std::string& s);
// A value that names an absolute path (possibly in double quotes) with "/" between its
// folders only; any other value as it is.
std::string SlashedPathValue(const std::string& value);
// Begins with a separator.
bool IsAbsolutePath(const std::string& s);
// Holds a part "." or "..".
bool HasDotPart(const std::string& path);
// The last folder name of a path, with a "/" behind it.
std::string LastFolderName(const std::string& path);
// True when a file can be created in Folder (a test file is made and removed again).
bool CanWrite(const std::string& folder);
// What a menu entry says besides its name and its program.
struct TMenuEntry {
    std::string MimeType;   // opens files of that type (Exec with %f)
    std::string Icon;       // the icon's name
    std::string Comment;    // the tooltip
    std::string Categories; // the menu's categories, ";" between them
    std::string Launcher;   // a link to the program that Exec names in its place
    bool NoDisplay = false; // not shown in the menu
};
// Whether a program path must be quoted in an Exec line (it holds a blank or another
// character reserved there).
bool NeedsExecQuoting(const std::string& path);
// The text of a menu entry (UTF-8) named Name that starts Target in its own folder.
std::string DesktopEntryText(const std::string& name, const std::string& target,
                             const TMenuEntry& more = {});
// Writes the menu entry LinkPath + ".desktop" named after the link. Raises EFCreateError when
// the file cannot be written.
void CreateShortcut(const std::string& linkPath, const std::string& target,
                    const TMenuEntry& more = {});
// Where the freedesktop files of an association go: the data folder (the parent of the
// menu's applications folder, ending in "/"), the file of default applications (the user's
// configuration, or for root the system's applications folder) and the folder of program
// links beside the data folder ("bin/").
void DesktopFolders(std::string& dataFolder, std::string& mimeAppsFile,
                    std::string& launcherFolder);
// The menu's applications folder: the user's (XDG data home), or for root the system's
// (/usr/local/share when $XDG_DATA_DIRS is unset or names it, else the first folder it
// names), ending in "/".
std::string ApplicationsFolder();
std::string CharReplaced(const std::string& s, char from, char to);
