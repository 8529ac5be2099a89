// The work screen's page strip, the page commands, the page switch and the two timers that
// refresh thumbnails, follow the page sound and turn pages by themselves.
#include "frmTale.h"
#include "frmTale_Private.h"
#include "frmMsgBox.h"

#include "CodePage.h"
#include "Files.h"
#include "MediaPlayer.h"
#include "Startup.h"
#include "SysUtils.h"
#include "System.h"
#include "pngSButton.h"
#include "utils_GENERAL.h"
#include "xTale.h"

#include <QMouseEvent>
#include <QPainter>
#include <QPlainTextEdit>

#include <algorithm>
#include <cmath>

namespace {

const QColor clStrip(210, 203, 180);
const QColor clSlotBox(182, 178, 156);
const QColor clCurrent(255, 0, 0);

// The outline of the rectangle from (x1, y1) to (x2, y2), the far edges excluded, one pixel
// wide, as the strip's frames are measured.
void FrameRect(QPainter& p, int x1, int y1, int x2, int y2, const QColor& color) {
    if (x2 <= x1 || y2 <= y1) return;
    p.fillRect(x1, y1, x2 - x1, 1, color);
    p.fillRect(x1, y2 - 1, x2 - x1, 1, color);
    p.fillRect(x1, y1, 1, y2 - y1, color);
    p.fillRect(x2 - 1, y1, 1, y2 - y1, color);
}

// A line from (x1, y1) to (x2, y2) without its end point; the strip only draws straight ones.
void LineTo(QPainter& p, int x1, int y1, int x2, int y2, const QColor& color) {
    if (y1 == y2)
        p.fillRect(x2 > x1 ? x1 : x2 + 1, y1, std::abs(x2 - x1), 1, color);
    else if (x1 == x2)
        p.fillRect(x1, y2 > y1 ? y1 : y2 + 1, 1, std::abs(y2 - y1), color);
}

void DrawThumb(QPainter& p, const TPageRec* page, const QRect& r) {
    if (!page || page->PageThumb.Empty() || r.width() <= 0 || r.height() <= 0) return;
    p.drawImage(r, page->PageThumb.ToImage(),
                QRect(0, 0, std::min(ThumbWidth, page->PageThumb.Width()),
                      std::min(ThumbHeight, page->PageThumb.Height())));
}

// Windows memos keep CR LF between lines, and stored tales carry the text that way.
std::string MemoText(const QPlainTextEdit* memo) {
    return ReplaceText(QToCp(memo->toPlainText()), "\n", "\r\n", true);
}

QString MemoShown(const std::string& text) {
    std::string s = ReplaceText(text, "\r\n", "\n", true);
    ReplaceChar(s, '\r', '\n');
    return CpToQ(s);
}

} // namespace

// ---- Building -------------------------------------------------------------------------------

// The splitter, the page text with the page speaker, and the page strip with its step buttons.
void TFormTale::BuildPageStrip() {
    Splitter1 = new TSplitter(PanelMiddle);
    PanelMemo = new TPanel(PanelMiddle);
    PanelMemo->setFixedHeight(122);
    PanelMemo->OnResize = [this] { PanelMemoResize(); };
    Splitter1->Below = PanelMemo;
    ImgSoundPlace = NewPicture(PanelMemo, true);
    ImgSoundPlace->setGeometry(0, 5, 39, 35);
    ImgSpeaker = NewPicture(PanelMemo, false);
    ImgSpeaker->setGeometry(0, 45, 39, 35);
    LoadFormPicture(ImgSoundPlace, "ImgSoundPlace");
    LoadFormPicture(ImgSpeaker, "ImgSpeaker");
    Memo = new QPlainTextEdit(PanelMemo);
    Memo->setGeometry(54, 5, 400, 112);
    // Tab and Shift+Tab lead the keyboard on to the other controls, as in any text box of a
    // form; a tab a tale's text already holds is shown and kept as it is.
    Memo->setTabChangesFocus(true);
    PanelPages = new TPanel(PanelMiddle);
    PanelPages->setFixedHeight(50);
    PanelPages->OnResize = [this] { PanelPagesResize(); };
    btnPrevPage = NewButton(PanelPages, 22, 9, 32, 32);
    pbPages = new TPaintBox(PanelPages);
    pbPages->setGeometry(54, 0, 400, 50);
    btnNextPage = NewButton(PanelPages, 454, 9, 32, 32);
    SetTag(btnPrevPage, -1);
    SetTag(btnNextPage, 1);
    LoadFormGlyph(btnPrevPage, "btnPrevPage", 2);
    LoadFormGlyph(btnNextPage, "btnNextPage", 2);
    pbPages->OnPaint = [this](QPainter& p) { pbPagesPaint(p); };
    pbPages->OnMouseDown = [this](QMouseEvent* e) { pbPagesMouseDown(e); };
    pbPages->OnMouseMove = [this](QMouseEvent* e) { pbPagesMouseMove(e); };
    pbPages->OnMouseUp = [this](QMouseEvent* e) { pbPagesMouseUp(e); };
    ConnectClick(btnPrevPage, &TFormTale::btnStepPageClick);
    ConnectClick(btnNextPage, &TFormTale::btnStepPageClick);
    for (TPictureBox* p : {ImgSoundPlace, ImgSpeaker})
        p->OnMouseDown = [this, p](QMouseEvent* e) {
            if (e->button() == Qt::LeftButton) ImgSoundClick(p);
        };
}

