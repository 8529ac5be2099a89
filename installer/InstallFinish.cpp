// The end of an installation: the product settings file, the uninstaller, the uninstall entry
// and the uninstall log that the products of one group share.
#include "InstallEngine.h"

#include "Files.h"
#include "GeneralH.h"
#include "IniFiles.h"
#include "InstallFiles.h"
#include "Registry.h"
#include "Package.h"
#include "PictureFormats.h"
#include "SubStr.h"
#include "SysUtils.h"
#include "TopIni.h"
#include "utils_GENERAL.h"
#include "ploader.h"

#include <ctime>
#include <set>

namespace {
const char* const kUninstallKey = "Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\";

std::string Now() {
    const std::time_t t = std::time(nullptr);
    std::tm tm{};
    localtime_r(&t, &tm);
    char buf[32];
    std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M", &tm);
    return buf;
}

// An INI job's section, key and value, as the bar splits its argument text.
struct TIniJob {
    std::string Section, Key, Value;
};

TIniJob SplitIniJob(const std::string& args) {
    TpLoader bar('|');
    bar.QuoteChar = '"';
    bar.SetText(args);
    TIniJob job;
    job.Section = Trim(bar.NextToken());
    job.Key = Trim(bar.NextToken());
    job.Value = Trim(bar.NextToken());
    return job;
}

bool HoldsDocPath(const std::string& value) {
    return UpperCase(value).find("%DOCPATH%") != std::string::npos;
}

// The document choice that the settings file's values of the document keys name: the first
// one written for the user's or the shared documents decides; the program folder otherwise.
TInstallEngine::TDocChoice DocChoiceIn(TIniFile& ini, const std::vector<TIniJob>& jobs) {
    for (const TIniJob& job : jobs) {
        if (!HoldsDocPath(job.Value)) continue;
        const std::string value = AnsiUpperCase(Trim(ini.ReadString(job.Section, job.Key, "")));
        if (value.rfind("%PERSONAL%", 0) == 0) return TInstallEngine::docPrivate;
        if (value.rfind("%COMMON_DOCUMENTS%", 0) == 0) return TInstallEngine::docShared;
    }
    return TInstallEngine::docProgram;
}

// The argument of a log line: the text between its first "(" and its last ")".
std::string LogArgument(const std::string& line) {
    const size_t open = line.find('('), close = line.rfind(')');
    if (open == std::string::npos || close == std::string::npos || close < open)
        return std::string();
    return line.substr(open + 1, close - open - 1);
}

bool HasId(const std::string& owners, const std::string& id) {
    size_t start = 0;
    while (start < owners.size()) {
        size_t end = owners.find(',', start);
        if (end == std::string::npos) end = owners.size();
        if (owners.compare(start, end - start, id) == 0) return true;
        start = end + 1;
    }
    return false;
}
} // namespace

void TInstallEngine::WriteProductSettings(const std::string& path) {
    // The INI writer works on a copy in the private folder; the file itself is then replaced
    // whole, so nothing beside it is touched and a failure leaves it as it was.
    const std::string disk = SlashPath(path);
    const std::string work = BackupFolder() + "settings-" + IntToStr(++FBackupCount) + ".ini";
    if (FileExists(disk)) WriteWholeFile(work, ReadWholeFile(disk), 0600);
    WriteSettingsTo(work);
    WriteWholeFile(disk, ReadWholeFile(work), 0644);
    DeleteFile(work);
}

TInstallEngine::TDocChoice TInstallEngine::DocChoice() const {
    if (!ConfigureDocFolder) return docProgram;
    return rbDocPrivate ? docPrivate : rbDocShared ? docShared : docProgram;
}

void TInstallEngine::SetDocChoice(TDocChoice choice) {
    rbDocPrivate = choice == docPrivate;
    rbDocShared = choice == docShared;
}

TInstallEngine::TDocChoice TInstallEngine::InstalledDocChoice() const {
    const std::string settings = SlashPath(IsAbsolutePath(ProductSettingsFile)
                                               ? ProductSettingsFile
                                               : InstallFolder + ProductSettingsFile);
    if (ProductSettingsFile.empty() || !FileExists(settings)) return docNone;
    // The script's INI jobs, whatever their modules.
    std::vector<TIniJob> jobs;
    for (int i = 0; i < lbJob.Items.Count(); ++i) {
        std::string job = lbJob.Items[i];
        job = job.substr(0, job.find("->"));
        const size_t open = job.find('(');
        if (open == std::string::npos || UpperCase(job.substr(0, open)) != "INI") continue;
        std::string args = job.substr(open + 1);
        args = args.substr(0, args.find('('));
        jobs.push_back(SplitIniJob(args.substr(0, args.find(')'))));
    }
    TIniFile ini(settings);
    return DocChoiceIn(ini, jobs);
}

