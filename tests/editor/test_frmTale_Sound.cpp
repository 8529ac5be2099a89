// The page speaker on the main window, with the recorder on a capture device fed from a file.
#include "ModalAnswer.h"
#include "PagesFixture.h"
#include "SoundCheck.h"
#include "SoundTestUtil.h"

#include "Bitmap32.h"
#include "MediaPlayer.h"
#include "frmMsgBox.h"
#include "frmSound.h"
#include "F_Collect_Std.h"
#include "pngImage32.h"

#include <QCheckBox>
#include <QLabel>
#include <QTimer>

namespace {

// Records until the recorder's file holds Ms milliseconds of sound, checks the auto-start box
// as asked and keeps it.
void RecordAndAccept(int ms, bool autoPlay, std::string* proposed = nullptr,
                     TSoundFlags* shownFlags = nullptr) {
    AnswerModal([=](QDialog* dialog) {
        auto* d = qobject_cast<TFormSound*>(dialog);
        ASSERT_TRUE(d);
        if (proposed) *proposed = d->FFileName;
        if (shownFlags) *shownFlags = d->GetSoundFlags();
        d->btnRecord->Click();
        const int64_t bytes = 44 + int64_t(ms) * 441 / 10 * 2;
        EXPECT_TRUE(WaitUntil([&] { return FileSize(d->FFileName) >= bytes; }));
        d->btnRecord->Click();
        d->cbAutoPlay->setChecked(autoPlay);
        d->btnAccept->Click();
    });
}

} // namespace

class PageSpeaker : public PagesFixture {
  protected:
    void SetUp() override {
        InstallCaptureFeed();
        FeedCapture(std::vector<int16_t>(30 * 44100, 2000));
        PagesFixture::SetUp();
        // The recorder waits in real time.
        SetTickSource({});
        ASSERT_TRUE(CanRecord);
    }
    TPageRec& Page() { return *Tale->FPage; }
    void Tool(TTaleTool tool, bool sticky = false) {
        Tale->FTool = tool;
        Tale->FStickyTool = sticky;
    }
};

TEST_F(PageSpeaker, RecordingANewPageSound) {
    TBitmap32 square(40, 40, 0xFFFF0000);
    SaveBitmap32ToPng(FigureFolder + "square.png", square, nullptr, false);
    TFigure* a = Tale->AddFigure(1, "cat=square");
    TFigure* b = Tale->AddFigure(2, "dog=square");
    ASSERT_TRUE(a && b);
    a->FSoundFlags = sfAutoPlay | sfLoop;
    b->FSoundFlags = sfLoop;
    Page().SoundFlags = sfLoop | sfNoBreak; // flags without a sound are dropped
    form->FTaleModified = false;

    Tool(ttRecord);
    std::string proposed;
    TSoundFlags shown = 0xFF;
    RecordAndAccept(300, false, &proposed, &shown);
    form->ImgSoundClick(form->ImgSpeaker);
    EXPECT_EQ(proposed, TempFolder + "p" + std::to_string(Page().Id) + ".mp3");
    EXPECT_EQ(shown, 0);
    // The name is the recording's own: twelve digits.
    ASSERT_EQ(Page().SoundName.size(), 12u);
    EXPECT_TRUE(FileExists(TempFolder + Page().SoundName + ".mp3"));
    EXPECT_EQ(Page().SoundFlags, 0);
    EXPECT_TRUE(form->FTaleModified);
    EXPECT_EQ(form->FPendingSound, TempFolder + Page().SoundName + ".mp3");
    EXPECT_EQ(Tale->FTool, ttPoint);
    EXPECT_EQ(a->FSoundFlags, sfAutoPlay | sfLoop); // no auto-start sound: figures alone

    // A page sound that starts by itself takes that from every figure of the page.
    Tool(ttRecord, true);
    RecordAndAccept(300, true);
    form->ImgSoundClick(form->ImgSpeaker);
    EXPECT_EQ(Page().SoundFlags, sfAutoPlay);
    EXPECT_EQ(a->FSoundFlags, sfLoop);
    EXPECT_EQ(b->FSoundFlags, sfLoop);
    EXPECT_EQ(Tale->FTool, ttRecord); // sticky

    // The timer shows the speaker once the file is there.
    form->Timer1Timer();
    EXPECT_TRUE(form->FPendingSound.empty());
    EXPECT_FALSE(form->ImgSpeaker->isHidden());
}

TEST_F(PageSpeaker, DeletingFromTheRecorderAndWithTheEraseTool) {
    WriteAll(TempFolder + "s1.mp3", MakeMp3(44100, 1, 0.3));
    Page().SoundName = "s1";
    Page().SoundFlags = sfLoop;
    form->UpdateSpeaker(ttPoint);
    EXPECT_FALSE(form->ImgSpeaker->isHidden());

    // With the record tool the speaker that showed stays shown.
    form->btnRecordClick(form->btnRecord);
    EXPECT_FALSE(form->ImgSpeaker->isHidden());
    EXPECT_EQ(form->ImgSpeaker->toolTip(), "Take a record");
    AnswerModal([](QDialog* d) { static_cast<TFormSound*>(d)->btnDelete->Click(); });
    form->FTaleModified = false;
    form->ImgSoundClick(form->ImgSpeaker);
    EXPECT_TRUE(Page().SoundName.empty());
    EXPECT_EQ(Page().SoundFlags, 0);
    EXPECT_TRUE(form->FTaleModified);
    EXPECT_TRUE(form->ImgSpeaker->isHidden());

    // The erase tool empties the name and keeps the flags; Shift keeps the tool.
    Page().SoundName = "s1";
    Page().SoundFlags = sfLoop;
    form->FTaleModified = false;
    for (bool sticky : {true, false}) {
        Page().SoundName = "s1";
        Tool(ttErase, sticky);
        form->ImgSoundClick(form->ImgSpeaker);
        EXPECT_TRUE(Page().SoundName.empty());
        EXPECT_EQ(Page().SoundFlags, sfLoop);
        EXPECT_TRUE(form->FTaleModified);
        EXPECT_EQ(Tale->FTool, sticky ? ttErase : ttPoint);
    }
}

