// The tale-open dialog's thumbnail sheet, and the advanced user's file dialog for tales.
#include "frmOpen.h"

#include "CodePage.h"
#include "Files.h"
#include "PictureFormats.h"
#include "Cursors.h"
#include "SysUtils.h"
#include "frmMsgBox.h"
#include "xTale.h"

#include <QApplication>
#include <QFileDialog>
#include <QFrame>
#include <QGridLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QRadioButton>
#include <QScrollArea>

#include <algorithm>
#include <vector>

namespace {

constexpr const char* TaleExt = ".tale";

QFont ArialFont(int pixelSize, bool bold) {
    QFont f("Arial");
    f.setPixelSize(pixelSize);
    f.setBold(bold);
    return f;
}

TColor32 ToColor32(const QColor& c) {
    return Color32(uint8_t(c.red()), uint8_t(c.green()), uint8_t(c.blue()));
}

// The thumbnail of a tale file, or an empty picture for one that cannot be read, so that one
// damaged file leaves the rest of the sheet to be painted.
TBitmap32 ReadThumbnail(const std::string& fileName) {
    TBitmap32 thumb;
    try {
        LoadPictureFromFile(fileName, thumb);
    } catch (const std::exception&) {
        thumb = TBitmap32();
    }
    return thumb;
}

} // namespace

// ---- Sheet ----------------------------------------------------------------------------------

TOpenImage::TOpenImage(QWidget* parent) : QWidget(parent) {
    setMouseTracking(true);
    setFocusPolicy(Qt::NoFocus);
}

void TOpenImage::PictureChanged() {
    setFixedSize(Picture.Width(), Picture.Height());
    update();
}

void TOpenImage::paintEvent(QPaintEvent*) {
    if (Picture.Empty()) return;
    QPainter p(this);
    p.drawImage(0, 0, Picture.Image());
}

void TOpenImage::mouseMoveEvent(QMouseEvent* event) {
    const QPoint pos = event->position().toPoint();
    if (OnMouseMove) OnMouseMove(pos.x(), pos.y());
    QWidget::mouseMoveEvent(event);
}

void TOpenImage::mouseDoubleClickEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return;
    // The pointer may not have moved since the list changed, so the cell is found again.
    const QPoint pos = event->position().toPoint();
    if (OnMouseMove) OnMouseMove(pos.x(), pos.y());
    if (OnDblClick) OnDblClick();
}

void TOpenImage::leaveEvent(QEvent* event) {
    // Off the sheet the pointer is over no thumbnail.
    if (OnMouseMove) OnMouseMove(-1, -1);
    QWidget::leaveEvent(event);
}

// ---- Form -----------------------------------------------------------------------------------

TFormOpen::TFormOpen(QWidget* owner) : QDialog(owner) {
    setObjectName("FormOpen");
    // The form resource: design client 428 x 306, dialog border, Arial 16 pixels bold.
    setFixedSize(428, 306);
    setFont(ArialFont(16, true));

    bevMode = new QFrame(this);
    bevMode->setObjectName("bevMode");
    bevMode->setFrameShape(QFrame::HLine);
    bevMode->setFrameShadow(QFrame::Sunken);
    bevMode->setGeometry(0, 28, width(), 2); // the bottom line of the top 30 pixels

    rbOpen = new QRadioButton(this);
    rbOpen->setObjectName("rbOpen");
    rbOpen->setGeometry(15, 5, 190, 20);
    rbOpen->setChecked(true);
    rbMake = new QRadioButton(this);
    rbMake->setObjectName("rbMake");
    rbMake->setGeometry(210, 5, width() - 210 - 10, 20);

    lblFolder = new QLabel(this);
    lblFolder->setObjectName("lblFolder");
    lblFolder->setTextFormat(Qt::PlainText);
    lblFolder->setFont(ArialFont(11, false));
    lblFolder->setGeometry(10, 32, 408, 14);

    SBox = new QScrollArea(this);
    SBox->setObjectName("SBox");
    SBox->setGeometry(10, 48, width() - 20, height() - 48 - 9);
    SBox->setWidgetResizable(false);
    SBox->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);

    Image = new TOpenImage;
    Image->setObjectName("Image");
    Image->OnMouseMove = [this](int x, int y) { ImageMouseMove(x, y); };
    Image->OnDblClick = [this] { ImageDblClick(); };
    SBox->setWidget(Image);

    // Key preview: the form sees every key before the control that has the focus.
    for (QWidget* w : {static_cast<QWidget*>(rbOpen), static_cast<QWidget*>(rbMake),
                       static_cast<QWidget*>(SBox)})
        w->installEventFilter(this);

    SetUserMessageHandler(this, [this](WPARAM w, LPARAM l) { WMUserCommand(w, l); });
    FormCreate();
}

TFormOpen::~TFormOpen() {
    StopPainting();
    FormDestroy();
}

