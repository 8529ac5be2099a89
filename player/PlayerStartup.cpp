// The player's start-up: defaults, cursors, the attached tale, the command line and the four
// ways a run goes.
#include "PlayerStartup.h"

#include "CodePage.h"
#include "Files.h"
#include "IniFiles.h"
#include "MediaPlayer.h"
#include "Registry.h"
#include "SysUtils.h"
#include "System.h"
#include "TaleExe.h"
#include "frmMsgBox.h"
#include "frmOpenPlayer.h"
#include "xTale.h"

#include <QCoreApplication>
#include <QProcess>
#include <QRadioButton>
#include <QWidget>

bool MakeMode = false;

const std::vector<TCursorResource> PlayerCursors = {
    {"CURSOR_DEF", crArrow},
    {"CURSOR_POINT", crHandPoint},
    {"CURSOR_WAIT", crHourGlass},
    {"CURSOR_SPK", 11},
};

namespace {

// The character set of the UI language, for the boxes shown before the main window exists.
int LanguageCharset() {
    return StrToIntDef(GetLangText("CHARSET", "0"), 0);
}

int DefaultOpenDialog(std::string& fileName, bool& make) {
    TFormPlayerOpen form(nullptr);
    const int r = form.exec();
    if (r == TFormOpen::ResultChosen) {
        fileName = form.FileName();
        make = form.rbMake->isChecked();
    }
    return r;
}

void ShowStartError(const std::string& text) {
    MsgBox(nullptr, text, GetLangText("101", "Error"), MB_ICONERROR, 0, LanguageCharset(),
           GetLangText("105", "OK"));
}

// A name without a folder is taken in the program folder, as the open dialog's names are.
std::string PlayerTalePath(const std::string& name) {
    std::string path = name;
    if (path.empty() || path[0] != PathDelim) path = ProgramFolder + path;
    if (ExtractFileExt(path).empty()) path += ".tale";
    return path;
}

// The installed product's entry, as the installer writes it; its RootPath is the program
// folder of this computer's installation.
const char* const InstalledProductKey = "\\Software\\Vimbra\\VimbraTale\\2.0";

} // namespace

std::string InstalledSystemFolder() {
    try {
        TRegistry reg(HKEY_LOCAL_MACHINE);
        if (!reg.OpenKeyReadOnly(InstalledProductKey) || !reg.ValueExists("RootPath")) return {};
        const std::string root = reg.ReadString("RootPath");
        if (root.empty()) return {};
        const std::string folder = IncludeTrailingPathDelimiter(SlashPath(root)) + "system/";
        return DirectoryExists(folder) ? folder : std::string();
    } catch (const std::exception&) {
        // An entry that cannot be read names no installation.
        return {};
    }
}

std::string SystemFolderAbove(const std::string& programFile) {
    const std::string above =
        ExtractFilePath(ExcludeTrailingPathDelimiter(ExtractFilePath(programFile)));
    if (above.empty()) return {};
    const std::string folder = above + "system/";
    return FileExists(FindNoCase(folder, "vimbratale.ini")) ? folder : std::string();
}

void ResetPlayerStartupGlobals() {
    ResetStartupGlobals();
    AutoPlayMode = true;
    MakeMode = false;
}

void ParsePlayerCommandLine(const std::vector<std::string>& args) {
    std::vector<std::string> rest;
    for (const std::string& arg : args) {
        const std::string a = UpperCase(arg);
        if (a == "/MAKE")
            MakeMode = true;
        else if (a != "/MULTI")
            rest.push_back(arg);
    }
    ParseCommandLine(rest);
    MultiInstance = false;
}

void ChoosePlayerLanguage(const std::string& settingsFile) {
    TIniFile ini(settingsFile);
    LanguageCode = ini.ReadString("GENERAL", "LANGUAGE", LanguageCode);
    if (LanguageCode.empty()) LanguageCode = ini.ReadString("INSTALL", "LANGUAGE", "");
}

bool StartMadeProgram(const std::string& program, std::string& reason) {
    QProcess process;
    process.setProgram(QString::fromUtf8(CpToUtf8(program)));
    if (process.startDetached()) return true;
    reason = QToCp(process.errorString());
    return false;
}

