// The editor's main window: its construction and small controls, the helpers its units share,
// the start screen with the languages, the window commands, the screen switch, the keys and
// the work screen's panel sizing.
#include "frmTale.h"
#include "frmTale_Private.h"

#include "CodePage.h"
#include "F_Collect_Std.h"
#include "Files.h"
#include "JpegFile.h"
#include "MediaPlayer.h"
#include "Registry.h"
#include "Resources.h"
#include "Startup.h"
#include "StringGrid.h"
#include "Streams.h"
#include "SubStr.h"
#include "SysUtils.h"
#include "System.h"
#include "frmMsgBox.h"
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
#include <QScreen>
#include <QSet>
#include <QStyledItemDelegate>
#include <QThread>
#include <QTimer>
#include <QUrl>
#include <QVBoxLayout>

#include <algorithm>
#include <functional>
#include <future>
#include <map>

int LangCharset = 0;
std::string StartLanguage;
std::string CurrentTopicItem;
TxTale* Tale = nullptr;

// ---- Control helpers shared by the window's units ------------------------------------------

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

std::string Text(const QLineEdit* edit) {
    return QToCp(edit->text());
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
    // The window's buttons: glyph left, the glyph and caption centred as one block.
    b->SetLayout(blGlyphLeft);
    b->SetMargin(-1);
    b->SetSpacing(0);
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

namespace {

// A skin picture as decoded once in the process: several controls show the same glyph (the
// back, add, delete and save buttons), and every window shows the same skin.
struct TDecodedPicture {
    bool Valid = false; // the data was there and readable
    TBitmap32 Bitmap;
    QImage Glyph; // the bitmap as a picture with alpha, for the buttons
};

// The picture of the data under Key, decoded the first time.
const TDecodedPicture& DecodedPicture(const std::string& key, bool png,
                                      const std::function<QByteArray()>& data) {
    static std::map<std::string, TDecodedPicture> decoded;
    auto [it, added] = decoded.try_emplace(key + (png ? ".png" : ".jpg"));
    if (!added) return it->second;
    TDecodedPicture& picture = it->second;
    if (DecodeResourcePicture(data(), png, picture.Bitmap)) {
        picture.Glyph = picture.Bitmap.ToImage();
        picture.Valid = true;
    }
    return picture;
}

// A picture control shows the picture; a missing or broken one leaves it as it was.
void ShowDecodedPicture(TPictureBox* picture, const TDecodedPicture& decoded) {
    if (decoded.Valid) picture->SetPicture(decoded.Bitmap);
}

// A button takes a PNG glyph; false, with the glyph unchanged, when there is none.
bool SetDecodedGlyph(TPngSButton* button, const TDecodedPicture& decoded) {
    if (!decoded.Valid || decoded.Glyph.isNull()) return false;
    button->SetGlyph(decoded.Glyph);
    return true;
}

const TDecodedPicture& FormPicture(const std::string& control) {
    return DecodedPicture("TFormTale/" + control, true,
                          [&control] { return FormPictureData("TFormTale", control); });
}

const TDecodedPicture& SkinPicture(const std::string& resourceName, bool png) {
    return DecodedPicture(resourceName, png,
                          [&resourceName] { return ResourceData(resourceName); });
}

} // namespace

void LoadFormPicture(TPictureBox* picture, const std::string& control) {
    ShowDecodedPicture(picture, FormPicture(control));
}

void LoadFormGlyph(TPngSButton* button, const std::string& control, int glyphs) {
    if (SetDecodedGlyph(button, FormPicture(control))) button->SetNumGlyphs(glyphs);
}

QImage SkinGlyph(const std::string& resourceName) {
    return SkinPicture(resourceName, true).Glyph;
}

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

namespace {

// The installed font families, read once: the program adds no fonts of its own. The first
// reading lists every font of the system, so it runs beside the window's construction (Qt's
// font database may be used from any thread).
std::shared_future<QSet<QString>>& InstalledFamilies() {
    static std::shared_future<QSet<QString>> families;
    return families;
}

} // namespace

void ReadInstalledFonts() {
    std::shared_future<QSet<QString>>& families = InstalledFamilies();
    if (families.valid()) return;
    families = std::async(std::launch::async, [] {
                   QSet<QString> folded;
                   for (const QString& f : QFontDatabase::families())
                       folded.insert(f.toCaseFolded());
                   return folded;
               }).share();
}

bool FontInstalled(const std::string& name) {
    const QString family = Q(name).trimmed();
    if (family.isEmpty()) return false;
    ReadInstalledFonts();
    return InstalledFamilies().get().contains(family.toCaseFolded());
}

std::string DefaultFontName() {
    if (FontInstalled("Verdana")) return "Verdana";
    if (FontInstalled("Tahoma")) return "Tahoma";
    return "Arial";
}

// The skin is read straight from the resource data: no temporary file is needed for it.
void LoadSkinPicture(TPictureBox* picture, const std::string& resourceName,
                     const std::string& extension) {
    ShowDecodedPicture(picture, SkinPicture(resourceName, SameText(extension, "png")));
}

void LoadButtonGlyph(TPngSButton* button, const std::string& resourceName, bool sized,
                     int glyphCount) {
    if (!SetDecodedGlyph(button, SkinPicture(resourceName, true))) return;
    button->SetNumGlyphs(glyphCount);
    button->SetCaption("");
    if (sized && glyphCount > 0)
        button->resize(button->Glyph().width() / glyphCount, button->Glyph().height());
}

// ---- Construction ---------------------------------------------------------------------------

TFormTale::TFormTale(QWidget* parent) : QWidget(parent) {
    // The window's fonts need the system's font list, which takes long to read the first time.
    ReadInstalledFonts();
    setObjectName("TFormTale");
    // Commands posted to the window, and those another start hands over, arrive here.
    SetUserMessageHandler(this,
                          [this](WPARAM wParam, LPARAM lParam) { WMUserCommand(wParam, lParam); });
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
    // The player opens on its work screen, so its screens are made at once.
    if (PlayerBuild) BuildScreens();

    Timer1 = new QTimer(this);
    Timer1->setInterval(250);
    connect(Timer1, &QTimer::timeout, this, [this] { Timer1Timer(); });
    Timer2 = new QTimer(this);
    Timer2->setInterval(50);
    connect(Timer2, &QTimer::timeout, this, [this] { Timer2Timer(); });

    OPD.SetMaker([this] {
        auto* d = new QFileDialog(this);
        d->setFileMode(QFileDialog::ExistingFile);
        d->setAcceptMode(QFileDialog::AcceptOpen);
        return d;
    });
    SPD.SetMaker([this] {
        auto* d = new QFileDialog(this);
        d->setAcceptMode(QFileDialog::AcceptSave);
        return d;
    });
    opdFlag.SetMaker([this] {
        auto* d = new QFileDialog(this);
        d->setFileMode(QFileDialog::ExistingFile);
        return d;
    });

    // The window sees every key before its controls do; the lists' and edits' own keys and
    // the content screen's size changes come through the same filter.
    qApp->installEventFilter(this);

    nb->setCurrentWidget(pageStart);
    FormCreate();
    FCreated = true;
    Timer1->start();
    Timer2->start();
    // A window that is not shown has no first paint to wait for.
    QMetaObject::invokeMethod(
        this,
        [this] {
            if (!isVisible()) EnsureScreens();
        },
        Qt::QueuedConnection);
}

void TFormTale::BuildScreens() {
    BuildWorkPage();
    BuildConfigPage();
    BuildAddinPage();
    FScreensBuilt = true;
}

void TFormTale::EnsureScreens() {
    if (FScreensBuilt || FBuildingScreens) return;
    FBuildingScreens = true;
    BuildScreens();
    FBuildingScreens = false;
    // What the window did to these screens so far, in its order; a step may queue no more,
    // as the screens are there now.
    const std::vector<std::function<void()>> steps = std::move(FScreenSteps);
    FScreenSteps.clear();
    for (const std::function<void()>& step : steps)
        step();
}

void TFormTale::OnScreens(std::function<void()> step) {
    if (FScreensBuilt)
        step();
    else
        FScreenSteps.push_back(std::move(step));
}

TFormTale::~TFormTale() {
    qApp->removeEventFilter(this);
    FormDestroy();
}

void TFileDialogOnDemand::SetTexts(const QString& title, const QString& filter,
                                   const QString& folder) {
    FTexts = true;
    FTitle = title;
    FFilter = filter;
    FFolder = folder;
    if (!FDialog) return;
    FDialog->setWindowTitle(title);
    FDialog->setNameFilter(filter);
    FDialog->setDirectory(folder);
}

QFileDialog* TFileDialogOnDemand::Dialog() {
    if (!FDialog && FMake) {
        FDialog = FMake();
        if (FTexts) SetTexts(FTitle, FFilter, FFolder);
    }
    return FDialog;
}

void TFormTale::ConnectClick(TPngSButton* button, TClick click) {
    connect(button, &TPngSButton::OnClick, this, [this, button, click] { (this->*click)(button); });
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
    ConnectClick(btnNext, &TFormTale::btnNextClick);
    ConnectClick(btnGoConfig, &TFormTale::btnGoConfigClick);
    ConnectClick(btnGoAddin, &TFormTale::btnGoAddinClick);
}

// The left and right panels beside the middle column of canvas, page text and page strip.
void TFormTale::BuildWorkPage() {
    auto* row = new QHBoxLayout(pageWork);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    BuildLeftPanel();
    BuildToolPanel();
    PanelMiddle = new TPanel(pageWork);
    auto* column = new QVBoxLayout(PanelMiddle);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    BuildCanvas();
    BuildPageStrip();
    column->addWidget(Panel5, 1);
    column->addWidget(Splitter1);
    column->addWidget(PanelMemo);
    column->addWidget(PanelPages);

    row->addWidget(PanelLeft);
    row->addWidget(PanelMiddle, 1);
    row->addWidget(PanelRight);
}

// ---- Creation and destruction ---------------------------------------------------------------

void TFormTale::FormCreate() {
    SetScreenCursor(-11);
    PrepareWorkFolders();
    PrepareControls();
    ApplyDefaultFont();
    PlaceWindow();
    PrepareCanvasAndStrip();

    FTaleModified = false;
    if (PlayerBuild) {
        // No rights: sound plays wherever there is a device. The UI language's font and
        // character set apply at once, as the player shows no start screen to choose them.
        FSoundAllowed = WaveOutDevicePresent();
        LangCharset = StrToIntDef(GetLangText("CHARSET", "0"), 0);
        ApplyLanguageFont();
        ChgPage("WORK");
        // Read-only, and never holding the keys that turn the pages.
        Memo->setReadOnly(true);
        Memo->setFocusPolicy(Qt::NoFocus);
        UpdatePageButtons();
        // The command line's autoplay holds before page one is shown, activated or not.
        FormActivate();
        if (AttachedTale)
            PostCommand(CMD_READ_ATTACHED_TALE, 0);
        else if (!StartTaleName.empty())
            QueueTaleToOpen(StartTaleName);
        SetScreenCursor(0);
        return;
    }
    StartEditor();

    WriteLog("FormCreate {end}");
    SetScreenCursor(0);
}

// The log's first lines, the working folders seeded from the program folder, and the skin.
void TFormTale::PrepareWorkFolders() {
    // The player writes no log lines here and keeps the pictures of its form: no skin, and no
    // working folders are seeded beside a self-running tale.
    if (!PlayerBuild) WriteLog("FormCreate ...");
    FUserName = GetUserNameStr();
    if (!PlayerBuild) {
        WriteLog("User:" + FUserName);
        for (int kind = 1; kind <= 4; ++kind)
            SeedWorkFolder(kind);
        LoadSkin();
    } else {
        // The splash picture gives the window its size, in the player as in the editor.
        LoadSkinPicture(imgSplash, "PIC_SPLASH", "jpg");
    }
}

// The canvas cursor, the tool column's order, the picture lists and the window mode.
void TFormTale::PrepareControls() {
    OnScreens([this] {
        img->setCursor(GetCursor(-21));
        FRightButtons = {btnPoint, btnToFront, btnToBack, btnZoomIn, btnZoomOut, btnMirror,
                         btnFlip,  btnRotate,  btnErase,  btnRecord, btnHelp,    btnWeb};
    });
    FFigureImages.reset();
    FBackgroundImages.reset();
    if (PlayerBuild) {
        ImgSoundPlace->move(5, ImgSoundPlace->y());
        ImgSpeaker->move(5, ImgSpeaker->y());
    }
    SetFullScreen(FullScreenMode);
    FLastPlayerMode = 1;
}

void TFormTale::ApplyDefaultFont() {
    const std::string fontName = DefaultFontName();
    QFont f = font();
    f.setFamily(Q(fontName));
    setFont(f);
    if (!PlayerBuild) WriteLog("Default font: " + fontName);
}

// The window's cursors, its smallest size, centred on its screen, and the next button's place.
void TFormTale::PlaceWindow() {
    SetOpaqueControls(this);
    // The screens made later take the cursors as if they had been there: a page is gone
    // through when it holds two controls or more.
    OnScreens([this] {
        for (QWidget* page : {pageWork, pageConfig, pageAddin})
            if (page->findChildren<QWidget*>(Qt::FindDirectChildrenOnly).size() >= 2)
                SetOpaqueControls(page);
    });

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
}

// The colours, the page strip's measures, the tale on its canvas, and the language list.
void TFormTale::PrepareCanvasAndStrip() {
    ApplyColors();

    OnScreens([this] {
        ThumbHeight = PanelPages->height() - 8;
        ThumbWidth = int(Round(ThumbHeight / 210.0 * 297));
        FSlotWidth = ThumbWidth + 3;
    });
    FDragMode = 0;
    FStripMargin = 3;
    FStripOffset = 0;

    // The tale draws on the canvas once the canvas is there.
    Tale = new TxTale();
    OnScreens([this] {
        Tale->FImage = img;
        Tale->ClearBackground();
        FShownPage = Tale->FPage;
    });

    FTopicItems.Clear();
    OnScreens([this] { Memo->clear(); });

    const TBitmap32& header = imgHeader->Picture();
    if (!header.Empty()) {
        const TColor32 c = header.Pixel(0, header.Height() - 3);
        SetListColor(lbLanguages, QColor(RedOf(c), GreenOf(c), BlueOf(c)));
    }
    lbLanguages->clear();

    OnScreens([this] { ImgSpeaker->move(ImgSoundPlace->pos()); });
}

// The editor's own start: the recorder, then the saved state, the start screen or the work
// screen with the tale named on the command line.
void TFormTale::StartEditor() {
    Tale->FOnChange = [this](TxTale* t) { TaleChange(t); };

    FPendingSound.clear();
    FFlagStrip = TBitmap32();
    FWebToolPath = ProgramFolder + "system/VimbraWEB";
#ifndef VIMBRA_PLAYER
    SetupSound();
#endif

    if (ResumeMode) {
        PostCommand(CMD_RESUME, 0);
    } else if (LoadPolicies()) {
        ApplyPolicies(GetPolicies());
        ChgPage("START");
        if (NoLngMenu || !StartTaleName.empty()) ChgPage("WORK");
        UpdatePageButtons();
        // Taken now: a hand-over that arrives before the open runs names a tale of its own.
        if (!StartTaleName.empty()) QueueTaleToOpen(StartTaleName);
    } else {
        MsgBox(this, GetLangText("115", "Configuration file is missing or damaged."),
               GetLangText("101", "Error"), MB_ICONERROR, 0, LangCharset, GetLangText("105", "OK"));
        QMetaObject::invokeMethod(this, "close", Qt::QueuedConnection);
    }
    // The command line's autoplay holds before the first tale is shown, activated or not.
    FormActivate();
}

void TFormTale::ApplyColors() {
    SetBackColor(this, clForm);
    SetBackColor(nb, clNotebook);
    OnScreens([this] { ApplyScreenColors(); });
}

void TFormTale::ApplyScreenColors() {
    for (TPanel* p : {PanelLeft, PanelRight, PanelMemo, PanelPages, panelImgEditLeft,
                      panelImgEditFoot, panelImgEditRight})
        p->SetColor(clForm);
    SetBackColor(nbAddin, clForm);
    for (TShape* s : {shOptions, shAddinLang, shAddinImage, shAddinTopic})
        s->SetBrushColor(clForm);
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
    // A self-running tale's program file stays open until the window goes.
    delete AttachedTale;
    AttachedTale = nullptr;
    delete Tale;
    Tale = nullptr;
    FStartBitmap.reset();
    FStartImage = QImage();
    FTopicItems.Clear();
}

bool TFormTale::FormCloseQuery() {
    EnsureScreens();
    if (!AddinCloseQuery()) return false; // the content screen's pending work, saved first
    // The player never changes a tale, so it closes without a question.
    if (PlayerBuild) return true;
    const int waiting = AskWaitingTales();
    if (waiting == 2 || AskSaveChanges() == 2) return false;
    if (waiting == 0) return true;
    // The user has chosen to close without them.
    for (const std::string& name : FTalesToOpen)
        WriteLog("Not opened:" + name);
    FTalesToOpen.clear();
    return true;
}

int TFormTale::AskWaitingTales() {
    if (FTalesToOpen.empty()) return 0;
    constexpr size_t Named = 10;
    std::string text = GetLangText("702a", "These tales were handed to the program and are not "
                                           "open yet:");
    for (size_t i = 0; i < FTalesToOpen.size() && i < Named; ++i)
        text += "\r" + FTalesToOpen[i];
    if (FTalesToOpen.size() > Named)
        text += "\r" + Format(GetLangText("702b", "and %d more"),
                              IntToStr(int64_t(FTalesToOpen.size() - Named)));
    text += "\r\r" + GetLangText("702c", "Do you want to open them now? Choose No to close the "
                                         "program without them.");
    const std::string buttons = GetLangText("103", "Yes") + "\r" + GetLangText("104", "No") + "\r" +
                                GetLangText("106", "Cancel");
    const int answer = MsgBox(this, text, GetLangText("102", "Warning"),
                              MB_YESNOCANCEL | MB_ICONQUESTION, 0, LangCharset, buttons);
    if (answer == IDNO) return 1;
    if (answer == IDYES) {
        // They open where a tale is worked on, each after its own save question.
        const std::string screen = nb->ActivePage();
        if (screen == "CONFIG" || screen == "ADDIN") btnConfigBackClick(nullptr);
        if (nb->ActivePage() == "START") ChgPage("WORK");
        PostNextQueuedTale();
    }
    return 2;
}

void TFormTale::closeEvent(QCloseEvent* event) {
    if (FReadingTale) { // the window closes once the tale is read, when asked again
        event->ignore();
        return;
    }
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
    if (!ForceWorkFolder(folder)) return;
    const std::string from = IncludeTrailingPathDelimiter(FindNoCase(ProgramFolder, source));
    for (const TSearchRec& r : FindFiles(from, "*")) {
        if (r.IsFolder) continue;
        const std::string target = IncludeTrailingPathDelimiter(folder) + r.Name;
        if (!FileExists(target)) CopyFile(from + r.Name, target, true);
    }
}

// The start screen's pictures and buttons at once, the other screens' when they are made.
void TFormTale::LoadSkin() {
    LoadSkinPicture(imgSplash, "PIC_SPLASH", "jpg");
    LoadSkinPicture(ImgHeaderText, "PIC_HEADER", "png");
    LoadSkinPicture(ImgFooterText, "PIC_FOOTER", "png");
    LoadButtonGlyph(btnNext, "BTN_NEXT", false, 1);
    LoadButtonGlyph(btnGoConfig, "BTN_CONF", false, 1);
    LoadButtonGlyph(btnGoAddin, "BTN_ADDIN", false, 1);
    OnScreens([this] { LoadScreenSkin(); });
}

void TFormTale::LoadScreenSkin() {
    LoadSkinPicture(ImgNoList, "PIC_NOLIST", "jpg");
    struct {
        TPngSButton* button;
        const char* name;
        int glyphs;
        bool sized;
    } glyphs[] = {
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

    if (FScreensBuilt) {
        LayoutAddinPage();
    } else if (!FAddinLayoutQueued) {
        // The content screen is laid out from the sizes it has when it is made.
        FAddinLayoutQueued = true;
        OnScreens([this] { LayoutAddinPage(); });
    }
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
    if (pbStart->Tag == 0 || !FStartBitmap) {
        FStartImage = QImage();
        BuildStartScreen();
    }
    if (!FStartBitmap) return;
    // Qt draws a picture premultiplied; converting it once draws the same pixels.
    if (FStartImage.isNull())
        FStartImage = FStartBitmap->Image().convertToFormat(QImage::Format_ARGB32_Premultiplied);
    painter.drawImage(0, 0, FStartImage);
}

// ---- Window commands ------------------------------------------------------------------------

void TFormTale::PostCommand(uintptr_t wParam, intptr_t lParam) {
    PostMessage(this, WPARAM(wParam), LPARAM(lParam));
}

bool TFormTale::event(QEvent* event) {
    if (event->type() == QEvent::WindowActivate) FormActivate();
    return QWidget::event(event);
}

// The hand-over's commands, which both programs take alike; false for any other.
bool TFormTale::HandOverCommand(uintptr_t wParam, intptr_t lParam) {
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
        QueueTaleToOpen(StartTaleName);
        break;
    default:
        return false;
    }
    return true;
}

void TFormTale::QueueTaleToOpen(const std::string& name) {
    FTalesToOpen.push_back(name);
    PostNextQueuedTale();
}

bool TFormTale::FreeForQueuedTale() const {
    // A box, the title box, the recording dialog or a file dialog: what the user answers there
    // belongs to the tale that is open now.
    if (QApplication::activeModalWidget() || QApplication::activePopupWidget()) return false;
    // A nested event loop runs for work under way (a read, a conversion, the web tool).
    if (FReadingTale || QThread::currentThread()->loopLevel() > 1) return false;
    if (PlayerBuild) return true;
    // The options and content screens keep work of their own; the tale waits until the user
    // is back.
    const std::string screen = nb ? nb->ActivePage() : std::string();
    return screen.empty() || screen == "START" || screen == "WORK";
}

bool TFormTale::TaleOpenDeferred() const {
    return !FTalesToOpen.empty() && FQueuedTaleRetry && FQueuedTaleRetry->isActive();
}

void TFormTale::PostNextQueuedTale() {
    if (FQueuedTalePosted || FOpeningQueuedTale || FTalesToOpen.empty()) return;
    FQueuedTalePosted = true;
    // Posted like a command, so that what the previous open posted (a fresh tale after a
    // failed open) runs first.
    QMetaObject::invokeMethod(
        this, [this] { OpenNextQueuedTale(); }, Qt::QueuedConnection);
}

void TFormTale::OpenNextQueuedTale() {
    FQueuedTalePosted = false;
    if (FOpeningQueuedTale || FTalesToOpen.empty()) return;
    if (!FreeForQueuedTale()) {
        // Looked at again a moment later: the user closes the box or leaves the screen in
        // their own time.
        if (!FQueuedTaleRetry) {
            FQueuedTaleRetry = new QTimer(this);
            FQueuedTaleRetry->setSingleShot(true);
            FQueuedTaleRetry->setInterval(QueuedTaleRetryMs);
            connect(FQueuedTaleRetry, &QTimer::timeout, this, [this] { PostNextQueuedTale(); });
        }
        FQueuedTaleRetry->start();
        return;
    }
    const std::string name = FTalesToOpen.front();
    FTalesToOpen.pop_front();
    FOpeningQueuedTale = true;
    struct TNext {
        TFormTale* Form;
        ~TNext() {
            Form->FOpeningQueuedTale = false;
            Form->PostNextQueuedTale();
        }
    } next{this};
    if (PlayerBuild) {
        OpenTaleFile(name);
        return;
    }
    EnsureScreens();
    if (AskSaveChanges() != 2) OpenTaleFile(name);
}

void TFormTale::WMUserCommand(uintptr_t wParam, intptr_t lParam) {
    if (FReadingTale) { // after the read, in their order
        PostCommand(wParam, lParam);
        return;
    }
    if (HandOverCommand(wParam, lParam)) return;
    if (PlayerBuild) {
        PlayerCommand(wParam, lParam);
        return;
    }
    // Focusing the language list is the start screen's own command.
    if ((wParam & 0xFF) != CMD_FOCUS_CONTROL || lParam != 1) EnsureScreens();
    switch (wParam & 0xFF) {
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

// The player's own command besides the hand-over's: reading the attached tale; every other
// code, the new-tale command among them, does nothing there.
void TFormTale::PlayerCommand(uintptr_t wParam, intptr_t /*lParam*/) {
    switch (wParam & 0xFF) {
    case CMD_READ_ATTACHED_TALE: {
        if (!AttachedTale || FAttachedRead) break;
        FAttachedRead = true;
        repaint();
        SetScreenCursor(crHourGlass);
        std::string failure;
        FShownPage = nullptr;
        ReadingTale(true);
        try {
            const int rc = Tale->LoadFromStream(*AttachedTale);
            if (rc == -1) failure = GetLangText("551", "it is not a Vimbra tale.");
            if (rc == -2)
                failure = GetLangText("552", "it was made by a newer version of the program.");
        } catch (const std::exception& e) {
            failure = ErrorText(e);
        }
        ReadingTale(false);
        SetScreenCursor(0);
        if (!failure.empty()) WriteLog("Attached tale: " + failure);
        if (!failure.empty() && Tale->PageCount() == 0) {
            // Nothing of the tale could be read: there is nothing to play, and the program ends.
            MsgBox(this, Format(GetLangText("550", "The tale cannot be read: %s"), failure),
                   GetLangText("101", "Error"), MB_ICONERROR, 0, LangCharset,
                   GetLangText("105", "OK"));
            close();
            break;
        }
        // A damaged tale plays what could be read of it; the user is told why the rest is
        // missing.
        GoToPage(0);
        pbPages->update();
        if (!failure.empty())
            MsgBox(this,
                   Format(GetLangText("550a", "Only a part of the tale could be read: %s|The "
                                              "pages that were read are shown."),
                          failure),
                   GetLangText("101", "Error"), MB_ICONWARNING, 0, LangCharset,
                   GetLangText("105", "OK"));
        TellNotTaken();
        break;
    }
    default:
        break;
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
    if (name != "START") EnsureScreens();
    if (name == "START")
        ShowStartPage();
    else if (name == "WORK" && PlayerBuild)
        ShowPlayerWorkPage();
    else if (PlayerBuild)
        return; // the player has no other screens
    else if (name == "WORK")
        ShowWorkPage();
    else if (name == "CONFIG")
        ShowConfigPage();
    else if (name == "ADDIN")
        ShowAddinPage();
    else if (name == "IMGEDIT")
        ShowImageEditor();
}

// The player's work screen: the canvas, the page text and the strip, with the point tool.
void TFormTale::ShowPlayerWorkPage() {
    FStartBitmap.reset();
    FStartImage = QImage();
    if (FormTag < 2) {
        FormTag = 2;
        if (!ResumeMode) {
            setWindowState(windowState() | Qt::WindowMaximized);
            // On an X server without a window manager nothing else would maximize it.
            if (!WindowManagerRunning())
                if (QScreen* s = screen()) setGeometry(s->availableGeometry());
        }
    }
    btnPoint->SetDown(true);
    SetHint(btnPrevPage, "233", "Step to left");
    SetHint(btnNextPage, "234", "Step to right");
    btnPointClick(btnPoint);
    nb->SetActivePage("WORK");
}

void TFormTale::ShowStartPage() {
    InitLanguages();
    LoadFlags(lbLanguages);
    if (!ResumeMode) {
        PostCommand(CMD_FOCUS_CONTROL, 1);
        nb->SetActivePage("START");
        FormResize();
        pbStart->Tag = 0;
        pbStart->update();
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
    languages.SetLanguageOrder(true);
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

    cbAdvanced->setText(Q(GetLangText("212", "Advanced user")));
    const QString filter = Q(GetLangText("224b", "Vimbra tales") + " (*" + ".tale" + ")");
    OPD.SetTexts(Q(GetLangText("224a", "Opening tale")), filter, Q(TaleFolder));
    SPD.SetTexts(Q(GetLangText("225a", "Saving tale")), filter, Q(TaleFolder));
    SetHint(btnNext, "207", "Start");
    SetHint(btnGoConfig, "118a", "Configure folders and rights");
    SetHint(btnGoAddin, "118b", "Add-on elements and topics");

    OnScreens([this] {
        coStartupLng->clear();
        AddComboItem(coStartupLng, "");
        for (int i = 0; i < lbLanguages->count(); ++i)
            AddComboItem(coStartupLng, ItemText(lbLanguages, i));
    });

    ApplyLanguageFont();

    UpdateCaption();
    pbStart->Tag = 0;
    pbStart->update();
}

void TFormTale::ApplyLanguageFont() {
    const std::string fonts = GetLangText("FONT", "");
    for (int n = 1; n <= CountFields(fonts, ','); ++n) {
        const std::string name = Trim(GetField(fonts, n, ','));
        if (!FontInstalled(name)) continue;
        const auto setFamily = [name](QWidget* w) {
            QFont f = w->font();
            f.setFamily(Q(name));
            w->setFont(f);
        };
        setFamily(this);
        OnScreens([=, this] {
            for (QWidget* w : std::initializer_list<QWidget*>{List, coGroups, eWord, Memo})
                setFamily(w);
        });
        break;
    }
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
        // The canvas colour, also while the canvas is not made yet.
        painter.setPen(img ? img->Color() : clCanvas);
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
    // The language list's font, colour included, serves every list drawn here.
    painter.setPen(lbLanguages->palette().color(QPalette::Text));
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
        // Each key once, at the control that has it, and only for this window. A key no control
        // takes goes on to the control's parents, and the handler may have moved the focus to
        // one of them (full screen hides the panels): it is not taken a second time there.
        const bool taken = event == FKeyEventTaken && e->timestamp() == FKeyEventTime &&
                           FKeyEventControl && w != FKeyEventControl &&
                           w->isAncestorOf(FKeyEventControl);
        if (w->window() == this && (w == focus || (!focus && w == this)) && !taken &&
            !QApplication::activeModalWidget()) {
            FKeyEventTaken = event;
            FKeyEventTime = e->timestamp();
            FKeyEventControl = w;
            int key = e->key();
            const TShiftState shift = ShiftStateOf(e->modifiers(), QApplication::mouseButtons());
            if (type == QEvent::KeyPress)
                FormKeyDown(key, shift);
            else
                FormKeyUp(key, shift);
            if (key == 0) return true;
        }
        if (type == QEvent::KeyPress) {
            // Enter and Esc reach the lists and the filter edit as typed characters, and with
            // Ctrl or Alt held they type none (Ctrl+Enter is a line feed, Alt+Enter the
            // full-screen key), so only the plain keys and Shift count there.
            const bool typed = !(e->modifiers() & (Qt::ControlModifier | Qt::AltModifier));
            if (watched == lbLanguages && typed && lbLanguagesKeyPress(e->key())) return true;
            if (watched == eWord && (eWordKeyDown(e->key()) || (typed && eWordKeyPress(e->key()))))
                return true;
            if (watched == List && typed && ListKeyPress(e->key())) return true;
            if (watched == GridAddinTopic) {
                int key = e->key();
                GridAddinTopicKeyDown(key, ShiftStateOf(e->modifiers(), Qt::NoButton));
                if (key == 0) return true;
            }
        }
    }
    if (type == QEvent::Paint && !FScreensBuilt && !FScreensPosted && watched->isWidgetType() &&
        static_cast<QWidget*>(watched)->window() == this) {
        // The other screens are made once the start screen is painted: the call is queued
        // behind the paint of the window's controls.
        FScreensPosted = true;
        QMetaObject::invokeMethod(
            this, [this] { EnsureScreens(); }, Qt::QueuedConnection);
    }
    if (watched == nbAddin && type == QEvent::Resize && FCreated) FormResize();
    if (type == QEvent::MouseButtonPress && FCreated && FScreensBuilt) {
        if (watched == gridAddinImages->viewport())
            gridAddinImagesMouseDown(static_cast<QMouseEvent*>(event));
        else if (watched == GridAddinTopic->viewport())
            GridAddinTopicMouseDown(static_cast<QMouseEvent*>(event));
    }
    return QWidget::eventFilter(watched, event);
}

void TFormTale::FormKeyDown(int& Key, TShiftState Shift) {
    EnsureScreens();
    const bool work = nb->ActivePage() == "WORK";
    const bool typing = Memo->hasFocus() || eWord->hasFocus();
    switch (Key) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
        if (Shift & ssAlt) SetFullScreen(!FullScreenMode);
        break;
    case Qt::Key_Escape:
        if (PlayerBuild) {
            Key = 0;
            close();
        } else if (work) {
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
        if (!PlayerBuild) ShowHelp();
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
    EnsureScreens();
    FKeyModes = Shift;
    if (Tale && Tale->FStickyTool && !(Shift & ssShift)) btnPointClick(btnPoint);
    UpdatePageButtons();
}

// The help pages are HTML, shown by the desktop's browser. The help folder and files are found
// without regard to case, as every file of the program folder; a language sign that would lead
// out of the help folder names no file.
std::string TFormTale::HelpFileName() const {
    const std::string folder = IncludeTrailingPathDelimiter(FindNoCase(ProgramFolder, "HELP"));
    const std::string base = ChangeFileExt(ExtractFileName(GetProgramFile()), "");
    const std::string names[] = {base + "_" + LanguageCode + ".html", base + ".html"};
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
    btnNextPage->move(PanelPages->width() - btnNextPage->width() - (PlayerBuild ? 5 : 0),
                      btnNextPage->y());
    pbPages->resize(std::max(btnNextPage->x() - pbPages->x(), 0), pbPages->height());
    // The page text stands exactly over the strip. Its own panel may have had its size first,
    // while the strip still had its old one (the layout sizes the panels one after the other,
    // and hidden panels hear of their size only when shown), so it follows the strip here too.
    PanelMemoResize();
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

void TFormTale::btnNextClick(QObject*) {
    if (!btnNext->isHidden()) ChgPage("WORK");
}

void TFormTale::btnBackClick(QObject*) {
    ChgPage("START");
}
