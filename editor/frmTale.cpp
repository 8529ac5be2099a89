#include "frmTale.h"

#include "BmpFile.h"
#include "CodePage.h"
#include "F_Collect_Std.h"
#include "F_bmp32Blend.h"
#include "F_bmp32Fx.h"
#include "Files.h"
#include "IniFiles.h"
#include "JpegFile.h"
#include "PictureFormats.h"
#include "Registry.h"
#include "Resources.h"
#include "Startup.h"
#include "Streams.h"
#include "StringGrid.h"
#include "SubStr.h"
#include "SysUtils.h"
#include "System.h"
#include "frmMsgBox.h"
#include "pngImage32.h"
#include "pngSButton.h"
#include "utils_GENERAL.h"
#include "xTale.h"

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QDesktopServices>
#include <QFileDialog>
#include <QFontDatabase>
#include <QFrame>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPainter>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QSlider>
#include <QStyledItemDelegate>
#include <QUrl>
#include <QVBoxLayout>

#include <algorithm>

int LangCharset = 0;
std::string StartLanguage;
std::string CurrentTopicItem;
bool CanRecord = false;
TxTale* Tale = nullptr;

namespace {

const QColor clForm(210, 203, 180);
const QColor clNotebook(197, 188, 158);
const QColor clEdit(243, 238, 220);
const QColor clSplitter(182, 178, 156);
const QColor clCanvas(108, 104, 92);

const char* const DefaultsKey = "Software\\Vimbra\\VimbraTale\\2.x\\Defaults";

QString Q(const std::string& s) {
    return CpToQ(s);
}

void SetHint(QWidget* control, const std::string& key, const std::string& def) {
    control->setToolTip(Q(GetLangText(key, def)));
}

void SetCaption(QLabel* label, const std::string& text) {
    label->setText(Q(text));
}

QColor ListColor(const QWidget* list) {
    return list->palette().color(QPalette::Base);
}

void SetListColor(QWidget* list, const QColor& color) {
    QPalette p = list->palette();
    p.setColor(QPalette::Base, color);
    list->setPalette(p);
}

void SetBackColor(QWidget* control, const QColor& color) {
    QPalette p = control->palette();
    p.setColor(QPalette::Window, color);
    control->setPalette(p);
    control->setAutoFillBackground(true);
}

// The code page text of a list entry, kept beside its display form.
std::string ItemText(const QListWidget* list, int index) {
    if (index < 0 || index >= list->count()) return {};
    return list->item(index)->data(Qt::UserRole).toByteArray().toStdString();
}

void AddItem(QListWidget* list, const std::string& text) {
    auto* item = new QListWidgetItem(Q(text));
    item->setData(Qt::UserRole, QByteArray::fromStdString(text));
    list->addItem(item);
}

std::string ComboItem(const QComboBox* combo, int index) {
    if (index < 0 || index >= combo->count()) return {};
    return combo->itemData(index).toByteArray().toStdString();
}

void AddComboItem(QComboBox* combo, const std::string& text) {
    combo->addItem(Q(text), QByteArray::fromStdString(text));
}

// A combo box's text: its selected entry, or the text given last when none matches.
std::string ComboText(const QComboBox* combo) {
    if (combo->currentIndex() >= 0) return ComboItem(combo, combo->currentIndex());
    return combo->property("Text").toByteArray().toStdString();
}

void SetComboText(QComboBox* combo, const std::string& text) {
    combo->setCurrentIndex(-1);
    for (int i = 0; i < combo->count(); ++i)
        if (ComboItem(combo, i) == text) {
            combo->setCurrentIndex(i);
            break;
        }
    combo->setProperty("Text", QByteArray::fromStdString(text));
}

int RightOf(const QWidget* w) {
    return w->x() + w->width();
}

int BottomOf(const QWidget* w) {
    return w->y() + w->height();
}

TPngSButton* NewButton(QWidget* parent, int x, int y, int w, int h) {
    auto* b = new TPngSButton(parent);
    b->setGeometry(x, y, w, h);
    b->SetFlat(true);
    return b;
}

QLabel* NewLabel(QWidget* parent, int x, int y, int w, int h) {
    auto* l = new QLabel(parent);
    l->setGeometry(x, y, w, h);
    return l;
}

QFrame* NewBevel(QWidget* parent, int x, int y, int w, int h) {
    auto* f = new QFrame(parent);
    f->setFrameShape(QFrame::Panel);
    f->setFrameShadow(QFrame::Sunken);
    f->setGeometry(x, y, w, h);
    return f;
}

TPictureBox* NewPicture(QWidget* parent, bool visible) {
    auto* p = new TPictureBox(parent);
    p->setVisible(visible);
    return p;
}

// The picture a window holds in its own layout.
void LoadFormPicture(TPictureBox* picture, const std::string& control) {
    const QByteArray data = FormPictureData("TFormTale", control);
    if (data.isEmpty()) return;
    try {
        TMemoryStream stream;
        stream.Write(data.constData(), data.size());
        stream.SetPosition(0);
        TBitmap32 bitmap;
        LoadPngFromStream(stream, bitmap);
        picture->SetPicture(bitmap);
    } catch (const std::exception&) {
    }
}

void LoadFormGlyph(TPngSButton* button, const std::string& control, int glyphs) {
    const QByteArray data = FormPictureData("TFormTale", control);
    if (data.isEmpty()) return;
    TMemoryStream stream;
    stream.Write(data.constData(), data.size());
    stream.SetPosition(0);
    if (button->LoadGlyph(stream)) button->SetNumGlyphs(glyphs);
}

} // namespace

// ---- Screen cursor --------------------------------------------------------------------------

void SetScreenCursor(int number) {
    while (QApplication::overrideCursor())
        QApplication::restoreOverrideCursor();
    if (number != 0) QApplication::setOverrideCursor(GetCursor(number));
}

// ---- Small controls -------------------------------------------------------------------------

int TagOf(const QObject* control) {
    return control->property("Tag").toInt();
}

void SetTag(QObject* control, int tag) {
    control->setProperty("Tag", tag);
}

QWidget* TNotebook::AddPage(const std::string& name) {
    auto* page = new QWidget(this);
    FNames.push_back(name);
    addWidget(page);
    return page;
}

QWidget* TNotebook::Page(const std::string& name) const {
    for (size_t i = 0; i < FNames.size(); ++i)
        if (SameText(FNames[i], name)) return widget(int(i));
    return nullptr;
}

std::string TNotebook::ActivePage() const {
    const int i = currentIndex();
    return i >= 0 && size_t(i) < FNames.size() ? FNames[size_t(i)] : std::string();
}

void TNotebook::SetActivePage(const std::string& name) {
    if (QWidget* page = Page(name)) setCurrentWidget(page);
}

TPanel::TPanel(QWidget* parent) : QWidget(parent) {
    setAutoFillBackground(true);
}

void TPanel::SetColor(const QColor& color) {
    SetBackColor(this, color);
}

QColor TPanel::Color() const {
    return palette().color(QPalette::Window);
}

void TPanel::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    if (OnResize) OnResize();
}

void TPaintBox::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    if (OnPaint) OnPaint(painter);
}

void TPaintBox::mousePressEvent(QMouseEvent* event) {
    if (OnMouseDown) OnMouseDown(event);
}

void TPaintBox::mouseMoveEvent(QMouseEvent* event) {
    if (OnMouseMove) OnMouseMove(event);
}

void TPaintBox::mouseReleaseEvent(QMouseEvent* event) {
    if (OnMouseUp) OnMouseUp(event);
}

void TPictureBox::SetPicture(const TBitmap32& picture) {
    FPicture = picture;
    FImage = picture.ToImage();
    if (AutoSize && !picture.Empty()) resize(picture.Width(), picture.Height());
    update();
}

void TPictureBox::paintEvent(QPaintEvent*) {
    if (FImage.isNull()) return;
    QPainter painter(this);
    if (Stretch)
        painter.drawImage(rect(), FImage);
    else
        painter.drawImage(0, 0, FImage);
}

void TPictureBox::mousePressEvent(QMouseEvent* event) {
    if (OnMouseDown)
        OnMouseDown(event);
    else
        QWidget::mousePressEvent(event);
}

TShape::TShape(QWidget* parent) : QWidget(parent) {
    parent->installEventFilter(this);
    setGeometry(parent->rect());
    lower();
}

void TShape::SetBrushColor(const QColor& color) {
    FBrush = color;
    update();
}

bool TShape::eventFilter(QObject* watched, QEvent* event) {
    if (watched == parent() && event->type() == QEvent::Resize)
        setGeometry(static_cast<QWidget*>(watched)->rect());
    return false;
}

void TShape::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), FBrush);
}

TSplitter::TSplitter(QWidget* parent) : QWidget(parent) {
    setCursor(Qt::SizeVerCursor);
    setFixedHeight(7);
}

void TSplitter::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), palette().color(QPalette::Window));
}

void TSplitter::mousePressEvent(QMouseEvent* event) {
    if (!Below || event->button() != Qt::LeftButton) return;
    FDownY = int(event->globalPosition().y());
    FStartHeight = Below->height();
}

void TSplitter::mouseMoveEvent(QMouseEvent* event) {
    if (!Below || FDownY < 0) return;
    int h = FStartHeight - (int(event->globalPosition().y()) - FDownY);
    const QWidget* area = parentWidget();
    const int most = area ? area->height() - MinSize - height() : h;
    h = std::max(MinSize, std::min(h, most));
    Below->setFixedHeight(h);
}

void TSplitter::mouseReleaseEvent(QMouseEvent*) {
    FDownY = -1;
}

// ---- Owner-drawn lists ----------------------------------------------------------------------

TOwnerDrawDelegate::TOwnerDrawDelegate(int itemHeight, QObject* parent)
    : QStyledItemDelegate(parent), ItemHeight(itemHeight) {}

QSize TOwnerDrawDelegate::sizeHint(const QStyleOptionViewItem& option,
                                   const QModelIndex& index) const {
    QSize s = QStyledItemDelegate::sizeHint(option, index);
    s.setHeight(ItemHeight);
    return s;
}

void TOwnerDrawDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                               const QModelIndex& index) const {
    if (!OnDrawItem) {
        QStyledItemDelegate::paint(painter, option, index);
        return;
    }
    painter->save();
    OnDrawItem(*painter, index.row(), (option.state & QStyle::State_Selected) != 0, option.rect);
    painter->restore();
}

// ---- Fonts and skin -------------------------------------------------------------------------

bool FontInstalled(const std::string& name) {
    const QString family = Q(name).trimmed();
    if (family.isEmpty()) return false;
    for (const QString& f : QFontDatabase::families())
        if (f.compare(family, Qt::CaseInsensitive) == 0) return true;
    return false;
}

std::string DefaultFontName() {
    if (FontInstalled("Verdana")) return "Verdana";
    if (FontInstalled("Tahoma")) return "Tahoma";
    return "Arial";
}

