// The step chain on a private root: every verb executed, the progress, the finishing
// sequence, and aborts at several points whose roll-back leaves the root, the registry store
// and the shortcut folders exactly as they were.
#include "EngineFixture.h"

#include "CodePage.h"
#include "InstallFiles.h"
#include "Unattended.h"
#include "IniFiles.h"
#include "Registry.h"
#include "SysUtils.h"
#include "System.h"
#include "WindowMessages.h"

#include <filesystem>
#include <functional>
#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <optional>
#include <fcntl.h>
#include <mutex>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {
// A registry store file by its lines: a key made and removed again may leave a blank line.
std::string StoreText(const std::string& path) {
    // Loads the store's lines and keeps only the non-blank ones, so a store in which a key was
    // made and removed again compares equal to the untouched one.
    TStringList lines;
    lines.LoadFromFile(path);
    std::string r;
    for (int i = 0; i < lines.Count(); ++i)
        if (!Trim(lines[i]).empty()) r += lines[i] + "\n";
    return r;
}

// Every entry below each root: folders, files with their mode and bytes.
std::map<std::string, std::string> Snapshot(const std::vector<std::string>& roots) {
    // Maps each root and everything below it to <absent> or <folder>, to the store text for files
    // under a registry/ folder, or else to the permission bits as an integer followed by the
    // bytes. Comparing two snapshots therefore shows any entry added or removed and any change of
    // mode or bytes outside the store.
    std::map<std::string, std::string> r;
    for (const std::string& root : roots) {
        if (!fs::exists(root)) {
            r[root] = "<absent>";
            continue;
        }
        r[root] = "<folder>";
        for (const auto& e : fs::recursive_directory_iterator(root)) {
            const std::string p = e.path().string();
            if (e.is_directory()) r[p] = "<folder>";
            else if (p.find("/registry/") != std::string::npos) r[p] = StoreText(p);
            else r[p] = std::to_string(int(fs::status(p).permissions())) + ":" + ReadFileBytes(p);
        }
    }
    return r;
}

// Touches every verb: new folders, a packed and a stored entry, and an overwrite of over.txt and
// an update of upd.txt, both planted by the fixture. It also copies from beside the installer into
// two new folders and sets new and existing keys, including a key made only by a value. Shortcuts,
// an association and an INI job follow, and the last line names a module left unticked, so
// skipped.txt must not appear.
const char* const kScript =
    "MAKEDIR(%DSTROOT%)\n"
    "MAKEDIR(%DSTROOT%\\system)\n"
    "COPY(%SRCROOT%\\bin\\prog|%DSTROOT%)\n"
    "COPY(%SRCROOT%\\data\\stored.txt|%DSTROOT%\\)\n"
    "COPY(%SRCROOT%\\over.txt|%DSTROOT%)\n"
    "UPD(%SRCROOT%\\upd.txt|%DSTROOT%)\n"
    "COPY(beside.txt|%DSTROOT%\\extra\\deeper\\)\n"
    "CREATEKEY(USER|Software\\Vimbra\\Test)\n"
    "SETKEY(USER|Software\\Vimbra\\Test|Name|STR|%DSTROOT%)\n"
    "SETKEY(USER|Software\\Vimbra\\Test|On|BOOL|)\n"
    "SETKEY(USER|Software\\Existing|Value|STR|new)\n"
    "SETKEY(USER|Software\\Existing|Count|INT|7)\n"
    "SETKEY(USER|Software\\Existing|Flag|BOOL|0)\n"
    "SETKEY(MACHINE|Software\\Made\\ByValue|V|STR|x)\n"
    "CREATEKEY(USER|Software\\Existing)\n"
    "SHORTCUT(%STARTMENU%|Vimbra 2.0|%DSTROOT%\\bin\\prog)\n"
    "SHORTCUT(%DESKTOP%|Vimbra|%DSTROOT%\\bin\\prog)\n"
    "ASSOCIATE(tale|Tale file|%DSTROOT%\\bin\\prog|%OPEN%|%DSTROOT%\\bin\\prog \"%1\")\n"
    "INI(GENERAL|pathTALE|%DOCPATH%\\tale)\n"
    "COPY(%SRCROOT%\\skipped.txt|%DSTROOT%)->NOTTICKED\n";

// Aborts the chain as the Abort button does, just before the Count-th step of kind Step.
class TAbortAt : public QObject {
public:
    // Counts only the events that carry Step, and when the count reaches zero it sets FAborted,
    // prepares the roll-back and posts stepRollBack. It returns false, so the step event still
    // reaches the engine, with FAborted already set. The FAborted test leaves a chain that is
    // already aborted alone.
    TAbortAt(TInstallEngine& e, uint32_t step, int count) : E(e), Step(step), Count(count) {}
    bool eventFilter(QObject*, QEvent* ev) override {
        if (ev->type() == TUserMessageEvent::EventType() &&
            static_cast<TUserMessageEvent*>(ev)->WParam == Step && --Count == 0 && !E.FAborted) {
            E.FAborted = true;
            E.PrepareRollBack();
            E.PostStep(stepRollBack);
        }
        return false;
    }
    TInstallEngine& E;
    uint32_t Step;
    int Count;
};
} // namespace

class Executor : public TEngineFixture {
protected:
    // The package holds the program, a stored entry, replacements for files planted in the install
    // folder and one entry of an unticked module. The root's name holds a blank and brackets, and
    // over.txt's mode 0640 is part of what the snapshots compare.
    Executor() {
        Program = MakeInstaller({{"bin\\prog", "\x7F" "ELF the program"},
                                 {"data\\stored.txt", "stored as it is"},
                                 {"over.txt", "new over"},
                                 {"upd.txt", "new upd"},
                                 {"skipped.txt", "not for these modules"}},
                                Stored());
        Beside("beside.txt", "from beside the installer");
        Root = Dir / "root (1)/";
        E.InstallFolder = Root + "Vimbra/";
        ForceDirectories(E.InstallFolder);
        WriteFileBytes(E.InstallFolder + "over.txt", "old over");
        fs::permissions(E.InstallFolder + "over.txt", fs::perms(0640));
        WriteFileBytes(E.InstallFolder + "upd.txt", "old upd");
        ForceDirectories(Dir / "desk/");
        WriteFileBytes(Dir / "desk/other.desktop", "someone else's");
        E.StartMenuFolder = Dir / "apps/menu/";
        E.DesktopFolder = Dir / "desk/";
        E.ProductSettingsFile = E.InstallFolder + "system/Alpha.ini";
        E.AssocList.SetText(".tale=Tale file\n");
        // Keys and values that were there before and must stay.
        TRegistry user(HKEY_CURRENT_USER);
        user.OpenKey("Software\\Existing", true);
        user.WriteString("Value", "old");
        user.OpenKey("\\Software\\Existing\\Sub", true);
        user.WriteInteger("X", 1);
        TRegistry machine(HKEY_LOCAL_MACHINE);
        machine.OpenKey("Software\\Other", true);
        machine.WriteString("A", "b");
        TRegistry classes(HKEY_CLASSES_ROOT);
        classes.OpenKey(".txt", true);
        classes.WriteString("", "txtfile");
        // Opens the program so the engine has the package index for the COPY and UPD jobs.
        Open(Program);
    }

    static TPackOptions Stored() {
        TPackOptions o;
        o.StoredMasks = {"data\\*"};
        return o;
    }

    // These are the four places an installation writes to here. apps is taken rather than
    // apps/menu, so the making of apps itself shows too.
    std::map<std::string, std::string> State() const {
        return Snapshot({Root, Dir / "registry", Dir / "apps", Dir / "desk"});
    }