int MakeAndOffer(const std::string& taleFile, const TPlayerStartupHooks& hooks) {
    std::string target;
    try {
        target = MakeTaleExe(taleFile);
    } catch (const std::exception& e) {
        ShowStartError(ErrorText(e));
        return 1;
    }
    StartTaleName = target;
    const int answer =
        MsgBox(nullptr,
               GetLangText("112", "The tale is ready to use.") + "\r" + target + "\r" +
                   GetLangText("113", "Do you want to open?"),
               GetLangText("204", "Saving tale"), MB_YESNO | MB_ICONINFORMATION, 0,
               LanguageCharset(), GetLangText("103", "Yes") + "\r" + GetLangText("104", "No"));
    if (answer != IDYES) return 0;
    std::string reason;
    if ((hooks.StartProgram ? hooks.StartProgram : StartMadeProgram)(target, reason)) return 0;
    ShowStartError(reason.empty() ? Format(GetLangText("548", "Cannot start \"%s\"."), target)
                                  : FormatArgs(GetLangText("549", "Cannot start \"%s\": %s"),
                                               {target, reason}));
    return 1;
}

int RunPlayerStartup(const std::vector<std::string>& args, const TPlayerStartupHooks& hooks) {
    KeepHeapInLargePages();
    ResetPlayerStartupGlobals();
    // ALSA's complaints (no sound card) belong in the log, not on the user's terminal.
    SetAlsaErrorLog([](const std::string& line) { WriteLog(line); });
    IniFileName = DefaultIniFileName();
    InitFolders(IniFileName);
    TOwnWorkFolder ownWorkFolder;
    LoadCursors(hooks.CursorLoader, PlayerCursors);
    const std::string programFile =
        hooks.ProgramFile.empty() ? GetProgramFile() : hooks.ProgramFile;
    CheckAttachedTale(programFile);
    // A self-running tale stands where no settings file is: the program folder whose tale
    // folder holds it, else the installation of this computer, gives the language and the
    // language files, which are only read.
    std::string settingsFile = IniFileName;
    if (AttachedTale && !FileExists(IniFileName)) {
        std::string installed = SystemFolderAbove(programFile);
        if (installed.empty()) installed = InstalledSystemFolder();
        if (!installed.empty()) {
            SystemFolder = installed;
            settingsFile = FindNoCase(installed, "vimbratale.ini");
        }
    }
    ChoosePlayerLanguage(settingsFile);
    ParsePlayerCommandLine(args);
    WriteLog("Start\r\n");
    TInstanceClaim claim = ClaimInstance();
    LoadLangFile(LanguageCode);

    int rc = 0;
    // The running window only comes to the front and gets the name; nothing is played or made
    // here.
    if (HandOverIfRunning(claim, rc)) {
        FreeAttachedTale();
        return rc;
    }

    if (!AttachedTale) {
        if (StartTaleName.empty()) {
            // The dialog may stay open for long: while it does, the name is free for a tale
            // started meanwhile to open its own window.
            claim.Server.reset();
            std::string chosen;
            bool make = false;
            const int r = (hooks.OpenDialog ? hooks.OpenDialog : DefaultOpenDialog)(chosen, make);
            if (r == TFormOpen::ResultChosen) {
                StartTaleName = chosen;
                if (make) MakeMode = true;
            } else {
                MsgBox(nullptr,
                       GetLangText("111", "You need an existing Vimbra tale to use this program!"),
                       GetLangText("101", "Error"), MB_ICONWARNING, 0, LanguageCharset(),
                       GetLangText("105", "OK"));
            }
        }
        // Without a tale there is nothing to play.
        if (StartTaleName.empty()) return 0;
        StartTaleName = PlayerTalePath(StartTaleName);
        if (MakeMode && FileExists(StartTaleName)) {
            claim.Server.reset();
            return MakeAndOffer(StartTaleName, hooks);
        }
        if (!claim.Server) {
            claim = ClaimInstance();
            if (HandOverIfRunning(claim, rc)) return rc;
        }
    }

    // The tale's body decodes while the window is made and shown; the window's open of the
    // tale goes on from there. What is not taken by then is stopped when the program ends.
    struct TDropAhead {
        ~TDropAhead() { DropTaleBodyAhead(); }
    } dropAhead;
    if (auto* attached = dynamic_cast<TFileStream*>(AttachedTale))
        DecodeTaleBodyAhead(attached->FileName(), attached->Position(), TaleTrailerSize);
    else if (!AttachedTale && !StartTaleName.empty())
        DecodeTaleBodyAhead(StartTaleName);
    std::unique_ptr<QWidget> window = hooks.CreateMainWindow ? hooks.CreateMainWindow() : nullptr;
    if (!window) {
        FreeAttachedTale();
        return 1;
    }
    AttachInstanceServer(claim, window.get());
    // The player has no saved working state to show its window later, so "/RESUME" does not
    // keep it hidden.
    window->show();
    rc = QCoreApplication::exec();
    window.reset();
    FreeAttachedTale();
    ClearCursors();
    return rc;
}
