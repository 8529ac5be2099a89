// Installed once for a whole school: root installs the product's package with each of the three
// document choices (without the window, and through the wizard driven with xdotool for its
// choices); an ordinary user starts the installed editor on an X server, records a page sound
// and saves a tale in the folder the editor starts with, and a third user opens that tale. What
// the installation put in the sound folder reaches every user, and no program, language or
// settings file becomes theirs to change. The users are uids that need no account
// (setpriv). Skipped without the X tools, and when not run as root.
#include "OffscreenCopy.h"
#include "SoundCheck.h"
#include "SoundTestUtil.h"
#include "TestUtil.h"

#include "Files.h"
#include "Registry.h"
#include "frmTale.h"
#include "pngSButton.h"

#include <QApplication>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <sstream>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {
struct stat StatOf(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) st.st_mode = 0;
    return st;
}

// The start of a command line that runs a program as the user Uid, who has no account, with
// the HOME, configuration, registry store and runtime folder of Home.
std::string AsUser(unsigned uid, const std::string& home) {
    const std::string id = std::to_string(uid);
    return "setpriv --reuid=" + id + " --regid=" + id + " --clear-groups env HOME='" + home +
           "' XDG_CONFIG_HOME='" + home + ".config' XDG_DATA_HOME='" + home +
           ".local/share' VIMBRA_REGISTRY_DIR='" + home + "registry' XDG_RUNTIME_DIR='" + home +
           "run' ";
}

// A HOME of the user Uid's own, whose editor speaks English.
void MakeHome(unsigned uid, const std::string& home) {
    ForceDirectories(home + "tmp");
    ForceDirectories(home + "run");
    ::chmod((home + "run").c_str(), 0700);
    const char* saved = std::getenv("VIMBRA_REGISTRY_DIR");
    const std::string before = saved ? saved : "";
    setenv("VIMBRA_REGISTRY_DIR", (home + "registry").c_str(), 1);
    {
        TRegistry user(HKEY_CURRENT_USER);
        ASSERT_TRUE(user.OpenKey("\\Software\\Vimbra\\VimbraTale\\2.x", true));
        user.WriteString("Language", "ENG");
    }
    setenv("VIMBRA_REGISTRY_DIR", before.c_str(), 1);
    const std::string id = std::to_string(uid);
    ASSERT_EQ(RunCommand("chown -R " + id + ":" + id + " '" + home + "'"), 0);
}
} // namespace

class InstallForAll : public ::testing::TestWithParam<const char*> {
  protected:
    void SetUp() override {
        for (const char* tool : {"Xvfb", "xdotool", "import", "setpriv"})
            if (!Have(tool))
                GTEST_SKIP() << tool << " is not installed: the X server test is skipped";
        if (::geteuid() != 0) GTEST_SKIP() << "an installation for every user is made by root";
        // Root's own HOME and the system's places in the test's folder, which every user reaches.
        ::chmod(dir.Path().c_str(), 0755);
        for (const auto& [name, value] : std::vector<std::pair<std::string, std::string>>{
                 {"HOME", dir / "roothome"},
                 {"XDG_DATA_HOME", dir / "roothome/.local/share"},
                 {"XDG_CONFIG_HOME", dir / "roothome/.config"},
                 {"XDG_DATA_DIRS", dir / "xdg"},
                 {"VIMBRA_REGISTRY_DIR", dir / "registry"},
                 {"VIMBRA_COMMON_DOCUMENTS", dir / "common"}}) {
            const char* v = std::getenv(name.c_str());
            saved.emplace_back(name, v ? std::optional<std::string>(v) : std::nullopt);
            setenv(name.c_str(), value.c_str(), 1);
        }
        ForceDirectories(dir / "roothome");
    }
    void TearDown() override {
        for (const auto& [name, value] : saved) {
            if (value)
                setenv(name.c_str(), value->c_str(), 1);
            else
                unsetenv(name.c_str());
        }
    }
    TTempDir dir;
    std::vector<std::pair<std::string, std::optional<std::string>>> saved;
};

