#include "PagesFixture.h"
#include "StoredPage.h"
#include "SoundTestUtil.h"
#include "pngImage32.h"
#include "pngSButton.h"

#include <QComboBox>
#include <QListWidget>
#include <QPainter>
#include <QPlainTextEdit>
#include <QSignalSpy>
#include <QTest>

#include <algorithm>
#include <functional>

namespace {

QColor Px(const QImage& image, int x, int y) {
    return image.pixelColor(x, y);
}

const QColor clStrip(210, 203, 180);
const QColor clBox(182, 178, 156);

// Page i's thumbnail: one colour of its own.
QColor PageColour(int i) {
    return QColor(40 + 20 * (i % 10), 200 - 15 * (i % 10), 90 + 7 * i);
}

} // namespace

class Pages : public PagesFixture {
  protected:
    // The pages get thumbnails of their own colours, so the strip shows which page is where.
    void ColourThumbs() {
        for (int i = 0; i < Tale->PageCount(); ++i) {
            const QColor c = PageColour(i);
            Tale->FPages->Get(i)->PageThumb.Clear(Color32(c.red(), c.green(), c.blue()));
        }
    }
    QImage Paint() {
        QImage image(form->pbPages->size(), QImage::Format_ARGB32);
        image.fill(Qt::white);
        QPainter p(&image);
        form->pbPagesPaint(p);
        return image;
    }
    // The ids in the order of the given original page indexes.
    std::vector<int> Order(const std::vector<int>& ids, const std::vector<int>& indexes) {
        std::vector<int> out;
        for (int i : indexes)
            out.push_back(ids[size_t(i)]);
        return out;
    }
};

TEST_F(Pages, StripGeometryThumbnailsFramesAndEmptySlots) {
    // The 50-pixel strip panel gives 59 x 42 thumbnails in 62-pixel slots.
    EXPECT_EQ(form->PanelPages->height(), 50);
    EXPECT_EQ(ThumbHeight, 42);
    EXPECT_EQ(ThumbWidth, 59);
    EXPECT_EQ(form->FSlotWidth, 62);
    EXPECT_EQ(form->FStripMargin, 3);
    MakePages(3);
    for (const auto& p : Tale->FPages->FList) {
        EXPECT_EQ(p->PageThumb.Width(), 59);
        EXPECT_EQ(p->PageThumb.Height(), 42);
    }
    ColourThumbs();
    form->GoToPage(1);
    const QImage strip = Paint();
    EXPECT_EQ(Px(strip, 0, 0), form->img->Color());
    EXPECT_EQ(Px(strip, 1, 1), clStrip);
    for (int i = 0; i < 3; ++i) {
        const int left = 3 + i * 62;
        EXPECT_EQ(Px(strip, left, 3), PageColour(i)) << i;
        EXPECT_EQ(Px(strip, left + 58, 44), PageColour(i)) << i;
        const QColor frame = i == 1 ? QColor(255, 0, 0) : QColor(Qt::black);
        EXPECT_EQ(Px(strip, left - 1, 20), frame) << i;
        EXPECT_EQ(Px(strip, left + 59, 20), frame) << i;
        EXPECT_EQ(Px(strip, left + 20, 2), frame) << i;
        EXPECT_EQ(Px(strip, left + 20, 45), frame) << i;
        EXPECT_EQ(Px(strip, left + 60, 20), clStrip) << i;
    }
    // Empty slots follow the last page, each as large as a framed thumbnail.
    for (int x = 3 + 3 * 62 - 1; x < StripWidth; x += 62) {
        EXPECT_EQ(Px(strip, x, 20), QColor(Qt::black)) << x;
        EXPECT_EQ(Px(strip, x + 1, 20), clBox) << x;
        if (x + 60 < StripWidth - 1) {
            EXPECT_EQ(Px(strip, x + 60, 20), QColor(Qt::black)) << x;
        }
    }
    // Scrolled by one slot, page two stands first.
    form->FStripOffset = 62;
    EXPECT_EQ(Px(Paint(), 3 + 10, 20), PageColour(1));
}

