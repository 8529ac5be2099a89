// An installation without the wizard's window, prepared as the wizard prepares one.
#include "Unattended.h"

#include "Files.h"
#include "GeneralH.h"
#include "InstallEngine.h"
#include "Registry.h"
#include "Package.h"
#include "SubStr.h"
#include "SysUtils.h"
#include "System.h"
#include "TopIni.h"
#include "utils_GENERAL.h"

#include <QEventLoop>
#include <QSocketNotifier>

#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <memory>
#include <unistd.h>


namespace {
// Looks the key up in the engine's loaded install.ini, giving def when the section or key is
// absent.
std::string Setting(const TInstallEngine& e, const char* section, const char* key,
                    const std::string& def) {
    return IniReadString(e.InstallIni, section, key, def);
}

std::string WithDelim(const std::string& folder) { return IncludeBackslash(folder); }

// Shared state: VersionCheck resets it and fills it from the registry's PackageVersion, and
// PrepareUnattended then passes it to VersionPageText; it stays 0 when nothing is installed or the
// value cannot be read.
int InstalledVersion = 0;

// PACK_VERSION of [GENERAL], or 0 when it is absent or is not a number that IniStrToInt accepts.
int PackageVersionOf(const TInstallEngine& e) {
    return IniReadInteger(e.InstallIni, "GENERAL", "PACK_VERSION", 0);
}

// The version page that the installed product calls for, '' for none; a patch's folder
// becomes the installed product's RootPath.
std::string VersionCheck(TInstallEngine& e, std::string& folder) {
    // REGENTRY is either "ROOT|key" or a bare key taken under MACHINE; an empty entry gives no
    // root name and no key, so the registry is not read and nothing counts as installed.
    const std::string regEntry = Setting(e, "GENERAL", "REGENTRY", "");
    std::string rootName, key;
    if (regEntry.find('|') == std::string::npos) {
        rootName = regEntry.empty() ? "" : "MACHINE";
        key = regEntry;
    } else {
        rootName = GetField(regEntry, 1, '|');
        key = GetField(regEntry, 2, '|');
    }
    // The key may contain engine variables, which is why PrepareUnattended calls BuildVariables
    // before this check.
    key = e.ExpandVariablesTrimmed(key);
    const auto root = RootKeyOf(rootName);
    bool installed = false;
    InstalledVersion = 0;
    // A root name that RootKeyOf does not know, or an empty key, skips the registry and leaves
    // installed false and InstalledVersion 0.
    if (root && !key.empty()) {
        TRegistry reg(*root);
        if (reg.OpenKey(key, false)) {
            installed = reg.ValueExists("installed");
            // Only a patch follows the installed product's RootPath; an unreadable or empty value
            // leaves folder as it was.
            if (e.IsPatch && reg.ValueExists("RootPath")) {
                try {
                    const std::string rootPath = SlashPath(reg.ReadString("RootPath"));
                    if (!rootPath.empty()) folder = WithDelim(rootPath);
                } catch (const std::exception&) {
                }
            }
            // An unreadable PackageVersion is ignored and counts as 0, the same as none.
            if (reg.ValueExists("PackageVersion")) {
                try {
                    InstalledVersion = reg.ReadInteger("PackageVersion");
                } catch (const std::exception&) {
                }
            }
        }
    }
    const int package = PackageVersionOf(e);
    const int required = IniReadInteger(e.InstallIni, "GENERAL", "REQ_PACK_VERSION", 0);
    // The checks run in this order: a patch with nothing installed is refused first; then an
    // installed version newer than the package, e.g. installed 5 and package 3 gives VER_TOO_LOW;
    // then a required version above the installed one, e.g. REQ_PACK_VERSION 4 with installed 0
    // gives VER_TOO_HIGH.
    if (!installed && e.IsPatch) return "NOT_INSTALLED";
    if (InstalledVersion > 0 && package < InstalledVersion) return "VER_TOO_LOW";
    if (required > InstalledVersion) return "VER_TOO_HIGH";
    return std::string();
}

// The association list: ".ext=description" for each ASSOCIATE job.
void FillAssociations(TInstallEngine& e) {
    // Rebuilt from scratch on each call, so preparing again does not add duplicates.
    e.AssocList.Clear();
    for (int i = 0; i < e.lbJob.Items.Count(); ++i) {
        const std::string& job = e.lbJob.Items[i];
        const size_t open = job.find('(');
        if (UpperCase(Trim(job.substr(0, open))) != "ASSOCIATE" || open == std::string::npos) continue;
        std::string args = Trim(job.substr(open + 1));
        // The arguments end at the next "(" or ")", so a description containing a parenthesis is
        // cut there.
        args = Trim(args.substr(0, args.find('(')));
        args = Trim(args.substr(0, args.find(')')));
        const auto unquote = [](std::string s) {
            if (s.size() >= 2 && s.front() == '"' && s.back() == '"')
                s = ReplaceText(s.substr(1, s.size() - 2), "\"\"", "\"", true);
            return s;
        };
        // The extension is written without its dot and is lower-cased: ASSOCIATE(VIM|"Vimbra
        // ""tale""") gives ".vim=Vimbra "tale""; quoted fields lose their outer quotes, and
        // doubled quotes become single ones.
        e.AssocList.Add("." + LowerCase(unquote(Trim(GetField(args, 1, '|')))) + "=" +
                        unquote(Trim(GetField(args, 2, '|'))));
    }
}
} // namespace

