// The player program on a real X server without a window manager: a tale made into a
// self-running program with "/MAKE" plays from an empty folder with an empty home: page one
// shows on a canvas of at least 640 x 480, its figure stays put when dragged, its sound plays
// on the null device and turns the page at its end, Page Down shows page three, and Esc ends
// the program; of three copies started at once one shows a window. One whose appended tale is
// cut short plays the pages that could be read.
#include "BmpFile.h"
#include "Files.h"
#include "F_Streams.h"
#include "FolderGlobals.h"
#include "SoundTestUtil.h"
#include "TestUtil.h"
#include "xTale.h"

#include <QImage>
#include <gtest/gtest.h>

#include <regex>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr TColor32 Sea = 0xFF2040C0;
constexpr TColor32 Meadow = 0xFF20A040;
constexpr TColor32 Sand = 0xFFD0B060;
constexpr TColor32 Figure = 0xFFE01010;

bool Near(QRgb c, TColor32 want, int tolerance = 24) {
    return std::abs(qRed(c) - int(RedOf(want))) <= tolerance &&
           std::abs(qGreen(c) - int(GreenOf(want))) <= tolerance &&
           std::abs(qBlue(c) - int(BlueOf(want))) <= tolerance;
}

// The share of the window's pixels near Colour.
double Share(const QImage& shot, const QRect& window, TColor32 colour) {
    int n = 0;
    for (int y = window.top(); y <= window.bottom(); y += 2)
        for (int x = window.left(); x <= window.right(); x += 2)
            if (Near(shot.pixel(x, y), colour)) ++n;
    return 4.0 * n / (window.width() * window.height());
}

// Three pages: the sea with an 80 x 80 red figure in the middle and a sound that starts by
// itself and turns the page at its end, then a meadow, then sand. The sound runs from when the
// player sets page one up, while the driver waits for the page to show and tries the drag: the
// sanitizer build took 45 seconds for that beside four busy processes per processor, so the
// sound lasts a minute and a half.
void WriteTale(const std::string& path) {
    TxTale tale;
    ForceDirectories(TempFolder);
    SaveBmp32ToFile(TBitmap32(640, 480, Sea), TempFolder + "sea.bmp");
    SaveBmp32ToFile(TBitmap32(640, 480, Meadow), TempFolder + "meadow.bmp");
    SaveBmp32ToFile(TBitmap32(640, 480, Sand), TempFolder + "sand.bmp");
    SaveBmp32ToFile(TBitmap32(80, 80, Figure), TempFolder + "cat.bmp");
    WriteFileBytes(TempFolder + "waves.mp3", MakeWav({22050, 1, 16, 90.0, ""}));
    TPageRec* p1 = tale.FPages->Get(0);
    p1->BackFile = "sea";
    TFigure f;
    f.FId = 1;
    f.FFile = "cat";
    f.FX = 320;
    f.FY = 240;
    f.FScale = 1;
    f.SaveToStream(p1->Content);
    WriteTagStr(p1->Content, "!SND_", "11waves");
    p1->FigureFiles.Add("cat");
    p1->SoundName = "waves";
    p1->SoundFlags = 0x11;
    tale.FPages->Add(2)->BackFile = "meadow";
    tale.FPages->Add(3)->BackFile = "sand";
    MaxFigureId = 1;
    tale.SaveToFile(path);
}