// The skin is read straight from the resource data: no temporary file is needed for it.
void LoadSkinPicture(TPictureBox* picture, const std::string& resourceName,
                     const std::string& extension) {
    const QByteArray data = ResourceData(resourceName);
    if (data.isEmpty()) return;
    try {
        TMemoryStream stream;
        stream.Write(data.constData(), data.size());
        stream.SetPosition(0);
        TBitmap32 bitmap;
        if (SameText(extension, "png"))
            LoadPngFromStream(stream, bitmap);
        else
            LoadJpegFromStream(stream, bitmap);
        picture->SetPicture(bitmap);
    } catch (const std::exception&) {
    }
}

void LoadButtonGlyph(TPngSButton* button, const std::string& resourceName, bool sized,
                     int glyphCount) {
    const QByteArray data = ResourceData(resourceName);
    if (data.isEmpty()) return;
    TMemoryStream stream;
    stream.Write(data.constData(), data.size());
    stream.SetPosition(0);
    if (!button->LoadGlyph(stream)) return;
    button->SetNumGlyphs(glyphCount);
    button->SetCaption("");
    if (sized && glyphCount > 0)
        button->resize(button->Glyph().width() / glyphCount, button->Glyph().height());
}

// ---- Construction ---------------------------------------------------------------------------

TFormTale::TFormTale(QWidget* parent) : QWidget(parent) {
    setObjectName("TFormTale");
    // Commands posted to the window, and those another start hands over, arrive here.
    SetUserMessageHandler(this, [this](WPARAM wParam, LPARAM lParam) {
        WMUserCommand(wParam, lParam);
    });
    setWindowTitle(" Vimbra Mese");
    QFont font("Arial");
    font.setPixelSize(19);
    setFont(font);

    nb = new TNotebook(this);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(nb);
    pageStart = nb->AddPage("START");
    pageWork = nb->AddPage("WORK");
    pageConfig = nb->AddPage("CONFIG");
    pageAddin = nb->AddPage("ADDIN");
    BuildStartPage();
    BuildWorkPage();
    BuildConfigPage();
    BuildAddinPage();

    Timer1 = new QTimer(this);
    Timer1->setInterval(250);
    connect(Timer1, &QTimer::timeout, this, [this] { Timer1Timer(); });
    Timer2 = new QTimer(this);
    Timer2->setInterval(50);
    connect(Timer2, &QTimer::timeout, this, [this] { Timer2Timer(); });

    OPD = new QFileDialog(this);
    OPD->setFileMode(QFileDialog::ExistingFile);
    OPD->setAcceptMode(QFileDialog::AcceptOpen);
    SPD = new QFileDialog(this);
    SPD->setAcceptMode(QFileDialog::AcceptSave);
    opdFlag = new QFileDialog(this);
    opdFlag->setFileMode(QFileDialog::ExistingFile);

    // The window sees every key before its controls do; the lists' and edits' own keys and
    // the content screen's size changes come through the same filter.
    qApp->installEventFilter(this);

    nb->setCurrentWidget(pageStart);
    FormCreate();
    FCreated = true;
    Timer1->start();
    Timer2->start();
}

TFormTale::~TFormTale() {
    qApp->removeEventFilter(this);
    FormDestroy();
}

void TFormTale::BuildStartPage() {
    pbStart = new TPaintBox(pageStart);
    pbStart->OnPaint = [this](QPainter& p) { pbStartPaint(p); };
    auto* fill = new QVBoxLayout(pageStart);
    fill->setContentsMargins(0, 0, 0, 0);
    fill->addWidget(pbStart);

    imgHeader = NewPicture(pageStart, false);
    imgSplash = NewPicture(pageStart, false);
    imgFooter = NewPicture(pageStart, false);
    ImgHeaderText = NewPicture(pageStart, false);
    ImgFooterText = NewPicture(pageStart, false);
    LoadFormPicture(imgHeader, "imgHeader");
    LoadFormPicture(imgFooter, "imgFooter");

    lbLanguages = new QListWidget(pageStart);
    lbLanguages->setGeometry(500, 100, 150, 200);
    QFont lf("Arial");
    lf.setPixelSize(16);
    lf.setBold(true);
    lbLanguages->setFont(lf);
    lbLanguages->setUniformItemSizes(true);
    lbLanguages->setFrameShape(QFrame::NoFrame);
    auto* languageDrawer = new TOwnerDrawDelegate(30, lbLanguages);
    languageDrawer->OnDrawItem = [this](QPainter& p, int index, bool selected, const QRect& r) {
        lbLanguagesDrawItem(lbLanguages, p, index, selected, r);
    };
    lbLanguages->setItemDelegate(languageDrawer);
    connect(lbLanguages, &QListWidget::currentRowChanged, this, [this] {
        if (!FSelecting) lbLanguagesClick(lbLanguages);
    });
    connect(lbLanguages, &QListWidget::itemDoubleClicked, this,
            [this] { btnNextClick(lbLanguages); });

    cbAdvanced = new QCheckBox(pageStart);
    cbAdvanced->setGeometry(500, 310, 150, 24);
    cbAdvanced->setText("Advanced user");

    btnNext = NewButton(pageStart, 580, 400, 56, 56);
    btnGoConfig = NewButton(pageStart, 500, 480, 44, 44);
    btnGoAddin = NewButton(pageStart, 550, 480, 44, 44);
    connect(btnNext, &TPngSButton::OnClick, this, [this] { btnNextClick(btnNext); });
    connect(btnGoConfig, &TPngSButton::OnClick, this, [this] { btnGoConfigClick(btnGoConfig); });
    connect(btnGoAddin, &TPngSButton::OnClick, this, [this] { btnGoAddinClick(btnGoAddin); });
}

void TFormTale::BuildWorkPage() {
    auto* row = new QHBoxLayout(pageWork);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);

    // Left panel: tale commands, topic, filter and word list.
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
    coGroups->setItemDelegate(new TOwnerDrawDelegate(22, coGroups));
    eWord = new QLineEdit(PanelLeft);
    eWord->setGeometry(8, 142, 182, 28);
    List = new QListWidget(PanelLeft);
    List->setGeometry(8, 176, 182, 200);
    List->setItemDelegate(new TOwnerDrawDelegate(22, List));
    ImgNoList = NewPicture(PanelLeft, false);
    ImgNoList->AutoSize = false;
    ImgNoList->Stretch = true;
    ImgNoList->setGeometry(List->geometry());

    connect(btnNewTale, &TPngSButton::OnClick, this, [this] { btnNewTaleClick(btnNewTale); });
    connect(btnOpen, &TPngSButton::OnClick, this, [this] { btnOpenClick(btnOpen); });
    connect(btnSave, &TPngSButton::OnClick, this, [this] { btnSaveClick(btnSave); });
    connect(btnWordList, &TPngSButton::OnClick, this, [this] { btnWordListClick(btnWordList); });
    connect(btnMonoPrint, &TPngSButton::OnClick, this, [this] { btnMonoPrintClick(btnMonoPrint); });
    connect(btnColorPrint, &TPngSButton::OnClick, this,
            [this] { btnColorPrintClick(btnColorPrint); });
    connect(btnBack, &TPngSButton::OnClick, this, [this] { btnBackClick(btnBack); });
    connect(btnNewPage, &TPngSButton::OnClick, this, [this] { btnNewPageClick(btnNewPage); });
    connect(btnDelPage, &TPngSButton::OnClick, this, [this] { btnDelPageClick(btnDelPage); });
    connect(coGroups, &QComboBox::activated, this, [this] { coGroupsChange(coGroups); });
    connect(eWord, &QLineEdit::textChanged, this, [this] { eWordChange(); });
    connect(List, &QListWidget::itemDoubleClicked, this, [this] { ListDblClick(List); });

    // Right panel: the tools.
    PanelRight = new TPanel(pageWork);
    PanelRight->setFixedWidth(64);
    PanelRight->OnResize = [this] { PanelRightResize(); };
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
    int top = 5;
    for (auto& t : tools) {
        TPngSButton* b = NewButton(PanelRight, 4, top, 56, 49);
        b->SetCaption(t.caption);
        *t.button = b;
        auto click = t.click;
        connect(b, &TPngSButton::OnClick, this, [this, b, click] { (this->*click)(b); });
        top += 49;
    }
    for (TPngSButton* b : {btnPoint, btnToFront, btnToBack, btnZoomIn, btnZoomOut, btnMirror,
                           btnFlip, btnRotate, btnErase, btnRecord})
        b->SetGroupIndex(33);

    // Middle: canvas, splitter, page text and page strip.
    PanelMiddle = new TPanel(pageWork);
    auto* column = new QVBoxLayout(PanelMiddle);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    Panel5 = new TPanel(PanelMiddle);
    auto* canvasFill = new QVBoxLayout(Panel5);
    canvasFill->setContentsMargins(0, 0, 0, 0);
    img = new TImage32(Panel5);
    img->SetColor(clCanvas);
    img->SetBitmapAlign(baCenter);
    img->SetScaleMode(smScale);
    img->OnResize = [this] { imgResize(); };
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
    Splitter1 = new TSplitter(PanelMiddle);
    PanelMemo = new TPanel(PanelMiddle);
    PanelMemo->setFixedHeight(122);
    PanelMemo->OnResize = [this] { PanelMemoResize(); };
    Splitter1->Below = PanelMemo;
    ImgSoundPlace = NewPicture(PanelMemo, true);
    ImgSoundPlace->setGeometry(10, 5, 39, 35);
    ImgSpeaker = NewPicture(PanelMemo, false);
    ImgSpeaker->setGeometry(10, 45, 39, 35);
    LoadFormPicture(ImgSoundPlace, "ImgSoundPlace");
    LoadFormPicture(ImgSpeaker, "ImgSpeaker");
    Memo = new QPlainTextEdit(PanelMemo);
    Memo->setGeometry(54, 5, 400, 112);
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
    connect(btnPrevPage, &TPngSButton::OnClick, this, [this] { btnStepPageClick(btnPrevPage); });
    connect(btnNextPage, &TPngSButton::OnClick, this, [this] { btnStepPageClick(btnNextPage); });
    column->addWidget(Panel5, 1);
    column->addWidget(Splitter1);
    column->addWidget(PanelMemo);
    column->addWidget(PanelPages);

    row->addWidget(PanelLeft);
    row->addWidget(PanelMiddle, 1);
    row->addWidget(PanelRight);
}

