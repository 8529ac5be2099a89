// The editor program in a real X server: its start screen shows, and the next button leads
// on to the work screen.
#include "frmTale.h"

#include "TaleWindowFixture.h"
#include "TestUtil.h"
#include "pngSButton.h"

#include "Files.h"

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
        UseProgramFolder(dir.Path());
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

} // namespace
