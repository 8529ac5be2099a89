// The player's open dialog: its mode choice, and the program folder's tales when the tale
// folder has none.
#include "frmOpenPlayer.h"

#include "CodePage.h"
#include "Files.h"
#include "FolderGlobals.h"
#include "ModalAnswer.h"
#include "SharedFolder.h"
#include "TestUtil.h"
#include "xTale.h"

#include <QApplication>
#include <QFrame>
#include <QLabel>
#include <QRadioButton>
#include <QScrollArea>
#include <QStyle>
#include <QStyleOptionButton>
#include <QFontMetrics>
#include <QTest>
#include <gtest/gtest.h>

namespace {

class PlayerOpen : public ::testing::Test {
  protected:
    void SaveTale(const std::string& path) {
        TxTale tale;
        tale.SaveToFile(path);
    }
    // Shows the dialog; Answer runs once it has listed its tales and painted them.
    int Show(TFormPlayerOpen& form, std::function<void(TFormPlayerOpen&)> answer = {}) {
        form.setWindowTitle(QString());
        if (answer)
            AnswerModal([&](QDialog*) {
                EXPECT_TRUE(QTest::qWaitFor(
                    [&] {
                        return !form.windowTitle().isEmpty() && !QApplication::overrideCursor();
                    },
                    10000));
                answer(form);
            });
        return form.exec();
    }
    TTempDir dir;
    // An empty tale folder and a program folder of their own.
    TFolderGlobals folders{dir / "prog/", dir.Path(), dir / "work/"};
};

TEST_F(PlayerOpen, ModeChoiceAboveTheFolderLineWithMakeSelected) {
    TFormPlayerOpen form;
    EXPECT_EQ(form.height(), 311);
    EXPECT_EQ(form.width(), 458);
    EXPECT_TRUE(form.rbMake->isChecked());
    EXPECT_FALSE(form.rbOpen->isChecked());
    EXPECT_EQ(form.rbOpen->text(), "Open the selected tale");
    EXPECT_EQ(form.rbMake->text(), "Make a self-running tale");
    EXPECT_EQ(form.rbOpen->pos(), QPoint(15, 5));
    EXPECT_EQ(form.rbMake->pos(), QPoint(210, 5));
    EXPECT_EQ(form.lblFolder->y(), 32);
    EXPECT_EQ(form.SBox->y(), 48);
    EXPECT_EQ(form.SBox->geometry().bottom() + 1, 311 - 9);
    EXPECT_FALSE(form.bevMode->isHidden());
    EXPECT_FALSE(form.rbMake->isHidden());
}

TEST_F(PlayerOpen, EmptyTaleFolderFallsBackToTheProgramFolder) {
    SaveTale(ProgramFolder + "Apple.tale");
    SaveTale(ProgramFolder + "Bear.tale");
    const std::string taleFolder = TaleFolder;
    TFormPlayerOpen form;
    const int r = Show(form, [](TFormPlayerOpen& f) {
        EXPECT_EQ(f.Files().Count(), 2);
        const QPoint o = TFormOpen::CellOrigin(1) + QPoint(10, 10);
        f.ImageMouseMove(o.x(), o.y());
        f.ImageDblClick();
    });
    EXPECT_EQ(r, TFormOpen::ResultChosen);
    EXPECT_EQ(form.FileName(), ProgramFolder + "Bear.tale");
    EXPECT_EQ(TaleFolder, ProgramFolder); // for the rest of the run
    EXPECT_EQ(form.lblFolder->text().toStdString(), taleFolder + "...");
}

TEST_F(PlayerOpen, NoTaleAnywhereClosesWith7) {
    {
        TFormPlayerOpen form;
        EXPECT_EQ(Show(form), TFormOpen::ResultNoTale);
        EXPECT_EQ(TaleFolder, ProgramFolder);
    }
    // A tale folder that is the program folder is listed once.
    TFormPlayerOpen form;
    EXPECT_EQ(Show(form), TFormOpen::ResultNoTale);
    EXPECT_EQ(TaleFolder, ProgramFolder);
}

// Both mode captions show whole at the font they are drawn with, in English and Hungarian,
// with the program's own language files.
TEST_F(PlayerOpen, ModeCaptionsFitInBothLanguages) {
    SystemFolder = std::string(VIMBRA_PROGRAM_FOLDER) + "system/";
    for (const char* language : {"ENG", "HUN"}) {
        SCOPED_TRACE(language);
        LoadLangFile(language);
        ASSERT_GT(LangStrings.Count(), 0);
        TFormPlayerOpen form;
        EXPECT_EQ(form.rbMake->text(), CpToQ(GetLangText("260b", "?")));
        for (QRadioButton* rb : {form.rbOpen, form.rbMake}) {
            QStyleOptionButton opt;
            opt.initFrom(rb);
            opt.text = rb->text();
            const QRect room =
                rb->style()->subElementRect(QStyle::SE_RadioButtonContents, &opt, rb);
            EXPECT_LE(QFontMetrics(rb->font()).horizontalAdvance(rb->text()), room.width())
                << rb->text().toStdString();
            EXPECT_LE(rb->geometry().right(), form.width());
        }
        // The places stay those of the form.
        EXPECT_EQ(form.rbOpen->pos(), QPoint(15, 5));
        EXPECT_EQ(form.rbMake->pos(), QPoint(210, 5));
    }
    LoadLangFile("");
}

} // namespace

// A tale folder shared by every user that holds, under tales' names, only what another pupil
// put there and is not a file (a named pipe, links to devices): another user's dialog finds no
// tale there, falls back to the program folder and answers at once.
TEST_F(PlayerOpen, WhatIsNotAFileInASharedFolderIsNoTale) {
    const std::string second = SecondRunValue("VIMBRA_SHARED_TALES");
    if (second.empty()) {
        PlantNonFiles(TaleFolder, {"Pipe.tale", "Zero.tale", "Tty.tale"});
        SaveTale(ProgramFolder + "Bear.tale");
        RunAgainAsAnotherUser(TaleFolder, "VIMBRA_SHARED_TALES", TaleFolder + "|" + ProgramFolder,
                              120);
        return;
    }
    TaleFolder = second.substr(0, second.find('|'));
    ProgramFolder = second.substr(second.find('|') + 1);
    TFormPlayerOpen form;
    const int r = Show(form, [](TFormPlayerOpen& f) {
        EXPECT_EQ(f.Files().Count(), 1);
        const QPoint o = TFormOpen::CellOrigin(0) + QPoint(10, 10);
        f.ImageMouseMove(o.x(), o.y());
        f.ImageDblClick();
    });
    EXPECT_EQ(r, TFormOpen::ResultChosen);
    EXPECT_EQ(form.FileName(), ProgramFolder + "Bear.tale");
}