TEST_F(Pages, MovingAPageWithShift) {
    const struct {
        int from, toX;
        std::vector<int> order; // original indexes in their new order
        int current;            // index of the grabbed page afterwards
        bool modified;
    } cases[] = {
        {0, 190, {1, 2, 0, 3}, 2, true}, // onto gap 3
        {3, 4, {3, 0, 1, 2}, 0, true},   // onto gap 0
        {1, 66, {0, 1, 2, 3}, 1, false}, // the gap just before itself
        {1, 128, {0, 1, 2, 3}, 1, false} // and just after
    };
    MakePages(4);
    for (const auto& c : cases) {
        const std::vector<int> before = Ids();
        form->FTaleModified = false;
        Press(SlotX(c.from), Qt::ShiftModifier);
        EXPECT_EQ(form->FDragMode, 2);
        EXPECT_EQ(Tale->PageIndex(), c.from) << "the grabbed page becomes current";
        Move((SlotX(c.from) + c.toX) / 2, Qt::ShiftModifier);
        Move(c.toX, Qt::ShiftModifier);
        Release(c.toX, Qt::ShiftModifier);
        EXPECT_EQ(Ids(), Order(before, c.order)) << c.from << " to x " << c.toX;
        EXPECT_EQ(Tale->FPage->Id, before[size_t(c.from)]);
        EXPECT_EQ(Tale->PageIndex(), c.current);
        EXPECT_EQ(form->FTaleModified, c.modified);
        EXPECT_EQ(form->FDragMode, 0);
        EXPECT_EQ(form->btnPrevPage->Enabled(), c.current > 0);
        EXPECT_EQ(form->btnNextPage->Enabled(), c.current < 3);
    }
}

TEST_F(Pages, MovePaintsTheOpenGapAndTheFloatingPage) {
    MakePages(4);
    ColourThumbs();
    Press(SlotX(0), Qt::ShiftModifier);
    Move(190, Qt::ShiftModifier);
    ASSERT_EQ(form->FDropTarget, 3);
    const QImage strip = Paint();
    EXPECT_EQ(Px(strip, 3 + 10, 44), clBox) << "the grabbed page's own slot";
    const int left2 = 3 + 2 * 62, left3 = 3 + 3 * 62;
    // Below the floating copy the gap opens between pages 2 and 3.
    EXPECT_EQ(Px(strip, left2 + 50, 43), PageColour(2));
    EXPECT_EQ(Px(strip, left2 + 51, 43), QColor(Qt::black)) << "page 2 narrowed";
    EXPECT_EQ(Px(strip, left3 + 8, 43), PageColour(3)) << "page 3 moved right";
    EXPECT_EQ(Px(strip, left3 + 6, 43), clStrip);
    // The floating copy: 53 x 36 from (190 - 30 + 3, 1), with a shadow below and right.
    const int fl = 190 - 30 + 3;
    EXPECT_EQ(Px(strip, fl + 5, 5), PageColour(0));
    EXPECT_EQ(Px(strip, fl + 52, 36), PageColour(0));
    EXPECT_EQ(Px(strip, fl + 53, 20), QColor(Qt::black));
    for (int d = 1; d <= 3; ++d) {
        EXPECT_EQ(Px(strip, fl + 20, 37 + d), QColor(Qt::black)) << d;
        EXPECT_EQ(Px(strip, fl + 53 + d, 20), QColor(Qt::black)) << d;
    }
    Release(190, Qt::ShiftModifier);
}

TEST_F(Pages, CopyingAPageWithCtrl) {
    MakePages(4);
    ColourThumbs();
    SaveBitmap32ToPng(BackgroundFolder + "forest.png", TBitmap32(640, 480, 0xFF208020), nullptr,
                      false);
    Tale->FPages->Get(0)->BackFile = "forest";
    Tale->FPages->Get(0)->BackWord = "Forest";
    Tale->FPages->Get(0)->SoundName = "wind";
    const std::vector<int> ids = Ids();

    // Onto itself: nothing.
    Press(SlotX(1), Qt::ControlModifier);
    Move(SlotX(1) + 5, Qt::ControlModifier);
    EXPECT_EQ(form->FDropTarget, 1);
    EXPECT_EQ(Px(Paint(), 3 + 62 - 1, 20), QColor(255, 0, 0)) << "the copy target is framed red";
    Release(SlotX(1) + 5, Qt::ControlModifier);
    EXPECT_EQ(Ids(), ids);
    EXPECT_FALSE(form->FTaleModified);
    EXPECT_EQ(Tale->FPages->Get(1)->BackWord, "");

    // Page one onto page three: the target keeps its id and takes the rest.
    Press(SlotX(0), Qt::ControlModifier);
    Move(160, Qt::ControlModifier);
    EXPECT_EQ(form->FDropTarget, 2);
    Release(160, Qt::ControlModifier);
    EXPECT_EQ(Ids(), ids);
    const TPageRec* target = Tale->FPages->Get(2);
    EXPECT_EQ(target->BackFile, "forest");
    EXPECT_EQ(target->BackWord, "Forest");
    EXPECT_EQ(form->img->Bitmap().Pixel(5, 5), 0xFF208020u) << "the copy is shown";
    EXPECT_EQ(target->SoundName, "wind");
    EXPECT_EQ(target->PageThumb, Tale->FPages->Get(0)->PageThumb);
    EXPECT_EQ(Tale->PageIndex(), 2);
    EXPECT_TRUE(form->FTaleModified);

    // Between two slots there is no copy target.
    Press(SlotX(0), Qt::ControlModifier);
    Move(67, Qt::ControlModifier); // the grabbed centre just past the slot boundary
    EXPECT_EQ(form->FDropTarget, -2);
    Release(67, Qt::ControlModifier);
}

