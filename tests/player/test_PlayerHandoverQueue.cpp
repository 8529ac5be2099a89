// The player's window takes a tale handed over while a box of its own is open, and opens it
// only once the box is closed.
#include "frmTale.h"

#include "FolderGlobals.h"
#include "ModalAnswer.h"
#include "Startup.h"
#include "TaleExe.h"
#include "TestUtil.h"
#include "frmMsgBox.h"
#include "xTale.h"

#include "Files.h"

#include <QApplication>
#include <QDialog>
#include <QTest>
#include <gtest/gtest.h>

namespace {

// Writes a tale with Pages pages: a new tale already has one page, so the loop adds pages 2 to
// Pages.
void WriteTale(const std::string& path, int pages) {
    TxTale tale;
    ForceDirectories(TempFolder);
    for (int i = 1; i < pages; ++i)
        tale.FPages->Add(i + 1);
    tale.SaveToFile(path);
}

} // namespace

TEST(PlayerHandover, AHandedOverTaleWaitsForTheBoxThatIsOpen) {
    setenv("VIMBRA_ALSA_DEVICE", "null", 1);
    TTempDir dir;
    {
        TFolderGlobals folders{dir / "prog/", dir.Path(), dir / "temp/VimbraTale/"};
        ResetStartupGlobals();
        WriteTale(TaleFolder + "Three.tale", 3);
        WriteTale(TaleFolder + "Five.tale", 5);
        StartTaleName = TaleFolder + "Three.tale";
        auto form = std::make_unique<TFormTale>();
        form->show();
        // Showing the form opens StartTaleName, and three pages mark it as loaded.
        ASSERT_TRUE(QTest::qWaitFor([] { return Tale->PageCount() == 3; }, 30000));

        const std::string other = TaleFolder + "Five.tale";
        bool waited = false;
        int pagesDuringTheBox = 0;
        // Runs while the box below is open: the name reaches the form one character at a time, as
        // messages, and then the open is asked for.
        AnswerModal([&](QDialog* d) {
            SendMessage(form.get(), CMD_CLEAR_NAME, 0);
            for (const char c : other)
                SendMessage(form.get(), CMD_APPEND_CHAR, static_cast<unsigned char>(c));
            SendMessage(form.get(), CMD_OPEN_NAME, 0);
            waited = QTest::qWaitFor([&] { return form->TaleOpenDeferred(); }, 30000);
            // Still three pages: the open was held back, not done under the box.
            pagesDuringTheBox = Tale->PageCount();
            PressKey(d, Qt::Key_Escape);
        });
        // Blocks until the callback above presses Escape.
        MsgBox(form.get(), "a box", "Warning", MB_ICONEXCLAMATION, 0, 0, "OK");
        EXPECT_TRUE(waited);
        EXPECT_EQ(pagesDuringTheBox, 3);
        // Only after the box closes does the held tale open, with its five pages.
        ASSERT_TRUE(QTest::qWaitFor([] { return Tale->PageCount() == 5; }, 30000));
        EXPECT_EQ(Tale->FFileName, other);
        // The form goes first, then the attached tale and the start-up globals.
        form.reset();
        FreeAttachedTale();
        ResetStartupGlobals();
    }
    unsetenv("VIMBRA_ALSA_DEVICE");
}
