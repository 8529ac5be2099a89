// The install step chain: one posted step per compiled job, per executed process line and per
// line rolled back; the executor of each verb, the log form of the lines, the roll-back, and
// the record of what this installation changed, which the roll-back undoes.
#include "InstallEngine.h"

#include "CodePage.h"
#include "InstallFiles.h"
#include "Registry.h"
#include "Files.h"
#include "GeneralH.h"
#include "Package.h"
#include "PictureFormats.h"
#include "SubStr.h"
#include "SysUtils.h"
#include "System.h"
#include "WindowMessages.h"
#include "utils_GENERAL.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <filesystem>
#include <unistd.h>
#include <system_error>

namespace fs = std::filesystem;

namespace {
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
        throw EPackageError(TLangText(
            "1018k", "The package entry \"%s\" would be written outside its folder", {name}));
}

// Programs carried in the package must be startable once installed.
bool IsProgram(const TMemoryStream& data) {
    const uint8_t* p = data.Memory();
    return (data.Size() >= 4 && p[0] == 0x7F && p[1] == 'E' && p[2] == 'L' && p[3] == 'F') ||
           (data.Size() >= 2 && p[0] == '#' && p[1] == '!');
}

bool IsProcessVerb(const std::string& verb) {
    return verb == "COPY" || verb == "UPD" || verb == "MAKEDIR" || verb == "CREATEKEY" ||
           verb == "SETKEY" || verb == "SHORTCUT" || verb == "MIMETYPE" || verb == "SHARE";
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

// A registry key that could not be made or written: the installation must not go on as if it
// had been. The computer's keys are the administrator's to write.
EInstallError KeyNotWritten(const std::string& root, const std::string& key,
                            const TLangText& reason) {
    const TLangText text("1016a", "The registry key %s cannot be written: %s",
                         {UpperCase(root) + "\\" + ExcludeBackslash(key), reason});
    if (RootKeyOf(root) == HKEY_LOCAL_MACHINE && ::geteuid() != 0)
        return EInstallError(
            TLangText("", "%s\r%s",
                      {text, TLangText("1016b", "The keys of the whole computer are written by the "
                                                "administrator: start the installer as root.")}));
    return EInstallError(text);
}

// A folder in a file's place that a user keeps: one of another owner, or one in a folder that
// every user may write in.
bool UsersFolderInPlace(const std::string& disk) {
    struct stat st {};
    const std::string path = CpToUtf8(DiskKey(disk));
    if (::lstat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return false;
    if (st.st_uid != ::geteuid()) return true;
    struct stat parent {};
    return ::stat(CpToUtf8(ExtractFileDir(DiskKey(disk))).c_str(), &parent) == 0 &&
           (parent.st_mode & S_IWOTH) != 0;
}

// Whether Name has the form of what an installer's write leaves beside the file Base: a second
// name ("." Base ".old-" and 8 small letters or digits) or an unfinished file ("." Base "." and
// 6 letters or digits); Base is set.
bool LeftoverForm(const std::string& name, std::string& base) {
    const auto tail = [&](size_t count, const char* lead, bool smallOnly) {
        const size_t leadSize = std::strlen(lead);
        if (name.size() < 2 + leadSize + count || name[0] != '.') return false;
        const size_t at = name.size() - count - leadSize;
        if (name.compare(at, leadSize, lead) != 0) return false;
        for (size_t i = name.size() - count; i < name.size(); ++i) {
            const char c = name[i];
            const bool small = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
            if (!small && (smallOnly || c < 'A' || c > 'Z')) return false;
        }
        base = name.substr(1, at - 1);
        return true;
    };
    return tail(8, ".old-", true) || tail(6, ".", false);
}

// The folder Dir could not be made (errno Error).
EFCreateError FolderNotMade(const std::string& dir, int error) {
    return EFCreateError(
        TLangText("1017a", "Cannot create the folder \"%s\": %s", {dir, SystemErrorText(error)}));
}

// A line that compiles to nothing: blank, or a comment.
bool IsBlankJob(const std::string& job) {
    const std::string t = Trim(job);
    return t.empty() || t[0] == '#' || t[0] == ';';
}
} // namespace

bool IsPlainName(const std::string& name) {
    if (name == "." || name == "..") return false;
    for (char c : name)
        if (IsPathDelim(c) || c == '\0') return false;
    return true;
}

void TInstallEngine::CheckDestination(const std::string& path) const {
    const std::string disk = DiskKey(path);
    const auto outside = [&]() {
        return EInstallError(
            TLangText("1017b", "The destination \"%s\" lies outside the install folder", {disk}));
    };
    std::vector<std::string> parts;
    for (size_t start = 0; start <= disk.size();) {
        size_t end = disk.find('/', start);
        if (end == std::string::npos) end = disk.size();
        const std::string part = disk.substr(start, end - start);
        if (part == "." || part == "..") throw outside();
        if (!part.empty()) parts.push_back(part);
        start = end + 1;
    }
    if (disk.empty() || disk[0] != '/') throw outside();
    std::string best;
    for (const std::string& folder : {InstallFolder, StartMenuFolder, DesktopFolder, DocumentFolder()}) {
        const std::string root = DiskKey(folder);
        if (root.empty() || root == "/" || root[0] != '/') continue;
        if ((disk == root || disk.rfind(root + "/", 0) == 0) && root.size() > best.size()) best = root;
    }
    if (best.empty()) throw outside();
    // No folder below the root may be a link: what is written stays inside it.
    std::string at = best;
    const std::string rest = disk.substr(best.size());
    for (size_t start = 1; start < rest.size();) {
        size_t end = rest.find('/', start);
        if (end == std::string::npos) break; // the last part is the file itself
        at += "/" + rest.substr(start, end - start);
        if (IsLink(at))
            throw EInstallError(TLangText(
                "1017c", "The destination \"%s\" lies behind the link \"%s\"", {disk, at}));
        start = end + 1;
    }
}

TInstallEngine::~TInstallEngine() {
    // What was replaced and kept beside its place goes now: the installation stands.
    for (const auto& [path, before] : FFilesWritten)
        if (before.Kind == TFileBefore::Aside) ::unlink(CpToUtf8(before.Backup).c_str());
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
            if (lbJob.Selected()) {
                // Blank and comment lines cost no step.
                int next = lbJob.ItemIndex + 1;
                while (next < lbJob.Items.Count() && IsBlankJob(lbJob.Items[next])) ++next;
                lbJob.ItemIndex = std::min(next, lbJob.Items.Count()) - 1;
            }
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
                // Nothing in the finishing sequence lets an abort in; should it fail, the
                // roll-back undoes everything, what the finishing wrote too.
                FFinishing = true;
                try {
                    FinishInstallation();
                } catch (...) {
                    FFinishing = false;
                    lbProcess.ItemIndex = lbProcess.Items.Count() - 1;
                    throw;
                }
            }
            break;
        case stepRollBack:
            if (!lbProcess.Selected()) {
                UndoRemaining();
                if (OnClose) OnClose();
                return;
            }
            try {
                RollBackProcessLine();
            } catch (const std::exception&) {
                // What cannot be undone stays; the rest is still rolled back.
            }
            if (lbProcess.ItemIndex <= 0) {
                UndoRemaining();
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
        if (OnStepError) OnStepError(InstallErrorText(e));
    }
}