    // An engine of its own without pauses, on the fixture's folders, for the product group
    // Vimbra and the id Alpha.
    void Prepare(TInstallEngine& e) {
        // Zero pauses let the step chain run at once, and copying E's folders makes a second
        // engine write where State() looks.
        e.CompilePause = e.ExecutePause = e.RollBackPause = 0;
        e.InstallFolder = E.InstallFolder;
        e.StartMenuFolder = E.StartMenuFolder;
        e.DesktopFolder = E.DesktopFolder;
        e.ProductSettingsFile = E.ProductSettingsFile;
        e.ProjectGroup = "Vimbra";
        e.ProjectId = "Alpha";
    }

    void Load(TInstallEngine& e, const std::string& script) {
        // Variables are built after the script and the folders are set, as the compiler tests show
        // a changed field reaches the expansions only through BuildVariables. ItemIndex 0 starts
        // the compile at the first job.
        e.lbJob.Items.SetText(script);
        e.BuildVariables();
        e.lbJob.ItemIndex = 0;
    }

    std::string Root;
    std::string Program;
};

// Each OnProgress call records the copy gauge, so its course can be checked after Run returns.
TEST_F(Executor, EveryVerbRunsAndTheFinishWritesSettingsAndLog) {
    Load(E, kScript);
    std::vector<int64_t> progress;
    E.OnProgress = [&] { progress.push_back(E.GaugeCopy.Progress); };
    ASSERT_EQ(Run(), endReady) << Error;
    const std::string& inst = E.InstallFolder;
    EXPECT_EQ(ReadFileBytes(inst + "bin/prog"), "\x7F" "ELF the program");
    // The program keeps an owner execute bit after the copy.
    EXPECT_TRUE((fs::status(inst + "bin/prog").permissions() & fs::perms::owner_exec) != fs::perms::none);
    EXPECT_EQ(ReadFileBytes(inst + "data/stored.txt"), "stored as it is");
    EXPECT_EQ(ReadFileBytes(inst + "over.txt"), "new over");
    EXPECT_EQ(ReadFileBytes(inst + "upd.txt"), "new upd");
    EXPECT_EQ(ReadFileBytes(inst + "extra/deeper/beside.txt"), "from beside the installer");
    EXPECT_FALSE(FileExists(inst + "skipped.txt"));

    TRegistry user(HKEY_CURRENT_USER);
    ASSERT_TRUE(user.OpenKey("Software\\Vimbra\\Test", false));
    // %DSTROOT% expands without the folder's trailing '/'.
    EXPECT_EQ(user.ReadString("Name"), ExcludeBackslash(inst));
    // A BOOL with an empty value is written as 1.
    EXPECT_EQ(user.ReadInteger("On"), 1);
    ASSERT_TRUE(user.OpenKey("\\Software\\Existing", false));
    EXPECT_EQ(user.ReadString("Value"), "new");
    EXPECT_EQ(user.ReadInteger("Count"), 7);
    EXPECT_EQ(user.ReadInteger("Flag"), 0);
    TRegistry classes(HKEY_CLASSES_ROOT);
    // With no text loaded for 1055, the verb key takes the name #1055.
    ASSERT_TRUE(classes.OpenKey("VIMBRA_TALE\\Shell\\#1055\\Command", false));
    EXPECT_EQ(classes.ReadString(""), inst + "bin/prog \"%1\""); // "/" between folders only

    const std::string menu = ReadFileBytes(Dir / "apps/menu/Vimbra 2.0.desktop");
    EXPECT_NE(menu.find("Exec=\"" + inst + "bin/prog\"\n"), std::string::npos);
    EXPECT_TRUE(FileExists(Dir / "desk/Vimbra.desktop"));

    // The progress never runs backwards nor past its end; the association's ten lines fill it.
    EXPECT_EQ(E.GaugeCopy.MaxValue, E.WorkTotal);
    EXPECT_TRUE(std::is_sorted(progress.begin(), progress.end()));
    EXPECT_EQ(E.GaugeCopy.Progress, E.GaugeCopy.MaxValue);

    TIniFile settings(E.ProductSettingsFile);
    // ROOT keeps the trailing '/', while the INI job's %DOCPATH%\\tale is written as tale,
    // relative to the install folder where the documents lie here.
    EXPECT_EQ(settings.ReadString("INSTALL", "ROOT", ""), inst);
    EXPECT_EQ(settings.ReadString("GENERAL", "pathTALE", ""), "tale");

    // The log form: files made for a copy stand before it, shortcuts under one name.
    TStringList log;
    // The log is named after the group and lies in system/ below the install folder.
    log.LoadFromFile(inst + "system/Vimbra.ins");
    const std::string all = log.Text();
    const auto at = [&](const std::string& s) { return all.find(s); };
    // A parent folder stands in the log before its child.
    EXPECT_LT(at("MAKEDIR(" + inst + "extra)->ALPHA"), at("MAKEDIR(" + inst + "extra/deeper)->ALPHA"));
    EXPECT_LT(at("MAKEDIR(" + inst + "extra/deeper)"), at("FILE(" + inst + "extra/deeper/beside.txt)"));
    EXPECT_NE(at("FILE(" + inst + "upd.txt)->ALPHA"), std::string::npos);
    EXPECT_NE(at("FILE(" + inst + "data/stored.txt)->ALPHA"), std::string::npos);
    EXPECT_NE(at("FILE(" + Dir / "apps/menu/Vimbra 2.0.desktop)->ALPHA"), std::string::npos);
    // Folders made for the shortcut outside the install folder are logged too, up to apps.
    EXPECT_NE(at("MAKEDIR(" + Dir / "apps)->ALPHA"), std::string::npos);
    // A logged SETKEY names its key with a trailing backslash.
    EXPECT_NE(at("SETKEY(USER|Software\\Existing\\|Flag|BOOL|0)->ALPHA"), std::string::npos);
    // The finished log is left read-only.
    EXPECT_TRUE(IsReadOnly(inst + "system/Vimbra.ins"));
}

TEST_F(Executor, FoldersMadeForACopyAndAShortcutStandBeforeTheirLines) {
    // A copy's folder is named with its trailing separator, a shortcut's without.
    Compile("COPY(%SRCROOT%\\over.txt|%DSTROOT%\\sub\\)\n"
            "SHORTCUT(%STARTMENU%|Menu|%DSTROOT%\\over.txt)");
    // Compile fills the list with two lines. Count() is read on each pass because executing a line
    // puts the folder lines it made into the list ahead of it, growing the list to five.
    for (E.lbProcess.ItemIndex = 0; E.lbProcess.ItemIndex < E.lbProcess.Items.Count();
         ++E.lbProcess.ItemIndex)
        E.ExecuteProcessLine();
    const auto lines = ProcessLines();
    ASSERT_EQ(lines.size(), 5u);
    EXPECT_EQ(lines[0], "MAKEDIR|" + E.InstallFolder + "sub/|1");
    EXPECT_EQ(lines[1].substr(0, 5), "COPY|");
    EXPECT_EQ(lines[2], "MAKEDIR|" + Dir / "apps" + "|1");
    EXPECT_EQ(lines[3], "MAKEDIR|" + Dir / "apps/menu" + "|1");
    EXPECT_EQ(lines[4].substr(0, 9), "SHORTCUT|");
}

