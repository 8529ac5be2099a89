// The product's own installer as the build assembles it, run without the wizard's window with
// a fresh HOME and desktop folders in a private root: installed and the installed editor
// started on its program folder and, through the desktop's association, on a tale; stopped by
// a signal; refused for its versions and for folders it must not take; and run from a plain
// folder beside the bare installer, which gives the same tree as the package.
#include "TestUtil.h"

#include "CodePage.h"
#include "Files.h"
#include "Package.h"
#include "GeneralH.h"
#include "IniFiles.h"
#include "Registry.h"
#include "F_Collect_Std.h"
#include "System.h"

#include <QProcess>
#include <QStringList>

#include <gtest/gtest.h>

#include <QProcessEnvironment>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <regex>
#include <set>
#include <thread>

#include <fcntl.h>
#include <iostream>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {
// Polls Condition until it holds or the deadline passes.
bool WaitUntil(int milliseconds, const std::function<bool()>& condition) {
    for (int waited = 0;; waited += 50) {
        if (condition()) return true;
        if (waited >= milliseconds) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

// Every entry below each root, with its bytes; Skip names files left out (by name).
std::map<std::string, std::string> Tree(const std::vector<std::string>& roots,
                                        const std::vector<std::string>& skip = {}) {
    std::map<std::string, std::string> r;
    for (const std::string& root : roots) {
        if (!fs::exists(root)) continue;
        for (const auto& e : fs::recursive_directory_iterator(root)) {
            const std::string p = e.path().string();
            if (std::find(skip.begin(), skip.end(), e.path().filename().string()) != skip.end()) continue;
            std::string text = e.is_directory() ? "<folder>" : ReadFileBytes(p);
            if (p.find("/registry/") != std::string::npos) { // blank lines of removed keys
                std::string lines;
                for (size_t a = 0, n; a < text.size(); a = n + 1) {
                    n = text.find('\n', a);
                    if (n == std::string::npos) n = text.size();
                    const std::string line = text.substr(a, n - a);
                    if (!line.empty() && line != "\r") lines += line + "\n";
                }
                if (lines.empty()) continue;
                text = lines;
            }
            r[p.substr(root.size())] = text;
        }
    }
    return r;
}
} // namespace

class ProductPackage : public ::testing::Test {
protected:
    ProductPackage() {
        // A fresh user: HOME and the desktop's folders in the test's root; as root the system's
        // data folder is the first of XDG_DATA_DIRS.
        Env = QProcessEnvironment::systemEnvironment();
        Env.insert("HOME", QString::fromStdString(Dir / "home"));
        Env.insert("XDG_DATA_HOME", QString::fromStdString(Dir / "home/.local/share"));
        Env.insert("XDG_CONFIG_HOME", QString::fromStdString(Dir / "home/.config"));
        Env.insert("XDG_DATA_DIRS", QString::fromStdString(Dir / "xdg"));
        Env.insert("VIMBRA_REGISTRY_DIR", QString::fromStdString(Dir / "registry"));
        Env.insert("VIMBRA_COMMON_DOCUMENTS", QString::fromStdString(Dir / "common"));
        Env.insert("QT_QPA_PLATFORM", "offscreen");
        // The installation takes the locale's language: English unless a case asks for another.
        Env.remove("LC_ALL");
        Env.remove("LC_MESSAGES");
        Env.insert("LANG", "C.UTF-8");
        Env.remove("VIMBRA_MACHINE_REGISTRY_DIR");
        ForceDirectories(Dir / "home");
        ForceDirectories(Dir / "work");
        for (const char* name : {"HOME", "XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_DATA_DIRS", "VIMBRA_REGISTRY_DIR"}) {
            const char* v = std::getenv(name);
            Saved.emplace_back(name, v ? std::optional<std::string>(v) : std::nullopt);
            setenv(name, Env.value(name).toStdString().c_str(), 1);
        }
    }
    ~ProductPackage() override {
        for (const auto& [name, value] : Saved) {
            if (value) setenv(name.c_str(), value->c_str(), 1);
            else unsetenv(name.c_str());
        }
    }

    // Runs the installer with Args in the work folder; its exit code, output in Out.
    int Install(const QStringList& args, std::string* out = nullptr,
                const QString& program = VIMBRA_PRODUCT_INSTALLER,
                const QProcessEnvironment* env = nullptr) {
        QProcess p;
        p.setProcessEnvironment(env ? *env : Env);
        p.setWorkingDirectory(QString::fromStdString(Dir / "work"));
        p.start(program, args);
        EXPECT_TRUE(p.waitForFinished(180000));
        if (out) *out = p.readAllStandardOutput().toStdString() + p.readAllStandardError().toStdString();
        return p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    }

    // Everything an installation may touch.
    std::map<std::string, std::string> State() const {
        return Tree({Dir / "root", Dir / "home", Dir / "xdg", Dir / "registry", Dir / "work", Dir / "common"});
    }

    TTempDir Dir;
    QProcessEnvironment Env;
    std::vector<std::pair<std::string, std::optional<std::string>>> Saved;
};

TEST_F(ProductPackage, CarriesTheInstallersHelpPage) {
    OpenPackageStream(VIMBRA_PRODUCT_INSTALLER);
    ASSERT_TRUE(OpenPackage());
    // Looked up by its name alone, without the path prefix of the installer's other files.
    std::string value;
    EXPECT_TRUE(FindPackageEntry("install.html", value));
    // And its Hungarian page, which the wizard's Help opens with Magyar chosen.
    EXPECT_TRUE(FindPackageEntry("install_HUN.html", value));
    // Qt's texts for the wizard's language, beside the installer's own texts.
    EXPECT_TRUE(FindPackageEntry("SETUP\\qtbase_hu.qm", value));
    ClosePackageStream();
}

TEST_F(ProductPackage, InstallsAndTheInstalledEditorFindsItsSettingsLanguagesAndContent) {
    TTempDir& dir = Dir;
    // A folder named with letters of the code page and beyond it: the disk gets its bytes.
    const std::string top = dir / "root/Mes\xC3\xA9k\xE6\x97\xA5\xE6\x9C\xAC";
    std::string out;
    ASSERT_EQ(Install({QString::fromStdString(top)}, &out), 0) << out;
    EXPECT_EQ(out.find('\r'), std::string::npos); // line breaks are new lines on a terminal
    EXPECT_NE(out.find("Installed into " + top + "/Vimbra/"), std::string::npos) << out;
    EXPECT_EQ(out.find('?'), std::string::npos) << out;

    // The disk's name (UTF-8) and the programs' own form of it.
    const std::string program = top + "/Vimbra/";
    const std::string programCp = Utf8ToCp(program);
    ASSERT_EQ(CpToUtf8(programCp), program);
    EXPECT_TRUE((fs::status(program + "VimbraTale").permissions() & fs::perms::owner_exec) !=
                fs::perms::none);
    for (const char* f : {"system/VimbraTale_ENG.lng", "system/VimbraTale_HUN.lng",
                          "system/Flag_HUN.jpg", "figure/eng.lng", "figure/cat.png",
                          "background/meadow.jpg", "sound/cat.mp3", "sound/sun.mp3",
                          "HELP/VimbraTale.html", "HELP/VimbraTale_HUN.html",
                          "system/qtbase_hu.qm"})
        EXPECT_TRUE(FileExists(programCp + f)) << f;
    // Nothing of the package lands at the install folder's top.
    for (const auto& e : fs::directory_iterator(program))
        EXPECT_TRUE(e.is_directory() || e.path().filename() == "VimbraTale" ||
                    e.path().filename() == "VimbraTaleTeller")
            << e.path();
    for (const char* f : {"tale", "sound"}) EXPECT_TRUE(DirectoryExists(programCp + f)) << f;
    EXPECT_FALSE(DirectoryExists(programCp + "SETUP")); // the installer's own files stay in it
    TIniFile settings(programCp + "system/VimbraTale.ini");
    EXPECT_EQ(settings.ReadString("INSTALL", "ROOT", ""), programCp);
    EXPECT_EQ(settings.ReadString("INSTALL", "LANGUAGE", ""), "ENG");
    EXPECT_EQ(settings.ReadString("GENERAL", "pathFIGURE", ""), "figure");
    EXPECT_TRUE(FileExists(programCp + "system/Vimbra.ins"));
    const std::string menu = ReadFileBytes(ApplicationsFolder() + "Vimbra Tale.desktop");
    EXPECT_NE(menu.find("Exec=" + program + "VimbraTale"), std::string::npos) << menu;
    EXPECT_NE(menu.find("\nCategories=Education;\n"), std::string::npos) << menu;
    EXPECT_NE(menu.find("\nComment="), std::string::npos) << menu;
    // The player has its entry too.
    const std::string player = ReadFileBytes(ApplicationsFolder() + "Vimbra Tale Teller.desktop");
    EXPECT_NE(player.find("Exec=" + program + "VimbraTaleTeller\n"), std::string::npos) << player;
    EXPECT_NE(player.find("\nCategories=Education;\n"), std::string::npos) << player;
    TRegistry classes(HKEY_CLASSES_ROOT);
    ASSERT_TRUE(classes.OpenKey(".tale", false));
    EXPECT_EQ(classes.ReadString(""), "VIMBRA_TALE");
    TRegistry machine(HKEY_LOCAL_MACHINE);
    ASSERT_TRUE(machine.OpenKey("Software\\Vimbra\\VimbraTale\\2.0", false));
    EXPECT_EQ(machine.ReadInteger("PackageVersion"), 200);
    EXPECT_EQ(machine.ReadString("RootPath"), programCp);
    // The store holds the folder as UTF-8.
    bool utf8 = false;
    for (const auto& e : fs::recursive_directory_iterator(dir / "registry"))
        if (e.is_regular_file() && ReadFileBytes(e.path().string()).find(program) != std::string::npos) utf8 = true;
    EXPECT_TRUE(utf8);

    // The editor resumes on the work screen with a demo background: it shows it only when it
    // found its settings, its folders and the picture in the installed background folder, and
    // it keeps the shown background as a picture in its work folder.
    TRegistry user(HKEY_CURRENT_USER);
    ASSERT_TRUE(user.OpenKey("\\Software\\Vimbra\\VimbraTale\\2.x\\Defaults", true));
    user.WriteString("File", "");
    user.WriteString("ActItem", "#meadow");
    QProcess editor;
    editor.setWorkingDirectory(QString::fromStdString(dir.Path()));
    editor.start(QString::fromStdString(program + "VimbraTale"),
                 {"/RESUME", QString::fromStdString("/LOG=" + (dir / "editor.log"))});
    ASSERT_TRUE(editor.waitForStarted(10000));
    // The editor's own work folder, named by its process.
    const int64_t pid = editor.processId();
    const std::string work = GetTempFolder() + "VimbraTale-" + std::to_string(geteuid()) + "/" +
                             std::to_string(pid) + "-" + std::to_string(ProcessStartTime(pid)) +
                             "/";
    const std::string cached = work + "meadow.bmp";
    // Up to 150 s: the editor starts within a second, but a loaded machine may hold it up.
    for (int i = 0; i < 1500 && !FileExists(cached) && editor.state() == QProcess::Running; ++i)
        editor.waitForFinished(100);
    const bool shown = FileExists(cached);
    const bool running = editor.state() == QProcess::Running;
    editor.kill();
    editor.waitForFinished(10000);
    EXPECT_TRUE(running) << "the editor closed: " << editor.readAllStandardError().toStdString();
    EXPECT_TRUE(shown);
    const std::string log = ReadFileBytes(dir / "editor.log");
    EXPECT_NE(log.find("Loading flag:\"" + programCp + "system/Flag_ENG.jpg\""), std::string::npos) << log;
    EXPECT_NE(log.find("Loading flag:\"" + programCp + "system/Flag_HUN.jpg\""), std::string::npos) << log;
    EXPECT_NE(log.find("ChgPage:WORK"), std::string::npos) << log;
    DeleteFolder(work);

    // The desktop opens a tale with the installed editor.
    const std::string data = ::geteuid() == 0 ? dir / "xdg/" : dir / "home/.local/share/";
    EXPECT_TRUE(FileExists(data + "mime/packages/vimbra-tale.xml"));
    EXPECT_TRUE(FileExists(data + "icons/hicolor/48x48/apps/vimbra-tale.png"));
    EXPECT_NE(menu.find("Exec=" + program + "VimbraTale %f\n"), std::string::npos) << menu;
    EXPECT_NE(menu.find("MimeType=application/x-vimbra-tale;"), std::string::npos) << menu;
    // Each program shows its own icon; the file type has one of its own.
    EXPECT_NE(menu.find("\nIcon=vimbra-vimbratale\n"), std::string::npos) << menu;
    EXPECT_TRUE(FileExists(data + "icons/hicolor/48x48/apps/vimbra-vimbratale.png"));
    EXPECT_NE(ReadFileBytes(ApplicationsFolder() + "Vimbra Tale Teller.desktop").find("\nIcon=vimbra-vimbrataleteller\n"),
              std::string::npos);
    ASSERT_TRUE(classes.OpenKey("\\VIMBRA_TALE\\Shell\\Open\\Command", false));
    EXPECT_EQ(classes.ReadString(""), programCp + "VimbraTale \"%1\""); // "/" only
    if (!Have("xdg-mime") || !Have("gio")) GTEST_SKIP() << "xdg-utils or gio is not installed";
    QProcess query;
    query.setProcessEnvironment(Env);
    query.start("xdg-mime", {"query", "default", "application/x-vimbra-tale"});
    ASSERT_TRUE(query.waitForFinished(30000));
    EXPECT_EQ(query.readAllStandardOutput().trimmed().toStdString(), "Vimbra Tale.desktop");
    const std::string tale = dir / "work/story.tale";
    WriteFileBytes(tale, "not read before the window shows");
    QProcess open;
    open.setProcessEnvironment(Env);
    open.start("gio", {"open", QString::fromStdString(tale)});
    ASSERT_TRUE(open.waitForFinished(30000));
    EXPECT_EQ(open.exitCode(), 0) << open.readAllStandardError().toStdString();
    // The editor it started, found by its program file and its argument.
    pid_t started = 0;
    const bool found = WaitUntil(30000, [&] {
        for (const auto& e : fs::directory_iterator("/proc")) {
            const std::string pid = e.path().filename().string();
            if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
            std::string cmd;
            try {
                cmd = ReadFileBytes(e.path().string() + "/cmdline");
            } catch (const std::exception&) {
                continue; // the process has ended
            }
            if (cmd == program + "VimbraTale" + std::string(1, '\0') + tale + std::string(1, '\0')) {
                started = pid_t(std::stol(pid));
                return true;
            }
        }
        return false;
    });
    if (started > 0) ::kill(started, SIGKILL);
    EXPECT_TRUE(found) << "the installed editor was not started on the tale";
}

TEST_F(ProductPackage, ASignalDuringTheInstallationLeavesNothing) {
    const auto before = State();
    for (const char* signal : {"INT", "TERM"}) {
        QProcess p;
        p.setProcessEnvironment(Env);
        p.setWorkingDirectory(QString::fromStdString(Dir / "work"));
        p.start(VIMBRA_PRODUCT_INSTALLER, {QString::fromStdString(Dir / "root")});
        ASSERT_TRUE(p.waitForStarted(30000));
        // Once the first files are out.
        ASSERT_TRUE(WaitUntil(60000, [&] { return FileExists(Dir / "root/Vimbra/figure/cat.png"); })) << signal;
        ::kill(pid_t(p.processId()), std::string(signal) == "INT" ? SIGINT : SIGTERM);
        ASSERT_TRUE(p.waitForFinished(120000));
        EXPECT_EQ(p.exitStatus(), QProcess::NormalExit) << signal;
        EXPECT_EQ(p.exitCode(), std::string(signal) == "INT" ? 130 : 143) << signal;
        EXPECT_EQ(State(), before) << signal << ": " << p.readAllStandardError().toStdString();
    }
}

TEST_F(ProductPackage, RefusedWithoutInstallingAnything) {
    TRegistry machine(HKEY_LOCAL_MACHINE);
    ASSERT_TRUE(machine.OpenKey("\\Software\\Vimbra\\VimbraTale\\2.0", true));
    machine.WriteInteger("PackageVersion", 300);
    machine.CloseKey();
    const auto before = State();
    struct Case {
        QStringList args;
        int code;
        const char* says;
    } cases[] = {
        {{"--help"}, 0, "Usage: Install"},
        {{"-x"}, 2, "unknown option -x"},
        {{"Vimbra"}, 2, "must be an absolute path"},
        {{QString::fromStdString(Dir / "root"), "more"}, 2, "Usage: Install"},
        {{"--help"}, 0, "--language SIGN"},
        {{"--language"}, 2, "--language needs a language sign"},
        {{"--language", "ENG"}, 2, "name its FOLDER too"},
        // An unknown sign names the ones there are.
        {{"--language", "xx", QString::fromStdString(Dir / "root")},
         1,
         "no language \"xx\"; the known languages: ENG (English), HUN (Magyar)."},
        // The installer's "|" is a line break on the terminal.
        {{QString::fromStdString(Dir / "root/../root")},
         1,
         "beginning with \"/\".\nChoose another folder!"},
        {{QString::fromStdString(Dir / "root")}, 1, "A newer version (300) is installed already."},
    };
    for (const Case& c : cases) {
        std::string out;
        EXPECT_EQ(Install(c.args, &out), c.code) << c.args.join(' ').toStdString() << "\n" << out;
        EXPECT_NE(out.find(c.says), std::string::npos) << out;
        EXPECT_EQ(State(), before) << c.args.join(' ').toStdString();
    }
}

TEST_F(ProductPackage, APlainFolderBesideTheBareInstallerGivesTheSameTree) {
    // The package's entries laid out as files beside the installer program without a package.
    OpenPackageStream(VIMBRA_PRODUCT_INSTALLER);
    ASSERT_TRUE(OpenPackage());
    const std::string plain = Dir / "plain/";
    for (int i = 0; i < PackageIndex.Count(); ++i) {
        TMemoryStream data;
        ASSERT_TRUE(ReadPackageEntry(PackageIndex.ValueFromIndex(i), data));
        const std::string path = plain + SlashPath(PackageIndex.Names(i));
        ForceDirectories(ExtractFilePath(path));
        WriteFileBytes(path, std::string(reinterpret_cast<const char*>(data.Memory()), size_t(data.Size())));
    }
    ClosePackageStream();
    PackageIndex.Clear();
    fs::copy_file(VIMBRA_BARE_INSTALLER, plain + "Install");
    std::string out;
    ASSERT_EQ(Install({QString::fromStdString(Dir / "a")}, &out, QString::fromStdString(plain + "Install")), 0) << out;
    fs::rename(Dir / "registry", Dir / "registry-a");
    ASSERT_EQ(Install({QString::fromStdString(Dir / "b")}, &out), 0) << out;
    // The settings file and the log name their own folders.
    const std::vector<std::string> own = {"VimbraTale.ini", "Vimbra.ins"};
    const auto a = Tree({Dir / "a"}, own), b = Tree({Dir / "b"}, own);
    EXPECT_GT(a.size(), 20u);
    EXPECT_EQ(a, b);
}

namespace {
// The editor started on Tale: a process whose program file is Program and whose last
// argument is Tale; its id, or 0.
pid_t EditorOn(const std::string& program, const std::string& tale) {
    std::error_code ec;
    const std::string wanted = fs::weakly_canonical(program, ec).string();
    for (const auto& e : fs::directory_iterator("/proc")) {
        const std::string pid = e.path().filename().string();
        if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
        const std::string exe = fs::read_symlink(e.path() / "exe", ec).string();
        if (ec || exe != wanted) continue;
        std::string cmd;
        try {
            cmd = ReadFileBytes(e.path().string() + "/cmdline");
        } catch (const std::exception&) {
            continue; // the process has ended
        }
        const std::string end = std::string(1, '\0') + tale + std::string(1, '\0');
        if (cmd.size() > end.size() && cmd.compare(cmd.size() - end.size(), end.size(), end) == 0)
            return pid_t(std::stol(pid));
    }
    return 0;
}
} // namespace

// xdg-open as a plain window manager, or any program, calls it: no desktop is named, so it
// takes the default application's entry and runs the first word of its Exec line. The
// installed editor starts on the tale, from an install folder without a blank and from one
// with a blank (through the link the installation made).
TEST_F(ProductPackage, XdgOpenWithoutADesktopStartsTheInstalledEditorOnATale) {
    if (!Have("xdg-open") || !Have("Xvfb") || !Have("xdotool"))
        GTEST_SKIP() << "xdg-utils or Xvfb is not installed";
    for (const std::string& top : {Dir / "root/plain", Dir / "root/with blank"}) {
        std::string out;
        ASSERT_EQ(Install({QString::fromStdString(top)}, &out), 0) << out;
        const std::string program = top + "/Vimbra/VimbraTale";
        const std::string tale = Dir / "work/story.tale";
        WriteFileBytes(tale, "not read before the window shows");
        QProcessEnvironment env = Env;
        for (const char* name : {"XDG_CURRENT_DESKTOP", "DESKTOP_SESSION", "KDE_FULL_SESSION",
                                 "GNOME_DESKTOP_SESSION_ID", "MATE_DESKTOP_SESSION_ID", "BROWSER"})
            env.remove(name);
        QProcess open;
        open.setProcessEnvironment(env);
        open.start(WITH_XVFB, {"xdg-open", QString::fromStdString(tale)});
        ASSERT_TRUE(open.waitForStarted(30000));
        pid_t started = 0;
        const bool found = WaitUntil(60000,
                                     [&] {
                                         started = EditorOn(program, tale);
                                         return started > 0 || open.state() != QProcess::Running;
                                     }) &&
                           started > 0;
        if (started > 0) ::kill(started, SIGKILL);
        open.waitForFinished(60000);
        EXPECT_TRUE(found) << top << ": the installed editor was not started on the tale\n"
                           << open.readAllStandardError().toStdString();
    }
}

// Stopped at the moments that leave the most behind: once the first files are out, once the
// registry store holds the product's values, and once the file type is written. Nothing
// stays, not even an empty file or folder of a registry store that was not there before.
TEST_F(ProductPackage, ASignalAtAnyMomentLeavesNoRegistryStoreBehind) {
    const auto before = State();
    ASSERT_FALSE(fs::exists(Dir / "registry"));
    const std::function<bool()> moments[] = {
        [&] { return FileExists(Dir / "root/Vimbra/figure/cat.png"); },
        [&] { return FileExists(Dir / "registry/HKEY_LOCAL_MACHINE.reg.ini"); },
        [&] { return FileExists(Dir / "xdg/mime/packages/vimbra-tale.xml"); },
    };
    int moment = 0;
    for (const auto& reached : moments) {
        ++moment;
        QProcess p;
        p.setProcessEnvironment(Env);
        p.setWorkingDirectory(QString::fromStdString(Dir / "work"));
        p.start(VIMBRA_PRODUCT_INSTALLER, {QString::fromStdString(Dir / "root")});
        ASSERT_TRUE(p.waitForStarted(30000));
        bool hit = false;
        for (int i = 0; i < 60000 && !(hit = reached()) && p.state() == QProcess::Running; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        ::kill(pid_t(p.processId()), SIGTERM);
        ASSERT_TRUE(p.waitForFinished(120000));
        ASSERT_TRUE(hit) << "moment " << moment
                         << " was not reached: " << p.readAllStandardError().toStdString();
        EXPECT_EQ(p.exitCode(), 143) << "moment " << moment;
        EXPECT_FALSE(fs::exists(Dir / "registry")) << "moment " << moment;
        EXPECT_EQ(State(), before) << "moment " << moment;
    }
}

// The installation without a window speaks the language of the locale, or the one its option
// names: in the product settings file and in the menu entries.
TEST_F(ProductPackage, TheInstallationWithoutAWindowTakesTheLanguageOfTheLocaleOrOfItsOption) {
    const struct {
        const char *LcAll, *LcMessages, *Lang;
        QStringList Option;
        const char* Sign;
    } cases[] = {
        {"", "", "hu_HU.UTF-8", {}, "HUN"},
        {"", "", "C.UTF-8", {"--language", "HUN"}, "HUN"},
        {"", "", "hu_HU.UTF-8", {"--language=eng"}, "ENG"},
        {"en_GB.UTF-8", "hu_HU.UTF-8", "hu_HU.UTF-8", {}, "ENG"},
        {"", "hu_HU", "en_US.UTF-8", {}, "HUN"},
    };
    int n = 0;
    for (const auto& c : cases) {
        const std::string top = Dir / ("root/" + std::to_string(++n));
        SCOPED_TRACE(top + " " + c.Option.join(' ').toStdString());
        QProcessEnvironment env = Env;
        for (const auto& [name, value] :
             {std::pair{"LC_ALL", c.LcAll}, {"LC_MESSAGES", c.LcMessages}, {"LANG", c.Lang}}) {
            if (*value)
                env.insert(name, value);
            else
                env.remove(name);
        }
        std::string out;
        ASSERT_EQ(Install(c.Option + QStringList{QString::fromStdString(top)}, &out,
                          VIMBRA_PRODUCT_INSTALLER, &env),
                  0)
            << out;
        const std::string program = top + "/Vimbra/";
        TIniFile settings(program + "system/VimbraTale.ini");
        EXPECT_EQ(settings.ReadString("INSTALL", "LANGUAGE", ""), c.Sign);
        const bool hun = std::string(c.Sign) == "HUN";
        const std::string menu = ReadFileBytes(
            ApplicationsFolder() + (hun ? "Vimbra Mese.desktop" : "Vimbra Tale.desktop"));
        EXPECT_NE(menu.find("\nName=" + std::string(hun ? "Vimbra Mese" : "Vimbra Tale") + "\n"),
                  std::string::npos)
            << menu;
        EXPECT_NE(menu.find("Exec=" + program + "VimbraTale"), std::string::npos) << menu;
        // The steps shown on the terminal are in that language too; each says what it does:
        // no copy without its file, no folder made twice.
        const std::string copying = hun ? "M\xC3\xA1sol\xC3\xA1s:" : "Copying:";
        EXPECT_NE(out.find(copying + " VimbraTale\n"), std::string::npos) << out;
        EXPECT_EQ(("\n" + out).find("\n" + copying + " \n"), std::string::npos) << out;
        const std::string making = hun ? "Mappa l\xC3\xA9trehoz\xC3\xA1sa:" : "Making folder:";
        for (const char* f : {" tale\n", " sound\n"}) {
            const size_t first = out.find(making + f);
            EXPECT_NE(first, std::string::npos) << f << out;
            EXPECT_EQ(out.find(making + f, first + 1), std::string::npos) << f << out;
        }
        EXPECT_NE(out.find((hun ? "Telep\xC3\xADtve ide: " : "Installed into ") + program + "\n"),
                  std::string::npos)
            << out;
    }
}

namespace {
bool CanRunAsOtherUsers() {
    return ::geteuid() == 0 && Have("setpriv");
}

#if defined(__SANITIZE_ADDRESS__)
// The sanitizer's shadow memory takes terabytes of address space and much memory of its own.
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif

// Runs Program with Args and the environment Env in Folder under an address-space limit of
// LimitBytes (none when 0), its output going to the file Log; its exit code (-1 when it did not
// end by itself within the deadline, and was then killed) and its peak resident memory in
// kilobytes.
int RunMeasured(const std::string& program, const std::vector<std::string>& args,
                const QProcessEnvironment& env, const std::string& folder, rlim_t limitBytes,
                const std::string& log, long& peakKb) {
    std::vector<std::string> argStrings{program}, envStrings;
    argStrings.insert(argStrings.end(), args.begin(), args.end());
    for (const QString& line : env.toStringList())
        envStrings.push_back(line.toStdString());
    std::vector<char*> argv, envp;
    for (auto& s : argStrings)
        argv.push_back(s.data());
    for (auto& s : envStrings)
        envp.push_back(s.data());
    argv.push_back(nullptr);
    envp.push_back(nullptr);
    const int out = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    const pid_t pid = ::fork();
    if (pid == 0) {
        const rlimit limit{limitBytes, limitBytes};
        if (limitBytes > 0) ::setrlimit(RLIMIT_AS, &limit);
        if (out < 0 || ::dup2(out, 1) < 0 || ::dup2(out, 2) < 0 || ::chdir(folder.c_str()) != 0)
            ::_exit(126);
        ::execve(program.c_str(), argv.data(), envp.data());
        ::_exit(127);
    }
    int status = 0;
    rusage usage{};
    bool ended = WaitUntil(180000, [&] { return ::wait4(pid, &status, WNOHANG, &usage) == pid; });
    if (!ended) {
        ::kill(pid, SIGKILL);
        ::wait4(pid, &status, 0, &usage);
    }
    if (out >= 0) ::close(out);
    peakKb = usage.ru_maxrss;
    return ended && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}
} // namespace

// Root installs over an installation of its own in whose shared sound folder a user has put,
// under the name of a demo sound, a named pipe, a file of 6 GB that are holes, or a link to a
// device. The installation is never held up, never reads what stands there, and stays small
// (it runs under an address-space limit of 3 GB that reading the file whole would pass); the
// demo sound is the package's again, and nothing is left beside it.
TEST_F(ProductPackage, WhatAUserPutUnderTheNameOfADemoSoundIsNeverRead) {
    if (!CanRunAsOtherUsers()) GTEST_SKIP() << "users of their own are made by root with setpriv";
    ::chmod(Dir.Path().c_str(), 0755);
    std::string out;
    ASSERT_EQ(Install({QString::fromStdString(Dir / "root")}, &out), 0) << out;
    const std::string sound = Dir / "root/Vimbra/sound/";
    const std::string demo = sound + "cat.mp3", bytes = ReadFileBytes(demo);
    struct stat st {};
    ASSERT_EQ(::stat(sound.c_str(), &st), 0);
    ASSERT_EQ(st.st_mode & 07777, 01777u); // open to every user
    const struct {
        const char* Kind;
        std::string Plant;
    } cases[] = {
        {"named pipe", "mkfifo '" + demo + "'"},
        {"6 GB of holes", "truncate -s 6G '" + demo + "'"},
        {"link to a device", "ln -s /dev/zero '" + demo + "'"},
        {"link to a terminal", "ln -s /dev/tty '" + demo + "'"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Kind);
        // The teacher took the demo sound away; a pupil put something of their own in its place.
        fs::remove(demo);
        ASSERT_EQ(RunCommand("setpriv --reuid=1000 --regid=1000 --clear-groups sh -c \"" + c.Plant +
                             "\""),
                  0);
        ASSERT_EQ(::lstat(demo.c_str(), &st), 0);
        ASSERT_EQ(st.st_uid, 1000u);
        long peakKb = 0;
        const std::string log = Dir / "install.log";
        EXPECT_EQ(RunMeasured(VIMBRA_PRODUCT_INSTALLER, {Dir / "root"}, Env, Dir / "work",
                              kSanitized ? 0 : rlim_t(3) << 30, log, peakKb),
                  0)
            << "the installation failed or did not end: " << ReadFileBytes(log);
        std::cout << "[ figure ] peak memory of the installer over a " << c.Kind << ": "
                  << peakKb / 1024 << " MB\n";
        EXPECT_LT(peakKb, (kSanitized ? 512 : 64) * 1024);
        ASSERT_EQ(::lstat(demo.c_str(), &st), 0);
        EXPECT_TRUE(S_ISREG(st.st_mode));
        EXPECT_EQ(st.st_uid, 0u);
        if (S_ISREG(st.st_mode)) {
            EXPECT_EQ(ReadFileBytes(demo), bytes);
        }
        EXPECT_EQ(NamesBeginning(sound, ".cat"), std::vector<std::string>{});
    }
}

namespace {
// A HOME of the user Uid's own below Folder, with the variables that name its folders.
QProcessEnvironment UserEnvironment(const QProcessEnvironment& base, unsigned uid,
                                    const std::string& home) {
    for (const char* f : {"", "tmp", "run", ".config", ".local/share", "registry"})
        ForceDirectories(home + f);
    ::chmod((home + "run").c_str(), 0700);
    RunCommand("chown -R " + std::to_string(uid) + ":" + std::to_string(uid) + " '" + home + "'");
    QProcessEnvironment env = base;
    const auto put = [&](const char* name, const std::string& value) {
        env.insert(name, QString::fromStdString(value));
    };
    put("HOME", home);
    put("XDG_CONFIG_HOME", home + ".config");
    put("XDG_DATA_HOME", home + ".local/share");
    put("XDG_DATA_DIRS", home + "xdg");
    put("XDG_RUNTIME_DIR", home + "run");
    put("TMPDIR", home + "tmp");
    put("VIMBRA_REGISTRY_DIR", home + "registry");
    put("VIMBRA_COMMON_DOCUMENTS", home + "common");
    return env;
}

QStringList AsUser(unsigned uid, const QStringList& command) {
    const QString id = QString::number(uid);
    return QStringList{"--reuid=" + id, "--regid=" + id, "--clear-groups"} + command;
}
} // namespace

// A user who installs into a folder of their own may not write the computer's keys: the
// installation stops with the reason and removes what it had done, and the computer's store
// is left as it was.
TEST_F(ProductPackage, AUserWhoMayNotWriteTheComputersKeysIsToldSoAndNothingStays) {
    if (!CanRunAsOtherUsers()) GTEST_SKIP() << "users of their own are made by root with setpriv";
    ::chmod(Dir.Path().c_str(), 0755);
    const std::string machine = Dir / "machine";
    ForceDirectories(machine);
    ::chmod(machine.c_str(), 0755);
    // The user's own copy of the installer.
    ForceDirectories(Dir / "bin");
    ::chmod((Dir / "bin").c_str(), 0755);
    fs::copy_file(VIMBRA_PRODUCT_INSTALLER, Dir / "bin/Install");
    const std::string home = Dir / "u1000/";
    QProcessEnvironment env = UserEnvironment(Env, 1000, home);
    env.insert("VIMBRA_MACHINE_REGISTRY_DIR", QString::fromStdString(machine));
    QProcess p;
    p.setProcessEnvironment(env);
    p.setWorkingDirectory(QString::fromStdString(home));
    p.start("setpriv", AsUser(1000, {QString::fromStdString(Dir / "bin/Install"),
                                     QString::fromStdString(home + "target")}));
    ASSERT_TRUE(p.waitForFinished(180000));
    const std::string out =
        p.readAllStandardOutput().toStdString() + p.readAllStandardError().toStdString();
    EXPECT_EQ(p.exitCode(), 1) << out;
    EXPECT_NE(
        out.find("The registry key MACHINE\\Software\\Vimbra\\VimbraTale\\2.0 cannot be written: "),
        std::string::npos)
        << out;
    EXPECT_NE(out.find("start the installer as root."), std::string::npos) << out;
    EXPECT_NE(out.find("Everything installed so far was removed again."), std::string::npos) << out;
    EXPECT_FALSE(fs::exists(home + "target/Vimbra")) << out;
    EXPECT_TRUE(fs::is_empty(machine));
}

// Root installs in Hungarian; another user, with a store of keys of their own, starts a
// self-running tale kept in a folder of theirs, away from the program folder: it finds root's
// installation through the computer's keys and speaks its language.
TEST_F(ProductPackage, AnotherUsersSelfRunningTaleFindsRootsInstallationAndItsLanguage) {
    if (!CanRunAsOtherUsers()) GTEST_SKIP() << "users of their own are made by root with setpriv";
    if (!Have("Xvfb") || !Have("xdotool")) GTEST_SKIP() << "Xvfb or xdotool is not installed";
    ::chmod(Dir.Path().c_str(), 0755);
    const std::string machine = Dir / "machine";
    QProcessEnvironment rootEnv = Env;
    rootEnv.insert("VIMBRA_MACHINE_REGISTRY_DIR", QString::fromStdString(machine));
    std::string out;
    ASSERT_EQ(Install({"--language", "HUN", QString::fromStdString(Dir / "root")}, &out,
                      VIMBRA_PRODUCT_INSTALLER, &rootEnv),
              0)
        << out;
    // The computer's keys are in its own store, for every user to read; root's own store has none.
    struct stat st {};
    ASSERT_EQ(::stat((machine + "/HKEY_LOCAL_MACHINE.reg.ini").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0444, 0444u);
    EXPECT_FALSE(FileExists(Dir / "registry/HKEY_LOCAL_MACHINE.reg.ini"));

    // A self-running tale: the installed player with a tale behind it and the trailer.
    const std::string home = Dir / "u1001/";
    QProcessEnvironment env = UserEnvironment(Env, 1001, home);
    env.insert("VIMBRA_MACHINE_REGISTRY_DIR", QString::fromStdString(machine));
    env.insert("VIMBRA_ALSA_DEVICE", "null");
    const std::string player = ReadFileBytes(Dir / "root/Vimbra/VimbraTaleTeller");
    std::string made = player + "no tale of any kind";
    const uint32_t at = uint32_t(player.size());
    made += "VIMBRA_TALE";
    for (int i = 0; i < 4; ++i)
        made += char((at >> (8 * i)) & 0xFF);
    const std::string tale = home + "Tale";
    WriteFileBytes(tale, made);
    ::chmod(tale.c_str(), 0755);
    RunCommand("chown 1001:1001 '" + tale + "'");
    ForceDirectories(Dir / "out");
    QProcess run;
    run.setProcessEnvironment(env);
    run.setWorkingDirectory(QString::fromStdString(home));
    // The tale behind the player is none: the player says so in a box of the language it found.
    run.start(WITH_XVFB, QStringList{XVFB_OTHER_USER, QString::fromStdString(Dir / "out"),
                                     "Error|Hiba", "setpriv"} +
                             AsUser(1001, {QString::fromStdString(tale)}));
    ASSERT_TRUE(run.waitForFinished(280000));
    const std::string windows =
        FileExists(Dir / "out/windows.txt") ? ReadFileBytes(Dir / "out/windows.txt") : "";
    EXPECT_EQ(run.exitCode(), 0) << windows << ReadFileBytes(Dir / "out/program.log")
                                 << run.readAllStandardError().toStdString();
    EXPECT_NE(("\n" + windows).find("\nHiba\n"), std::string::npos) << windows;
}

// Every message of the installation without a window speaks the school's language, asked for
// by the locale or by the option, from the usage to the reasons the system gives, and none is
// English: the language is known before anything is said.
TEST_F(ProductPackage, EveryMessageWithoutAWindowSpeaksTheLanguageOfTheLocaleOrOfItsOption) {
    ::chmod(Dir.Path().c_str(), 0755);
    const std::string root = Dir / "root", file = Dir / "file";
    WriteFileBytes(file, "a file, no folder");
    enum TNeeds { nothing, newerVersion, otherUser, signal };
    const struct {
        std::vector<std::string> Args;
        int Code;
        std::string Says; // UTF-8
        bool ByLocale, ByOption;
        TNeeds Needs;
    } cases[] = {
        {{"--help"}, 0, "Használat: Install", true, true, nothing},
        {{"-x"}, 2, "Install: ismeretlen kapcsoló: -x\nHasználat: Install", true, true, nothing},
        {{"Vimbra"},
         2,
         "a telepítési mappa teljes útvonal legyen: Vimbra\nHasználat:",
         true,
         true,
         nothing},
        {{root, "more"}, 2, "egyetlen mappát kell megadni", true, true, nothing},
        {{"--language"}, 2, "a --language után nyelvjel kell, például HUN", true, false, nothing},
        {{},
         2,
         "a --language az ablak nélküli telepítésé: adja meg a MAPPA-t is",
         false,
         true,
         nothing},
        {{"--language", "xx", root},
         1,
         "A telepítőnek nincs „xx” nyelve; az ismert nyelvek: ENG (English), HUN (Magyar).",
         true,
         false,
         nothing},
        {{root + "/../root"},
         1,
         "„/” jellel az elején.\nVálasszon másik mappát!",
         true,
         true,
         nothing},
        {{Dir / "b\xFF"}, 2, "a mappa neve nem érvényes UTF-8: ", true, true, nothing},
        {{file + "/x"},
         1,
         "Nem hozható létre a(z) „" + file + "/x” mappa: Nem mappa",
         true,
         true,
         nothing},
        {{root}, 1, "Már egy újabb változat (300) van telepítve.", true, true, newerVersion},
        {{Dir / "u1000/target"},
         1,
         "A(z) MACHINE\\Software\\Vimbra\\VimbraTale\\2.0 beállításkulcs nem írható: Nincs írási "
         "joga a fájl mappájában\nA számítógép egészére szóló kulcsokat a rendszergazda írja: indítsa a "
         "telepítőt root felhasználóként.\nAmi eddig települt, azt a telepítő ismét eltávolította.",
         true,
         true,
         otherUser},
        {{root},
         143,
         "Leállítva: SIGTERM.\nAmi eddig települt, azt a telepítő ismét eltávolította.",
         true,
         true,
         signal},
    };
    // What an English text would show.
    const char* const english[] = {
        "Usage",       "unknown option", "must be", "one folder", "needs a", "FOLDER too",
        "no language", "Cannot",         "Stopped", "Permission", "Failed",  "Everything",
        "written",     "directory",      "newer",   "installed",  "Choose"};
    for (const auto& c : cases) {
        for (const bool byOption : {false, true}) {
            if (!(byOption ? c.ByOption : c.ByLocale)) continue;
            std::vector<std::string> args = c.Args;
            if (byOption) args.insert(args.begin(), {"--language", "HUN"});
            std::string shown;
            for (const std::string& a : args)
                shown += " " + a;
            SCOPED_TRACE((byOption ? "by the option:" : "by the locale:") + shown);
            QProcessEnvironment env = Env;
            env.insert("LANG", byOption ? "C.UTF-8" : "hu_HU.UTF-8");
            std::vector<std::string> command = {VIMBRA_PRODUCT_INSTALLER};
            std::string folder = Dir / "work";
            if (c.Needs == newerVersion) {
                TRegistry machine(HKEY_LOCAL_MACHINE);
                ASSERT_TRUE(machine.OpenKey("\\Software\\Vimbra\\VimbraTale\\2.0", true));
                machine.WriteInteger("PackageVersion", 300);
            }
            if (c.Needs == otherUser) {
                if (!CanRunAsOtherUsers()) continue;
                // A user of their own, whom the computer's store does not let in.
                const std::string machine = Dir / "machine";
                ForceDirectories(machine);
                ::chmod(machine.c_str(), 0755);
                ForceDirectories(Dir / "bin");
                ::chmod((Dir / "bin").c_str(), 0755);
                if (!FileExists(Dir / "bin/Install"))
                    fs::copy_file(VIMBRA_PRODUCT_INSTALLER, Dir / "bin/Install");
                folder = Dir / "u1000/";
                const QString lang = env.value("LANG");
                env = UserEnvironment(Env, 1000, folder);
                env.insert("LANG", lang);
                env.insert("VIMBRA_MACHINE_REGISTRY_DIR", QString::fromStdString(machine));
                command = {"/usr/bin/setpriv", "--reuid=1000", "--regid=1000", "--clear-groups",
                           Dir / "bin/Install"};
            }
            command.insert(command.end(), args.begin(), args.end());
            int code;
            std::string out;
            if (c.Needs == signal) {
                QProcess p;
                p.setProcessEnvironment(env);
                p.setWorkingDirectory(QString::fromStdString(folder));
                QStringList list;
                for (const std::string& a : args)
                    list << QString::fromStdString(a);
                p.start(VIMBRA_PRODUCT_INSTALLER, list);
                ASSERT_TRUE(p.waitForStarted(30000));
                ASSERT_TRUE(
                    WaitUntil(60000, [&] { return FileExists(root + "/Vimbra/figure/cat.png"); }));
                ::kill(pid_t(p.processId()), SIGTERM);
                ASSERT_TRUE(p.waitForFinished(120000));
                code = p.exitCode();
                out = p.readAllStandardOutput().toStdString() +
                      p.readAllStandardError().toStdString();
            } else {
                // Started with the arguments' own bytes, which need not be UTF-8.
                long peakKb = 0;
                const std::string log = Dir / "said.txt";
                code = RunMeasured(command[0], {command.begin() + 1, command.end()}, env, folder, 0,
                                   log, peakKb);
                out = ReadFileBytes(log);
            }
            if (c.Needs == newerVersion) {
                TRegistry machine(HKEY_LOCAL_MACHINE);
                machine.DeleteKey("\\Software\\Vimbra\\VimbraTale\\2.0");
            }
            EXPECT_EQ(code, c.Code) << out;
            EXPECT_NE(out.find(c.Says), std::string::npos) << out;
            for (const char* word : english)
                EXPECT_EQ(out.find(word), std::string::npos) << word << " in\n" << out;
            EXPECT_FALSE(DirectoryExists(root + "/Vimbra")) << out;
        }
    }
}

// A school installs in Hungarian and reinstalls in English, on a computer whose desktop folders
// were there before. The menu keeps one entry per program, in the language of the last
// installation; a reinstall stopped once it has replaced the entries gives the old ones back.
// The uninstall log holds a block per installation in its format, its values expanded and
// every item with its owner, and lists as made only the folders the installation made: not
// the desktop's folders that were there, nor the shared tale and sound folders; the uninstall
// entry names no uninstaller, since none is installed.
TEST_F(ProductPackage, AReinstallInAnotherLanguageKeepsOneMenuEntryAndTheLogListsWhatItMade) {
    const std::string data = Dir / "xdg/", apps = data + "applications/";
    for (const std::string& f :
         {apps, data + "icons/hicolor", data + "mime/packages", Dir / "root"})
        ForceDirectories(f);
    std::set<std::string> before;
    for (const auto& e : fs::recursive_directory_iterator(Dir.Path()))
        if (e.is_directory()) before.insert(e.path().string());
    const std::string program = Dir / "root/Vimbra/";
    std::string out;
    ASSERT_EQ(Install({"--language", "HUN", QString::fromStdString(Dir / "root")}, &out), 0) << out;
    // The entries the menu shows, by their file names.
    const auto shown = [&] {
        std::set<std::string> r;
        for (const auto& e : fs::directory_iterator(apps))
            if (e.path().extension() == ".desktop" &&
                ReadFileBytes(e.path().string()).find("\nNoDisplay=true") == std::string::npos)
                r.insert(e.path().filename().string());
        return r;
    };
    const std::set<std::string> hungarian = {"Vimbra Mese.desktop",
                                             "Vimbra Mesej\xC3\xA1tsz\xC3\xB3.desktop"};
    ASSERT_EQ(shown(), hungarian);

    // Stopped once the English entry has taken the Hungarian one's place.
    const auto installed = State();
    QProcess p;
    p.setProcessEnvironment(Env);
    p.setWorkingDirectory(QString::fromStdString(Dir / "work"));
    p.start(VIMBRA_PRODUCT_INSTALLER, {QString::fromStdString(Dir / "root")});
    ASSERT_TRUE(p.waitForStarted(30000));
    bool hit = false;
    for (int i = 0; i < 60000 && !(hit = !FileExists(apps + "Vimbra Mese.desktop")) &&
                    p.state() == QProcess::Running;
         ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ::kill(pid_t(p.processId()), SIGTERM);
    ASSERT_TRUE(p.waitForFinished(120000));
    ASSERT_TRUE(hit) << p.readAllStandardError().toStdString();
    EXPECT_EQ(p.exitCode(), 143);
    EXPECT_EQ(State(), installed);

    ASSERT_EQ(Install({QString::fromStdString(Dir / "root")}, &out), 0) << out;
    EXPECT_EQ(shown(),
              (std::set<std::string>{"Vimbra Tale.desktop", "Vimbra Tale Teller.desktop"}));
    EXPECT_NE(ReadFileBytes(apps + "mimeapps.list")
                  .find("application/x-vimbra-tale=Vimbra Tale.desktop;"),
              std::string::npos);

    // The log: code page 1250, lines ending in CR LF, two blocks.
    const std::string text = CpToUtf8(ReadFileBytes(program + "system/Vimbra.ins"));
    std::vector<std::string> lines;
    for (size_t s = 0, n; s < text.size(); s = n + 2) {
        n = text.find("\r\n", s);
        ASSERT_NE(n, std::string::npos) << "a line without CR LF at the end";
        EXPECT_EQ(text.substr(s, n - s).find_first_of("\r\n"), std::string::npos);
        lines.push_back(text.substr(s, n - s));
    }
    const std::string separator(80, '=');
    const std::regex header("INSTALL=VimbraTale, [0-9]{4}-[0-9]{2}-[0-9]{2} [0-9]{2}:[0-9]{2}");
    const std::regex item(
        "(FILE|MAKEDIR|CREATEKEY|SETKEY|SHARE|DEFAULTAPP|MIMETYPE)\\((.*)\\)->VIMBRATALE");
    const std::regex variable("%[A-Z_]+%");
    std::vector<std::vector<std::string>> blocks;
    for (size_t i = 0; i < lines.size(); ++i) {
        if (lines[i] != separator) {
            ASSERT_FALSE(blocks.empty()) << lines[i];
            blocks.back().push_back(lines[i]);
            continue;
        }
        ASSERT_LT(i + 2, lines.size());
        EXPECT_TRUE(std::regex_match(lines[i + 1], header)) << lines[i + 1];
        EXPECT_EQ(lines[i + 2], separator);
        blocks.emplace_back();
        i += 2;
    }
    ASSERT_EQ(blocks.size(), 2u) << text;
    std::map<std::string, int> made, seen;
    for (size_t b = 0; b < blocks.size(); ++b) {
        const std::vector<std::string> head = {std::string("PROJECT_NAME=") +
                                                   (b == 0 ? "Vimbra Mese" : "Vimbra Tale"),
                                               "PROJECT_GROUP=Vimbra",
                                               "PROJECT_ID=VimbraTale",
                                               "PROJECT_VER=2.0",
                                               "DESTINATION=" + program,
                                               "MODULES=EDITOR,PLAYER,DEMO"};
        ASSERT_GT(blocks[b].size(), head.size());
        EXPECT_EQ(
            std::vector<std::string>(blocks[b].begin(), blocks[b].begin() + long(head.size())),
            head);
        for (size_t i = head.size(); i < blocks[b].size(); ++i) {
            const std::string& line = blocks[b][i];
            std::smatch m;
            EXPECT_TRUE(std::regex_match(line, m, item)) << line;
            EXPECT_FALSE(std::regex_search(line, variable)) << line; // every value expanded
            ++seen[line];
            if (m.size() == 3 && m[1] == "MAKEDIR") {
                const std::string folder = m[2];
                EXPECT_FALSE(before.count(folder)) << "there before: " << line;
                EXPECT_TRUE(fs::is_directory(folder)) << line;
                ++made[folder];
            }
        }
    }
    for (const auto& [line, n] : seen)
        EXPECT_EQ(n, 1) << line;
    EXPECT_TRUE(seen.count("SETKEY(MACHINE|Software\\Vimbra\\VimbraTale\\2.0\\|RootPath|STR|" +
                           program + ")->VIMBRATALE"));
    EXPECT_TRUE(seen.count("MIMETYPE(application/x-vimbra-tale)->VIMBRATALE"));
    for (const char* shared : {"tale", "sound"}) {
        EXPECT_FALSE(made.count(program + shared)) << shared;
        EXPECT_TRUE(seen.count("SHARE(" + program + shared + ")->VIMBRATALE")) << shared;
    }
    EXPECT_TRUE(made.count(program + "figure"));
    EXPECT_TRUE(made.count(data + "icons/hicolor/48x48"));
    EXPECT_EQ(text.find("uninstall)"), std::string::npos);
    EXPECT_EQ(text.find("UninstallString"), std::string::npos);
    TRegistry machine(HKEY_LOCAL_MACHINE);
    ASSERT_TRUE(machine.OpenKey(
        "\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\VimbraTale", false));
    EXPECT_EQ(machine.ReadString("DisplayName"), "Vimbra Tale");
    EXPECT_FALSE(machine.ValueExists("UninstallString"));
}

// A teacher who is not the administrator starts the wizard in a real window and presses Next:
// the wizard says that the administrator installs, and its first page comes back as it was,
// with its language list, its Help and its caption.
TEST_F(ProductPackage, TheWizardsFirstPageComesBackWholeAfterTheRefusal) {
    if (!CanRunAsOtherUsers()) GTEST_SKIP() << "users of their own are made by root with setpriv";
    for (const char* tool : {"Xvfb", "xdotool", "import", "compare"})
        if (!Have(tool)) GTEST_SKIP() << tool << " is not installed";
    ::chmod(Dir.Path().c_str(), 0755);
    ForceDirectories(Dir / "bin");
    ::chmod((Dir / "bin").c_str(), 0755);
    fs::copy_file(VIMBRA_PRODUCT_INSTALLER, Dir / "bin/Install");
    const std::string home = Dir / "u1000/", out = Dir / "out/";
    ForceDirectories(out);
    QProcess run;
    run.setProcessEnvironment(UserEnvironment(Env, 1000, home));
    run.setWorkingDirectory(QString::fromStdString(home));
    run.start(WITH_XVFB, QStringList{XVFB_REFUSED, QString::fromStdString(out), "setpriv"} +
                             AsUser(1000, {QString::fromStdString(Dir / "bin/Install")}));
    ASSERT_TRUE(run.waitForFinished(280000));
    const std::string waits = FileExists(out + "waits.txt") ? ReadFileBytes(out + "waits.txt") : "";
    ASSERT_EQ(run.exitCode(), 0) << waits << ReadFileBytes(out + "program.log")
                                 << run.readAllStandardError().toStdString();
    // The page and the bar beside Next, pixel for pixel.
    EXPECT_EQ(ReadFileBytes(out + "differ.txt").substr(0, 4), "0\n0\n")
        << ReadFileBytes(out + "differ.txt");
}