std::string LocaleLanguage() {
    for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        const char* v = std::getenv(name);
        if (!v || !*v) continue;
        // Only the first non-empty variable counts, even when it names no language, such as "C";
        // "hu_HU.UTF-8" gives HUN and anything else gives ENG.
        return (v[0] == 'h' || v[0] == 'H') && (v[1] == 'u' || v[1] == 'U') ? "HUN" : "ENG";
    }
    return "ENG";
}

bool ChooseLanguage(const TStringList& languages, const std::string& asked, std::string& sign,
                    std::string& message) {
    sign.clear();
    // Returns the sign as the list spells it rather than as asked, so asking "hun" yields the
    // package's "HUN" for the install_<sign>.lng name; only the part before "=" is compared.
    const auto find = [&](const std::string& wanted) {
        for (int i = 0; i < languages.Count(); ++i)
            if (SameText(GetField(languages[i], 1, '='), wanted))
                return GetField(languages[i], 1, '=');
        return std::string();
    };
    if (!asked.empty()) {
        sign = find(asked);
        if (!sign.empty()) return true;
        // Lists every sign, with its name when one is given, e.g. "ENG (English), HUN (Magyar)",
        // for the refusal text; sign is left empty on this failure.
        std::string known;
        for (int i = 0; i < languages.Count(); ++i) {
            const std::string name = GetField(languages[i], 2, '=');
            known += (known.empty() ? "" : ", ") + GetField(languages[i], 1, '=') +
                     (name.empty() ? "" : " (" + name + ")");
        }
        message = known.empty()
                      ? FormatArgs(InstallText("1017q", "The installer has no language \"%s\"; "
                                                        "it offers none to choose."),
                                   {asked})
                      : FormatArgs(InstallText("1017p", "The installer has no language \"%s\"; "
                                                        "the known languages: %s."),
                                   {asked, known});
        return false;
    }
    // With nothing asked, the order is the locale's language, then ENG, then the first listed
    // line; an empty list leaves sign empty and still returns true.
    sign = find(LocaleLanguage());
    if (sign.empty()) sign = find("ENG");
    if (sign.empty() && languages.Count() > 0) sign = GetField(languages[0], 1, '=');
    return true;
}

