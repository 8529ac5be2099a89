// The install step chain: one posted step per compiled job, per executed process line and per
// line rolled back; the executor of each verb, the log form of the lines, the roll-back, and
// the record of what this installation changed, which the roll-back undoes.
#include "InstallEngine.h"

#include "CodePage.h"
#include "Files.h"
#include "GeneralH.h"
#include "Package.h"
#include "PictureFormats.h"
#include "SubStr.h"
#include "SysUtils.h"
#include "System.h"
#include "WindowMessages.h"
#include "utils_GENERAL.h"

#include <filesystem>
#include <unistd.h>
#include <system_error>

namespace fs = std::filesystem;

namespace {
// The disk form of a path as the record knows it: "/" only, no doubled or trailing one.
std::string DiskKey(const std::string& path) {
    std::string r;
    for (char c : SlashPath(path)) {
        if (c == '/' && !r.empty() && r.back() == '/') continue;
        r += c;
    }
    if (r.size() > 1 && r.back() == '/') r.pop_back();
    return r;
}

std::string RegKey(const std::string& root, const std::string& key) {
    std::string k;
    for (char c : key) {
        if (c == '/') c = '\\';
        if (c == '\\' && (k.empty() || k.back() == '\\')) continue;
        k += c;
    }
    while (!k.empty() && k.back() == '\\') k.pop_back();
    return UpperCase(root) + "|" + AnsiUpperCase(k);
}

std::string Dropped(const std::string& s, size_t count) {
    return s.size() > count ? s.substr(count) : std::string();
}

// A package entry name appended to a destination folder must stay below it.
void CheckEntryName(const std::string& name) {
    bool bad = name.empty() || IsPathDelim(name[0]);
    size_t start = 0;
    while (!bad && start <= name.size()) {
        size_t end = start;
        while (end < name.size() && !IsPathDelim(name[end])) ++end;
        const std::string part = name.substr(start, end - start);
        bad = part.empty() || part == "." || part == "..";
        start = end + 1;
    }
    if (bad)
        throw EPackageError("The package entry \"" + name + "\" would be written outside its folder");
}

// Programs carried in the package must be startable once installed.
bool IsProgram(const TMemoryStream& data) {
    const uint8_t* p = data.Memory();
    return (data.Size() >= 4 && p[0] == 0x7F && p[1] == 'E' && p[2] == 'L' && p[3] == 'F') ||
           (data.Size() >= 2 && p[0] == '#' && p[1] == '!');
}

bool IsProcessVerb(const std::string& verb) {
    return verb == "COPY" || verb == "UPD" || verb == "MAKEDIR" || verb == "CREATEKEY" ||
           verb == "SETKEY" || verb == "SHORTCUT";
}
// The levels of a folder that do not exist yet, the outermost first; a file in the way ends them.
std::vector<std::string> MissingFolders(const std::string& folder) {
    std::vector<std::string> missing;
    for (std::string dir = DiskKey(folder);
         !dir.empty() && dir != "/" && !DirectoryExists(dir) && !FileExists(dir);
         dir = DiskKey(ExtractFileDir(dir)))
        missing.insert(missing.begin(), dir);
    return missing;
}

} // namespace

TInstallEngine::~TInstallEngine() {
    if (!FBackupFolder.empty()) {
        std::error_code ec;
        fs::remove_all(CpToUtf8(FBackupFolder), ec);
    }
}

void TInstallEngine::PostStep(uint32_t code) { PostMessage(this, code, 0); }

void TInstallEngine::WMInstallStep(uint32_t code) {
    try {
        switch (code) {
        case stepCompile:
            if (FAborted) return;
            lbJobClick();
            if (lbJob.ItemIndex < lbJob.Items.Count() - 1) {
                ++lbJob.ItemIndex;
                Delay(CompilePause);
                PostStep(stepCompile);
            } else {
                GaugeCopy.SetMaxValue(WorkTotal);
                lblCopy = CopyText;
                lbProcess.ItemIndex = 0;
                Progress();
                Delay(CompilePause);
                PostStep(stepExecute);
            }
            break;
        case stepExecute:
            if (FAborted) return;
            ExecuteProcessLine();
            if (lbProcess.ItemIndex < lbProcess.Items.Count() - 1) {
                ++lbProcess.ItemIndex;
                Delay(ExecutePause);
                PostStep(stepExecute);
            } else {
                FinishInstallation();
            }
            break;
        case stepRollBack:
            if (!lbProcess.Selected()) {
                if (OnClose) OnClose();
                return;
            }
            try {
                RollBackProcessLine();
            } catch (const std::exception&) {
                // What cannot be undone stays; the rest is still rolled back.
            }
            if (lbProcess.ItemIndex <= 0) {
                if (OnClose) OnClose();
            } else {
                --lbProcess.ItemIndex;
                Delay(RollBackPause);
                PostStep(stepRollBack);
            }
            break;
        default:
            break;
        }
    } catch (const std::exception& e) {
        if (OnStepError) OnStepError(e.what());
    }
}