// ---- Painting ------------------------------------------------------------------------------

void TFormTale::pbPagesPaint(QPainter& painter) {
    const int width = pbPages->width();
    const int height = pbPages->height();
    if (width <= 0 || height <= 0 || !Tale) return;
    if (FStripBitmap.Width() != width || FStripBitmap.Height() != height)
        FStripBitmap.SetSize(width, height);
    QImage image = FStripBitmap.Image();
    {
        QPainter p(&image);
        p.fillRect(0, 0, width, height, clStrip);
        const int count = Tale->PageCount();
        const int current = Tale->PageIndex();
        int x = FStripMargin - FStripOffset;
        for (int i = 0; i < count; ++i) {
            if (x > width) break;
            if (x + FSlotWidth > 0) {
                const TPageRec* page = Tale->FPages->Get(i);
                QRect r(x, 3, ThumbWidth, ThumbHeight);
                bool red = i == current;
                if (FDragMode == 2) {
                    if (FDropTarget < count + 1 &&
                        (FDropTarget < FDragPage || FDropTarget > FDragPage + 1)) {
                        if (i == FDropTarget - 1) r = QRect(x, 3, ThumbWidth - 8, ThumbHeight);
                        if (i == FDropTarget) r = QRect(x + 8, 3, ThumbWidth - 8, ThumbHeight);
                    }
                    if (i == FDragPage)
                        p.fillRect(r, clSlotBox);
                    else
                        DrawThumb(p, page, r);
                } else {
                    DrawThumb(p, page, r);
                    if (FDragMode == 3) red = i == FDropTarget;
                }
                FrameRect(p, r.left() - 1, r.top() - 1, r.left() + r.width() + 1,
                          r.top() + r.height() + 1, red ? clCurrent : Qt::black);
            }
            x += FSlotWidth;
        }
        // Empty slots fill the rest of the strip.
        x -= 1;
        if (x >= 0 && x < width) {
            for (; x < width; x += FSlotWidth) {
                p.fillRect(x, 2, ThumbWidth + 2, ThumbHeight + 2, clSlotBox);
                FrameRect(p, x, 2, x + ThumbWidth + 2, 2 + ThumbHeight + 2, Qt::black);
            }
        }
        // The grabbed page floats under the mouse with a shadow.
        if (FDragMode == 2 || FDragMode == 3) {
            const QRect r(FDragPoint.x() - FDragSlotX + 3, 1, ThumbWidth - 6, ThumbHeight - 6);
            const int right = r.left() + r.width();
            const int bottom = r.top() + r.height();
            DrawThumb(p, Tale->FPages->Get(FDragPage), r);
            FrameRect(p, r.left() - 1, r.top() - 1, right + 1, bottom + 1, Qt::black);
            for (int d = 1; d <= 3; ++d) {
                LineTo(p, r.left() + 3, bottom + d, right + d, bottom + d, Qt::black);
                LineTo(p, right + d, bottom + d, right + d, r.top() + 3, Qt::black);
            }
        }
        FrameRect(p, 0, 0, width, height, img->Color());
    }
    painter.drawImage(0, 0, image);
}

// ---- Dragging on the strip -----------------------------------------------------------------

// The platform cannot confine the system cursor, so the strip holds the positions it reads
// inside the band instead.
int TFormTale::ConfinedX(int x) const {
    if (!FCursorConfined) return x;
    return std::clamp(x, FCursorLeft, std::max(FCursorLeft, FCursorRight - 1));
}

