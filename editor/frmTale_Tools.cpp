// The work screen's canvas tools and word list: the canvas mouse hand-over to the tale, the
// cursors over figures, the tool buttons, the topic box, the filter and the word list.
#include "frmTale.h"
#include "frmTale_Private.h"

#include "CodePage.h"
#include "Files.h"
#include "Startup.h"
#include "SubStr.h"
#include "SysUtils.h"
#include "frmMsgBox.h"
#include "pngSButton.h"
#include "xTale.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QComboBox>
#include <QFontDatabase>
#include <QLineEdit>
#include <QListWidget>
#include <QPainter>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <vector>

namespace {

// Fill behind an unselected word-list line, and the pen of a selected line's word.
const QColor clList(220, 238, 243);
// Pen of a line whose word holds the filter only past its start, class digit 1 or 3.
const QColor clPale(210, 203, 180);

// Notices that a popup window closed.
class THideWatcher : public QObject {
  public:
    // Parented to the object it watches in BindWordList, so it is destroyed along with that popup
    // window.
    THideWatcher(QObject* parent, std::function<void()> onHide)
        : QObject(parent), FOnHide(std::move(onHide)) {}

  protected:
    // Runs the callback, if one is set, on every Hide of any object it filters. It never consumes
    // the event: the base filter's answer is passed on.
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Hide && FOnHide) FOnHide();
        return QObject::eventFilter(watched, event);
    }

  private:
    std::function<void()> FOnHide;
};

// The view's delegate when it is a TOwnerDrawDelegate, otherwise null, so callers test before
// setting OnDrawItem.
TOwnerDrawDelegate* DrawerOf(QAbstractItemView* view) {
    return qobject_cast<TOwnerDrawDelegate*>(view->itemDelegate());
}

} // namespace

// ---- Building and showing the work screen --------------------------------------------------

// The tale commands, the topic box, the filter and the word list.
void TFormTale::BuildLeftPanel() {
    PanelLeft = new TPanel(pageWork);
    PanelLeft->setFixedWidth(198);
    PanelLeft->OnResize = [this] { PanelLeftResize(); };
    btnNewTale = NewButton(PanelLeft, 6, 6, 44, 44);
    btnOpen = NewButton(PanelLeft, 52, 6, 44, 44);
    btnSave = NewButton(PanelLeft, 98, 6, 44, 44);
    btnWordList = NewButton(PanelLeft, 144, 6, 44, 44);
    btnMonoPrint = NewButton(PanelLeft, 6, 54, 44, 44);
    btnColorPrint = NewButton(PanelLeft, 52, 54, 44, 44);
    btnBack = NewButton(PanelLeft, 8, 400, 44, 44);
    btnNewPage = NewButton(PanelLeft, 100, 400, 44, 44);
    btnDelPage = NewButton(PanelLeft, 146, 400, 44, 44);
    btnMonoPrint->SetCaption("FF");
    btnColorPrint->SetCaption("Color");
    btnNewPage->SetCaption("New");
    btnDelPage->SetCaption("Del");
    coGroups = new QComboBox(PanelLeft);
    coGroups->setGeometry(8, 108, 182, 28);
    // OnDrawItem is filled in later by BindWordList, not here.
    coGroups->setItemDelegate(new TOwnerDrawDelegate(22, coGroups));
    eWord = new QLineEdit(PanelLeft);
    eWord->setGeometry(8, 142, 182, 28);
    List = new QListWidget(PanelLeft);
    List->setGeometry(8, 176, 182, 200);
    List->setItemDelegate(new TOwnerDrawDelegate(22, List));
    ImgNoList = NewPicture(PanelLeft, false);
    ImgNoList->AutoSize = false;
    ImgNoList->Stretch = true;
    // Copies the list's rectangle as it stands now, so the list's geometry must be set first.
    ImgNoList->setGeometry(List->geometry());

    ConnectClick(btnNewTale, &TFormTale::btnNewTaleClick);
    ConnectClick(btnOpen, &TFormTale::btnOpenClick);
    ConnectClick(btnSave, &TFormTale::btnSaveClick);
    ConnectClick(btnWordList, &TFormTale::btnWordListClick);
    ConnectClick(btnMonoPrint, &TFormTale::btnMonoPrintClick);
    ConnectClick(btnColorPrint, &TFormTale::btnColorPrintClick);
    ConnectClick(btnBack, &TFormTale::btnBackClick);
    ConnectClick(btnNewPage, &TFormTale::btnNewPageClick);
    ConnectClick(btnDelPage, &TFormTale::btnDelPageClick);
    // activated fires only on a choice made by the user, so coGroupsChange sees coGroups as Sender
    // and clears the filter. RefreshTopics passes this instead and keeps the filter.
    connect(coGroups, &QComboBox::activated, this, [this] { coGroupsChange(coGroups); });
    connect(eWord, &QLineEdit::textChanged, this, [this] { eWordChange(); });
    connect(List, &QListWidget::itemDoubleClicked, this, [this] { ListDblClick(List); });
}