void TFormTale::BuildConfigPage() {
    auto* fill = new QVBoxLayout(pageConfig);
    fill->setContentsMargins(0, 0, 0, 0);
    panelOptions = new TPanel(pageConfig);
    fill->addWidget(panelOptions);
    panelOptions->OnResize = [this] { panelOptionsResize(); };
    QWidget* p = panelOptions;
    shOptions = new TShape(p);
    bevelConfigHeader = NewBevel(p, 3, 3, 600, 44);
    lblConfigTitle = NewLabel(p, 15, 10, 400, 30);
    btnConfigBack = NewButton(p, 550, 3, 44, 44);
    // The folder labels take the whole row pitch, so the form's 19-pixel font is not cut.
    lblOptionsPath = NewLabel(p, 10, 52, 400, 22);
    lblOptionsBkPath = NewLabel(p, 20, 74, 150, 21);
    lblOptionsFigPath = NewLabel(p, 20, 95, 150, 21);
    lblOptionsSndPath = NewLabel(p, 20, 116, 150, 21);
    lblOptionsTalePath = NewLabel(p, 20, 137, 150, 21);
    QLineEdit** edits[] = {&eOptionsBkPath, &eOptionsFigPath, &eOptionsSndPath, &eOptionsTalePath};
    QPushButton** browse[] = {&btnOptionsBkPath, &btnOptionsFigPath, &btnOptionsSndPath,
                              &btnOptionsTalePath};
    for (int i = 0; i < 4; ++i) {
        *edits[i] = new QLineEdit(p);
        (*edits[i])->setGeometry(180, 74 + 21 * i, 300, 20);
        *browse[i] = new QPushButton("...", p);
        // A row is 20 pixels high: the dots take a smaller size of the form's face.
        QFont dots;
        dots.setPixelSize(12);
        (*browse[i])->setFont(dots);
        (*browse[i])->setGeometry(485, 74 + 21 * i, 25, 20);
        SetTag(*browse[i], i + 1);
        QPushButton* b = *browse[i];
        connect(b, &QPushButton::clicked, this, [this, b] { btnOptionsBrowsePathClick(b); });
    }
    bevelConfigPath = NewBevel(p, 3, 160, 600, 5);
    lblOptionsRights = NewLabel(p, 10, 170, 400, 22);
    bevelSep = NewBevel(p, 290, 195, 2, 140);
    QCheckBox** left[] = {&cbOptionsLngMenu, &cbOptionsTopic, &cbOptionsWordList, &cbOptionsWEB,
                          &cbOptionsPrint};
    QCheckBox** right[] = {&cbOptionsSound, &cbOptionsRecord, &cbOptionsAutoplay, &cbOptionsShowAdv,
                           &cbOptionsAdv};
    for (int i = 0; i < 5; ++i) {
        *left[i] = new QCheckBox(p);
        (*left[i])->setGeometry(20, 195 + 29 * i, 260, 24);
        *right[i] = new QCheckBox(p);
        (*right[i])->setGeometry(310, 195 + 29 * i, 260, 24);
    }
    bevelConfigRights = NewBevel(p, 3, 346, 600, 5);
    lblStartup = NewLabel(p, 10, 356, 400, 22);
    lblStartupLng = NewLabel(p, 20, 384, 100, 24);
    coStartupLng = new QComboBox(p);
    coStartupLng->setGeometry(130, 382, 160, 28);
    auto* startupLngDrawer = new TOwnerDrawDelegate(22, coStartupLng);
    startupLngDrawer->OnDrawItem = [this](QPainter& p, int index, bool selected, const QRect& r) {
        coStartupLngDrawItem(p, index, selected, r);
    };
    coStartupLng->setItemDelegate(startupLngDrawer);
    lblStartupTopic = NewLabel(p, 300, 384, 80, 24);
    coStartupTopic = new QComboBox(p);
    coStartupTopic->setGeometry(390, 382, 200, 28);
    btnStoreOptions = NewButton(p, 400, 430, 190, 33);
    btnStoreOptions->SetFlat(false);
    connect(btnConfigBack, &TPngSButton::OnClick, this,
            [this] { btnConfigBackClick(btnConfigBack); });
    connect(btnStoreOptions, &TPngSButton::OnClick, this,
            [this] { btnStoreOptionsClick(btnStoreOptions); });
    connect(coStartupLng, &QComboBox::activated, this, [this] { coStartupLngClick(coStartupLng); });
}

void TFormTale::BuildAddinPage() {
    auto* column = new QVBoxLayout(pageAddin);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    panelAddinHead = new TPanel(pageAddin);
    panelAddinHead->setFixedHeight(45);
    panelAddinHead->OnResize = [this] { panelAddinHeadResize(); };
    lblAddinTitle = NewLabel(panelAddinHead, 15, 8, 220, 30);
    btnAddinBack = NewButton(panelAddinHead, 500, 0, 44, 44);
    btnAddinLang = NewButton(panelAddinHead, 260, 1, 44, 44);
    btnAddinBck = NewButton(panelAddinHead, 305, 1, 44, 44);
    btnAddinFig = NewButton(panelAddinHead, 350, 1, 44, 44);
    btnAddinTopic = NewButton(panelAddinHead, 395, 1, 44, 44);
    for (TPngSButton* b : {btnAddinLang, btnAddinBck, btnAddinFig, btnAddinTopic})
        b->SetGroupIndex(1);
    nbAddin = new TNotebook(pageAddin);
    column->addWidget(panelAddinHead);
    column->addWidget(nbAddin, 1);
    connect(btnAddinBack, &TPngSButton::OnClick, this,
            [this] { btnConfigBackClick(btnAddinBack); });
    connect(btnAddinLang, &TPngSButton::OnClick, this, [this] { btnAddinLangClick(btnAddinLang); });
    connect(btnAddinBck, &TPngSButton::OnClick, this, [this] { btnAddinBckClick(btnAddinBck); });
    connect(btnAddinFig, &TPngSButton::OnClick, this, [this] { btnAddinFigClick(btnAddinFig); });
    connect(btnAddinTopic, &TPngSButton::OnClick, this,
            [this] { btnAddinTopicClick(btnAddinTopic); });

    // Language manager.
    QWidget* lang = nbAddin->AddPage("LANGUAGE");
    shAddinLang = new TShape(lang);
    lblAddinLanguages = NewLabel(lang, 15, 10, 400, 26);
    lbAddinLanguages = new QListWidget(lang);
    lbAddinLanguages->setGeometry(15, 40, 300, 300);
    lbAddinLanguages->setFont(lbLanguages->font());
    auto* addinDrawer = new TOwnerDrawDelegate(32, lbAddinLanguages);
    addinDrawer->OnDrawItem = [this](QPainter& p, int index, bool selected, const QRect& r) {
        lbLanguagesDrawItem(lbAddinLanguages, p, index, selected, r);
    };
    lbAddinLanguages->setItemDelegate(addinDrawer);
    btnAddinNewLanguage = NewButton(lang, 400, 40, 36, 36);
    btnAddinDelLanguage = NewButton(lang, 400, 80, 36, 36);
    btnAddinSetFlag = NewButton(lang, 400, 120, 36, 36);
    connect(lbAddinLanguages, &QListWidget::itemDoubleClicked, this,
            [this] { lbAddinLanguagesDblClick(lbAddinLanguages); });
    connect(btnAddinNewLanguage, &TPngSButton::OnClick, this,
            [this] { btnAddinNewLanguageClick(btnAddinNewLanguage); });
    connect(btnAddinDelLanguage, &TPngSButton::OnClick, this,
            [this] { btnAddinDelLanguageClick(btnAddinDelLanguage); });
    connect(btnAddinSetFlag, &TPngSButton::OnClick, this,
            [this] { btnAddinSetFlagClick(btnAddinSetFlag); });

    // Figure and background managers.
    QWidget* image = nbAddin->AddPage("IMAGE");
    shAddinImage = new TShape(image);
    lblAddinImages = NewLabel(image, 15, 10, 400, 26);
    gridAddinImages = new TStringGrid(image);
    gridAddinImages->setGeometry(15, 40, 300, 300);
    gridAddinImages->SetFixedRows(2);
    gridAddinImages->SetFixedCols(1);
    gridAddinImages->SetRowCount(3);
    lblAddinImagesStu = NewLabel(image, 15, 350, 300, 20);
    PBAddinImages = new QProgressBar(image);
    PBAddinImages->setGeometry(15, 350, 300, 20);
    PBAddinImages->setVisible(false);
    btnAddinNewImage = NewButton(image, 400, 40, 36, 36);
    btnAddinDelImage = NewButton(image, 400, 80, 36, 36);
    btnAddinShow = NewButton(image, 400, 120, 36, 36);
    btnAddinSaveImages = NewButton(image, 400, 160, 36, 36);
    btnAddinSaveImages->SetEnabled(false);
    connect(btnAddinNewImage, &TPngSButton::OnClick, this,
            [this] { btnAddinNewImageClick(btnAddinNewImage); });
    connect(btnAddinDelImage, &TPngSButton::OnClick, this,
            [this] { btnAddinDelImageClick(btnAddinDelImage); });
    connect(btnAddinShow, &TPngSButton::OnClick, this, [this] { btnAddinShowClick(btnAddinShow); });
    connect(btnAddinSaveImages, &TPngSButton::OnClick, this,
            [this] { btnAddinSaveImagesClick(btnAddinSaveImages); });

    // Topic manager.
    QWidget* topic = nbAddin->AddPage("TOPIC");
    shAddinTopic = new TShape(topic);
    lblAddinTopic = NewLabel(topic, 15, 10, 400, 26);
    coAddinTopic = new QComboBox(topic);
    coAddinTopic->setGeometry(15, 42, 250, 32);
    coAddinTopic->setItemDelegate(new TOwnerDrawDelegate(26, coAddinTopic));
    GridAddinTopic = new TStringGrid(topic);
    GridAddinTopic->setGeometry(15, 80, 300, 260);
    GridAddinTopic->SetFixedRows(2);
    GridAddinTopic->SetFixedCols(1);
    GridAddinTopic->SetRowCount(3);
    GridAddinTopic->setEditTriggers(QAbstractItemView::NoEditTriggers);
    lblAddinTopicStu = NewLabel(topic, 15, 350, 300, 20);
    PBAddinTopic = new QProgressBar(topic);
    PBAddinTopic->setGeometry(15, 350, 300, 20);
    PBAddinTopic->setVisible(false);
    btnAddinNewTopic = NewButton(topic, 400, 40, 36, 36);
    btnAddinDelTopic = NewButton(topic, 400, 80, 36, 36);
    btnAddinSaveTopic = NewButton(topic, 400, 120, 36, 36);
    btnAddinSaveTopic->SetEnabled(false);
    connect(coAddinTopic, &QComboBox::activated, this, [this] { coAddinTopicClick(coAddinTopic); });
    connect(btnAddinNewTopic, &TPngSButton::OnClick, this,
            [this] { btnAddinNewTopicClick(btnAddinNewTopic); });
    connect(btnAddinDelTopic, &TPngSButton::OnClick, this,
            [this] { btnAddinDelTopicClick(btnAddinDelTopic); });
    connect(btnAddinSaveTopic, &TPngSButton::OnClick, this,
            [this] { btnAddinSaveTopicClick(btnAddinSaveTopic); });
    connect(GridAddinTopic, &QTableWidget::cellDoubleClicked, this,
            [this] { GridAddinTopicDblClick(GridAddinTopic); });

    // Figure image editor.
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
    for (TPngSButton* b : {btnHand, btnFill, btnPen, btnBrush})
        b->SetGroupIndex(2);
    btnClearAll = NewButton(panelImgEditLeft, 2, 150, 33, 33);
    nbIMGTool = new TNotebook(panelImgEditLeft);
    nbIMGTool->setGeometry(0, 190, 37, 200);
    QWidget* pen = nbIMGTool->AddPage("Pen");
    imgPen = new TImage32(pen);
    imgPen->setGeometry(2, 0, 33, 33);
    gPen = new QSlider(Qt::Vertical, pen);
    gPen->setGeometry(8, 40, 20, 150);
    gPen->setRange(0, 99);
    QWidget* brush = nbIMGTool->AddPage("Brush");
    imgBrush = new TImage32(brush);
    imgBrush->setGeometry(2, 0, 33, 33);
    gBrush = new QSlider(Qt::Vertical, brush);
    gBrush->setGeometry(8, 40, 20, 150);
    gBrush->setRange(0, 95);
    nbIMGTool->AddPage("None");
    panelImgEditClient = new TPanel(edit);
    auto* clientColumn = new QVBoxLayout(panelImgEditClient);
    clientColumn->setContentsMargins(0, 0, 0, 0);
    clientColumn->setSpacing(0);
    ImgEdit = new QWidget(panelImgEditClient);
    ImgEdit->resize(532, 533);
    ImageHand = NewPicture(ImgEdit, false);
    ImagePen = NewPicture(ImgEdit, false);
    ImageBrush = NewPicture(ImgEdit, false);
    LoadFormPicture(ImageHand, "ImageHand");
    LoadFormPicture(ImagePen, "ImagePen");
    LoadFormPicture(ImageBrush, "ImageBrush");
    panelImgEditFoot = new TPanel(panelImgEditClient);
    panelImgEditFoot->setFixedHeight(36);
    lblImgEditCoord = NewLabel(panelImgEditFoot, 5, 8, 140, 20);
    gZoom = new QSlider(Qt::Horizontal, panelImgEditFoot);
    gZoom->setGeometry(150, 8, 200, 20);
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
    connect(btnHand, &TPngSButton::OnClick, this, [this] { btnHandClick(btnHand); });
    connect(btnFill, &TPngSButton::OnClick, this, [this] { btnFillClick(btnFill); });
    connect(btnPen, &TPngSButton::OnClick, this, [this] { btnPenClick(btnPen); });
    connect(btnBrush, &TPngSButton::OnClick, this, [this] { btnBrushClick(btnBrush); });
    connect(btnClearAll, &TPngSButton::OnClick, this, [this] { btnClearAllClick(btnClearAll); });
    connect(gPen, &QSlider::valueChanged, this, [this] { gPenChange(); });
    connect(gBrush, &QSlider::valueChanged, this, [this] { gBrushChange(); });
    connect(gZoom, &QSlider::valueChanged, this, [this] { gZoomChange(); });
    connect(btnActualView, &TPngSButton::OnClick, this,
            [this] { btnActualViewClick(btnActualView); });
    connect(btnFitToWindow, &TPngSButton::OnClick, this,
            [this] { btnFitToWindowClick(btnFitToWindow); });
    connect(btnImgEditOK, &TPngSButton::OnClick, this, [this] { btnImgEditOKClick(btnImgEditOK); });
    connect(btnImgEditNo, &TPngSButton::OnClick, this, [this] { btnImgEditNoClick(btnImgEditNo); });
}