TEST_F(Executor, AnAbortAnywhereLeavesEverythingAsItWas) {
    // Every case runs a fresh engine on the same places and must leave them as this snapshot found
    // them.
    const auto before = State();
    // Aborts come at the first and sixth compile steps and at execute steps spread over the chain.
    // Only the case of count 60 may run to the end.
    struct Case {
        uint32_t step;
        int count;
    } cases[] = {{stepCompile, 1}, {stepCompile, 6}, {stepExecute, 1}, {stepExecute, 3},
                 {stepExecute, 6}, {stepExecute, 9}, {stepExecute, 14}, {stepExecute, 20},
                 {stepExecute, 27}, {stepExecute, 60}};
    for (const Case& c : cases) {
        TInstallEngine e;
        Prepare(e);
        // With AB, ticked, the NOTTICKED line drops out.
        e.TickedModules = "AB,";
        e.AssocList.SetText(".tale=Tale file\n");
        Load(e, kScript);
        TAbortAt abort(e, c.step, c.count);
        // As a Qt event filter, abort sees each event posted to e before e handles it.
        e.installEventFilter(&abort);
        QEventLoop loop;
        bool ready = false;
        // The loop ends on whichever of OnReady, OnClose or a step error comes first, and a step
        // error fails the test.
        e.OnReady = [&] { ready = true; loop.quit(); };
        e.OnClose = [&] { loop.quit(); };
        e.OnStepError = [&](const std::string& m) { ADD_FAILURE() << m; loop.quit(); };
        e.PostStep(stepCompile);
        loop.exec();
        const std::string where = "step " + std::to_string(c.step) + " #" + std::to_string(c.count);
        if (ready) { // the abort came too late: the whole script ran
            EXPECT_EQ(c.count, 60) << where;
            continue;
        }
        EXPECT_TRUE(e.FAborted) << where;
        EXPECT_EQ(State(), before) << where;
    }
}

TEST_F(Executor, AFailedStepStopsTheChainAndTheRollBackUndoesIt) {
    const auto before = State();
    // A packed entry whose data is damaged inside: the package opens, the entry does not unpack.
    ClosePackageStream();
    std::string file = ReadFileBytes(Program);
    std::string value;
    ASSERT_TRUE(FindPackageEntry("upd.txt", value));
    // Flips one byte inside upd.txt's data, at a fixed distance past the offset that the index
    // value begins with. The stream is closed before the program file is rewritten and the package
    // is reopened after.
    file[std::stoul(value) + 8 + 20] ^= 0x55;
    WriteFileBytes(Program, file);
    Open(Program);
    Load(E, kScript);
    // The chain stops at the UPD line with an error.
    EXPECT_EQ(Run(), endError);
    EXPECT_NE(Error.find("damaged"), std::string::npos) << Error;
    EXPECT_EQ(ReadFileBytes(E.InstallFolder + "upd.txt"), "old upd"); // not half-written
    EXPECT_FALSE(FileExists(E.InstallFolder + "upd.txt.part"));
    EXPECT_EQ(ReadFileBytes(E.InstallFolder + "over.txt"), "new over"); // the line before ran

    // The roll-back is started by hand, as the Abort button does, and ends with OnClose; the
    // remove gauge then reads 0.
    QEventLoop loop;
    E.OnClose = [&] { loop.quit(); };
    E.FAborted = true;
    E.PrepareRollBack();
    E.PostStep(stepRollBack);
    loop.exec();
    EXPECT_EQ(State(), before);
    EXPECT_EQ(E.GaugeRemove.Progress, 0);
}

TEST_F(Executor, AnInvalidIntegerValueIsAStepError) {
    // The INT value many fails on the second line, so the chain stops with ItemIndex 1 and the
    // third line's folder is never made.
    Load(E, "CREATEKEY(USER|Software\\T)\nSETKEY(USER|Software\\T|N|INT|many)\nMAKEDIR(%DSTROOT%\\late)");
    EXPECT_EQ(Run(), endError);
    EXPECT_EQ(E.lbProcess.ItemIndex, 1);
    EXPECT_FALSE(DirectoryExists(E.InstallFolder + "late"));
    // The message names the job and the key.
    EXPECT_NE(Error.find("SETKEY USER\\Software\\T\\N: 'many' is not a valid integer value"), std::string::npos)
        << Error;
}

TEST_F(Executor, AnEmptyProcessListGoesStraightToTheFinish) {
    // The settings file lies in system/, which no job of this script makes.
    ForceDirectories(E.InstallFolder + "system");
    // The INI job makes no process line, so the list stays empty and the finish writes the value
    // expanded: Alpha.
    Load(E, "INI(GENERAL|Key|%PROJECT_ID%)");
    EXPECT_EQ(Run(), endReady) << Error;
    TIniFile settings(E.ProductSettingsFile);
    EXPECT_EQ(settings.ReadString("GENERAL", "Key", ""), "Alpha");
}

TEST_F(Executor, AbortingWhileCompilingRemovesTheInstallFolderThePlacePageMade) {
    // After an abort nothing of the installation remains, whatever step it came in.
    E.InstallFolder = Dir / "new/place/Vimbra/";
    // Makes the three folders new, place and Vimbra and records a MAKEDIR line for each, which the
    // roll-back then undoes.
    E.CreateInstallFolder(E.InstallFolder);
    EXPECT_EQ(ProcessLines().size(), 3u);
    QEventLoop loop;
    bool closed = false;
    E.OnClose = [&] { closed = true; loop.quit(); };
    E.FAborted = true;
    E.PrepareRollBack();
    E.PostStep(stepRollBack);
    loop.exec();
    EXPECT_TRUE(closed);
    EXPECT_FALSE(DirectoryExists(Dir / "new"));
}

TEST_F(Executor, AnInstallFolderMadeOnThePlacePageIsRemovedByAnAbortDuringTheInstallation) {
    // This snapshot is taken before the folder exists, so the roll-back must remove even new/.
    const auto before = Snapshot({Dir / "new"});
    E.InstallFolder = Dir / "new/place/Vimbra/";
    E.ProductSettingsFile = E.InstallFolder + "system/Alpha.ini";
    E.CreateInstallFolder(E.InstallFolder);
    Load(E, "MAKEDIR(%DSTROOT%)\nCOPY(%SRCROOT%\\over.txt|%DSTROOT%\\sub\\)\nMAKEDIR(%DSTROOT%\\x)");
    // The abort comes at the fifth execute step, when lines have already run.
    TAbortAt abort(E, stepExecute, 5);
    E.installEventFilter(&abort);
    EXPECT_EQ(Run(), endClosed);
    EXPECT_EQ(Snapshot({Dir / "new"}), before);
}

namespace {
// Aborts the chain as the Abort button does, before the execute step of the first line that
// holds Marker.
class TAbortBefore : public QObject {
public:
    TAbortBefore(TInstallEngine& e, std::string marker) : E(e), Marker(std::move(marker)) {}
    // Reads the selected process line only when one is selected, and acts on the first match only,
    // since FAborted is set from then on.
    bool eventFilter(QObject*, QEvent* ev) override {
        if (ev->type() == TUserMessageEvent::EventType() &&
            static_cast<TUserMessageEvent*>(ev)->WParam == stepExecute && !E.FAborted &&
            E.lbProcess.Selected() &&
            E.lbProcess.Items[E.lbProcess.ItemIndex].find(Marker) != std::string::npos) {
            E.FAborted = true;
            E.PrepareRollBack();
            E.PostStep(stepRollBack);
        }
        return false;
    }
    TInstallEngine& E;
    std::string Marker;
};

// Counts the posted steps of one kind.
class TStepCounter : public QObject {
public:
    explicit TStepCounter(uint32_t step) : Step(step) {}
    // Counts every posted step of its kind and lets each one through.
    bool eventFilter(QObject*, QEvent* ev) override {
        if (ev->type() == TUserMessageEvent::EventType() &&
            static_cast<TUserMessageEvent*>(ev)->WParam == Step)
            ++Count;
        return false;
    }
    uint32_t Step;
    int Count = 0;
};
} // namespace

