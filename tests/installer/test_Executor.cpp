// The step chain on a private root: every verb executed, the progress, the finishing
// sequence, and aborts at several points whose roll-back leaves the root, the registry store
// and the shortcut folders exactly as they were.
#include "EngineFixture.h"

#include "CodePage.h"
#include "IniFiles.h"
#include "Registry.h"
#include "SysUtils.h"
#include "WindowMessages.h"

#include <filesystem>
#include <functional>

namespace fs = std::filesystem;

namespace {
// A registry store file by its lines: a key made and removed again may leave a blank line.
std::string StoreText(const std::string& path) {
    TStringList lines;
    lines.LoadFromFile(path);
    std::string r;
    for (int i = 0; i < lines.Count(); ++i)
        if (!Trim(lines[i]).empty()) r += lines[i] + "\n";
    return r;
}

// Every entry below each root: folders, files with their mode and bytes.
std::map<std::string, std::string> Snapshot(const std::vector<std::string>& roots) {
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
        Open(Program);
    }

    static TPackOptions Stored() {
        TPackOptions o;
        o.StoredMasks = {"data\\*"};
        return o;
    }

    std::map<std::string, std::string> State() const {
        return Snapshot({Root, Dir / "registry", Dir / "apps", Dir / "desk"});
    }

    void Load(TInstallEngine& e, const std::string& script) {
        e.lbJob.Items.SetText(script);
        e.BuildVariables();
        e.lbJob.ItemIndex = 0;
    }

    std::string Root;
    std::string Program;
};

TEST_F(Executor, EveryVerbRunsAndTheFinishWritesSettingsAndLog) {
    Load(E, kScript);
    std::vector<int64_t> progress;
    E.OnProgress = [&] { progress.push_back(E.GaugeCopy.Progress); };
    ASSERT_EQ(Run(), endReady) << Error;
    const std::string& inst = E.InstallFolder;
    EXPECT_EQ(ReadFileBytes(inst + "bin/prog"), "\x7F" "ELF the program");
    EXPECT_TRUE((fs::status(inst + "bin/prog").permissions() & fs::perms::owner_exec) != fs::perms::none);
    EXPECT_EQ(ReadFileBytes(inst + "data/stored.txt"), "stored as it is");
    EXPECT_EQ(ReadFileBytes(inst + "over.txt"), "new over");
    EXPECT_EQ(ReadFileBytes(inst + "upd.txt"), "new upd");
    EXPECT_EQ(ReadFileBytes(inst + "extra/deeper/beside.txt"), "from beside the installer");
    EXPECT_FALSE(FileExists(inst + "skipped.txt"));

    TRegistry user(HKEY_CURRENT_USER);
    ASSERT_TRUE(user.OpenKey("Software\\Vimbra\\Test", false));
    EXPECT_EQ(user.ReadString("Name"), ExcludeBackslash(inst));
    EXPECT_EQ(user.ReadInteger("On"), 1);
    ASSERT_TRUE(user.OpenKey("\\Software\\Existing", false));
    EXPECT_EQ(user.ReadString("Value"), "new");
    EXPECT_EQ(user.ReadInteger("Count"), 7);
    EXPECT_EQ(user.ReadInteger("Flag"), 0);
    TRegistry classes(HKEY_CLASSES_ROOT);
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
    EXPECT_EQ(settings.ReadString("INSTALL", "ROOT", ""), inst);
    EXPECT_EQ(settings.ReadString("GENERAL", "pathTALE", ""), "tale");

    // The log form: files made for a copy stand before it, shortcuts under one name.
    TStringList log;
    log.LoadFromFile(inst + "system/Vimbra.ins");
    const std::string all = log.Text();
    const auto at = [&](const std::string& s) { return all.find(s); };
    EXPECT_LT(at("MAKEDIR(" + inst + "extra)->ALPHA"), at("MAKEDIR(" + inst + "extra/deeper)->ALPHA"));
    EXPECT_LT(at("MAKEDIR(" + inst + "extra/deeper)"), at("FILE(" + inst + "extra/deeper/beside.txt)"));
    EXPECT_NE(at("FILE(" + inst + "upd.txt)->ALPHA"), std::string::npos);
    EXPECT_NE(at("FILE(" + inst + "data/stored.txt)->ALPHA"), std::string::npos);
    EXPECT_NE(at("FILE(" + Dir / "apps/menu/Vimbra 2.0.desktop)->ALPHA"), std::string::npos);
    EXPECT_NE(at("MAKEDIR(" + Dir / "apps)->ALPHA"), std::string::npos);
    EXPECT_NE(at("SETKEY(USER|Software\\Existing\\|Flag|BOOL|0)->ALPHA"), std::string::npos);
    EXPECT_TRUE(IsReadOnly(inst + "system/Vimbra.ins"));
}