TEST_F(Pages, APressThatHardlyMovesIsAClickInEveryMode) {
    MakePages(4);
    for (Qt::KeyboardModifiers mods :
         {Qt::KeyboardModifiers(), Qt::KeyboardModifiers(Qt::ShiftModifier),
          Qt::KeyboardModifiers(Qt::ControlModifier)}) {
        form->GoToPage(0);
        const std::vector<int> ids = Ids();
        Press(SlotX(2), mods);
        Move(SlotX(2) + 4, mods);
        Release(SlotX(2) + 4, mods);
        EXPECT_EQ(Tale->PageIndex(), 2) << int(mods);
        EXPECT_EQ(Ids(), ids);
        EXPECT_EQ(form->FStripOffset, 0);
    }
}

TEST_F(Pages, DraggingAPageScrollsTheStripWithinItsBand) {
    MakePages(10); // 620 pixels of pages in a 400-pixel strip
    const std::vector<int> ids = Ids();
    Press(300);
    EXPECT_EQ(form->FDragMode, 1);
    Move(100);
    EXPECT_EQ(form->FStripOffset, 200);
    Move(0); // the strip's end stops two pixels in: x is held at 300 - 220 - 2
    EXPECT_EQ(form->FStripOffset, 222);
    Move(250);
    EXPECT_EQ(form->FStripOffset, 50);
    Release(250);
    EXPECT_EQ(form->FStripOffset, 50);
    EXPECT_EQ(form->FDragMode, 0);
    EXPECT_EQ(Tale->PageIndex(), 0);
    EXPECT_EQ(Ids(), ids);
    // Never to the right of page one.
    Press(300);
    Move(399); // held at 300 + 50, the band's right edge excluded
    EXPECT_EQ(form->FStripOffset, 1);
    Release(399);
}

TEST_F(Pages, APressPastTheLastPageDoesNothing) {
    MakePages(2);
    form->GoToPage(1);
    Press(300);
    EXPECT_EQ(form->FDragMode, 0);
    EXPECT_FALSE(form->FCursorConfined);
    Move(100);
    Release(100);
    EXPECT_EQ(form->FStripOffset, 0);
    EXPECT_EQ(Tale->PageIndex(), 1);
    EXPECT_FALSE(form->FTaleModified);
}

TEST_F(Pages, NewPageWithShiftAndCtrl) {
    const struct {
        TShiftState keys;
        int index; // where the new page stands; the current page was at 1
        bool copy; // it copies the current page
    } cases[] = {
        {0, 3, false}, {ssShift, 1, false}, {ssCtrl, 3, true}, {ssShift | ssCtrl, 1, true}};
    for (const auto& c : cases) {
        form.reset();
        SetUp();
        MakePages(3);
        form->GoToPage(1);
        form->Memo->setPlainText("Once upon a time\nthere was");
        form->Memo->document()->setModified(true);
        const int32_t id = MaxPageId + 1;
        std::vector<int> ids = Ids();
        form->FKeyModes = c.keys;
        form->btnNewPageClick(form->btnNewPage);
        ids.insert(ids.begin() + c.index, id);
        EXPECT_EQ(Ids(), ids) << c.keys;
        EXPECT_EQ(Tale->PageIndex(), c.index) << c.keys;
        EXPECT_EQ(Tale->FPage->Id, id);
        EXPECT_TRUE(form->FTaleModified);
        EXPECT_EQ(Tale->FText, c.copy ? "Once upon a time\r\nthere was" : "") << c.keys;
        EXPECT_EQ(form->Memo->toPlainText(), c.copy ? "Once upon a time\nthere was" : "");
        // The page that was current kept its text.
        const int old = c.index == 1 ? 2 : 1;
        EXPECT_EQ(Tale->FPages->Get(old)->Content.Size() == 0, false);
    }
}

