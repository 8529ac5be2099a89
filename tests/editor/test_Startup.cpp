// The editor's start-up: command line, log file, language choice, tale argument, cursors.
#include "Startup.h"

#include "CodePage.h"
#include "Files.h"
#include "MediaPlayer.h"
#include "Registry.h"
#include "System.h"
#include "TestUtil.h"
#include "xTale.h"

#include <QCoreApplication>
#include <QTimer>
#include <QWidget>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <unistd.h>
#include <map>

namespace fs = std::filesystem;

namespace {

// Gives each test a fresh temporary folder with empty "prog" and "tales" subfolders as
// ProgramFolder and TaleFolder. Start-up globals are reset on the way in and again on the way out.
// TearDown also drops loaded cursors and the fixed tick source that some tests install.
class StartupTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ResetStartupGlobals();
        ProgramFolder = Dir / "prog/";
        TaleFolder = Dir / "tales/";
        ForceDirectories(ProgramFolder);
        ForceDirectories(TaleFolder);
    }
    void TearDown() override {
        ResetStartupGlobals();
        ClearCursors();
        // An empty function hands the tick back from the fixed values that LogEntries and
        // NoRunningInstanceStartsTheWindow set.
        SetTickSource({});
    }
    TTempDir Dir;
};

// Mirrors the seven mode globals. The defaulted == lets a case name only the fields it expects to
// differ from a reset. The field order (Resume, Loop, FullScreen, AutoPlay, Interval, Multi,
// Debug) is the order the last case's braced list relies on.
struct TSwitches {
    bool Resume = false, Loop = false, FullScreen = false, AutoPlay = false;
    int32_t Interval = 0;
    bool Multi = false, Debug = false;
    bool operator==(const TSwitches&) const = default;
};

// Reads the globals in the same order as the TSwitches fields, so the aggregate initialisation
// lines up field by field.
TSwitches Current() {
    return {ResumeMode,   LoopMode,      FullScreenMode, AutoPlayMode,
            PageInterval, MultiInstance, DebugMode};
}

// Lets gtest print both sides of a failed EXPECT_EQ on TSwitches instead of raw bytes.
std::ostream& operator<<(std::ostream& os, const TSwitches& s) {
    return os << "resume " << s.Resume << " loop " << s.Loop << " full " << s.FullScreen
              << " autoplay " << s.AutoPlay << " interval " << s.Interval << " multi " << s.Multi
              << " debug " << s.Debug;
}

} // namespace

TEST_F(StartupTest, CommandLineSwitches) {
    struct Case {
        std::vector<std::string> args;
        TSwitches want;
    };
    // Starts from default switches and applies one setter, so each case states only its change.
    auto with = [](auto set) {
        TSwitches s;
        set(s);
        return s;
    };
    // Intervals are milliseconds: 2min is 2 × 60000 = 120000, and 90SEC5MIN reads the text before
    // SEC as 90, giving 90000. After a good interval, a bad one such as xSEC, SEC, 2MIN30SEC or
    // one above 2147483647 (99999999 × 60000) sets the interval back to 0. A bare 5 leaves 180000
    // as it was.
    const Case cases[] = {
        {{}, {}},
        {{"/RESUME"}, with([](TSwitches& s) { s.Resume = true; })},
        {{"/loop"}, with([](TSwitches& s) { s.Loop = true; })},
        {{"/FullScreen"}, with([](TSwitches& s) { s.FullScreen = true; })},
        {{"/autoplay"}, with([](TSwitches& s) { s.AutoPlay = true; })},
        {{"/AUTOPLAY=1"}, with([](TSwitches& s) { s.AutoPlay = true; })},
        {{"/AUTOPLAY", "/autoplay=0"}, {}},
        {{"/MULTI"}, with([](TSwitches& s) { s.Multi = true; })},
        {{"/debug"}, with([](TSwitches& s) { s.Debug = true; })},
        // Interval values set only the interval.
        {{"/autoplay=2min"}, with([](TSwitches& s) { s.Interval = 120000; })},
        {{"/AUTOPLAY", "/AUTOPLAY=10SEC"}, with([](TSwitches& s) {
             // The plain /AUTOPLAY turns the switch on, and the later interval form adds 10 × 1000
             // = 10000 without turning it off.
             s.AutoPlay = true;
             s.Interval = 10000;
         })},
        {{"/AUTOPLAY= 7 sec"}, with([](TSwitches& s) { s.Interval = 7000; })},
        {{"/AUTOPLAY=10SEC", "/AUTOPLAY=xSEC"}, {}},
        {{"/AUTOPLAY=3MIN", "/AUTOPLAY=5"}, with([](TSwitches& s) { s.Interval = 180000; })},
        {{"/AUTOPLAY=3MIN", "/AUTOPLAY=SEC"}, {}},
        // "SEC" is looked for first, so the text before it must be the number.
        {{"/AUTOPLAY=1MIN", "/AUTOPLAY=2MIN30SEC"}, {}},
        {{"/AUTOPLAY=90SEC5MIN"}, with([](TSwitches& s) { s.Interval = 90000; })},
        // Too long for the 32-bit interval: no automatic page turn rather than a wrapped one.
        {{"/AUTOPLAY=1SEC", "/AUTOPLAY=99999999MIN"}, {}},
        // Whole arguments only; unknown options are ignored.
        {{"/RESUMED", "/MULTIPLE", "/X", "/", "/AUTOPLAY2"}, {}},
        // Each argument goes through both chains; a later one adds to the earlier ones.
        {{"/LOOP", "/AUTOPLAY", "/FULLSCREEN", "/DEBUG", "/RESUME", "/MULTI"},
         {true, true, true, true, 0, true, true}},
    };
    // Every case starts from reset globals. Switches alone must leave the log and tale names
    // empty.
    for (const Case& c : cases) {
        ResetStartupGlobals();
        ParseCommandLine(c.args);
        std::string label;
        for (const std::string& a : c.args)
            label += a + " ";
        EXPECT_EQ(Current(), c.want) << label;
        EXPECT_EQ(LogFileName, "") << label;
        EXPECT_EQ(StartTaleName, "") << label;
    }
}

