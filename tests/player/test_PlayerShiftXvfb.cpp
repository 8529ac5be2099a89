// The player program on a real X server: with Shift held down, autoplay still turns the pages
// and loops round to page one; and the page text stands exactly over the page strip before
// and after full screen, with a window manager and without one.
#include "BmpFile.h"
#include "F_Streams.h"
#include "Files.h"
#include "FolderGlobals.h"
#include "PageTextSpan.h"
#include "TestUtil.h"
#include "xTale.h"

#include <QImage>
#include <gtest/gtest.h>

#include <cstdio>
#include <sstream>

namespace {

constexpr TColor32 Colours[] = {0xFF2040C0, 0xFF20A040, 0xFFD0B060};

std::string Hex(TColor32 c) {
    char s[8];
    std::snprintf(s, sizeof s, "#%02X%02X%02X", RedOf(c), GreenOf(c), BlueOf(c));
    return s;
}

// Three pages, each a background of its own colour and a line of text.
void WriteTale(const std::string& path) {
    TxTale tale;
    ForceDirectories(TempFolder);
    for (int i = 0; i < 3; ++i) {
        const std::string back = "back" + std::to_string(i);
        SaveBmp32ToFile(TBitmap32(640, 480, Colours[i]), TempFolder + back + ".bmp");
        TPageRec* p = i == 0 ? tale.FPages->Get(0) : tale.FPages->Add(i + 1);
        p->BackFile = back;
        WriteTagStr(p->Content, "!TEXT", "Page " + std::to_string(i + 1));
    }
    tale.SaveToFile(path);
}

void ExpectTextOverStrip(const std::string& out, const std::string& name) {
    SCOPED_TRACE(name);
    QImage shot(QString::fromStdString(out + "/" + name));
    ASSERT_FALSE(shot.isNull());
    std::istringstream window(ReadFileBytes(out + "/" + name + ".txt"));
    int x = 0, y = 0, w = 0, h = 0;
    window >> x >> y >> w >> h;
    const int bottom = StripBottomRow(shot, y + h, x, x + w);
    const TSpan strip = PageStripSpan(shot, bottom, x, x + w);
    EXPECT_GT(strip.Right - strip.Left, w / 2) << x << " " << y << " " << w << " " << h;
    EXPECT_EQ(PageTextSpan(shot, bottom, x, x + w), strip) << x << " " << y << " " << w << " " << h;
}

TEST(PlayerOnX, ShiftHeldKeepsAutoplayTurningAndTheTextStandsOverTheStrip) {
    for (const char* tool : {"Xvfb", "xdotool", "import", "convert", "xprop", "openbox"})
        ASSERT_EQ(RunCommand(std::string("command -v ") + tool + " >/dev/null"), 0)
            << tool << " is missing (tools/debian-packages.txt)";
    TTempDir dir;
    {
        TFolderGlobals folders(dir / "prog/", dir / "work/", dir / "work/VimbraTale/");
        WriteTale(dir / "Colours.tale");
    }
    for (const char* wm : {"none", "openbox"}) {
        SCOPED_TRACE(wm);
        const std::string out = dir / (std::string("out-") + wm);
        ForceDirectories(out + "/");
        std::ostringstream command;
        command << WITH_XVFB " " XVFB_PLAYER_SHIFT_SCRIPT " '" VIMBRA_PLAYER_EXE "' '"
                << dir / "Colours.tale"
                << "' '" << out << "' " << wm;
        // The round of pages once, without a window manager; the page text with both.
        const bool round = std::string(wm) == "none";
        for (TColor32 c : Colours)
            command << " '" << (round || c == Colours[0] ? Hex(c) : "-") << "'";
        const int rc = RunCommand(command.str());
        EXPECT_EQ(rc, 0) << "driver exit " << rc
                         << "; pages seen: " << ReadFileBytes(out + "/seen.txt")
                         << "; player output: " << ReadFileBytes(out + "/player.log")
                         << DriverWaits(out);
        if (rc != 0) continue;
        ExpectTextOverStrip(out, "work.png");
        ExpectTextOverStrip(out, "back.png");
    }
}

} // namespace