void TFormTale::pbPagesMouseDown(QMouseEvent* event) {
    if (!Tale) return;
    const QPoint pos = event->position().toPoint();
    const int X = pos.x();
    FDownPoint = FDragPoint = pos;
    FDragStartOffset = FStripOffset;
    FDragSlotX = (X - FStripMargin) % FSlotWidth;
    FDragPage = (X - FStripMargin + FStripOffset) / FSlotWidth;
    const int count = Tale->PageCount();
    if (FDragPage >= count) return;

    // The player only scrolls the strip, and it never stores a page.
    if (PlayerBuild) {
        FDragMode = 1;
    } else {
        StoreCurrentPage();
        if (event->modifiers() & Qt::ShiftModifier)
            FDragMode = 2;
        else if (event->modifiers() & Qt::ControlModifier)
            FDragMode = 3;
        else
            FDragMode = 1;
    }

    const int w = pbPages->width();
    FCursorConfined = true;
    if (FDragMode == 1) {
        // Not past page one, and only until the strip's end is two pixels inside the box.
        const int right = std::min(X + FStripOffset, w);
        const int left = std::max(X - (count * FSlotWidth - FStripOffset - w) - 2, 0);
        if (left > right) {
            FCursorLeft = right;
            FCursorRight = right + 1;
        } else {
            FCursorLeft = left;
            FCursorRight = right;
        }
    } else {
        FCursorLeft = 0;
        FCursorRight = w;
        SetScreenCursor(9);
        GoToPage(FDragPage);
        FDropTarget = -2;
        pbPages->repaint();
    }
}

void TFormTale::pbPagesMouseMove(QMouseEvent* event) {
    if (!(event->buttons() & Qt::LeftButton) || !Tale) return;
    const int X = ConfinedX(event->position().toPoint().x());
    FDragPoint = QPoint(X, FCursorConfined ? FDownPoint.y() : event->position().toPoint().y());
    const int dx = X - FDownPoint.x();
    if (std::abs(dx) >= 2) SetScreenCursor(9);
    if (FDragMode == 1) {
        if (std::abs(dx) >= 2) {
            FStripOffset = FDragStartOffset - dx;
            pbPages->repaint();
        }
    } else if (FDragMode == 2 || FDragMode == 3) {
        // The grabbed thumbnail's centre in slot units.
        const double v =
            double(X - FStripMargin + FStripOffset - FDragSlotX + ThumbWidth / 2) / FSlotWidth;
        const double f = v - std::trunc(v);
        if (FDragMode == 2)
            FDropTarget = f < 0.25 || f > 0.75 ? int(Round(v)) : -2;
        else
            FDropTarget = f > 0.25 && f < 0.75 ? int(std::trunc(v)) : -2;
        pbPages->repaint();
    }
}

void TFormTale::pbPagesMouseUp(QMouseEvent*) {
    SetScreenCursor(0);
    FCursorConfined = false;
    if (!Tale) return;
    const int count = Tale->PageCount();
    if (FDragPage >= count) return;
    if (std::abs(FDragPoint.x() - FDownPoint.x()) < 5) {
        GoToPage(FDragPage);
    } else if (FDragMode == 2) {
        if (FDropTarget >= 0 && FDropTarget <= count &&
            (FDropTarget < FDragPage || FDropTarget > FDragPage + 1)) {
            auto& list = Tale->FPages->FList;
            auto rec = std::move(list[size_t(FDragPage)]);
            list.erase(list.begin() + FDragPage);
            const int at = FDragPage < FDropTarget ? FDropTarget - 1 : FDropTarget;
            list.insert(list.begin() + at, std::move(rec));
            Tale->SetModified(true);
            // The current page now stands elsewhere, so the step buttons change with it.
            UpdatePageButtons();
        }
    } else if (FDragMode == 3) {
        if (FDropTarget != FDragPage && FDropTarget >= 0 && FDropTarget < count) {
            Tale->FPages->CopyPage(FDragPage, FDropTarget);
            GoToPage(FDropTarget);
            Tale->SetModified(true);
        }
    }
    FDragMode = 0;
    pbPages->repaint();
}

// ---- Page commands -------------------------------------------------------------------------

void TFormTale::btnStepPageClick(QObject* Sender) {
    if (!Tale || !Sender) return;
    const int s = TagOf(Sender) < 0 ? -1 : 1;
    const int count = Tale->PageCount();
    if (PlayerBuild) {
        // Whatever keys are held, the player steps one page and stores nothing.
        const int i = Tale->PageIndex() + s;
        if (i >= 0 && i < count) {
            GoToPage(i);
            pbPages->repaint();
        }
    } else if (FKeyModes & ssShift) {
        const int offset = std::clamp(FStripOffset + s * FSlotWidth, 0, count * FSlotWidth);
        if (offset != FStripOffset) {
            FStripOffset = offset;
            pbPages->repaint();
            UpdatePageButtons();
        }
    } else if (FKeyModes & ssCtrl) {
        StoreCurrentPage();
        const int i = Tale->PageIndex();
        if (i < 0 || i + s < 0 || i + s >= count) return;
        auto& list = Tale->FPages->FList;
        std::swap(list[size_t(i)], list[size_t(i + s)]);
        pbPages->repaint();
        FTaleModified = true;
        UpdatePageButtons();
    } else {
        StoreCurrentPage();
        const int i = Tale->PageIndex() + s;
        if (i >= 0 && i < count) {
            GoToPage(i);
            pbPages->repaint();
        }
    }
}