// /LOG and /logging both give the program file's name with .log. A relative /LOG= value is
// upper-cased into ProgramFolder. An absolute one is kept as written, and a 300-character name is
// cut to 255.
TEST_F(StartupTest, LogFileNameAndDeletionAtStart) {
    const std::string absolute = Dir / "Logs/Run One.log";
    ForceDirectories(Dir / "Logs/");
    const std::string longName(300, 'a');
    struct Case {
        std::string arg;
        std::string want;
    } cases[] = {
        {"/LOG", ChangeFileExt(GetProgramFile(), ".log")},
        {"/logging", ChangeFileExt(GetProgramFile(), ".log")},
        {"/log=x.txt", ProgramFolder + "X.TXT"},
        {"/LOG=ab", ProgramFolder + "AB"},
        {"/LOG=" + absolute, absolute},
        {"/LOG=" + longName, ProgramFolder + std::string(255, 'A')},
    };
    for (const Case& c : cases) {
        ResetStartupGlobals();
        // Only expected paths inside the temporary folder are pre-written and checked for
        // deletion. The log beside the program file is left alone.
        const bool local = c.want.rfind(Dir.Path(), 0) == 0;
        if (local) WriteFileBytes(c.want, "old run\r\n");
        ParseCommandLine({c.arg});
        EXPECT_EQ(LogFileName, c.want) << c.arg;
        if (local) {
            EXPECT_FALSE(FileExists(c.want)) << c.arg << ": the old log is kept";
        }
    }
    ResetStartupGlobals();
    // /LOG= in front of another switch must not swallow it.
    ParseCommandLine({"/LOG=x.txt", "/AUTOPLAY"});
    EXPECT_EQ(LogFileName, ProgramFolder + "X.TXT");
    EXPECT_TRUE(AutoPlayMode);
}

TEST_F(StartupTest, LogEntries) {
    // With the tick fixed, every entry starts with the tick and a tab, then the text and a CRLF.
    // "Start\r\n" therefore ends in two line breaks. 4294967295, the largest 32-bit value, must
    // print unsigned.
    uint32_t tick = 12345;
    SetTickSource([&] { return tick; });
    LogFileName = Dir / "run.log";
    WriteLog("Start\r\n");
    tick = 4294967295u;
    WriteLog("Open file:/x/\xE9.tale");
    EXPECT_EQ(ReadFileBytes(LogFileName),
              "12345\tStart\r\n\r\n4294967295\tOpen file:/x/\xE9.tale\r\n");

    // Nothing to log to, or a log that cannot be written: the program goes on.
    for (const std::string& name : {std::string(), Dir / "no/such/folder/run.log", Dir.Path()}) {
        LogFileName = name;
        EXPECT_NO_THROW(WriteLog("ignored"));
    }
    // Writing the log must not create the missing folders.
    EXPECT_FALSE(FileExists(Dir / "no/such/folder/run.log"));
}

