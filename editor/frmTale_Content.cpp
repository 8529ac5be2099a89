// The content screen: its header and the managers' notebook, the language, background, figure
// and topic managers with their layout and captions, and the chain that makes their thumbnails.
#include "frmTale.h"
#include "frmTale_Private.h"

#include "BmpFile.h"
#include "F_bmp32Blend.h"
#include "F_bmp32Fx.h"
#include "Files.h"
#include "PictureFormats.h"
#include "Startup.h"
#include "StringGrid.h"
#include "SysUtils.h"
#include "pngImage32.h"
#include "pngSButton.h"
#include "xTale.h"

#include <QComboBox>
#include <QCoreApplication>
#include <QLabel>
#include <QListWidget>
#include <QProgressBar>
#include <QVBoxLayout>

#include <algorithm>

namespace {

// A manager's grid: two header rows, one header column and one empty row below them.
TStringGrid* NewManagerGrid(QWidget* page, int x, int y, int w, int h) {
    auto* grid = new TStringGrid(page);
    grid->setGeometry(x, y, w, h);
    grid->SetFixedRows(2);
    grid->SetFixedCols(1);
    grid->SetRowCount(3);
    return grid;
}

// The progress bar over a manager's status line, hidden until a long job runs.
QProgressBar* NewStatusBar(QWidget* page) {
    auto* bar = new QProgressBar(page);
    bar->setGeometry(15, 350, 300, 20);
    bar->setVisible(false);
    return bar;
}

} // namespace

// ---- Building -------------------------------------------------------------------------------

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
    ConnectClick(btnAddinBack, &TFormTale::btnConfigBackClick);
    ConnectClick(btnAddinLang, &TFormTale::btnAddinLangClick);
    ConnectClick(btnAddinBck, &TFormTale::btnAddinBckClick);
    ConnectClick(btnAddinFig, &TFormTale::btnAddinFigClick);
    ConnectClick(btnAddinTopic, &TFormTale::btnAddinTopicClick);

    BuildLanguageManager();
    BuildImageManager();
    BuildTopicManager();
    BuildImageEditor();
}

void TFormTale::BuildLanguageManager() {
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
    ConnectClick(btnAddinNewLanguage, &TFormTale::btnAddinNewLanguageClick);
    ConnectClick(btnAddinDelLanguage, &TFormTale::btnAddinDelLanguageClick);
    ConnectClick(btnAddinSetFlag, &TFormTale::btnAddinSetFlagClick);
}

void TFormTale::BuildImageManager() {
    QWidget* image = nbAddin->AddPage("IMAGE");
    shAddinImage = new TShape(image);
    lblAddinImages = NewLabel(image, 15, 10, 400, 26);
    gridAddinImages = NewManagerGrid(image, 15, 40, 300, 300);
    lblAddinImagesStu = NewLabel(image, 15, 350, 300, 20);
    PBAddinImages = NewStatusBar(image);
    btnAddinNewImage = NewButton(image, 400, 40, 36, 36);
    btnAddinDelImage = NewButton(image, 400, 80, 36, 36);
    btnAddinShow = NewButton(image, 400, 120, 36, 36);
    btnAddinSaveImages = NewButton(image, 400, 160, 36, 36);
    btnAddinSaveImages->SetEnabled(false);
    ConnectClick(btnAddinNewImage, &TFormTale::btnAddinNewImageClick);
    ConnectClick(btnAddinDelImage, &TFormTale::btnAddinDelImageClick);
    ConnectClick(btnAddinShow, &TFormTale::btnAddinShowClick);
    ConnectClick(btnAddinSaveImages, &TFormTale::btnAddinSaveImagesClick);
}

void TFormTale::BuildTopicManager() {
    QWidget* topic = nbAddin->AddPage("TOPIC");
    shAddinTopic = new TShape(topic);
    lblAddinTopic = NewLabel(topic, 15, 10, 400, 26);
    coAddinTopic = new QComboBox(topic);
    coAddinTopic->setGeometry(15, 42, 250, 32);
    coAddinTopic->setItemDelegate(new TOwnerDrawDelegate(26, coAddinTopic));
    GridAddinTopic = NewManagerGrid(topic, 15, 80, 300, 260);
    GridAddinTopic->setEditTriggers(QAbstractItemView::NoEditTriggers);
    lblAddinTopicStu = NewLabel(topic, 15, 350, 300, 20);
    PBAddinTopic = NewStatusBar(topic);
    btnAddinNewTopic = NewButton(topic, 400, 40, 36, 36);
    btnAddinDelTopic = NewButton(topic, 400, 80, 36, 36);
    btnAddinSaveTopic = NewButton(topic, 400, 120, 36, 36);
    btnAddinSaveTopic->SetEnabled(false);
    connect(coAddinTopic, &QComboBox::activated, this, [this] { coAddinTopicClick(coAddinTopic); });
    ConnectClick(btnAddinNewTopic, &TFormTale::btnAddinNewTopicClick);
    ConnectClick(btnAddinDelTopic, &TFormTale::btnAddinDelTopicClick);
    ConnectClick(btnAddinSaveTopic, &TFormTale::btnAddinSaveTopicClick);
    connect(GridAddinTopic, &QTableWidget::cellDoubleClicked, this,
            [this] { GridAddinTopicDblClick(GridAddinTopic); });
}

// ---- Showing and layout ---------------------------------------------------------------------

void TFormTale::ShowAddinPage() {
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
}

void TFormTale::LayoutAddinPage() {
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

// ---- Content screen and language manager ----------------------------------------------------

void TFormTale::btnGoAddinClick(QObject*) {
    ChgPage("ADDIN");
}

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

// Space works as a double click on the grid.
void TFormTale::GridAddinTopicKeyDown(int& Key, TShiftState) {
    if (Key != Qt::Key_Space) return;
    Key = 0;
    GridAddinTopicDblClick(GridAddinTopic);
}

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

// ---- Thumbnail chain ------------------------------------------------------------------------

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
                if (picture.Empty()) throw Exception("empty picture");
                const TBitmap32 thumb = ManagerThumbnail(picture);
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

        if (!PostNextThumbnailStep(kind, row)) finish();
    } catch (const std::exception&) {
        // The chain stops here; the busy cursor must not outlive it.
        SetScreenCursor(0);
    }
}

// Posts the step after the given row of the chain; false when the manager shown has no picture
// left to make a thumbnail of.
bool TFormTale::PostNextThumbnailStep(int kind, int row) {
    const int index = row - 2;
    const int backgrounds = FBackgroundImages ? int(FBackgroundImages->size()) : 0;
    const int figures = FFigureImages ? int(FFigureImages->size()) : 0;
    switch (FAddinPage) {
    case 1:
        if (index >= backgrounds - 1) return false;
        PostCommand(CMD_MAKE_THUMBNAIL | (1 << 8), row + 1);
        return true;
    case 2:
        if (index >= figures - 1) return false;
        PostCommand(CMD_MAKE_THUMBNAIL | (2 << 8), row + 1);
        return true;
    case 3:
        // The topic manager shows both kinds: the figures follow the backgrounds.
        if (kind == 1 && index < backgrounds - 1)
            PostCommand(CMD_MAKE_THUMBNAIL | (1 << 8), row + 1);
        else if (kind == 1)
            PostCommand(CMD_MAKE_THUMBNAIL | (2 << 8), 2);
        else if (index < figures - 1)
            PostCommand(CMD_MAKE_THUMBNAIL | (2 << 8), row + 1);
        else
            return false;
        return true;
    default:
        return true;
    }
}