// ---- What this installation changed ----

std::string TInstallEngine::BackupFolder() {
    if (FBackupFolder.empty()) {
        std::string base = GetTempFolder() + "VimbraInstall-" + IntToStr(::getpid()) + "-" +
                           IntToStr(reinterpret_cast<intptr_t>(this) & 0xFFFFFF) + "/";
        if (!ForceDirectories(base))
            throw EFCreateError("Cannot create the folder \"" + base + "\"");
        FBackupFolder = base;
    }
    return FBackupFolder;
}

void TInstallEngine::RememberFile(const std::string& disk) {
    const std::string key = DiskKey(disk);
    if (FFilesWritten.count(key)) return;
    std::string backup;
    if (FileExists(key)) {
        backup = BackupFolder() + IntToStr(++FBackupCount);
        if (!CopyFile(key, backup, false))
            throw EFCreateError("Cannot keep a copy of \"" + key + "\" for the roll-back");
        std::error_code ec;
        fs::permissions(CpToUtf8(backup), fs::status(CpToUtf8(key)).permissions(),
                        fs::perm_options::replace, ec);
    }
    FFilesWritten[key] = backup;
}

void TInstallEngine::RestoreFile(const std::string& disk) {
    const auto it = FFilesWritten.find(DiskKey(disk));
    if (it == FFilesWritten.end()) return;
    const std::string key = it->first;
    SetReadOnly(key, false);
    if (it->second.empty()) {
        DeleteFile(key);
    } else if (CopyFile(it->second, key, false)) {
        std::error_code ec;
        fs::permissions(CpToUtf8(key), fs::status(CpToUtf8(it->second)).permissions(),
                        fs::perm_options::replace, ec);
    }
    FFilesWritten.erase(it);
}

void TInstallEngine::MakeFolderLogged(const std::string& folder, bool trailingDelim) {
    for (const std::string& dir : MissingFolders(folder)) {
        if (!CreateDir(dir) && !DirectoryExists(dir))
            throw EFCreateError("Cannot create the folder \"" + dir + "\"");
        FFoldersMade.insert(dir);
        if (lbProcess.Selected()) {
            lbProcess.Items.Insert(lbProcess.ItemIndex,
                                   "MAKEDIR|" + dir + (trailingDelim ? "/" : "") + "|1");
            ++lbProcess.ItemIndex;
        }
    }
}

void TInstallEngine::InstallFile(const std::string& dest, const TMemoryStream& data) {
    RememberFile(dest);
    SavePictureStreamToFile(data, dest);
    if (IsProgram(data)) {
        std::error_code ec;
        fs::permissions(CpToUtf8(dest),
                        fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec,
                        fs::perm_options::add, ec);
    }
}

void TInstallEngine::CopyFileLogged(const std::string& source, const std::string& dest) {
    RememberFile(dest);
    if (!CopyFile(source, dest, false))
        throw EFCreateError("Cannot copy \"" + source + "\" to \"" + dest + "\"");
    std::error_code ec;
    fs::permissions(CpToUtf8(dest), fs::status(CpToUtf8(source)).permissions(),
                    fs::perm_options::replace, ec);
}

// ---- The executor ----