TEST_F(Executor, AFolderTheInstallationMadeIsRemovedWhicheverOfItsLinesComesFirst) {
    const auto before = State();
    // The copy makes fig/ (a line inserted before it); the later MAKEDIR of it meets a folder
    // that still holds the file when the roll-back reaches it.
    Load(E, "COPY(%SRCROOT%\\over.txt|%DSTROOT%\\fig\\)\nMAKEDIR(%DSTROOT%\\fig)\n"
            "MAKEDIR(%DSTROOT%\\fig\\deeper)\nMAKEDIR(%DSTROOT%\\last)");
    // Every line but the last has run when the abort comes.
    TAbortBefore abort(E, "last");
    E.installEventFilter(&abort);
    EXPECT_EQ(Run(), endClosed) << Error;
    EXPECT_EQ(State(), before);
}

// sub in the install folder is a link to a folder outside, and the snapshot before is taken with
// the link in place.
TEST_F(Executor, DestinationsStayInsideTheFoldersTheScriptNames) {
    ForceDirectories(Dir / "outside");
    WriteFileBytes(Dir / "outside/target.txt", "the user's");
    fs::create_directory_symlink(Dir / "outside", E.InstallFolder + "sub");
    const auto before = State();
    const auto outside = Snapshot({Dir / "outside"});
    const std::string abs = Dir / "outside/abs.txt";
    // Each destination leaves the folders the script names: by .. parts, by a shortcut name with
    // .. parts, through the link, or by the absolute path added below.
    const char* const cases[] = {
        "COPY(%SRCROOT%\\over.txt|%DSTROOT%\\..\\..\\evil.txt)",
        "COPY(%SRCROOT%\\data\\stored.txt|%DSTROOT%\\..\\)",
        "MAKEDIR(%DSTROOT%\\..\\evil)",
        "SHORTCUT(%STARTMENU%|..\\..\\..\\evilmenu|%DSTROOT%\\bin\\prog)",
        "COPY(%SRCROOT%\\over.txt|%DSTROOT%\\sub\\in.txt)", // through a folder link
        "MAKEDIR(%DSTROOT%\\sub\\made)",
    };
    std::vector<std::string> scripts(std::begin(cases), std::end(cases));
    scripts.push_back("COPY(%SRCROOT%\\over.txt|" + abs + ")");
    for (const std::string& job : scripts) {
        TInstallEngine e;
        Prepare(e);
        // A folder is made before the job, so the roll-back has something to undo, and one after
        // it, so reaching the end would show as OnReady.
        Load(e, "MAKEDIR(%DSTROOT%\\first)\n" + job + "\nMAKEDIR(%DSTROOT%\\after)");
        QEventLoop loop;
        std::string error;
        bool ready = false;
        e.OnReady = [&] { ready = true; loop.quit(); };
        e.OnClose = [&] { loop.quit(); };
        // The step error starts the roll-back itself, and OnClose then ends the loop.
        e.OnStepError = [&](const std::string& m) {
            error = m;
            e.FAborted = true;
            e.PrepareRollBack();
            e.PostStep(stepRollBack);
        };
        e.PostStep(stepCompile);
        loop.exec();
        EXPECT_FALSE(ready) << job;
        // The message must say why the destination was refused.
        EXPECT_TRUE(error.find("outside") != std::string::npos || error.find("link") != std::string::npos ||
                    error.find("plain name") != std::string::npos)
            << job << ": " << error;
        EXPECT_EQ(State(), before) << job;
        EXPECT_EQ(Snapshot({Dir / "outside"}), outside) << job;
    }
}

TEST_F(Executor, AFileLinkComesBackAsALinkAndAUsersPartFileIsLeftAlone) {
    ForceDirectories(Dir / "outside");
    WriteFileBytes(Dir / "outside/target.txt", "the user's");
    // linked.txt is a link to a user's file outside, and over.txt.part is the user's own file
    // under the name a part file could have.
    fs::create_symlink(Dir / "outside/target.txt", E.InstallFolder + "linked.txt");
    WriteFileBytes(E.InstallFolder + "over.txt.part", "the user's own part file");
    const auto before = State();
    Load(E, "COPY(%SRCROOT%\\over.txt|%DSTROOT%\\linked.txt)\nCOPY(%SRCROOT%\\over.txt|%DSTROOT%)\n"
            "MAKEDIR(%DSTROOT%\\last)");
    TAbortBefore abort(E, "last");
    E.installEventFilter(&abort);
    std::string during;
    // Samples the outside file while linked.txt exists and before the last folder is made, which
    // spans the time in which the copy has replaced the link.
    E.OnProgress = [&] {
        if (DirectoryExists(E.InstallFolder + "last") || !FileExists(E.InstallFolder + "linked.txt")) return;
        during = ReadFileBytes(Dir / "outside/target.txt");
    };
    EXPECT_EQ(Run(), endClosed) << Error;
    EXPECT_EQ(during, "the user's"); // the link was replaced, not written through
    EXPECT_TRUE(fs::is_symlink(E.InstallFolder + "linked.txt"));
    EXPECT_EQ(fs::read_symlink(E.InstallFolder + "linked.txt").string(), Dir / "outside/target.txt");
    EXPECT_EQ(State(), before);
}

TEST_F(Executor, ThePlaceOfTheLogTakenIsAnErrorAndTheRollBackUndoesTheFinishToo) {
    // A folder stands where the log is written, so the finish fails after every line has run.
    ForceDirectories(E.InstallFolder + "system/Vimbra.ins"); // a folder where the log goes
    E.InstallIni.SetText("[UNINSTALL_INFO]\r\nDisplayVersion=1.0\r\n");
    E.ConfigureDocFolder = true;
    E.rbDocPrivate = true;
    E.PersonalFolder = Dir / "docs/Vimbra/";
    // docs/ joins the snapshots because PersonalFolder lies there.
    const auto before = Snapshot({Root, Dir / "registry", Dir / "apps", Dir / "desk", Dir / "docs"});
    Load(E, kScript);
    EXPECT_EQ(Run(), endError);
    EXPECT_NE(Error.find("Vimbra.ins"), std::string::npos) << Error;
    EXPECT_EQ(E.lbProcess.ItemIndex, E.lbProcess.Items.Count() - 1); // the roll-back takes it all
    QEventLoop loop;
    E.OnClose = [&] { loop.quit(); };
    E.FAborted = true;
    E.PrepareRollBack();
    E.PostStep(stepRollBack);
    loop.exec();
    EXPECT_EQ(Snapshot({Root, Dir / "registry", Dir / "apps", Dir / "desk", Dir / "docs"}), before);
}

TEST_F(Executor, PathsThatDifferInLetterCaseAreDifferentFiles) {
    // Data/ and data/ become two folders, each with its own ok.txt.
    Load(E, "COPY(%SRCROOT%\\over.txt|%DSTROOT%\\Data\\ok.txt)\nCOPY(%SRCROOT%\\over.txt|%DSTROOT%\\data\\ok.txt)");
    ASSERT_EQ(Run(), endReady) << Error;
    EXPECT_EQ(ReadFileBytes(E.InstallFolder + "Data/ok.txt"), "new over");
    EXPECT_EQ(ReadFileBytes(E.InstallFolder + "data/ok.txt"), "new over");
}

TEST_F(Executor, BlankAndCommentLinesCostNoStep) {
    // 20000 blank and comment lines lie between the two jobs, and blank lines follow the last one.
    std::string script = "MAKEDIR(%DSTROOT%\\a)\n";
    for (int i = 0; i < 20000; ++i) script += i % 2 ? "\n" : "# a comment\n";
    script += "MAKEDIR(%DSTROOT%\\b)\n\n\n";
    Load(E, script);
    TStepCounter compile(stepCompile);
    E.installEventFilter(&compile);
    ASSERT_EQ(Run(), endReady) << Error;
    // Compiling takes at most three posted steps, whatever the number of lines skipped.
    EXPECT_LE(compile.Count, 3);
    EXPECT_TRUE(DirectoryExists(E.InstallFolder + "b"));
}