TEST_F(Pages, DeletingPages) {
    MakePages(3);
    form->GoToPage(2);
    const std::vector<int> ids = Ids();
    form->btnDelPageClick(form->btnDelPage); // the last one: the one before follows
    EXPECT_EQ(Ids(), std::vector<int>(ids.begin(), ids.begin() + 2));
    EXPECT_EQ(Tale->PageIndex(), 1);
    form->GoToPage(0);
    form->btnDelPageClick(form->btnDelPage); // the first one: the next moves up
    EXPECT_EQ(Ids(), std::vector<int>{ids[1]});
    EXPECT_EQ(Tale->PageIndex(), 0);
    // The only page: a fresh empty one with an id above all used so far.
    Tale->FPage->BackWord = "forest";
    Tale->FPage->SoundName = "wind";
    const int32_t highest = MaxPageId;
    form->FTaleModified = false;
    form->btnDelPageClick(form->btnDelPage);
    ASSERT_EQ(Tale->PageCount(), 1);
    EXPECT_EQ(Tale->FPage, Tale->FPages->Get(0));
    EXPECT_EQ(Tale->FPage->Id, highest + 1);
    EXPECT_EQ(Tale->FPage->BackWord, "");
    EXPECT_EQ(Tale->FPage->SoundName, "");
    EXPECT_TRUE(form->FTaleModified);
    EXPECT_FALSE(form->btnPrevPage->Enabled());
    EXPECT_FALSE(form->btnNextPage->Enabled());
}

TEST_F(Pages, StepButtonsPlainWithShiftAndWithCtrl) {
    MakePages(10);
    const std::vector<int> ids = Ids();
    // Plain: the page before and after.
    EXPECT_FALSE(form->btnPrevPage->Enabled());
    EXPECT_TRUE(form->btnNextPage->Enabled());
    form->btnStepPageClick(form->btnNextPage);
    form->btnStepPageClick(form->btnNextPage);
    EXPECT_EQ(Tale->PageIndex(), 2);
    form->btnStepPageClick(form->btnPrevPage);
    EXPECT_EQ(Tale->PageIndex(), 1);
    EXPECT_TRUE(form->btnPrevPage->Enabled());

    // Shift: the strip scrolls by a slot while its end is beyond the paint box.
    form->FKeyModes = ssShift;
    form->UpdatePageButtons();
    EXPECT_FALSE(form->btnPrevPage->Enabled()) << "at offset 0";
    const int offsets[] = {62, 124, 186, 248};
    for (int expected : offsets) {
        ASSERT_TRUE(form->btnNextPage->Enabled()) << expected;
        form->btnStepPageClick(form->btnNextPage);
        EXPECT_EQ(form->FStripOffset, expected);
    }
    EXPECT_FALSE(form->btnNextPage->Enabled()) << "620 - 248 fits in 400";
    EXPECT_TRUE(form->btnPrevPage->Enabled());
    form->btnStepPageClick(form->btnPrevPage);
    EXPECT_EQ(form->FStripOffset, 186);
    EXPECT_EQ(Tale->PageIndex(), 1);

    // Ctrl: the current page changes places with its neighbour.
    form->FKeyModes = ssCtrl;
    form->FTaleModified = false;
    form->btnStepPageClick(form->btnNextPage);
    std::vector<int> swapped = ids;
    std::swap(swapped[1], swapped[2]);
    EXPECT_EQ(Ids(), swapped);
    EXPECT_EQ(Tale->PageIndex(), 2);
    EXPECT_EQ(Tale->FPage->Id, ids[1]);
    EXPECT_TRUE(form->FTaleModified);
    form->btnStepPageClick(form->btnPrevPage);
    form->btnStepPageClick(form->btnPrevPage);
    EXPECT_EQ(Ids(), std::vector<int>({ids[1], ids[0], ids[2], ids[3], ids[4], ids[5], ids[6],
                                       ids[7], ids[8], ids[9]}));
    EXPECT_FALSE(form->btnPrevPage->Enabled());
    form->btnStepPageClick(form->btnPrevPage); // no neighbour: nothing
    EXPECT_EQ(Tale->PageIndex(), 0);
}

