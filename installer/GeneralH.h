// The installer's texts and the small facilities that its wizard and its install script
// engine share: text lookups, page texts, path routines, the folder write test and shortcuts.
#pragma once

#include "StringList.h"

#include <string>

// The lines of the chosen installer language file; empty when it is missing.
extern TStringList InstallTexts;
// The sign of the chosen installer language (for example HUN); '' when none is listed.
extern std::string InstallLanguage;
// Folder of the installer's own entries in the package, ending in "\" (or '').
extern std::string PathPrefix;

// The installer text of Id, else Def; "|" becomes a carriage return.
std::string InstallText(const std::string& id, const std::string& def);
// "[LNG]" becomes the language sign; a text "#" + id becomes the installer text of that id.
std::string Localize(const std::string& text);
// A page text: '' empties Target, "$" + text is the text itself, any other names an entry.
void LoadPageText(TStringList& target, const std::string& spec);

// Paths: "/" here, and "\" where a script or package names them; both count as separators.
bool IsPathDelim(char c);
std::string IncludeBackslash(const std::string& s);
std::string ExcludeBackslash(const std::string& s);
// Begins with a separator.
bool IsAbsolutePath(const std::string& s);
// The last folder name of a path, with a "/" behind it.
std::string LastFolderName(const std::string& path);
// True when a file can be created in Folder (a test file is made and removed again).
bool CanWrite(const std::string& folder);
// Writes the menu entry LinkPath + ".desktop" that starts Target in its own folder. Raises
// EFCreateError when the file cannot be written.
void CreateShortcut(const std::string& linkPath, const std::string& target);
// The menu's applications folder: the user's (XDG data home), or for root the system's (the
// first of $XDG_DATA_DIRS, else /usr/share), ending in "/".
std::string ApplicationsFolder();
std::string CharReplaced(const std::string& s, char from, char to);
