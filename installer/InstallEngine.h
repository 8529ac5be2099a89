// The install script engine: the compiler that turns the jobs of install.inf into process
// lines, the step chain that runs them one posted step at a time, the roll-back after an
// abort, and the finishing sequence that writes the product settings file and the uninstall
// data. Its state is plain data that the wizard shows: the job and process lists with their
// selected lines, the variable table, the gauges and the step labels.
#pragma once

#include "Registry.h"
#include "StringList.h"
#include "SysUtils.h"
#include "ploader.h"

#include <QObject>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

// A list with a selected line, as a list box holds it (-1: none selected).
struct TListState {
    TStringList Items;
    int ItemIndex = -1;
    bool Selected() const { return ItemIndex >= 0 && ItemIndex < Items.Count(); }
};

// A progress bar's figures; the position stays between 0 and the maximum.
struct TGaugeState {
    int64_t MaxValue = 100;
    int64_t Progress = 0;
    void SetProgress(int64_t v);
    void SetMaxValue(int64_t v);
};

// Step codes of the posted step message.
enum : uint32_t { stepCompile = 1, stepExecute = 2, stepRollBack = 3 };

// What the engine refuses to do: a destination outside its folders, a name that is no plain
// name, a value that does not fit its type.
class EInstallError : public Exception {
public:
    using Exception::Exception;
};

// Two process lines (or log lines) that stand for the same item: registry lines compared
// without letter case, lines naming disk paths with it.
bool SameProcessLine(const std::string& a, const std::string& b);

// A name that is used as one part of a path: no separator, not "." or "..".
bool IsPlainName(const std::string& name);

// "USER", "CLASSES" or "MACHINE" (case ignored); none for any other name.
std::optional<HKEY> RootKeyOf(const std::string& name);

class TInstallEngine : public QObject {
    Q_OBJECT
public:
    TInstallEngine();
    ~TInstallEngine() override;

    // ---- Settings and choices, filled by the wizard before the PROCESS page ----
    TStringList InstallIni;      // the lines of install.ini
    std::string ProjectGroup, ProjectId, ProjectName, ProjectVer;
    std::string ProductRegistryPath; // %PROJECTKEY%, ending in "\"
    std::string InstallFolder;       // ending in "/"
    std::string TempFolder, PersonalFolder, CommonFolder, StartMenuFolder, DesktopFolder;
    bool ConfigureDocFolder = false;
    bool rbDocPrivate = false, rbDocShared = false;
    bool IsPatch = false;
    // Installed by the administrator for every user of the computer: the folders it makes are
    // open to all, the shared document folders (SHARE jobs) writable by all, and each user's
    // own documents come from the program folder's copy.
    bool ForAllUsers = false;
    std::string ProductSettingsFile; // made absolute by the PROCESS page
    std::string TickedModules;       // "A,B," for the ticked modules A and B
    TStringList AssocList;           // ".ext=description", one per ASSOCIATE job
    bool cbAssoc[4] = {true, true, true, true};
    // Step texts (the PROCESS and REMOVE pages' settings).
    std::string CopyText = "Copying: ", MakeDirText = "Making directory:",
                RegistryText = "Updating registry ...", RemoveText = "Uninstall: ";

    // ---- Compiler state ----
    TListState lbJob;     // the lines of install.inf
    TListState lbProcess; // the process lines; the selected one is the step pointer
    TStringList Variables; // sorted "%NAME%=value" lines
    std::string JobModules;
    TStringList IniJobs;
    int64_t WorkTotal = 0;

    // The freedesktop side of an association: the data folder that holds mime/, icons/ and
    // applications/ (the user's, or the system's for root) and the file of default
    // applications; '' leaves it out.
    std::string DataFolder, MimeAppsFile;
    // Where a menu entry's program is reached through a link of its own when the program's path
    // holds characters that a command line must quote (a blank): tools that split the entry's
    // command at its blanks then find it. '' leaves such paths quoted.
    std::string LauncherFolder;

    // ---- Step chain state ----
    bool FAborted = false;
    // Set from the start of the finishing sequence until READY: an abort is refused then.
    bool FFinishing = false;
    // Why the uninstall data could not be written.
    TLangText LastError;
    TGaugeState GaugeCopy, GaugeRemove;
    std::string lblCopy, lblRemove;
    // Pauses between steps, in which the window handles its events.
    uint32_t CompilePause = 1, ExecutePause = 10, RollBackPause = 10;