TEST_F(PageSpeaker, CancelChangesNothingAndThePointToolPlays) {
    WriteAll(TempFolder + "s1.mp3", MakeMp3(44100, 1, 1.0));
    Page().SoundName = "s1";
    Page().SoundFlags = sfLoop;
    Tool(ttRecord);
    AnswerModal([](QDialog* d) { PressKey(d, Qt::Key_Escape); });
    form->FTaleModified = false;
    form->ImgSoundClick(form->ImgSpeaker);
    EXPECT_EQ(Page().SoundName, "s1");
    EXPECT_EQ(Page().SoundFlags, sfLoop);
    EXPECT_FALSE(form->FTaleModified);

    Tool(ttPoint);
    form->ImgSoundClick(form->ImgSpeaker);
    EXPECT_TRUE(WaitForMode(*Tale->FPlayer, mpPlaying));
    EXPECT_EQ(Tale->FPlayer->FileName(), TempFolder + "s1.mp3");
}

TEST_F(PageSpeaker, WithoutAnInputDeviceTheRecordToolSaysSo) {
    BreakCapture();
    Page().SoundName = "";
    Page().SoundFlags = sfLoop;
    Tool(ttRecord);
    std::string text;
    AnswerModal([&text](QDialog* d) {
        for (QLabel* l : d->findChildren<QLabel*>())
            text += l->text().toStdString();
        d->reject();
    });
    form->ImgSoundClick(form->ImgSpeaker);
    EXPECT_NE(text.find("You need a properly installed sound device to take a record!"),
              std::string::npos);
    EXPECT_EQ(Page().SoundFlags, sfLoop);
    EXPECT_TRUE(Page().SoundName.empty());
}

TEST_F(PageSpeaker, TwoRecordingsInOneMinuteBothKeptInTheSavedTale) {
    MakePages(2);
    std::vector<std::string> names;
    for (int page : {0, 1}) {
        form->StoreCurrentPage();
        form->GoToPage(page);
        Tool(ttRecord);
        RecordAndAccept(300, false);
        form->ImgSoundClick(form->ImgSpeaker);
        names.push_back(Page().SoundName);
    }
    ASSERT_NE(names[0], names[1]);
    form->StoreCurrentPage();
    const std::string file = TaleFolder + "two.tale";
    Tale->SaveToFile(file);

    // Another tale reads them back into a fresh work folder and plays both.
    form.reset();
    DeleteFolder(TempFolder);
    ForceDirectories(TempFolder);
    TImage32 canvas; // outlives the tale, which clears its layers
    TxTale tale;
    tale.FImage = &canvas;
    ASSERT_TRUE(tale.LoadFromFile(file));
    for (int page : {0, 1}) {
        SCOPED_TRACE(page);
        tale.FPage = tale.FPages->Get(page);
        tale.LoadPage();
        const std::string& name = tale.FPages->Get(page)->SoundName;
        EXPECT_EQ(name, names[size_t(page)]);
        const TDecoded d = DecodeMp3(TxTale::GetSoundFileName(name));
        ASSERT_TRUE(d.Ok);
        // 300 ms recorded: a few buffers, in real time.
        EXPECT_GT(d.Frames(), 8192u);
        EXPECT_LT(d.Frames(), 44100u);
        tale.PlaySound(name, 0);
        EXPECT_TRUE(WaitForMode(*tale.FPlayer, mpPlaying));
        tale.StopSound();
    }
}

TEST_F(PageSpeaker, StandsAtTheLeftOfThePageTextAndPlacesTheRecorderBesideIt) {
    // Both pictures at the left edge of the page text's panel; the speaker where the place is.
    EXPECT_EQ(form->ImgSoundPlace->pos(), QPoint(0, 5));
    EXPECT_EQ(form->ImgSpeaker->pos(), QPoint(0, 5));

    // The recorder is centred 165 pixels right of the speaker and 136 below its top.
    const QPoint point =
        form->ImgSpeaker->mapToGlobal(QPoint(form->ImgSpeaker->width() + 165, 136));
    QRect shown;
    AnswerModal([&shown](QDialog* d) {
        shown = d->frameGeometry();
        PressKey(d, Qt::Key_Escape);
    });
    Tool(ttRecord);
    form->ImgSoundClick(form->ImgSpeaker);
    ASSERT_FALSE(shown.isNull());
    const QRect area = form->screen()->availableGeometry();
    // The frame is centred there.
    const QRect expected(point - QPoint(shown.width() / 2, shown.height() / 2), shown.size());
    if (area.contains(expected)) {
        EXPECT_EQ(shown.topLeft(), expected.topLeft());
    } else {
        EXPECT_TRUE(area.contains(shown));
    }
}