// ---- What this installation changed ----

std::string TInstallEngine::BackupFolder() {
    if (FBackupFolder.empty()) {
        std::string base = GetTempFolder() + "VimbraInstall-" + IntToStr(::getpid()) + "-" +
                           IntToStr(reinterpret_cast<intptr_t>(this) & 0xFFFFFF) + "/";
        if (!ForceDirectories(base)) throw FolderNotMade(base, errno);
        FBackupFolder = base;
    }
    return FBackupFolder;
}

void TInstallEngine::RememberFile(const std::string& disk) {
    const std::string key = DiskKey(disk);
    if (FFilesWritten.count(key)) return;
    TFileBefore before;
    // What stands there is kept without being read: another user may have put a named pipe, a
    // link to a device or a file of gigabytes under the name in a folder open to all.
    switch (EntryKind(key)) {
    case 'l':
        // A second name for the link itself keeps it with its owner; the target is only noted
        // where no second name can be made.
        before.Backup = KeepAside(key, false);
        if (!before.Backup.empty()) {
            before.Kind = TFileBefore::Aside;
            break;
        }
        before.Kind = TFileBefore::Link;
        before.LinkTo = LinkTarget(key);
        break;
    case 'f':
    case 'o': {
        // A second name on the same file system keeps the entry as it is, with its owner.
        before.Backup = KeepAside(key, false);
        if (!before.Backup.empty()) {
            before.Kind = TFileBefore::Aside;
        } else if (EntryKind(key) == 'f') {
            before.Kind = TFileBefore::File;
            before.Mode = FileMode(key, 0644);
            before.Backup = BackupFolder() + IntToStr(++FBackupCount);
            CopyFileStreamed(key, before.Backup, 0600, false);
        } else {
            // No second name to be had: the entry is moved out of the way instead.
            before.Backup = KeepAside(key, true);
            const int err = errno;
            if (before.Backup.empty())
                throw EInstallError(TLangText("1016c",
                                              "%s is no plain file and cannot be moved "
                                              "aside: %s|Remove it and install again.",
                                              {key, SystemErrorText(err)}));
            before.Kind = TFileBefore::Aside;
        }
        break;
    }
    default:
        break; // nothing there, or a folder, which the write then refuses
    }
    FFilesWritten[key] = before;
}