// ---- Creation and destruction ---------------------------------------------------------------

void TFormTale::FormCreate() {
    SetScreenCursor(-11);
    WriteLog("FormCreate ...");
    FUserName = GetUserNameStr();
    WriteLog("User:" + FUserName);
    for (int kind = 1; kind <= 4; ++kind)
        SeedWorkFolder(kind);
    LoadSkin();
    img->setCursor(GetCursor(-21));
    FRightButtons = {btnPoint, btnToFront, btnToBack, btnZoomIn, btnZoomOut, btnMirror,
                     btnFlip,  btnRotate,  btnErase,  btnRecord, btnHelp,    btnWeb};
    FFigureImages.reset();
    FBackgroundImages.reset();
    SetFullScreen(FullScreenMode);
    FLastPlayerMode = 1;

    const std::string fontName = DefaultFontName();
    QFont f = font();
    f.setFamily(Q(fontName));
    setFont(f);
    WriteLog("Default font: " + fontName);

    SetOpaqueControls(this);

    // Qt's minimum size is that of the client area, so the frame is not added here.
    const int minWidth = imgSplash->width() + 180;
    const int minHeight = imgHeader->height() + 20 + imgSplash->height() + 20 + imgFooter->height();
    setMinimumSize(minWidth, minHeight);
    resize(minWidth, minHeight);
    if (QScreen* s = screen()) {
        const QRect g = s->geometry();
        const int frameW = frameGeometry().width() - width();
        const int frameH = frameGeometry().height() - height();
        move(g.x() + (g.width() - (minWidth + frameW)) / 2,
             g.y() + (g.height() - (minHeight + frameH)) / 2);
    }

    btnNext->move(width() - btnNext->width() - 10, height() - btnNext->height() - 10);
    FStartBitmap.reset();

    ApplyColors();

    ThumbHeight = PanelPages->height() - 8;
    ThumbWidth = int(Round(ThumbHeight / 210.0 * 297));
    FSlotWidth = ThumbWidth + 3;
    FDragMode = 0;
    FStripMargin = 3;
    FStripOffset = 0;

    Tale = new TxTale();
    Tale->FImage = img;
    Tale->ClearBackground();

    FTopicItems.Clear();
    Memo->clear();

    const TBitmap32& header = imgHeader->Picture();
    if (!header.Empty()) {
        const TColor32 c = header.Pixel(0, header.Height() - 3);
        SetListColor(lbLanguages, QColor(RedOf(c), GreenOf(c), BlueOf(c)));
    }
    lbLanguages->clear();

    ImgSpeaker->move(ImgSoundPlace->pos());

    FTaleModified = false;
    Tale->FOnChange = [this](TxTale* t) { TaleChange(t); };

    FPendingSound.clear();
    FFlagStrip = TBitmap32();
    FWebToolPath = ProgramFolder + "system/VimbraWEB";

    if (ResumeMode) {
        PostCommand(CMD_RESUME, 0);
    } else if (LoadPolicies()) {
        ApplyPolicies(GetPolicies());
        ChgPage("START");
        if (NoLngMenu || !StartTaleName.empty()) ChgPage("WORK");
        UpdatePageButtons();
        if (!StartTaleName.empty()) PostCommand(CMD_OPEN_NAME, 0);
    } else {
        MsgBox(this, GetLangText("115", "Configuration file is missing or demaged."),
               GetLangText("101", "Error"), MB_ICONERROR, 0, LangCharset, GetLangText("105", "OK"));
        QMetaObject::invokeMethod(this, "close", Qt::QueuedConnection);
    }

    WriteLog("FormCreate {end}");
    SetScreenCursor(0);
}

void TFormTale::ApplyColors() {
    SetBackColor(this, clForm);
    for (TPanel* p : {PanelLeft, PanelRight, PanelMemo, PanelPages, panelImgEditLeft,
                      panelImgEditFoot, panelImgEditRight})
        p->SetColor(clForm);
    SetBackColor(nbAddin, clForm);
    for (TShape* s : {shOptions, shAddinLang, shAddinImage, shAddinTopic})
        s->SetBrushColor(clForm);
    SetBackColor(nb, clNotebook);
    panelAddinHead->SetColor(clNotebook);
    for (QWidget* w :
         std::initializer_list<QWidget*>{eWord, List, lbAddinLanguages, gridAddinImages,
                                         GridAddinTopic, coAddinTopic, coGroups})
        SetListColor(w, clEdit);
    SetBackColor(Splitter1, clSplitter);
}

void TFormTale::FormDestroy() {
    if (FDestroyed) return;
    FDestroyed = true;
    DeleteFolder(TempFolder);
    Timer1->stop();
    Timer2->stop();
    FreeAddinImages(3);
    FBackgroundImages.reset();
    FFigureImages.reset();
    FFlagStrip = TBitmap32();
    delete Tale;
    Tale = nullptr;
    FStartBitmap.reset();
    FTopicItems.Clear();
}

bool TFormTale::FormCloseQuery() {
    return AskSaveChanges() != 2;
}

void TFormTale::closeEvent(QCloseEvent* event) {
    if (FormCloseQuery()) {
        event->accept();
        emit Closed();
    } else {
        event->ignore();
    }
}

// The command-line switch wins when it asks for autoplay; otherwise the setting stays.
void TFormTale::FormActivate() {
    if (Tale && AutoPlayMode) Tale->FAutoPlay = true;
}

void TFormTale::SeedWorkFolder(int kind) {
    std::string folder;
    std::string source;
    switch (kind) {
    case 1:
        folder = BackgroundFolder;
        source = "Background";
        break;
    case 2:
        folder = FigureFolder;
        source = "Figure";
        break;
    case 3:
        folder = SoundFolder;
        source = "Sound";
        break;
    case 4:
        folder = TaleFolder;
        source = "Tale";
        break;
    default:
        return;
    }
    if (folder.empty() || DirectoryExists(folder)) return;
    if (!ForceDirectories(folder)) return;
    const std::string from = IncludeTrailingPathDelimiter(FindNoCase(ProgramFolder, source));
    for (const TSearchRec& r : FindFiles(from, "*")) {
        if (r.IsFolder) continue;
        const std::string target = IncludeTrailingPathDelimiter(folder) + r.Name;
        if (!FileExists(target)) CopyFile(from + r.Name, target, true);
    }
}

