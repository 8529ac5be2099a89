// The content screen's figure image editor: its tool column, picture view and zoom bar, the
// editor's hints, and its tools.
#include "frmTale.h"
#include "frmTale_Private.h"

#include "DrawPen32.h"
#include "F_bmp32Fx.h"
#include "Files.h"
#include "StringGrid.h"
#include "frmMsgBox.h"
#include "pngSButton.h"
#include "utils_CONTENT.h"
#include "utils_GRID.h"
#include "xTale.h"

#include <QApplication>
#include <QCursor>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace {

// Side in pixels of the pen and brush preview bitmaps. A pen or brush of this size or more does
// not fit whole, so its preview carries its size as a number instead.
constexpr int PreviewSize = 33; // imgPen and imgBrush

// Src laid over Dst by its alpha with its top-left corner at (X, Y); what lies off Dst is
// left out.
void DrawBlended(TBitmap32& dst, const TBitmap32& src, int X, int Y) {
    // Each source pixel is tested against the destination's rows and columns, so a source partly
    // or wholly off the destination is clipped pixel by pixel rather than rejected.
    for (int y = 0; y < src.Height(); ++y) {
        const int ty = Y + y;
        if (ty < 0 || ty >= dst.Height()) continue;
        for (int x = 0; x < src.Width(); ++x) {
            const int tx = X + x;
            if (tx < 0 || tx >= dst.Width()) continue;
            const TColor32 s = src.Pixel(x, y);
            const uint32_t a = AlphaOf(s);
            // A fully transparent source pixel leaves the destination as it was.
            if (a == 0) continue;
            const TColor32 d = dst.Pixel(tx, ty);
            // An opaque source, or a destination with nothing under it, takes the source pixel
            // unchanged, alpha included. This keeps an invisible destination colour from tinting
            // the result.
            if (a == 255 || AlphaOf(d) == 0) {
                dst.SetPixel(tx, ty, s);
                continue;
            }
            // Each channel is a rounded weighted average by the source alpha. For example, s=200,
            // d=100, a=128 gives (25600+12700+127)/255 = 150.
            auto mix = [&](int shift) {
                return ((((s >> shift) & 0xFF) * a + ((d >> shift) & 0xFF) * (255 - a) + 127) / 255)
                       << shift;
            };
            // The resulting alpha is the source alpha plus the destination alpha scaled by what
            // the source leaves. For example, a=128 over 128 gives 128+63 = 191. The min keeps it
            // within a byte.
            const uint32_t alpha = std::min<uint32_t>(255, a + AlphaOf(d) * (255 - a) / 255);
            dst.SetPixel(tx, ty, alpha << 24 | mix(16) | mix(8) | mix(0));
        }
    }
}

// A number in white, centred in the picture.
void WriteNumber(TBitmap32& picture, int number) {
    QImage image = picture.Image();
    QPainter p(&image);
    QFont f("Arial");
    // 11-pixel bold text, centred on the whole bitmap, so a number of two or three digits fits the
    // 33-pixel previews.
    f.setPixelSize(11);
    f.setBold(true);
    p.setFont(f);
    p.setPen(Qt::white);
    p.drawText(QRect(0, 0, picture.Width(), picture.Height()), Qt::AlignCenter,
               QString::number(number));
}

} // namespace