void TInstallEngine::RestoreFile(const std::string& disk) {
    const auto it = FFilesWritten.find(DiskKey(disk));
    if (it == FFilesWritten.end()) return;
    const std::string key = it->first;
    const TFileBefore before = it->second;
    FFilesWritten.erase(it);
    switch (before.Kind) {
    case TFileBefore::None:
        ::unlink(CpToUtf8(key).c_str()); // a folder in the file's place stays
        break;
    case TFileBefore::File:
        CopyFileStreamed(before.Backup, key, before.Mode, false);
        break;
    case TFileBefore::Aside:
        if (::rename(CpToUtf8(before.Backup).c_str(), CpToUtf8(key).c_str()) != 0)
            throw EFCreateError(
                TLangText("1017d", "Cannot put \"%s\" back: %s", {key, SystemErrorText(errno)}));
        // Two names of one file rename as nothing: the place was never written.
        if (EntryKind(before.Backup) != 'n') ::unlink(CpToUtf8(before.Backup).c_str());
        break;
    case TFileBefore::Link:
        MakeLink(key, before.LinkTo);
        break;
    }
}

void TInstallEngine::MakeFolderLogged(const std::string& folder, bool trailingDelim, bool checked) {
    // A folder that is there needs no check: nothing is written.
    const std::vector<std::string> missing = MissingFolders(folder);
    if (checked && !missing.empty()) CheckDestination(folder);
    for (const std::string& dir : missing) {
        if (!CreateDir(dir) && !DirectoryExists(dir)) throw FolderNotMade(dir, errno);
        FolderMade(dir);
        if (lbProcess.Selected()) {
            lbProcess.Items.Insert(lbProcess.ItemIndex,
                                   "MAKEDIR|" + dir + (trailingDelim ? "/" : "") + "|1");
            ++lbProcess.ItemIndex;
        }
    }
}

void TInstallEngine::MakeFolderTracked(const std::string& folder) {
    for (const std::string& dir : MissingFolders(folder)) {
        if (!CreateDir(dir) && !DirectoryExists(dir)) throw FolderNotMade(dir, errno);
        FolderMade(dir);
        const std::string line = "MAKEDIR(" + dir + ")";
        if (lbProcess.Items.IndexOf(line) < 0) lbProcess.Items.Add(line);
    }
}