TEST(PlayerOnX, SelfRunningTalePlaysAloneAndEscEndsIt) {
    for (const char* tool : {"Xvfb", "xdotool", "import", "convert"})
        ASSERT_EQ(RunCommand(std::string("command -v ") + tool + " >/dev/null"), 0)
            << tool << " is missing (tools/debian-packages.txt)";
    TTempDir dir;
    ForceDirectories(dir / "tales/");
    ForceDirectories(dir / "run/");
    ForceDirectories(dir / "out/");
    {
        TFolderGlobals folders(dir / "prog/", dir / "work/", dir / "work/VimbraTale/");
        WriteTale(dir / "tales/Bear.tale");
    }

    std::ostringstream command;
    command << WITH_XVFB " " << XVFB_PLAYER_SCRIPT << " '" << VIMBRA_PLAYER_EXE << "' '"
            << dir / "tales/Bear.tale"
            << "' '" << dir / "run"
            << "' '" << dir / "out"
            << "'";
    const int rc = RunCommand(command.str());
    auto log = [&](const char* name) {
        return FileExists(dir / name) ? ReadFileBytes(dir / name) : std::string();
    };
    ASSERT_EQ(rc, 0) << "driver exit " << rc << "; player output: " << log("out/make.log")
                     << log("out/player.log") << log("out/three.log") << log("out/starts.txt")
                     << DriverWaits(dir / "out");
    // Nothing but the program itself was needed beside it (and nothing was written there).
    EXPECT_TRUE(FileExists(dir / "run/Bear"));
    EXPECT_EQ(FindFiles(dir / "run/").size(), 2u); // the program and the empty home
    // Ended by Esc. A sanitizer build may report leaks of outside libraries at the end, which
    // changes the exit code; a leak of the project's own code is a failure.
    const std::string output = log("out/player.log");
    if (output.find("LeakSanitizer") == std::string::npos)
        EXPECT_EQ(Trim(log("out/ended.txt")), "0") << output;
    else
        EXPECT_FALSE(
            std::regex_search(output, std::regex("\\.\\./(player|editor|model|platform)/")))
            << output;

    std::istringstream window(ReadFileBytes(dir / "out/window.txt"));
    int x = 0, y = 0, w = 0, h = 0;
    window >> x >> y >> w >> h;
    const QRect win(x, y, w, h);
    // No window manager maximized it: the player did, and the canvas above the page text
    // (122), the splitter (7) and the strip (50) holds the page at full size.
    EXPECT_GE(w, 640);
    EXPECT_GE(h - 179, 480);
    std::istringstream drag(ReadFileBytes(dir / "out/drag.txt"));
    int fx = 0, fy = 0, tx = 0, ty = 0;
    drag >> fx >> fy >> tx >> ty;

    QImage page1(QString::fromStdString(dir / "out/page1.png"));
    QImage dragged(QString::fromStdString(dir / "out/dragged.png"));
    QImage page2(QString::fromStdString(dir / "out/page2.png"));
    QImage page3(QString::fromStdString(dir / "out/page3.png"));
    ASSERT_FALSE(page1.isNull() || dragged.isNull() || page2.isNull() || page3.isNull());
    // Page one: the sea fills much of the window, the figure sits on it.
    EXPECT_GT(Share(page1, win, Sea), 0.2);
    EXPECT_TRUE(Near(page1.pixel(fx, fy), Figure));
    EXPECT_TRUE(Near(page1.pixel(tx, ty), Sea));
    // The drag moved nothing.
    EXPECT_TRUE(Near(dragged.pixel(fx, fy), Figure));
    EXPECT_TRUE(Near(dragged.pixel(tx, ty), Sea));
    // Page two, turned to by the end of page one's sound: the meadow, no sea.
    EXPECT_GT(Share(page2, win, Meadow), 0.2);
    EXPECT_LT(Share(page2, win, Sea), 0.01);
    // Page three after Page Down.
    EXPECT_GT(Share(page3, win, Sand), 0.2);
    // Three starts at once: one window.
    EXPECT_EQ(Trim(ReadFileBytes(dir / "out/windows.txt")), "1");
}