void TFormTale::LoadSkin() {
    LoadSkinPicture(imgSplash, "PIC_SPLASH", "jpg");
    LoadSkinPicture(ImgHeaderText, "PIC_HEADER", "png");
    LoadSkinPicture(ImgFooterText, "PIC_FOOTER", "png");
    LoadSkinPicture(ImgNoList, "PIC_NOLIST", "jpg");
    struct {
        TPngSButton* button;
        const char* name;
        int glyphs;
        bool sized;
    } glyphs[] = {
        {btnNext, "BTN_NEXT", 1, false},
        {btnNewTale, "BTN_NEWTALE", 1, false},
        {btnOpen, "BTN_OPENTALE", 1, false},
        {btnSave, "BTN_SAVETALE", 1, false},
        {btnWordList, "BTN_WORDLIST", 2, false},
        {btnMonoPrint, "BTN_MONOPRINT", 2, false},
        {btnColorPrint, "BTN_COLORPRINT", 2, false},
        {btnBack, "BTN_BACK", 1, false},
        {btnDelPage, "BTN_DELPAGE", 1, false},
        {btnNewPage, "BTN_NEWPAGE", 1, false},
        {btnPoint, "BTN_POINT", 1, false},
        {btnToFront, "BTN_TOFRONT", 1, false},
        {btnToBack, "BTN_TOBACK", 1, false},
        {btnZoomIn, "BTN_ZOOMIN", 1, false},
        {btnZoomOut, "BTN_ZOOMOUT", 1, false},
        {btnMirror, "BTN_MIRROR", 1, false},
        {btnFlip, "BTN_FLIP", 1, false},
        {btnRotate, "BTN_ROTATE", 1, false},
        {btnErase, "BTN_ERASE", 1, false},
        {btnRecord, "BTN_MIC", 2, false},
        {btnWeb, "BTN_WEB", 2, false},
        {btnHelp, "BTN_HELP", 1, false},
        {btnGoConfig, "BTN_CONF", 1, false},
        {btnGoAddin, "BTN_ADDIN", 1, false},
        {btnConfigBack, "BTN_BACK", 1, true},
        {btnAddinBack, "BTN_BACK", 1, true},
        {btnStoreOptions, "BTN_SAVETBL", 2, true},
        {btnAddinLang, "BTN_ADDINLANG", 1, false},
        {btnAddinBck, "BTN_ADDINBACK", 1, false},
        {btnAddinFig, "BTN_ADDINFIG", 1, false},
        {btnAddinTopic, "BTN_ADDINTOPIC", 1, false},
        {btnAddinNewLanguage, "BTN_ADD", 1, false},
        {btnAddinNewImage, "BTN_ADD", 1, false},
        {btnAddinNewTopic, "BTN_ADD", 1, false},
        {btnAddinDelLanguage, "BTN_DEL", 1, false},
        {btnAddinDelImage, "BTN_DEL", 1, false},
        {btnAddinDelTopic, "BTN_DEL", 1, false},
        {btnAddinSetFlag, "BTN_SETFLAG", 1, false},
        {btnAddinShow, "BTN_EDIT", 1, false},
        {btnAddinSaveImages, "BTN_SAVETBL", 2, false},
        {btnAddinSaveTopic, "BTN_SAVETBL", 2, false},
        {btnHand, "BTN_HAND", 1, false},
        {btnFill, "BTN_MAGIC", 1, false},
        {btnPen, "BTN_PEN", 1, false},
        {btnBrush, "BTN_BRUSH", 1, false},
        {btnClearAll, "BTN_RESET", 1, false},
        {btnImgEditOK, "BTN_OK1", 1, false},
        {btnImgEditNo, "BTN_CANCEL1", 1, false},
        {btnActualView, "BTN_1_1", 1, false},
        {btnFitToWindow, "BTN_FIT", 1, false},
    };
    for (auto& g : glyphs)
        LoadButtonGlyph(g.button, g.name, g.sized, g.glyphs);
}

void TFormTale::SetOpaqueControls(QWidget* parent) {
    // Qt composes every control over its parent's background already, so only the cursors
    // are left to set.
    for (QWidget* w : parent->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
        if (!w->testAttribute(Qt::WA_SetCursor)) w->setCursor(GetCursor(-2));
        if (w->findChildren<QWidget*>(Qt::FindDirectChildrenOnly).size() >= 2) SetOpaqueControls(w);
    }
}

void TFormTale::TaleChange(TxTale* sender) {
    if (sender && sender->FModified) {
        FThumbTicks = 5;
        FTaleModified = true;
    }
}

// ---- Layout ---------------------------------------------------------------------------------

void TFormTale::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    if (FCreated) FormResize();
}

void TFormTale::FormResize() {
    const int cw = width();
    const int ch = height();
    if (nb->ActivePage() == "START") {
        pbStart->Tag = 0;
        pbStart->update();
    }

    int w = std::min(cw - imgSplash->width() - 30, 200);
    int h = imgSplash->height() - 7 - btnNext->height() - cbAdvanced->height() - 10;
    h = std::min(h, lbLanguages->count() * 30);
    const int x = (cw - imgSplash->width() - w) / 2;
    const int y = (ch + imgHeader->height() - imgFooter->height() - imgSplash->height()) / 2;
    imgSplash->move(x, y);
    lbLanguages->setGeometry(x + imgSplash->width() + 5, y, std::max(w, 0), std::max(h, 0));
    cbAdvanced->setGeometry(lbLanguages->x(), BottomOf(lbLanguages) + 10, lbLanguages->width(),
                            cbAdvanced->height());

    btnNext->move(cw - btnNext->width() - 10,
                  ch - imgFooter->height() - 60 + (imgFooter->height() - btnGoAddin->height()) / 2);
    btnGoAddin->move(cw - 10 - btnGoAddin->width(),
                     ch - imgFooter->height() + 3 +
                         (imgFooter->height() - btnGoAddin->height()) / 2);
    btnGoConfig->move(btnGoAddin->x() - 3 - btnGoConfig->width(),
                      ch - imgFooter->height() + 3 +
                          (imgFooter->height() - btnGoConfig->height()) / 2);

    // Content managers.
    const int nw = nbAddin->width();
    const int nh = nbAddin->height();
    auto column = [nw](std::initializer_list<TPngSButton*> buttons) {
        const int left = nw - (*buttons.begin())->width() - 10;
        for (TPngSButton* b : buttons)
            b->move(left, b->y());
        return left;
    };
    const int langLeft = column({btnAddinNewLanguage, btnAddinDelLanguage, btnAddinSetFlag});
    const int imageLeft =
        column({btnAddinNewImage, btnAddinDelImage, btnAddinShow, btnAddinSaveImages});
    const int topicLeft = column({btnAddinNewTopic, btnAddinDelTopic, btnAddinSaveTopic});
    lbAddinLanguages->setGeometry(15, 40, std::max(langLeft - 20, 0), std::max(nh - 55, 0));
    lblAddinImagesStu->move(lblAddinImagesStu->x(), nh - lblAddinImagesStu->height() - 5);
    lblAddinTopicStu->move(lblAddinTopicStu->x(), nh - lblAddinTopicStu->height() - 5);
    gridAddinImages->setGeometry(15, 40, std::max(imageLeft - 20, 0),
                                 std::max(lblAddinImagesStu->y() - 45, 0));
    GridAddinTopic->setGeometry(15, 80, std::max(topicLeft - 20, 0),
                                std::max(lblAddinTopicStu->y() - 85, 0));
    PBAddinImages->setGeometry(gridAddinImages->x(), lblAddinImagesStu->y(),
                               gridAddinImages->width(), lblAddinTopicStu->height());
    PBAddinTopic->setGeometry(GridAddinTopic->x(), lblAddinTopicStu->y(), GridAddinTopic->width(),
                              lblAddinTopicStu->height());

    int left = RightOf(lblAddinTitle) + 30;
    for (TPngSButton* b : {btnAddinLang, btnAddinBck, btnAddinFig, btnAddinTopic}) {
        b->move(left, panelAddinHead->height() - btnAddinLang->height());
        left = RightOf(b) + 1;
    }
}

void TFormTale::panelAddinHeadResize() {
    btnAddinBack->move(panelAddinHead->width() - btnAddinBack->width() - 10, btnAddinBack->y());
}

void TFormTale::panelOptionsResize() {
    const int w = panelOptions->width();
    const int h = panelOptions->height();
    btnConfigBack->move(w - btnConfigBack->width() - 5,
                        (bevelConfigHeader->height() - btnConfigBack->height()) / 2);
    btnStoreOptions->setGeometry(w - 200, h - 43, 190, 33);
    bevelConfigPath->setGeometry(3, 160, w - 6, 5);
    bevelConfigRights->setGeometry(3, 346, w - 6, 5);
    bevelSep->move(w / 2 - 10, bevelSep->y());
    for (QCheckBox* c :
         {cbOptionsLngMenu, cbOptionsTopic, cbOptionsWordList, cbOptionsWEB, cbOptionsPrint})
        c->resize(std::max(bevelSep->x() - cbOptionsLngMenu->x() - 5, 0), c->height());
    const int rightLeft = bevelSep->x() + 20;
    for (QCheckBox* c :
         {cbOptionsSound, cbOptionsRecord, cbOptionsAutoplay, cbOptionsShowAdv, cbOptionsAdv})
        c->setGeometry(rightLeft, c->y(), std::max(w - rightLeft - 5, 0), c->height());
}

void TFormTale::imgResize() {
    const TBitmap32& page = img->Bitmap();
    if (page.Empty()) return;
    const int margin = FullScreenMode ? 0 : 30;
    const double scale = std::min(double(img->width() - margin) / page.Width(),
                                  double(img->height() - margin) / page.Height());
    if (scale > 0) img->SetScale(scale);
}

void TFormTale::pbStartPaint(QPainter& painter) {
    if (pbStart->Tag == 0 || !FStartBitmap) BuildStartScreen();
    if (FStartBitmap) painter.drawImage(0, 0, FStartBitmap->ToImage());
}

// ---- Window commands ------------------------------------------------------------------------

void TFormTale::PostCommand(uintptr_t wParam, intptr_t lParam) {
    PostMessage(this, WPARAM(wParam), LPARAM(lParam));
}

bool TFormTale::event(QEvent* event) {
    if (event->type() == QEvent::WindowActivate) FormActivate();
    return QWidget::event(event);
}

void TFormTale::WMUserCommand(uintptr_t wParam, intptr_t lParam) {
    switch (wParam & 0xFF) {
    case CMD_CLEAR_NAME:
        StartTaleName.clear();
        break;
    case CMD_APPEND_CHAR:
        StartTaleName += char(uint8_t(lParam & 0xFF));
        break;
    case CMD_SHOW_WINDOW:
        setVisible(lParam != 0);
        break;
    case CMD_OPEN_NAME:
        if (AskSaveChanges() != 2) OpenTaleFile(StartTaleName);
        break;
    case CMD_FOCUS_CONTROL: {
        QWidget* control = lParam == 1   ? static_cast<QWidget*>(lbLanguages)
                           : lParam == 2 ? static_cast<QWidget*>(eWord)
                                         : nullptr;
        if (control && control->isVisible() && control->isEnabled()) control->setFocus();
        break;
    }
    case CMD_NEW_TALE:
        btnNewTaleClick(this);
        break;
    case CMD_MAKE_THUMBNAIL:
        MakeThumbnailStep(int((wParam >> 8) & 0xFF), int(lParam));
        break;
    case CMD_RESUME:
        RestoreDefaults();
        break;
    case CMD_RESTORE_SELECTION:
        RestoreSelection();
        break;
    case CMD_SAVE_AND_CLOSE:
        SaveDefaults();
        close();
        break;
    default:
        break;
    }
}