TEST_F(Executor, StepTextsShowSlashPaths) {
    std::vector<std::string> labels;
    // lblCopy is read at each progress report.
    E.OnProgress = [&] { labels.push_back(E.lblCopy); };
    Load(E, "COPY(%SRCROOT%\\data\\stored.txt|%DSTROOT%\\)\nMAKEDIR(%DSTROOT%\\one\\two)");
    ASSERT_EQ(Run(), endReady) << Error;
    EXPECT_NE(std::find(labels.begin(), labels.end(), "Copying: data/stored.txt"), labels.end());
    // No label holds a backslash, whether it names a copied file or a folder.
    for (const std::string& l : labels) EXPECT_EQ(l.find('\\'), std::string::npos) << l;
}

TEST_F(Executor, TheDesktopAssociationIsRegisteredAndRolledBack) {
    // The data folder, menu folder and mimeapps.list are the test's own, and the list's Default
    // Applications section already holds another entry.
    E.DataFolder = Dir / "share/";
    E.StartMenuFolder = Dir / "share/applications/";
    E.MimeAppsFile = Dir / "config/mimeapps.list";
    ForceDirectories(Dir / "config");
    WriteFileBytes(E.MimeAppsFile, "[Default Applications]\ntext/plain=other.desktop;\n\n[Added Associations]\n");
    // A small PNG-like file, which the installation copies unchanged into the icon theme.
    const std::string png = std::string("\x89PNG\r\n\x1a\n\0\0\0\x0dIHDR\0\0\0\x30\0\0\0\x30", 24) + "rest";
    // The fixture's package is closed before MakeInstaller rewrites the program.
    ClosePackageStream();
    Open(MakeInstaller({{"bin\\prog", "\x7F" "ELF the program"}, {"icon.png", png}, {"over.txt", "x"}}));
    const std::string script =
        "COPY(%SRCROOT%\\bin\\prog|%DSTROOT%\\bin\\prog)\nCOPY(%SRCROOT%\\icon.png|%DSTROOT%\\icon.png)\n"
        "SHORTCUT(%STARTMENU%|Vimbra Tale|%DSTROOT%\\bin\\prog)\n"
        "ASSOCIATE(tale|Tale & story|%DSTROOT%\\icon.png|%OPEN%|%DSTROOT%\\bin\\prog \"%1\")\n"
        "MAKEDIR(%DSTROOT%\\last)";
    const auto before = Snapshot({Root, Dir / "share", Dir / "config", Dir / "registry"});
    {
        // An aborted run in an engine of its own comes first and must leave share, config and
        // registry as they were.
        TInstallEngine e;
        Prepare(e);
        e.DataFolder = E.DataFolder;
        e.MimeAppsFile = E.MimeAppsFile;
        e.AssocList.SetText(".tale=Tale\n");
        Load(e, script);
        TAbortBefore abort(e, "last");
        e.installEventFilter(&abort);
        QEventLoop loop;
        e.OnClose = [&] { loop.quit(); };
        e.OnReady = [&] { loop.quit(); };
        e.OnStepError = [&](const std::string& m) { ADD_FAILURE() << m; loop.quit(); };
        e.PostStep(stepCompile);
        loop.exec();
        EXPECT_EQ(Snapshot({Root, Dir / "share", Dir / "config", Dir / "registry"}), before);
    }
    E.AssocList.SetText(".tale=Tale\n");
    Load(E, script);
    ASSERT_EQ(Run(), endReady) << Error;
    const std::string xml = ReadFileBytes(Dir / "share/mime/packages/vimbra-tale.xml");
    // The mime type carries its name, the extension glob and the description, with & escaped for
    // XML.
    EXPECT_NE(xml.find("<mime-type type=\"application/x-vimbra-tale\">"), std::string::npos) << xml;
    EXPECT_NE(xml.find("<glob pattern=\"*.tale\"/>"), std::string::npos) << xml;
    EXPECT_NE(xml.find("<comment>Tale &amp; story</comment>"), std::string::npos) << xml;
    EXPECT_EQ(ReadFileBytes(Dir / "share/icons/hicolor/48x48/apps/vimbra-tale.png"), png);
    // The menu entry runs the program with %f and names the mime type and the icon.
    const std::string entry = ReadFileBytes(Dir / "share/applications/Vimbra Tale.desktop");
    EXPECT_NE(entry.find("Exec=\"" + E.InstallFolder + "bin/prog\" %f\n"), std::string::npos) << entry;
    EXPECT_NE(entry.find("MimeType=application/x-vimbra-tale;\n"), std::string::npos) << entry;
    EXPECT_NE(entry.find("Icon=vimbra-tale\n"), std::string::npos) << entry;
    // The default application is added at the end of the Default Applications section, before its
    // blank line, and the rest of the file stays.
    EXPECT_EQ(ReadFileBytes(E.MimeAppsFile),
              "[Default Applications]\ntext/plain=other.desktop;\napplication/x-vimbra-tale=Vimbra Tale.desktop;\n"
              "\n[Added Associations]\n");
    // The database under mime/ is built only where update-mime-database is installed.
    if (RunCommand("command -v update-mime-database >/dev/null 2>&1") == 0) {
        EXPECT_TRUE(FileExists(Dir / "share/mime/application/x-vimbra-tale.xml"));
    }
    // Every file it wrote is in the uninstall log.
    const std::string log = ReadFileBytes(E.InstallFolder + "system/Vimbra.ins");
    for (const std::string& f : {Dir / "share/mime/packages/vimbra-tale.xml",
                                 Dir / "share/icons/hicolor/48x48/apps/vimbra-tale.png",
                                 Dir / "share/applications/Vimbra Tale.desktop"})
        EXPECT_NE(log.find("FILE(" + f + ")->ALPHA"), std::string::npos) << f << "\n" << log;
    // The change of default application is logged with the file, the type and the entry it set.
    EXPECT_NE(log.find("DEFAULTAPP(" + E.MimeAppsFile + "|application/x-vimbra-tale|Vimbra Tale.desktop)"),
              std::string::npos) << log;
}

TEST_F(Executor, AGroupOrIdThatIsNoPlainNameIsRefused) {
    // A group of .. and an id holding a / are each refused.
    for (const char* general : {"PROJECT_GROUP=..\r\nPROJECT_ID=Alpha\r\n", "PROJECT_GROUP=Vimbra\r\nPROJECT_ID=a/b\r\n"}) {
        // The open stream is closed before MakeInstaller writes the program again, and again after
        // the check.
        ClosePackageStream();
        const std::string program =
            MakeInstaller({{"install.ini", std::string("[GENERAL]\r\n") + general},
                           {"install.inf", "MAKEDIR(%DSTROOT%\\x)\r\n"}});
        TInstallEngine e;
        std::string message;
        // PrepareUnattended fails with the message and never makes the target folder.
        EXPECT_FALSE(PrepareUnattended(e, program, Dir / "target", message)) << general;
        EXPECT_NE(message.find("is not a plain name"), std::string::npos) << message;
        EXPECT_FALSE(DirectoryExists(Dir / "target")) << general;
        ClosePackageStream();
    }
}

TEST_F(Executor, AFailedWriteNamesTheFileAndTheReason) {
    try {
        // The folder missing/ does not exist, so the write fails and the message must give the
        // path and the system's reason.
        WriteWholeFile(Dir / "missing/x.txt", std::string("x"));
        ADD_FAILURE() << "written";
    } catch (const EFCreateError& e) {
        EXPECT_EQ(std::string(e.what()), "Cannot write \"" + Dir / "missing/x.txt" + "\": No such file or directory");
    }
}

