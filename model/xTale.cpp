#include "xTale.h"

#include "Files.h"
#include "SubStr.h"
#include "SysUtils.h"
#include "System.h"
#include "utils_GENERAL.h"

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