void TFormTale::MakeThumbnailStep(int kind, int row) {
    auto listOf = [this](int k) -> TAddinImageList* {
        return k == 1 ? FBackgroundImages.get() : k == 2 ? FFigureImages.get() : nullptr;
    };
    QLabel* status = FAddinPage == 3 ? lblAddinTopicStu : lblAddinImagesStu;
    auto finish = [&] {
        status->clear();
        SetScreenCursor(0);
    };
    try {
        TAddinImageList* list = listOf(kind);
        if (!list) return;
        const int index = row - 2;
        if (index < 0 || index >= int(list->size())) {
            finish();
            return;
        }
        TAddinImageRec* rec = (*list)[size_t(index)].get();
        if (!rec->Thumb) {
            const std::string folder = kind == 1 ? BackgroundFolder : FigureFolder;
            const std::string cache = folder + "thumb/" + ChangeFileExt(rec->Name, ".bmp");
            bool done = false;
            if (FileExists(cache)) {
                auto thumb = std::make_unique<TBitmap32>();
                try {
                    LoadBmpFromFile(cache, *thumb);
                    rec->Thumb = std::move(thumb);
                    done = true;
                } catch (const std::exception&) {
                }
            }
            if (!done) {
                const std::string name = rec->Name;
                status->setText(Q(GetLangText("433", "Creating thumbnail") + ": " + name + " ..."));
                // Only painting may run here: a click could free the list under this step.
                QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
                list = listOf(kind);
                if (!list || index >= int(list->size()) || (*list)[size_t(index)].get() != rec ||
                    rec->Thumb)
                    return;
                rec->Thumb = std::make_unique<TBitmap32>();
                TBitmap32 picture;
                try {
                    if (kind == 1)
                        LoadPictureFromFile(BackgroundFolder + name, picture);
                    else
                        LoadPngToBitmap32(FigureFolder + name, picture);
                } catch (const std::exception&) {
                    picture = TBitmap32();
                }
                const int W = picture.Width();
                const int H = picture.Height();
                if (W <= 0 || H <= 0) throw Exception("empty picture");
                int tw, th;
                if (int64_t(W) * 3 < int64_t(H) * 4) {
                    th = 48;
                    tw = int(Round(double(W) * 48 / H));
                } else {
                    tw = 64;
                    th = int(Round(double(H) * 64 / W));
                }
                tw = std::max(tw, 1);
                th = std::max(th, 1);
                TBitmap32 work;
                RotateFlipScale(picture, work, false, false, 0, float(double(tw) / W));
                TBitmap32 thumb(tw, th);
                BlendToBitmap(work, thumb, RGBColor(224, 224, 224));
                *rec->Thumb = thumb;
                try {
                    ForceDirectories(folder + "thumb/");
                    SaveBmp24ToFile(thumb, cache);
                } catch (const std::exception&) {
                }
            }
        }

        TStringGrid* grid = FAddinPage == 3 ? GridAddinTopic : gridAddinImages;
        const int top = grid->rowAt(0);
        const int bottom = grid->rowAt(grid->viewport()->height() - 1);
        if (top >= 0 && row >= top && (bottom < 0 || row <= bottom + 1)) grid->viewport()->update();

        const int backgrounds = FBackgroundImages ? int(FBackgroundImages->size()) : 0;
        const int figures = FFigureImages ? int(FFigureImages->size()) : 0;
        switch (FAddinPage) {
        case 1:
            if (index < backgrounds - 1)
                PostCommand(CMD_MAKE_THUMBNAIL | (1 << 8), row + 1);
            else
                finish();
            break;
        case 2:
            if (index < figures - 1)
                PostCommand(CMD_MAKE_THUMBNAIL | (2 << 8), row + 1);
            else
                finish();
            break;
        case 3:
            if (kind == 1) {
                if (index < backgrounds - 1)
                    PostCommand(CMD_MAKE_THUMBNAIL | (1 << 8), row + 1);
                else
                    PostCommand(CMD_MAKE_THUMBNAIL | (2 << 8), 2);
            } else if (index < figures - 1) {
                PostCommand(CMD_MAKE_THUMBNAIL | (2 << 8), row + 1);
            } else {
                finish();
            }
            break;
        default:
            break;
        }
    } catch (const std::exception&) {
        // The chain stops here; the busy cursor must not outlive it.
        SetScreenCursor(0);
    }
}

void TFormTale::RestoreSelection() {
    std::string topic = coGroups->currentIndex() != 0 ? ComboText(coGroups) : "backgrounds";
    std::string item;
    if (List->currentRow() >= 0) item = ItemText(List, List->currentRow()).substr(1);
    CurrentTopic.clear();
    CurrentTopicItem.clear();
    TRegistry reg(HKEY_CURRENT_USER);
    if (reg.OpenKey(DefaultsKey, false)) {
        if (reg.ValueExists("ActGroup")) CurrentTopic = reg.ReadString("ActGroup");
        if (reg.ValueExists("ActItem")) CurrentTopicItem = reg.ReadString("ActItem");
    }
    if (!CurrentTopic.empty()) topic = CurrentTopic;
    if (!CurrentTopicItem.empty()) item = CurrentTopicItem;

    if (lbLanguages->count() == 0) InitLanguages();
    TStringList topics;
    Tale->GetTopics(topics);
    coGroups->clear();
    for (int i = 0; i < topics.Count(); ++i)
        AddComboItem(coGroups, topics[i]);

    if (coGroups->count() > 1 && !topic.empty()) {
        int index = 0;
        if (!SameText(topic, "backgrounds")) {
            index = 1;
            for (int i = 0; i < coGroups->count(); ++i)
                if (ComboItem(coGroups, i) == topic) {
                    index = i;
                    break;
                }
        }
        coGroups->setCurrentIndex(index);
        coGroupsChange(this);
    }
    if (coGroups->count() < 30) coGroups->setMaxVisibleItems(std::max(coGroups->count(), 1));

    if (List->count() > 0 && !item.empty()) {
        for (int i = 0; i < List->count(); ++i) {
            const std::string line = ItemText(List, i);
            if (line.size() >= 1 && AnsiSameText(line.substr(1), item)) {
                List->setCurrentRow(i);
                if (item == CurrentTopicItem) ListDblClick(this);
                break;
            }
        }
    }
}

// ---- Screens and captions -------------------------------------------------------------------