void TInstallEngine::FolderMade(const std::string& dir) {
    FFoldersMade.insert(dir);
    if (!ForAllUsers) return;
    // The shared documents folder itself is, as on the systems the format comes from, one that
    // every user of the computer may write in; any other folder every user may enter, whatever
    // the administrator's file creation mask.
    const std::string common =
        CommonFolder.empty() ? std::string() : DiskKey(ExtractFileDir(DiskKey(CommonFolder)));
    if (ConfigureDocFolder && rbDocShared && !common.empty() && DiskKey(dir) == common)
        SetFolderMode(dir, 01777);
    else
        ::chmod(CpToUtf8(dir).c_str(), 0755);
}

void TInstallEngine::SetFolderMode(const std::string& folder, unsigned mode) {
    const std::string disk = DiskKey(folder);
    if (IsLink(disk) || !DirectoryExists(disk))
        throw EInstallError(
            TLangText("1017e", "\"%s\" is no folder: it cannot be opened to every user", {disk}));
    if (!FModesBefore.count(disk)) FModesBefore[disk] = FileMode(disk, 0755);
    if (::chmod(CpToUtf8(disk).c_str(), mode) != 0)
        throw EInstallError(TLangText("1017f",
                                      "The folder \"%s\" cannot be opened to every user: %s",
                                      {disk, SystemErrorText(errno)}));
}

void TInstallEngine::ShareFolder(const std::string& folder) {
    SetFolderMode(folder, 01777);
}

std::string TInstallEngine::MenuProgram(const std::string& target) {
    const std::string program = SlashPath(target);
    if (!NeedsExecQuoting(program) || LauncherFolder.empty()) return program;
    const std::string folder = IncludeTrailingPathDelimiter(SlashPath(LauncherFolder));
    std::string name = LowerCase(ExtractFileName(program));
    for (char& c : name)
        if (NeedsExecQuoting(std::string(1, c))) c = '-';
    const std::string link = folder + name;
    if (NeedsExecQuoting(link) || name.empty()) return program;
    // Another program of that name is never replaced; a link (another installation's) is.
    if (FileExists(link) && !IsLink(link)) return program;
    MakeFolderLogged(folder, true, false);
    RememberFile(link);
    if (!MakeLink(link, CpToUtf8(program)))
        throw EFCreateError(
            TLangText("1017g", "Cannot make the link \"%s\": %s", {link, SystemErrorText(errno)}));
    if (lbProcess.Selected() && lbProcess.Items.IndexOf("FILE(" + DiskKey(link) + ")") < 0) {
        lbProcess.Items.Insert(lbProcess.ItemIndex, "FILE(" + DiskKey(link) + ")");
        ++lbProcess.ItemIndex;
    }
    return link;
}

void TInstallEngine::NoteRegistryStore() {
    if (FStoreNoted) return;
    FStoreNoted = true;
    for (HKEY root : {HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE, HKEY_CLASSES_ROOT}) {
        const std::string file = RegistryStoreFile(root);
        if (!FileExists(file)) FStoreFilesMade.insert(file);
        for (const std::string& dir : MissingFolders(RegistryFolder(root)))
            if (std::find(FStoreFoldersMade.begin(), FStoreFoldersMade.end(), dir) ==
                FStoreFoldersMade.end())
                FStoreFoldersMade.push_back(dir);
    }
    // The deepest last, so the roll-back, going backwards, removes them first.
    std::sort(FStoreFoldersMade.begin(), FStoreFoldersMade.end());
}

void TInstallEngine::InstallFile(const std::string& dest, const TMemoryStream& data) {
    CheckDestination(dest);
    RememberFile(dest);
    WriteWholeFile(dest, data.Memory(), size_t(data.Size()), IsProgram(data) ? 0755 : 0644);
}