void TFormTale::btnNewPageClick(QObject*) {
    if (!Tale || PlayerBuild) return;
    StoreCurrentPage();
    // A page past the tale's bounds could not be read back from its file.
    if (!Tale->CanAddPage()) {
        MsgBox(this,
               GetLangText("212a", "The tale cannot take another page: it holds as many pages "
                                   "and pictures as a tale may hold."),
               GetLangText("102", "Warning"), MB_ICONEXCLAMATION, 0, LangCharset,
               GetLangText("105", "OK"));
        return;
    }
    // The new record stays out of sight until GoToPage has left the current page: a fresh
    // record shows a white page without a background.
    const int i = Tale->PageIndex();
    Tale->FPages->Add(Tale->NewPageId());
    int added = Tale->PageCount() - 1;
    if ((FKeyModes & ssCtrl) && i >= 0) Tale->FPages->CopyPage(i, added);
    if ((FKeyModes & ssShift) && i >= 0) {
        auto& list = Tale->FPages->FList;
        auto rec = std::move(list.back());
        list.pop_back();
        list.insert(list.begin() + i, std::move(rec));
        added = i;
    }
    GoToPage(added);
    FTaleModified = true;
}

void TFormTale::btnDelPageClick(QObject*) {
    if (!Tale || PlayerBuild) return;
    Tale->StopSound();
    const int i = Tale->PageIndex();
    // What the screen shows goes with the page: nothing of it may land on the page shown next.
    Tale->FPages->Delete(i);
    Tale->FPage = nullptr;
    FShownPage = nullptr;
    if (Tale->PageCount() == 0) Tale->FPages->Add(Tale->NewPageId());
    GoToPage(std::clamp(i, 0, Tale->PageCount() - 1));
    FTaleModified = true;
}

// ---- Page switch ---------------------------------------------------------------------------

// A page is stored when it is left, whichever key, button or gesture leaves it; the player
// never stores a page.
void TFormTale::GoToPage(int index) {
    if (!Tale) return;
    if (!PlayerBuild && Tale->FPage && Tale->FPage == FShownPage) StoreCurrentPage();
    if (!(Tale->FPlayer->Tag() & sfNoBreak)) Tale->StopSound();
    if (TPageRec* page = Tale->FPages->Get(index)) Tale->FPage = page;
    Tale->LoadPage();
    FShownPage = Tale->FPage;
    Memo->setPlainText(MemoShown(Tale->FText));
    Memo->document()->setModified(false);
    ScrollToCurrentPage();
    UpdateSpeaker(Tale->FTool);
    UpdatePageButtons();
    // The player's thumbnails are the tale's own; they are never made again.
    if (!PlayerBuild) FThumbTicks = 1;
    FNextPageTick = PageInterval > 0 ? GetTickCount() + PageInterval : 0;
}

void TFormTale::StoreCurrentPage() {
    if (!Tale) return;
    if (Memo->document()->isModified()) {
        Tale->FText = MemoText(Memo);
        Tale->SetModified(true);
        Memo->document()->setModified(false);
    }
    if (Tale->FModified && Tale->FPage) {
        img->PaintTo(Tale->FPage->PageThumb, QRect(0, 0, ThumbWidth, ThumbHeight));
        img->Changed();
        Tale->StorePage();
    }
}

void TFormTale::ScrollToCurrentPage() {
    if (!Tale) return;
    const int a = Tale->PageIndex() * FSlotWidth;
    if (FStripOffset > a)
        FStripOffset = std::max(a, 0);
    else if (a + FSlotWidth - FStripOffset > pbPages->width())
        FStripOffset = a + FSlotWidth + 2 - pbPages->width();
}

void TFormTale::UpdatePageButtons() {
    if (!Tale) return;
    if (!FScreensBuilt) {
        OnScreens([this] { TFormTale::UpdatePageButtons(); });
        return;
    }
    const int count = Tale->PageCount();
    // Only the editor's strip scrolls with Shift: the player's buttons step a page whatever is
    // held, and its automatic turn asks them whether a next page is there.
    if (!PlayerBuild && (FKeyModes & ssShift)) {
        btnPrevPage->SetEnabled(FStripOffset > 0);
        btnNextPage->SetEnabled(count * FSlotWidth - FStripOffset > pbPages->width());
    } else {
        const int i = Tale->PageIndex();
        btnPrevPage->SetEnabled(i > 0);
        btnNextPage->SetEnabled(i >= 0 && i < count - 1);
    }
}