bool LoadUnattendedTexts(const std::string& programFile, const std::string& asked,
                         std::string& message) {
    // Cleared first so that a failure below leaves the built-in texts rather than a previous
    // language's.
    InstallTexts.Clear();
    InstallLanguage.clear();
    bool known = true;
    try {
        InstallerFolder = ExtractFilePath(programFile);
        OpenPackageStream(programFile);
        PackagePresent = OpenPackage();
        TStringList ini, languages;
        LoadEntry("install.ini", ini);
        PathPrefix = IniReadString(ini, "GENERAL", "PATH_PREFIX", "");
        if (!PathPrefix.empty() && !IsPathDelim(PathPrefix.back())) PathPrefix += '\\';
        IniReadSection(ini, "LANGUAGES", languages);
        std::string sign, unused;
        // The message from the first call is discarded because it would be worded in the built-in
        // texts; when the asked language is unknown, the locale's choice is loaded instead.
        known = ChooseLanguage(languages, asked, sign, unused);
        if (!known) ChooseLanguage(languages, "", sign, unused);
        InstallLanguage = sign;
        // The texts are loaded before the refusal is built, so the second call with the asked
        // language words its message in the loaded language.
        LoadEntry(PathPrefix + "install_" + sign + ".lng", InstallTexts);
        // Said in the language the texts now have.
        if (!known) ChooseLanguage(languages, asked, sign, message);
    } catch (const std::exception&) {
        // A package that cannot be read says so when the installation reads it; until then
        // the built-in texts speak.
        InstallTexts.Clear();
    }
    // Reached both after success and after a caught exception, so the package stream is closed on
    // either path; known stays true when the failure came before the language choice.
    ClosePackageStream();
    return known;
}

