// The editor program in a real X server: its start screen shows, the next button leads on to
// the work screen, and a figure placed from the word list can be dragged on the canvas.
#include "frmTale.h"

#include "OffscreenCopy.h"
#include "TaleWindowFixture.h"
#include "TestUtil.h"
#include "pngSButton.h"

#include "Files.h"
#include "IniFiles.h"
#include "StringGrid.h"
#include "pngImage32.h"
#include "xTale.h"

#include <QApplication>
#include <QFileInfo>
#include <QImage>
#include <QListWidget>
#include <QUrl>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <set>
#include <sstream>
#include <tuple>
#include <sys/stat.h>
#include <unistd.h>

namespace {
// The built editor copied into Dir as its program file, for a driver to start.
std::string CopyEditor(const TTempDir& dir) {
    const std::string exe = dir / "VimbraTale";
    EXPECT_TRUE(CopyFile(VIMBRA_EDITOR_EXE, exe, false));
    chmod(exe.c_str(), 0755);
    return exe;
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
    for (const char* tool : {"Xvfb", "xdotool", "import"})
        if (!Have(tool)) GTEST_SKIP() << tool << " is not installed: the X server test is skipped";

    TTempDir dir;
    WriteProgramFolder(dir.Path(), FixtureLanguages(), true);
    const std::string exe = CopyEditor(dir);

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
    const std::string command = WITH_XVFB " " + std::string(XVFB_SCRIPT) + " '" + exe + "' '" +
                                dir / "out" + "' " + std::to_string(next.center().x()) + " " +
                                std::to_string(next.center().y());
    const int rc = RunCommand(command);
    ASSERT_EQ(rc, 0) << "driver exit " << rc
                     << "; editor output: " << ReadFileBytes(dir / "out/editor.log")
                     << DriverWaits(dir / "out");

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

// Where a driver clicks: the same window built here, offscreen, on a copy of Dir's program
// folder. Gives the next button's centre on the start screen, then hands the work screen to
// Look. The work screen asks to be maximised; an X server without a window manager leaves
// the window at its first size, and so does this copy.
template <typename TLook>
QPoint FromWorkScreen(const TTempDir& dir, TLook look) {
    QPoint next;
    OnACopyOf(dir, [&](TFormTale& form) {
        form.show();
        QApplication::processEvents();
        next = form.btnNext->geometry().center();
        form.ChgPage("WORK");
        form.setWindowState(Qt::WindowNoState);
        form.resize(form.minimumSize());
        QApplication::processEvents();
        look(form);
    });
    return next;
}

TEST(EditorOnX, AWordDoubleClickedPlacesItsFigureAndDraggingMovesIt) {
    for (const char* tool : {"Xvfb", "xdotool", "import"})
        if (!Have(tool)) GTEST_SKIP() << tool << " is not installed: the X server test is skipped";

    TTempDir dir;
    WriteProgramFolder(dir.Path(), FixtureLanguages(), true);
    TIniFile(dir / "system/vimbratale.ini").WriteString("GENERAL", "topic", "Animals");
    // One red figure under the word "cat", in the folder the working folder is seeded from.
    SaveBitmap32ToPng(dir / "Figure/cat.png", TBitmap32(80, 80, 0xFFE01010), nullptr, false);
    for (const char* catalogue : {"Figure/eng.lng", "Figure/hun.lng"})
        WriteFileBytes(dir / catalogue, "[_FIGURES]\r\ncat=cat\r\n[Animals]\r\ncat=cat\r\n");
    const std::string exe = CopyEditor(dir);

    // The canvas's place is found on the screen, as the figure appears.
    QPoint item;
    const QPoint next = FromWorkScreen(dir, [&item](TFormTale& form) {
        ASSERT_GE(form.List->count(), 1);
        item = form.List->viewport()->mapTo(&form,
                                            form.List->visualItemRect(form.List->item(0)).center());
    });
    ForceDirectories(dir / "out/");
    std::ostringstream command;
    command << WITH_XVFB " " << XVFB_WORK_SCRIPT << " '" << exe << "' '" << dir / "out"
            << "' " << next.x() << " " << next.y() << " " << item.x() << " " << item.y()
            << " 60 40";
    const int rc = RunCommand(command.str());
    ASSERT_EQ(rc, 0) << "driver exit " << rc
                     << "; editor output: " << ReadFileBytes(dir / "out/editor.log")
                     << DriverWaits(dir / "out");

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
    for (const char* tool : {"Xvfb", "xdotool", "import"})
        if (!Have(tool)) GTEST_SKIP() << tool << " is not installed: the X server test is skipped";

    TTempDir dir;
    WriteProgramFolder(dir.Path(), FixtureLanguages(), true);
    const std::string exe = CopyEditor(dir);
    QPoint item;
    ASSERT_NO_FATAL_FAILURE(OnACopyOf(dir, [&](TFormTale& form) {
        ASSERT_GE(form.lbLanguages->count(), 1);
        item = form.lbLanguages->viewport()->mapTo(
            &form, form.lbLanguages->visualItemRect(form.lbLanguages->item(0)).center());
    }));
    ForceDirectories(dir / "out/");
    std::ostringstream command;
    command << WITH_XVFB " " << XVFB_EXIT_SCRIPT << " '" << exe << "' '" << dir / "out"
            << "' " << item.x() << " " << item.y();
    const int rc = RunCommand(command.str());
    const std::string log = ReadFileBytes(dir / "out/editor.log");
    ASSERT_EQ(rc, 0) << "driver exit " << rc << "; editor output: " << log;
    EXPECT_EQ(ReadFileBytes(dir / "out/exit.txt"), "0\n") << log;
    EXPECT_EQ(log.find("LeakSanitizer"), std::string::npos) << log;
}

// Two editors started at the same moment while one runs, each with a tale of its own, as a
// file manager starts them when two tales are opened together: the running editor opens each
// tale whole, one after the other, and both starts end once their tale is handed over. Three
// pairs in a row.
TEST(EditorOnX, TwoStartsAtOnceEachHandTheirTaleOverWhole) {
    for (const char* tool : {"Xvfb", "xdotool"})
        if (!Have(tool)) GTEST_SKIP() << tool << " is not installed: the X server test is skipped";

    TTempDir dir;
    WriteProgramFolder(dir.Path(), FixtureLanguages(), true);
    const std::string exe = CopyEditor(dir);
    // Long names in a deep folder: each one is many window commands.
    const std::string folder = dir / "tales/a folder of tales/opened together by a file manager/";
    ASSERT_TRUE(ForceDirectories(folder));
    std::vector<std::string> tales;
    {
        TUseProgramFolder use(dir.Path());
        for (const char* name : {"aaaa", "bbbb", "cccc", "dddd", "eeee", "ffff"}) {
            tales.push_back(folder + "the tale " + name + " with a name long enough.tale");
            TxTale tale;
            ASSERT_NO_THROW(tale.SaveToFile(tales.back()));
        }
    }
    ForceDirectories(dir / "out/");
    const std::string log = dir / "out/first.log";
    std::string command =
        WITH_XVFB " " XVFB_HANDOVER_SCRIPT " '" + exe + "' '" + dir / "out" + "' '" + log + "'";
    for (const std::string& tale : tales)
        command += " '" + tale + "'";
    const int rc = RunCommand(command);
    ASSERT_EQ(rc, 0) << "driver exit " << rc
                     << "; editor output: " << ReadFileBytes(dir / "out/editor.log")
                     << "; the starts' output: " << ReadFileBytes(dir / "out/senders.log")
                     << "; its log: " << ReadFileBytes(log) << DriverWaits(dir / "out");
    EXPECT_EQ(ReadFileBytes(dir / "out/senders.txt"), "0 0\n0 0\n0 0\n");

    // What the running editor was asked to open, and how each open went.
    std::vector<std::string> opened, results;
    std::istringstream lines(ReadFileBytes(log));
    for (std::string line; std::getline(lines, line);) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        const std::string msg = line.substr(line.find('\t') + 1);
        if (msg.rfind("Open file:", 0) == 0) opened.push_back(msg.substr(10));
        if (msg.rfind("File open result:", 0) == 0) results.push_back(msg);
    }
    std::sort(opened.begin(), opened.end());
    EXPECT_EQ(opened, tales) << ReadFileBytes(log);
    EXPECT_EQ(results, std::vector<std::string>(6, "File open result: OK")) << ReadFileBytes(log);
}

// The help button and F1 open the help page of the window's language in the desktop's browser;
// the desktop's opener here is a stand-in that writes down its argument.
TEST(EditorOnX, HelpButtonAndF1OpenTheLanguagesHelpPage) {
    for (const char* tool : {"Xvfb", "xdotool", "import"})
        if (!Have(tool)) GTEST_SKIP() << tool << " is not installed: the X server test is skipped";

    TTempDir dir;
    WriteProgramFolder(dir.Path(), FixtureLanguages(), true);
    TIniFile(dir / "system/vimbratale.ini").WriteString("GENERAL", "Language", "HUN");
    // The help pages the build ships.
    ASSERT_EQ(RunCommand(std::string("cp -r '") + VIMBRA_PROGRAM_FOLDER + "HELP' '" + dir.Path() +
                         "'"),
              0);
    const std::string page = dir / "HELP/VimbraTale_HUN.html";
    ASSERT_TRUE(FileExists(page));
    const std::string exe = CopyEditor(dir);

    QPoint help;
    const QPoint next = FromWorkScreen(dir, [&help](TFormTale& form) {
        ASSERT_FALSE(form.btnHelp->isHidden());
        help = form.btnHelp->mapTo(&form, form.btnHelp->rect().center());
    });
    ForceDirectories(dir / "out/");
    std::ostringstream command;
    command << WITH_XVFB " " << XVFB_HELP_SCRIPT << " '" << exe << "' '" << dir / "out" << "' "
            << next.x() << " " << next.y() << " " << help.x() << " " << help.y();
    const int rc = RunCommand(command.str());
    ASSERT_EQ(rc, 0) << "driver exit " << rc
                     << "; editor output: " << ReadFileBytes(dir / "out/editor.log")
                     << DriverWaits(dir / "out");

    const QString shown = QFileInfo(QString::fromStdString(page)).canonicalFilePath();
    const std::string url = QUrl::fromLocalFile(shown).toEncoded().toStdString();
    EXPECT_EQ(ReadFileBytes(dir / "out/button.txt"), url + "\n");
    EXPECT_EQ(ReadFileBytes(dir / "out/key.txt"), url + "\n");
    // What opens is the product's own help, in Hungarian.
    const std::string text = ReadFileBytes(page);
    EXPECT_NE(text.find("<html lang=\"hu\">"), std::string::npos);
    EXPECT_NE(text.find("Hangfelv\xC3\xA9tel"), std::string::npos); // "Hangfelvétel" in UTF-8
}

namespace {
// A window's place and size, as the full-screen driver writes them.
struct TBox {
    int X = -1, Y = -1, W = -1, H = -1;
    bool operator==(const TBox&) const = default;
};

// What the full-screen driver saw under Wm: the screen, then the window on its first screen,
// after the first Alt+Enter and after the second. Points are the driver's NEXT_X NEXT_Y ("- -"
// to stay on the start screen); Arg, if any, is given to the editor.
struct TFullScreenRun {
    TBox Screen{0, 0, -1, -1}, First, Pressed, Again;
    std::string Shown; // the driver's file, for the messages
};
bool RunFullScreen(const std::string& exe, const std::string& out, const std::string& points,
                   const char* wm, const std::string& arg, TFullScreenRun& run) {
    ForceDirectories(out + "/");
    std::ostringstream command;
    command << WITH_XVFB " " << XVFB_FULLSCREEN_SCRIPT << " '" << exe << "' '" << out << "' "
            << points << " " << wm;
    if (!arg.empty()) command << " " << arg;
    const int rc = RunCommand(command.str());
    if (rc != 0) {
        ADD_FAILURE() << "driver exit " << rc
                      << "; editor output: " << ReadFileBytes(out + "/editor.log")
                      << DriverWaits(out);
        return false;
    }
    run.Shown = ReadFileBytes(out + "/geometry.txt");
    std::istringstream lines(run.Shown);
    lines >> run.Screen.W >> run.Screen.H;
    for (TBox* b : {&run.First, &run.Pressed, &run.Again})
        lines >> b->X >> b->Y >> b->W >> b->H;
    return true;
}
} // namespace

// Alt+Enter on the work screen: one press covers the whole screen without a border, with a
// window manager as without one; the next gives the window back where and as large as it was.
TEST(EditorOnX, AltEnterFillsTheScreenAndTheNextGivesTheWindowBack) {
    for (const char* tool : {"Xvfb", "xdotool", "import", "xprop"})
        if (!Have(tool)) GTEST_SKIP() << tool << " is not installed: the X server test is skipped";

    TTempDir dir;
    WriteProgramFolder(dir.Path(), FixtureLanguages(), true);
    const std::string exe = CopyEditor(dir);
    const QPoint next = FromWorkScreen(dir, [](TFormTale&) {});
    for (const char* wm : {"openbox", "none"}) {
        SCOPED_TRACE(wm);
        if (std::string(wm) == "openbox" && !Have("openbox")) {
            ADD_FAILURE() << "openbox is not installed";
            continue;
        }
        TFullScreenRun run;
        ASSERT_TRUE(RunFullScreen(exe, dir / (std::string("out-") + wm),
                                  std::to_string(next.x()) + " " + std::to_string(next.y()), wm, "",
                                  run));
        const TBox& work = run.First;
        EXPECT_EQ(run.Pressed, run.Screen) << run.Shown;
        EXPECT_EQ(run.Again, work) << run.Shown;
        EXPECT_GT(work.W, 0) << run.Shown;
        EXPECT_LT(work.W * work.H, run.Screen.W * run.Screen.H) << run.Shown;
    }
}

// Started with "/FULLSCREEN", the window covers the screen at once, with a window manager as
// without one; one Alt+Enter gives a window smaller than the screen, the next covers it again.
TEST(EditorOnX, StartedInFullScreenCoversTheScreenAtOnce) {
    for (const char* tool : {"Xvfb", "xdotool", "import", "xprop"})
        if (!Have(tool)) GTEST_SKIP() << tool << " is not installed: the X server test is skipped";

    TTempDir dir;
    WriteProgramFolder(dir.Path(), FixtureLanguages(), true);
    const std::string exe = CopyEditor(dir);
    for (const char* wm : {"none", "openbox"}) {
        SCOPED_TRACE(wm);
        if (std::string(wm) == "openbox" && !Have("openbox")) {
            ADD_FAILURE() << "openbox is not installed";
            continue;
        }
        TFullScreenRun run;
        ASSERT_TRUE(
            RunFullScreen(exe, dir / (std::string("full-") + wm), "- -", wm, "/FULLSCREEN", run));
        const TBox& windowed = run.Pressed;
        EXPECT_EQ(run.First, run.Screen) << run.Shown;
        EXPECT_GT(windowed.W, 0) << run.Shown;
        EXPECT_LT(windowed.W * windowed.H, run.Screen.W * run.Screen.H) << run.Shown;
        EXPECT_EQ(run.Again, run.Screen) << run.Shown;
    }
}

// Bursts of Alt+Enter presses as fast as they can be typed, with a window manager and without
// one, once on a processor kept busy: after each burst the window is shown, as it was after an
// even number of presses so far, covering the screen after an odd one. The bursts leave the
// ordinary window and the full screen with an even and an odd number of presses.
TEST(EditorOnX, BurstsOfAltEnterEndInTheStateTheyAskFor) {
    for (const char* tool : {"Xvfb", "xdotool", "import", "xprop", "taskset"})
        if (!Have(tool)) GTEST_SKIP() << tool << " is not installed: the X server test is skipped";

    TTempDir dir;
    WriteProgramFolder(dir.Path(), FixtureLanguages(), true);
    const std::string exe = CopyEditor(dir);
    const QPoint next = FromWorkScreen(dir, [](TFormTale&) {});
    const std::vector<int> bursts = {3, 2, 5, 10};
    for (const auto& [wm, busy] : {std::pair{"openbox", "busy"}, std::pair{"none", "idle"}}) {
        SCOPED_TRACE(wm);
        if (std::string(wm) == "openbox" && !Have("openbox")) {
            ADD_FAILURE() << "openbox is not installed";
            continue;
        }
        const std::string out = dir / (std::string("bursts-") + wm);
        ForceDirectories(out + "/");
        std::ostringstream command;
        command << WITH_XVFB " " << XVFB_BURSTS_SCRIPT << " '" << exe << "' '" << out << "' "
                << next.x() << " " << next.y() << " " << wm << " " << busy;
        for (const int n : bursts)
            command << " " << n;
        const int rc = RunCommand(command.str());
        ASSERT_EQ(rc, 0) << "driver exit " << rc
                         << "; editor output: " << ReadFileBytes(out + "/editor.log")
                         << DriverWaits(out);
        const std::string shown = ReadFileBytes(out + "/bursts.txt");
        std::istringstream lines(shown);
        std::string work;
        std::getline(lines, work);
        ASSERT_FALSE(work.empty()) << shown;
        std::string expected = work + "\n";
        int presses = 0;
        for (const int n : bursts) {
            presses += n;
            expected += std::to_string(n) + " " + (presses % 2 ? "0 0 1024 768" : work) + "\n";
        }
        EXPECT_EQ(shown, expected) << DriverWaits(out);
        EXPECT_EQ(ReadFileBytes(out + "/editor.log").find("Sanitizer"), std::string::npos);
    }
}

// The alpha ImageMagick reads at one pixel of a picture file, 0 to 255.
int AlphaByImageMagick(const std::string& file, int x, int y) {
    std::string out;
    RunCommand("convert '" + file + "' -alpha on -crop 1x1+" + std::to_string(x) + "+" +
                   std::to_string(y) + " -format '%[fx:int(255*u.a+.5)]' info: 2>&1",
               &out);
    return StrToIntDef(out, -1);
}

TEST(EditorOnX, FillToolOnAFigureThenOkMakesItTransparentAndRenewsItsThumbnail) {
    for (const char* tool : {"Xvfb", "xdotool", "import", "convert"})
        if (!Have(tool)) GTEST_SKIP() << tool << " is not installed: the X server test is skipped";

    TTempDir dir;
    WriteProgramFolder(dir.Path(), FixtureLanguages(), true);
    // A white figure in a blue frame with a red square in the middle: filling the white
    // keeps the frame, so the saved picture keeps its size.
    TBitmap32 figure(80, 80, 0xFF0000FF);
    for (int y = 4; y < 76; ++y)
        for (int x = 4; x < 76; ++x) figure.SetPixel(x, y, 0xFFFFFFFF);
    for (int y = 30; y < 50; ++y)
        for (int x = 30; x < 50; ++x) figure.SetPixel(x, y, 0xFFFF0000);
    SaveBitmap32ToPng(dir / "Figure/frame.png", figure, nullptr, false);
    const std::string exe = CopyEditor(dir);

    // The places of the controls and of the thumbnail's white: the same window offscreen on a
    // copy of the folder.
    QPoint addin, fig, show, fill, picture, ok, thumbWhite;
    ASSERT_NO_FATAL_FAILURE(OnACopyOf(dir, [&](TFormTale& form) {
        form.show();
        QApplication::processEvents();
        auto centre = [&](QWidget* w) { return w->mapTo(&form, w->rect().center()); };
        addin = centre(form.btnGoAddin);
        form.ChgPage("ADDIN");
        QApplication::processEvents();
        fig = centre(form.btnAddinFig);
        form.btnAddinFigClick(form.btnAddinFig);
        for (int i = 0; i < 100; ++i) QApplication::processEvents();
        show = centre(form.btnAddinShow);
        TStringGrid* g = form.gridAddinImages;
        ASSERT_EQ(g->Cells(0, 2), "frame.png");
        const QRect cell = g->CellRect(0, 2);
        ASSERT_TRUE(form.FFigureImages && (*form.FFigureImages)[0]->Thumb);
        const TBitmap32& thumb = *(*form.FFigureImages)[0]->Thumb;
        ASSERT_EQ(thumb.Width(), 48);
        const QPoint origin((cell.left() + cell.right() + 1 - thumb.Width()) / 2,
                            (cell.top() + cell.bottom() + 1 - thumb.Height()) / 2);
        thumbWhite = g->mapTo(&form, origin + QPoint(12, 12));
        form.btnAddinShowClick(form.btnAddinShow);
        QApplication::processEvents();
        fill = centre(form.btnFill);
        ok = centre(form.btnImgEditOK);
        picture = form.ImgEdit->viewport()->mapTo(&form, form.ImgEdit->BitmapToView(20, 20));
        ASSERT_EQ(form.ImgEdit->ViewToBitmap(form.ImgEdit->BitmapToView(20, 20).x(),
                                             form.ImgEdit->BitmapToView(20, 20).y()),
                  QPoint(20, 20));
    }));
    ForceDirectories(dir / "out/");
    std::ostringstream command;
    command << WITH_XVFB " " << XVFB_CONTENT_SCRIPT << " '" << exe << "' '"
            << dir / "out" << "'";
    const std::pair<QPoint, const char*> clicks[] = {{addin, "addin.png"}, {fig, "grid.png"},
                                                     {show, "editor.png"}, {fill, "-"},
                                                     {picture, "filled.png"}, {ok, "saved.png"}};
    for (const auto& [p, name] : clicks)
        command << " click " << p.x() << " " << p.y() << " " << name;
    const int rc = RunCommand(command.str());
    ASSERT_EQ(rc, 0) << "driver exit " << rc
                     << "; editor output: " << ReadFileBytes(dir / "out/editor.log")
                     << DriverWaits(dir / "out");

    // The saved figure is transparent where the white was clicked, and keeps its frame.
    const std::string saved = dir / "work/figure/frame.png";
    EXPECT_EQ(AlphaByImageMagick(saved, 20, 20), 0);
    EXPECT_EQ(AlphaByImageMagick(saved, 40, 40), 255);
    EXPECT_EQ(AlphaByImageMagick(saved, 1, 1), 255);

    std::istringstream window(ReadFileBytes(dir / "out/window.txt"));
    int x = 0, y = 0, w = 0, h = 0;
    window >> x >> y >> w >> h;
    QImage grid(QString::fromStdString(dir / "out/grid.png"));
    QImage after(QString::fromStdString(dir / "out/saved.png"));
    ASSERT_FALSE(grid.isNull() || after.isNull());
    // The grid showed the thumbnail: white inside, the blue frame around it; after OK its
    // white is the light grey of transparent parts.
    const QPoint at = thumbWhite + QPoint(x, y);
    EXPECT_EQ(grid.pixel(at) & 0xFFFFFF, 0xFFFFFFu);
    EXPECT_EQ(after.pixel(at) & 0xFFFFFF, 0xE0E0E0u);
    EXPECT_GT(DistinctColours(grid, QRect(at - QPoint(12, 12), QSize(48, 48))), 2);
}

// A dog placed on the work screen, then edited in the image editor on the content screen: back
// on the work screen the placed dog shows the edited picture, the next dog placed too, and the
// tale saved carries the edited picture once.
TEST(EditorOnX, AFigureEditedAfterItWasPlacedShowsEditedOnThePageAndInTheSavedTale) {
    for (const char* tool : {"Xvfb", "xdotool", "import", "python3"})
        if (!Have(tool)) GTEST_SKIP() << tool << " is not installed: the X server test is skipped";

    TTempDir dir;
    WriteProgramFolder(dir.Path(), FixtureLanguages(), true);
    TIniFile(dir / "system/vimbratale.ini").WriteString("GENERAL", "topic", "Animals");
    // A green dog under a blue band, which the fill makes transparent and OK crops off.
    TBitmap32 dog(80, 160, 0xFF00C000);
    for (int y = 0; y < 80; ++y)
        for (int x = 0; x < 80; ++x)
            dog.SetPixel(x, y, 0xFF0000FF);
    SaveBitmap32ToPng(dir / "Figure/dog.png", dog, nullptr, false);
    for (const char* catalogue : {"Figure/eng.lng", "Figure/hun.lng"})
        WriteFileBytes(dir / catalogue, "[_FIGURES]\r\ndog=dog\r\n[Animals]\r\ndog=dog\r\n");
    const std::string exe = CopyEditor(dir);

    // Every place clicked, from the same window offscreen at the size the driven one keeps.
    QPoint next, item, band, back, save, addin, fig, show, fill, picture, ok, addinBack;
    ASSERT_NO_FATAL_FAILURE(OnACopyOf(dir, [&](TFormTale& form) {
        form.show();
        QApplication::processEvents();
        auto centre = [&](QWidget* w) { return w->mapTo(&form, w->rect().center()); };
        next = centre(form.btnNext);
        addin = centre(form.btnGoAddin);
        form.ChgPage("WORK");
        form.setWindowState(Qt::WindowNoState);
        form.resize(form.minimumSize());
        QApplication::processEvents();
        ASSERT_GE(form.List->count(), 1);
        item = form.List->viewport()->mapTo(&form,
                                            form.List->visualItemRect(form.List->item(0)).center());
        // In the blue band of the dog placed in the page's middle, above its green.
        const QRect page = form.img->PageRect();
        const QPoint inBand(page.left() + 320 * page.width() / 640,
                            page.top() + 180 * page.height() / 480);
        const QPoint pixel = form.img->ControlToBitmap(inBand);
        ASSERT_TRUE(std::abs(pixel.x() - 320) <= 2 && std::abs(pixel.y() - 180) <= 2);
        band = form.img->mapTo(&form, inBand);
        back = centre(form.btnBack);
        save = centre(form.btnSave);
        form.ChgPage("START");
        QApplication::processEvents();
        form.ChgPage("ADDIN");
        QApplication::processEvents();
        fig = centre(form.btnAddinFig);
        addinBack = centre(form.btnAddinBack);
        form.btnAddinFigClick(form.btnAddinFig);
        for (int i = 0; i < 100; ++i)
            QApplication::processEvents();
        show = centre(form.btnAddinShow);
        form.btnAddinShowClick(form.btnAddinShow);
        QApplication::processEvents();
        fill = centre(form.btnFill);
        ok = centre(form.btnImgEditOK);
        picture = form.ImgEdit->viewport()->mapTo(&form, form.ImgEdit->BitmapToView(40, 20));
    }));
    ForceDirectories(dir / "out/");
    std::ostringstream command;
    command << WITH_XVFB " " << XVFB_CONTENT_SCRIPT << " '" << exe << "' '" << dir / "out"
            << "'";
    const std::tuple<const char*, QPoint, const char*> steps[] = {
        {"click", next, "work.png"},   {"dblclick", item, "placed.png"},
        {"click", back, "start.png"},  {"click", addin, "addin.png"},
        {"click", fig, "grid.png"},    {"click", show, "editor.png"},
        {"click", fill, "-"},          {"click", picture, "filled.png"},
        {"click", ok, "saved.png"},    {"click", addinBack, "start2.png"},
        {"click", next, "edited.png"}, {"dblclick", item, "-"},
        {"click", save, "title.png"}};
    for (const auto& [step, p, name] : steps)
        command << " " << step << " " << p.x() << " " << p.y() << " " << name;
    command << " type dogs - key Return saved-tale.png";
    const int rc = RunCommand(command.str());
    ASSERT_EQ(rc, 0) << "driver exit " << rc
                     << "; editor output: " << ReadFileBytes(dir / "out/editor.log")
                     << DriverWaits(dir / "out");

    std::istringstream window(ReadFileBytes(dir / "out/window.txt"));
    int x = 0, y = 0, w = 0, h = 0;
    window >> x >> y >> w >> h;
    QImage placed(QString::fromStdString(dir / "out/placed.png"));
    QImage edited(QString::fromStdString(dir / "out/edited.png"));
    ASSERT_FALSE(placed.isNull() || edited.isNull());
    // The dog placed before the edit: its blue band showed, and is gone once the work screen
    // is shown again, the page's white in its place.
    const QRgb before = placed.pixel(band + QPoint(x, y)),
               after = edited.pixel(band + QPoint(x, y));
    EXPECT_TRUE(qBlue(before) > 180 && qRed(before) < 90) << std::hex << before;
    EXPECT_TRUE(qRed(after) > 200 && qGreen(after) > 200 && qBlue(after) > 200)
        << std::hex << after;
    // The saved tale: two dogs, the edited picture carried once, 80 x 80.
    const std::string tale = dir / "work/tale/dogs.tale";
    std::string walked;
    ASSERT_EQ(RunCommand("python3 " TEST_TOOLS_DIR "/walk_tale.py '" + tale + "'", &walked), 0)
        << walked;
    EXPECT_NE(walked.find("!FIG  'dog' 80x80x32"), std::string::npos) << walked;
    EXPECT_EQ(walked.find("80x160"), std::string::npos) << walked;
    size_t figures = 0;
    const std::string pict = QByteArray("!PICT").toHex().toStdString();
    for (size_t at = walked.find(pict); at != std::string::npos; at = walked.find(pict, at + 1))
        ++figures;
    EXPECT_EQ(figures, 2u) << walked;
}

// A word typed into the figure grid without Enter is in the catalogue once another manager is
// chosen; scrolled down, the grid keeps its header row in place, and Ctrl+Home leads Show to
// the first figure, not to a header.
TEST(EditorOnX, AWordTypedWithoutEnterIsSavedByTheNextManagerAndTheHeaderStays) {
    for (const char* tool : {"Xvfb", "xdotool", "import"})
        if (!Have(tool)) GTEST_SKIP() << tool << " is not installed: the X server test is skipped";

    TTempDir dir;
    WriteProgramFolder(dir.Path(), FixtureLanguages(), true);
    // The first figure red, the others green: enough rows that the grid scrolls.
    for (int i = 0; i < 24; ++i)
        SaveBitmap32ToPng(dir / ("Figure/f" + std::to_string(10 + i) + ".png"),
                          TBitmap32(60, 60, i == 0 ? 0xFFE01010 : 0xFF10C010), nullptr, false);
    for (const char* catalogue : {"Figure/eng.lng", "Figure/hun.lng"})
        WriteFileBytes(dir / catalogue, "[_FIGURES]\r\nf11=eleven\r\n");
    const std::string exe = dir / "VimbraTale";
    ASSERT_TRUE(CopyFile(VIMBRA_EDITOR_EXE, exe, false));
    chmod(exe.c_str(), 0755);

    QPoint addin, fig, topic, cell, grid, show, picture;
    QRect header;
    ASSERT_NO_FATAL_FAILURE(OnACopyOf(dir, [&](TFormTale& form) {
        form.show();
        QApplication::processEvents();
        auto centre = [&](QWidget* w) { return w->mapTo(&form, w->rect().center()); };
        addin = centre(form.btnGoAddin);
        form.ChgPage("ADDIN");
        QApplication::processEvents();
        fig = centre(form.btnAddinFig);
        topic = centre(form.btnAddinTopic);
        form.btnAddinFigClick(form.btnAddinFig);
        for (int i = 0; i < 100; ++i) QApplication::processEvents();
        TStringGrid* g = form.gridAddinImages;
        ASSERT_EQ(g->Cells(0, 2), "f10.png");
        cell = g->mapTo(&form, g->CellRect(1, 2).center());
        grid = g->mapTo(&form, g->CellRect(1, 6).center());
        header = QRect(g->mapTo(&form, g->CellRect(1, 1).topLeft()), g->CellRect(1, 1).size());
        show = centre(form.btnAddinShow);
        form.btnAddinShowClick(form.btnAddinShow);
        QApplication::processEvents();
        picture = form.ImgEdit->viewport()->mapTo(&form, form.ImgEdit->BitmapToView(30, 30));
    }));
    ForceDirectories(dir / "out/");
    std::ostringstream command;
    command << WITH_XVFB " " << XVFB_CONTENT_SCRIPT << " '" << exe << "' '"
            << dir / "out" << "'";
    auto click = [&](QPoint p, const char* name) {
        command << " click " << p.x() << " " << p.y() << " " << name;
    };
    click(addin, "addin.png");
    click(fig, "grid.png");
    click(cell, "-");
    command << " type Kitty typed.png";
    click(topic, "topic.png");
    click(fig, "again.png");
    command << " wheel " << grid.x() << " " << grid.y() << " 10 scrolled.png";
    click(grid, "-"); // the grid takes the keys again
    command << " key ctrl+Home home.png";
    click(show, "editor.png");
    const int rc = RunCommand(command.str());
    ASSERT_EQ(rc, 0) << "driver exit " << rc
                     << "; editor output: " << ReadFileBytes(dir / "out/editor.log")
                     << DriverWaits(dir / "out");

    // The word typed is in the catalogue on the disk.
    TStringList words;
    TIniFile(dir / "work/figure/eng.lng").ReadSectionValues("_FIGURES", words);
    EXPECT_EQ(words.Values("f10"), "Kitty") << words.DelimitedText(',');
    EXPECT_EQ(words.Values("f11"), "eleven");

    std::istringstream window(ReadFileBytes(dir / "out/window.txt"));
    int x = 0, y = 0, w = 0, h = 0;
    window >> x >> y >> w >> h;
    QImage again(QString::fromStdString(dir / "out/again.png"));
    QImage scrolled(QString::fromStdString(dir / "out/scrolled.png"));
    QImage editor(QString::fromStdString(dir / "out/editor.png"));
    ASSERT_FALSE(again.isNull() || scrolled.isNull() || editor.isNull());
    // Scrolled down, the header row shows as before: the language's name on the header grey.
    const QRect shownHeader = header.translated(x, y);
    EXPECT_EQ(scrolled.pixel(shownHeader.right() - 3, shownHeader.top() + 2) & 0xFFFFFF, 0xE0E0E0u);
    EXPECT_EQ(scrolled.copy(shownHeader), again.copy(shownHeader));
    // The rows below it did move.
    const QRect rows(shownHeader.left(), shownHeader.bottom() + 1, shownHeader.width(), 200);
    EXPECT_NE(scrolled.copy(rows), again.copy(rows));
    // Ctrl+Home and Show: the first figure, red, in the editor.
    const QRgb shownPicture = editor.pixel(picture + QPoint(x, y));
    EXPECT_GT(qRed(shownPicture), 180);
    EXPECT_LT(qGreen(shownPicture), 90);
}

} // namespace