// A self-running tale whose appended tale was cut at half, its trailer kept, standing in the
// tale folder of a Hungarian installation: the window plays the pages that could be read, page
// one on its background, after a box in Hungarian that says why the rest is missing; the
// program does not end until Esc.
TEST(PlayerOnX, ACutSelfRunningTalePlaysThePagesReadAndSaysWhyInItsLanguage) {
    for (const char* tool : {"Xvfb", "xdotool", "import", "convert"})
        ASSERT_EQ(RunCommand(std::string("command -v ") + tool + " >/dev/null"), 0)
            << tool << " is missing (tools/debian-packages.txt)";
    TTempDir dir;
    const std::string program = dir / "Vimbra/";
    ForceDirectories(program + "system/");
    ForceDirectories(program + "tale/");
    ForceDirectories(dir / "out/");
    WriteFileBytes(program + "system/vimbratale.ini", "[GENERAL]\r\nLanguage=HUN\r\n");
    const std::string lng = ReadFileBytes(VIMBRA_PROGRAM_FOLDER "system/VimbraTale_HUN.lng");
    WriteFileBytes(program + "system/VimbraTale_HUN.lng", lng);
    std::string tale;
    {
        TFolderGlobals folders(dir / "prog/", dir / "work/", dir / "work/VimbraTale/");
        TxTale t;
        ForceDirectories(TempFolder);
        for (int i = 1; i <= 30; ++i) {
            const std::string name = "back" + std::to_string(i);
            const TColor32 colour =
                i == 1 ? Sea : Color32(uint8_t(8 * i), uint8_t(250 - 7 * i), uint8_t(40 + 5 * i));
            SaveBmp32ToFile(TBitmap32(640, 480, colour), TempFolder + name + ".bmp");
            TPageRec* p = i == 1 ? t.FPages->Get(0) : t.FPages->Add(i);
            p->BackFile = name;
        }
        t.SaveToFile(dir / "Bear.tale");
        tale = ReadFileBytes(dir / "Bear.tale");
    }
    // The program file, the first half of the tale, the trailer.
    const std::string player = ReadFileBytes(VIMBRA_PLAYER_EXE);
    std::string offset(4, '\0');
    for (int i = 0; i < 4; ++i)
        offset[size_t(i)] = char(uint32_t(player.size()) >> (8 * i));
    const std::string exe = program + "tale/Bear";
    WriteFileBytes(exe, player + tale.substr(0, tale.size() / 2) + "VIMBRA_TALE" + offset);
    ::chmod(exe.c_str(), 0755);
    // The caption of the box in the language's own words.
    std::string caption;
    {
        std::istringstream lines(lng);
        for (std::string line; std::getline(lines, line);)
            if (line.rfind("101=", 0) == 0) caption = Trim(line.substr(4));
    }
    ASSERT_FALSE(caption.empty());

    const int rc = RunCommand(std::string(WITH_XVFB " ") + XVFB_CUT_TALE_SCRIPT + " '" + exe +
                              "' '" + caption + "' '" + dir / "out" + "'");
    auto log = [&](const char* name) {
        return FileExists(dir / name) ? ReadFileBytes(dir / name) : std::string();
    };
    ASSERT_EQ(rc, 0) << "driver exit " << rc << "; player output: " << log("out/player.log")
                     << log("out/program.log") << DriverWaits(dir / "out");
    // The failure is told in the installation's language: the bzip2 text of the HUN file.
    std::string early;
    {
        std::istringstream lines(lng);
        for (std::string line; std::getline(lines, line);)
            if (line.rfind("504=", 0) == 0) early = Trim(line.substr(4));
    }
    EXPECT_NE(log("out/program.log").find("Attached tale: " + early), std::string::npos)
        << log("out/program.log");
    const std::string output = log("out/player.log");
    if (output.find("LeakSanitizer") == std::string::npos) {
        EXPECT_EQ(Trim(log("out/ended.txt")), "0") << output;
    }
    std::istringstream window(ReadFileBytes(dir / "out/window.txt"));
    int x = 0, y = 0, w = 0, h = 0;
    window >> x >> y >> w >> h;
    QImage page1(QString::fromStdString(dir / "out/page1.png"));
    ASSERT_FALSE(page1.isNull());
    // Page one shows on its own background, read from the half of the tale that is there.
    EXPECT_GT(Share(page1, QRect(x, y, w, h), Sea), 0.2);
}

} // namespace