void TFormOpen::FormCreate() {
    QPalette pal = palette();
    pal.setColor(QPalette::Window, QColor(0xD2, 0xCB, 0xB4)); // $B4CBD2
    setPalette(pal);
    setAutoFillBackground(true);

    Image->move(0, 0);
    Image->setFixedWidth(SheetWidth);
    FFiles.Clear();
    FHotIndex = -1;
    setWindowTitle(QString());

    QPalette grey = lblFolder->palette();
    grey.setColor(QPalette::WindowText, QColor(0x80, 0x80, 0x80));
    lblFolder->setPalette(grey);
    lblFolder->setText(CpToQ(TaleFolder + "..."));

    // The editor's layout: no mode choice, the folder line at the top.
    setFixedSize(SheetWidth + 42, 281);
    bevMode->hide();
    rbOpen->hide();
    rbMake->hide();
    lblFolder->move(10, 5);
    SBox->setGeometry(10, lblFolder->y() + 16, width() - 20, height() - 30);
}

void TFormOpen::FormDestroy() {
    FFiles.Clear();
}

void TFormOpen::FormActivate() {
    // The tale folder may have been changed on the options screen since the last showing.
    lblFolder->setText(CpToQ(TaleFolder + "..."));
    FHotIndex = -1;
    ListTales();
    // Painting waits until the box is on the screen.
    PostMessage(this, CmdPaint, FFiles.Count());
}

void TFormOpen::ListTales() {
    FFiles.Clear();
    std::vector<std::string> names;
    // Only regular files: reading the thumbnail of a named pipe or a device that another user
    // left under a tale's name would hold the box for ever.
    for (const TSearchRec& r : FindFiles(TaleFolder, std::string("*") + TaleExt))
        if (r.IsFile) names.push_back(r.Name);
    // The folder listing comes in no useful order; the sheet is alphabetical.
    std::sort(names.begin(), names.end(), [](const std::string& a, const std::string& b) {
        const int c = LanguageCompareText(a, b);
        return c != 0 ? c < 0 : CompareStr(a, b) < 0;
    });
    for (const std::string& n : names)
        FFiles.Add(n);
}

void TFormOpen::WMUserCommand(WPARAM wParam, LPARAM lParam) {
    // Commands of a showing that has ended are dropped.
    if (!isVisible()) return;
    if (wParam == CmdPaint) {
        if (lParam <= 0) {
            done(ResultNoTale);
            return;
        }
        if (lParam != FFiles.Count()) return;
        setWindowTitle(CpToQ(GetLangText("209", "Select a tale to open.")));
        repaint();
        PaintSheet();
    } else if (wParam == CmdPaintNext) {
        if (lParam != FShowing || FPainted >= FFiles.Count()) return;
        PaintCell(FPainted++);
        if (FPainted < FFiles.Count()) {
            PostMessage(this, CmdPaintNext, FShowing);
        } else {
            StopPainting();
        }
    }
}

void TFormOpen::PaintSheet() {
    StopPainting();
    const int n = FFiles.Count();
    FRows = n / Columns + (n % Columns ? 1 : 0);
    Image->Picture.SetSize(SheetWidth, FRows * CellHeight + SheetMargin,
                           ToColor32(QApplication::palette().color(QPalette::Button)));
    Image->PictureChanged();
    FPainted = 0;
    QApplication::setOverrideCursor(GetCursor(crHourGlass));
    FBusy = true;
    PostMessage(this, CmdPaintNext, FShowing);
}

void TFormOpen::PaintCell(int index) {
    const QPoint o = CellOrigin(index);
    const std::string& name = FFiles[index];
    const TBitmap32 thumb = ReadThumbnail(IncludeTrailingPathDelimiter(TaleFolder) + name);

    QImage sheet = Image->Picture.Image();
    QPainter p(&sheet);
    p.setPen(QPen(Qt::black, 1));
    p.setBrush(Qt::NoBrush);
    // The frame runs from (x - 1, y - 1) to (x + 128, y + 96), around the thumbnail.
    p.drawRect(o.x() - 1, o.y() - 1, TaleThumbWidth + 1, TaleThumbHeight + 1);
    if (!thumb.Empty()) {
        // A foreign picture larger than a thumbnail must not cover its neighbours.
        p.setClipRect(o.x(), o.y(), TaleThumbWidth, TaleThumbHeight);
        p.drawImage(o, thumb.ToImage());
    }
    // Size 8 points at the screen's 96 dots per inch.
    p.setFont(ArialFont(11, false));
    p.setPen(QApplication::palette().color(QPalette::ButtonText));
    const QRect band(o.x() - 2, o.y() + TaleThumbHeight + 1, TaleThumbWidth + 4, 16);
    p.setClipRect(band);
    p.drawText(band, Qt::AlignHCenter | Qt::AlignTop | Qt::TextSingleLine,
               CpToQ(ChangeFileExt(name, "")));
    p.end();
    Image->update(QRect(o.x() - 2, o.y() - 1, TaleThumbWidth + 4, TaleThumbHeight + 1 + 17));
}