// The tools, in the order of FRightButtons.
void TFormTale::BuildToolPanel() {
    PanelRight = new TPanel(pageWork);
    PanelRight->setFixedWidth(64);
    PanelRight->OnResize = [this] { PanelRightResize(); };
    // The row order sets the buttons' order from the top of the panel.
    struct {
        TPngSButton** button;
        const char* caption;
        void (TFormTale::*click)(QObject*);
    } tools[] = {{&btnPoint, "P", &TFormTale::btnPointClick},
                 {&btnToFront, "TF", &TFormTale::btnToFrontClick},
                 {&btnToBack, "TB", &TFormTale::btnToBackClick},
                 {&btnZoomIn, "ZI", &TFormTale::btnZoomInClick},
                 {&btnZoomOut, "ZO", &TFormTale::btnZoomOutClick},
                 {&btnMirror, "Mir", &TFormTale::btnMirrorClick},
                 {&btnFlip, "Fli", &TFormTale::btnFlipClick},
                 {&btnRotate, "Ro", &TFormTale::btnRotateClick},
                 {&btnErase, "Er", &TFormTale::btnEraseClick},
                 {&btnRecord, "Mic", &TFormTale::btnRecordClick},
                 {&btnHelp, "", &TFormTale::btnHelpClick},
                 {&btnWeb, "WEB", &TFormTale::btnWebClick}};
    // Each button is 49 high and top grows by 49, so the twelve buttons touch: the last starts at
    // 5 + 11 × 49 = 544.
    int top = 5;
    for (auto& t : tools) {
        TPngSButton* b = NewButton(PanelRight, 4, top, 56, 49);
        b->SetCaption(t.caption);
        *t.button = b;
        ConnectClick(b, t.click);
        top += 49;
    }
    // One group index for the ten canvas tools; Help and Web stay outside it.
    for (TPngSButton* b : {btnPoint, btnToFront, btnToBack, btnZoomIn, btnZoomOut, btnMirror,
                           btnFlip, btnRotate, btnErase, btnRecord})
        b->SetGroupIndex(33);
}

void TFormTale::BuildCanvas() {
    Panel5 = new TPanel(PanelMiddle);
    // A margin-free layout so the canvas fills Panel5 whatever its size.
    auto* canvasFill = new QVBoxLayout(Panel5);
    canvasFill->setContentsMargins(0, 0, 0, 0);
    img = new TImage32(Panel5);
    img->SetColor(clCanvas);
    img->SetBitmapAlign(baCenter);
    img->SetScaleMode(smScale);
    img->OnResize = [this] { imgResize(); };
    // The three mouse handlers only forward to the img* methods, which hand on to the tale.
    img->OnMouseDown = [this](TMouseButton b, TShiftState s, int x, int y, TBitmapLayer* l) {
        imgMouseDown(b, s, x, y, l);
    };
    img->OnMouseMove = [this](TShiftState s, int x, int y, TBitmapLayer* l) {
        imgMouseMove(s, x, y, l);
    };
    img->OnMouseUp = [this](TMouseButton b, TShiftState s, int x, int y, TBitmapLayer* l) {
        imgMouseUp(b, s, x, y, l);
    };
    canvasFill->addWidget(img);
}