// Installed for every user: the SHARE jobs open the tale and sound folders of a shared choice
// to all (mode 1777), whatever the administrator's file creation mask, folders made are open
// to enter, the shared documents folder itself is writable by all, and with each user's own
// documents the files meant for them go to the program folder's copy, not the installer's
// own documents. An abort gives a folder that was there its mode back.
TEST_F(Executor, ForEveryUserTheSharedDocumentFoldersAreOpenToAll) {
    const std::string script =
        "MAKEDIR(%DSTROOT%)\nMAKEDIR(%DOCPATH%\\tale)\nMAKEDIR(%DOCPATH%\\sound)\n"
        "SHARE(%DOCPATH%\\tale)\nSHARE(%DOCPATH%\\sound)\n"
        "COPY(%SRCROOT%\\over.txt|%DOCPATH%\\sound\\demo.txt)\nMAKEDIR(%DSTROOT%\\last)";
    // For all users the shared choice puts %DOCPATH% under common, and for one user the private
    // choice puts it under home.
    const std::string common = Dir / "common/documents/";
    struct Case {
        const char* choice;
        bool forAll;
        std::string docs;   // where %DOCPATH% lands
        unsigned shareMode; // of its tale and sound folders
    } cases[] = {
        {"program", true, E.InstallFolder, 01777},
        {"shared", true, common + "Vimbra/", 01777},
        {"private", true, E.InstallFolder, 0755},
        // For one user the folders are as that user's file creation mask makes them.
        {"private", false, Dir / "home/Documents/Vimbra/", 0700},
        {"shared", false, common + "Vimbra/", 0700},
    };
    // A mask of 077 makes the results independent of the caller's mask and shows which modes the
    // installation sets itself; the old mask comes back after the cases.
    const mode_t mask = ::umask(077);
    for (const Case& c : cases) {
        const std::string where = std::string(c.choice) + (c.forAll ? " for all" : " for one");
        // Each case starts without the folders the case before made.
        fs::remove_all(Dir / "common");
        fs::remove_all(Dir / "home");
        fs::remove_all(E.InstallFolder + "tale");
        fs::remove_all(E.InstallFolder + "sound");
        TInstallEngine e;
        Prepare(e);
        e.PersonalFolder = Dir / "home/Documents/Vimbra/";
        e.CommonFolder = common + "Vimbra/";
        e.ConfigureDocFolder = true;
        e.rbDocPrivate = std::string(c.choice) == "private";
        e.rbDocShared = std::string(c.choice) == "shared";
        e.ForAllUsers = c.forAll;
        Load(e, script);
        QEventLoop loop;
        bool ready = false;
        e.OnReady = [&] {
            ready = true;
            loop.quit();
        };
        e.OnClose = [&] { loop.quit(); };
        e.OnStepError = [&](const std::string& m) {
            ADD_FAILURE() << where << ": " << m;
            loop.quit();
        };
        e.PostStep(stepCompile);
        loop.exec();
        ASSERT_TRUE(ready) << where;
        const auto mode = [](const std::string& p) { return unsigned(FileMode(p, 0)); };
        EXPECT_EQ(mode(c.docs + "tale"), c.shareMode) << where;
        EXPECT_EQ(mode(c.docs + "sound"), c.shareMode) << where;
        EXPECT_TRUE(FileExists(c.docs + "sound/demo.txt")) << where;
        if (c.forAll) {
            // A folder made for all users is 0755 in spite of the 077 mask.
            EXPECT_EQ(mode(E.InstallFolder + "last"), 0755u) << where;
            // An installation for all users touches nothing under home.
            EXPECT_FALSE(fs::exists(Dir / "home")) << where;
        }
        if (c.forAll && e.rbDocShared) {
            // The shared documents folder is open to all with the sticky bit, while the product's
            // folder inside it is 0755.
            EXPECT_EQ(mode(common), 01777u) << where;
            EXPECT_EQ(mode(common + "Vimbra"), 0755u) << where;
        }
        fs::remove_all(E.InstallFolder + "last");
        fs::remove_all(E.InstallFolder + "system");
    }
    ::umask(mask);

    // A tale folder that was there already gets its mode back from the roll-back.
    ForceDirectories(E.InstallFolder + "tale");
    fs::permissions(E.InstallFolder + "tale", fs::perms(0750));
    E.ForAllUsers = true;
    Load(E, script);
    TAbortBefore abort(E, "last");
    E.installEventFilter(&abort);
    // The abort comes before the last line, after SHARE has changed tale's mode.
    EXPECT_EQ(Run(), endClosed) << Error;
    EXPECT_EQ(FileMode(E.InstallFolder + "tale", 0), mode_t(0750));
}

// A program whose path holds a blank is started by the menu entries through a link of its
// own in the launcher folder, so that tools splitting the command at its blanks find it; the
// link is logged, and the roll-back removes it. A plain path stays as it is, unquoted.
TEST_F(Executor, AMenuEntryReachesAProgramWhosePathHoldsABlankThroughALink) {
    // The data, menu and launcher folders are the test's own; Dir/bin/ does not exist until the
    // link is made.
    E.DataFolder = Dir / "share/";
    E.StartMenuFolder = Dir / "share/applications/";
    E.LauncherFolder = Dir / "bin/";
    ClosePackageStream();
    Open(MakeInstaller({{"bin\\prog", "\x7F"
                                      "ELF the program"}}));
    const std::string script =
        "COPY(%SRCROOT%\\bin\\prog|%DSTROOT%\\bin\\prog)\n"
        "SHORTCUT(%STARTMENU%|Vimbra Tale|%DSTROOT%\\bin\\prog|A comment|Education)\n"
        "ASSOCIATE(tale|Tale|%DSTROOT%\\none.png|%OPEN%|%DSTROOT%\\bin\\prog \"%1\")\n"
        "MAKEDIR(%DSTROOT%\\last)";
    ASSERT_NE(E.InstallFolder.find(' '), std::string::npos); // the fixture's root holds one
    {
        // The aborted run must leave neither the launcher folder nor the menu entry.
        TInstallEngine e;
        Prepare(e);
        e.DataFolder = E.DataFolder;
        e.LauncherFolder = E.LauncherFolder;
        e.AssocList.SetText(".tale=Tale\n");
        Load(e, script);
        TAbortBefore abort(e, "last");
        e.installEventFilter(&abort);
        QEventLoop loop;
        e.OnClose = [&] { loop.quit(); };
        e.OnReady = [&] { loop.quit(); };
        e.OnStepError = [&](const std::string& m) {
            ADD_FAILURE() << m;
            loop.quit();
        };
        e.PostStep(stepCompile);
        loop.exec();
        EXPECT_FALSE(fs::exists(Dir / "bin"));
        EXPECT_FALSE(fs::exists(Dir / "share/applications/Vimbra Tale.desktop"));
    }
    E.AssocList.SetText(".tale=Tale\n");
    Load(E, script);
    ASSERT_EQ(Run(), endReady) << Error;
    const std::string link = Dir / "bin/prog";
    ASSERT_TRUE(IsLink(link));
    // The link leads to the installed program.
    EXPECT_EQ(fs::canonical(link), fs::canonical(E.InstallFolder + "bin/prog"));
    const std::string entry = ReadFileBytes(Dir / "share/applications/Vimbra Tale.desktop");
    // Exec names the link unquoted and Path the program's folder, while Comment and Categories
    // come from the SHORTCUT's fourth and fifth fields.
    EXPECT_NE(entry.find("\nExec=" + link + " %f\n"), std::string::npos) << entry;
    EXPECT_NE(entry.find("\nPath=" + E.InstallFolder + "bin/\n"), std::string::npos) << entry;
    EXPECT_NE(entry.find("\nComment=A comment\n"), std::string::npos) << entry;
    EXPECT_NE(entry.find("\nCategories=Education;\n"), std::string::npos) << entry;
    EXPECT_NE(
        ReadFileBytes(E.InstallFolder + "system/Vimbra.ins").find("FILE(" + link + ")->ALPHA"),
        std::string::npos);
}