    // The wizard's side of the chain.
    std::function<void()> OnProgress;                     // a label or gauge changed
    std::function<void()> OnReady;                        // show the READY page
    std::function<void()> OnClose;                        // close the installer
    std::function<void(const std::string&)> OnStepError;  // a step failed; the chain stops

    // ---- Compiler ----
    // "Software\" and the group, id and version, each ending in "\"; the PROCESS page's.
    void BuildProductRegistryPath();
    void BuildVariables();
    std::string ExpandVariables(const std::string& text) const;
    std::string ExpandVariablesTrimmed(const std::string& text) const;
    bool JobModulesTicked(const std::string& codes);
    void AddProcessLine(const std::string& line);
    // Compiles the selected job.
    void lbJobClick();

    // ---- Step chain, executor and roll-back ----
    void PostStep(uint32_t code);
    void WMInstallStep(uint32_t code);
    void ExecuteProcessLine();
    void MakeLogLines(bool withSizes);
    void RollBackProcessLine();
    // The ABORT page's part: the remove gauge takes the copy gauge's figures and the process
    // list its log form, keeping the selected line.
    void PrepareRollBack();
    // The same for everything the installation did, also its finishing sequence (a failed
    // finish, or a stop asked for once it was done): the roll-back starts at the last line.
    void PrepareRollBackAll();
    // Undoes whatever this installation changed that the lines walked back have not undone
    // yet: files, links, values, keys, the desktop databases and the folders it made.
    void UndoRemaining();
    // Raises EInstallError unless Path lies inside one of the folders the script's variables
    // name (install folder, menu, desktop, documents), without "..", and reaches it through
    // no symbolic link below that folder.
    void CheckDestination(const std::string& path) const;
    // The MIME type of an associated extension: application/x-<group>-<ext>, lower case.
    std::string MimeTypeOf(const std::string& ext) const;
    // The PLACE page's creation of a missing install folder: the folder is made with its
    // missing parents and each gets a MAKEDIR line, so an abort removes them again.
    void CreateInstallFolder(const std::string& folder);

    // ---- Product settings file and uninstall data ----
    void WriteProductSettings(const std::string& path);
    void WriteSettingsTo(const std::string& path);
    bool WriteUninstallData(const std::string& logPath);
    bool AddOwnedLogLine(TStringList& log, const std::string& line);

    // The folder behind %DOCPATH%.
    std::string DocumentFolder() const;
    // The documents go to each user's own documents folder.
    bool PrivateDocuments() const;
    // Whether SHARE jobs open their folders to every user: in an installation for every user
    // whose documents are shared (the program folder or the shared documents).
    bool SharesFolders() const { return ForAllUsers && !PrivateDocuments(); }
    // Where the uninstaller goes and what it is called in the package.
    static const char* UninstallerName;