void TInstallEngine::ExecuteProcessLine() {
    if (!lbProcess.Selected()) return;
    std::string line = lbProcess.Items[lbProcess.ItemIndex];
    std::string owners;
    const size_t arrow = line.find("->");
    if (arrow != std::string::npos) {
        owners = line.substr(arrow + 2, 255);
        if (!JobModulesTicked(owners)) return;
        line = line.substr(0, arrow);
    }
    FBar.SetText(line);
    std::string f[7];
    for (int i = 1; i <= 6; ++i) f[i] = FBar.NextToken();
    const std::string& verb = f[1];
    int64_t increment = 0;

    if (verb == "COPY" || verb == "UPD") {
        const std::string& source = f[2];
        std::string dest = f[3];
        lblCopy = CopyText + (!InstallerFolder.empty() && source.rfind(InstallerFolder, 0) == 0
                                  ? source.substr(InstallerFolder.size())
                                  : source);
        Progress();
        std::string value;
        const bool fromPackage = PackagePresent && FindPackageEntry(source, value);
        if (fromPackage && !dest.empty() && IsPathDelim(dest.back())) {
            CheckEntryName(source);
            dest += source;
            // The line names the file it wrote, for its log form and the roll-back.
            std::string full = verb + "|\"" + source + "\"|\"" + dest + "\"|" + f[4];
            if (arrow != std::string::npos) full += "->" + owners;
            lbProcess.Items.SetString(lbProcess.ItemIndex, full);
        }
        const std::string disk = SlashPath(dest);
        MakeFolderLogged(ExtractFilePath(disk));
        if (fromPackage) {
            TMemoryStream data;
            if (ReadPackageEntry(value, data)) InstallFile(disk, data);
        } else {
            CopyFileLogged(SlashPath(source), disk);
        }
        SetReadOnly(disk, false);
        increment = StrToIntDef(f[4], 0);
    } else if (verb == "MAKEDIR") {
        const std::string rest = Dropped(f[2], InstallFolder.size());
        lblCopy = MakeDirText + " " + (rest.empty() ? f[2] : rest);
        Progress();
        MakeFolderLogged(f[2]);
        // The line itself stands for its own folder.
        const std::string own = DiskKey(f[2]);
        const int index = lbProcess.ItemIndex - 1;
        if (index >= 0 && DiskKey(GetField(lbProcess.Items[index], 2, '|')) == own &&
            lbProcess.Items[index].rfind("MAKEDIR|", 0) == 0) {
            lbProcess.Items.Delete(index);
            --lbProcess.ItemIndex;
        }
        increment = 1;
    } else if (verb == "CREATEKEY") {
        lblCopy = RegistryText;
        Progress();
        if (const auto root = RootKeyOf(f[2])) {
            TRegistry reg(*root);
            const bool existed = reg.KeyExists("\\" + f[3]);
            if (reg.OpenKey(f[3], true) && !existed) FKeysMade.insert(RegKey(f[2], f[3]));
        }
        increment = 1;
    } else if (verb == "SETKEY") {
        lblCopy = RegistryText;
        Progress();
        if (const auto root = RootKeyOf(f[2])) {
            TRegistry reg(*root);
            const bool keyExisted = reg.KeyExists("\\" + f[3]);
            if (reg.OpenKey(f[3], true)) {
                const std::string id = RegKey(f[2], f[3]) + "|" + AnsiUpperCase(f[4]);
                if (!FValuesSet.count(id)) {
                    TValueBefore before;
                    before.KeyMade = !keyExisted;
                    before.Existed = reg.ValueExists(f[4]);
                    if (before.Existed) {
                        try {
                            before.Text = reg.ReadString(f[4]);
                        } catch (const ERegistryException&) {
                            before.IsInteger = true;
                            before.Integer = reg.ReadInteger(f[4]);
                        }
                    }
                    FValuesSet[id] = before;
                }
                const std::string type = UpperCase(f[5]);
                if (type == "STR") reg.WriteString(f[4], ExpandVariables(f[6]));
                else if (type == "INT") reg.WriteInteger(f[4], StrToInt(f[6]));
                else if (type == "BOOL") reg.WriteBool(f[4], f[6] != "0");
            }
        }
        increment = 1;
    } else if (verb == "SHORTCUT") {
        // A menu or desktop folder the system does not know makes no shortcut anywhere else.
        if (f[2].empty()) return;
        MakeFolderLogged(f[2], false); // a shortcut's folder is logged without its "/"
        const std::string link = SlashPath(IncludeBackslash(f[2]) + f[3]);
        RememberFile(link + ".desktop");
        CreateShortcut(link, f[4]);
        increment = 1;
    }
    GaugeCopy.SetProgress(GaugeCopy.Progress + increment);
    Progress();
}

void TInstallEngine::MakeLogLines(bool withSizes) {
    const int count = lbProcess.Items.Count();
    for (int i = 0; i < count; ++i) {
        FBar.SetText(lbProcess.Items[i]);
        std::string f[7];
        for (int k = 1; k <= 6; ++k) {
            f[k] = FBar.NextToken();
            if (f[k].size() > 1 && f[k][0] == '"') f[k] = f[k].substr(1, f[k].size() - 2);
        }
        const std::string& verb = f[1];
        // Lines already in log form (a finishing sequence that failed) stay as they are.
        if (!IsProcessVerb(verb)) continue;
        std::string log;
        // Paths reach the log in their disk form, so equal items read equal.
        if (verb == "MAKEDIR") log = "MAKEDIR(" + DiskKey(f[2]) + ")";
        else if (verb == "COPY" || verb == "UPD") log = "FILE(" + DiskKey(f[3]) + ")" + (withSizes ? "|" + f[4] : "");
        else if (verb == "CREATEKEY") log = "CREATEKEY(" + f[2] + "|" + f[3] + ")";
        else if (verb == "SETKEY") log = "SETKEY(" + f[2] + "|" + f[3] + "|" + f[4] + "|" + f[5] + "|" + f[6] + ")";
        else if (verb == "SHORTCUT") log = "FILE(" + DiskKey(IncludeBackslash(f[2]) + f[3] + ".desktop") + ")";
        lbProcess.Items.SetString(i, log);
    }
}

