// The editor program in a real X server, worked as a user works a tale's pages: every way of
// showing another page keeps the page left, Tab leads out of the page text, and the page text
// stands exactly over the page strip, with a window manager and without one, before and after
// full screen.
#include "frmTale.h"

#include "OffscreenCopy.h"
#include "PageTextSpan.h"
#include "StoredPage.h"
#include "TaleWindowFixture.h"
#include "TestUtil.h"
#include "pngSButton.h"

#include "CodePage.h"
#include "Files.h"
#include "IniFiles.h"
#include "pngImage32.h"
#include "xTale.h"

#include <QApplication>
#include <QImage>
#include <QListWidget>
#include <QPlainTextEdit>
#include <gtest/gtest.h>

#include <sstream>
#include <sys/stat.h>

namespace {

// The built editor copied into Dir as its program file, for a driver to start.
std::string CopyEditor(const TTempDir& dir) {
    const std::string exe = dir / "VimbraTale";
    EXPECT_TRUE(CopyFile(VIMBRA_EDITOR_EXE, exe, false));
    chmod(exe.c_str(), 0755);
    return exe;
}

// A program folder whose word list holds four figures: bird, cat, dog and fish, in that order.
void WriteFourFigures(const TTempDir& dir) {
    WriteProgramFolder(dir.Path(), FixtureLanguages(), true);
    TIniFile(dir / "system/vimbratale.ini").WriteString("GENERAL", "topic", "Animals");
    const std::pair<const char*, TColor32> figures[] = {
        {"bird", 0xFF2020C0}, {"cat", 0xFFE0A010}, {"dog", 0xFF806040}, {"fish", 0xFF10A0A0}};
    std::string items;
    for (const auto& [name, colour] : figures) {
        SaveBitmap32ToPng(dir / (std::string("Figure/") + name + ".png"), TBitmap32(60, 60, colour),
                          nullptr, false);
        items += std::string(name) + "=" + name + "\r\n";
    }
    for (const char* catalogue : {"Figure/eng.lng", "Figure/hun.lng"})
        WriteFileBytes(dir / catalogue, "[_FIGURES]\r\n" + items + "[Animals]\r\n" + items);
}

// The places a driver clicks, in window coordinates, from the same window built offscreen on
// a copy of the folder: the next button of the start screen, then the work screen's controls.
// The work screen asks to be maximised; an X server without a window manager leaves the
// window at its first size, and so does this copy.
struct TWorkPlaces {
    QPoint Next, Memo, New, Del, Prev, Save;
    QPoint Rows[4];
    QPoint Strip; // the strip's top left
    std::string TitleCaption;
};
TWorkPlaces WorkPlaces(const TTempDir& dir) {
    TWorkPlaces at;
    OnACopyOf(dir, [&](TFormTale& form) {
        auto centre = [&](QWidget* w) { return w->mapTo(&form, w->rect().center()); };
        form.show();
        QApplication::processEvents();
        at.Next = centre(form.btnNext);
        form.ChgPage("WORK");
        form.setWindowState(Qt::WindowNoState);
        form.resize(form.minimumSize());
        QApplication::processEvents();
        ASSERT_EQ(form.List->count(), 4);
        for (int i = 0; i < 4; ++i)
            at.Rows[i] = form.List->viewport()->mapTo(
                &form, form.List->visualItemRect(form.List->item(i)).center());
        at.Memo = centre(form.Memo);
        at.New = centre(form.btnNewPage);
        at.Del = centre(form.btnDelPage);
        at.Prev = centre(form.btnPrevPage);
        at.Save = centre(form.btnSave);
        at.Strip = form.pbPages->mapTo(&form, QPoint(0, 0));
        // Five pages fit in the strip: none is scrolled out of sight.
        ASSERT_GE(form.pbPages->width(), 3 + 5 * form.FSlotWidth);
        at.TitleCaption = CpToUtf8(GetLangText("204", "Saving tale"));
    });
    return at;
}

// The page text's columns against the strip's on a screenshot the driver kept with its window's
// geometry; Left and Right are how far the middle column stands in from the window's sides.
void ExpectTextOverStrip(const std::string& out, const std::string& name, int left, int right) {
    SCOPED_TRACE(name);
    QImage shot(QString::fromStdString(out + "/" + name));
    ASSERT_FALSE(shot.isNull());
    std::istringstream window(ReadFileBytes(out + "/" + name + ".txt"));
    int x = 0, y = 0, w = 0, h = 0;
    window >> x >> y >> w >> h;
    const int bottom = StripBottomRow(shot, y + h, x + left, x + w - right);
    const TSpan strip = PageStripSpan(shot, bottom, x + left, x + w - right);
    const TSpan text = PageTextSpan(shot, bottom, x + left, x + w - right);
    EXPECT_GT(strip.Right - strip.Left, 200) << x << " " << y << " " << w << " " << h;
    EXPECT_EQ(text, strip) << x << " " << y << " " << w << " " << h;
}

// Runs the page driver; false, with the driver's story, when it did not come to its end.
bool RunPageDriver(const std::string& exe, const std::string& out, const char* wm,
                   const QPoint& next, const std::string& steps) {
    ForceDirectories(out + "/");
    std::ostringstream command;
    command << WITH_XVFB " " XVFB_PAGES_SCRIPT " '" << exe << "' '" << out << "' " << wm << " "
            << next.x() << " " << next.y() << " " << steps;
    const int rc = RunCommand(command.str());
    if (rc == 0) return true;
    ADD_FAILURE() << "driver exit " << rc
                  << "; editor output: " << ReadFileBytes(out + "/editor.log") << DriverWaits(out);
    return false;
}

// Page work by hand on a one-page tale: each step types a text of its own into the page text
// and places a figure by a double-click on its word, which leaves the keyboard with the word
// list, and then shows another page in one of the ways there are: keys, buttons with and without
// modifier keys, the strip's click and its move and copy drags, new, inserted, copied and
// deleted pages. Tab in the page text leads out of it and Shift+Tab back. The tale saved at the
// end holds every page's work; the deleted page's is nowhere. Then the page text is seen to
// stand over the strip, before and after full screen; with a window manager as well.
TEST(PagesOnX, EveryPageChangeKeepsTheWorkAndTheTextStandsOverTheStrip) {
    for (const char* tool : {"Xvfb", "xdotool", "import", "convert", "xprop"})
        if (!Have(tool)) GTEST_SKIP() << tool << " is not installed: the X server test is skipped";

    TTempDir dir;
    WriteFourFigures(dir);
    const std::string exe = CopyEditor(dir);
    TWorkPlaces at;
    ASSERT_NO_FATAL_FAILURE(at = WorkPlaces(dir));
    const std::string tale = dir / "work/tale/pages.tale";

    std::ostringstream steps;
    auto point = [&](QPoint p) { steps << p.x() << " " << p.y() << " "; };
    auto click = [&](QPoint p) {
        steps << "click ";
        point(p);
    };
    auto key = [&](const char* k) { steps << "key " << k << " "; };
    auto holding = [&](const char* k, auto what) {
        steps << "hold " << k << " ";
        what();
        steps << "free " << k << " ";
    };
    enum { Bird, Cat, Dog, Fish, NoFigure };
    // Step N's work: its text at the end of the page text, then its figure.
    auto work = [&](int n, int figure) {
        click(at.Memo);
        key("ctrl+End");
        steps << "type s" << n << "' ' ";
        if (figure != NoFigure) {
            steps << "dclick ";
            point(at.Rows[figure]);
        }
    };
    auto slot = [&](int i) { return at.Strip + QPoint(3 + i * 62 + 30, 20); };
    auto drag = [&](int from, int toX) {
        steps << "drag ";
        point(slot(from));
        point(at.Strip + QPoint(toX, 20));
    };
    // The pages as they are made: A, then B, C, D, E and F; the current page after each step.
    work(1, Bird), click(at.New);                            // [A, B*]
    work(2, Cat), key("Home");                               // [A*, B]
    work(3, Dog), key("End");                                // [A, B*]
    work(4, Fish), key("Prior");                             // [A*, B]
    work(5, Bird), key("Next");                              // [A, B*]
    work(6, Cat), holding("shift", [&] { click(at.New); });  // [A, C*, B]
    work(7, Dog), holding("ctrl", [&] { click(at.New); });   // [A, C, B, D* = C]
    work(8, Fish), click(at.Prev);                           // [A, C, B*, D]
    work(9, Bird), key("ctrl+Prior");                        // [A, B*, C, D]
    work(10, Cat), click(slot(3));                           // [A, B, C, D*]
    work(11, Dog), holding("ctrl", [&] { click(at.Prev); }); // [A, B, D*, C]
    work(12, Fish), click(at.New);                           // [A, B, D, C, E*]
    work(13, Bird), click(at.Del);                           // [A, B, D, C*]
    work(14, Cat), holding("shift", [&] { drag(3, 4); });    // [C*, A, B, D]
    work(15, Dog), click(at.New);                            // [C, A, B, D, F*]
    holding("ctrl", [&] { drag(0, 283); });                  // [C, A, B, D, F* = C]
    work(16, Fish), key("Home");                             // [C*, A, B, D, F]
    work(17, NoFigure);
    key("Tab");
    steps << "type y ";
    key("shift+Tab");
    steps << "type x shot work.png full full shot back.png save ";
    point(at.Save);
    steps << "'" << at.TitleCaption << "' '" << tale << "'";
    ASSERT_TRUE(RunPageDriver(exe, dir / "out", "none", at.Next, steps.str()));

    TUseProgramFolder use(dir.Path());
    TxTale saved;
    ASSERT_TRUE(saved.LoadFromFile(tale));
    const std::vector<std::pair<int32_t, TStoredPage>> expected = {
        {3, {{"dog", "cat", "dog"}, "s7 s14 s15 s17 x"}},
        {1, {{"bird", "dog", "bird"}, "s1 s3 s5 "}},
        {2, {{"cat", "fish", "cat", "bird", "cat"}, "s2 s4 s6 s9 s10 "}},
        {4, {{"dog", "fish", "dog", "fish"}, "s7 s8 s11 s12 "}},
        {6, {{"dog", "cat", "dog", "fish"}, "s7 s14 s15 s16 "}},
    };
    ASSERT_EQ(saved.PageCount(), int(expected.size()));
    for (int i = 0; i < saved.PageCount(); ++i) {
        const TPageRec& page = *saved.FPages->Get(i);
        EXPECT_EQ(page.Id, expected[size_t(i)].first) << i;
        EXPECT_EQ(StoredPage(page), expected[size_t(i)].second) << i;
    }

    // The middle column lies between the word list's panel (198) and the tools (64).
    ExpectTextOverStrip(dir / "out", "work.png", 198, 64);
    ExpectTextOverStrip(dir / "out", "back.png", 198, 64);
    if (!Have("openbox")) {
        ADD_FAILURE() << "openbox is not installed";
        return;
    }
    ASSERT_TRUE(RunPageDriver(exe, dir / "wm", "openbox", at.Next,
                              "shot work.png full full shot back.png"));
    ExpectTextOverStrip(dir / "wm", "work.png", 198, 64);
    ExpectTextOverStrip(dir / "wm", "back.png", 198, 64);
}

} // namespace
