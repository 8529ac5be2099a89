// The editor program in a real X server: its start screen shows, the next button leads on to
// the work screen, and a figure placed from the word list can be dragged on the canvas.
#include "frmTale.h"

#include "TaleWindowFixture.h"
#include "TestUtil.h"
#include "pngSButton.h"

#include "Files.h"
#include "IniFiles.h"
#include "pngImage32.h"

#include <QApplication>
#include <QImage>
#include <QListWidget>
#include <gtest/gtest.h>

#include <cstdio>
#include <set>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

namespace {

bool Have(const std::string& tool) {
    return RunCommand("command -v " + tool + " >/dev/null 2>&1") == 0;
}

int DistinctColours(const QImage& image, const QRect& r) {
    std::set<QRgb> colours;
    for (int y = r.top(); y <= r.bottom(); ++y)
        for (int x = r.left(); x <= r.right(); ++x)
            colours.insert(image.pixel(x, y) & 0xFFFFFF);
    return int(colours.size());
}

double ChangedShare(const QImage& a, const QImage& b, const QRect& r) {
    int changed = 0;
    for (int y = r.top(); y <= r.bottom(); ++y)
        for (int x = r.left(); x <= r.right(); ++x)
            if ((a.pixel(x, y) & 0xFFFFFF) != (b.pixel(x, y) & 0xFFFFFF)) ++changed;
    return double(changed) / (r.width() * r.height());
}

TEST(EditorOnX, StartScreenThenNextLeadsToTheWorkScreen) {
    for (const char* tool : {"xvfb-run", "xdotool", "import"})
        if (!Have(tool)) GTEST_SKIP() << tool << " is not installed: the X server test is skipped";

    TTempDir dir;
    WriteProgramFolder(dir.Path(), FixtureLanguages(), true);
    const std::string exe = dir / "VimbraTale";
    ASSERT_TRUE(CopyFile(VIMBRA_EDITOR_EXE, exe, false));
    chmod(exe.c_str(), 0755);

    // Where the start screen puts its controls: the same window built here, offscreen.
    QRect list, next;
    {
        TUseProgramFolder folder(dir.Path());
        TFormTale form;
        list = form.lbLanguages->geometry();
        next = form.btnNext->geometry();
        ASSERT_EQ(form.lbLanguages->count(), 2);
    }
    ForceDirectories(dir / "out/");
    // A display number of its own, so parallel runs do not race for the same one.
    const std::string command = "xvfb-run -a -n " + std::to_string(100 + getpid() % 800) +
                                " -s '-screen 0 1024x768x24' " + XVFB_SCRIPT + " '" + exe + "' '" +
                                dir / "out" + "' " + std::to_string(next.center().x()) + " " +
                                std::to_string(next.center().y());
    const int rc = RunCommand(command);
    ASSERT_EQ(rc, 0) << "driver exit " << rc
                     << "; editor output: " << ReadFileBytes(dir / "out/editor.log");

    std::istringstream window(ReadFileBytes(dir / "out/window.txt"));
    int x = 0, y = 0, w = 0, h = 0;
    window >> x >> y >> w >> h;
    EXPECT_EQ(w, 660);
    EXPECT_EQ(h, 530);
    QImage start(QString::fromStdString(dir / "out/start.png"));
    QImage after(QString::fromStdString(dir / "out/after.png"));
    ASSERT_FALSE(start.isNull());
    ASSERT_FALSE(after.isNull());

    // The start screen is painted, and the language list shows its two entries: the list's
    // colour with the names' darker text on it.
    EXPECT_GT(DistinctColours(start, QRect(x, y, w, h)), 8);
    const QRect shownList = list.translated(x, y);
    EXPECT_GT(DistinctColours(start, shownList), 4);
    int dark = 0;
    for (int py = shownList.top(); py <= shownList.bottom(); ++py)
        for (int px = shownList.left(); px <= shownList.right(); ++px)
            if (qGray(start.pixel(px, py)) < 80) ++dark;
    EXPECT_GT(dark, 30);

    // After the click the work screen covers the list's place.
    EXPECT_GT(ChangedShare(start, after, shownList), 0.3);
}

bool Reddish(const QImage& image, const QPoint& p) {
    const QRgb c = image.pixel(p);
    return qRed(c) > 180 && qGreen(c) < 90 && qBlue(c) < 90;
}

TEST(EditorOnX, AWordDoubleClickedPlacesItsFigureAndDraggingMovesIt) {
    for (const char* tool : {"xvfb-run", "xdotool", "import"})
        if (!Have(tool)) GTEST_SKIP() << tool << " is not installed: the X server test is skipped";

    TTempDir dir;
    WriteProgramFolder(dir.Path(), FixtureLanguages(), true);
    TIniFile(dir / "system/vimbratale.ini").WriteString("GENERAL", "topic", "Animals");
    // One red figure under the word "cat", in the folder the working folder is seeded from.
    SaveBitmap32ToPng(dir / "Figure/cat.png", TBitmap32(80, 80, 0xFFE01010), nullptr, false);
    for (const char* catalogue : {"Figure/eng.lng", "Figure/hun.lng"})
        WriteFileBytes(dir / catalogue, "[_FIGURES]\r\ncat=cat\r\n[Animals]\r\ncat=cat\r\n");
    const std::string exe = dir / "VimbraTale";
    ASSERT_TRUE(CopyFile(VIMBRA_EDITOR_EXE, exe, false));
    chmod(exe.c_str(), 0755);

    // Where the buttons and the word are: the same window built here, offscreen, on a copy
    // of the folder. The canvas's place is found on the screen, as the figure appears.
    QPoint next, item;
    {
        TTempDir copy;
        ASSERT_EQ(RunCommand("cp -r '" + dir.Path() + ".' '" + copy.Path() + "'"), 0);
        TUseProgramFolder folder(copy.Path());
        TFormTale form;
        form.show();
        QApplication::processEvents();
        next = form.btnNext->geometry().center();
        form.ChgPage("WORK");
        QApplication::processEvents();
        ASSERT_GE(form.List->count(), 1);
        item = form.List->viewport()->mapTo(&form,
                                            form.List->visualItemRect(form.List->item(0)).center());
    }
    ForceDirectories(dir / "out/");
    std::ostringstream command;
    command << "xvfb-run -a -n " << 100 + (getpid() + 400) % 800 << " -s '-screen 0 1024x768x24' "
            << XVFB_WORK_SCRIPT << " '" << exe << "' '" << dir / "out"
            << "' " << next.x() << " " << next.y() << " " << item.x() << " " << item.y()
            << " 60 40";
    const int rc = RunCommand(command.str());
    ASSERT_EQ(rc, 0) << "driver exit " << rc
                     << "; editor output: " << ReadFileBytes(dir / "out/editor.log");

    std::istringstream drag(ReadFileBytes(dir / "out/drag.txt"));
    int fx = 0, fy = 0, tx = 0, ty = 0;
    drag >> fx >> fy >> tx >> ty;
    QImage work(QString::fromStdString(dir / "out/work.png"));
    QImage figure(QString::fromStdString(dir / "out/figure.png"));
    QImage moved(QString::fromStdString(dir / "out/moved.png"));
    ASSERT_FALSE(work.isNull() || figure.isNull() || moved.isNull());
    // The red figure appeared on the canvas after the double-click; after the drag it lies on
    // the drop point and its old place shows the white page again.
    EXPECT_FALSE(Reddish(work, {fx, fy}));
    EXPECT_TRUE(Reddish(figure, {fx, fy}));
    EXPECT_TRUE(Reddish(moved, {tx, ty}));
    EXPECT_FALSE(Reddish(moved, {fx, fy}));
    EXPECT_GT(qGray(moved.pixel(fx, fy)), 200);
}

// Esc on the language list closes the window and the program ends by itself with exit code 0;
// in the sanitizer build that end is also where a leak of the program's own code is reported.
TEST(EditorOnX, EscOnTheLanguageListEndsTheProgramCleanly) {
    for (const char* tool : {"xvfb-run", "xdotool", "import"})
        if (!Have(tool)) GTEST_SKIP() << tool << " is not installed: the X server test is skipped";

    TTempDir dir;
    WriteProgramFolder(dir.Path(), FixtureLanguages(), true);
    const std::string exe = dir / "VimbraTale";
    ASSERT_TRUE(CopyFile(VIMBRA_EDITOR_EXE, exe, false));
    chmod(exe.c_str(), 0755);
    QPoint item;
    {
        TTempDir copy;
        ASSERT_EQ(RunCommand("cp -r '" + dir.Path() + ".' '" + copy.Path() + "'"), 0);
        TUseProgramFolder folder(copy.Path());
        TFormTale form;
        ASSERT_GE(form.lbLanguages->count(), 1);
        item = form.lbLanguages->viewport()->mapTo(
            &form, form.lbLanguages->visualItemRect(form.lbLanguages->item(0)).center());
    }
    ForceDirectories(dir / "out/");
    std::ostringstream command;
    command << "xvfb-run -a -n " << 100 + (getpid() + 200) % 800 << " -s '-screen 0 1024x768x24' "
            << XVFB_EXIT_SCRIPT << " '" << exe << "' '" << dir / "out"
            << "' " << item.x() << " " << item.y();
    const int rc = RunCommand(command.str());
    const std::string log = ReadFileBytes(dir / "out/editor.log");
    ASSERT_EQ(rc, 0) << "driver exit " << rc << "; editor output: " << log;
    EXPECT_EQ(ReadFileBytes(dir / "out/exit.txt"), "0\n") << log;
    EXPECT_EQ(log.find("LeakSanitizer"), std::string::npos) << log;
}

} // namespace