std::string TInstallEngine::LeftOutText() const {
    if (LeftOut.empty()) return std::string();
    std::string text = InstallText("1010a", "These files were left out: a folder that a user keeps "
                                            "stands in their place, and it stays as it is:");
    for (const std::string& path : LeftOut) text += "\r" + path;
    return text;
}

void TInstallEngine::WriteSettingsTo(const std::string& path) {
    TIniFile ini(path);
    // A reinstall keeps what the settings file holds for the keys the script writes (the
    // rights and folders the options screen saved); the document folders follow a document
    // choice other than the installed one.
    std::vector<TIniJob> jobs;
    for (int i = 0; i < IniJobs.Count(); ++i) jobs.push_back(SplitIniJob(IniJobs[i]));
    const bool reinstall = FileExists(path);
    const bool sameDocs = !reinstall || DocChoiceIn(ini, jobs) == DocChoice();
    ini.WriteString("INSTALL", "GROUP", ProjectGroup);
    ini.WriteString("INSTALL", "PROJECT", ProjectId);
    ini.WriteString("INSTALL", "TITLE", ProjectName);
    ini.WriteString("INSTALL", "VERSION", ProjectVer);
    ini.WriteString("INSTALL", "ROOT", InstallFolder);
    ini.WriteString("INSTALL", "LANGUAGE", InstallLanguage);
    const std::string root = AnsiUpperCase(SlashPath(InstallFolder));
    for (const TIniJob& job : jobs) {
        const std::string& section = job.Section;
        const std::string& key = job.Key;
        std::string value = job.Value;
        const bool docs = HoldsDocPath(value);
        if (reinstall && ini.ValueExists(section, key) && (sameDocs || !docs)) continue;
        if (!docs) {
            value = ExpandVariablesTrimmed(value);
        } else if (ConfigureDocFolder && rbDocPrivate) {
            value = ReplaceText(value, "%DOCPATH%", "%PERSONAL%", true);
        } else if (ConfigureDocFolder && rbDocShared) {
            value = ReplaceText(value, "%DOCPATH%", "%COMMON_DOCUMENTS%", true);
        } else {
            value = ExpandVariablesTrimmed(value);
        }
        // Folders inside the install folder are stored relative to it.
        if (!root.empty() && AnsiUpperCase(SlashPath(value)).rfind(root, 0) == 0)
            value = value.substr(root.size(), 255);
        ini.WriteString(section, key, value);
    }
}

bool TInstallEngine::AddOwnedLogLine(TStringList& log, const std::string& line) {
    const std::string id = UpperCase(ProjectId);
    for (int i = 0; i < log.Count(); ++i) {
        const std::string& item = log[i];
        const size_t arrow = item.find("->");
        if (arrow == std::string::npos) continue;
        // The verb and registry keys compare without letter case, paths on the disk with it.
        const size_t open = line.find('(');
        const std::string verb = UpperCase(line.substr(0, open));
        const std::string text = item.substr(0, arrow);
        const bool same = verb == "CREATEKEY" || verb == "SETKEY" || open == std::string::npos
                              ? SameText(text, line)
                              : text.size() == line.size() && SameText(text.substr(0, open), line.substr(0, open)) &&
                                    text.compare(open, std::string::npos, line, open) == 0;
        if (!same) continue;
        const std::string owners = UpperCase(item.substr(arrow + 2, 255)) + ",";
        // Whole ids are compared: product TALE is not taken for an owner VIMBRATALE.
        if (!HasId(owners, id))
            log.SetString(i, item.substr(0, arrow) + "->" + (owners == "," ? id : owners + id));
        return false;
    }
    log.Add(line + "->" + id);
    return true;
}

