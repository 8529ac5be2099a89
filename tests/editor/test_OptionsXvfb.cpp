// The options screen saved unchanged in the editor program on a real X server, with the tales
// kept in the documents as the installation writes them, then a tale saved: by a pupil who may
// not write the settings file (a uid with no account, through setpriv, when the test runs as
// root) and by the teacher who may. The tale lands in the documents' tale folder, no folder is
// named after a variable, and the pupil is told in the interface's language why the options
// were not kept. Skipped without the X tools.
#include "frmTale.h"

#include "OffscreenCopy.h"
#include "TaleWindowFixture.h"
#include "TestUtil.h"
#include "pngSButton.h"

#include "CodePage.h"
#include "Files.h"
#include "IniFiles.h"
#include "Registry.h"
#include "xTale.h"

#include <QApplication>
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {
// Every file and folder below Root whose name holds a "%".
std::string PerCentNames(const std::string& root) {
    std::string r;
    for (const auto& e : fs::recursive_directory_iterator(root))
        if (e.path().filename().string().find('%') != std::string::npos)
            r += e.path().string() + " ";
    return r;
}

struct TCase {
    const char* Name;
    bool Pupil;        // may not write the settings file
    const char* Tales; // the settings value of the tale folder, as the installation writes it
    const char* Sounds;
};

void PrintTo(const TCase& c, std::ostream* os) {
    *os << c.Name;
}

class OptionsOnX : public ::testing::TestWithParam<TCase> {};

TEST_P(OptionsOnX, TheOptionsSavedUnchangedThenATaleSavedInTheDocumentsFolder) {
    for (const char* tool : {"Xvfb", "xdotool", "import", "setpriv"})
        if (!Have(tool)) GTEST_SKIP() << tool << " is not installed: the X server test is skipped";
    const TCase& c = GetParam();
    // A pupil is another uid when the test is root; otherwise the test's own user, whose
    // system folder is made read-only.
    const bool root = ::geteuid() == 0;
    const unsigned uid = c.Pupil && root ? 1000 : ::geteuid();

    // The program folder, and apart from it the documents and the user's home.
    TTempDir dir, places;
    for (const TTempDir* d : {&dir, &places})
        ::chmod(d->Path().c_str(), 0755);
    const std::string program = dir.Path();
    WriteProgramFolder(program, FixtureLanguages(), false);
    // The installation's language files, with every text of the program.
    for (const char* lng : {"VimbraTale_ENG.lng", "VimbraTale_HUN.lng"})
        ASSERT_TRUE(CopyFile(std::string(VIMBRA_PROGRAM_FOLDER) + "system/" + lng,
                             program + "system/" + lng, false));
    const std::string ini = program + "system/vimbratale.ini";
    // As the installation writes it: the pictures in the program folder, the documents apart.
    WriteFileBytes(ini, "[GENERAL]\r\nLANGUAGE=HUN\r\npathBACKGROUND=" + program +
                            "Background\r\npathFIGURE=" + program + "Figure\r\npathSOUND=" +
                            c.Sounds + "\r\npathTALE=" + c.Tales + "\r\nAdvanced=0\r\n");
    const std::string iniBefore = ReadFileBytes(ini);
    const std::string exe = program + "VimbraTale";
    ASSERT_TRUE(CopyFile(VIMBRA_EDITOR_EXE, exe, false));
    ::chmod(exe.c_str(), 0755);

    // The shared documents as the installation leaves them: tale and sound folders every
    // user may write in, each keeping their own files.
    const std::string common = places / "common/";
    for (const char* f : {"Vimbra/tale", "Vimbra/sound"}) {
        ForceDirectories(common + f);
        ::chmod((common + f).c_str(), 01777);
    }
    const std::string home = places / "home/";
    for (const char* f : {"tmp", "run", "out"})
        ForceDirectories(home + f);
    ::chmod((home + "run").c_str(), 0700);
    const std::string out = home + "out";
    if (root) {
        ASSERT_EQ(RunCommand("chown -R " + std::to_string(uid) + ":" + std::to_string(uid) + " '" +
                             home + "'"),
                  0);
    }
    if (c.Pupil && !root) ::chmod((program + "system").c_str(), 0555);
    const std::string documents = std::string(c.Tales).find("PERSONAL") != std::string::npos
                                      ? home + "Documents/Vimbra/"
                                      : common + "Vimbra/";
    const std::string tale = documents + "tale/mese.tale";

    // Where the driver clicks, and the texts it looks for: the same window, offscreen.
    QPoint config, store, next, save;
    std::string errorCaption, titleCaption, refused, reason;
    ASSERT_NO_FATAL_FAILURE(OnACopyOf(dir, [&](TFormTale& form) {
        form.show();
        QApplication::processEvents();
        auto centre = [&form](QWidget* w) { return w->mapTo(&form, w->rect().center()); };
        config = centre(form.btnGoConfig);
        next = centre(form.btnNext);
        form.ChgPage("CONFIG");
        QApplication::processEvents();
        store = centre(form.btnStoreOptions);
        form.ChgPage("WORK");
        form.setWindowState(Qt::WindowNoState);
        form.resize(660, 530);
        QApplication::processEvents();
        save = centre(form.btnSave);
        LoadLangFile("HUN");
        errorCaption = CpToUtf8(GetLangText("101", "Error"));
        titleCaption = CpToUtf8(GetLangText("204", "Saving tale"));
        refused = GetLangText("403a", "");
        refused = refused.substr(0, refused.find('\r'));
        // The settings file is the administrator's: the pupil may not replace it.
        reason = GetLangText("534c", "The file belongs to another user");
    }));
    ASSERT_FALSE(refused.empty());

    const std::string editor = places / "editor.sh";
    const std::string id = std::to_string(uid);
    WriteFileBytes(editor,
                   "#!/bin/sh\nexec " +
                       (root ? "setpriv --reuid=" + id + " --regid=" + id + " --clear-groups "
                             : std::string()) +
                       "env HOME='" + home + "' XDG_CONFIG_HOME='" + home +
                       ".config' XDG_DATA_HOME='" + home + ".local/share' VIMBRA_REGISTRY_DIR='" +
                       home + "registry' XDG_RUNTIME_DIR='" + home + "run' TMPDIR='" + home +
                       "tmp' VIMBRA_COMMON_DOCUMENTS='" + common + "' VIMBRA_ALSA_DEVICE=null '" +
                       exe + "' '/LOG=" + out + "/run.log' \"$@\"\n");
    ::chmod(editor.c_str(), 0755);
    std::ostringstream command;
    command << WITH_XVFB " " XVFB_OPTIONS_SCRIPT " '" << editor << "' '" << out << "' "
            << config.x() << " " << config.y() << " " << store.x() << " " << store.y() << " "
            << next.x() << " " << next.y() << " " << save.x() << " " << save.y() << " '"
            << errorCaption << "' '" << titleCaption << "' '" << tale << "'";
    const int rc = RunCommand(command.str());
    if (c.Pupil && !root) ::chmod((program + "system").c_str(), 0755);
    ASSERT_EQ(rc, 0) << "driver exit " << rc
                     << "; editor output: " << ReadFileBytes(out + "/editor.log")
                     << ReadFileBytes(out + "/run.log") << DriverWaits(out);

    // The tale is in the documents' tale folder, the user's own; nothing anywhere is named
    // after a variable.
    struct stat st {};
    ASSERT_EQ(::stat(tale.c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, uid);
    EXPECT_EQ(PerCentNames(dir.Path()) + PerCentNames(places.Path()), "");

    const std::string log = ReadFileBytes(out + "/run.log");
    if (c.Pupil) {
        // One box, the settings file's, in Hungarian, in lines that keep it narrow.
        std::istringstream box(ReadFileBytes(out + "/box.txt"));
        int x = 0, y = 0, w = 0, h = 0;
        ASSERT_TRUE(box >> x >> y >> w >> h) << log;
        EXPECT_LT(w, 700);
        EXPECT_NE(log.find("Options not saved: " + refused), std::string::npos) << log;
        EXPECT_NE(log.find("\r" + ini + "\r" + reason + ".\r"), std::string::npos) << log;
        EXPECT_EQ(ReadFileBytes(ini), iniBefore);
    } else {
        // No box at all; the file keeps the variables as written.
        EXPECT_FALSE(FileExists(out + "/box.txt")) << log;
        TIniFile settings(ini);
        EXPECT_EQ(settings.ReadString("GENERAL", "pathTALE", ""), std::string(c.Tales) + "\\");
        EXPECT_EQ(settings.ReadString("GENERAL", "pathSOUND", ""), std::string(c.Sounds) + "\\");
    }
}

INSTANTIATE_TEST_SUITE_P(
    Documents, OptionsOnX,
    ::testing::Values(
        TCase{"PupilShared", true, "%COMMON_DOCUMENTS%\\tale", "%COMMON_DOCUMENTS%\\sound"},
        TCase{"PupilPersonal", true, "%PERSONAL%\\tale", "%PERSONAL%\\sound"},
        TCase{"TeacherShared", false, "%COMMON_DOCUMENTS%\\tale", "%COMMON_DOCUMENTS%\\sound"}),
    [](const ::testing::TestParamInfo<TCase>& info) { return std::string(info.param.Name); });

} // namespace