void TFormOpen::StopPainting() {
    ++FShowing;
    if (FBusy) {
        FBusy = false;
        QApplication::restoreOverrideCursor();
    }
}

QPoint TFormOpen::CellOrigin(int index) {
    return QPoint(index % Columns * CellWidth + SheetMargin,
                  index / Columns * CellHeight + SheetMargin);
}

void TFormOpen::ImageMouseMove(int x, int y) {
    int hot = -1;
    if (x >= SheetMargin && y >= SheetMargin) {
        const int col = (x - SheetMargin) / CellWidth;
        const int row = (y - SheetMargin) / CellHeight;
        const int index = row * Columns + col;
        // The name band under a thumbnail does not count.
        if (col < Columns && (x - SheetMargin) % CellWidth < TaleThumbWidth &&
            (y - SheetMargin) % CellHeight < TaleThumbHeight && index < FFiles.Count())
            hot = index;
    }
    FHotIndex = hot;
    Image->setCursor(GetCursor(hot >= 0 ? crHandPoint : crArrow));
}

void TFormOpen::ImageDblClick() {
    if (FHotIndex < 0 || FHotIndex >= FFiles.Count()) return;
    FFileName = IncludeTrailingPathDelimiter(TaleFolder) + FFiles[FHotIndex];
    done(ResultChosen);
}

bool TFormOpen::FormKeyPress(QKeyEvent* event) {
    if (event->key() != Qt::Key_Escape) return false;
    done(ResultCancelled);
    return true;
}

void TFormOpen::reject() {
    done(ResultCancelled);
}

void TFormOpen::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    if (!event->spontaneous()) FormActivate();
}

void TFormOpen::hideEvent(QHideEvent* event) {
    if (!event->spontaneous()) StopPainting();
    QDialog::hideEvent(event);
}

void TFormOpen::keyPressEvent(QKeyEvent* event) {
    if (FormKeyPress(event)) {
        event->accept();
        return;
    }
    QDialog::keyPressEvent(event);
}

bool TFormOpen::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::KeyPress && FormKeyPress(static_cast<QKeyEvent*>(event)))
        return true;
    return QDialog::eventFilter(watched, event);
}

// ---- The callers' entries -------------------------------------------------------------------

bool ExecuteOpenDialog(TFormOpen& form, std::string& fileName) {
    const int result = form.exec();
    if (result == TFormOpen::ResultChosen) {
        fileName = form.FileName();
        return true;
    }
    if (result == TFormOpen::ResultNoTale)
        MsgBox(form.parentWidget(), GetLangText("201", "There is no existing tale to open!"),
               GetLangText("102", "Warning"), MB_OK | MB_ICONEXCLAMATION, 0, 0,
               GetLangText("105", "OK"));
    return false;
}

bool ExecuteTaleFileDialog(QWidget* owner, std::string& fileName) {
    const std::string filter = GetLangText("224b", "Vimbra tales") + " (*" + TaleExt + ")";
    QFileDialog dlg(owner, CpToQ(GetLangText("224a", "Opening tale")), CpToQ(TaleFolder),
                    CpToQ(filter));
    dlg.setObjectName("OPD");
    dlg.setOption(QFileDialog::DontUseNativeDialog);
    dlg.setAcceptMode(QFileDialog::AcceptOpen);
    dlg.setFileMode(QFileDialog::ExistingFile);

    // The picture dialog's preview: the selected tale's thumbnail.
    auto* preview = new QLabel(&dlg);
    preview->setObjectName("imgPreview");
    preview->setFixedSize(TFormOpen::TaleThumbWidth + 2, TFormOpen::TaleThumbHeight + 2);
    preview->setFrameShape(QFrame::Box);
    preview->setAlignment(Qt::AlignCenter);
    if (auto* grid = qobject_cast<QGridLayout*>(dlg.layout()))
        grid->addWidget(preview, 0, grid->columnCount(), grid->rowCount(), 1, Qt::AlignTop);
    QObject::connect(&dlg, &QFileDialog::currentChanged, preview, [preview](const QString& path) {
        const std::string name = QToCpName(path);
        TBitmap32 thumb;
        if (SameText(ExtractFileExt(name), TaleExt) && FileExists(name))
            thumb = ReadThumbnail(name);
        preview->setPixmap(thumb.Empty() ? QPixmap() : QPixmap::fromImage(thumb.ToImage()));
    });

    if (dlg.exec() != QDialog::Accepted || dlg.selectedFiles().isEmpty()) return false;
    fileName = QToCpName(dlg.selectedFiles().first());
    return true;
}