bool PrepareUnattended(TInstallEngine& e, const std::string& programFile,
                       const std::string& installFolder, std::string& message,
                       const std::string& language) {
    // The order matters: the package must be open before its entries load, PATH_PREFIX must be
    // known before the language file is named, and the texts must be loaded before any message
    // below is built.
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
    // A language the package lacks stops preparation with ChooseLanguage's message, before any
    // language file is loaded.
    if (!ChooseLanguage(languages, language, InstallLanguage, message)) return false;
    LoadEntry(PathPrefix + "install_" + InstallLanguage + ".lng", InstallTexts);

    e.ProjectGroup = Setting(e, "GENERAL", "PROJECT_GROUP", "");
    e.ProjectId = Setting(e, "GENERAL", "PROJECT_ID", "");
    e.ProjectVer = Setting(e, "GENERAL", "PROJECT_VER", "");
    e.ProjectName = Localize(Setting(e, "GENERAL", "PROJECT_NAME", ""));
    // Any value other than "0" turns the document-folder choice on; an absent key reads as "0".
    e.ConfigureDocFolder = Setting(e, "GENERAL", "CONFIGURE_DOC_FOLDER", "0") != "0";
    e.CopyText = Localize(Setting(e, "PROCESS", "LabelCOPY", "Copying:")) + " ";
    e.MakeDirText = Localize(Setting(e, "PROCESS", "MAKEDIR", "Making directory:"));
    e.RegistryText = Localize(Setting(e, "PROCESS", "REGISTRY", "Updating registry ..."));
    e.RemoveText = Localize(Setting(e, "REMOVE", "LabelRemove", "Uninstall:")) + " ";

    // Every module is ticked: TickedModules collects the third field of each ITEMn, upper-cased
    // and followed by a comma, so "Tales|All tales|core" adds "CORE,". The loop stops at the first
    // blank or missing ITEMn, so with ITEM1, ITEM2 and ITEM4 the fourth is never read.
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
    // The group and the id later name folders and files, so each must be one plain name; the first
    // that is not stops preparation.
    for (const std::string* name : {&e.ProjectGroup, &e.ProjectId}) {
        if (IsPlainName(*name)) continue;
        message =
            Format(InstallText("1017o",
                               "The installer's settings are damaged: \"%s\" is not a plain name."),
                   *name);
        return false;
    }
    // A folder given by the caller must already be absolute and free of dot parts; the DSTPATH
    // fallback is checked after the group folder is added.
    if (!installFolder.empty() && (!IsAbsolutePath(installFolder) || HasDotPart(installFolder))) {
        message = InstallText("1016", "The install folder must be a full path beginning with \"/\".|Choose another folder!");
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
    // The group's folder is appended unless the last folder already matches it, ignoring case:
    // "/srv/apps/" with group Tales becomes "/srv/apps/Tales/", while "/opt/Tales/" stays as it
    // is.
    if (!SameText(LastFolderName(folder), WithDelim(e.ProjectGroup)))
        folder += WithDelim(e.ProjectGroup);
    // This catches a relative DSTPATH taken from the settings.
    if (!IsAbsolutePath(folder)) {
        message = InstallText("1016", "The install folder must be a full path beginning with \"/\".|Choose another folder!");
        return false;
    }
    // Set now so that BuildVariables sees the folder; VersionCheck may still replace folder for a
    // patch, hence the second assignment after it.
    e.InstallFolder = folder;
    e.TempFolder = GetTempFolder();
    // A shell folder that yields no path stays empty rather than becoming "/Vimbra/".
    const auto documents = [](int csidl) {
        const std::string f = ShellFolderPath(csidl);
        return f.empty() ? f : f + "/Vimbra/";
    };
    e.PersonalFolder = documents(CSIDL_PERSONAL);
    e.CommonFolder = documents(CSIDL_COMMON_DOCUMENTS);
    e.StartMenuFolder = ApplicationsFolder();
    e.DesktopFolder = WithDelim(ShellFolderPath(CSIDL_DESKTOPDIRECTORY));
    DesktopFolders(e.DataFolder, e.MimeAppsFile, e.LauncherFolder);
    // The installation is for all users only when the process runs with effective user id 0.
    e.ForAllUsers = ::geteuid() == 0;

    // The installed version decides as it does in the wizard; its page's text is the refusal.
    e.BuildVariables();
    // A non-empty page name is a refusal; that page's text, filled with the installed, package and
    // required versions, becomes the message.
    const std::string page = VersionCheck(e, folder);
    if (!page.empty()) {
        message = VersionPageText(page, e.InstallIni, InstalledVersion, PackageVersionOf(e),
                                  IniReadInteger(e.InstallIni, "GENERAL", "REQ_PACK_VERSION", 0));
        return false;
    }
    e.InstallFolder = folder;

    // The folder is created when missing and must then be writable; otherwise preparation stops
    // with text 1007.
    if (!DirectoryExists(e.InstallFolder)) e.CreateInstallFolder(e.InstallFolder);
    if (!CanWrite(e.InstallFolder)) {
        message = InstallText("1007", "The given path is invalid or write-protected.|Define a new folder!");
        return false;
    }

    e.BuildProductRegistryPath();
    // A "system/<id>.ini" name is never absolute, so the file ends up under the install folder,
    // e.g. "/opt/Tales/system/<id>.ini".
    e.ProductSettingsFile = "system/" + e.ProjectId + ".ini";
    if (!IsAbsolutePath(e.ProductSettingsFile)) e.ProductSettingsFile = e.InstallFolder + e.ProductSettingsFile;
    // Over an installation the tales and sounds stay where it keeps them; a first installation
    // keeps them in the program folder.
    if (e.ConfigureDocFolder) e.SetDocChoice(e.InstalledDocChoice());
    // Built again because the install folder and the document choice may have changed since the
    // first build.
    e.BuildVariables();
    e.WorkTotal = 0;
    e.GaugeCopy.SetProgress(0);
    return true;
}

namespace {
// SIGINT and SIGTERM reach the event loop through a pipe.
int GSignalPipe[2] = {-1, -1};
// Holds the first signal received; later signals do not overwrite it.
volatile sig_atomic_t GSignal = 0;

// Runs as the signal handler, so it only sets the flag and writes one byte to the non-blocking
// pipe; when there is no pipe, or the pipe is full, the byte is dropped.
void OnSignal(int sig) {
    if (GSignal == 0) GSignal = sig;
    const char c = 1;
    if (GSignalPipe[1] >= 0) (void)!::write(GSignalPipe[1], &c, 1);
}
} // namespace

// Reset to 0 at the start of each RunUnattended, so it reports only the latest run.
int UnattendedSignal() { return GSignal; }

namespace {
std::string StoppedBy(int sig) {
    // Any signal other than SIGTERM is named SIGINT, the only other signal handled.
    return Format(InstallText("1017r", "Stopped by %s."), sig == SIGTERM ? "SIGTERM" : "SIGINT");
}
} // namespace

bool RunUnattended(TInstallEngine& e, std::string& message) {
    QEventLoop loop;
    bool ready = false, rolledBack = false;
    GSignal = 0;
    // The pipe is made once and kept for later runs; if it cannot be made, both ends are -1, and
    // signals then only set GSignal and are noticed after the loop ends.
    if (GSignalPipe[0] < 0 && ::pipe2(GSignalPipe, O_CLOEXEC | O_NONBLOCK) != 0)
        GSignalPipe[0] = GSignalPipe[1] = -1;
    // The previous handlers are saved here and restored before returning.
    struct sigaction action {}, oldInt{}, oldTerm{};
    action.sa_handler = OnSignal;
    sigemptyset(&action.sa_mask);
    ::sigaction(SIGINT, &action, &oldInt);
    ::sigaction(SIGTERM, &action, &oldTerm);
    // Guarded so that a second error or signal does not start another rollback; all selects
    // PrepareRollBackAll, used for a stop after the chain has finished, otherwise PrepareRollBack,
    // and the rollback runs as a posted step.
    const auto rollBack = [&](bool all) {
        if (rolledBack) return;
        rolledBack = true;
        e.FAborted = true;
        if (all) e.PrepareRollBackAll();
        else e.PrepareRollBack();
        e.PostStep(stepRollBack);
    };
    std::unique_ptr<QSocketNotifier> notifier;
    if (GSignalPipe[0] >= 0) {
        notifier = std::make_unique<QSocketNotifier>(GSignalPipe[0], QSocketNotifier::Read);
        QObject::connect(notifier.get(), &QSocketNotifier::activated, [&] {
            char buf[16];
            // Drains every byte so that the notifier does not fire again for signals already
            // handled; because the pipe is non-blocking, read stops once it is empty.
            while (::read(GSignalPipe[0], buf, sizeof buf) > 0) {
            }
            // A signal after READY is left for the check after the loop; one that arrives during a
            // rollback changes nothing.
            if (ready || rolledBack) return;
            message = StoppedBy(GSignal);
            rollBack(false);
        });
    }
    // READY marks success and ends the loop; OnClose ends it once a rollback has finished.
    e.OnReady = [&] {
        ready = true;
        loop.quit();
    };
    e.OnClose = [&] { loop.quit(); };
    e.OnStepError = [&](const std::string& text) {
        message = text;
        rollBack(false);
    };
    // The chain starts with the compile step and runs inside exec until OnReady or OnClose quits
    // the loop.
    e.PostStep(stepCompile);
    loop.exec();
    // A stop asked for while the finishing sequence ran undoes the whole installation.
    if (ready && GSignal != 0 && !rolledBack) {
        message = StoppedBy(GSignal);
        ready = false;
        rollBack(true);
        loop.exec();
    }
    notifier.reset();
    ::sigaction(SIGINT, &oldInt, nullptr);
    ::sigaction(SIGTERM, &oldTerm, nullptr);
    // True only when READY was reached and no signal arrived at all.
    return ready && GSignal == 0;
}