namespace {
// What stands at a path, not following a link: its kind, file, owner and for a link its target.
std::string EntryOf(const std::string& path) {
    // Uses lstat, so a link is described rather than its target. The inode is part of the text, so
    // a later description equals an earlier one only when the very same entry stands there, not a
    // copy.
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) return "<none>";
    std::string kind = S_ISFIFO(st.st_mode)  ? "fifo"
                       : S_ISLNK(st.st_mode) ? "link"
                       : S_ISREG(st.st_mode) ? "file"
                                             : "other";
    if (S_ISLNK(st.st_mode)) kind += " to " + fs::read_symlink(path).string();
    return kind + " " + std::to_string(st.st_ino) + " of " + std::to_string(st.st_uid) + " size " +
           std::to_string(st.st_size);
}

// Should a reader wait in open() on a named pipe for longer than the deadline, the pipe is
// opened for writing and closed, so that the reader gets an end of file and the test ends.
class TPipeWatch {
  public:
    // The thread starts in the member list, and since Thread is declared last, the mutex,
    // condition and flags exist before it runs. It waits up to 60 seconds for Finished. Past that
    // it sets Hung and opens the pipe for writing without blocking every 50 milliseconds until
    // Finished is set.
    explicit TPipeWatch(std::string pipe)
        : Pipe(std::move(pipe)), Thread([this] {
              std::unique_lock lock(Mutex);
              if (Done.wait_for(lock, std::chrono::seconds(60), [this] { return Finished; }))
                  return;
              Hung = true;
              while (!Finished) {
                  const int fd = ::open(Pipe.c_str(), O_WRONLY | O_NONBLOCK);
                  if (fd >= 0) ::close(fd);
                  Done.wait_for(lock, std::chrono::milliseconds(50), [this] { return Finished; });
              }
          }) {}
    // Finished is set under the mutex so the thread cannot miss the wake-up, and join waits for
    // the thread to end.
    ~TPipeWatch() {
        {
            std::lock_guard lock(Mutex);
            Finished = true;
        }
        Done.notify_all();
        Thread.join();
    }
    std::string Pipe;
    std::mutex Mutex;
    std::condition_variable Done;
    bool Finished = false;
    std::atomic<bool> Hung{false};
    std::thread Thread;
};
} // namespace

// Whatever stands under the name of a file to be replaced (a named pipe, a link to a device,
// a file of gigabytes that are holes, a file of another user) is kept as it is without being
// opened: replaced by the new file, put back by the roll-back, and gone once the installation
// stands. Nothing stays beside it either way.
TEST_F(Executor, AnEntryInTheWayIsKeptUnreadAndPutBackByTheRollBack) {
    const std::string place = E.InstallFolder + "over.txt";
    const struct {
        const char* Kind;
        std::function<void()> Plant;
    } cases[] = {
        {"fifo", [&] { ASSERT_EQ(::mkfifo(place.c_str(), 0644), 0); }},
        {"link to a device", [&] { fs::create_symlink("/dev/zero", place); }},
        {"sparse",
         [&] {
             const int fd = ::open(place.c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0644);
             ASSERT_GE(fd, 0);
             // The file is six gigabytes of holes: 6 << 30 bytes.
             ASSERT_EQ(::ftruncate(fd, off_t(6) << 30), 0);
             ::close(fd);
         }},
        {"another user's",
         [&] {
             WriteFileBytes(place, "the user's own");
             // Passes if the file was given away or if the test does not run as root.
             ASSERT_EQ(::chown(place.c_str(), 1000, 1000) == 0 || ::geteuid() != 0, true);
         }},
    };
    // Every kind runs twice: once aborted before the last line, and once installed to the end.
    for (const auto& c : cases) {
        for (const bool abort : {true, false}) {
            SCOPED_TRACE(std::string(c.Kind) + (abort ? ", aborted" : ", installed"));
            // Each round starts without the planted entry.
            fs::remove(place);
            fs::remove_all(E.InstallFolder + "last"); // what the installation before made
            ASSERT_NO_FATAL_FAILURE(c.Plant());
            // Taken before the run with the inode included, so the aborted round must bring back
            // the same entry.
            const std::string before = EntryOf(place);
            // Should the installation open the pipe and hang there, the watch ends the wait and
            // sets Hung.
            TPipeWatch watch(place);
            std::string during;
            {
                TInstallEngine e;
                Prepare(e);
                Load(e, "COPY(%SRCROOT%\\over.txt|%DSTROOT%)\nMAKEDIR(%DSTROOT%\\last)");
                TAbortBefore stop(e, "last");
                if (abort) e.installEventFilter(&stop);
                // Samples what stands at the place once, at the progress of the last line before
                // its folder is made.
                e.OnProgress = [&] {
                    if (DirectoryExists(e.InstallFolder + "last") || !e.lbProcess.Selected() ||
                        e.lbProcess.Items[e.lbProcess.ItemIndex].find("last") == std::string::npos)
                        return;
                    if (during.empty()) during = EntryOf(place) + ": " + ReadFileBytes(place);
                };
                QEventLoop loop;
                bool ready = false;
                e.OnReady = [&] {
                    ready = true;
                    loop.quit();
                };
                e.OnClose = [&] { loop.quit(); };
                e.OnStepError = [&](const std::string& m) {
                    ADD_FAILURE() << m;
                    loop.quit();
                };
                e.PostStep(stepCompile);
                loop.exec();
                EXPECT_EQ(ready, !abort);
                // Replaced by the new file meanwhile, whatever stood there.
                EXPECT_EQ(during.rfind("file ", 0), 0u) << during;
                EXPECT_NE(during.find(": new over"), std::string::npos) << during;
            }
            EXPECT_FALSE(watch.Hung) << "the installation opened the named pipe";
            if (abort) {
                EXPECT_EQ(EntryOf(place), before);
            } else {
                EXPECT_EQ(ReadFileBytes(place), "new over");
            }
            // After either outcome no entry beginning with .over is left in the install folder.
            EXPECT_EQ(NamesBeginning(E.InstallFolder, ".over"), std::vector<std::string>{});
        }
    }
}