void TFormTale::ShowWorkPage() {
    // The start screen's picture is no longer needed once the work page shows.
    FStartBitmap.reset();
    FStartImage = QImage();
    // Only the first time the work page is shown raises FormTag to 2 and maximises, and not in
    // resume mode.
    if (FormTag < 2) {
        FormTag = 2;
        if (!ResumeMode) setWindowState(windowState() | Qt::WindowMaximized);
    }
    // The combo text must hold CurrentTopic before RefreshTopics, which reads it back as the topic
    // to keep.
    SetComboText(coGroups, CurrentTopic);
    RefreshTopics();
    struct {
        QWidget* control;
        const char* key;
        const char* def;
    } hints[] = {{btnNewTale, "223", "Create a new tale"},
                 {btnOpen, "224", "Open an existing tale"},
                 {btnSave, "225", "Save changes"},
                 {btnBack, "208", "Back to main menu"},
                 {btnDelPage, "232", "Delete current page"},
                 {btnNewPage, "231", "Create new page"},
                 {btnPoint, "240", "Moving figures"},
                 {btnToFront, "241", "Bring figure to top"},
                 {btnToBack, "242", "Send figure to back"},
                 {btnZoomIn, "243", "Enlarge figure"},
                 {btnZoomOut, "244", "Reduce figure"},
                 {btnMirror, "245", "Mirror the figure horizontally"},
                 {btnFlip, "246", "Flip the figure vertically"},
                 {btnErase, "247", "Delete figure"},
                 {btnRotate, "248", "Rotate figure"},
                 {btnRecord, "249", "Take a record"},
                 {btnWeb, "230", "Download from internet"},
                 {btnHelp, "107", "Help"},
                 {btnPrevPage, "233", "Step to left"},
                 {btnNextPage, "234", "Step to right"}};
    for (auto& h : hints)
        SetHint(h.control, h.key, h.def);
    // Hints are set on every showing, after the table's plain ones.
    UpdatePrintHints();
    btnWordListClick(this);
    btnPoint->SetDown(true);
    // SetDown first, then the click handler, which sets the point tool, its cursor and the
    // speaker.
    btnPointClick(btnPoint);
    nb->SetActivePage("WORK");
}

// Reads the chosen topic before clearing, so it can be chosen again in the refilled box.
void TFormTale::RefreshTopics() {
    CurrentTopic = ComboText(coGroups);
    TStringList topics;
    Tale->GetTopics(topics);
    coGroups->clear();
    for (int i = 0; i < topics.Count(); ++i)
        AddComboItem(coGroups, topics[i]);
    SetComboText(coGroups, CurrentTopic);
    // With one entry or none, the word list is left as it was.
    if (coGroups->count() <= 1) return;
    // Under 30 entries the popup shows all of them without scrolling.
    if (coGroups->count() < 30) coGroups->setMaxVisibleItems(coGroups->count());
    // The selected line, class digit included, is kept so it can be found again after the list is
    // refilled.
    const std::string line = List->currentRow() >= 0 ? ItemText(List, List->currentRow()) : "";
    // Index 0 is the backgrounds entry, so with nothing chosen the first topic after it is taken.
    if (coGroups->currentIndex() < 0) coGroups->setCurrentIndex(1);
    coGroupsChange(this);
    // FillWordList selected row 0. Only the remembered line, if it is still there, ends up
    // selected; otherwise no row is.
    List->setCurrentRow(-1);
    if (!line.empty())
        for (int i = 0; i < List->count(); ++i)
            if (ItemText(List, i) == line) {
                List->setCurrentRow(i);
                break;
            }
}

// Runs its body once, guarded by FWordListBound. It is called from several entry points, so the
// draw handlers and the popup watcher are in place whichever runs first.
void TFormTale::BindWordList() {
    if (FWordListBound) return;
    FWordListBound = true;
    if (TOwnerDrawDelegate* d = DrawerOf(List))
        d->OnDrawItem = [this](QPainter& p, int index, bool selected, const QRect& r) {
            ListDrawItem(p, index, selected, r);
        };
    if (TOwnerDrawDelegate* d = DrawerOf(coGroups->view()))
        d->OnDrawItem = [this](QPainter& p, int index, bool selected, const QRect& r) {
            coGroupsDrawItem(p, index, selected, r);
        };
    QWidget* popup = coGroups->view()->window();
    // Each hide of the topic popup calls coGroupsCloseUp.
    popup->installEventFilter(new THideWatcher(popup, [this] { coGroupsCloseUp(); }));
}