void TInstallEngine::PrepareRollBack() {
    GaugeRemove.SetMaxValue(GaugeCopy.MaxValue);
    GaugeRemove.SetProgress(GaugeCopy.Progress);
    const int index = lbProcess.ItemIndex;
    MakeLogLines(true);
    lbProcess.ItemIndex = index;
    Progress();
}

void TInstallEngine::RollBackProcessLine() {
    if (!lbProcess.Selected()) return;
    const std::string& line = lbProcess.Items[lbProcess.ItemIndex];
    int64_t decrement = 1;
    const size_t open = line.find('(');
    const size_t close = line.rfind(')');
    const std::string verb = UpperCase(Trim(line.substr(0, open)));
    // The argument reaches to the last ")", so a path holding parentheses is read whole.
    std::string arg, sizeText;
    if (open != std::string::npos && close != std::string::npos && close > open) {
        arg = Trim(line.substr(open + 1, close - open - 1));
        sizeText = line.substr(close + 1);
        sizeText = Dropped(sizeText, 1).substr(0, 255);
    }
    const std::string shown = Dropped(arg, InstallFolder.size());
    if (verb == "FILE") {
        lblRemove = RemoveText + shown;
        Progress();
        RestoreFile(arg);
        decrement = StrToIntDef(sizeText, 1);
    } else if (verb == "MAKEDIR") {
        lblRemove = RemoveText + (shown.empty() ? ExcludeBackslash(arg) : shown);
        Progress();
        const std::string key = DiskKey(arg);
        if (FFoldersMade.count(key)) {
            for (int attempt = 0; attempt < 5 && !RemoveDir(key); ++attempt) Delay(100);
            FFoldersMade.erase(key);
        }
    } else if (verb == "SETKEY") {
        const std::string root = GetField(arg, 1, '|'), key = GetField(arg, 2, '|'),
                          name = GetField(arg, 3, '|');
        lblRemove = RemoveText + name;
        Progress();
        const std::string id = RegKey(root, key) + "|" + AnsiUpperCase(name);
        const auto it = FValuesSet.find(id);
        const auto hkey = RootKeyOf(root);
        if (it != FValuesSet.end() && hkey) {
            TRegistry reg(*hkey);
            if (reg.OpenKey(key, false)) {
                if (!it->second.Existed) reg.DeleteValue(name);
                else if (it->second.IsInteger) reg.WriteInteger(name, it->second.Integer);
                else reg.WriteString(name, it->second.Text);
                if (it->second.KeyMade) {
                    TStringList values, keys;
                    reg.GetValueNames(values);
                    reg.GetKeyNames(keys);
                    reg.CloseKey();
                    if (values.Count() == 0 && keys.Count() == 0) reg.DeleteKey("\\" + key);
                }
            }
            FValuesSet.erase(it);
        }
    } else if (verb == "CREATEKEY") {
        const std::string root = GetField(arg, 1, '|'), key = GetField(arg, 2, '|');
        lblRemove = RemoveText + key;
        Progress();
        const std::string id = RegKey(root, key);
        const auto hkey = RootKeyOf(root);
        if (FKeysMade.count(id) && hkey) {
            TRegistry reg(*hkey);
            if (reg.KeyExists("\\" + key)) reg.DeleteKey("\\" + key);
            FKeysMade.erase(id);
        }
    }
    GaugeRemove.SetProgress(GaugeRemove.Progress - decrement);
    Progress();
}

// ---- The end of the installation ----

void TInstallEngine::FinishInstallation() {
    lblCopy = InstallText("1010", "Saving uninstall information ...");
    Progress();
    MakeLogLines(false);
    // Should the settings file fail, an abort rolls back everything, this file too.
    lbProcess.Items.Add("FILE(" + ProductSettingsFile + ")");
    lbProcess.ItemIndex = lbProcess.Items.Count() - 1;
    RememberFile(SlashPath(ProductSettingsFile));
    WriteProductSettings(ProductSettingsFile);
    const std::string system = InstallFolder + "system";
    if (!DirectoryExists(system)) {
        const std::string line = "MAKEDIR(" + system + ")";
        if (lbProcess.Items.IndexOf(line) < 0) lbProcess.Items.Add(line);
        ForceDirectories(system);
    }
    WriteUninstallData(system + "/" + ProjectGroup + ".ins");
    if (OnReady) OnReady();
}

void TInstallEngine::CreateInstallFolder(const std::string& folder) {
    for (const std::string& dir : MissingFolders(folder)) {
        if (!CreateDir(dir) && !DirectoryExists(dir))
            throw EFCreateError("Cannot create the folder \"" + dir + "\"");
        FFoldersMade.insert(dir);
        const std::string line = "MAKEDIR|" + dir + "|1";
        if (lbProcess.Items.IndexOf(line) < 0) lbProcess.Items.Add(line);
    }
}
