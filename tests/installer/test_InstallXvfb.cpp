// The product's installer in a real window on an X server, driven with xdotool, with a fresh
// HOME and desktop folders: installed page by page into a private root, the installed editor
// started from there; runs aborted while the script compiles and while files are copied leave
// the target, the registry store and the data folders as they were; an abort once the
// finishing sequence has begun is refused and the installation is whole. Skipped without the
// X tools, and when not run as root (the wizard installs only for an administrator).
#include "TestUtil.h"

#include "Files.h"
#include "GeneralH.h"
#include "IniFiles.h"
#include "System.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {
std::map<std::string, std::string> Snapshot(const std::vector<std::string>& roots) {
    std::map<std::string, std::string> r;
    for (const std::string& root : roots) {
        if (!fs::exists(root)) {
            r[root] = "<absent>";
            continue;
        }
        for (const auto& e : fs::recursive_directory_iterator(root)) {
            const std::string p = e.path().string();
            if (e.is_directory()) {
                r[p] = "<folder>";
            } else {
                std::string text = ReadFileBytes(p);
                // The registry store may keep a blank line where a key was removed again.
                if (p.find("/registry/") != std::string::npos) {
                    std::string lines;
                    for (size_t s = 0, n; s < text.size(); s = n + 1) {
                        n = text.find('\n', s);
                        if (n == std::string::npos) n = text.size();
                        const std::string line = text.substr(s, n - s);
                        if (line != "\r" && !line.empty()) lines += line + "\n";
                    }
                    text = lines;
                }
                r[p] = std::to_string(int(fs::status(p).permissions())) + ":" +
                       std::to_string(text.size()) + ":" + std::to_string(std::hash<std::string>{}(text));
            }
        }
    }
    return r;
}

int Drive(const std::string& exe, const std::string& target, const std::string& out,
          const char* mode) {
    return RunCommand(WITH_XVFB " " XVFB_INSTALL " '" + exe + "' '" + target + "' '" + out + "' " +
                      mode);
}
} // namespace

// A fresh user's HOME and desktop folders in the test's own folder.
class InstallXvfb : public ::testing::Test {
protected:
    void SetUp() override {
        for (const char* tool : {"Xvfb", "xdotool", "import"})
            if (!Have(tool)) GTEST_SKIP() << tool << " is not installed: the X server test is skipped";
        if (::geteuid() != 0) GTEST_SKIP() << "the wizard installs only for root";
        for (const auto& [name, value] :
             std::vector<std::pair<std::string, std::string>>{{"HOME", dir / "home"},
                                                              {"XDG_DATA_HOME", dir / "home/.local/share"},
                                                              {"XDG_CONFIG_HOME", dir / "home/.config"},
                                                              {"XDG_DATA_DIRS", dir / "xdg"}}) {
            const char* v = std::getenv(name.c_str());
            saved.emplace_back(name, v ? std::optional<std::string>(v) : std::nullopt);
            setenv(name.c_str(), value.c_str(), 1);
        }
        ForceDirectories(dir / "home");
    }
    void TearDown() override {
        for (const auto& [name, value] : saved) {
            if (value) setenv(name.c_str(), value->c_str(), 1);
            else unsetenv(name.c_str());
        }
    }
    TTempDir dir;
    std::vector<std::pair<std::string, std::optional<std::string>>> saved;
};

TEST_F(InstallXvfb, InstalledPageByPageAndTheInstalledEditorStarts) {
    const std::string target = dir / "root";
    ForceDirectories(target + "/Vimbra");
    ASSERT_EQ(Drive(VIMBRA_PRODUCT_INSTALLER, target, dir.Path(), "install"), 0)
        << ReadFileBytes(dir / "install.log") << DriverWaits(dir.Path());
    const std::string program = target + "/Vimbra/";
    EXPECT_TRUE(FileExists(program + "VimbraTale"));
    EXPECT_TRUE(FileExists(program + "figure/cat.png"));
    EXPECT_TRUE(FileExists(program + "system/VimbraTale.ini"));
    EXPECT_TRUE(FileExists(dir / "ready.png"));
    const std::string menu = ReadFileBytes(ApplicationsFolder() + "Vimbra Tale.desktop");
    EXPECT_NE(menu.find("Exec=" + program + "VimbraTale"), std::string::npos) << menu;

    // The installed editor on its demo content.
    ASSERT_EQ(Drive(program + "VimbraTale", "-", dir.Path(), "editor"), 0)
        << DriverWaits(dir.Path());
    EXPECT_GT(fs::file_size(dir / "editor.png"), 1000u);
}