TEST_F(Pages, IntervalTurnsThePageAndLoopsOrCloses) {
    for (bool loop : {false, true}) {
        form.reset();
        SetUp();
        PageInterval = 1000;
        LoopMode = loop;
        QSignalSpy closed(form.get(), &TFormTale::Closed);
        MakePages(3);
        EXPECT_EQ(form->FNextPageTick, now + 1000);
        for (int page = 1; page <= 3; ++page) {
            now += 1000;
            form->Timer1Timer(); // due, but not yet passed
            EXPECT_EQ(Tale->PageIndex(), page - 1);
            now += 1;
            form->Timer1Timer();
            if (page < 3) {
                EXPECT_EQ(Tale->PageIndex(), page) << loop;
            }
        }
        if (loop) {
            EXPECT_EQ(Tale->PageIndex(), 0);
            EXPECT_EQ(closed.count(), 0);
            EXPECT_EQ(form->FNextPageTick, now + 1000);
        } else {
            EXPECT_EQ(Tale->PageIndex(), 2);
            EXPECT_EQ(closed.count(), 1);
            EXPECT_EQ(form->FNextPageTick, 0u);
        }
    }
    // Without an interval nothing is armed.
    PageInterval = 0;
    form->GoToPage(0);
    EXPECT_EQ(form->FNextPageTick, 0u);
}

TEST_F(Pages, TheAutomaticTurnIsTheNextButtonWithItsKeys) {
    PageInterval = 500;
    MakePages(3);
    form->FKeyModes = ssCtrl;
    form->UpdatePageButtons();
    const std::vector<int> ids = Ids();
    now += 501;
    form->Timer1Timer();
    EXPECT_EQ(Ids(), std::vector<int>({ids[1], ids[0], ids[2]}));
    EXPECT_EQ(Tale->PageIndex(), 1);
}

TEST_F(Pages, SoundEndsLoopTurnThePageOrKeepPlaying) {
    WriteFileBytes(TempFolder + "short.mp3", MakeWav({22050, 1, 16, 0.2, ""}));
    const struct {
        TSoundFlags flags;
        bool playsAgain;
        int page; // shown after the end
    } cases[] = {
        {0, false, 0}, {sfLoop, true, 0}, {sfChgPage, false, 1}, {sfLoop | sfChgPage, true, 1}};
    MakePages(2);
    for (const auto& c : cases) {
        form->GoToPage(0);
        Tale->PlaySound("short", c.flags);
        form->Timer2Timer();
        ASSERT_EQ(form->FLastPlayerMode, mpPlaying);
        ASSERT_TRUE(WaitForMode(*Tale->FPlayer, mpStopped, std::chrono::seconds(10)));
        form->Timer2Timer();
        EXPECT_EQ(Tale->PageIndex(), c.page) << int(c.flags);
        if (c.page == 0) {
            EXPECT_EQ(Tale->FPlayer->Mode(), c.playsAgain ? mpPlaying : mpNotReady);
            EXPECT_EQ(Tale->FPlayer->FileName(), c.playsAgain ? TempFolder + "short.mp3" : "");
        }
        Tale->StopSound();
        form->Timer2Timer();
    }
}

TEST_F(Pages, OnlyANoBreakSoundKeepsPlayingAcrossPages) {
    WriteFileBytes(TempFolder + "long.mp3", MakeWav({22050, 1, 16, 3.0, ""}));
    MakePages(2);
    for (TSoundFlags flags : {TSoundFlags(0), sfNoBreak}) {
        form->GoToPage(0);
        Tale->PlaySound("long", flags);
        ASSERT_EQ(Tale->FPlayer->Mode(), mpPlaying);
        form->btnStepPageClick(form->btnNextPage);
        EXPECT_EQ(Tale->PageIndex(), 1);
        EXPECT_EQ(Tale->FPlayer->Mode(), flags ? mpPlaying : mpNotReady) << int(flags);
        Tale->StopSound();
        Tale->FPlayer->SetTag(0);
    }
}