// A screen-wide cursor left from a move over a figure or a drag would hide the canvas cursor
// of the tool chosen next, so choosing one ends it.
void TFormTale::SetCanvasCursor(int number) {
    // Remembered in FCanvasCursor as well as set on the canvas.
    FCanvasCursor = number;
    img->setCursor(GetCursor(number));
    SetScreenCursor(0);
}

// ---- Canvas mouse ---------------------------------------------------------------------------

void TFormTale::imgMouseDown(TMouseButton button, TShiftState shift, int x, int y,
                             TBitmapLayer* layer) {
    // Every button's press is forwarded; only the left button's release is, in imgMouseUp.
    Tale->MouseDown(button, shift, x, y, layer);
}

void TFormTale::imgMouseMove(TShiftState shift, int x, int y, TBitmapLayer* layer) {
    // Maps the centre of the page pixel onto the control. For example, a 640-wide bitmap in a page
    // rect at x 100 and 1280 wide gives x 10 → 100 + floor(10.5 × 1280 / 640) = 121.
    if (DebugMode) {
        // The handlers get page pixels; the caption shows where the mouse is on the control.
        const QRect page = img->PageRect();
        const TBitmap32& bitmap = img->Bitmap();
        int cx = x, cy = y;
        if (!bitmap.Empty() && !page.isEmpty()) {
            cx = page.x() + int(std::floor((x + 0.5) * page.width() / bitmap.Width()));
            cy = page.y() + int(std::floor((y + 0.5) * page.height() / bitmap.Height()));
        }
        const std::string where = layer ? "Layer: " + IntToStr(layer->Index()) : "No layer";
        setWindowTitle(CpToQ(where + " Mouse: " + IntToStr(cx) + ":" + IntToStr(cy)));
    }
    // The tale always gets the move first; the figure cursors below are only for the point tool.
    Tale->MouseMove(shift, x, y, layer);
    if (Tale->FTool != ttPoint) return;
    // -2 stands for no figure under the mouse. It keeps the canvas cursor and clears the
    // screen-wide one.
    int cursor = -2;
    if (layer) {
        if (const TFigure* figure = Tale->FigureById(layer->Tag())) {
            // While the left button is held, the cursor changes only if the tale holds a figure;
            // otherwise it stays -2.
            if (shift & ssLeft) {
                // A self-running tale's figures stay where they are: no hold cursor.
                if (Tale->FFigure) cursor = AttachedTale ? -21 : 9;
            } else {
                // Hovering a figure gives -21, or 11 when sound is on, the figure names a sound
                // and that sound's file exists.
                cursor = -21;
                if (!NoSound && !figure->FSound.empty() &&
                    FileExists(TxTale::GetSoundFileName(figure->FSound)))
                    cursor = 11;
            }
        }
    }
    SetCanvasCursor(cursor);
    // The arrow is what every control shows without a screen-wide cursor; forcing it would
    // hide the other controls' own cursors.
    SetScreenCursor(cursor == -2 ? 0 : cursor);
}

void TFormTale::imgMouseUp(TMouseButton button, TShiftState shift, int x, int y,
                           TBitmapLayer* layer) {
    // Other buttons' releases are dropped before the tale sees them.
    if (button != mbLeft) return;
    Tale->MouseUp(button, shift, x, y, layer);
    // After a release with the point tool, the button and the hover cursor are restored, and
    // SetCanvasCursor ends any drag cursor.
    if (Tale->FTool == ttPoint) {
        btnPoint->SetDown(true);
        SetCanvasCursor(-21);
    }
}

// ---- Tool buttons ---------------------------------------------------------------------------

void TFormTale::btnPointClick(QObject*) {
    // Binds the word list here too, as this runs from ShowWorkPage before any list drawing.
    BindWordList();
    Tale->FTool = ttPoint;
    SetCanvasCursor(-21);
    btnPoint->SetDown(true);
    // PageSoundCommand returns to this tool after an erase or record only while FStickyTool is
    // false.
    Tale->FStickyTool = false;
    UpdateSpeaker(ttPoint);
}