// A first installation, without the window, whose registry values, menu entry, file type and
// default application a second one into another folder overwrites; aborted while it compiles
// or while it copies, the second brings them all back.
class InstallXvfbAborted : public InstallXvfb, public ::testing::WithParamInterface<const char*> {};

TEST_P(InstallXvfbAborted, LeavesTheTargetTheStoreAndTheDataFoldersAsTheyWere) {
    const std::string target = dir / "root";
    ASSERT_EQ(RunCommand("'" VIMBRA_PRODUCT_INSTALLER "' '" + target + "' >/dev/null 2>&1"), 0);
    const std::string second = dir / "second";
    ForceDirectories(second + "/Vimbra");
    const std::vector<std::string> watched = {target, second, std::getenv("VIMBRA_REGISTRY_DIR"),
                                              dir / "xdg", dir / "home"};
    const char* mode = GetParam();
    const auto before = Snapshot(watched);
    ASSERT_EQ(Drive(VIMBRA_PRODUCT_INSTALLER, second, dir.Path(), mode), 0)
        << mode << "\n" << ReadFileBytes(dir / (std::string(mode) + ".log"))
        << DriverWaits(dir.Path());
    const auto after = Snapshot(watched);
    for (const auto& [path, state] : before) {
        const auto it = after.find(path);
        EXPECT_TRUE(it != after.end() && it->second == state) << mode << ": " << path << " changed";
    }
    for (const auto& [path, state] : after) EXPECT_TRUE(before.count(path)) << mode << ": " << path << " is new";
}

INSTANTIATE_TEST_SUITE_P(WhileCompilingAndWhileCopying, InstallXvfbAborted,
                         ::testing::Values("abort-compile", "abort"));

// Abort once the settings file is written: the finishing sequence goes on to READY.
TEST_F(InstallXvfb, AnAbortDuringTheFinishingSequenceIsRefusedAndTheInstallationIsWhole) {
    const std::string second = dir / "second";
    ForceDirectories(second + "/Vimbra");
    ASSERT_EQ(Drive(VIMBRA_PRODUCT_INSTALLER, second, dir.Path(), "abort-finish"), 0)
        << ReadFileBytes(dir / "abort-finish.log") << DriverWaits(dir.Path());
    for (const char* f : {"VimbraTale", "system/VimbraTale.ini", "system/Vimbra.ins", "figure/cat.png"})
        EXPECT_TRUE(FileExists(second + "/Vimbra/" + f)) << f;
}

namespace {
// The entries below Roots whose names begin with a dot, with their owners.
std::map<std::string, unsigned> HiddenNames(const std::vector<std::string>& roots) {
    std::map<std::string, unsigned> r;
    for (const std::string& root : roots)
        for (const auto& e : fs::recursive_directory_iterator(root))
            if (e.path().filename().string()[0] == '.') {
                struct stat st {};
                ::lstat(e.path().c_str(), &st);
                r[e.path().string()] = st.st_uid;
            }
    return r;
}
} // namespace