// Builds the IMGEDIT page as one row: the tool column, the view over its zoom footer (the only
// stretching part), and the OK and discard column.
void TFormTale::BuildImageEditor() {
    QWidget* edit = nbAddin->AddPage("IMGEDIT");
    auto* editRow = new QHBoxLayout(edit);
    editRow->setContentsMargins(0, 0, 0, 0);
    editRow->setSpacing(0);
    panelImgEditLeft = new TPanel(edit);
    panelImgEditLeft->setFixedWidth(37);
    btnHand = NewButton(panelImgEditLeft, 2, 5, 33, 33);
    btnFill = NewButton(panelImgEditLeft, 2, 40, 33, 33);
    btnPen = NewButton(panelImgEditLeft, 2, 75, 33, 33);
    btnBrush = NewButton(panelImgEditLeft, 2, 110, 33, 33);
    // The four tools share group index 2. The clear button, set apart by a gap, is outside the
    // group, since it acts at once instead of selecting a tool.
    for (TPngSButton* b : {btnHand, btnFill, btnPen, btnBrush})
        b->SetGroupIndex(2);
    btnClearAll = NewButton(panelImgEditLeft, 2, 150, 33, 33);
    // Its pages Pen, Brush and None are switched by the tool handlers, so only the active tool's
    // width gauge shows.
    nbIMGTool = new TNotebook(panelImgEditLeft);
    nbIMGTool->setGeometry(0, 190, 37, 200);
    QWidget* pen = nbIMGTool->AddPage("Pen");
    imgPen = new TImage32(pen);
    imgPen->setGeometry(2, 0, 33, 33);
    // The pen's preview lies blended over the panel, its white made transparent.
    TBitmapLayer* penPreview = imgPen->Layers.Add();
    penPreview->SetDrawMode(dmBlend);
    penPreview->SetLocation({0, 0, float(PreviewSize), float(PreviewSize)});
    gPen = new TGaugeBar(Qt::Vertical, pen);
    gPen->setGeometry(8, 40, 20, 150);
    // A width is 100 minus the position, at least 1 (gPenChange). Position 90 gives 10, and 99
    // gives 1.
    gPen->setRange(0, 99);
    QWidget* brush = nbIMGTool->AddPage("Brush");
    imgBrush = new TImage32(brush);
    imgBrush->setGeometry(2, 0, 33, 33);
    gBrush = new TGaugeBar(Qt::Vertical, brush);
    gBrush->setGeometry(8, 40, 20, 150);
    // A size is 100 minus the position, at least 5 (gBrushChange). Position 80 gives 20, and 95
    // gives 5.
    gBrush->setRange(0, 95);
    nbIMGTool->AddPage("None");
    panelImgEditClient = new TPanel(edit);
    auto* clientColumn = new QVBoxLayout(panelImgEditClient);
    clientColumn->setContentsMargins(0, 0, 0, 0);
    clientColumn->setSpacing(0);
    ImgEdit = new TImgView32(panelImgEditClient);
    // The starting size matters: PrepareImageEditor makes the blank picture half the view's size
    // at that moment, for example 266 by 266 here.
    ImgEdit->resize(532, 533);
    ImgEdit->OnPaintStage = [this](TBitmap32& buffer, int stage) {
        ImgEditPaintStage(buffer, stage);
    };
    ImgEdit->OnMouseDown = [this](TMouseButton b, TShiftState s, int x, int y) {
        ImgEditMouseDown(b, s, x, y);
    };
    ImgEdit->OnMouseMove = [this](TShiftState s, int x, int y) { ImgEditMouseMove(s, x, y); };
    // The three pictures are never shown as widgets here. ImgEditPaintStage draws them into the
    // overlay as the tool cursors.
    ImageHand = NewPicture(ImgEdit, false);
    ImagePen = NewPicture(ImgEdit, false);
    ImageBrush = NewPicture(ImgEdit, false);
    LoadFormPicture(ImageHand, "ImageHand");
    LoadFormPicture(ImagePen, "ImagePen");
    LoadFormPicture(ImageBrush, "ImageBrush");
    panelImgEditFoot = new TPanel(panelImgEditClient);
    panelImgEditFoot->setFixedHeight(36);
    lblImgEditCoord = NewLabel(panelImgEditFoot, 5, 8, 140, 20);
    gZoom = new TGaugeBar(Qt::Horizontal, panelImgEditFoot);
    gZoom->setGeometry(150, 8, 200, 20);
    // The scale is 50 / (100 - position) (gZoomChange). Position 50 gives 1:1, 5 gives about 0.53,
    // and 95 gives 10.
    gZoom->setRange(5, 95);
    gZoom->setValue(50);
    btnActualView = NewButton(panelImgEditFoot, 360, 2, 32, 32);
    btnFitToWindow = NewButton(panelImgEditFoot, 394, 2, 32, 32);
    btnActualView->SetCaption("1:1");
    btnFitToWindow->SetCaption("><");
    clientColumn->addWidget(ImgEdit, 1);
    clientColumn->addWidget(panelImgEditFoot);
    panelImgEditRight = new TPanel(edit);
    panelImgEditRight->setFixedWidth(50);
    btnImgEditOK = NewButton(panelImgEditRight, 3, 5, 44, 44);
    btnImgEditNo = NewButton(panelImgEditRight, 3, 55, 44, 44);
    editRow->addWidget(panelImgEditLeft);
    editRow->addWidget(panelImgEditClient, 1);
    editRow->addWidget(panelImgEditRight);
    ConnectClick(btnHand, &TFormTale::btnHandClick);
    ConnectClick(btnFill, &TFormTale::btnFillClick);
    ConnectClick(btnPen, &TFormTale::btnPenClick);
    ConnectClick(btnBrush, &TFormTale::btnBrushClick);
    ConnectClick(btnClearAll, &TFormTale::btnClearAllClick);
    gPen->OnChange = [this] { gPenChange(); };
    gBrush->OnChange = [this] { gBrushChange(); };
    gZoom->OnChange = [this] { gZoomChange(); };
    // The drawn cursor follows whether the mouse is over the picture; the check runs while
    // the editor is shown, as the application's idle moments would run it.
    auto* idle = new QTimer(this);
    // ShowImageEditor finds the timer by this name to restart it.
    idle->setObjectName("ApplicationEvents1");
    idle->setInterval(50);
    connect(idle, &QTimer::timeout, this, [this, idle] {
        // The timer stops itself once another page is shown, so it runs only while the editor is
        // visible.
        if (nb->ActivePage() != "ADDIN" || nbAddin->ActivePage() != "IMGEDIT")
            idle->stop();
        else
            ApplicationEvents1Idle();
    });
    ConnectClick(btnActualView, &TFormTale::btnActualViewClick);
    ConnectClick(btnFitToWindow, &TFormTale::btnFitToWindowClick);
    ConnectClick(btnImgEditOK, &TFormTale::btnImgEditOKClick);
    ConnectClick(btnImgEditNo, &TFormTale::btnImgEditNoClick);
}