// Each tool button only sets the tale's FTool, which the tale reads on the mouse calls, and its
// canvas cursor number.
void TFormTale::btnToFrontClick(QObject*) {
    Tale->FTool = ttToFront;
    SetCanvasCursor(1);
}

void TFormTale::btnToBackClick(QObject*) {
    Tale->FTool = ttToBack;
    SetCanvasCursor(2);
}

void TFormTale::btnZoomInClick(QObject*) {
    Tale->FTool = ttZoomIn;
    SetCanvasCursor(3);
}

void TFormTale::btnZoomOutClick(QObject*) {
    Tale->FTool = ttZoomOut;
    SetCanvasCursor(4);
}

void TFormTale::btnMirrorClick(QObject*) {
    Tale->FTool = ttMirror;
    SetCanvasCursor(5);
}

void TFormTale::btnFlipClick(QObject*) {
    Tale->FTool = ttFlip;
    SetCanvasCursor(6);
}

void TFormTale::btnRotateClick(QObject*) {
    Tale->FTool = ttRotate;
    SetCanvasCursor(7);
}

void TFormTale::btnEraseClick(QObject*) {
    Tale->FTool = ttErase;
    SetCanvasCursor(8);
    // The speaker follows the erase tool, as PageSoundCommand then clears the page sound.
    UpdateSpeaker(ttErase);
}

void TFormTale::btnHelpClick(QObject*) {
    ShowHelp();
}

void TFormTale::btnRecordClick(QObject*) {
    // The record tool is taken only with a sound input device, and playing sound is stopped first.
    if (SoundInputPresent && SoundInputPresent()) {
        Tale->StopSound();
        Tale->FTool = ttRecord;
        SetCanvasCursor(10);
        UpdateSpeaker(ttRecord);
        return;
    }
    MsgBox(this,
           GetLangText("122b", "You need a properly installed sound device to take a record!"),
           GetLangText("101", "Error"), MB_ICONERROR, 0, LangCharset, GetLangText("105", "OK"));
    // Without an input device, the point tool is chosen again so no button stays down for a tool
    // that was refused.
    btnPoint->SetDown(true);
    btnPointClick(btnPoint);
}

// ---- Topic box ------------------------------------------------------------------------------

void TFormTale::coGroupsChange(QObject* Sender) {
    // Only a choice in the box itself updates CurrentTopic, and only with a non-empty text. It
    // also clears the filter.
    BindWordList();
    if (Sender == coGroups) {
        const std::string text = ComboItem(coGroups, coGroups->currentIndex());
        if (!text.empty()) CurrentTopic = text;
        eWord->clear();
    }
    const int i = coGroups->currentIndex();
    // Index 0 is the backgrounds entry: each item gets a leading "*" unless it has one, so
    // FillWordList and eWordKeyPress treat it as a background. With index -1, FTopicItems keeps
    // its earlier content.
    if (i == 0) {
        Tale->GetTopicItems("_BACKGROUNDS", FTopicItems);
        for (int n = 0; n < FTopicItems.Count(); ++n)
            if (!FTopicItems[n].empty() && FTopicItems[n][0] != '*')
                FTopicItems.SetString(n, "*" + FTopicItems[n]);
    } else if (i > 0) {
        Tale->GetTopicItems(ComboItem(coGroups, i), FTopicItems);
    }
    FillWordList();
}

void TFormTale::coGroupsCloseUp() {
    PostCommand(CMD_FOCUS_CONTROL, 2);
}

// Colours come from the combo's palette, and the text sits 2 pixels in with its baseline one
// ascent below the top.
void TFormTale::coGroupsDrawItem(QPainter& painter, int index, bool selected, const QRect& rect) {
    const QPalette& pal = coGroups->palette();
    painter.fillRect(rect, selected ? pal.color(QPalette::Highlight) : pal.color(QPalette::Base));
    painter.setFont(coGroups->font());
    painter.setPen(selected ? pal.color(QPalette::HighlightedText) : pal.color(QPalette::Text));
    const QFontMetrics fm(painter.font());
    painter.drawText(QPoint(rect.left() + 2, rect.top() + fm.ascent()),
                     CpToQ(ComboItem(coGroups, index)));
}