TEST_F(StartupTest, LanguageChoiceOrder) {
    // The section is named after this machine and user, so the parse finds it as the user's own.
    const std::string me = "[" + ComputerName + "." + UserName + "]\r\nLanguage=HUN\r\n";
    struct Case {
        const char* what;
        std::string ini;
        std::string registry; // '' none
        // Traced order: a GENERAL value decides even when empty, then the user section, then the
        // registry, then INSTALL. An empty GENERAL value skips the registry but not INSTALL, so
        // the seventh case gives FRA and the sixth gives "".
        std::string want;
    } cases[] = {
        {"user section", me, "", "HUN"},
        {"user section before the registry", me, "DEU", "HUN"},
        {"GENERAL decides over the user section", me + "[GENERAL]\r\nLANGUAGE=ENG\r\n", "", "ENG"},
        {"registry when the file names none", "[GENERAL]\r\nother=1\r\n", "DEU", "DEU"},
        {"registry before INSTALL", "[INSTALL]\r\nLANGUAGE=FRA\r\n", "DEU", "DEU"},
        {"an empty GENERAL value decides too", "[GENERAL]\r\nLANGUAGE=\r\n", "DEU", ""},
        {"INSTALL after an empty GENERAL value",
         "[GENERAL]\r\nLANGUAGE=\r\n[INSTALL]\r\nLANGUAGE=FRA\r\n", "DEU", "FRA"},
        {"INSTALL last", "[INSTALL]\r\nLANGUAGE=FRA\r\n", "", "FRA"},
        {"nothing anywhere", "", "", ""},
    };
    for (const Case& c : cases) {
        TRegistry reg(HKEY_CURRENT_USER);
        // The key is deleted before each case so an earlier case's registry value cannot decide a
        // later one.
        reg.DeleteKey("\\Software\\Vimbra");
        if (!c.registry.empty()) {
            ASSERT_TRUE(reg.OpenKey("\\Software\\Vimbra\\VimbraTale\\2.x", true));
            reg.WriteString("Language", c.registry);
        }
        IniFileName = Dir / "vimbratale.ini";
        // Removed first so the cases with no ini text run with no file at all.
        DeleteFile(IniFileName);
        if (!c.ini.empty()) WriteFileBytes(IniFileName, c.ini);
        ResetStartupGlobals();
        InitFolders(IniFileName);
        ChooseLanguage();
        EXPECT_EQ(LanguageCode, c.want) << c.what;
    }
    TRegistry(HKEY_CURRENT_USER).DeleteKey("\\Software\\Vimbra");
}