TEST_F(Executor, FoldersMadeForACopyAndAShortcutStandBeforeTheirLines) {
    // A copy's folder is named with its trailing separator, a shortcut's without.
    Compile("COPY(%SRCROOT%\\over.txt|%DSTROOT%\\sub\\)\n"
            "SHORTCUT(%STARTMENU%|Menu|%DSTROOT%\\over.txt)");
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
    const auto before = State();
    struct Case {
        uint32_t step;
        int count;
    } cases[] = {{stepCompile, 1}, {stepCompile, 6}, {stepExecute, 1}, {stepExecute, 3},
                 {stepExecute, 6}, {stepExecute, 9}, {stepExecute, 14}, {stepExecute, 20},
                 {stepExecute, 27}, {stepExecute, 60}};
    for (const Case& c : cases) {
        TInstallEngine e;
        e.CompilePause = e.ExecutePause = e.RollBackPause = 0;
        e.InstallFolder = E.InstallFolder;
        e.StartMenuFolder = E.StartMenuFolder;
        e.DesktopFolder = E.DesktopFolder;
        e.ProjectGroup = "Vimbra";
        e.ProjectId = "Alpha";
        e.ProductSettingsFile = E.ProductSettingsFile;
        e.TickedModules = "AB,";
        e.AssocList.SetText(".tale=Tale file\n");
        Load(e, kScript);
        TAbortAt abort(e, c.step, c.count);
        e.installEventFilter(&abort);
        QEventLoop loop;
        bool ready = false;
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
    file[std::stoul(value) + 8 + 20] ^= 0x55;
    WriteFileBytes(Program, file);
    Open(Program);
    Load(E, kScript);
    EXPECT_EQ(Run(), endError);
    EXPECT_NE(Error.find("damaged"), std::string::npos) << Error;
    EXPECT_EQ(ReadFileBytes(E.InstallFolder + "upd.txt"), "old upd"); // not half-written
    EXPECT_FALSE(FileExists(E.InstallFolder + "upd.txt.part"));
    EXPECT_EQ(ReadFileBytes(E.InstallFolder + "over.txt"), "new over"); // the line before ran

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
    Load(E, "CREATEKEY(USER|Software\\T)\nSETKEY(USER|Software\\T|N|INT|many)\nMAKEDIR(%DSTROOT%\\late)");
    EXPECT_EQ(Run(), endError);
    EXPECT_EQ(E.lbProcess.ItemIndex, 1);
    EXPECT_FALSE(DirectoryExists(E.InstallFolder + "late"));
}

TEST_F(Executor, AnEmptyProcessListGoesStraightToTheFinish) {
    ForceDirectories(E.InstallFolder + "system");
    Load(E, "INI(GENERAL|Key|%PROJECT_ID%)");
    EXPECT_EQ(Run(), endReady) << Error;
    TIniFile settings(E.ProductSettingsFile);
    EXPECT_EQ(settings.ReadString("GENERAL", "Key", ""), "Alpha");
}

TEST_F(Executor, AbortingWhileCompilingRemovesTheInstallFolderThePlacePageMade) {
    // After an abort nothing of the installation remains, whatever step it came in.
    E.InstallFolder = Dir / "new/place/Vimbra/";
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
    const auto before = Snapshot({Dir / "new"});
    E.InstallFolder = Dir / "new/place/Vimbra/";
    E.ProductSettingsFile = E.InstallFolder + "system/Alpha.ini";
    E.CreateInstallFolder(E.InstallFolder);
    Load(E, "MAKEDIR(%DSTROOT%)\nCOPY(%SRCROOT%\\over.txt|%DSTROOT%\\sub\\)\nMAKEDIR(%DSTROOT%\\x)");
    TAbortAt abort(E, stepExecute, 5);
    E.installEventFilter(&abort);
    EXPECT_EQ(Run(), endClosed);
    EXPECT_EQ(Snapshot({Dir / "new"}), before);
}