void TFormTale::ShowImageEditor() {
    // The hints are set only while btnHand's tooltip is still empty, so they are written once and
    // not on every show.
    if (btnHand->toolTip().isEmpty()) {
        SetHint(btnHand, "451a", "Dragging");
        SetHint(btnFill, "451b", "Flood transparent area");
        SetHint(btnPen, "451c", "Draw transparent area (sharp edge)");
        SetHint(btnBrush, "451d", "Paint transparent area (soft edge)");
        SetHint(btnClearAll, "451e", "Clear transparency");
        SetHint(gPen, "452a", "Pen width");
        SetHint(gBrush, "452b", "Brush width");
        SetHint(gZoom, "453a", "Zoom");
        SetHint(btnActualView, "453b", "Zoom image to 1:1 view");
        SetHint(btnFitToWindow, "453c", "Zoom image to fit in window");
        SetHint(btnImgEditOK, "454a", "Save image");
        SetHint(btnImgEditNo, "454b", "Discard changes");
    }
    // Add-in page 1 opens fitted to the window, and page 2 at 1:1. Any other value keeps the zoom
    // as it was.
    if (FAddinPage == 1)
        btnFitToWindowClick(this);
    else if (FAddinPage == 2)
        btnActualViewClick(this);
    // The hand tool is chosen on every show. Calling its handler as well sets FEditorTool, the
    // None page and the hidden cursor to match the pressed button.
    btnHand->SetDown(true);
    btnHandClick(btnHand);
    // The add-in section buttons stay hidden while editing. OK and discard both show them again.
    for (TPngSButton* b : {btnAddinLang, btnAddinBck, btnAddinFig, btnAddinTopic})
        b->setVisible(false);
    nbAddin->SetActivePage("IMGEDIT");
    if (auto* idle = findChild<QTimer*>("ApplicationEvents1")) idle->start();
}

// ---- Opening and the view -------------------------------------------------------------------

void TFormTale::PrepareImageEditor() {
    // Resets the tool state before a picture is loaded. FBrush is emptied until a pen or brush
    // tool rebuilds it.
    FMousePos = QPoint(0, 0);
    FEditorTool = 0;
    FBrush = TBitmap32();
    FMouseInView = false;
    imgPen->Bitmap().SetSize(imgPen->width(), imgPen->height());
    imgBrush->Bitmap().SetSize(imgBrush->width(), imgBrush->height());
    gPen->SetPosition(90);
    gBrush->SetPosition(80);
    // The placeholder picture is opaque white, half the view's width and height.
    ImgEdit->Bitmap().SetSize(ImgEdit->width() / 2, ImgEdit->height() / 2, 0xFFFFFFFF);
    ImgEdit->Changed();
}