// ---- Filter and word list -------------------------------------------------------------------

void TFormTale::eWordChange() {
    FillWordList();
}

// Each kept item becomes its class digit plus the item: 0 or 1 for a background, 2 or 3 for a
// figure, with the odd digit when the filter matches past the start. For example, filter "AT" on
// "cat=cat.png" is found at 1, giving "3cat=cat.png".
int TFormTale::FillWordList() {
    BindWordList();
    const std::string filter = AnsiUpperCase(QToCp(eWord->text()));
    std::vector<std::string> lines;
    for (int i = 0; i < FTopicItems.Count(); ++i) {
        std::string item = FTopicItems[i];
        if (item.empty()) continue;
        const bool background = item[0] == '*';
        if (background) item.erase(0, 1);
        char cls;
        if (filter.empty()) {
            cls = background ? '0' : '2';
        } else {
            // The filter is searched in the whole item, the file part after "=" included.
            const size_t p = AnsiUpperCase(item).find(filter);
            if (p == std::string::npos) continue;
            cls = char((background ? '0' : '2') + (p == 0 ? 0 : 1));
        }
        lines.push_back(cls + item);
    }
    // The list keeps its lines sorted as text, so the class digit orders the groups.
    std::stable_sort(lines.begin(), lines.end(), [](const std::string& a, const std::string& b) {
        // Equal texts in the language order are ordered by CompareStr, so the result does not
        // depend on the input order.
        const int c = LanguageCompareText(a, b);
        return c != 0 ? c < 0 : CompareStr(a, b) < 0;
    });

    // Sorting is turned off so the widget keeps the order built above. Drawing is held until the
    // refill ends.
    List->setUpdatesEnabled(false);
    List->setSortingEnabled(false);
    List->clear();
    for (const std::string& line : lines) {
        // Shows the word before "=", and stores the whole class-prefixed line for drawing and for
        // ListDblClick.
        auto* item = new QListWidgetItem(CpToQ(GetField(line.substr(1), 1, '=')));
        item->setData(Qt::UserRole, QByteArray::fromStdString(line));
        List->addItem(item);
    }
    List->setUpdatesEnabled(true);
    if (List->count() > 0) List->setCurrentRow(0);
    // Returns the number of lines shown; row 0 is selected whenever there is one.
    return List->count();
}

void TFormTale::ListDrawItem(QPainter& painter, int index, bool selected, const QRect& rect) {
    const QColor canvas = img->Color();
    // A selected line is filled with the canvas colour and written in clList. Otherwise the fill
    // is clList, with the word pale for an inner match or else in the canvas colour.
    painter.fillRect(rect, selected ? canvas : clList);
    const std::string line = ItemText(List, index);
    if (line.empty()) return;
    const bool inner = line[0] == '1' || line[0] == '3';
    const bool background = line[0] == '0' || line[0] == '1';
    const std::string word = GetField(line.substr(1), 1, '=');
    painter.setPen(selected ? clList : inner ? clPale : canvas);
    const QFont listFont = List->font();
    if (background) {
        // The background symbol's font is 2 larger than the list font, in pixels or points,
        // whichever that font uses.
        QFont symbol = listFont;
        if (symbol.pixelSize() > 0)
            symbol.setPixelSize(symbol.pixelSize() + 2);
        else
            symbol.setPointSizeF(symbol.pointSizeF() + 2);
        // The font database is searched once per run; the result is kept for every later line.
        static const QString wingDings = [] {
            for (const QString& f : QFontDatabase::families())
                if (f.compare("WingDings", Qt::CaseInsensitive) == 0) return f;
            return QString();
        }();
        if (!wingDings.isEmpty()) {
            symbol.setFamily(wingDings);
            painter.setFont(symbol);
            painter.drawText(QPoint(rect.left(), rect.top() + QFontMetrics(symbol).ascent()), "2");
        } else {
            // Where WingDings is missing: a framed picture of the symbol's own size, a capital's
            // height square, standing on the line the symbol would, clear of the word.
            const QFontMetrics m(symbol);
            // At most 12 pixels, with the bottom on the baseline. For example, a cap height of 9
            // gives a 9-pixel frame with a 3-pixel square filled in its middle.
            const int side = std::min(m.capHeight(), 12);
            const QRect frame(rect.left() + 1, rect.top() + m.ascent() - side, side, side);
            painter.save();
            painter.setRenderHint(QPainter::Antialiasing, false);
            painter.setBrush(Qt::NoBrush);
            // One less on the right and bottom, as a plain 1-pixel outline from drawRect covers
            // one pixel beyond the rectangle.
            painter.drawRect(frame.adjusted(0, 0, -1, -1));
            painter.fillRect(frame.adjusted(3, 3, -3, -3), painter.pen().color());
            painter.restore();
        }
    }
    painter.setFont(listFont);
    // The word starts 15 pixels in, clear of the symbol, and one pixel lower than the symbol's
    // baseline.
    painter.drawText(QPoint(rect.left() + 15, rect.top() + 1 + QFontMetrics(listFont).ascent()),
                     CpToQ(word));
}