TEST_F(Pages, TimerMakesTheThumbnailAndShowsANewPageSound) {
    MakePages(2);
    form->FSoundAllowed = true;
    for (int page : {0, 1}) {
        const TColor32 colour = page == 0 ? 0xFF0000FF : 0xFF00FF00;
        form->GoToPage(page);
        const TBitmap32 taleThumb = Tale->FThumbnail;
        form->img->Bitmap().Clear(colour);
        EXPECT_EQ(form->FThumbTicks, 1);
        form->Timer1Timer();
        EXPECT_EQ(form->FThumbTicks, 0);
        EXPECT_EQ(Tale->FPage->PageThumb.Pixel(30, 20), colour);
        // The tale's own thumbnail follows page one only.
        if (page == 0)
            EXPECT_EQ(Tale->FThumbnail.Pixel(64, 48), colour);
        else
            EXPECT_EQ(Tale->FThumbnail, taleThumb);
    }
    // A page sound just recorded shows the speaker once its file is there.
    Tale->FPage->SoundName = "p7";
    form->FPendingSound = TempFolder + "p7.mp3";
    form->Timer1Timer();
    EXPECT_FALSE(form->FPendingSound.empty());
    EXPECT_TRUE(form->ImgSpeaker->isHidden());
    WriteFileBytes(TempFolder + "p7.mp3", MakeWav({22050, 1, 16, 0.1, ""}));
    form->Timer1Timer();
    EXPECT_TRUE(form->FPendingSound.empty());
    EXPECT_FALSE(form->ImgSpeaker->isHidden());
    EXPECT_TRUE(form->ImgSoundPlace->isHidden());
    // The record tool leaves the shown image; a page without a sound shows the empty place.
    form->UpdateSpeaker(ttRecord);
    EXPECT_FALSE(form->ImgSpeaker->isHidden());
    form->btnStepPageClick(form->btnPrevPage);
    EXPECT_TRUE(form->ImgSpeaker->isHidden());
    EXPECT_FALSE(form->ImgSoundPlace->isHidden());
}

TEST_F(Pages, LeavingAChangedPageStoresItWithItsThumbnail) {
    MakePages(2);
    form->img->Bitmap().Clear(0xFFFF0000);
    Tale->SetModified(true);
    form->Memo->setPlainText("Hello");
    form->Memo->document()->setModified(true);
    form->btnStepPageClick(form->btnNextPage);
    const TPageRec* left = Tale->FPages->Get(0);
    EXPECT_EQ(left->PageThumb.Pixel(0, 0), 0xFFFF0000u);
    EXPECT_NE(size_t(left->Content.Size()), 0u);
    EXPECT_EQ(form->Memo->toPlainText(), "");
    // An index outside the list shows the current page again.
    form->GoToPage(99);
    EXPECT_EQ(Tale->PageIndex(), 1);
    form->GoToPage(0);
    EXPECT_EQ(form->Memo->toPlainText(), "Hello");
    EXPECT_FALSE(form->Memo->document()->isModified());
    EXPECT_FALSE(Tale->FModified);
}

// ---- The page being left is stored, whatever shows another page -------------------------------

namespace {
const TStoredPage Worked{{"bird", "dog"}, "Once"};
} // namespace

// The window shown and active, on the work screen, with a word list of two figures: the keys
// reach it as the user types them, at the control that has the keyboard.
class PageWork : public Pages {
  protected:
    void SetUp() override {
        Pages::SetUp();
        // The dog covers the middle of the page, and of its picture in the strip.
        SaveBitmap32ToPng(FigureFolder + "dog.png", TBitmap32(200, 160, 0xFF806040), nullptr,
                          false);
        SaveBitmap32ToPng(FigureFolder + "bird.png", TBitmap32(12, 10, 0xFF2020C0), nullptr, false);
        form->show();
        form->setWindowState(Qt::WindowNoState);
        form->resize(1000, 700);
        form->ChgPage("WORK");
        form->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(form.get()));
        form->FTopicItems.Clear();
        form->FTopicItems.Add("dog=dog");
        form->FTopicItems.Add("bird=bird");
        ASSERT_EQ(form->FillWordList(), 2);
    }
    // A page text typed, then a bird and a dog placed by double-clicks, which leave the keyboard
    // with the word list.
    void Work() {
        form->Memo->setFocus();
        QTest::keyClicks(form->Memo, "Once");
        for (int row : {0, 1}) {
            form->List->setCurrentRow(row);
            form->ListDblClick(form->List);
        }
        form->List->setFocus();
        ASSERT_EQ(QApplication::focusWidget(), static_cast<QWidget*>(form->List));
    }
    void Key(int key, Qt::KeyboardModifiers mods = {}) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key(key), mods);
    }
    // A click on a button with a modifier key held down, as the window hears of the key.
    void ClickHolding(TPngSButton* button, Qt::Key held, Qt::KeyboardModifiers mods) {
        // As the X server tells of a modifier key: its press in the state before it, its
        // release in the state with it.
        if (held) QTest::keyPress(QApplication::focusWidget(), held, {});
        QTest::mouseClick(button, Qt::LeftButton, mods, button->rect().center());
        if (held) QTest::keyRelease(QApplication::focusWidget(), held, mods);
    }
    const TPageRec* PageById(int32_t id) const {
        for (const auto& p : Tale->FPages->FList)
            if (p->Id == id) return p.get();
        return nullptr;
    }
};