void TInstallEngine::CopyFileLogged(const std::string& source, const std::string& dest) {
    CheckDestination(dest);
    RememberFile(dest);
    CopyFileStreamed(source, dest, FileMode(source, 0644) & 0777, true);
}

bool TInstallEngine::OpenKeyTracked(TRegistry& reg, const std::string& root, const std::string& key,
                                    bool create) {
    NoteRegistryStore();
    const bool existed = reg.KeyExists("\\" + key);
    if (!reg.OpenKey(key, create)) {
        if (create) throw KeyNotWritten(root, key, reg.LastReason());
        return false;
    }
    if (!existed) FKeysMade.insert(RegKey(root, key));
    return true;
}

void TInstallEngine::SetValueTracked(const std::string& root, const std::string& key,
                                     const std::string& name, const std::string& type,
                                     const std::string& value) {
    const auto hkey = RootKeyOf(root);
    if (!hkey) return;
    NoteRegistryStore();
    TRegistry reg(*hkey);
    const bool keyExisted = reg.KeyExists("\\" + key);
    if (!reg.OpenKey(key, true)) throw KeyNotWritten(root, key, reg.LastReason());
    const std::string id = RegKey(root, key) + "|" + AnsiUpperCase(name);
    if (!FValuesSet.count(id)) {
        TValueBefore before;
        before.KeyMade = !keyExisted;
        before.Existed = reg.ValueExists(name);
        if (before.Existed) {
            try {
                before.Text = reg.ReadString(name);
            } catch (const ERegistryException&) {
                before.IsInteger = true;
                before.Integer = reg.ReadInteger(name);
            }
        }
        FValuesSet[id] = before;
    }
    try {
        if (type == "STR") {
            reg.WriteString(name, value);
        } else if (type == "INT") {
            int v;
            if (!TryStrToInt(Trim(value), v))
                throw EInstallError(
                    TLangText("1017h", "SETKEY %s: '%s' is not a valid integer value",
                              {root + "\\" + ExcludeBackslash(key) + "\\" + name, value}));
            reg.WriteInteger(name, v);
        } else if (type == "BOOL") {
            reg.WriteBool(name, value != "0");
        }
    } catch (const ERegistryException& e) {
        throw KeyNotWritten(root, key, e.Reason());
    }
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
    std::string f[9];
    for (int i = 1; i <= 8; ++i)
        f[i] = FBar.NextToken();
    const std::string& verb = f[1];
    int64_t increment = 0;

    if (verb == "COPY" || verb == "UPD") {
        const std::string& source = f[2];
        std::string dest = f[3];
        lblCopy = CopyText + SlashPath(!InstallerFolder.empty() && source.rfind(InstallerFolder, 0) == 0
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
        CheckDestination(disk);
        if (UsersFolderInPlace(disk)) {
            // Replacing it would take a user's folder with all it holds: the file is left
            // out, and its line goes, so that neither the roll-back nor the log names it.
            LeftOut.push_back(DiskKey(disk));
            lbProcess.Items.Delete(lbProcess.ItemIndex);
            --lbProcess.ItemIndex;
            GaugeCopy.SetProgress(GaugeCopy.Progress + StrToIntDef(f[4], 0));
            Progress();
            return;
        }
        MakeFolderLogged(ExtractFilePath(disk));
        if (fromPackage) {
            TMemoryStream data;
            if (ReadPackageEntry(value, data)) InstallFile(disk, data);
        } else {
            CopyFileLogged(SlashPath(source), disk);
        }
        increment = StrToIntDef(f[4], 0);
    } else if (verb == "MAKEDIR") {
        const std::string rest = Dropped(f[2], InstallFolder.size());
        lblCopy = MakeDirText + " " + SlashPath(rest.empty() ? f[2] : rest);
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
    } else if (verb == "SHARE") {
        // The folder is named once, when it is made: its MAKEDIR line has named it already.
        if (!MissingFolders(f[2]).empty()) {
            const std::string rest = Dropped(f[2], InstallFolder.size());
            lblCopy = MakeDirText + " " + SlashPath(rest.empty() ? f[2] : rest);
            Progress();
        }
        MakeFolderLogged(f[2]);
        if (SharesFolders()) {
            CheckDestination(f[2]);
            ShareFolder(f[2]);
        }
        increment = 1;
    } else if (verb == "CREATEKEY") {
        lblCopy = RegistryText;
        Progress();
        if (const auto root = RootKeyOf(f[2])) {
            TRegistry reg(*root);
            OpenKeyTracked(reg, f[2], f[3], true);
        }
        increment = 1;
    } else if (verb == "SETKEY") {
        lblCopy = RegistryText;
        Progress();
        const std::string type = UpperCase(f[5]);
        SetValueTracked(f[2], f[3], f[4], type, type == "STR" ? SlashedPathValue(ExpandVariables(f[6])) : f[6]);
        increment = 1;
    } else if (verb == "SHORTCUT") {
        // A menu or desktop folder the system does not know makes no shortcut anywhere else.
        if (f[2].empty()) return;
        if (f[3].empty() || !IsPlainName(f[3]))
            throw EInstallError(
                TLangText("1017i", "The shortcut name \"%s\" is not a plain name", {f[3]}));
        const std::string link = SlashPath(IncludeBackslash(f[2]) + f[3]);
        CheckDestination(link + ".desktop");
        MakeFolderLogged(f[2], false); // a shortcut's folder is logged without its "/"
        RememberFile(link + ".desktop");
        TMenuEntry more;
        more.Comment = f[6];
        more.Categories = f[7];
        more.Icon = InstallIcon(f[8], MenuIconName(f[4]));
        const std::string program = MenuProgram(f[4]);
        if (program != SlashPath(f[4])) more.Launcher = program;
        CreateShortcut(link, SlashPath(f[4]), more);
        RemoveOtherMenuEntries(link + ".desktop", f[4]);
        increment = 1;
    } else if (verb == "MIMETYPE") {
        lblCopy = RegistryText;
        Progress();
        ExecuteMimeType(f[2], f[3], f[4], f[5]);
        increment = 0;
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
        // A text value stands as it was written, its variables expanded.
        else if (verb == "SETKEY")
            log = "SETKEY(" + f[2] + "|" + f[3] + "|" + f[4] + "|" + f[5] + "|" +
                  (UpperCase(f[5]) == "STR" ? SlashedPathValue(ExpandVariables(f[6])) : f[6]) + ")";
        else if (verb == "SHORTCUT") log = "FILE(" + DiskKey(IncludeBackslash(f[2]) + f[3] + ".desktop") + ")";
        else if (verb == "MIMETYPE") log = "MIMETYPE(" + MimeTypeOf(f[2]) + ")";
        else if (verb == "SHARE")
            log = "SHARE(" + DiskKey(f[2]) + ")";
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

void TInstallEngine::PrepareRollBackAll() {
    PrepareRollBack();
    lbProcess.ItemIndex = lbProcess.Items.Count() - 1;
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
        // A folder that still holds files stays remembered: an earlier line of it, or the
        // end of the roll-back, removes it once it is empty.
        const std::string key = DiskKey(arg);
        if (FFoldersMade.count(key) && (RemoveDir(key) || !DirectoryExists(key))) FFoldersMade.erase(key);
    } else if (verb == "SHARE") {
        lblRemove = RemoveText + (shown.empty() ? ExcludeBackslash(arg) : shown);
        Progress();
        RestoreFolderMode(DiskKey(arg));
    } else if (verb == "DEFAULTAPP") {
        lblRemove = RemoveText + GetField(arg, 2, '|');
        Progress();
        RestoreFile(GetField(arg, 1, '|'));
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
    // The settings file lives in the system folder, which is made first.
    const std::string system = InstallFolder + "system";
    MakeFolderTracked(system);
    lbProcess.Items.Add("FILE(" + ProductSettingsFile + ")");
    RememberFile(SlashPath(ProductSettingsFile));
    WriteProductSettings(ProductSettingsFile);
    if (!WriteUninstallData(system + "/" + ProjectGroup + ".ins"))
        throw EInstallError(
            TLangText("1017j", "The uninstall information could not be written: %s", {LastError}));
    // The installation stands: what a killed earlier run left beside its files goes.
    RemoveLeftovers();
    FFinishing = false;
    if (OnReady) OnReady();
}

int TInstallEngine::RemoveLeftovers() {
    const uid_t self = ::geteuid();
    // The names this installation wrote, by folder, and the second names it keeps itself.
    std::map<std::string, std::set<std::string>> written;
    std::set<std::string> own;
    for (const auto& [path, before] : FFilesWritten) {
        const std::string disk = CpToUtf8(path);
        const size_t slash = disk.rfind('/');
        if (slash == std::string::npos) continue;
        written[disk.substr(0, slash + 1)].insert(disk.substr(slash + 1));
        if (before.Kind == TFileBefore::Aside) own.insert(CpToUtf8(DiskKey(before.Backup)));
    }
    int removed = 0;
    for (const auto& [folder, names] : written) {
        DIR* d = ::opendir(folder.c_str());
        if (!d) continue;
        while (const dirent* e = ::readdir(d)) {
            std::string base;
            if (!LeftoverForm(e->d_name, base) || !names.count(base) ||
                own.count(folder + e->d_name))
                continue;
            struct stat st {};
            // Only what the installing user owns, and never a folder: anything else under such a
            // name is some user's own.
            if (::fstatat(::dirfd(d), e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 ||
                st.st_uid != self || S_ISDIR(st.st_mode))
                continue;
            if (::unlinkat(::dirfd(d), e->d_name, 0) == 0) ++removed;
        }
        ::closedir(d);
    }
    // The private folders of runs that no longer run.
    const std::string temp = CpToUtf8(GetTempFolder());
    if (DIR* d = ::opendir(temp.c_str())) {
        const std::string mine = FBackupFolder.empty() ? std::string() : CpToUtf8(DiskKey(FBackupFolder));
        while (const dirent* e = ::readdir(d)) {
            const std::string name = e->d_name;
            const std::string prefix = "VimbraInstall-";
            if (name.rfind(prefix, 0) != 0) continue;
            const std::string rest = name.substr(prefix.size());
            const size_t dash = rest.find('-');
            if (dash == 0 || dash == std::string::npos || dash + 1 == rest.size() ||
                rest.find_first_not_of("0123456789-") != std::string::npos ||
                rest.find('-', dash + 1) != std::string::npos)
                continue;
            const long pid = std::strtol(rest.substr(0, dash).c_str(), nullptr, 10);
            const std::string path = DiskKey(temp + name);
            struct stat st {};
            if (path == mine || pid <= 0 || (::kill(pid_t(pid), 0) == 0 || errno != ESRCH) ||
                ::lstat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != self)
                continue;
            std::error_code ec;
            if (fs::remove_all(path, ec) > 0 && !ec) ++removed;
        }
        ::closedir(d);
    }
    return removed;
}

void TInstallEngine::UndoRemaining() {
    // Files and links, each back as it was.
    while (!FFilesWritten.empty()) {
        const std::string key = FFilesWritten.begin()->first;
        try {
            RestoreFile(key);
        } catch (const std::exception&) {
            // What cannot be restored stays as it is; the others are still restored.
        }
        FFilesWritten.erase(key);
    }
    // Values, then the keys made.
    for (const auto& [id, before] : FValuesSet) {
        const std::string root = GetField(id, 1, '|'), key = GetField(id, 2, '|'),
                          name = id.substr(root.size() + key.size() + 2);
        const auto hkey = RootKeyOf(root);
        if (!hkey) continue;
        try {
            TRegistry reg(*hkey);
            if (!reg.OpenKey(key, false)) continue;
            // The id keeps the name in upper case; the stored name is found without case.
            TStringList names;
            reg.GetValueNames(names);
            std::string stored = name;
            for (int i = 0; i < names.Count(); ++i)
                if (AnsiSameText(names[i], name)) stored = names[i];
            if (!before.Existed) reg.DeleteValue(stored);
            else if (before.IsInteger) reg.WriteInteger(stored, before.Integer);
            else reg.WriteString(stored, before.Text);
            if (before.KeyMade) {
                TStringList values, keys;
                reg.GetValueNames(values);
                reg.GetKeyNames(keys);
                reg.CloseKey();
                if (values.Count() == 0 && keys.Count() == 0) reg.DeleteKey("\\" + key);
            }
        } catch (const std::exception&) {
        }
    }
    FValuesSet.clear();
    for (auto it = FKeysMade.rbegin(); it != FKeysMade.rend(); ++it) {
        const auto hkey = RootKeyOf(GetField(*it, 1, '|'));
        if (!hkey) continue;
        try {
            TRegistry reg(*hkey);
            const std::string key = "\\" + GetField(*it, 2, '|');
            if (reg.KeyExists(key)) reg.DeleteKey(key);
        } catch (const std::exception&) {
        }
    }
    FKeysMade.clear();
    // What the desktop tools wrote that was not there before.
    for (const auto& [folder, before] : FToolBefore) {
        std::vector<std::string> made;
        std::error_code ec;
        for (auto i = fs::recursive_directory_iterator(CpToUtf8(folder), ec);
             !ec && i != fs::recursive_directory_iterator(); i.increment(ec)) {
            const std::string p = Utf8ToCp(i->path().string());
            if (!before.count(p)) made.push_back(p);
        }
        std::sort(made.rbegin(), made.rend()); // the deepest first
        for (const std::string& p : made) {
            if (DirectoryExists(p) && !IsLink(p)) RemoveDir(p);
            else ::unlink(CpToUtf8(p).c_str());
        }
    }
    FToolBefore.clear();
    // The rights of folders that were there before.
    while (!FModesBefore.empty())
        RestoreFolderMode(FModesBefore.begin()->first);
    // Folders, the deepest first, each once it is empty.
    for (auto it = FFoldersMade.rbegin(); it != FFoldersMade.rend(); ++it) RemoveDir(*it);
    FFoldersMade.clear();
    // The registry store's files and folders that this installation made and left empty.
    for (const std::string& file : FStoreFilesMade) {
        if (!FileExists(file)) continue;
        bool empty = true;
        try {
            for (char c : ReadWholeFile(file))
                if (c != '\r' && c != '\n' && c != ' ' && c != '\t') empty = false;
        } catch (const std::exception&) {
            empty = false;
        }
        if (empty) DeleteFile(file);
    }
    FStoreFilesMade.clear();
    for (auto it = FStoreFoldersMade.rbegin(); it != FStoreFoldersMade.rend(); ++it)
        RemoveDir(*it);
    FStoreFoldersMade.clear();
    FStoreNoted = false;
}

void TInstallEngine::RestoreFolderMode(const std::string& folder) {
    const auto it = FModesBefore.find(folder);
    if (it == FModesBefore.end()) return;
    if (DirectoryExists(folder) && !IsLink(folder)) ::chmod(CpToUtf8(folder).c_str(), it->second);
    FModesBefore.erase(it);
}

void TInstallEngine::CreateInstallFolder(const std::string& folder) {
    for (const std::string& dir : MissingFolders(folder)) {
        if (!CreateDir(dir) && !DirectoryExists(dir)) throw FolderNotMade(dir, errno);
        FolderMade(dir);
        const std::string line = "MAKEDIR|" + dir + "|1";
        if (lbProcess.Items.IndexOf(line) < 0) lbProcess.Items.Add(line);
    }
}