// Up and Down in the filter box move the list selection, stopping at either end. Both keys are
// consumed even there; any other key passes.
bool TFormTale::eWordKeyDown(int key) {
    const int row = List->currentRow();
    if (key == Qt::Key_Up) {
        if (row > 0) List->setCurrentRow(row - 1);
        return true;
    }
    if (key == Qt::Key_Down) {
        if (row < List->count() - 1) List->setCurrentRow(row + 1);
        return true;
    }
    return false;
}

bool TFormTale::eWordKeyPress(int key) {
    // Escape is swallowed so it does nothing in the box.
    if (key == Qt::Key_Escape) return true;
    if (key != Qt::Key_Return && key != Qt::Key_Enter) return false;
    // With the list shown, Enter acts on its selected line as a double click does.
    if (!List->isHidden()) {
        ListDblClick(eWord);
        return true;
    }
    const std::string text = QToCp(eWord->text());
    bool counted = false;
    // For the backgrounds entry, or none, every item already starts with "*", so the text is
    // compared with a "*" before it.
    if (coGroups->currentIndex() <= 0) {
        for (int i = 0; i < FTopicItems.Count(); ++i) {
            const std::string& item = FTopicItems[i];
            if (AnsiSameText(GetField(item, 1, '='), "*" + text) &&
                Tale->SetBackground(GetField(item, 2, '=')))
                counted = true;
        }
    } else {
        // Each item whose word equals the text adds its own figure, so equal words add more than
        // one.
        for (int i = 0; i < FTopicItems.Count(); ++i) {
            const std::string& item = FTopicItems[i];
            // A background of the topic is never placed as a figure.
            if (item.empty() || item[0] == '*') continue;
            if (AnsiSameText(GetField(item, 1, '='), text) &&
                Tale->AddFigure(Tale->NewFigureId(), GetField(item, 2, '=')))
                counted = true;
        }
    }
    // Only a successful placement marks the tale changed, clears the filter and runs the timer at
    // once.
    if (counted) {
        Tale->SetModified(true);
        FThumbTicks = 1;
        eWord->clear();
        Timer1Timer();
    }
    // Enter is consumed whether or not anything was placed.
    return true;
}

void TFormTale::ListDblClick(QObject*) {
    const int row = List->currentRow();
    if (row < 0) return;
    const std::string line = ItemText(List, row);
    if (line.empty()) return;
    // The file is the second field of the stored line, after the class digit is dropped. Digit 0
    // or 1 sets the background; any other adds a figure.
    const std::string file = GetField(line.substr(1), 2, '=');
    if (line[0] == '0' || line[0] == '1')
        Tale->SetBackground(file);
    else
        Tale->AddFigure(Tale->NewFigureId(), file);
    // The tale is marked changed whatever SetBackground or AddFigure returned.
    Tale->SetModified(true);
    FThumbTicks = 1;
}

bool TFormTale::ListKeyPress(int key) {
    // Enter on the list acts as a double click; other keys pass.
    if (key != Qt::Key_Return && key != Qt::Key_Enter) return false;
    ListDblClick(List);
    return true;
}
