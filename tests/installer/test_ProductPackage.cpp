// The product's own installer as the build assembles it: installed without the wizard's window
// into a private root, then the installed editor started on its installed program folder.
#include "TestUtil.h"

#include "Files.h"
#include "GeneralH.h"
#include "IniFiles.h"
#include "Registry.h"
#include "F_Collect_Std.h"
#include "System.h"

#include <QProcess>
#include <QStringList>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include <unistd.h>

namespace fs = std::filesystem;

TEST(ProductPackage, InstallsAndTheInstalledEditorFindsItsSettingsLanguagesAndContent) {
    TTempDir dir;
    // Run as root, the menu entry goes to the system's applications folder: here a private one.
    setenv("XDG_DATA_DIRS", (dir / "xdg").c_str(), 1);
    QProcess install;
    install.start(VIMBRA_PRODUCT_INSTALLER, {QString::fromStdString(dir / "root")});
    ASSERT_TRUE(install.waitForFinished(120000));
    const std::string out = install.readAllStandardOutput().toStdString();
    ASSERT_EQ(install.exitCode(), 0) << out << install.readAllStandardError().toStdString();

    const std::string program = dir / "root/Vimbra/";
    EXPECT_TRUE((fs::status(program + "VimbraTale").permissions() & fs::perms::owner_exec) !=
                fs::perms::none);
    for (const char* f : {"system/VimbraTale_ENG.lng", "system/VimbraTale_HUN.lng",
                          "system/Flag_HUN.jpg", "figure/eng.lng", "figure/cat.png",
                          "background/meadow.jpg"})
        EXPECT_TRUE(FileExists(program + f)) << f;
    for (const char* f : {"tale", "sound"}) EXPECT_TRUE(DirectoryExists(program + f)) << f;
    EXPECT_FALSE(DirectoryExists(program + "SETUP")); // the installer's own files stay in it
    TIniFile settings(program + "system/VimbraTale.ini");
    EXPECT_EQ(settings.ReadString("INSTALL", "ROOT", ""), program);
    EXPECT_EQ(settings.ReadString("INSTALL", "LANGUAGE", ""), "ENG");
    EXPECT_EQ(settings.ReadString("GENERAL", "pathFIGURE", ""), "figure");
    EXPECT_TRUE(FileExists(program + "system/Vimbra.ins"));
    const std::string menu = ReadFileBytes(ApplicationsFolder() + "Vimbra Tale.desktop");
    EXPECT_NE(menu.find("Exec=\"" + program + "VimbraTale\""), std::string::npos) << menu;
    TRegistry classes(HKEY_CLASSES_ROOT);
    ASSERT_TRUE(classes.OpenKey(".tale", false));
    EXPECT_EQ(classes.ReadString(""), "VIMBRA_TALE");
    TRegistry machine(HKEY_LOCAL_MACHINE);
    ASSERT_TRUE(machine.OpenKey("Software\\Vimbra\\VimbraTale\\2.0", false));
    EXPECT_EQ(machine.ReadInteger("PackageVersion"), 200);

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
    for (int i = 0; i < 600 && !FileExists(cached) && editor.state() == QProcess::Running; ++i)
        editor.waitForFinished(100);
    const bool shown = FileExists(cached);
    const bool running = editor.state() == QProcess::Running;
    editor.kill();
    editor.waitForFinished(10000);
    EXPECT_TRUE(running) << "the editor closed: " << editor.readAllStandardError().toStdString();
    EXPECT_TRUE(shown);
    const std::string log = ReadFileBytes(dir / "editor.log");
    EXPECT_NE(log.find("Loading flag:\"" + program + "system/Flag_ENG.jpg\""), std::string::npos) << log;
    EXPECT_NE(log.find("Loading flag:\"" + program + "system/Flag_HUN.jpg\""), std::string::npos) << log;
    EXPECT_NE(log.find("ChgPage:WORK"), std::string::npos) << log;
    DeleteFolder(work);
    unsetenv("XDG_DATA_DIRS");
}