// A folder under the name of a file the installation copies, which a user keeps (one of another
// owner, or any in a folder that every user may write in), never stops it: that file is left
// out, the folder stays as it is, neither the log nor the roll-back names it, and the end names
// it. A folder of the installing user's own in a folder of its own is still an error.
TEST_F(Executor, AFolderAUserKeepsUnderAFilesNameIsLeftOutAndNamed) {
    const struct {
        const char* Kind;
        unsigned SharedMode;
        unsigned Owner; // 0: the installing user
        bool LeftOut;
    } cases[] = {
        {"in a folder open to all", 01777, 0, true},
        {"of another user", 0755, 1000, true},
        {"the installing user's own", 0755, 0, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Kind);
        if (c.Owner != 0 && ::geteuid() != 0) continue; // only root gives a folder away
        const std::string shared = E.InstallFolder + "sound/";
        fs::remove_all(shared);
        // A folder of the user's stands under the name over.txt, with a file inside it.
        ForceDirectories(shared + "over.txt/");
        WriteFileBytes(shared + "over.txt/mine.txt", "the user's");
        if (c.Owner != 0) {
            ASSERT_EQ(::chown((shared + "over.txt").c_str(), c.Owner, c.Owner), 0);
        }
        ::chmod(shared.c_str(), c.SharedMode);
        TInstallEngine e;
        Prepare(e);
        // The second copy into sound/ must still run when the first file is left out.
        Load(e, "COPY(%SRCROOT%\\over.txt|%DSTROOT%\\sound\\over.txt)\n"
                "COPY(%SRCROOT%\\data\\stored.txt|%DSTROOT%\\sound\\)\n");
        QEventLoop loop;
        bool ready = false;
        std::string error;
        e.OnReady = [&] {
            ready = true;
            loop.quit();
        };
        e.OnClose = [&] { loop.quit(); };
        e.OnStepError = [&](const std::string& m) {
            error = m;
            loop.quit();
        };
        e.PostStep(stepCompile);
        loop.exec();
        EXPECT_EQ(ReadFileBytes(shared + "over.txt/mine.txt"), "the user's");
        // The installing user's own folder in its own folder is an error that names the path, and
        // nothing is listed as left out.
        if (!c.LeftOut) {
            EXPECT_FALSE(ready);
            EXPECT_NE(error.find(shared + "over.txt"), std::string::npos) << error;
            EXPECT_TRUE(e.LeftOut.empty());
            continue;
        }
        ASSERT_TRUE(ready) << error;
        EXPECT_EQ(ReadFileBytes(shared + "data/stored.txt"), "stored as it is");
        EXPECT_EQ(e.LeftOut, std::vector<std::string>{shared + "over.txt"});
        EXPECT_EQ(e.LeftOutText(), "These files were left out: a folder that a user keeps stands "
                                   "in their place, and it stays as it is:\r" + shared + "over.txt");
        // The gauge ends full although a file was left out.
        EXPECT_EQ(e.GaugeCopy.Progress, e.GaugeCopy.MaxValue);
        const std::string log = ReadFileBytes(E.InstallFolder + "system/Vimbra.ins");
        // The log names no over.txt at all, only the stored copy.
        EXPECT_EQ(log.find("over.txt"), std::string::npos) << log;
        EXPECT_NE(log.find("FILE(" + shared + "data/stored.txt)"), std::string::npos) << log;
        EXPECT_EQ(NamesBeginning(shared, ".over"), std::vector<std::string>{});
    }
}

// What a run of the installer that was killed left beside the files it wrote, the next whole
// installation removes: second names and unfinished files of the installing user beside the
// files it writes, and the private folders of runs that no longer run. Anything else of such a
// form stays: another user's, a folder, beside a file it does not write, of another length.
TEST_F(Executor, WhatAKilledRunLeftBesideItsFilesGoesWithTheNextInstallation) {
    const std::string inst = E.InstallFolder;
    const std::string temp = GetTempFolder();
    // These must go: two second names of over.txt, a link under such a name, and the private
    // folder of a run whose number names no running process.
    const std::vector<std::string> gone = {inst + ".over.txt.old-abcd1234", inst + ".over.txt.Ab12Cd",
                                           inst + ".over.txt.old-0link000",
                                           temp + "VimbraInstall-999999999-77/"};
    // These must stay: a suffix one character short, one in upper case, a name beside a file the
    // run does not write, and a folder. So must this very process's own folder from getpid(), one
    // with no number, and one of another user.
    const std::vector<std::string> kept = {
        inst + ".over.txt.old-abcd123", inst + ".over.txt.old-ABCD1234", inst + ".other.txt.old-abcd1234",
        inst + ".over.txt.old-abcd9999/", temp + "VimbraInstall-" + std::to_string(::getpid()) + "-5/",
        temp + "VimbraInstall-x-5/", inst + ".over.txt.old-user1234"};
    for (const std::string& p : gone) {
        if (p.find("link") != std::string::npos) fs::create_symlink("/etc/passwd", p);
        else if (p.back() == '/') {
            ForceDirectories(p);
            WriteFileBytes(p + "settings-1.ini", "x");
        } else {
            WriteFileBytes(p, "left");
        }
    }
    for (const std::string& p : kept) {
        if (p.back() == '/') ForceDirectories(p);
        else WriteFileBytes(p, "kept");
    }
    const bool root = ::geteuid() == 0;
    if (root) {
        // Only as root can the file be given to another user; otherwise it belongs to the
        // installing user and is not checked below.
        ASSERT_EQ(::chown((inst + ".over.txt.old-user1234").c_str(), 1000, 1000), 0);
    }
    Load(E, "COPY(%SRCROOT%\\over.txt|%DSTROOT%)\n");
    ASSERT_EQ(Run(), endReady) << Error;
    EXPECT_EQ(ReadFileBytes(inst + "over.txt"), "new over");
    for (const std::string& p : gone) EXPECT_EQ(EntryOf(DiskKey(p)), "<none>") << p;
    for (const std::string& p : kept) {
        if (!root && p.find("user") != std::string::npos) continue;
        EXPECT_NE(EntryOf(DiskKey(p)), "<none>") << p;
    }
    // The kept entries are removed so later tests start without them.
    for (const std::string& p : kept) fs::remove_all(p);
}

// The language of an installation without a window: the one asked for, letter case ignored,
// else the locale's, else English, else the first the package lists.
TEST(UnattendedLanguage, TheOneAskedForOrTheLocalesOrEnglishOrTheFirst) {
    // The three locale variables are saved and restored afterwards, since each case sets LANG and
    // unsets the other two.
    const char* names[3] = {"LC_ALL", "LC_MESSAGES", "LANG"};
    std::optional<std::string> saved[3];
    for (int i = 0; i < 3; ++i)
        if (const char* v = std::getenv(names[i])) saved[i] = v;
    // hu_HU picks HUN, and a locale with no listed language falls back to ENG. An asked sign
    // matches in any letter case, and without English the first listed language wins. An empty
    // list succeeds with no sign unless a language is asked for.
    const struct {
        const char* Languages;
        const char* Asked;
        const char* Lang;
        bool Ok;
        const char* Sign;
        const char* Says;
    } cases[] = {
        {"ENG=English\nHUN=Magyar\n", "", "hu_HU.UTF-8", true, "HUN", ""},
        {"ENG=English\nHUN=Magyar\n", "", "de_DE.UTF-8", true, "ENG", ""},
        {"ENG=English\nHUN=Magyar\n", "hun", "C", true, "HUN", ""},
        {"HUN=Magyar\nDEU=Deutsch\n", "", "C", true, "HUN", ""},
        {"DEU=Deutsch\nHUN=Magyar\n", "", "C", true, "DEU", ""},
        {"", "", "hu_HU.UTF-8", true, "", ""},
        {"ENG=English\nHUN=Magyar\n", "FRA", "hu_HU.UTF-8", false, "",
         "no language \"FRA\"; the known languages: ENG (English), HUN (Magyar)."},
        {"", "HUN", "C", false, "", "it offers none to choose."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.Languages) + " asked " + c.Asked + " in " + c.Lang);
        unsetenv("LC_ALL");
        unsetenv("LC_MESSAGES");
        setenv("LANG", c.Lang, 1);
        TStringList languages;
        languages.SetText(c.Languages);
        // sign starts as before, so each case shows that it was set, to empty when nothing is
        // chosen.
        std::string sign = "before", message;
        EXPECT_EQ(ChooseLanguage(languages, c.Asked, sign, message), c.Ok);
        EXPECT_EQ(sign, c.Sign);
        // An empty Says is found at position 0, so those cases check no message.
        EXPECT_NE(message.find(c.Says), std::string::npos) << message;
    }
    for (int i = 0; i < 3; ++i) {
        if (saved[i])
            setenv(names[i], saved[i]->c_str(), 1);
        else
            unsetenv(names[i]);
    }
}
