// The program's application object under a handler that throws: the error shows in the
// message box and the window goes on with its tale. This test has its own main, because the
// application object is the program's own and not the shared test main's.
#include "Startup.h"

#include "ModalAnswer.h"
#include "TaleWindowFixture.h"
#include "TestUtil.h"
#include "frmMsgBox.h"
#include "frmTale.h"
#include "xTale.h"

#include "CodePage.h"
#include "SysUtils.h"

#include <QDialog>
#include <QElapsedTimer>
#include <QLabel>
#include <QPlainTextEdit>
#include <QTimer>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <new>
#include <string>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// The program's own reporter (editor/main.cpp): the message box with the error icon.
void ShowError(const std::string& message) {
    MsgBox(QApplication::activeWindow(), message, GetLangText("101", "Error"), MB_OK | MB_ICONERROR,
           0, LangCharset, GetLangText("105", "OK"));
}

// Pumps events in 10 ms slices until Done holds or 10 s pass, then asks Done once more, so a
// condition met during the last slice still counts as success.
template <class Pred> bool ServeUntil(Pred done) {
    QElapsedTimer t;
    t.start();
    while (!done() && t.elapsed() < 10000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    return done();
}

// One thrown value, and the box text it must give: each non-empty label of the dialog followed by
// a newline, so a single label "Bitmap too large" gives "Bitmap too large\n".
struct TThrowCase {
    const char* Name;
    std::function<void()> Throw;
    std::string Shown; // the box's text
};

} // namespace

TEST(LastResort, ExceptionFromAHandlerIsShownAndTheTaleStaysOpen) {
    TTempDir dir;
    WriteProgramFolder(dir.Path(), FixtureLanguages(), true);
    TUseProgramFolder folder(dir.Path());
    TFormTale form;
    form.show();
    form.ChgPage("WORK");
    form.btnNewPageClick();
    form.Memo->setPlainText("Once upon a time");
    QCoreApplication::processEvents();
    // The page count, current page and modified flag are taken before any throw, so each case can
    // check that the error left the tale as it was.
    const int pages = Tale->FPages->Count();
    const int page = Tale->PageIndex();
    const bool modified = form.FTaleModified;

    const std::vector<TThrowCase> cases = {
        {"tale error", [] { throw Exception("Bitmap too large"); }, "Bitmap too large\n"},
        {"out of memory", [] { throw std::bad_alloc(); }, "std::bad_alloc\n"},
        {"not an exception class", [] { throw 42; }, "Unknown error\n"},
    };
    for (const TThrowCase& c : cases) {
        std::string shown;
        // The answer is set up before the throw so the modal box is read and closed as soon as it
        // shows; otherwise the box would block ServeUntil until its timeout.
        AnswerModal([&](QDialog* d) {
            for (QLabel* l : d->findChildren<QLabel*>())
                if (!l->text().isEmpty()) shown += QToCp(l->text()) + "\n";
            d->accept();
        });
        // The throw runs from a timer inside the event loop, as a handler's would, so it reaches
        // the application's own catch and not the test.
        QTimer::singleShot(0, &form, c.Throw);
        EXPECT_TRUE(ServeUntil([&] { return !shown.empty(); })) << c.Name;
        EXPECT_EQ(shown, c.Shown) << c.Name;
        EXPECT_TRUE(form.isVisible()) << c.Name;
        EXPECT_EQ(Tale->FPages->Count(), pages) << c.Name;
        EXPECT_EQ(Tale->PageIndex(), page) << c.Name;
        EXPECT_EQ(form.FTaleModified, modified) << c.Name;
        EXPECT_EQ(form.Memo->toPlainText(), "Once upon a time") << c.Name;
    }
    // The message loop goes on: a later command still runs.
    bool ran = false;
    QTimer::singleShot(0, &form, [&] { ran = true; });
    EXPECT_TRUE(ServeUntil([&] { return ran; }));
    form.FTaleModified = false;
}

int main(int argc, char** argv) {
    // Every folder the program may write to goes below one root named by the process id, so runs
    // side by side do not share files; remove_all clears what a run with the same id left.
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    const char* base = std::getenv("TMPDIR");
    const fs::path root =
        fs::path(base && *base ? base : "/tmp") / ("vimbra-test-" + std::to_string(getpid()));
    fs::remove_all(root);
    for (const char* sub : {"tmp", "home", "run"})
        fs::create_directories(root / sub);
    // The runtime folder is owner-only, as Qt expects of XDG_RUNTIME_DIR.
    fs::permissions(root / "run", fs::perms::owner_all, fs::perm_options::replace);
    setenv("TMPDIR", (root / "tmp").c_str(), 1);
    setenv("HOME", (root / "home").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (root / "home" / ".config").c_str(), 1);
    setenv("XDG_RUNTIME_DIR", (root / "run").c_str(), 1);
    setenv("VIMBRA_REGISTRY_DIR", (root / "registry").c_str(), 1);
    setenv("VIMBRA_COMMON_DOCUMENTS", (root / "common").c_str(), 1);
    int result;
    {
        // The application lives in this block, so it is destroyed before the root is removed.
        TTaleApplication app(argc, argv, ShowError);
        ::testing::InitGoogleTest(&argc, argv);
        result = RUN_ALL_TESTS();
    }
    std::error_code ec;
    // The error_code form keeps a failed cleanup from throwing, so the test result is still
    // returned.
    fs::remove_all(root, ec);
    return result;
}
