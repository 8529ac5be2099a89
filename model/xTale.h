// The tale model: the program's environment (working folders, product settings lookup, the
// user-interface string table).
#pragma once

#include "IniFiles.h"
#include "StringList.h"

#include <string>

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
// temporary work folder.
void InitFolders(const std::string& iniFileName);
// Value of Key from the sections of this user on this computer, any user on this computer,
// this user on any computer, and "general", in that order (first non-empty wins), else Default;
// then "%COMPUTER%", "%USER%", "%PERSONAL%" and "%COMMON_DOCUMENTS%" are replaced.
std::string GetIniValue(TIniFile& ini, const std::string& key, const std::string& def);
// The shell folder of that number, '' when there is none.
std::string GetSpecialFolder(int csidl);
// The text of Key (case ignored; of two equal keys the one sorting first), or Default; every
// "|" becomes a carriage return.
std::string GetLangText(const std::string& key, const std::string& def);
// Empties the string table, then loads SystemFolder + "VimbraTale_" + Lng + ".lng" when Lng
// is not empty; any error leaves the table empty.
void LoadLangFile(const std::string& lng);