TEST_P(InstallForAll, AUserSavesATaleWithARecordedSoundAndAnotherOpensIt) {
    const std::string docs = GetParam();
    const std::string target = dir / "root";
    ForceDirectories(dir / "out/tmp");
    ::chmod((dir / "out").c_str(), 0755);
    ::chmod((dir / "out/tmp").c_str(), 01777);
    if (docs == "program") {
        ASSERT_EQ(RunCommand("'" VIMBRA_PRODUCT_INSTALLER "' '" + target + "' >'" +
                             (dir / "out/install.log") + "' 2>&1"),
                  0)
            << ReadFileBytes(dir / "out/install.log");
    } else {
        ForceDirectories(target + "/Vimbra");
        ASSERT_EQ(RunCommand(WITH_XVFB " " XVFB_INSTALL " '" VIMBRA_PRODUCT_INSTALLER "' '" +
                             target + "' '" + (dir / "out") + "' install " + docs),
                  0)
            << ReadFileBytes(dir / "out/install.log") << DriverWaits(dir / "out");
    }
    const std::string program = target + "/Vimbra/";
    const std::string first = dir / "u1000/", third = dir / "u1001/";
    ASSERT_NO_FATAL_FAILURE(MakeHome(1000, first));
    ASSERT_NO_FATAL_FAILURE(MakeHome(1001, third));
    const std::string shared = docs == "program"  ? program
                               : docs == "shared" ? dir / "common/Vimbra/"
                                                  : "";
    const std::string own = first + "Documents/Vimbra/";
    const std::string tale = (shared.empty() ? own : shared) + "tale/spoken.tale";

    // The users may change none of the program's files, and the shared folders keep each
    // user's files for that user.
    for (const char* f : {"", "VimbraTale", "system", "system/VimbraTale.ini",
                          "system/VimbraTale_ENG.lng", "figure/cat.png"})
        EXPECT_EQ(StatOf(program + f).st_mode & 022, 0u) << f;
    if (!shared.empty()) {
        for (const char* f : {"tale", "sound"})
            EXPECT_EQ(StatOf(shared + f).st_mode & 07777, 01777u) << shared << f;
    } else {
        // Nothing lands in the documents of the administrator who installed.
        EXPECT_FALSE(fs::exists(dir / "roothome/Documents/Vimbra"));
    }

    // The first user's editor records through the fed device, which writes to a sink that
    // user may write, of this test's own.
    const std::string sink = dir / "out/capture.sink";
    WriteFileBytes(sink, "");
    ::chmod(sink.c_str(), 0666);
    // Where the driver clicks: the same window, offscreen.
    InstallCaptureFeed(sink);
    FeedCapture(Tone(44100, 1, 30));
    setenv("VIMBRA_ALSA_DEVICE", "null", 1);
    TTempDir fixture;
    WriteProgramFolder(fixture.Path(), FixtureLanguages(), true);
    QPoint next, record, speaker, save;
    ASSERT_NO_FATAL_FAILURE(OnACopyOf(fixture, [&](TFormTale& form) {
        form.show();
        QApplication::processEvents();
        next = form.btnNext->geometry().center();
        form.ChgPage("WORK");
        form.setWindowState(Qt::WindowNoState);
        form.resize(660, 530);
        QApplication::processEvents();
        auto centre = [&form](QWidget* w) { return w->mapTo(&form, w->rect().center()); };
        record = centre(form.btnRecord);
        speaker = centre(form.ImgSoundPlace);
        save = centre(form.btnSave);
    }));

    // The first user records a page sound and saves the tale under the title "spoken".
    const std::string editor = dir / "as1000.sh";
    WriteFileBytes(editor, "#!/bin/sh\nexec " + AsUser(1000, first) + "'" + program +
                               "VimbraTale' \"$@\"\n");
    ::chmod(editor.c_str(), 0755);
    std::ostringstream command;
    command << WITH_XVFB " " << XVFB_SOUND_SCRIPT << " '" << editor << "' '" << dir / "out"
            << "' " << next.x() << " " << next.y() << " " << record.x() << " " << record.y() << " "
            << speaker.x() << " " << speaker.y() << " " << save.x() << " " << save.y() << " '"
            << tale << "'";
    const int rc = RunCommand(command.str());
    unsetenv("VIMBRA_ALSA_DEVICE");
    ASSERT_EQ(rc, 0) << "driver exit " << rc
                     << "; editor output: " << ReadFileBytes(dir / "out/editor.log")
                     << DriverWaits(dir / "out");
    EXPECT_EQ(StatOf(tale).st_uid, 1000u);
    // The demo sounds are there for the first user to choose, in the folder the editor uses.
    EXPECT_TRUE(FileExists((shared.empty() ? own : shared) + "sound/cat.mp3"));

    // The third user opens it; with documents of their own, they get the demo sounds too.
    const std::string log = third + "open.log";
    const std::string open =
        AsUser(1001, third) + "TMPDIR='" + third + "tmp' QT_QPA_PLATFORM=offscreen '" + program +
        "VimbraTale' '/LOG=" + log + "' '" + tale + "' >/dev/null 2>&1 & echo $!";
    std::string pid;
    ASSERT_EQ(RunCommand(open, &pid), 0);
    bool opened = false;
    for (int i = 0; i < 1500 && !opened; ++i) {
        opened =
            FileExists(log) && ReadFileBytes(log).find("File open result: OK") != std::string::npos;
        if (!opened) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    RunCommand("kill " + pid + " 2>/dev/null");
    EXPECT_TRUE(opened) << (FileExists(log) ? ReadFileBytes(log) : "no log");
    if (shared.empty()) {
        EXPECT_TRUE(FileExists(third + "Documents/Vimbra/sound/cat.mp3"));
    }
}

INSTANTIATE_TEST_SUITE_P(EachDocumentChoice, InstallForAll,
                         ::testing::Values("program", "private", "shared"));
