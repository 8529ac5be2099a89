// The editor program in a real X server with a capture device fed from a file: the page
// speaker clicked with the record tool opens the recorder, two seconds are recorded and kept
// with a double click on the keep button, and the saved tale carries the page's MP3, read back
// without the project's reader.
#include "frmTale.h"

#include "OffscreenCopy.h"
#include "SoundCheck.h"
#include "SoundTestUtil.h"
#include "TaleWindowFixture.h"
#include "TestUtil.h"
#include "pngSButton.h"

#include "Files.h"

#include <QApplication>
#include <gtest/gtest.h>

#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

namespace {
std::string Unhex(const std::string& hex) {
    std::string s;
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
        s += char(std::stoi(hex.substr(i, 2), nullptr, 16));
    return s;
}

} // namespace

TEST(SoundOnX, PageSpeakerRecordsTwoSecondsIntoTheSavedTale) {
    for (const char* tool : {"Xvfb", "xdotool", "import", "python3"})
        if (!Have(tool)) GTEST_SKIP() << tool << " is not installed: the X server test is skipped";
    InstallCaptureFeed();
    FeedCapture(Tone(44100, 1, 30));
    setenv("VIMBRA_ALSA_DEVICE", "null", 1);

    TTempDir dir;
    WriteProgramFolder(dir.Path(), FixtureLanguages(), true);
    const std::string exe = dir / "VimbraTale";
    ASSERT_TRUE(CopyFile(VIMBRA_EDITOR_EXE, exe, false));
    chmod(exe.c_str(), 0755);

    // Where the controls are: the same window built here, offscreen, on a copy of the folder.
    QPoint next, record, speaker, save;
    ASSERT_NO_FATAL_FAILURE(OnACopyOf(dir, [&](TFormTale& form) {
        form.show();
        QApplication::processEvents();
        next = form.btnNext->geometry().center();
        form.ChgPage("WORK");
        // The work screen asks to be maximised; without a window manager the X server keeps
        // the window's size.
        form.setWindowState(Qt::WindowNoState);
        form.resize(660, 530);
        QApplication::processEvents();
        ASSERT_TRUE(CanRecord);
        auto centre = [&form](QWidget* w) { return w->mapTo(&form, w->rect().center()); };
        record = centre(form.btnRecord);
        speaker = centre(form.ImgSoundPlace);
        save = centre(form.btnSave);
    }));
    ForceDirectories(dir / "out/");
    const std::string tale = dir / "work/tale/spoken.tale";
    std::ostringstream command;
    command << WITH_XVFB " " << XVFB_SOUND_SCRIPT << " '" << exe << "' '" << dir / "out"
            << "' " << next.x() << " " << next.y() << " " << record.x() << " " << record.y() << " "
            << speaker.x() << " " << speaker.y() << " " << save.x() << " " << save.y() << " '"
            << tale << "'";
    const int rc = RunCommand(command.str());
    ASSERT_EQ(rc, 0) << "driver exit " << rc
                     << "; editor output: " << ReadFileBytes(dir / "out/editor.log")
                     << DriverWaits(dir / "out");

    ASSERT_TRUE(FileExists(tale));
    std::string walked;
    ASSERT_EQ(RunCommand("python3 " TEST_TOOLS_DIR "/walk_tale.py '" + tale + "'", &walked), 0);
    // The page names its sound, and the body carries it once.
    std::istringstream lines(walked);
    std::string line, sound, content;
    while (std::getline(lines, line)) {
        if (line.rfind("!SND  ", 0) == 0) sound = line;
        if (line.rfind("!CONT ", 0) == 0) content = line;
    }
    ASSERT_FALSE(sound.empty()) << walked;
    const size_t q1 = sound.find('\''), q2 = sound.find('\'', q1 + 1);
    const std::string name = sound.substr(q1 + 1, q2 - q1 - 1);
    EXPECT_EQ(name.size(), 12u) << name;
    const std::string cont = Unhex(content.substr(content.rfind(' ') + 1));
    EXPECT_NE(cont.find("!SND_"), std::string::npos);
    EXPECT_NE(cont.find(name), std::string::npos);

    const std::string mp3 = dir / "out/page.mp3";
    WriteAll(mp3, Unhex(sound.substr(q2 + 2)));
    const TDecoded d = DecodeMp3(mp3);
    ASSERT_TRUE(d.Ok);
    EXPECT_EQ(d.Channels, 1);
    EXPECT_EQ(d.Rate, 44100);
    // The two seconds the driver waited for, and what came in before its stop was handled.
    EXPECT_GT(double(d.Frames()) / d.Rate, 1.99);
    EXPECT_LT(double(d.Frames()) / d.Rate, 6.0);
    EXPECT_NEAR(ToneFrequency(d), 440.0, 5.0);
    unsetenv("VIMBRA_ALSA_DEVICE");
}