QPoint TFormTale::ViewToBitmap(int X, int Y) const {
    return ImgEdit->ViewToBitmap(X, Y);
}

QPoint TFormTale::BitmapToView(int X, int Y) const {
    return ImgEdit->BitmapToView(X, Y);
}

void TFormTale::ShowEditorCoords() {
    char text[64];
    // The width of 4 keeps the label steady as values change, for example "X:  12 Y:   7".
    std::snprintf(text, sizeof text, "X:%4d Y:%4d", FMousePos.x(), FMousePos.y());
    lblImgEditCoord->setText(text);
}

void TFormTale::ImgEditPaintStage(TBitmap32& Buffer, int StageNum) {
    // Paint stages other than background and overlay are left to the view.
    if (StageNum == psBackground) {
        // Squares fixed to the view, so transparent parts show however the picture lies.
        for (int y = 0; y < Buffer.Height(); ++y) {
            // Each pixel's square is chosen by the parity of (x/16 + y/16). For example, pixel
            // (20,5) gives 1+0, odd, so it takes the lighter grey.
            TColor32* line = Buffer.ScanLine(y);
            for (int x = 0; x < Buffer.Width(); ++x)
                line[x] = ((x / 16 + y / 16) % 2 == 0) ? 0xFFB0B0B0 : 0xFFCFCFCF;
        }
        return;
    }
    // The overlay cursor is drawn only while the idle check reports the mouse inside the view.
    if (StageNum != psOverlay || !FMouseInView) return;
    const QPoint P = BitmapToView(FMousePos.x(), FMousePos.y());
    const TBitmap32& hand = ImageHand->Picture();
    if (FEditorTool == 2 || FEditorTool == 3) {
        // The outline radius is half the brush width in view pixels, at least 2. For example,
        // width 10 at scale 2 gives 10, and width 2 at scale 1 gives 1, raised to 2.
        const int R = std::max<int>(2, int(Round(FBrush.Width() * ImgEdit->Scale() / 2)));
        {
            QImage image = Buffer.Image();
            QPainter p(&image);
            p.setPen(QPen(Qt::black, 1));
            p.setBrush(Qt::NoBrush);
            p.drawEllipse(QRect(QPoint(P.x() - R, P.y() - R), QPoint(P.x() + R, P.y() + R)));
        }
        // The pen or brush icon sits right of and above the pointer, lifted by the hand picture's
        // height.
        DrawBlended(Buffer, (FEditorTool == 2 ? ImagePen : ImageBrush)->Picture(), P.x(),
                    P.y() - hand.Height());
    } else if (FEditorTool == 0) {
        // The hand is centred on the pointer. The fill tool draws nothing here, because it shows
        // the system cursor instead.
        DrawBlended(Buffer, hand, P.x() - hand.Width() / 2, P.y() - hand.Height() / 2);
    }
}

void TFormTale::ApplicationEvents1Idle() {
    if (nb->ActivePage() != "ADDIN" || nbAddin->ActivePage() != "IMGEDIT") return;
    const QPoint pos = ImgEdit->viewport()->mapFromGlobal(QCursor::pos());
    const bool inside = ImgEdit->GetViewportRect().contains(pos);
    // The view is repainted only when inside/outside changes, not on every timer tick.
    if (inside == FMouseInView) return;
    FMouseInView = inside;
    ImgEdit->viewport()->update();
}

// ---- Tools ----------------------------------------------------------------------------------

void TFormTale::btnHandClick(QObject*) {
    FEditorTool = 0;
    nbIMGTool->SetActivePage("None");
    ImgEdit->SetCursorHidden(true);
}

void TFormTale::btnFillClick(QObject*) {
    FEditorTool = 1;
    nbIMGTool->SetActivePage("None");
    ImgEdit->SetCursorHidden(false);
}

void TFormTale::btnPenClick(QObject*) {
    FEditorTool = 2;
    nbIMGTool->SetActivePage("Pen");
    ImgEdit->SetCursorHidden(true);
    // Pen and brush both build into the shared FBrush, so switching tools must rebuild it for the
    // chosen one.
    gPenChange();
}

