// The editor's start-up: switches, log, language, the tale named at start, the hand-over and
// the application object that catches what a handler throws.
#include "Startup.h"

#include "BoxFit.h"
#include "CodePage.h"
#include "F_Collect_Std.h"
#include "Files.h"
#include "IniFiles.h"
#include "MediaPlayer.h"
#include "Registry.h"
#include "Streams.h"
#include "SysUtils.h"
#include "System.h"
#include "frmMsgBox.h"
#include "xTale.h"

#include <QCoreApplication>
#include <QDir>
#include <QStringList>
#include <QWidget>

#include <cstdio>
#include <limits>

#include <sys/stat.h>

std::string IniFileName;
bool ResumeMode = false;
bool LoopMode = false;
bool FullScreenMode = false;
bool AutoPlayMode = false;
int32_t PageInterval = 0;
bool MultiInstance = false;
bool DebugMode = false;
std::string LogFileName;
std::string StartTaleName;
std::string CurrentTopic;
bool NoLngMenu = false, NoChgTopic = false, NoWordList = false, NoRecord = false, NoPrint = false,
     NoSound = false, NoWeb = false;

namespace {

const char* const ProductKey = "Software\\Vimbra\\VimbraTale\\2.x\\";
// The log name after "=" is cut to the length the program always allowed.
constexpr size_t MaxLogNameLength = 255;

bool StartsWith(const std::string& s, const char* prefix) {
    return s.rfind(prefix, 0) == 0;
}

void AutoPlayValue(const std::string& value) {
    if (value == "0") {
        AutoPlayMode = false;
        return;
    }
    if (value == "1") {
        AutoPlayMode = true;
        return;
    }
    int64_t unit = 1000;
    size_t p = value.find("SEC");
    if (p == std::string::npos) {
        p = value.find("MIN");
        unit = 60000;
    }
    if (p == std::string::npos) return;
    int n = 0;
    if (!TryStrToInt(value.substr(0, p), n)) {
        PageInterval = 0;
        return;
    }
    // An interval the 32-bit value cannot hold would wrap into a wrong one; it turns no pages.
    const int64_t ms = int64_t(n) * unit;
    PageInterval =
        ms < std::numeric_limits<int32_t>::min() || ms > std::numeric_limits<int32_t>::max()
            ? 0
            : int32_t(ms);
}

void LogArgument(const std::string& upper, const std::string& typed) {
    const size_t eq = upper.find('=');
    if (eq == std::string::npos) {
        LogFileName = ChangeFileExt(GetProgramFile(), ".log");
    } else {
        const std::string name = upper.substr(eq + 1, MaxLogNameLength);
        // Below the program folder names compare without case, so the upper-cased name
        // finds its file; elsewhere the disk's case counts, so an absolute path stays as typed.
        if (!name.empty() && name[0] == '/')
            LogFileName = typed.substr(eq + 1, MaxLogNameLength);
        else
            LogFileName = ProgramFolder + name;
    }
    DeleteFile(LogFileName);
}

// Whether Path names a tale to open: a file, or a named pipe or a device under a tale's name,
// which the open refuses with its reason instead of the name being passed over.
bool TaleNamed(const std::string& path) {
    struct stat st {};
    return !path.empty() && ::stat(CpToUtf8(path).c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

// Folder + Name when that file exists, also when only the case of a plain name differs.
std::string FindTaleIn(const std::string& folder, const std::string& name) {
    if (folder.empty()) return std::string();
    if (TaleNamed(folder + name)) return folder + name;
    if (!IsPlainFileName(name)) return std::string();
    const std::string found = FindNoCase(folder, name);
    return TaleNamed(found) ? found : std::string();
}

std::string WithTaleExt(const std::string& name) {
    return ExtractFileExt(name).empty() ? name + ".tale" : name;
}

// Options begin with "/" as absolute paths do here; an existing file is taken as a tale.
bool IsAbsoluteTale(const std::string& arg) {
    return arg[0] == PathDelim && TaleNamed(WithTaleExt(arg));
}

void TaleArgument(const std::string& arg, std::string& resolved) {
    const std::string name = WithTaleExt(arg);
    if (name[0] == PathDelim) {
        resolved = name;
    } else if (std::string p = FindTaleIn(ProgramFolder, name); !p.empty()) {
        resolved = p;
    } else if (std::string t = FindTaleIn(TaleFolder, name); !t.empty()) {
        resolved = t;
    }
    StartTaleName = ShortToLongFileName(resolved);
}

} // namespace

void ResetStartupGlobals() {
    ResumeMode = false;
    LoopMode = false;
    FullScreenMode = false;
    AutoPlayMode = false;
    PageInterval = 0;
    MultiInstance = false;
    DebugMode = false;
    LogFileName.clear();
    StartTaleName.clear();
    LanguageCode.clear();
    CurrentTopic.clear();
    NoLngMenu = NoChgTopic = NoWordList = NoRecord = NoPrint = NoSound = NoWeb = false;
}

std::string DefaultIniFileName() {
    return FindNoCase(ExtractFilePath(GetProgramFile()) + "system/", "vimbratale.ini");
}

void ChooseLanguage() {
    if (LanguageCode.empty()) {
        try {
            TRegistry reg(HKEY_CURRENT_USER);
            if (reg.OpenKeyReadOnly(ProductKey) && reg.ValueExists("Language"))
                LanguageCode = reg.ReadString("Language");
        } catch (const Exception&) {
            // A registry that cannot be read has no language to give.
        }
    }
    TIniFile ini(IniFileName);
    LanguageCode = ini.ReadString("GENERAL", "LANGUAGE", LanguageCode);
    if (LanguageCode.empty()) LanguageCode = ini.ReadString("INSTALL", "LANGUAGE", "");
}

void ParseCommandLine(const std::vector<std::string>& args) {
    LogFileName.clear();
    std::string resolved; // the tale path found so far
    for (const std::string& arg : args) {
        if (arg.empty()) continue;
        const std::string a = UpperCase(arg);
        if (a == "/RESUME")
            ResumeMode = true;
        else if (a == "/LOOP")
            LoopMode = true;
        else if (a == "/FULLSCREEN")
            FullScreenMode = true;

        if (a == "/AUTOPLAY")
            AutoPlayMode = true;
        else if (StartsWith(a, "/AUTOPLAY="))
            AutoPlayValue(a.substr(10));
        else if (a == "/MULTI")
            MultiInstance = true;
        else if (a[0] != '/' || IsAbsoluteTale(arg))
            TaleArgument(arg, resolved);
        else if (a == "/DEBUG")
            DebugMode = true;
        else if (StartsWith(a, "/LOG"))
            LogArgument(a, arg);
    }
}

std::vector<std::string> ProgramArguments() {
    std::vector<std::string> args;
    const QStringList all = QCoreApplication::arguments();
    for (qsizetype i = 1; i < all.size(); ++i)
        args.push_back(QToCpName(all[i]));
    return args;
}

void WriteLog(const std::string& msg) {
    if (LogFileName.empty()) return;
    try {
        TFileStream f(LogFileName, FileExists(LogFileName) ? unsigned(fmOpenWrite) : fmCreate);
        f.Seek(0, soEnd);
        const std::string entry = IntToStr(GetTickCount()) + "\t" + msg + "\r\n";
        // The stream writes straight to the file, so the entry is out when this returns.
        f.WriteBuffer(entry.data(), int64_t(entry.size()));
    } catch (const Exception&) {
        // The log is a diagnosis aid; the program goes on without it.
    }
}

std::string ShortToLongFileName(const std::string& path) {
    if (path.empty() || path.find_first_of("*?") != std::string::npos) return std::string();
    if (!TaleNamed(path)) return std::string();
    // Absolute and without "." or ".." parts, but with every link kept as it was named: a
    // tale reached through a link keeps the link's name, and what is made from it lands
    // beside the link.
    return QToCpName(QDir::cleanPath(QDir::current().absoluteFilePath(CpToQ(path))));
}

bool SendTaleNameToInstance(TInstanceWindow& wnd, const std::string& fileName) {
    // A longer name is no path here; the window would refuse it halfway.
    if (fileName.size() > size_t(MaxInstanceNameLength)) return false;
    if (!wnd.SendMessage(CMD_CLEAR_NAME, 0)) return false;
    for (const char c : fileName)
        if (!wnd.SendMessage(CMD_APPEND_CHAR, static_cast<unsigned char>(c))) return false;
    // Only a name that arrived whole is opened.
    return wnd.SendMessage(CMD_OPEN_NAME, 0);
}

// ---- Cursors --------------------------------------------------------------------------------

const std::vector<TCursorResource> EditorCursors = {
    {"CURSOR_DEF", crArrow},      {"CURSOR_POINT", crHandPoint},
    {"CURSOR_WAIT", crHourGlass}, {"CURSOR_TOFRONT", 1},
    {"CURSOR_TOBACK", 2},         {"CURSOR_ZOOMIN", 3},
    {"CURSOR_ZOOMOUT", 4},        {"CURSOR_MIRROR", 5},
    {"CURSOR_FLIP", 6},           {"CURSOR_ROT", 7},
    {"CURSOR_ERASE", 8},          {"CURSOR_HOLD", 9},
    {"CURSOR_MIC", 10},           {"CURSOR_SPK", 11},
};

// ---- Application object --------------------------------------------------------------------

TTaleApplication::TTaleApplication(int& argc, char** argv, TErrorReporter reporter)
    : QApplication(argc, argv), FReporter(std::move(reporter)) {}

bool TTaleApplication::notify(QObject* receiver, QEvent* event) {
    try {
        return QApplication::notify(receiver, event);
    } catch (const std::exception& e) {
        HandlerFailed(ErrorText(e));
    } catch (...) {
        HandlerFailed(GetLangText("568", "Unknown error"));
    }
    return false;
}

void TTaleApplication::HandlerFailed(const std::string& message) {
    WriteLog("Exception: " + message);
    if (!FReporter || FReporting) {
        std::fprintf(stderr, "%s\n", CpToUtf8(message).c_str());
        return;
    }
    FReporting = true;
    try {
        FReporter(message);
    } catch (...) {
        // The box itself failed; the log holds the error.
    }
    FReporting = false;
}

// ---- Main routine ---------------------------------------------------------------------------

TInstanceClaim ClaimInstance() {
    TInstanceLock lock(MainWindowClassName);
    TInstanceClaim claim;
    claim.Running = FindWindowByClass(MainWindowClassName);
    if (!claim.Running) {
        claim.Server = std::make_unique<TInstanceServer>(MainWindowClassName, nullptr);
        claim.Server->Listen();
    }
    return claim;
}

void AttachInstanceServer(TInstanceClaim& claim, QWidget* window) {
    if (!claim.Server) return;
    claim.Server->setParent(window);
    claim.Server->SetWindow(window);
    claim.Server.release();
}

TOwnWorkFolder::~TOwnWorkFolder() {
    if (!TempFolder.empty()) DeleteFolder(TempFolder);
}

namespace {

// A window that goes away between being found and being asked is looked for again, a few
// times, before the start gives up.
constexpr int ClaimAttempts = 3;

// 1 when the running window answered, 0 when it went away before it took anything, -1 when
// it went away halfway or did not take the name within the hand-over's bound.
int HandOverToRunning(TInstanceWindow& running) {
    // A test makes the bound short with VIMBRA_TEST_HANDOVER_MS.
    const int bound = qEnvironmentVariableIntValue("VIMBRA_TEST_HANDOVER_MS");
    const QDeadlineTimer deadline(bound > 0 ? bound : HandOverTimeoutMs);
    running.SetDeadline(deadline);
    // A window that did not answer in time is still there: looking for it again would only
    // wait once more.
    if (!running.SetForegroundWindow()) return deadline.hasExpired() ? -1 : 0;
    if (StartTaleName.empty()) return 1;
    return SendTaleNameToInstance(running, StartTaleName) ? 1 : -1;
}

} // namespace

void ShowHandOverFailure(const std::string& taleName, int64_t runningPid) {
    // The box belongs to the running program's window, which came to the front for the
    // hand-over: it stands above that window, not under it.
    SetForeignBoxOwner(ShownWindowOfProcess(runningPid));
    MsgBox(nullptr,
           Format(GetLangText("700", "The tale could not be handed to the program already "
                                     "running: |%s"),
                  taleName) +
               "\r" +
               GetLangText("701", "It did not take the tale in time, or it has closed. Open the "
                                  "tale again once the running program is free."),
           GetLangText("101", "Error"), MB_ICONERROR, 0,
           StrToIntDef(GetLangText("CHARSET", "0"), 0), GetLangText("105", "OK"));
    SetForeignBoxOwner(0);
}

bool HandOverIfRunning(TInstanceClaim& claim, int& rc) {
    for (int attempt = 1; claim.Running; ++attempt) {
        const int handed = HandOverToRunning(claim.Running);
        if (handed != 0 || attempt == ClaimAttempts) {
            // The running window serves the next start once this one has let go.
            claim.Running.Close();
            rc = handed > 0 ? 0 : 1;
            if (handed <= 0 && !StartTaleName.empty())
                ShowHandOverFailure(StartTaleName, claim.Running.PeerPid());
            return true;
        }
        claim = ClaimInstance();
    }
    return false;
}

int RunStartup(const std::vector<std::string>& args, const TCreateMainWindow& createMainWindow,
               const TCursorLoader& cursorLoader) {
    KeepHeapInLargePages();
    ResetStartupGlobals();
    // ALSA's complaints (no sound card) belong in the log, not on the user's terminal.
    SetAlsaErrorLog([](const std::string& line) { WriteLog(line); });
    IniFileName = DefaultIniFileName();
    InitFolders(IniFileName);
    LoadCursors(cursorLoader, EditorCursors);
    ChooseLanguage();
    ParseCommandLine(args);
    WriteLog("Start\r\n");
    TOwnWorkFolder ownWorkFolder;
    LoadLangFile(LanguageCode);

    TInstanceClaim claim = ClaimInstance();
    int rc = 0;
    if (!MultiInstance && HandOverIfRunning(claim, rc)) return rc;
    // A second window started with "/MULTI" finds the name taken and stays unreachable; later
    // starts reach the first one.
    claim.Running.Close();
    // What saves of the settings and the catalogues killed half way left behind.
    RemoveUnfinishedIniSaves(ExtractFilePath(IniFileName));
    RemoveUnfinishedIniSaves(FigureFolder);
    std::unique_ptr<QWidget> window = createMainWindow ? createMainWindow() : nullptr;
    if (!window) return 1;
    AttachInstanceServer(claim, window.get());
    if (!ResumeMode) window->show();
    rc = QCoreApplication::exec();
    window.reset();
    ClearCursors();
    return rc;
}
