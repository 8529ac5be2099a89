// The install script engine: the compiler that turns the jobs of install.inf into process
// lines, the step chain that runs them one posted step at a time, the roll-back after an
// abort, and the finishing sequence that writes the product settings file and the uninstall
// data. Its state is plain data that the wizard shows: the job and process lists with their
// selected lines, the variable table, the gauges and the step labels.
#pragma once

#include "Registry.h"
#include "StringList.h"
#include "ploader.h"

#include <QObject>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>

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

    // ---- Step chain state ----
    bool FAborted = false;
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
    // The PLACE page's creation of a missing install folder: the folder is made with its
    // missing parents and each gets a MAKEDIR line, so an abort removes them again.
    void CreateInstallFolder(const std::string& folder);

    // ---- Product settings file and uninstall data ----
    void WriteProductSettings(const std::string& path);
    bool WriteUninstallData(const std::string& logPath);
    bool AddOwnedLogLine(TStringList& log, const std::string& line);

    // The folder behind %DOCPATH%.
    std::string DocumentFolder() const;
    // Where the uninstaller goes and what it is called in the package.
    static const char* UninstallerName;

private:
    void Progress();
    void CompileCopy(const std::string& verb, const std::string& args);
    void CompileAssociate(const std::string& args);
    void FinishInstallation();
    // Makes Folder with its missing parents; a MAKEDIR line for each folder made is put
    // before the selected process line, outermost first, and the selection follows. A copy's
    // lines name the folder with its trailing "/", a shortcut's without.
    void MakeFolderLogged(const std::string& folder, bool trailingDelim = true);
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
    void RememberFile(const std::string& disk);
    void RestoreFile(const std::string& disk);
    std::string BackupFolder();
    std::map<std::string, std::string> FFilesWritten; // disk path -> backup ('' when new)
    std::set<std::string> FFoldersMade;
    std::set<std::string> FKeysMade;                  // "ROOT|KEY" in upper case
    std::map<std::string, TValueBefore> FValuesSet;   // "ROOT|KEY|NAME" in upper case
    std::string FBackupFolder;
    int FBackupCount = 0;

    TpLoader FBar{'|'};
    TpLoader FComma{','};
};