void TFormTale::btnBrushClick(QObject*) {
    FEditorTool = 3;
    nbIMGTool->SetActivePage("Brush");
    ImgEdit->SetCursorHidden(true);
    gBrushChange();
}

void TFormTale::btnClearAllClick(QObject*) {
    TBitmap32& picture = ImgEdit->Bitmap();
    for (int y = 0; y < picture.Height(); ++y) {
        TColor32* line = picture.ScanLine(y);
        for (int x = 0; x < picture.Width(); ++x)
            line[x] |= 0xFF000000;
    }
    ImgEdit->Changed();
}

void TFormTale::gPenChange() {
    UpdatePen(std::max(1, 100 - gPen->Position()));
}

void TFormTale::gBrushChange() {
    SetTag(gBrush, std::max(5, 100 - gBrush->Position()));
    UpdateBrush(TagOf(gBrush));
}

void TFormTale::gZoomChange() {
    ImgEdit->SetScale(50.0f / float(100 - gZoom->Position()));
}

void TFormTale::btnActualViewClick(QObject*) {
    gZoom->SetPosition(50);
}

void TFormTale::btnFitToWindowClick(QObject*) {
    const TBitmap32& picture = ImgEdit->Bitmap();
    // An empty picture would divide by zero below.
    if (picture.Empty()) return;
    const float A = float(ImgEdit->width()) / float(picture.Width());
    const float B = float(ImgEdit->height()) / float(picture.Height());
    const float S = std::min(A, B);
    // The position is the inverse of the zoom formula with an offset of 98. For example, a 532 by
    // 533 view over a 266 by 266 picture gives S=2 and position trunc(98-25) = 73, a scale of
    // about 1.85. The clamp keeps a tiny S from overflowing the int.
    gZoom->SetPosition(int(std::clamp(std::trunc(98 - 50 / double(S)), -1e6, 1e6)));
}

void TFormTale::UpdatePen(int width) {
    const int W = width;
    // FBrush is W by W: a black disc on white, with the white then keyed out.
    FBrush.SetSize(W, W, 0xFFFFFFFF);
    {
        QImage image = FBrush.Image();
        QPainter p(&image);
        p.setPen(Qt::black);
        p.setBrush(Qt::black);
        p.drawEllipse(QRect(0, 0, W, W));
    }
    // The disc is what is not white: a disc of one or two pixels covers the corner, which
    // therefore cannot be the key colour.
    MakeColorTransparent(FBrush, 0xFFFFFFFF);

    TBitmap32& preview = imgPen->Layers[0]->Bitmap();
    preview.SetSize(PreviewSize, PreviewSize, 0xFFFFFFFF);
    const bool number = W >= PreviewSize;
    // The preview diameter is W for widths 3 to 32, 31 with the number for 33 and up, and 3 below
    // 3. For example, W=10 gives C=5, a disc from (11,11) to (21,21).
    int D = W;
    if (number) D = 31;
    if (W < 3) D = 3;
    const int C = D / 2, M = PreviewSize / 2;
    {
        QImage image = preview.Image();
        QPainter p(&image);
        p.setPen(Qt::black);
        p.setBrush(Qt::black);
        p.drawEllipse(QRect(QPoint(M - C, M - C), QPoint(M + C, M + C)));
    }
    if (number) WriteNumber(preview, W);
    // The preview's white corner colour becomes transparent, leaving only the disc and number.
    MakeCornerColorTransparent(preview);
    const QColor panel = imgPen->parentWidget()->palette().color(QPalette::Window);
    imgPen->SetColor(panel);
    // The base bitmap is filled opaque with the panel colour, so the blended layer's transparent
    // parts show the panel.
    imgPen->Bitmap().SetSize(PreviewSize, PreviewSize, 0xFF000000 | panel.rgb());
    imgPen->Layers[0]->Changed();
    imgPen->Changed();
}

