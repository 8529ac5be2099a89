// An installation without the wizard's window, prepared as the wizard prepares one.
#include "Unattended.h"

#include "Files.h"
#include "GeneralH.h"
#include "InstallEngine.h"
#include "Package.h"
#include "SubStr.h"
#include "SysUtils.h"
#include "System.h"
#include "TopIni.h"
#include "utils_GENERAL.h"

#include <QEventLoop>


namespace {
std::string Setting(const TInstallEngine& e, const char* section, const char* key,
                    const std::string& def) {
    return IniReadString(e.InstallIni, section, key, def);
}

std::string WithDelim(const std::string& folder) { return IncludeBackslash(folder); }

// The association list: ".ext=description" for each ASSOCIATE job.
void FillAssociations(TInstallEngine& e) {
    e.AssocList.Clear();
    for (int i = 0; i < e.lbJob.Items.Count(); ++i) {
        const std::string& job = e.lbJob.Items[i];
        const size_t open = job.find('(');
        if (UpperCase(Trim(job.substr(0, open))) != "ASSOCIATE" || open == std::string::npos) continue;
        std::string args = Trim(job.substr(open + 1));
        args = Trim(args.substr(0, args.find('(')));
        args = Trim(args.substr(0, args.find(')')));
        const auto unquote = [](std::string s) {
            if (s.size() >= 2 && s.front() == '"' && s.back() == '"')
                s = ReplaceText(s.substr(1, s.size() - 2), "\"\"", "\"", true);
            return s;
        };
        e.AssocList.Add("." + LowerCase(unquote(Trim(GetField(args, 1, '|')))) + "=" +
                        unquote(Trim(GetField(args, 2, '|'))));
    }
}
} // namespace

bool PrepareUnattended(TInstallEngine& e, const std::string& programFile,
                       const std::string& installFolder, std::string& message) {
    InstallerFolder = ExtractFilePath(programFile);
    OpenPackageStream(programFile);
    PackagePresent = OpenPackage();
    LoadEntry("install.ini", e.InstallIni);
    LoadEntry("install.inf", e.lbJob.Items);
    PathPrefix = Setting(e, "GENERAL", "PATH_PREFIX", "");
    if (!PathPrefix.empty() && !IsPathDelim(PathPrefix.back())) PathPrefix += '\\';
    WidenFolderCopies(e.lbJob.Items);

    TStringList languages;
    IniReadSection(e.InstallIni, "LANGUAGES", languages);
    InstallLanguage = languages.Count() > 0 ? GetField(languages[0], 1, '=') : std::string();
    LoadEntry(PathPrefix + "install_" + InstallLanguage + ".lng", InstallTexts);

    e.ProjectGroup = Setting(e, "GENERAL", "PROJECT_GROUP", "");
    e.ProjectId = Setting(e, "GENERAL", "PROJECT_ID", "");
    e.ProjectVer = Setting(e, "GENERAL", "PROJECT_VER", "");
    e.ProjectName = Localize(Setting(e, "GENERAL", "PROJECT_NAME", ""));
    e.ConfigureDocFolder = Setting(e, "GENERAL", "CONFIGURE_DOC_FOLDER", "0") != "0";
    e.CopyText = Localize(Setting(e, "PROCESS", "LabelCOPY", "Copying:")) + " ";
    e.MakeDirText = Localize(Setting(e, "PROCESS", "MAKEDIR", "Making directory:"));
    e.RegistryText = Localize(Setting(e, "PROCESS", "REGISTRY", "Updating registry ..."));
    e.RemoveText = Localize(Setting(e, "REMOVE", "LabelRemove", "Uninstall:")) + " ";

    e.TickedModules.clear();
    for (int n = 1;; ++n) {
        const std::string item = Trim(Setting(e, "MODULES", ("ITEM" + IntToStr(n)).c_str(), ""));
        if (item.empty()) break;
        e.TickedModules += UpperCase(Trim(GetField(item, 3, '|'))) + ",";
    }

    if (e.lbJob.Items.Count() == 0) {
        message = InstallText("1009", "Install information is missing!");
        return false;
    }
    FillAssociations(e);
    e.lbJob.ItemIndex = 0;
    e.FAborted = false;
    e.IsPatch = IniReadBool(e.InstallIni, "GENERAL", "ISPATCH", false);

    std::string folder = installFolder.empty()
                             ? SlashPath(Setting(e, "GENERAL", "DSTPATH", "/opt/" + e.ProjectGroup + "/"))
                             : installFolder;
    folder = WithDelim(folder);
    if (!SameText(LastFolderName(folder), WithDelim(e.ProjectGroup)))
        folder += WithDelim(e.ProjectGroup);
    e.InstallFolder = folder;
    e.TempFolder = GetTempFolder();
    const auto documents = [](int csidl) {
        const std::string f = ShellFolderPath(csidl);
        return f.empty() ? f : f + "/Vimbra/";
    };
    e.PersonalFolder = documents(CSIDL_PERSONAL);
    e.CommonFolder = documents(CSIDL_COMMON_DOCUMENTS);
    e.StartMenuFolder = ApplicationsFolder();
    e.DesktopFolder = WithDelim(ShellFolderPath(CSIDL_DESKTOPDIRECTORY));

    if (!DirectoryExists(e.InstallFolder)) e.CreateInstallFolder(e.InstallFolder);
    if (!CanWrite(e.InstallFolder)) {
        message = InstallText("1007", "The given path is invalid or write-protected.|Define a new folder!");
        return false;
    }

    e.BuildProductRegistryPath();
    e.BuildVariables();
    e.ProductSettingsFile = "system/" + e.ProjectId + ".ini";
    if (!IsAbsolutePath(e.ProductSettingsFile)) e.ProductSettingsFile = e.InstallFolder + e.ProductSettingsFile;
    e.WorkTotal = 0;
    e.GaugeCopy.SetProgress(0);
    return true;
}

bool RunUnattended(TInstallEngine& e, std::string& message) {
    QEventLoop loop;
    bool ready = false;
    e.OnReady = [&] {
        ready = true;
        loop.quit();
    };
    e.OnClose = [&] { loop.quit(); };
    e.OnStepError = [&](const std::string& text) {
        message = text;
        e.FAborted = true;
        e.PrepareRollBack();
        e.PostStep(stepRollBack);
    };
    e.PostStep(stepCompile);
    loop.exec();
    return ready;
}