TEST_F(StartupTest, TaleArgument) {
    const std::string elsewhere = Dir / "elsewhere/";
    ForceDirectories(elsewhere);
    // CpToUtf8 turns the code-page names, including the non-ASCII bytes, into the names used on
    // disk.
    for (const std::string& f :
         {TaleFolder + "mytale.tale", TaleFolder + "Story.TALE", TaleFolder + "notes.txt",
          TaleFolder + "both.tale", ProgramFolder + "both.tale", ProgramFolder + "intro.tale",
          elsewhere + "mes\xE9 \xF5.tale"})
        WriteFileBytes(CpToUtf8(f), "tale");
    // The tale folder named through a link: the long form keeps the link's name.
    const std::string linked = Dir / "linked/";
    fs::create_directory_symlink(fs::path(CpToUtf8(TaleFolder)),
                                 CpToUtf8(ExcludeTrailingPathDelimiter(linked)));
    const std::string realTales = CanonicalPath(TaleFolder);
    const std::string realProg = CanonicalPath(ProgramFolder);
    const std::string realElsewhere = CanonicalPath(elsewhere);

    // Bare names are looked for in both folders, and the program folder wins for "both". ".tale"
    // is added when missing, but "notes" does not find notes.txt. Wildcards are not expanded, and
    // a full path is not searched elsewhere.
    struct Case {
        std::vector<std::string> args;
        std::string want;
    } cases[] = {
        {{"mytale"}, realTales + "mytale.tale"},
        {{"mytale.tale"}, realTales + "mytale.tale"},
        {{"intro"}, realProg + "intro.tale"},
        {{"both"}, realProg + "both.tale"},
        {{"notes.txt"}, realTales + "notes.txt"},
        {{"notes"}, ""},
        {{"missing"}, ""},
        // Names in the program's folders compare without case; the long form is the disk's.
        {{"MYTALE"}, realTales + "mytale.tale"},
        {{"story.tale"}, realTales + "Story.TALE"},
        {{"my*"}, ""},
        {{elsewhere + "mes\xE9 \xF5.tale"}, realElsewhere + "mes\xE9 \xF5.tale"},
        {{elsewhere + "mes\xE9 \xF5"}, realElsewhere + "mes\xE9 \xF5.tale"},
        {{elsewhere + "mytale.tale"}, ""},
        // The path found last stays when a later name is found nowhere.
        {{"mytale", "missing"}, realTales + "mytale.tale"},
        {{"mytale", "/RESUME"}, realTales + "mytale.tale"},
    };
    for (const Case& c : cases) {
        ResetStartupGlobals();
        ParseCommandLine(c.args);
        // Only the first argument labels the case, which is enough to tell the cases apart.
        EXPECT_EQ(StartTaleName, c.want) << c.args[0];
    }

    // The tale folder is now reached through the symlink, so the expected name is the link's path,
    // not the canonical one.
    TaleFolder = linked;
    ResetStartupGlobals();
    ParseCommandLine({"mytale"});
    EXPECT_EQ(StartTaleName, linked + "mytale.tale");
    // So does a tale that is a link, also to a file of another extension; "." and ".." go.
    fs::create_symlink(CpToUtf8(TaleFolder + "notes.txt"), CpToUtf8(elsewhere + "Linked.tale"));
    ResetStartupGlobals();
    // The dot segments are resolved, but the symlink is not followed to notes.txt: the result
    // keeps the name Linked.tale.
    ParseCommandLine({elsewhere + "../elsewhere/./Linked"});
    EXPECT_EQ(StartTaleName, realElsewhere + "Linked.tale");
}

TEST_F(StartupTest, CursorTable) {
    // Each resource gets a shape of its own, so a wrong number or name shows.
    const std::map<std::string, int> want = {
        {"CURSOR_DEF", -2},   {"CURSOR_POINT", -21}, {"CURSOR_WAIT", -11},  {"CURSOR_TOFRONT", 1},
        {"CURSOR_TOBACK", 2}, {"CURSOR_ZOOMIN", 3},  {"CURSOR_ZOOMOUT", 4}, {"CURSOR_MIRROR", 5},
        {"CURSOR_FLIP", 6},   {"CURSOR_ROT", 7},     {"CURSOR_ERASE", 8},   {"CURSOR_HOLD", 9},
        {"CURSOR_MIC", 10},   {"CURSOR_SPK", 11},
    };
    // Records which resource name received which shape. Shapes count up from Qt::UpArrowCursor so
    // that no two loaded cursors are the same.
    std::map<std::string, Qt::CursorShape> given;
    int next = Qt::UpArrowCursor;
    LoadCursors(
        [&](const std::string& name) -> std::optional<QCursor> {
            // Stands in for a resource that fails to load.
            if (name == "CURSOR_HOLD") return std::nullopt;
            const auto shape = static_cast<Qt::CursorShape>(next++);
            given[name] = shape;
            return QCursor(shape);
        },
        EditorCursors);
    // Each resource is read when its number is first asked for.
    for (const auto& [name, number] : want) {
        // The first call for a number loads it.
        const Qt::CursorShape shape = GetCursor(number).shape();
        if (name == "CURSOR_HOLD") continue;
        ASSERT_TRUE(given.count(name)) << name << " was not asked for";
        EXPECT_EQ(shape, given[name]) << name;
        // A second call gives the same shape. Were the resource read again, next++ would hand out
        // a different shape and this would fail.
        EXPECT_EQ(GetCursor(number).shape(), given[name]) << name;
    }
    // Thirteen of the fourteen names were asked for. CURSOR_HOLD is the one left out of given.
    EXPECT_EQ(given.size() + 1, want.size());
    // A cursor that did not load leaves the standard one of its number.
    EXPECT_EQ(GetCursor(9).shape(), Qt::ArrowCursor);

    // After clearing, each number maps back to its standard shape. 5, which was CURSOR_MIRROR, is
    // an arrow again.
    ClearCursors();
    EXPECT_EQ(GetCursor(crArrow).shape(), Qt::ArrowCursor);
    EXPECT_EQ(GetCursor(crDefault).shape(), Qt::ArrowCursor);
    EXPECT_EQ(GetCursor(crHourGlass).shape(), Qt::WaitCursor);
    EXPECT_EQ(GetCursor(crHandPoint).shape(), Qt::PointingHandCursor);
    EXPECT_EQ(GetCursor(crAppStart).shape(), Qt::BusyCursor);
    EXPECT_EQ(GetCursor(5).shape(), Qt::ArrowCursor);
}