void TFormTale::UpdateBrush(int size) {
    TBitmap32& preview = imgBrush->Bitmap();
    // Alpha 0 everywhere: the soft brush alone decides what shows.
    preview.SetSize(PreviewSize, PreviewSize, 0);
    if (size < PreviewSize) {
        MakeSoftBrush(FBrush, size);
        const int N = FBrush.Width();
        // A brush smaller than the preview is centred. For example, N=20 is placed at (6,6).
        DrawBlended(preview, FBrush, (PreviewSize - N) / 2, (PreviewSize - N) / 2);
    } else {
        TBitmap32 full;
        // A large brush is previewed at full preview size, while FBrush is still built at its real
        // size.
        MakeSoftBrush(full, PreviewSize);
        DrawBlended(preview, full, -1, -1);
        MakeSoftBrush(FBrush, size);
        WriteNumber(preview, size);
    }
    imgBrush->Changed();
}

// ---- Mouse ----------------------------------------------------------------------------------

void TFormTale::ImgEditMouseDown(TMouseButton Button, TShiftState Shift, int X, int Y) {
    // Kept for the hand tool, which scrolls relative to this press point in ImgEditMouseMove.
    FDownPos = ViewToBitmap(X, Y);
    TBitmap32& picture = ImgEdit->Bitmap();
    try {
        if (FEditorTool == 1) {
            // The fill ignores presses outside the picture.
            if (FDownPos.x() < 0 || FDownPos.y() < 0 || FDownPos.x() >= picture.Width() ||
                FDownPos.y() >= picture.Height())
                return;
            // The key colour is taken with alpha forced to 255, whatever alpha the pixel has now.
            const TColor32 C = picture.Pixel(FDownPos.x(), FDownPos.y()) | 0xFF000000;
            if (Shift & ssShift)
                ClearColorAlpha(picture, C);
            else
                MakeColorTransparent(picture, C);
            ImgEdit->Changed();
        } else if (FEditorTool == 2 || FEditorTool == 3) {
            // The brush's top-left corner is placed so the brush is centred on the press. For
            // example, width 10 at (50,50) starts at (45,45).
            const int x = FDownPos.x() - FBrush.Width() / 2;
            const int y = FDownPos.y() - FBrush.Height() / 2;
            if (Button == mbLeft)
                EraseAlpha(x, y, FBrush, picture);
            else if (Button == mbRight)
                PaintAlpha(x, y, FBrush, picture);
            ImgEdit->Changed();
        }
    } catch (const std::exception&) {
    }
}

void TFormTale::ImgEditMouseMove(TShiftState Shift, int X, int Y) {
    // Updated on every move: the overlay cursor and the coordinate label both read it.
    FMousePos = ViewToBitmap(X, Y);
    TBitmap32& picture = ImgEdit->Bitmap();
    if (FEditorTool == 2 || FEditorTool == 3) {
        const int x = FMousePos.x() - FBrush.Width() / 2;
        const int y = FMousePos.y() - FBrush.Height() / 2;
        // Dragging with the left button erases alpha at each reported position, and with the right
        // button paints it.
        if (Shift & ssLeft)
            EraseAlpha(x, y, FBrush, picture);
        else if (Shift & ssRight)
            PaintAlpha(x, y, FBrush, picture);
    } else if (FEditorTool == 0 && (Shift & ssLeft)) {
        const double scale = ImgEdit->Scale();
        // The scroll is the bitmap distance from the press point converted to view pixels. For
        // example, pressed at x=100 and now at 90, at scale 2, it scrolls 20.
        ImgEdit->Scroll(int(Round((FDownPos.x() - FMousePos.x()) * scale)),
                        int(Round(scale * (FDownPos.y() - FMousePos.y()))));
    }
    ImgEdit->viewport()->update();
    ShowEditorCoords();
}

// ---- OK and close ---------------------------------------------------------------------------