    // ---- What a reinstall keeps ----
    // Where the tales and sounds are: in the program folder, each user's own documents or the
    // shared documents; none where no installation is found.
    enum TDocChoice { docNone = -1, docProgram = 0, docPrivate = 1, docShared = 2 };
    // The choice of the installation already in the install folder, as its product settings
    // file names it for the keys whose script value holds %DOCPATH%; docNone without that file.
    TDocChoice InstalledDocChoice() const;
    // The choice this installation makes.
    TDocChoice DocChoice() const;
    // Ticks Choice (docNone: the program folder).
    void SetDocChoice(TDocChoice choice);
    // Files left out because a folder a user keeps stands in their place, as disk paths.
    std::vector<std::string> LeftOut;
    // What the end of the installation says about them ('' when nothing was left out).
    std::string LeftOutText() const;
    // Removes what an earlier run of the installer that was killed left beside the files this
    // installation wrote: second names (".NAME.old-" and 8 letters or digits) and unfinished
    // files (".NAME." and 6 letters or digits) of the installing user, and its private folders
    // in the temporary folder. The number of entries removed.
    int RemoveLeftovers();

private:
    void Progress();
    void CompileCopy(const std::string& verb, const std::string& args);
    void CompileAssociate(const std::string& args);
    void FinishInstallation();
    // Makes Folder with its missing parents; a MAKEDIR line for each folder made is put
    // before the selected process line, outermost first, and the selection follows. A copy's
    // lines name the folder with its trailing "/", a shortcut's without.
    void MakeFolderLogged(const std::string& folder, bool trailingDelim = true, bool checked = true);
    // Makes Folder with its missing parents for the finishing sequence: each made folder is
    // remembered and gets a log line "MAKEDIR(...)" at the end of the list.
    void MakeFolderTracked(const std::string& folder);
    // Opens Key under Root, made with its missing parents when Create is set; the keys made
    // are remembered for the roll-back.
    bool OpenKeyTracked(class TRegistry& reg, const std::string& root, const std::string& key,
                        bool create);
    // Writes a value, remembering the one it had.
    void SetValueTracked(const std::string& root, const std::string& key, const std::string& name,
                         const std::string& type, const std::string& value);
    // The freedesktop form of an association: the MIME type, its icon, the menu entry and
    // the default application; the desktop databases brought up to date.
    void ExecuteMimeType(const std::string& ext, const std::string& description,
                         const std::string& icon, const std::string& command);
    void RunDesktopTools();
    // Removes the other menu entries of Entry's folder that start Program (or a link to it),
    // keeping each for the roll-back.
    void RemoveOtherMenuEntries(const std::string& entry, const std::string& program);
    // Puts a PNG icon (the file, or the file with ".png") into the hicolor theme under Name;
    // Name, or '' when there is no such picture.
    std::string InstallIcon(const std::string& icon, const std::string& name);
    // The icon name of a menu entry's program: <group>-<program>, lower case.
    std::string MenuIconName(const std::string& program) const;
    void WriteFileLogged(const std::string& disk, const std::string& bytes, bool logLine);
    // Writes data to Dest (a disk path) keeping what stood there for the roll-back.
    void InstallFile(const std::string& dest, const class TMemoryStream& data);
    void CopyFileLogged(const std::string& source, const std::string& dest);

    // What this installation changed, so the roll-back undoes exactly that: files it wrote
    // (with a copy of the file it replaced), folders and keys it made, values it set (with
    // the value they had).
    struct TValueBefore {
        bool Existed = false;
        bool IsInteger = false;
        std::string Text;
        int Integer = 0;
        bool KeyMade = false;
    };
    struct TFileBefore {
        enum { None, File, Link, Aside } Kind = None;
        std::string Backup; // the copy of the file, or (Aside) the entry's name beside it
        std::string LinkTo; // what the link pointed to
        unsigned Mode = 0644;
    };
    // A folder this installation made: remembered for the roll-back, and open to every user
    // in an installation for all of them (the shared documents folder writable by all).
    void FolderMade(const std::string& dir);
    // Lets every user make files in Folder, each file kept for its owner (mode 1777); the mode
    // it had is kept for the roll-back.
    void ShareFolder(const std::string& folder);
    void SetFolderMode(const std::string& folder, unsigned mode);
    void RestoreFolderMode(const std::string& folder);
    std::map<std::string, unsigned> FModesBefore; // folder -> the mode it had
    // The program a menu entry starts: Target itself, or a link to it in the launcher folder
    // when Target's path must be quoted; the link is logged.
    std::string MenuProgram(const std::string& target);
    // The registry store's files and folders as they were before this installation first
    // wrote to it, so the roll-back leaves no store behind that it made.
    void NoteRegistryStore();
    bool FStoreNoted = false;
    std::set<std::string> FStoreFilesMade;
    std::vector<std::string> FStoreFoldersMade;
    void RememberFile(const std::string& disk);
    void RestoreFile(const std::string& disk);
    std::string BackupFolder();
    std::map<std::string, TFileBefore> FFilesWritten; // disk path -> what stood there
    std::set<std::string> FFoldersMade;
    std::set<std::string> FKeysMade;                  // "ROOT|KEY" in upper case
    std::map<std::string, TValueBefore> FValuesSet;   // "ROOT|KEY|NAME" in upper case
    // The desktop databases: the files below them before the tools first ran.
    std::set<std::string> FToolFolders;
    std::map<std::string, std::set<std::string>> FToolBefore;
    std::string FBackupFolder;
    int FBackupCount = 0;

    TpLoader FBar{'|'};
    TpLoader FComma{','};
};