TEST_F(PageWork, EveryWayOfShowingAnotherPageStoresThePageLeft) {
    using TAction = std::function<void()>;
    const struct {
        const char* name;
        int pages, start;
        TAction act;
        int shown;              // the page shown afterwards
        std::vector<int> alike; // other pages that hold the worked page too (copies)
    } cases[] = {
        {"Home", 3, 1, [this] { Key(Qt::Key_Home); }, 0, {}},
        {"Home on a one-page tale", 1, 0, [this] { Key(Qt::Key_Home); }, 0, {}},
        {"End", 3, 1, [this] { Key(Qt::Key_End); }, 2, {}},
        {"Page Up", 3, 1, [this] { Key(Qt::Key_PageUp); }, 0, {}},
        {"Page Down", 3, 1, [this] { Key(Qt::Key_PageDown); }, 2, {}},
        {"Ctrl+Page Up", 3, 1, [this] { Key(Qt::Key_PageUp, Qt::ControlModifier); }, 0, {}},
        {"Ctrl+Page Down", 3, 1, [this] { Key(Qt::Key_PageDown, Qt::ControlModifier); }, 2, {}},
        {"previous button",
         3,
         1,
         [this] { ClickHolding(form->btnPrevPage, Qt::Key(0), {}); },
         0,
         {}},
        {"next button", 3, 1, [this] { ClickHolding(form->btnNextPage, Qt::Key(0), {}); }, 2, {}},
        {"Ctrl+next button",
         3,
         1,
         [this] { ClickHolding(form->btnNextPage, Qt::Key_Control, Qt::ControlModifier); },
         2,
         {}},
        {"a page of the strip",
         3,
         1,
         [this] {
             Press(SlotX(0));
             Release(SlotX(0));
         },
         0,
         {}},
        {"a page moved on the strip",
         3,
         1,
         [this] {
             Press(SlotX(0), Qt::ShiftModifier);
             Move(190, Qt::ShiftModifier);
             Release(190, Qt::ShiftModifier);
         },
         2,
         {}},
        {"a page copied on the strip",
         3,
         1,
         [this] {
             Press(SlotX(1), Qt::ControlModifier);
             Move(SlotX(2), Qt::ControlModifier);
             Release(SlotX(2), Qt::ControlModifier);
         },
         2,
         {2}},
        {"New page", 3, 1, [this] { ClickHolding(form->btnNewPage, Qt::Key(0), {}); }, 3, {}},
        {"New page before",
         3,
         1,
         [this] { ClickHolding(form->btnNewPage, Qt::Key_Shift, Qt::ShiftModifier); },
         1,
         {}},
        {"New page as a copy",
         3,
         1,
         [this] { ClickHolding(form->btnNewPage, Qt::Key_Control, Qt::ControlModifier); },
         3,
         {3}},
        {"the automatic turn", 3, 1, [this] { form->TurnPage(); }, 2, {}},
        {"the loop after the last page",
         3,
         2,
         [this] {
             LoopMode = true;
             form->TurnPage();
             LoopMode = false;
         },
         0,
         {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        MakePages(c.pages);
        form->GoToPage(c.start);
        const int32_t id = Tale->FPage->Id;
        ASSERT_NO_FATAL_FAILURE(Work());
        c.act();
        ASSERT_TRUE(PageById(id));
        EXPECT_EQ(StoredPage(*PageById(id)), Worked);
        // The strip's picture of the page shows its figures on the white page.
        EXPECT_NE(PageById(id)->PageThumb.Pixel(29, 21), 0xFFFFFFFFu);
        EXPECT_EQ(Tale->PageIndex(), c.shown);
        for (int i = 0; i < Tale->PageCount(); ++i) {
            const TPageRec& p = *Tale->FPages->Get(i);
            const bool alike = std::find(c.alike.begin(), c.alike.end(), i) != c.alike.end();
            if (p.Id != id) {
                EXPECT_EQ(StoredPage(p) == Worked, alike) << i;
            }
        }
        // What the screen shows is the page shown, and leaving it again keeps it.
        EXPECT_EQ(form->Memo->toPlainText().toStdString(), StoredPage(*Tale->FPage).Text);
        EXPECT_EQ(Tale->FFigures.size(), StoredPage(*Tale->FPage).Figures.size());
        form->FTaleModified = false;
        Key(Qt::Key_Home);
        Key(Qt::Key_End);
        EXPECT_EQ(StoredPage(*PageById(id)), Worked);
        // The next case starts on a fresh window.
        form.reset();
        SetUp();
    }
}

// The deleted page's work goes with it: the page shown next keeps its own, empty, as it is left
// and shown again.
TEST_F(PageWork, ADeletedPageLeavesNothingOnThePageShownNext) {
    MakePages(3);
    form->GoToPage(1);
    ASSERT_NO_FATAL_FAILURE(Work());
    form->btnDelPageClick(form->btnDelPage);
    ASSERT_EQ(Tale->PageCount(), 2);
    EXPECT_EQ(Tale->PageIndex(), 1);
    EXPECT_TRUE(Tale->FFigures.empty());
    EXPECT_EQ(form->Memo->toPlainText(), "");
    Key(Qt::Key_Home);
    Key(Qt::Key_End);
    for (const auto& p : Tale->FPages->FList)
        EXPECT_EQ(StoredPage(*p), TStoredPage{});
    // The only page deleted: the fresh page shows nothing of it.
    MakePages(1);
    ASSERT_NO_FATAL_FAILURE(Work());
    form->btnDelPageClick(form->btnDelPage);
    Key(Qt::Key_Home);
    ASSERT_EQ(Tale->PageCount(), 1);
    EXPECT_EQ(StoredPage(*Tale->FPage), TStoredPage{});
}

// Tab and Shift+Tab in the page text lead on to the other controls and type nothing; a tab the
// text already holds stays in it.
TEST_F(PageWork, TabLeavesThePageTextAndATabInTheTextIsKept) {
    form->Memo->setFocus();
    QTest::keyClicks(form->Memo, "ab");
    Key(Qt::Key_Tab);
    EXPECT_NE(QApplication::focusWidget(), form->Memo);
    // On round the work screen's controls: the topic box comes first.
    EXPECT_EQ(QApplication::focusWidget(), static_cast<QWidget*>(form->coGroups));
    EXPECT_EQ(form->Memo->toPlainText(), "ab");
    Key(Qt::Key_Backtab, Qt::ShiftModifier);
    EXPECT_EQ(QApplication::focusWidget(), form->Memo);
    Key(Qt::Key_Tab, Qt::ShiftModifier);
    EXPECT_NE(QApplication::focusWidget(), form->Memo);
    EXPECT_EQ(form->Memo->toPlainText(), "ab");

    // A tale's text with tabs in it: shown with them, and stored with them after an edit.
    MakePages(2);
    Tale->FPages->Get(1)->Content.Clear();
    WriteTagStr(Tale->FPages->Get(1)->Content, "!TEXT", "\r\n\t\t\tc");
    form->GoToPage(1);
    EXPECT_EQ(form->Memo->toPlainText(), "\n\t\t\tc");
    form->Memo->setFocus();
    form->Memo->moveCursor(QTextCursor::End);
    QTest::keyClicks(form->Memo, "d");
    Key(Qt::Key_Tab);
    form->GoToPage(0);
    EXPECT_EQ(StoredPage(*Tale->FPages->Get(1)).Text, "\r\n\t\t\tcd");
}

// The page text stands exactly over the page strip, whatever size the window takes and after
// full screen on and off.
TEST_F(PageWork, ThePageTextIsAsWideAsTheStrip) {
    auto sameAsStrip = [this](const char* when) {
        QApplication::processEvents();
        const QRect memo = form->Memo->geometry();
        const QRect strip = form->pbPages->geometry();
        EXPECT_EQ(form->PanelMemo->x(), form->PanelPages->x()) << when;
        EXPECT_EQ(memo.x(), strip.x()) << when;
        EXPECT_EQ(memo.width(), strip.width()) << when;
        EXPECT_GT(strip.width(), 100) << when;
    };
    sameAsStrip("shown");
    for (QSize size : {QSize(1400, 900), QSize(700, 560), QSize(1200, 800)}) {
        form->resize(size);
        sameAsStrip("resized");
    }
    form->SetFullScreen(true);
    QApplication::processEvents();
    form->SetFullScreen(false);
    sameAsStrip("after full screen");
    form->resize(800, 600);
    sameAsStrip("resized after full screen");
}