// With no instance running the start-up creates the window, which is then reachable; the log
// of an earlier run is replaced by this run's.
TEST_F(StartupTest, NoRunningInstanceStartsTheWindow) {
    const std::string log = Dir / "start.log";
    WriteFileBytes(log, "earlier run\r\n");
    // With the tick fixed at 77, the log must read exactly one "77\tStart" entry, so the earlier
    // run's text is gone.
    SetTickSource([] { return 77u; });
    bool created = false, reachable = false, visible = false;
    // The factory makes the window, and a zero-delay timer fires once the event loop runs. It
    // records visibility and whether the window can be found by class, then quits the loop so
    // RunStartup returns.
    const int rc = RunStartup({"/LOG=" + log, "/AUTOPLAY"}, [&] {
        created = true;
        auto w = std::make_unique<QWidget>();
        QWidget* p = w.get();
        // The widget is moved out of the lambda, so its raw pointer is captured by value. The
        // widget is also the timer's context object.
        QTimer::singleShot(0, p, [&, p] {
            visible = p->isVisible();
            reachable = bool(FindWindowByClass(MainWindowClassName, 2000));
            QCoreApplication::quit();
        });
        return w;
    });
    EXPECT_EQ(rc, 0);
    EXPECT_TRUE(created);
    EXPECT_TRUE(visible);
    EXPECT_TRUE(reachable);
    EXPECT_TRUE(AutoPlayMode);
    EXPECT_EQ(ReadFileBytes(log), "77\tStart\r\n\r\n");
    // The window's end takes its socket with it.
    EXPECT_FALSE(FindWindowByClass(MainWindowClassName, 2000));
    EXPECT_FALSE(fs::exists(CpToUtf8(InstanceSocketPath(MainWindowClassName))));
}

TEST_F(StartupTest, ResumeCreatesTheWindowHidden) {
    // Starts as true so the test also fails if the timer never runs.
    bool visible = true;
    RunStartup({"/resume"}, [&] {
        auto w = std::make_unique<QWidget>();
        QWidget* p = w.get();
        QTimer::singleShot(0, p, [&, p] {
            visible = p->isVisible();
            QCoreApplication::quit();
        });
        return w;
    });
    EXPECT_TRUE(ResumeMode);
    EXPECT_FALSE(visible);
}

// Without a sound card ALSA complains while the window is made; the complaint goes to the log,
// and the terminal stays quiet.
TEST_F(StartupTest, AlsaErrorsGoToTheLogNotTheTerminal) {
    const std::string log = Dir / "alsa.log";
    setenv("VIMBRA_ALSA_DEVICE", "vimbra_no_such_device", 1);
    const std::string errFile = CpToUtf8(Dir / "stderr.txt");
    // Flushed before fd 2 is redirected, so text already buffered does not land in the file.
    std::fflush(stderr);
    // The duplicate keeps the terminal's stderr so it can be restored after the run.
    const int saved = ::dup(2);
    const int err = ::open(errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(err, 0);
    ::dup2(err, 2);
    ::close(err);
    bool present = true;
    RunStartup({"/LOG=" + log}, [&] {
        // Asked while the window is being made, when the ALSA device named above has been tried.
        present = WaveOutDevicePresent();
        auto w = std::make_unique<QWidget>();
        QTimer::singleShot(0, w.get(), [] { QCoreApplication::quit(); });
        return w;
    });
    // Flushed again before restoring, so anything still buffered reaches the capture file.
    std::fflush(stderr);
    ::dup2(saved, 2);
    ::close(saved);
    unsetenv("VIMBRA_ALSA_DEVICE");
    SetAlsaErrorLog({});
    EXPECT_FALSE(present);
    EXPECT_NE(ReadFileBytes(log).find("\tALSA lib "), std::string::npos) << ReadFileBytes(log);
    EXPECT_NE(ReadFileBytes(log).find("vimbra_no_such_device"), std::string::npos);
    // The file name was made with CpToUtf8, and Utf8ToCp turns it back for ReadFileBytes.
    EXPECT_EQ(ReadFileBytes(Utf8ToCp(errFile)).find("ALSA"), std::string::npos);
}