void TFormTale::ChgPage(const std::string& name) {
    WriteLog("ChgPage:" + name);
    if (name == "START") {
        InitLanguages();
        LoadFlags(lbLanguages);
        if (!ResumeMode) {
            PostCommand(CMD_FOCUS_CONTROL, 1);
            nb->SetActivePage("START");
            FormResize();
            pbStart->Tag = 0;
            pbStart->update();
        }
    } else if (name == "WORK") {
        FStartBitmap.reset();
        if (FormTag < 2) {
            FormTag = 2;
            if (!ResumeMode) setWindowState(windowState() | Qt::WindowMaximized);
        }
        SetComboText(coGroups, CurrentTopic);
        RefreshTopics();
        struct {
            QWidget* control;
            const char* key;
            const char* def;
        } hints[] = {{btnNewTale, "223", "Create a new tale"},
                     {btnOpen, "224", "Open an existing tale"},
                     {btnSave, "225", "Save changes"},
                     {btnMonoPrint, "228", "Black & white (ooutline) printing"},
                     {btnColorPrint, "229", "Color or grayscale printing"},
                     {btnBack, "208", "Back to main menu"},
                     {btnDelPage, "232", "Delete current page"},
                     {btnNewPage, "231", "Create new page"},
                     {btnPoint, "240", "Moving figures"},
                     {btnToFront, "241", "Bring figure to top"},
                     {btnToBack, "242", "Send figure to back"},
                     {btnZoomIn, "243", "Enlarge figure"},
                     {btnZoomOut, "244", "Reduce figure"},
                     {btnMirror, "245", "Mirror then figure horizontally"},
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
        btnWordListClick(this);
        btnPoint->SetDown(true);
        btnPointClick(btnPoint);
        nb->SetActivePage("WORK");
    } else if (name == "CONFIG") {
        coStartupTopic->clear();
        for (int i = 0; i < coGroups->count(); ++i)
            AddComboItem(coStartupTopic, ComboItem(coGroups, i));

        SetHint(btnConfigBack, "208", "Back to main menu");
        SetCaption(lblConfigTitle, GetLangText("400", "Options"));
        SetCaption(lblOptionsPath, GetLangText("401", "Working folders"));
        SetCaption(lblOptionsBkPath, GetLangText("401a", "Backgrounds") + ":");
        SetCaption(lblOptionsFigPath, GetLangText("401b", "Figures") + ":");
        SetCaption(lblOptionsSndPath, GetLangText("401d", "Sounds") + ":");
        SetCaption(lblOptionsTalePath, GetLangText("401c", "Tales") + ":");
        for (QPushButton* b :
             {btnOptionsBkPath, btnOptionsFigPath, btnOptionsSndPath, btnOptionsTalePath})
            SetHint(b, "402", "Browsing folder");
        btnStoreOptions->SetCaption("  " + GetLangText("403", "Save options"));
        SetCaption(lblOptionsRights, GetLangText("404", "User rights"));
        struct {
            QCheckBox* box;
            const char* key;
            const char* def;
        } boxes[] = {{cbOptionsLngMenu, "404a", "Language menu enabled"},
                     {cbOptionsTopic, "404i", "Enable topic list"},
                     {cbOptionsWordList, "404b", "Show / hide word list enabled"},
                     {cbOptionsSound, "404c", "Playing sound files enebled"},
                     {cbOptionsRecord, "404d", "Taking records enabled"},
                     {cbOptionsAutoplay, "404j", "Sound autoplay while editing"},
                     {cbOptionsPrint, "404e", "Printing enabled"},
                     {cbOptionsWEB, "404f", "WEB enabled"},
                     {cbOptionsShowAdv, "404g", "Show advanced mode switch"},
                     {cbOptionsAdv, "404h", "Advanced user"}};
        for (auto& b : boxes)
            b.box->setText(Q(" " + GetLangText(b.key, b.def)));
        SetCaption(lblStartup, GetLangText("405", "Startup parameters"));
        SetCaption(lblStartupLng, GetLangText("405a", "Language") + ":");
        SetCaption(lblStartupTopic, GetLangText("405b", "Topic") + ":");

        // Labels in the canvas colour; those inside the options panel and the check boxes
        // on the options background.
        const QColor back = shOptions->BrushColor();
        for (QLabel* l : panelOptions->findChildren<QLabel*>()) {
            QPalette p = l->palette();
            p.setColor(QPalette::WindowText, img->Color());
            p.setColor(QPalette::Window, back);
            l->setPalette(p);
        }
        for (QCheckBox* c : panelOptions->findChildren<QCheckBox*>()) {
            QPalette p = c->palette();
            p.setColor(QPalette::Window, back);
            c->setPalette(p);
        }

        TIniFile ini(IniFileName);
        auto read = [&ini](const char* key, const std::string& def) {
            return ini.ReadString("GENERAL", key, def);
        };
        eOptionsBkPath->setText(Q(read("pathBACKGROUND", BackgroundFolder)));
        eOptionsFigPath->setText(Q(read("pathFIGURE", FigureFolder)));
        eOptionsSndPath->setText(Q(read("pathSOUND", SoundFolder)));
        eOptionsTalePath->setText(Q(read("pathTALE", TaleFolder)));
        auto right = [&read](QCheckBox* box, const char* key, bool allowed) {
            box->setChecked(read(key, allowed ? "1" : "0") != "0");
        };
        auto onOff = [&read](QCheckBox* box, const char* key, bool on) {
            box->setChecked(read(key, on ? "1" : "0") == "1");
        };
        right(cbOptionsLngMenu, "LngMenu", !NoLngMenu);
        right(cbOptionsTopic, "ChgTopic", !NoChgTopic);
        right(cbOptionsWordList, "WordList", !NoWordList);
        right(cbOptionsSound, "Sound", !NoSound);
        right(cbOptionsRecord, "Record", !NoRecord);
        onOff(cbOptionsAutoplay, "AutoPlay", Tale && Tale->FAutoPlay);
        right(cbOptionsPrint, "Print", !NoPrint);
        right(cbOptionsWEB, "WEB", !NoWeb);
        onOff(cbOptionsShowAdv, "SHOWADV", !cbAdvanced->isHidden());
        onOff(cbOptionsAdv, "ADVANCED", cbAdvanced->isChecked());
        StartLanguage = read("LANGUAGE", LanguageCode);
        CurrentTopic = read("TOPIC", "");

        coStartupLng->setCurrentIndex(coStartupLng->count() > 0 ? 0 : -1);
        for (int i = coStartupLng->count() - 1; i >= 0; --i)
            if (SameText(GetField(ComboItem(coStartupLng, i), 2, '='), StartLanguage)) {
                coStartupLng->setCurrentIndex(i);
                break;
            }
        coStartupLngClick(this);
        coStartupTopic->setCurrentIndex(-1);
        for (int i = 0; i < coStartupTopic->count(); ++i)
            if (ComboItem(coStartupTopic, i) == CurrentTopic) {
                coStartupTopic->setCurrentIndex(i);
                break;
            }

        nb->SetActivePage("CONFIG");

        int x = 20;
        for (QLabel* l :
             {lblOptionsBkPath, lblOptionsFigPath, lblOptionsSndPath, lblOptionsTalePath})
            x = std::max(x, l->fontMetrics().horizontalAdvance(l->text()));
        x += 30;
        const int browseLeft = width() - 35;
        for (QPushButton* b :
             {btnOptionsBkPath, btnOptionsFigPath, btnOptionsSndPath, btnOptionsTalePath})
            b->move(browseLeft, b->y());
        for (QLineEdit* e : {eOptionsBkPath, eOptionsFigPath, eOptionsSndPath, eOptionsTalePath})
            e->setGeometry(x, e->y(), std::max(browseLeft - x - 5, 0), e->height());
        lblStartupLng->resize(
            lblStartupLng->fontMetrics().horizontalAdvance(lblStartupLng->text()) + 4,
            lblStartupLng->height());
        coStartupLng->move(RightOf(lblStartupLng) + 10, coStartupLng->y());
        lblStartupTopic->resize(
            lblStartupTopic->fontMetrics().horizontalAdvance(lblStartupTopic->text()) + 4,
            lblStartupTopic->height());
        lblStartupTopic->move(RightOf(coStartupLng) + 10, lblStartupTopic->y());
        coStartupTopic->setGeometry(
            RightOf(lblStartupTopic) + 10, coStartupTopic->y(),
            std::max(panelOptions->width() - RightOf(lblStartupTopic) - 10 - 10, 0),
            coStartupTopic->height());
    } else if (name == "ADDIN") {
        SetHint(btnAddinBack, "208", "Back to main menu");
        SetCaption(lblAddinTitle, GetLangText("410", "Add-on elements"));
        SetHint(btnAddinLang, "412a", "Language manager");
        SetHint(btnAddinFig, "412b", "Figure manager");
        SetHint(btnAddinBck, "412c", "Background manager");
        SetHint(btnAddinTopic, "412d", "Topic manager");
        SetCaption(lblAddinLanguages, GetLangText("420", "Available languages"));
        SetHint(btnAddinNewLanguage, "421a", "Add new language");
        SetHint(btnAddinDelLanguage, "421b", "Delete selected language");
        SetHint(btnAddinSetFlag, "421c", "Define flag image for selected language");
        SetHint(btnAddinNewImage, "434a", "Add new image");
        SetHint(btnAddinDelImage, "434b", "Delete selected image");
        SetHint(btnAddinShow, "434c", "Show selected image");
        SetHint(btnAddinSaveImages, "434d", "Save image configuration");
        SetCaption(lblAddinTopic, GetLangText("440", "Avalible topics "));
        SetHint(btnAddinNewTopic, "441a", "Add new topic");
        SetHint(btnAddinDelTopic, "441b", "Delete selected topic");
        SetHint(btnAddinSaveTopic, "441c", "Save topic information");
        for (QLabel* l : {lblAddinTitle, lblAddinLanguages, lblAddinImages, lblAddinTopic,
                          lblAddinImagesStu, lblAddinTopicStu}) {
            QPalette p = l->palette();
            p.setColor(QPalette::WindowText, img->Color());
            l->setPalette(p);
        }
        lblAddinImagesStu->clear();
        lblAddinTopicStu->clear();

        btnAddinSaveImages->SetEnabled(false);
        btnAddinSaveTopic->SetEnabled(false);
        btnAddinLang->SetDown(true);
        btnAddinLangClick(this);
        nb->SetActivePage("ADDIN");
        FormResize();
    } else if (name == "IMGEDIT") {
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
        if (FAddinPage == 1)
            btnFitToWindowClick(this);
        else if (FAddinPage == 2)
            btnActualViewClick(this);
        btnHand->SetDown(true);
        btnHandClick(btnHand);
        for (TPngSButton* b : {btnAddinLang, btnAddinBck, btnAddinFig, btnAddinTopic})
            b->setVisible(false);
        nbAddin->SetActivePage("IMGEDIT");
    }
}

void TFormTale::RefreshTopics() {
    CurrentTopic = ComboText(coGroups);
    TStringList topics;
    Tale->GetTopics(topics);
    coGroups->clear();
    for (int i = 0; i < topics.Count(); ++i)
        AddComboItem(coGroups, topics[i]);
    SetComboText(coGroups, CurrentTopic);
    if (coGroups->count() <= 1) return;
    if (coGroups->count() < 30) coGroups->setMaxVisibleItems(coGroups->count());
    const std::string line = List->currentRow() >= 0 ? ItemText(List, List->currentRow()) : "";
    if (coGroups->currentIndex() < 0) coGroups->setCurrentIndex(1);
    coGroupsChange(this);
    List->setCurrentRow(-1);
    if (!line.empty())
        for (int i = 0; i < List->count(); ++i)
            if (ItemText(List, i) == line) {
                List->setCurrentRow(i);
                break;
            }
}

// ---- Languages ------------------------------------------------------------------------------

void TFormTale::InitLanguages() {
    if (lbLanguages->count() != 0) return;
    WriteLog("Init languages...");
    WriteLog("Get language list ...");
    TStringList languages;
    Tale->GetLanguages(languages);
    WriteLog("Sort list by text ...");
    languages.Sort();
    FSelecting = true;
    for (int i = 0; i < languages.Count(); ++i)
        AddItem(lbLanguages, languages[i]);
    FSelecting = false;
    SetLanguage(LanguageCode);
    WriteLog("Init languages {end}");
}

void TFormTale::SetLanguage(const std::string& sign) {
    WriteLog("Set language to \"" + sign + "\"");
    LanguageCode = UpperCase(sign);
    if (lbLanguages->count() > 0) {
        FSelecting = true;
        lbLanguages->setCurrentRow(0);
        if (LanguageCode.empty()) {
            LanguageCode = "ENG";
            WriteLog("Empty language corrected to \"ENG\"");
        }
        for (int i = 0; i < lbLanguages->count(); ++i)
            if (SameText(GetField(ItemText(lbLanguages, i), 2, '='), LanguageCode)) {
                lbLanguages->setCurrentRow(i);
                break;
            }
        FSelecting = false;
        lbLanguagesClick(this);
    }
    WriteLog("Set language {end}");
}

void TFormTale::LoadFlags(QListWidget* listBox) {
    WriteLog("Load flags ...");
    const int count = listBox->count();
    const QColor c = ListColor(listBox);
    FFlagStrip.SetSize(36, 22 * count,
                       Color32(uint8_t(c.red()), uint8_t(c.green()), uint8_t(c.blue())));
    for (int i = 0; i < count; ++i) {
        const std::string sign = GetField(ItemText(listBox, i), 2, '=');
        const std::string name = "Flag_" + sign + ".jpg";
        if (!IsPlainFileName(name)) continue;
        const std::string file = FindNoCase(SystemFolder, name);
        if (!FileExists(file)) continue;
        WriteLog("Loading flag:\"" + file + "\" ...");
        try {
            TBitmap32 flag;
            LoadJpegFromFile(file, flag);
            WriteLog("Drawing flag to list...");
            for (int y = 0; y < flag.Height() && y < 22; ++y)
                for (int x = 0; x < flag.Width() && x < 36; ++x)
                    FFlagStrip.SetPixel(x, 22 * i + y, flag.Pixel(x, y) | 0xFF000000u);
        } catch (const std::exception&) {
        }
    }
    WriteLog("Flags are loaded.");
    listBox->viewport()->update();
}

void TFormTale::lbLanguagesClick(QObject* Sender) {
    if (Sender == lbLanguages && lbLanguages->currentRow() >= 0)
        LanguageCode =
            UpperCase(GetField(ItemText(lbLanguages, lbLanguages->currentRow()), 2, '='));
    LoadLangFile(LanguageCode);
    LangCharset = StrToIntDef(GetLangText("CHARSET", "0"), 0);
    const std::string fonts = GetLangText("FONT", "");

    cbAdvanced->setText(Q(GetLangText("212", "Advanced user")));
    const QString filter = Q(GetLangText("224b", "Vimbra tales") + " (*" + ".tale" + ")");
    OPD->setWindowTitle(Q(GetLangText("224a", "Opening tale")));
    OPD->setNameFilter(filter);
    OPD->setDirectory(Q(TaleFolder));
    SPD->setWindowTitle(Q(GetLangText("225a", "Saving tale")));
    SPD->setNameFilter(filter);
    SPD->setDirectory(Q(TaleFolder));
    SetHint(btnNext, "207", "Start");
    SetHint(btnGoConfig, "118a", "Configure folders and rights");
    SetHint(btnGoAddin, "118b", "Add-on elements and topics");

    coStartupLng->clear();
    AddComboItem(coStartupLng, "");
    for (int i = 0; i < lbLanguages->count(); ++i)
        AddComboItem(coStartupLng, ItemText(lbLanguages, i));

    for (int n = 1; n <= CountFields(fonts, ','); ++n) {
        const std::string name = Trim(GetField(fonts, n, ','));
        if (!FontInstalled(name)) continue;
        for (QWidget* w : std::initializer_list<QWidget*>{this, List, coGroups, eWord, Memo}) {
            QFont f = w->font();
            f.setFamily(Q(name));
            w->setFont(f);
        }
        break;
    }

    UpdateCaption();
    pbStart->Tag = 0;
    pbStart->update();
}

bool TFormTale::lbLanguagesKeyPress(int key) {
    if (key == Qt::Key_Return || key == Qt::Key_Enter) {
        btnNextClick(lbLanguages);
        return true;
    }
    if (key == Qt::Key_Escape) {
        close();
        return true;
    }
    return false;
}

void TFormTale::lbLanguagesDrawItem(QListWidget* list, QPainter& painter, int index, bool selected,
                                    const QRect& rect) {
    painter.setFont(lbLanguages->font());
    painter.fillRect(rect, ListColor(list));
    const int bottom = rect.top() + rect.height();
    if (selected) {
        painter.setPen(img->Color());
        painter.setBrush(Qt::NoBrush);
        painter.drawRect(rect.adjusted(0, 0, -1, -1));
    }
    if (22 * index + 22 <= FFlagStrip.Height()) {
        const QImage strip = FFlagStrip.ToImage();
        painter.drawImage(QPoint(rect.left() + 5, (rect.top() + bottom - 22) / 2), strip,
                          QRect(0, 22 * index, 36, 22));
    }
    const std::string name = GetField(ItemText(list, index), 1, '=');
    const QFontMetrics fm(painter.font());
    painter.setPen(list->palette().color(QPalette::Text));
    const int y = (rect.top() + bottom - fm.height()) / 2;
    painter.drawText(QPoint(rect.left() + 47, y + fm.ascent()), Q(name));
}

// ---- Keyboard, help and panel sizing --------------------------------------------------------

bool TFormTale::eventFilter(QObject* watched, QEvent* event) {
    const QEvent::Type type = event->type();
    if ((type == QEvent::KeyPress || type == QEvent::KeyRelease) && watched->isWidgetType()) {
        auto* w = static_cast<QWidget*>(watched);
        auto* e = static_cast<QKeyEvent*>(event);
        QWidget* focus = QApplication::focusWidget();
        // Each key once, at the control that has it, and only for this window.
        if (w->window() == this && (w == focus || (!focus && w == this)) &&
            !QApplication::activeModalWidget()) {
            int key = e->key();
            const TShiftState shift = ShiftStateOf(e->modifiers(), QApplication::mouseButtons());
            if (type == QEvent::KeyPress)
                FormKeyDown(key, shift);
            else
                FormKeyUp(key, shift);
            if (key == 0) return true;
        }
        if (type == QEvent::KeyPress) {
            if (watched == lbLanguages && lbLanguagesKeyPress(e->key())) return true;
            if (watched == eWord && (eWordKeyDown(e->key()) || eWordKeyPress(e->key())))
                return true;
            if (watched == List && ListKeyPress(e->key())) return true;
            if (watched == GridAddinTopic) {
                int key = e->key();
                GridAddinTopicKeyDown(key, ShiftStateOf(e->modifiers(), Qt::NoButton));
                if (key == 0) return true;
            }
        }
    }
    if (watched == nbAddin && type == QEvent::Resize && FCreated) FormResize();
    return QWidget::eventFilter(watched, event);
}

void TFormTale::FormKeyDown(int& Key, TShiftState Shift) {
    const bool work = nb->ActivePage() == "WORK";
    const bool typing = Memo->hasFocus() || eWord->hasFocus();
    switch (Key) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
        if (Shift & ssAlt) SetFullScreen(!FullScreenMode);
        break;
    case Qt::Key_Escape:
        if (work) {
            if (Tale) Tale->StopSound();
            btnPointClick(btnPoint);
            Key = 0;
        }
        break;
    case Qt::Key_PageUp:
        if (work && !typing && btnPrevPage->Enabled()) btnStepPageClick(btnPrevPage);
        break;
    case Qt::Key_PageDown:
        if (work && !typing && btnNextPage->Enabled()) btnStepPageClick(btnNextPage);
        break;
    case Qt::Key_End:
        if (work && !typing && Tale) {
            GoToPage(Tale->PageCount() - 1);
            pbPages->update();
        }
        break;
    case Qt::Key_Home:
        if (work && !typing) {
            GoToPage(0);
            pbPages->update();
        }
        break;
    case Qt::Key_F1:
        ShowHelp();
        break;
    default:
        break;
    }
    if (Shift != FKeyModes) {
        FKeyModes = Shift;
        UpdatePageButtons();
    }
}