bool TInstallEngine::WriteUninstallData(const std::string& logPath) {
    TStringList& list = lbProcess.Items;
    LastError = TLangText();
    try {
        const auto addOnce = [&list](const std::string& line) {
            if (list.IndexOf(line) < 0) list.Add(line);
        };
        // 1. The uninstaller.
        if (!IsPatch) {
            const std::string target = InstallFolder + "system/" + UninstallerName;
            std::string value;
            if (PackagePresent && (FindPackageEntry(UninstallerName, value) ||
                                   FindPackageEntry(std::string("system\\") + UninstallerName, value))) {
                TMemoryStream data;
                if (ReadPackageEntry(value, data)) {
                    MakeFolderTracked(ExtractFilePath(target));
                    InstallFile(target, data);
                    addOnce("FILE(" + target + ")");
                }
            } else {
                const std::string source = FindBesideInstaller(UninstallerName);
                if (!source.empty()) {
                    MakeFolderTracked(ExtractFilePath(target));
                    CopyFileLogged(source, target);
                    addOnce("FILE(" + target + ")");
                }
            }
        }
        // 2. The document folder.
        const std::string docs = ExcludeBackslash(DocumentFolder());
        if (!docs.empty() && !DirectoryExists(docs)) MakeFolderTracked(docs);
        // 3. The uninstall entry. The key of the uninstall entries counts as existing: it
        // always does where the format comes from.
        TStringList info;
        IniReadSection(InstallIni, "UNINSTALL_INFO", info);
        if (!IsPatch && info.Count() > 0 && IsPlainName(ProjectId) && !ProjectId.empty()) {
            const std::string key = std::string(kUninstallKey) + ProjectId + "\\";
            const auto put = [&](const char* name, const std::string& v) {
                SetValueTracked("MACHINE", key, name, "STR", v);
                list.Add("SETKEY(MACHINE|" + key + "|" + name + "|STR|" + v + ")");
            };
            put("DisplayName",
                Localize(IniReadString(InstallIni, "UNINSTALL_INFO", "DisplayName", ProjectName)));
            const std::string version = IniReadString(InstallIni, "UNINSTALL_INFO", "DisplayVersion", "");
            if (!version.empty()) put("DisplayVersion", version);
            const std::string icon = IniReadString(InstallIni, "UNINSTALL_INFO", "DisplayIcon", "");
            if (!icon.empty()) put("DisplayIcon", SlashPath(ExpandVariables(icon)));
            // The uninstaller's command only when there is an uninstaller: an entry that starts
            // nothing would tell the desktop there is a way to remove the product.
            const std::string uninstaller = InstallFolder + "system/" + UninstallerName;
            const std::string command =
                IniReadString(InstallIni, "UNINSTALL_INFO", "UninstallString", "");
            if (!command.empty())
                put("UninstallString", command);
            else if (FileExists(SlashPath(uninstaller)))
                put("UninstallString",
                    "\"" + uninstaller + "\" /INI=\"" + ProductSettingsFile + "\"");
        }
        // 4. The header block.
        const std::string separator(80, '=');
        std::vector<std::string> header;
        if (IsPatch) {
            header = {separator, "UPDATE=" + ProjectId + ", " + Now(), separator};
        } else {
            list.Add("FILE(" + logPath + ")");
            header = {separator, "INSTALL=" + ProjectId + ", " + Now(), separator,
                      "PROJECT_NAME=" + ProjectName, "PROJECT_GROUP=" + ProjectGroup,
                      "PROJECT_ID=" + ProjectId, "PROJECT_VER=" + ProjectVer,
                      "DESTINATION=" + InstallFolder};
            if (!TickedModules.empty())
                header.push_back("MODULES=" + TickedModules.substr(0, TickedModules.size() - 1));
        }
        for (size_t i = 0; i < header.size(); ++i) list.Insert(static_cast<int>(i), header[i]);
        // 5. and 6. The log so far (it is replaced whole, so its read-only mode does not matter).
        const std::string disk = SlashPath(logPath);
        MakeFolderTracked(ExtractFilePath(disk));
        TStringList log;
        if (FileExists(disk)) {
            try {
                log.LoadFromFile(disk);
            } catch (const std::exception&) {
                log.Clear();
            }
        } else {
            addOnce("FILE(" + logPath + ")");
        }
        // 7. Merged with this installation's lines. A folder counts as the installation's
        // only when it made it: one that was there before, and the shared folders, which hold
        // what the users keep there, are nobody's to remove.
        std::set<std::string> shared;
        for (int i = 0; i < list.Count(); ++i)
            if (UpperCase(list[i].substr(0, list[i].find('('))) == "SHARE")
                shared.insert(DiskKey(LogArgument(list[i])));
        for (int i = 0; i < list.Count(); ++i) {
            const std::string& line = list[i];
            const std::string verb = UpperCase(line.substr(0, line.find('(')));
            if (verb == "MAKEDIR") {
                const std::string folder = DiskKey(LogArgument(line));
                if (!FFoldersMade.count(folder) || shared.count(folder)) continue;
            }
            if (!IsPatch &&
                (verb == "FILE" || verb == "MAKEDIR" || verb == "CREATEKEY" || verb == "SETKEY" ||
                 verb == "DEFAULTAPP" || verb == "SHARE" || verb == "MIMETYPE"))
                AddOwnedLogLine(log, line);
            else
                log.Add(line);
        }
        // 8. Written whole or not at all: the log is shared by the group's products.
        TMemoryStream data;
        log.SaveToStream(data);
        RememberFile(disk);
        WriteWholeFile(disk, data.Memory(), size_t(data.Size()), 0444);
        return true;
    } catch (const std::exception& e) {
        const auto* own = dynamic_cast<const Exception*>(&e);
        LastError = own ? own->Text() : TLangText(e.what());
        return false;
    }
}