void TFormTale::btnImgEditOKClick(QObject*) {
    const uint8_t kind = FAddinPage;
    // Only add-in kinds 1 and 2 have a picture to save.
    if (kind != 1 && kind != 2) return;
    // The file path of the picture being edited is kept in the view's Hint.
    const std::string path = ImgEdit->Hint;
    try {
        WriteEditedPicture(ImgEdit->Bitmap(), kind, path);
    } catch (const std::exception& e) {
        MsgBox(this, ErrorText(e), GetLangText("101", "Error"), 0x10, 0, LangCharset,
               GetLangText("105", "OK"));
        // On a failed write the editor stays open with the edit intact.
        return;
    }

    TakeEditedPicture(kind, path);

    TAddinImageList* list = AddinImages(kind);
    TStringGrid* grid = gridAddinImages;
    int row = grid->currentRow();
    TAddinImageRec* rec = nullptr;
    // Tag 0 means an existing image was edited. Grid rows from 2 map to list index row-2, so row 2
    // is item 0.
    if (TagOf(btnAddinNewImage) == 0) {
        if (row >= 2 && row - 2 < int(list->size())) rec = (*list)[size_t(row - 2)].get();
    } else {
        if (list->empty()) {
            // An empty list reuses row 2, the placeholder row the grid keeps. Otherwise a row is
            // appended.
            row = 2;
        } else {
            grid->SetRowCount(grid->RowCount() + 1);
            row = grid->RowCount() - 1;
        }
        FFillingGrid = true;
        ClearGridRow(*grid, row);
        auto added = std::make_unique<TAddinImageRec>();
        added->Kind = kind;
        added->Name = ExtractFileName(path);
        rec = added.get();
        list->push_back(std::move(added));
        grid->SetCells(0, row, rec->Name);
        FFillingGrid = false;
        // Selects column 1, or column 0 when the grid has only one column.
        grid->setCurrentCell(row, std::min(1, grid->ColCount() - 1));
    }
    SetTag(btnAddinNewImage, 0);

    if (rec) {
        rec->Thumb.reset();
        DeleteFile(KindFolder(kind) + "thumb/" + ChangeFileExt(rec->Name, ".bmp"));
        // The thumbnail is rebuilt later by a posted command, with the kind in bits 8 and up and
        // the row as argument. For example, kind 2 gives CMD_MAKE_THUMBNAIL | 0x200.
        PostCommand(CMD_MAKE_THUMBNAIL | (unsigned(kind) << 8), row);
    }
    for (TPngSButton* b : {btnAddinLang, btnAddinBck, btnAddinFig, btnAddinTopic})
        b->setVisible(true);
    ShowImageStatus(row);
    nbAddin->SetActivePage("IMAGE");
}

void TFormTale::TakeEditedPicture(uint8_t kind, const std::string& path) {
    // Nothing is done without an open tale, or in the player build.
    if (!Tale || PlayerBuild) return;
    // The tale refers to the picture by file name without extension, for example "tree" for
    // "a/tree.png".
    const std::string name = ChangeFileExt(ExtractFileName(path), "");
    // The current page is stored before pages are reloaded, so its unsaved edits are not lost.
    StoreCurrentPage();
    // If the tale does not take the picture, it is not marked modified and no page is redrawn.
    if (!Tale->TakePicture(name, kind == 1)) return;
    FTaleModified = true;
    // Every page that shows the picture is drawn again for its strip thumbnail, without its
    // sounds; then the page shown before comes back.
    TPageRec* current = Tale->FPage;
    const bool autoPlay = Tale->FAutoPlay;
    // Autoplay is switched off while pages are loaded only for drawing, and restored afterwards.
    Tale->FAutoPlay = false;
    for (int i = 0; i < Tale->PageCount(); ++i) {
        TPageRec* page = Tale->FPages->Get(i);
        // The current page is always redrawn. Other pages are redrawn only when their background
        // or a figure matches the name, ignoring case.
        bool shows = page == current || AnsiSameText(page->BackFile, name);
        for (int f = 0; f < page->FigureFiles.Count() && !shows; ++f)
            shows = AnsiSameText(page->FigureFiles[f], name);
        if (!shows) continue;
        Tale->FPage = page;
        Tale->LoadPage();
        img->PaintTo(page->PageThumb, QRect(0, 0, ThumbWidth, ThumbHeight));
        // The first page also refreshes the tale's own thumbnail.
        if (i == 0) Tale->UpdateThumbnail();
    }
    // The page shown before comes back last, after all the redraws.
    Tale->FPage = current;
    Tale->LoadPage();
    Tale->FAutoPlay = autoPlay;
    img->Changed();
    pbPages->update();
}

void TFormTale::btnImgEditNoClick(QObject*) {
    // The new-image tag is cleared, so the next opening is not treated as a new image. Nothing is
    // written to disk.
    SetTag(btnAddinNewImage, 0);
    for (TPngSButton* b : {btnAddinLang, btnAddinBck, btnAddinFig, btnAddinTopic})
        b->setVisible(true);
    nbAddin->SetActivePage("IMAGE");
}