// A school's reinstall. Root installs through the wizard with the tales and sounds in the shared
// documents; the administrator switches rights off and fixes the start-up language; the teacher
// takes a demo sound away, and a pupil saves a tale and keeps a folder under that sound's name.
// A reinstall without the window that is killed leaves hidden names behind; the next one,
// without the window and in Hungarian, and one more through the wizard (whose page keeps the
// installed choice) keep the shared folders and the rights, leave the pupil's tale and folder as
// they are, name the demo sound left out, and leave none of root's hidden names.
TEST_F(InstallXvfb, AReinstallKeepsTheSchoolsChoicesAndThePupilsFolders) {
    if (!Have("setpriv")) GTEST_SKIP() << "setpriv is not installed";
    ::chmod(dir.Path().c_str(), 0755);
    const char* common = std::getenv("VIMBRA_COMMON_DOCUMENTS");
    saved.emplace_back("VIMBRA_COMMON_DOCUMENTS", common ? std::optional<std::string>(common) : std::nullopt);
    setenv("VIMBRA_COMMON_DOCUMENTS", (dir / "common").c_str(), 1);
    const std::string target = dir / "root";
    ForceDirectories(target + "/Vimbra");
    ASSERT_EQ(Drive(VIMBRA_PRODUCT_INSTALLER, target, dir.Path(), "install shared"), 0)
        << ReadFileBytes(dir / "install.log") << DriverWaits(dir.Path());
    const std::string program = target + "/Vimbra/", shared = dir / "common/Vimbra/";
    const std::string settings = program + "system/VimbraTale.ini";
    const std::map<std::string, std::string> school = {
        {"pathTALE", "%COMMON_DOCUMENTS%\\tale"}, {"pathSOUND", "%COMMON_DOCUMENTS%\\sound"},
        {"Web", "0"}, {"AutoPlay", "1"}, {"Record", "0"}, {"Print", "0"}, {"LANGUAGE", "HUN"},
        {"TOPIC", "Animals"}};
    {
        TIniFile ini(settings);
        ASSERT_EQ(ini.ReadString("GENERAL", "pathTALE", ""), school.at("pathTALE"));
        for (const char* key : {"Web", "AutoPlay", "Record", "Print", "LANGUAGE", "TOPIC"})
            ini.WriteString("GENERAL", key, school.at(key)); // as the options screen saves them
    }
    ASSERT_TRUE(DeleteFile(shared + "sound/sun.mp3"));
    ASSERT_EQ(RunCommand("setpriv --reuid=1000 --regid=1000 --clear-groups sh -c \"echo tale >'" +
                         shared + "tale/pupil.tale' && mkdir '" + shared + "sound/sun.mp3' && echo mine >'" +
                         shared + "sound/sun.mp3/mine.mp3' && echo own >'" + shared +
                         "sound/.cat.mp3.old-abcd1234'\""),
              0);
    const auto pupilsOwn = [&] {
        EXPECT_EQ(ReadFileBytes(shared + "tale/pupil.tale"), "tale\n");
        EXPECT_EQ(ReadFileBytes(shared + "sound/sun.mp3/mine.mp3"), "mine\n");
        struct stat st {};
        EXPECT_EQ(::lstat((shared + "sound/sun.mp3").c_str(), &st), 0);
        EXPECT_TRUE(S_ISDIR(st.st_mode));
        EXPECT_EQ(st.st_uid, 1000u);
    };
    const auto keptAll = [&](const char* when) {
        SCOPED_TRACE(when);
        TIniFile ini(settings);
        for (const auto& [key, value] : school) EXPECT_EQ(ini.ReadString("GENERAL", key, "?"), value) << key;
        pupilsOwn();
        EXPECT_TRUE(FileExists(shared + "sound/cat.mp3"));
        EXPECT_FALSE(fs::exists(program + "sound")); // the demo sounds stay with the tales
        // Of the hidden names only the pupil's is left.
        EXPECT_EQ(HiddenNames({program, shared}),
                  (std::map<std::string, unsigned>{{shared + "sound/.cat.mp3.old-abcd1234", 1000u}}));
    };

    // Killed once it has put the first files aside.
    const std::string command = "exec '" VIMBRA_PRODUCT_INSTALLER "' '" + target + "' >/dev/null 2>&1";
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    bool aside = false;
    for (int i = 0; i < 6000 && !aside; ++i) {
        for (const auto& [path, owner] : HiddenNames({program}))
            aside = aside || path.find(".old-") != std::string::npos;
        if (!aside) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    ASSERT_TRUE(aside) << "the installation put nothing aside";
    int left = 0;
    for (const auto& [path, owner] : HiddenNames({program, shared})) left += owner == 0;
    EXPECT_GT(left, 0) << "the killed run left nothing to remove";

    std::string out;
    ASSERT_EQ(RunCommand("'" VIMBRA_PRODUCT_INSTALLER "' --language HUN '" + target + "' 2>&1", &out), 0) << out;
    EXPECT_NE(out.find("Ezek a f\xC3\xA1jlok kimaradtak: a hely\xC3\xBCk\xC3\xB6n egy felhaszn\xC3\xA1l\xC3\xB3 "
                       "mapp\xC3\xA1ja \xC3\xA1ll, \xC3\xA9s az v\xC3\xA1ltozatlan marad:\n" +
                       shared + "sound/sun.mp3\n"),
              std::string::npos)
        << out;
    keptAll("without the window");

    // Through the wizard, whose "Tales and sounds" page is left as it opens.
    ASSERT_EQ(Drive(VIMBRA_PRODUCT_INSTALLER, target, dir.Path(), "install"), 0)
        << ReadFileBytes(dir / "install.log") << DriverWaits(dir.Path());
    keptAll("through the wizard");
}
