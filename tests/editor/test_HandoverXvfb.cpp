// The editor program on an X server with a window manager, and second starts handing tales
// over to it while the user is busy in it: during a long read, with the recording dialog open,
// with the save question of "New tale" open, with the title box of Save open and on the
// options screen, during a save, and on the options screen when the window is closed. Each start
// ends at once, and each tale opens only once the user has finished, with the user's own tale
// kept.
#include "frmTale.h"

#include "OffscreenCopy.h"
#include "SoundCheck.h"
#include "SoundTestUtil.h"
#include "TaleWindowFixture.h"
#include "TestUtil.h"
#include "pngSButton.h"

#include "Files.h"
#include "xTale.h"

#include <QApplication>
#include <QPlainTextEdit>
#include <gtest/gtest.h>

#include <sstream>
#include <sys/stat.h>

TEST(HandoverOnX, HandedOverTalesWaitForTheReadTheRecorderTheQuestionTheTitleBoxAndTheOptions) {
    for (const char* tool : {"Xvfb", "xdotool", "import", "openbox", "xprop", "xwininfo"})
        if (!Have(tool)) GTEST_SKIP() << tool << " is not installed: the X server test is skipped";
    InstallCaptureFeed();
    FeedCapture(std::vector<int16_t>(30 * 44100, 2000));
    setenv("VIMBRA_ALSA_DEVICE", "null", 1);

    TTempDir dir;
    WriteProgramFolder(dir.Path(), FixtureLanguages(), true);
    const std::string exe = dir / "VimbraTale";
    ASSERT_TRUE(CopyFile(VIMBRA_EDITOR_EXE, exe, false));
    chmod(exe.c_str(), 0755);
    const std::string tales = dir / "work/tale/";
    ASSERT_TRUE(ForceDirectories(tales));
    const std::string first = tales + "first.tale", read = tales + "read.tale",
                      record = tales + "record.tale", fresh = tales + "new.tale",
                      title = tales + "title.tale", options = tales + "options.tale",
                      saved = tales + "mine.tale", onSave = tales + "save.tale",
                      onClose = tales + "close.tale", onQuit = tales + "quit.tale";
    {
        TUseProgramFolder use(dir.Path());
        TxTale tale;
        for (const std::string& t : {first, record, fresh, title, options, onSave, onClose, onQuit})
            ASSERT_NO_THROW(tale.SaveToFile(t));
        // The tale the recording dialog is opened on has a page sound, so that its delete
        // button can be pressed.
        tale.NewTale();
        tale.FPage = tale.FPages->Add(1);
        tale.FPage->SoundName = "s1";
        tale.StorePage();
        WriteAll(TempFolder + "s1.mp3", MakeMp3(44100, 1, 0.3));
        ASSERT_NO_THROW(tale.SaveToFile(read));
        ASSERT_TRUE(tale.LoadFromFile(read));
        ASSERT_EQ(tale.PageCount(), 1);
        ASSERT_EQ(tale.FPages->Get(0)->SoundName, "s1");
    }

    // Where the controls are: the same window built here, offscreen, on a copy of the folder,
    // at two heights; the driver takes the height the window manager gives it.
    std::vector<std::string> points(9);
    for (const int height : {700, 740}) {
        ASSERT_NO_FATAL_FAILURE(OnACopyOf(dir, [&](TFormTale& form) {
            form.show();
            form.ChgPage("WORK");
            form.setWindowState(Qt::WindowNoState);
            form.resize(1024, height);
            QApplication::processEvents();
            auto centre = [&form](QWidget* w) { return w->mapTo(&form, w->rect().center()); };
            std::vector<QPoint> at = {centre(form.btnRecord),
                                      centre(form.ImgSoundPlace),
                                      form.Memo->mapTo(&form, QPoint(20, 20)),
                                      centre(form.btnNewTale),
                                      centre(form.btnSave),
                                      centre(form.btnBack)};
            form.ChgPage("START");
            QApplication::processEvents();
            ASSERT_TRUE(form.btnGoConfig->isVisible());
            at.push_back(centre(form.btnGoConfig));
            form.ChgPage("CONFIG");
            QApplication::processEvents();
            at.push_back(centre(form.btnConfigBack));
            form.ChgPage("START");
            QApplication::processEvents();
            at.push_back(centre(form.btnNext));
            for (size_t i = 0; i < points.size(); ++i)
                points[i] += (height == 700 ? std::to_string(at[i].x()) : std::string()) + "," +
                             std::to_string(at[i].y());
        }));
    }
    ForceDirectories(dir / "out/");
    const std::string log = dir / "out/editor.txt";
    std::ostringstream command;
    command << WITH_XVFB " " << XVFB_HANDOVER_WAITS_SCRIPT << " '" << exe << "' '" << dir / "out"
            << "' '" << log << "' '" << first << "' '" << read << "' '" << record << "' '" << fresh
            << "' '" << title << "' '" << options << "' '" << saved << "' '" << onSave << "' '"
            << onClose << "' '" << onQuit << "'";
    for (const std::string& p : points)
        command << " " << p;
    const int rc = RunCommand(command.str());
    const std::string editorOut = ReadFileBytes(dir / "out/editor.log");
    ASSERT_EQ(rc, 0) << "driver exit " << rc << "; cases: " << ReadFileBytes(dir / "out/cases.txt")
                     << "; editor output: " << editorOut
                     << "; the starts' output: " << ReadFileBytes(dir / "out/senders.log")
                     << "; its log: " << ReadFileBytes(log) << DriverWaits(dir / "out");
    // Every start ended with its tale taken, before the tale was opened; no question came over
    // the recording dialog or the title box, and none was stacked on the user's own.
    EXPECT_EQ(ReadFileBytes(dir / "out/cases.txt"), "read 0 early\n"
                                                    "record 0 early\n"
                                                    "warnings 0\n"
                                                    "new 0 early\n"
                                                    "questions 1\n"
                                                    "after 0\n"
                                                    "title 0 early\n"
                                                    "warnings 0\n"
                                                    "options 0 early\n"
                                                    "warnings 0, opened 0\n"
                                                    "save 0 early\n"
                                                    "close 0 early\n"
                                                    "close: editor runs\n"
                                                    "above: the box stands above the editor\n"
                                                    "above: the start ended with 1\n"
                                                    "quit 0 early\n"
                                                    "quit: opened 0, named 1\n")
        << ReadFileBytes(log);
    EXPECT_EQ(editorOut.find("Sanitizer"), std::string::npos) << editorOut;

    // The title typed after the hand-over holds the user's own tale.
    TUseProgramFolder use(dir.Path());
    TxTale tale;
    ASSERT_TRUE(tale.LoadFromFile(saved));
    ASSERT_GE(tale.PageCount(), 1);
    tale.FPage = tale.FPages->Get(0);
    tale.LoadPage();
    EXPECT_NE(tale.FText.find("the user's own tale"), std::string::npos) << tale.FText;
    unsetenv("VIMBRA_ALSA_DEVICE");
}