void TFormTale::FormKeyUp(int& /*Key*/, TShiftState Shift) {
    FKeyModes = Shift;
    if (Tale && Tale->FStickyTool && !(Shift & ssShift)) btnPointClick(btnPoint);
    UpdatePageButtons();
}

// The help folder and files are found without regard to case, as every file of the program
// folder; a language sign that would lead out of the help folder names no file.
std::string TFormTale::HelpFileName() const {
    const std::string folder = IncludeTrailingPathDelimiter(FindNoCase(ProgramFolder, "HELP"));
    const std::string base = ChangeFileExt(ExtractFileName(GetProgramFile()), "");
    const std::string names[] = {base + "_" + LanguageCode + ".chm", base + ".chm"};
    for (const std::string& name : names) {
        if (!IsPlainFileName(name)) continue;
        const std::string file = FindNoCase(folder, name);
        if (FileExists(file)) return file;
    }
    return {};
}

void TFormTale::ShowHelp() {
    const std::string file = HelpFileName();
    if (file.empty()) return;
    QApplication::setOverrideCursor(Qt::BusyCursor);
    QDesktopServices::openUrl(QUrl::fromLocalFile(QString::fromStdString(CpToUtf8(file))));
    QApplication::restoreOverrideCursor();
}

void TFormTale::PanelLeftResize() {
    const int H = PanelLeft->height();
    btnBack->move(btnBack->x(), H - btnBack->height() - 12);
    btnDelPage->move(btnDelPage->x(), H - btnDelPage->height() - 2);
    btnNewPage->move(btnNewPage->x(), H - btnNewPage->height() - 2);
    List->setGeometry(eWord->x(), List->y(), eWord->width(), std::max(H - List->y() - 60, 0));
    ImgNoList->setGeometry(ImgNoList->x(), List->y(), ImgNoList->width(), List->height());
}

void TFormTale::PanelMemoResize() {
    Memo->setGeometry(pbPages->x(), 5, pbPages->width(), std::max(PanelMemo->height() - 10, 0));
    const int size =
        int(std::clamp<int64_t>(Round(Memo->contentsRect().width() / 667.0 * 16), 11, 19));
    QFont f = Memo->font();
    f.setPixelSize(size);
    Memo->setFont(f);
}

void TFormTale::PanelPagesResize() {
    FStripRefreshTicks = 5;
    pbPages->move(RightOf(ImgSpeaker) + 5, pbPages->y());
    btnPrevPage->move(pbPages->x() - btnPrevPage->width(), btnPrevPage->y());
    btnNextPage->move(PanelPages->width() - btnNextPage->width(), btnNextPage->y());
    pbPages->resize(std::max(btnNextPage->x() - pbPages->x(), 0), pbPages->height());
}

void TFormTale::PanelRightResize() {
    const int H = PanelRight->height() - 5;
    const int a = std::clamp(H / 12, 45, 55);
    const bool webTool = FileExists(FWebToolPath);
    int top = 5;
    for (TPngSButton* b : FRightButtons) {
        if (!b) continue;
        b->setGeometry(b->x(), top, b->width(), a);
        bool fits = top + a < H;
        if (b == btnWeb) fits = fits && webTool;
        b->setVisible(fits);
        top += a;
    }
    if (!btnWeb || !btnHelp) return;
    if (!btnWeb->isHidden()) btnWeb->move(btnWeb->x(), H - a);
    if (!btnHelp->isHidden())
        btnHelp->move(btnHelp->x(), !btnWeb->isHidden() ? (H - a) - a : H - a);
}

// ---- Page strip, navigation and autoplay ----------------------------------------------------

// ---- Canvas tools and the word list ---------------------------------------------------------

void TFormTale::btnHelpClick(QObject*) {
    ShowHelp();
}

// ---- Opening, saving and recent tales -------------------------------------------------------

void TFormTale::btnNextClick(QObject*) {
    if (!btnNext->isHidden()) ChgPage("WORK");
}

void TFormTale::btnBackClick(QObject*) {
    ChgPage("START");
}


// ---- Content screen and language manager ----------------------------------------------------

void TFormTale::btnAddinLangClick(QObject*) {}
void TFormTale::btnAddinNewLanguageClick(QObject*) {}
void TFormTale::btnAddinDelLanguageClick(QObject*) {}
void TFormTale::lbAddinLanguagesDblClick(QObject*) {}
void TFormTale::btnAddinSetFlagClick(QObject*) {}

// ---- Figure and background managers ---------------------------------------------------------

void TFormTale::btnAddinBckClick(QObject*) {}
void TFormTale::btnAddinFigClick(QObject*) {}
void TFormTale::btnAddinNewImageClick(QObject*) {}
void TFormTale::btnAddinDelImageClick(QObject*) {}
void TFormTale::btnAddinShowClick(QObject*) {}
void TFormTale::btnAddinSaveImagesClick(QObject*) {}
void TFormTale::gridAddinImagesDrawCell(QPainter&, int, int, const QRect&) {}
void TFormTale::gridAddinImagesSelectCell(int, int) {}
void TFormTale::gridAddinImagesSetEditText(int, int) {}
void TFormTale::gridAddinImagesMouseDown(QMouseEvent*) {}
bool TFormTale::LoadAddinImages(uint8_t) {
    return false;
}
bool TFormTale::ReadCatalogueWords(const std::string&, uint8_t, TStringList&) {
    return false;
}

void TFormTale::FreeAddinImages(uint8_t which) {
    if ((which & 1) && FBackgroundImages) FBackgroundImages->clear();
    if ((which & 2) && FFigureImages) FFigureImages->clear();
}

// ---- Topic manager --------------------------------------------------------------------------

void TFormTale::btnAddinTopicClick(QObject*) {}
void TFormTale::coAddinTopicClick(QObject*) {}
void TFormTale::coAddinTopicDrawItem(QPainter&, int, bool, const QRect&) {}
void TFormTale::btnAddinNewTopicClick(QObject*) {}
void TFormTale::btnAddinDelTopicClick(QObject*) {}
void TFormTale::btnAddinSaveTopicClick(QObject*) {}
void TFormTale::GridAddinTopicDrawCell(QPainter&, int, int, const QRect&) {}
void TFormTale::GridAddinTopicSelectCell(int, int) {}
void TFormTale::GridAddinTopicMouseDown(QMouseEvent*) {}
void TFormTale::GridAddinTopicDblClick(QObject*) {}

// ---- Figure image editor --------------------------------------------------------------------

void TFormTale::PrepareImageEditor() {}
void TFormTale::btnHandClick(QObject*) {}
void TFormTale::btnFillClick(QObject*) {}
void TFormTale::btnPenClick(QObject*) {}
void TFormTale::btnBrushClick(QObject*) {}
void TFormTale::btnClearAllClick(QObject*) {}
void TFormTale::gPenChange() {}
void TFormTale::gBrushChange() {}
void TFormTale::gZoomChange() {}
void TFormTale::btnActualViewClick(QObject*) {}
void TFormTale::btnFitToWindowClick(QObject*) {}
void TFormTale::btnImgEditOKClick(QObject*) {}
void TFormTale::btnImgEditNoClick(QObject*) {}
void TFormTale::ShowEditorCoords() {}
void TFormTale::UpdatePen(int) {}
void TFormTale::UpdateBrush(int) {}