void TFormTale::UpdateSpeaker(int tool) {
    if (!Tale) return;
    const std::string name = Tale->FPage ? Tale->FPage->SoundName : std::string();
    const bool sound = FSoundAllowed && !name.empty() && FileExists(TxTale::GetSoundFileName(name));
    auto both = [this](int cursor, const std::string& hint) {
        for (TPictureBox* p : {ImgSoundPlace, ImgSpeaker}) {
            p->setCursor(GetCursor(cursor));
            p->setToolTip(hint.empty() ? QString() : CpToQ(hint));
        }
    };
    switch (tool) {
    case ttPoint:
        ImgSpeaker->setVisible(sound);
        ImgSoundPlace->setVisible(!sound);
        if (sound)
            both(11, GetLangText("250", "Play recorded sound"));
        else
            both(-2, "");
        break;
    case ttRecord:
        both(10, GetLangText("249", "Take a record"));
        break;
    case ttErase:
        ImgSpeaker->setVisible(sound);
        ImgSoundPlace->setVisible(!sound);
        both(8, GetLangText("251", "Delete recorded sound"));
        break;
    default:
        break;
    }
}

// The page speaker: in the player it only plays the page sound with its flags.
void TFormTale::ImgSoundClick(QObject*) {
    if (!Tale || !Tale->FPage) return;
#ifdef VIMBRA_PLAYER
    Tale->PlaySound(Tale->FPage->SoundName, Tale->FPage->SoundFlags);
#else
    PageSoundCommand();
#endif
}

// ---- Timers --------------------------------------------------------------------------------

void TFormTale::Timer1Timer() {
    if (!Tale || FReadingTale) return;
    TellOversizedFiles();
    if (!PlayerBuild && FThumbTicks > 0 && --FThumbTicks == 0 && Tale->FPage) {
        img->PaintTo(Tale->FPage->PageThumb, QRect(0, 0, ThumbWidth, ThumbHeight));
        img->Changed();
        if (Tale->PageIndex() == 0) Tale->UpdateThumbnail();
        pbPages->update();
    }
    if (FStripRefreshTicks > 0 && --FStripRefreshTicks == 0) {
        ScrollToCurrentPage();
        UpdatePageButtons();
    }
    if (!PlayerBuild && !FPendingSound.empty() && FileExists(FPendingSound)) {
        FPendingSound.clear();
        UpdateSpeaker(ttPoint);
    }
    if (FNextPageTick != 0 && GetTickCount() > FNextPageTick) TurnPage();
}

void TFormTale::TellOversizedFiles() {
    static bool telling = false; // a message's own event loop runs this timer too
    if (telling) return;
    telling = true;
    for (const std::string& file : TakeOversizedTextFiles())
        MsgBox(this,
               Format(GetLangText("750", "The file \"%s\" is too large to be read (more than 16 MB "
                                         "or 200000 lines), far larger than any file of its "
                                         "kind.|It was left unread: replace it with a good copy, "
                                         "or delete it."),
                      file),
               GetLangText("102", "Warning"), MB_ICONEXCLAMATION, 0, LangCharset,
               GetLangText("105", "OK"));
    telling = false;
}

void TFormTale::TurnPage() {
    EnsureScreens();
    if (btnNextPage->Enabled()) {
        btnStepPageClick(btnNextPage);
    } else if (LoopMode) {
        GoToPage(0);
        pbPages->update();
    } else {
        // Disarmed first: the save question's own event loop must not see the turn again.
        FNextPageTick = 0;
        close();
    }
}

void TFormTale::Timer2Timer() {
    if (!Tale || FReadingTale) return;
    TMediaPlayer& player = *Tale->FPlayer;
    FPlayerMode = uint8_t(player.Mode());
    if (FPlayerMode == FLastPlayerMode) return;
    if (FLastPlayerMode == mpPlaying && FPlayerMode == mpStopped) {
        const int flags = player.Tag();
        if (flags & sfLoop) {
            try {
                player.Rewind();
                player.Play();
            } catch (const std::exception&) {
                // The sound simply does not play again.
            }
        } else {
            player.Close();
            player.SetFileName("");
        }
        if (flags & sfChgPage) TurnPage();
    }
    FLastPlayerMode = FPlayerMode;
}
