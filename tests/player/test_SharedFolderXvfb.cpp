// The player program on a real X server, run by one pupil over a tale folder shared by every
// user into which another pupil has put a named pipe and links to devices under tales' names:
// its open dialog and its start on the pipe's name both answer at once. The pupils are uids
// that need no account (setpriv) where root runs the test.
#include "Files.h"
#include "SharedFolder.h"
#include "TestUtil.h"
#include "xTale.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

TEST(PlayerOnX, WhatIsNotAFileInTheSharedTaleFolderHoldsNothing) {
    for (const char* tool : {"Xvfb", "xdotool", "import", "convert", "setpriv", "timeout"})
        if (!Have(tool)) GTEST_SKIP() << tool << " is not installed: the X server test is skipped";
    TTempDir dir;
    ASSERT_EQ(::chmod(dir.Path().c_str(), 0755), 0);
    const std::string prog = dir / "prog/", tales = prog + "work/tale/";
    ForceDirectories(prog + "system/");
    WriteFileBytes(prog + "system/vimbratale.ini",
                   "[GENERAL]\r\nLanguage=ENG\r\npathBackground=work/background/\r\n"
                   "pathFigure=work/figure/\r\nPathSound=work/sound/\r\npathTale=work/tale/\r\n");
    ASSERT_TRUE(CopyFile(std::string(VIMBRA_PROGRAM_FOLDER) + "system/VimbraTale_ENG.lng",
                         prog + "system/VimbraTale_ENG.lng", false));
    ASSERT_TRUE(CopyFile(VIMBRA_PLAYER_EXE, prog + "VimbraTaleTeller", false));
    ASSERT_EQ(::chmod((prog + "VimbraTaleTeller").c_str(), 0755), 0);
    PlantNonFiles(tales, {"Pipe.tale", "Zero.tale", "Tty.tale"});
    {
        const std::string saved = TempFolder;
        TempFolder = dir / "work/";
        ForceDirectories(TempFolder);
        TxTale tale;
        tale.SaveToFile(tales + "Good.tale");
        TempFolder = saved;
    }
    GiveToPlanter(tales + "Good.tale");
    const std::string home = dir / "home/", out = dir / "out/";
    for (const std::string& f : {home + "tmp", home + "run", out})
        ForceDirectories(f);
    ASSERT_EQ(RunCommand("chmod -R a+rX '" + dir.Path() + "' && chmod 1777 '" + tales +
                         "' && chmod 0700 '" + home + "run'"),
              0);
    std::string asUser;
    if (::geteuid() == 0) {
        const std::string id = std::to_string(LookingUser);
        ASSERT_EQ(RunCommand("chown -R " + id + ":" + id + " '" + home + "' '" + out + "'"), 0);
        asUser = "setpriv --reuid=" + id + " --regid=" + id + " --clear-groups ";
    }
    asUser += "env HOME=" + home + " TMPDIR=" + home + "tmp XDG_RUNTIME_DIR=" + home +
              "run XDG_CONFIG_HOME=" + home + ".config XDG_DATA_HOME=" + home +
              ".local/share VIMBRA_REGISTRY_DIR=" + home + "registry VIMBRA_ALSA_DEVICE=null";
    // A hang ends the run in time, and fails the test.
    const int rc = RunCommand("AS_USER='" + asUser + "' timeout -k 10 600 " WITH_XVFB " " +
                              std::string(XVFB_SHARED_SCRIPT) + " '" + prog +
                              "VimbraTaleTeller' '" + tales + "Pipe.tale' '" + out + "' 2>&1");
    auto log = [&](const char* name) {
        return FileExists(out + name) ? ReadFileBytes(out + name) : std::string();
    };
    EXPECT_EQ(rc, 0) << "driver exit " << rc << "; player output: " << log("open.log")
                     << log("pipe.log") << DriverWaits(out);
    EXPECT_EQ(Trim(log("open-ended.txt")), "0") << log("open.log");
}
