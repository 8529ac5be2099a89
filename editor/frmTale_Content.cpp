// The content screen: its header and the managers' notebook, the language, background, figure
// and topic managers with their layout and captions, and the chain that makes their thumbnails.
#include "frmTale.h"
#include "frmTale_Private.h"

#include "BmpFile.h"
#include "CodePage.h"
#include "F_bmp32Blend.h"
#include "F_bmp32Fx.h"
#include "Files.h"
#include "IniFiles.h"
#include "PictureFormats.h"
#include "Startup.h"
#include "StringGrid.h"
#include "SubStr.h"
#include "SysUtils.h"
#include "frmInput.h"
#include "frmMsgBox.h"
#include "pngImage32.h"
#include "pngSButton.h"
#include "utils_CONTENT.h"
#include "utils_GRID.h"
#include "xTale.h"

#include <QAbstractItemView>
#include <QComboBox>
#include <QCoreApplication>
#include <QFileDialog>
#include <QFontMetrics>
#include <QLabel>
#include <QListWidget>
#include <QMouseEvent>
#include <QPainter>
#include <QProgressBar>
#include <QStyleOptionComboBox>
#include <QStylePainter>
#include <QVBoxLayout>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace {

// The sign of a language entry "name=sign": what follows its last "=".
std::string LanguageItemSign(const std::string& item) {
    // Takes everything after the last "=", so "english=eng" gives "eng". An entry without "="
    // gives an empty sign.
    const size_t eq = item.rfind('=');
    return eq == std::string::npos ? std::string() : item.substr(eq + 1);
}

// Adds an entry to a sorted list box at its place; its index.
int InsertSorted(QListWidget* list, const std::string& text) {
    // Walks past every entry that sorts before or equal to the new text, so an equal entry goes
    // after the ones already there. With [a, c] and "b", the walk stops at index 1.
    int at = 0;
    while (at < list->count() && CompareByInterfaceLanguage(ItemText(list, at), text) <= 0)
        ++at;
    auto* item = new QListWidgetItem(Q(text));
    // The displayed text is converted with Q. The unconverted bytes are kept under Qt::UserRole
    // beside it.
    item->setData(Qt::UserRole, QByteArray::fromStdString(text));
    list->insertItem(at, item);
    return at;
}

// A filter of pairs "description|patterns|..." (a "|" from the string table arrives as a
// carriage return) as the dialog's name filters.
void SetPictureFilter(QFileDialog* dialog, std::string filter) {
    // The string table's carriage returns become "|" first, so the whole filter splits on one
    // separator.
    std::replace(filter.begin(), filter.end(), '\r', '|');
    QStringList filters;
    // Moves two fields at a time: field i is a description and field i+1 is its pattern list.
    for (int i = 1; i < CountFields(filter, '|'); i += 2) {
        std::string description = GetField(filter, i, '|');
        // A description such as "Bitmaps (*.bmp)" loses its own " (...)" tail, because the
        // patterns are appended again from the pattern field below.
        const size_t open = description.rfind(" (");
        if (open != std::string::npos && description.back() == ')') description.resize(open);
        QString patterns = Q(GetField(filter, i + 1, '|'));
        // Qt name filters separate patterns with blanks, where the string table uses ";". For
        // example, "*.jpg;*.jpeg" becomes "*.jpg *.jpeg".
        patterns.replace(';', ' ');
        filters << Q(description) + " (" + patterns + ")";
    }
    dialog->setNameFilters(filters);
}

// The file chosen in a picture open dialog; '' when it was cancelled.
std::string ChoosePictureFile(QFileDialog* dialog) {
    // Qt's own dialog is used rather than the platform's, with one existing file to open.
    dialog->setOption(QFileDialog::DontUseNativeDialog);
    dialog->setFileMode(QFileDialog::ExistingFile);
    dialog->setAcceptMode(QFileDialog::AcceptOpen);
    if (dialog->exec() != QDialog::Accepted) return {};
    const QStringList files = dialog->selectedFiles();
    // The first selected path is converted with QToCpName. No selection gives an empty name, the
    // same as a cancel.
    return files.isEmpty() ? std::string() : QToCpName(files.first());
}

// A manager's grid: two header rows, one header column and one empty row below them.
TStringGrid* NewManagerGrid(QWidget* page, int x, int y, int w, int h) {
    // Rows 0 and 1 and column 0 are fixed. Row 2 is the first data row, and every manager reads
    // data only from rows of 2 and up and columns of 1 and up.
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
    // Starts at the status label's place. LayoutAddinPage later moves it over the label and widens
    // it to the grid.
    bar->setGeometry(15, 350, 300, 20);
    bar->setVisible(false);
    return bar;
}

// The managers' delete question: "Attention" with Yes and No; true on Yes.
bool AskDelete(QWidget* owner, const char* key, const char* text) {
    // Only an IDYES answer counts as consent. The two button captions go to MsgBox as one string
    // joined by a carriage return.
    return MsgBox(owner, GetLangText(key, text), GetLangText("102", "Attention"), 0x24, 0,
                  LangCharset,
                  GetLangText("103", "YES") + "\r" + GetLangText("104", "NO")) == IDYES;
}

// The refusal of a text the catalogue or the language list cannot hold as written.
void ShowRefusal(QWidget* owner, const std::string& text) {
    // The refused text comes first in quotes, then the rules it broke, in an error box with a
    // single OK.
    MsgBox(owner,
           "\"" + text + "\"\r" +
               GetLangText("422h",
                           "This text cannot be stored as it is. Please leave out the equals sign, "
                           "and do not begin it with \"[\", \";\", \"*\" or a blank, end it with a "
                           "blank or put it in quotes. A topic also must not begin with \"_\" or "
                           "hold \"]\"."),
           GetLangText("101", "Error"), 0x10, 0, LangCharset, GetLangText("105", "OK"));
}

// An error box with the reason of a failure.
void ShowError(QWidget* owner, const std::string& text) {
    MsgBox(owner, text, GetLangText("101", "Error"), 0x10, 0, LangCharset,
           GetLangText("105", "OK"));
}

// Asks for a name until one that Holds takes is given; false on cancel or an empty answer.
bool InputHeldName(QWidget* owner, const std::string& caption, const std::string& prompt,
                   std::string& name, bool (*holds)(const std::string&)) {
    // Each refusal returns to the prompt with the refused name still filled in, so it can be
    // edited rather than retyped. An empty answer ends the loop like a cancel.
    for (;;) {
        if (!InputText(caption, prompt, name) || name.empty()) return false;
        if (holds(name)) return true;
        ShowRefusal(owner, name);
    }
}

// Paints a closed combo box with its selected entry drawn by the entries' own routine.
class TClosedComboPainter : public QObject {
  public:
    // Parented to the combo, so it is destroyed with it. The filter sees every event of the combo.
    TClosedComboPainter(QComboBox* combo, TOwnerDrawDelegate* drawer)
        : QObject(combo), FCombo(combo), FDrawer(drawer) {
        combo->installEventFilter(this);
    }

    bool eventFilter(QObject* watched, QEvent* event) override {
        // Other events, and paints of a combo whose drawer has no routine, fall through to Qt's
        // default handling.
        if (watched != FCombo || event->type() != QEvent::Paint || !FDrawer->OnDrawItem)
            return false;
        // Draws the frame and arrow through the style. State_On makes the box look pressed while
        // its popup list is open.
        QStylePainter painter(FCombo);
        QStyleOptionComboBox option;
        option.initFrom(FCombo);
        option.editable = false;
        option.frame = true;
        option.subControls = QStyle::SC_All;
        if (FCombo->view()->isVisible()) option.state |= QStyle::State_On;
        painter.drawComplexControl(QStyle::CC_ComboBox, option);
        // With no current entry (index -1), only the empty frame is drawn.
        const int index = FCombo->currentIndex();
        if (index >= 0) {
            const QRect field = FCombo->style()->subControlRect(
                QStyle::CC_ComboBox, &option, QStyle::SC_ComboBoxEditField, FCombo);
            // The clip keeps the entry's drawing inside the edit field and off the arrow. save and
            // restore keep the painter state around it.
            painter.save();
            painter.setClipRect(field);
            FDrawer->OnDrawItem(painter, index, false, field);
            painter.restore();
        }
        // Returning true consumes the paint, so Qt does not draw the plain text over the
        // owner-drawn entry.
        return true;
    }

  private:
    QComboBox* FCombo;
    TOwnerDrawDelegate* FDrawer;
};

} // namespace

void DrawClosedComboAsItems(QComboBox* combo, TOwnerDrawDelegate* drawer) {
    // The painter lives as a child of the combo, so nothing else needs to keep or free it.
    new TClosedComboPainter(combo, drawer);
}

// ---- Building -------------------------------------------------------------------------------

void TFormTale::BuildAddinPage() {
    // Stacks a 45-pixel header above the managers' notebook. The notebook gets stretch 1, so it
    // takes all remaining height.
    auto* column = new QVBoxLayout(pageAddin);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    panelAddinHead = new TPanel(pageAddin);
    panelAddinHead->setFixedHeight(45);
    // Keeps the back button at the header's right edge whenever the header changes width.
    panelAddinHead->OnResize = [this] { panelAddinHeadResize(); };
    lblAddinTitle = NewLabel(panelAddinHead, 15, 8, 220, 30);
    btnAddinBack = NewButton(panelAddinHead, 500, 0, 44, 44);
    btnAddinLang = NewButton(panelAddinHead, 260, 1, 44, 44);
    btnAddinBck = NewButton(panelAddinHead, 305, 1, 44, 44);
    btnAddinFig = NewButton(panelAddinHead, 350, 1, 44, 44);
    btnAddinTopic = NewButton(panelAddinHead, 395, 1, 44, 44);
    // The four manager buttons share group index 1. ShowAddinPage and KeepManagerButton choose
    // which of them is shown as down.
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

    // Builds each manager's notebook page with its widgets and handlers.
    BuildLanguageManager();
    BuildImageManager();
    BuildTopicManager();
    BuildImageEditor();
}

void TFormTale::BuildLanguageManager() {
    // "LANGUAGE", "IMAGE" and "TOPIC" are the page names later passed to SetActivePage and
    // compared in KeepManagerButton.
    QWidget* lang = nbAddin->AddPage("LANGUAGE");
    shAddinLang = new TShape(lang);
    lblAddinLanguages = NewLabel(lang, 15, 10, 400, 26);
    lbAddinLanguages = new QListWidget(lang);
    lbAddinLanguages->setGeometry(15, 40, 300, 300);
    // Uses the main language list's font and its draw routine with 32-pixel rows, so flags and
    // names look the same in both lists.
    lbAddinLanguages->setFont(lbLanguages->font());
    auto* addinDrawer = new TOwnerDrawDelegate(32, lbAddinLanguages);
    addinDrawer->OnDrawItem = [this](QPainter& p, int index, bool selected, const QRect& r) {
        lbLanguagesDrawItem(lbAddinLanguages, p, index, selected, r);
    };
    lbAddinLanguages->setItemDelegate(addinDrawer);
    btnAddinNewLanguage = NewButton(lang, 400, 40, 36, 36);
    btnAddinDelLanguage = NewButton(lang, 400, 80, 36, 36);
    btnAddinSetFlag = NewButton(lang, 400, 120, 36, 36);
    // A double click renames the chosen language.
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
    // The 66 by 50 pixel cells are sized to hold the thumbnails drawn in column 0.
    gridAddinImages->SetDefaultColWidth(66);
    gridAddinImages->SetDefaultRowHeight(50);
    gridAddinImages->OnDrawCell = [this](QPainter& p, int col, int row, const QRect& r) {
        gridAddinImagesDrawCell(p, col, row, r);
    };
    // Qt reports (row, column), while the grid handlers take (column, row), so the arguments are
    // swapped here.
    connect(gridAddinImages, &QTableWidget::cellChanged, this,
            [this](int row, int col) { gridAddinImagesSetEditText(col, row); });
    connect(gridAddinImages, &QTableWidget::currentCellChanged, this,
            [this](int row, int col) { gridAddinImagesSelectCell(col, row); });
    // The first key typed into a word already counts as a change.
    gridAddinImages->OnEditText = [this](int col, int row) {
        gridAddinImagesSetEditText(col, row);
    };
    // The lambda yields an empty text when the edit may stand. Otherwise it yields the text to
    // refuse: the row's file name when the catalogue cannot hold that name, or the word itself. A
    // blank word is always let through.
    gridAddinImages->OnValidateEdit = [this](int, int row, const std::string& text) {
        const std::string word = Trim(text);
        if (word.empty()) return std::string();
        const std::string name = gridAddinImages->Cells(0, row);
        if (!CatalogueHoldsFileName(name)) return name;
        return CatalogueHoldsWord(word) ? std::string() : word;
    };
    // The refused text is shown with the catalogue's writing rules.
    gridAddinImages->OnEditRefused = [this](int, int, const std::string& text) {
        ShowRefusal(this, text);
    };
    lblAddinImagesStu = NewLabel(image, 15, 350, 300, 20);
    PBAddinImages = NewStatusBar(image);
    btnAddinNewImage = NewButton(image, 400, 40, 36, 36);
    btnAddinDelImage = NewButton(image, 400, 80, 36, 36);
    btnAddinShow = NewButton(image, 400, 120, 36, 36);
    btnAddinSaveImages = NewButton(image, 400, 160, 36, 36);
    // Stays off until a word is really edited, because filling the grid is no change to save.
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
    // Topic entries are 26 pixels high and drawn with their flag. DrawClosedComboAsItems gives the
    // closed box the same look.
    auto* topicDrawer = new TOwnerDrawDelegate(26, coAddinTopic);
    topicDrawer->OnDrawItem = [this](QPainter& p, int index, bool selected, const QRect& r) {
        coAddinTopicDrawItem(p, index, selected, r);
    };
    coAddinTopic->setItemDelegate(topicDrawer);
    DrawClosedComboAsItems(coAddinTopic, topicDrawer);
    GridAddinTopic = NewManagerGrid(topic, 15, 80, 300, 260);
    GridAddinTopic->SetDefaultColWidth(66);
    GridAddinTopic->SetDefaultRowHeight(50);
    GridAddinTopic->OnDrawCell = [this](QPainter& p, int col, int row, const QRect& r) {
        GridAddinTopicDrawCell(p, col, row, r);
    };
    connect(GridAddinTopic, &QTableWidget::currentCellChanged, this,
            [this](int row, int col) { GridAddinTopicSelectCell(col, row); });
    // Topic cells are never typed into. A double click or space toggles a file's "*" mark instead.
    GridAddinTopic->setEditTriggers(QAbstractItemView::NoEditTriggers);
    lblAddinTopicStu = NewLabel(topic, 15, 350, 300, 20);
    PBAddinTopic = NewStatusBar(topic);
    btnAddinNewTopic = NewButton(topic, 400, 40, 36, 36);
    btnAddinDelTopic = NewButton(topic, 400, 80, 36, 36);
    btnAddinSaveTopic = NewButton(topic, 400, 120, 36, 36);
    btnAddinSaveTopic->SetEnabled(false);
    // Choosing a language in the combo runs coAddinTopicClick, which may save the shown topics
    // before loading the new language's topics.
    connect(coAddinTopic, &QComboBox::activated, this, [this] { coAddinTopicClick(coAddinTopic); });
    ConnectClick(btnAddinNewTopic, &TFormTale::btnAddinNewTopicClick);
    ConnectClick(btnAddinDelTopic, &TFormTale::btnAddinDelTopicClick);
    ConnectClick(btnAddinSaveTopic, &TFormTale::btnAddinSaveTopicClick);
    connect(GridAddinTopic, &QTableWidget::cellDoubleClicked, this,
            [this] { GridAddinTopicDblClick(GridAddinTopic); });
}

// ---- Showing and layout ---------------------------------------------------------------------

void TFormTale::ShowAddinPage() {
    // Captions and hints are fetched again on each show, so a change of interface language takes
    // effect here.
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
    SetCaption(lblAddinTopic, GetLangText("440", "Available topics "));
    SetHint(btnAddinNewTopic, "441a", "Add new topic");
    SetHint(btnAddinDelTopic, "441b", "Delete selected topic");
    SetHint(btnAddinSaveTopic, "441c", "Save topic information");
    // Every label on the screen takes the colour of img.
    for (QLabel* l : {lblAddinTitle, lblAddinLanguages, lblAddinImages, lblAddinTopic,
                      lblAddinImagesStu, lblAddinTopicStu}) {
        QPalette p = l->palette();
        p.setColor(QPalette::WindowText, img->Color());
        l->setPalette(p);
    }
    // Clears leftover status text from an earlier visit.
    lblAddinImagesStu->clear();
    lblAddinTopicStu->clear();

    // With both save buttons off, the switch inside btnAddinLangClick saves nothing. The screen
    // therefore always opens on the language manager with the language button down.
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
    // Places a column of buttons 10 pixels from the notebook's right edge, using the first
    // button's width, and returns that left edge. With a notebook 500 wide and 36-pixel buttons,
    // the left edge is 454.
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
    // The list box ends 20 pixels left of its buttons. With the example above, it is 434 wide and
    // fills the height below its caption.
    lbAddinLanguages->setGeometry(15, 40, std::max(langLeft - 20, 0), std::max(nh - 55, 0));
    // The status lines are as high as their text, which would lose its underscores otherwise.
    for (QLabel* status : {lblAddinImagesStu, lblAddinTopicStu})
        status->resize(status->width(), std::max(20, status->fontMetrics().height() + 4));
    // Each status line sits 5 pixels above the notebook's bottom edge.
    lblAddinImagesStu->move(lblAddinImagesStu->x(), nh - lblAddinImagesStu->height() - 5);
    lblAddinTopicStu->move(lblAddinTopicStu->x(), nh - lblAddinTopicStu->height() - 5);
    // The grid stops 5 pixels above its status line. With a notebook 400 high and a 20-pixel
    // status line at y 375, the image grid (top 40) is 330 high and the topic grid (top 80) is 290
    // high.
    gridAddinImages->setGeometry(15, 40, std::max(imageLeft - 20, 0),
                                 std::max(lblAddinImagesStu->y() - 45, 0));
    GridAddinTopic->setGeometry(15, 80, std::max(topicLeft - 20, 0),
                                std::max(lblAddinTopicStu->y() - 85, 0));
    // Each progress bar covers its status line across the grid's full width, so a long job hides
    // the status text while it runs.
    PBAddinImages->setGeometry(gridAddinImages->x(), lblAddinImagesStu->y(),
                               gridAddinImages->width(), lblAddinTopicStu->height());
    PBAddinTopic->setGeometry(GridAddinTopic->x(), lblAddinTopicStu->y(), GridAddinTopic->width(),
                              lblAddinTopicStu->height());

    // The four manager buttons start 30 pixels right of the title and stand 1 pixel apart, flush
    // with the header's bottom.
    int left = RightOf(lblAddinTitle) + 30;
    for (TPngSButton* b : {btnAddinLang, btnAddinBck, btnAddinFig, btnAddinTopic}) {
        b->move(left, panelAddinHead->height() - btnAddinLang->height());
        left = RightOf(b) + 1;
    }
}

void TFormTale::panelAddinHeadResize() {
    // Keeps the back button 10 pixels from the header's right edge, at its built height.
    btnAddinBack->move(panelAddinHead->width() - btnAddinBack->width() - 10, btnAddinBack->y());
}

// ---- Content screen and language manager ----------------------------------------------------

void TFormTale::btnGoAddinClick(QObject*) {
    ChgPage("ADDIN");
}

TAddinImageList* TFormTale::AddinImages(uint8_t kind) {
    // Kind 1 is the backgrounds and kind 2 the figures. Any other kind yields nullptr. A list is
    // created on first use and then kept.
    std::unique_ptr<TAddinImageList>& list = kind == 1 ? FBackgroundImages : FFigureImages;
    if (kind != 1 && kind != 2) return nullptr;
    if (!list) list = std::make_unique<TAddinImageList>();
    return list.get();
}

bool TFormTale::AddinSwitchSave() {
    // An open cell editor is committed first. A refused edit blocks the switch before anything is
    // saved.
    if (!gridAddinImages->CommitEditor()) return false;
    // Saves only the manager that is shown and only when its Save button is on. A failed save
    // returns false so the caller stays on the screen.
    if ((FAddinPage == 1 || FAddinPage == 2) && btnAddinSaveImages->Enabled())
        return AddinSaveImages();
    if (FAddinPage == 3 && btnAddinSaveTopic->Enabled()) return AddinSaveTopics();
    return true;
}

// A manager button whose switch could not save what the shown manager holds: the shown
// manager's button is down again and the screen stays.
static void KeepManagerButton(TFormTale& form) {
    // The shown manager is found from the notebook page for languages and from FAddinPage for the
    // others. With none, no button is changed.
    TPngSButton* shown = nullptr;
    if (form.nbAddin->ActivePage() == "LANGUAGE")
        shown = form.btnAddinLang;
    else if (form.FAddinPage == 1)
        shown = form.btnAddinBck;
    else if (form.FAddinPage == 2)
        shown = form.btnAddinFig;
    else if (form.FAddinPage == 3)
        shown = form.btnAddinTopic;
    if (shown) shown->SetDown(true);
}

bool TFormTale::AddinCloseQuery() {
    // Before the screens exist there is nothing to save, so closing is allowed.
    if (!FScreensBuilt || !gridAddinImages) return true;
    return AddinSwitchSave();
}

void TFormTale::btnAddinLangClick(QObject*) {
    if (!AddinSwitchSave()) {
        KeepManagerButton(*this);
        return;
    }
    // Rebuilds the list from the main language list on each visit, sorted by the interface
    // language's order.
    lbAddinLanguages->clear();
    std::vector<std::string> languages;
    for (int i = 0; i < lbLanguages->count(); ++i)
        languages.push_back(ItemText(lbLanguages, i));
    SortByInterfaceLanguage(languages);
    for (const std::string& language : languages)
        AddItem(lbAddinLanguages, language);
    LoadFlags(lbAddinLanguages);
    // Selects the first language so the other buttons have a current row.
    if (lbAddinLanguages->count() > 0) lbAddinLanguages->setCurrentRow(0);
    nbAddin->SetActivePage("LANGUAGE");
}

void TFormTale::btnAddinNewLanguageClick(QObject*) {
    const std::string caption = GetLangText("422a", "Language");
    std::string name;
    // The name must pass IsLanguageName and is stored in lower case.
    if (!InputHeldName(lbAddinLanguages, caption, GetLangText("422b", "Enter language"), name,
                       IsLanguageName))
        return;
    name = AnsiLowerCase(name);
    std::string sign;
    // The sign prompt repeats with the last sign kept for editing until the sign is valid and
    // unused. A cancel or an empty sign ends the whole addition without making anything.
    for (;;) {
        if (!InputText(caption, GetLangText("422c", "Enter 3-character sign"), sign) ||
            sign.empty())
            return;
        // The typed sign is normalised by LanguageSign before the checks below use it.
        sign = LanguageSign(sign);
        std::string error;
        if (!IsLanguageSign(sign))
            error = GetLangText(
                "422g", "Please type a sign without \"/\", \"\\\", \".\" or an equals sign.");
        // Duplicate signs are found case-insensitively against every listed entry's sign, and only
        // while no other error is found yet.
        for (int i = 0; i < lbAddinLanguages->count() && error.empty(); ++i)
            if (AnsiLowerCase(LanguageItemSign(ItemText(lbAddinLanguages, i))) == sign)
                error = GetLangText("422d", "Given sign already exists!");
        if (error.empty()) break;
        MsgBox(lbAddinLanguages, error, GetLangText("101", "Error"), 0x10, 0, LangCharset,
               GetLangText("105", "OK"));
    }
    // The language's files are made before its entry appears. The new entry is placed in sorted
    // order, then the flags are reloaded so the flag strip matches the new order.
    MakeLanguageFiles(name, sign);
    const int row = InsertSorted(lbAddinLanguages, name + "=" + sign);
    LoadFlags(lbAddinLanguages);
    lbAddinLanguages->setCurrentRow(row);
}

void TFormTale::btnAddinDelLanguageClick(QObject*) {
    // Asks before looking at the selection. With no current row, the answer changes nothing.
    if (!AskDelete(this, "423", "Do you want to delete selected language?")) return;
    const int row = lbAddinLanguages->currentRow();
    if (row < 0) return;
    // The language's files are found by its sign, not by its name.
    RetireLanguageFiles(LanguageItemSign(ItemText(lbAddinLanguages, row)));
    delete lbAddinLanguages->takeItem(row);
    // Reloads the flags because every later row's flag has moved up one place.
    LoadFlags(lbAddinLanguages);
}

void TFormTale::lbAddinLanguagesDblClick(QObject*) {
    const int row = lbAddinLanguages->currentRow();
    if (row < 0) return;
    const std::string text = ItemText(lbAddinLanguages, row);
    const std::string sign = LanguageItemSign(text);
    // Cuts "=sign" off the entry. For "english=eng" the sign is 3 long, so 4 characters go and
    // "english" stays.
    std::string name = text.substr(0, text.size() - std::min(text.size(), sign.size() + 1));
    // A cancel leaves the entry as it was. A refused name is offered again for editing.
    for (;;) {
        if (!InputText(GetLangText("422a", "Language"), GetLangText("422b", "Enter language"),
                       name))
            return;
        if (IsLanguageName(name)) break;
        ShowRefusal(lbAddinLanguages, name);
    }
    // Only the name changes; the sign and therefore the language's files stay as they are.
    const std::string renamed = AnsiLowerCase(name) + "=" + sign;
    if (renamed == text) return;
    // The entry is taken out and put back, so it moves to its new sorted place.
    delete lbAddinLanguages->takeItem(row);
    const int at = InsertSorted(lbAddinLanguages, renamed);
    lbAddinLanguages->setCurrentRow(at);
    LoadFlags(lbAddinLanguages);
}

void TFormTale::btnAddinSetFlagClick(QObject*) {
    const int row = lbAddinLanguages->currentRow();
    if (row < 0) return;
    // Shares the open dialog with the new-image button. Its title carries the recommended flag
    // size, and it starts in SystemFolder.
    QFileDialog* dialog = opdFlag.Dialog();
    dialog->setWindowTitle(Q(GetLangText("422e", "Select image") + " (" +
                             GetLangText("422f", "recommended size: 36\xD7"
                                                 "22 pixel") +
                             ")"));
    SetPictureFilter(dialog, GetLangText("116", "Supported formats") +
                                 " (*.bmp;*.jpg;*.jpeg)|*.bmp;*.jpg;*.jpeg|" +
                                 GetLangText("116d", "Bitmaps") + " (*.bmp)|*.bmp|" +
                                 GetLangText("116e", "Jpeg images") +
                                 " (*.jpg;*.jpeg)|*.jpg;*.jpeg");
    dialog->setDirectory(Q(SystemFolder));
    const std::string chosen = ChoosePictureFile(dialog);
    if (chosen.empty()) return;
    // A language with sign "eng" gets "Flag_ENG.jpg" in SystemFolder.
    const std::string flagName =
        "Flag_" + UpperCase(LanguageItemSign(ItemText(lbAddinLanguages, row))) + ".jpg";
    // The flag is written only when the built name passes IsPlainFileName.
    if (IsPlainFileName(flagName)) {
        const std::string target = SystemFolder + flagName;
        try {
            // A reported failure and a thrown error each give an error box. The flags are reloaded
            // either way.
            if (WriteFlagPicture(chosen, target) == TFlagResult::Failed)
                MsgBox(nullptr, GetLangText("117b", "File write failure:\r" + target),
                       GetLangText("101", "Error"), 0x10, 0, LangCharset, GetLangText("105", "OK"));
        } catch (const std::exception& e) {
            MsgBox(nullptr, ErrorText(e), GetLangText("101", "Error"), 0x10, 0, LangCharset,
                   GetLangText("105", "OK"));
        }
    }
    LoadFlags(lbAddinLanguages);
}

// ---- Figure and background managers ---------------------------------------------------------

void TFormTale::OpenImageManager(uint8_t kind) {
    if (!AddinSwitchSave()) {
        KeepManagerButton(*this);
        return;
    }
    // Kind 1 opens the background manager and kind 2 the figure manager, on the same grid.
    SetCaption(lblAddinImages, kind == 1 ? GetLangText("430b", "Configure background images")
                                         : GetLangText("430a", "Configure figure images"));
    // FAddinPage is set before loading, because LoadAddinImages and the drawing routines choose
    // their list by it.
    FAddinPage = kind;
    AddinImages(kind);
    TStringGrid* grid = gridAddinImages;
    // While FFillingGrid is on, filling cells does not count as an edit that would turn on the
    // Save button.
    FFillingGrid = true;
    // One column per language plus the file column.
    grid->SetColCount(lbAddinLanguages->count() + 1);
    // Row 0 is hidden but keeps each column's language sign for lookups. Row 1 shows the name
    // beside its flag.
    grid->SetRowHeights(0, 0);
    grid->SetRowHeights(1, 26);
    grid->SetCells(0, 1, GetLangText("411", "File"));
    for (int c = 1; c < grid->ColCount(); ++c) {
        const std::string item = ItemText(lbAddinLanguages, c - 1);
        const std::string sign = LanguageItemSign(item);
        grid->SetCells(c, 0, sign);
        // Takes the entry without its "=sign" tail, the same as when renaming.
        grid->SetCells(c, 1, item.substr(0, item.size() - std::min(item.size(), sign.size() + 1)));
    }
    FFillingGrid = false;
    AutoSizeGridCols(*grid, nullptr);
    // The file column keeps the thumbnail width whatever the auto-size chose.
    grid->SetColWidths(0, 66);
    nbAddin->SetActivePage("IMAGE");
    FormResize();
    // When the list holds pictures, the first thumbnail step is posted for row 2, with the kind in
    // bits 8 and up. Kind 2 gives CMD_MAKE_THUMBNAIL | 0x200.
    if (LoadAddinImages(kind))
        PostCommand(CMD_MAKE_THUMBNAIL | (unsigned(kind) << 8), 2);
    else
        SetScreenCursor(0); // no chain follows to take the busy cursor down
    // Loading the words is no change to save.
    btnAddinSaveImages->SetEnabled(false);
}

void TFormTale::btnAddinBckClick(QObject*) {
    OpenImageManager(1);
}

void TFormTale::btnAddinFigClick(QObject*) {
    OpenImageManager(2);
}

void TFormTale::ShowImageStatus(int row) {
    lblAddinImagesStu->setText(
        Q(GetLangText("411", "File") + ": " + gridAddinImages->Cells(0, row)));
}

bool TFormTale::LoadAddinImages(uint8_t kind) {
    // Reports on the status line of the manager shown.
    QLabel* status = FAddinPage == 3 ? lblAddinTopicStu : lblAddinImagesStu;
    status->setText(Q(GetLangText("431", "Loading data ...")));
    SetScreenCursor(crHourGlass);
    // Lets the status text and cursor paint without taking clicks or keys while loading.
    QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);

    TAddinImageList* list = AddinImages(kind);
    // The folder is read only when the list is empty, so each list is kept between visits until
    // FreeAddinImages clears it.
    if (list && list->empty())
        for (const std::string& name : ListPictureFiles(kind)) {
            auto rec = std::make_unique<TAddinImageRec>();
            rec->Kind = kind;
            rec->Name = name;
            list->push_back(std::move(rec));
        }

    // Only the image manager's grid is filled here. In the topic manager, kinds 1 and 2 only fill
    // their lists, and kind 3 fills the topic grid.
    if (list && (FAddinPage == 1 || FAddinPage == 2)) {
        TStringGrid* grid = gridAddinImages;
        FFillingGrid = true;
        if (!list->empty()) {
            // One data row per picture after the two header rows.
            grid->SetRowCount(int(list->size()) + 2);
            for (size_t r = 0; r < list->size(); ++r)
                grid->SetCells(0, int(r) + 2, (*list)[r]->Name);
        } else {
            // An empty folder still keeps one blank data row under the headers.
            grid->SetRowCount(3);
            ClearGridRow(*grid, 2);
        }
        const QFontMetrics metrics(grid->font());
        // Loads each language's words into its column and sizes the column. A column is never
        // narrower than its caption plus 50 pixels, which leaves room for the flag drawn before
        // the caption. A caption 60 pixels wide gives at least 110.
        for (int c = 1; c < grid->ColCount(); ++c) {
            const std::string sign = grid->Cells(c, 0);
            status->setText(Q(GetLangText("431", "Loading data ...") + " (" + sign + ")"));
            ShowCatalogueWords(c);
            AutoSizeGridCol(*grid, c, nullptr, 1);
            const int header = metrics.horizontalAdvance(Q(grid->Cells(c, 1))) + 50;
            if (grid->ColWidths(c) < header) grid->SetColWidths(c, header);
            QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
        }
        FFillingGrid = false;
        // Like any grid, it has a current cell below its fixed rows and column.
        if (grid->currentRow() < 2 || grid->currentColumn() < 0)
            grid->setCurrentCell(2, std::min(1, grid->ColCount() - 1));
        // An empty folder keeps saying so.
        status->setText(list->empty() ? Q(GetLangText("432", "No images found.")) : QString());
        // The busy cursor becomes the app-start cursor, which the thumbnail chain clears when it
        // ends.
        SetScreenCursor(crAppStart);
    } else if (FAddinPage == 3 && kind == 3) {
        TStringGrid* grid = GridAddinTopic;
        const size_t backgrounds = FBackgroundImages ? FBackgroundImages->size() : 0;
        const size_t figures = FFigureImages ? FFigureImages->size() : 0;
        FFillingGrid = true;
        // Backgrounds come first with a leading "*", then figures, with at least one data row. Two
        // backgrounds a.jpg and b.jpg and one figure c.png fill rows 2 to 4 with "*a.jpg",
        // "*b.jpg" and "c.png", for 5 rows in all.
        grid->SetRowCount(std::max<int>(3, int(backgrounds + figures) + 2));
        ClearGridRow(*grid, 2);
        for (size_t i = 0; i < backgrounds; ++i)
            grid->SetCells(0, int(i) + 2, "*" + (*FBackgroundImages)[i]->Name);
        for (size_t i = 0; i < figures; ++i)
            grid->SetCells(0, int(backgrounds + i) + 2, (*FFigureImages)[i]->Name);
        FFillingGrid = false;
        if (grid->currentRow() < 2 || grid->currentColumn() < 0)
            grid->setCurrentCell(2, std::min(1, grid->ColCount() - 1));
        SetScreenCursor(crAppStart);
    }
    // Kind 3 always reports true. Kinds 1 and 2 report true only when their list holds pictures.
    return kind == 3 || (list && !list->empty());
}

void TFormTale::ShowCatalogueWords(int col) {
    TStringGrid* grid = gridAddinImages;
    const std::string sign = grid->Cells(col, 0);
    TStringList words;
    // Each row's word is looked up by its file name without its extension.
    ReadCatalogueWords(sign, FAddinPage, words);
    // Keeps, per language, the word each file had when read, keyed by the upper-cased full file
    // name. AddinSaveImages passes these along so the save can tell the user's edits apart.
    std::map<std::string, std::string>& loaded = FLoadedWords[sign];
    loaded.clear();
    // The caller's filling flag is restored afterwards, so a call made during a fill leaves it on.
    const bool filling = FFillingGrid;
    FFillingGrid = true;
    for (int r = 2; r < grid->RowCount(); ++r) {
        const std::string name = grid->Cells(0, r);
        const std::string word =
            name.empty() ? std::string() : words.Values(ChangeFileExt(name, ""));
        grid->SetCells(col, r, word);
        if (!name.empty()) loaded[AnsiUpperCase(name)] = word;
    }
    FFillingGrid = filling;
}

bool TFormTale::ReadCatalogueWords(const std::string& sign, uint8_t kind, TStringList& list) {
    // An invalid sign reads no file and yields an empty list.
    if (!IsLanguageSign(sign)) {
        list.Clear();
        return false;
    }
    return ReadCatalogueWordsOf(CatalogueFileOf(sign), kind, list);
}

void TFormTale::FreeAddinImages(uint8_t which) {
    // which is a bit mask: 1 clears the backgrounds, 2 the figures and 3 both. The records and
    // their thumbnails go, but the list objects stay.
    if ((which & 1) && FBackgroundImages) FBackgroundImages->clear();
    if ((which & 2) && FFigureImages) FFigureImages->clear();
}

void TFormTale::gridAddinImagesDrawCell(QPainter& painter, int col, int row, const QRect& rect) {
    TStringGrid* grid = gridAddinImages;
    // Header cells are grey. Only a data cell can show the selection colour.
    const bool fixed = row < 2 || col < 1;
    const bool current = !fixed && row == grid->currentRow() && col == grid->currentColumn();
    painter.fillRect(rect, fixed     ? QColor(0xE0, 0xE0, 0xE0)
                           : current ? grid->palette().highlight().color()
                                     : grid->palette().base().color());
    painter.setPen(current ? grid->palette().highlightedText().color()
                           : grid->palette().text().color());
    auto textAt = [&](int x, int y, const std::string& text) {
        painter.drawText(QRect(x, y, std::max(rect.right() - x, 0), rect.height()),
                         Qt::AlignLeft | Qt::AlignTop, Q(text));
    };
    // Row 0 holds the hidden signs and is not drawn.
    if (row == 0) return;
    if (row == 1) {
        if (col == 0) {
            textAt(rect.left() + 5, rect.top() + 5, grid->Cells(0, 1));
        } else {
            // The flag strip stacks the languages' 36 by 22 flags in list order. Column c uses the
            // flag at y = 22 × (c − 1), so column 3 reads from y 44. A strip too short for that
            // flag leaves it out.
            const int y = 22 * (col - 1);
            if (y + 22 <= FFlagStrip.Height())
                painter.drawImage(QPoint(rect.left() + 2, rect.top() + 2), FFlagStrip.ToImage(),
                                  QRect(0, y, 36, 22));
            textAt(rect.left() + 42, rect.top() + 5, grid->Cells(col, 1));
        }
        return;
    }
    if (col >= 1) {
        textAt(rect.left() + 3, rect.top() + 18, grid->Cells(col, row));
        return;
    }
    // Column 0 shows the row's thumbnail, taken from the list of the manager shown.
    TAddinImageList* list = FAddinPage == 1   ? FBackgroundImages.get()
                            : FAddinPage == 2 ? FFigureImages.get()
                                              : nullptr;
    const TAddinImageRec* rec =
        list && row - 2 < int(list->size()) ? (*list)[size_t(row - 2)].get() : nullptr;
    // A missing or empty thumbnail shows the file name in 7-point text instead.
    if (rec && rec->Thumb && !rec->Thumb->Empty()) {
        const TBitmap32& t = *rec->Thumb;
        painter.drawImage(QPoint((rect.left() + rect.right() + 1 - t.Width()) / 2,
                                 (rect.top() + rect.bottom() + 1 - t.Height()) / 2),
                          t.ToImage());
    } else {
        QFont small = painter.font();
        small.setPointSize(7);
        painter.setFont(small);
        textAt(rect.left() + 2, rect.top() + 1, grid->Cells(0, row));
    }
}

void TFormTale::gridAddinImagesSelectCell(int, int row) {
    ShowImageStatus(row);
}

void TFormTale::gridAddinImagesSetEditText(int col, int row) {
    // Only a real edit in a word cell turns on Save, never a fill.
    if (!FFillingGrid && row >= 2 && col >= 1) btnAddinSaveImages->SetEnabled(true);
}

void TFormTale::gridAddinImagesMouseDown(QMouseEvent* event) {
    // An open editor is committed before the click moves the current cell.
    gridAddinImages->CommitEditor();
    const int row = gridAddinImages->rowAt(int(event->position().y()));
    // A click in a data row never makes the file column current. A click outside any column (-1)
    // also lands in column 1.
    if (row >= 2)
        gridAddinImages->setCurrentCell(
            row, std::max(1, gridAddinImages->columnAt(int(event->position().x()))));
    ShowImageStatus(gridAddinImages->currentRow());
}

void TFormTale::btnAddinNewImageClick(QObject*) {
    const uint8_t kind = FAddinPage;
    // Works only in the background or figure manager, and only after a pending edit is committed.
    if ((kind != 1 && kind != 2) || !gridAddinImages->CommitEditor()) return;
    QFileDialog* dialog = opdFlag.Dialog();
    dialog->setWindowTitle(Q(GetLangText("422e", "Select image")));
    std::string filter = GetLangText("116", "Supported formats");
    // Backgrounds may be bitmaps or JPEGs, while figures may also be PNGs.
    if (kind == 1)
        filter += " (*.bmp;*.jpg;*.jpeg)|*.bmp;*.jpg;*.jpeg|" + GetLangText("116d", "Bitmaps") +
                  " (*.bmp)|*.bmp|" + GetLangText("116e", "Jpeg images") +
                  " (*.jpg;*.jpeg)|*.jpg;*.jpeg";
    else
        filter += " (*.bmp;*.jpg;*.jpeg;*.png)|*.bmp;*.jpg;*.jpeg;*.png|" +
                  GetLangText("116d", "Bitmaps") + " (*.bmp)|*.bmp|" +
                  GetLangText("116e", "Jpeg images") + " (*.jpg;*.jpeg)|*.jpg;*.jpeg|" +
                  GetLangText("116f", "Png images") + " (*.png)|*.png";
    SetPictureFilter(dialog, filter);
    const std::string chosen = ChoosePictureFile(dialog);
    if (chosen.empty()) return;
    // Refuses a target name the catalogue could not hold before any picture is read.
    const std::string target = NewPictureTarget(kind, chosen);
    if (!CatalogueHoldsFileName(ExtractFileName(target))) {
        ShowRefusal(this, ExtractFileName(target));
        return;
    }
    TBitmap32 picture;
    try {
        // A picture that cannot be loaded or fitted gives an error box, and the screen stays.
        LoadEditorPicture(chosen, picture);
        FitNewPicture(picture, kind);
    } catch (const std::exception& e) {
        MsgBox(this, ErrorText(e), GetLangText("101", "Error"), 0x10, 0, LangCharset,
               GetLangText("105", "OK"));
        return;
    }
    // The editor gets the fitted picture with the target path as its hint, and tag 1 is set on the
    // new-image button before the switch to the editor.
    PrepareImageEditor();
    ImgEdit->Bitmap() = std::move(picture);
    ImgEdit->Changed();
    ImgEdit->Hint = target;
    SetTag(btnAddinNewImage, 1);
    ChgPage("IMGEDIT");
}

void TFormTale::btnAddinDelImageClick(QObject*) {
    if (!gridAddinImages->CommitEditor()) return;
    if (!AskDelete(this, "435", "Do you want to delete selected image?")) return;
    TStringGrid* grid = gridAddinImages;
    const int row = grid->currentRow();
    // Needs a data row with a file name.
    if (row < 2 || grid->Cells(0, row).empty()) return;
    TAddinImageList* list = AddinImages(FAddinPage);
    if (list && row - 2 < int(list->size())) {
        const std::string name = (*list)[size_t(row - 2)]->Name;
        const std::string path = KindFolder(FAddinPage) + name;
        // A picture that stays keeps its row, or the next save would drop its words.
        if (IsPlainFileName(name) && !DeleteFile(path)) {
            // errno is taken right away, before the checks below can change it.
            const int error = errno;
            if (FileExists(path) || DirectoryExists(path)) {
                ShowError(this, GetLangText(TLangText("567", "Cannot delete file \"%s\". %s",
                                                      {path, SystemErrorText(error)})));
                return;
            }
        }
        // The record goes from the list only once its file is gone or was never there.
        list->erase(list->begin() + (row - 2));
    }
    FFillingGrid = true;
    // With one data row left (3 rows), the row is cleared rather than deleted, so the grid keeps a
    // data row under its headers.
    if (grid->RowCount() < 4)
        ClearGridRow(*grid, row);
    else
        DeleteGridRow(*grid, row);
    FFillingGrid = false;
    ShowImageStatus(grid->currentRow());
    // Turns Save on so the catalogue is written again without the removed file's row.
    btnAddinSaveImages->SetEnabled(true);
}

void TFormTale::btnAddinShowClick(QObject*) {
    const uint8_t kind = FAddinPage;
    if ((kind != 1 && kind != 2) || !gridAddinImages->CommitEditor()) return;
    const std::string name = gridAddinImages->Cells(0, gridAddinImages->currentRow());
    // A row without a file name, or with a name that is not plain, shows nothing.
    if (name.empty() || !IsPlainFileName(name)) return;
    const std::string path = KindFolder(kind) + name;
    TBitmap32 picture;
    try {
        // Backgrounds load through the general picture loader, and figures load as PNG.
        if (kind == 1)
            LoadPictureFromFile(path, picture);
        else
            LoadPngToBitmap32(path, picture);
    } catch (const std::exception& e) {
        MsgBox(this, ErrorText(e), GetLangText("101", "Error"), 0x10, 0, LangCharset,
               GetLangText("105", "OK"));
        return;
    }
    // The editor shows the stored picture with its path as hint and, unlike a new image, sets no
    // tag.
    PrepareImageEditor();
    ImgEdit->Bitmap() = std::move(picture);
    ImgEdit->Changed();
    ImgEdit->Hint = path;
    ChgPage("IMGEDIT");
}

void TFormTale::btnAddinSaveImagesClick(QObject*) {
    AddinSaveImages();
}

bool TFormTale::AddinSaveImages() {
    const uint8_t kind = FAddinPage;
    // The topic and language managers have no image words to save, which counts as success.
    if (kind != 1 && kind != 2) return true;
    if (!gridAddinImages->CommitEditor()) return false;
    TStringGrid* grid = gridAddinImages;
    // One progress step per language column. With 3 languages the range is 0 to 3, and with none
    // it is 0 to 1.
    PBAddinImages->setRange(0, std::max(1, grid->ColCount() - 1));
    PBAddinImages->setValue(0);
    PBAddinImages->setVisible(true);
    std::string failures;
    for (int c = 1; c < grid->ColCount(); ++c) {
        const std::string sign = grid->Cells(c, 0);
        PBAddinImages->setValue(c);
        // A column whose sign is not a valid language sign is skipped and reported as neither
        // saved nor failed.
        if (!IsLanguageSign(sign)) continue;
        std::vector<TWordRow> rows;
        const auto loaded = FLoadedWords.find(sign);
        for (int r = 2; r < grid->RowCount(); ++r) {
            // Each row carries its file name and current word. When the file's word was read at
            // load, it also carries that word, so the save can tell which rows the user changed.
            TWordRow row{grid->Cells(0, r), grid->Cells(c, r)};
            if (loaded != FLoadedWords.end()) {
                const auto word = loaded->second.find(AnsiUpperCase(row.Name));
                row.Loaded = word != loaded->second.end();
                if (row.Loaded) row.LoadedWord = word->second;
            }
            rows.push_back(std::move(row));
        }
        try {
            SaveCatalogueWords(CatalogueFileOf(sign), kind, rows);
            // What the catalogue now holds, other windows' changes with the user's.
            ShowCatalogueWords(c);
        } catch (const std::exception& e) {
            // A failure is collected and the other languages are still saved. Each reason starts
            // on its own line.
            failures += std::string("\r") + ErrorText(e);
        }
    }
    PBAddinImages->setVisible(false);
    // What could not be written stays to be saved again.
    btnAddinSaveImages->SetEnabled(!failures.empty());
    if (failures.empty()) return true;
    ShowError(this, GetLangText("117b", "File write failure:") + failures);
    // false keeps the manager shown when the save was part of a switch.
    return false;
}

// ---- Topic manager --------------------------------------------------------------------------

// Space works as a double click on the grid.
void TFormTale::GridAddinTopicKeyDown(int& Key, TShiftState) {
    // Setting Key to 0 stops the grid from also handling the space.
    if (Key != Qt::Key_Space) return;
    Key = 0;
    GridAddinTopicDblClick(GridAddinTopic);
}

void TFormTale::btnAddinTopicClick(QObject*) {
    if (!AddinSwitchSave()) {
        KeepManagerButton(*this);
        return;
    }
    // Row 0 is hidden and row 1 is 20 pixels high for the topic names.
    GridAddinTopic->SetRowHeights(0, 0);
    GridAddinTopic->SetRowHeights(1, 20);
    GridAddinTopic->SetCells(0, 1, GetLangText("411", "File"));
    coAddinTopic->clear();
    for (int i = 0; i < lbAddinLanguages->count(); ++i)
        AddComboItem(coAddinTopic, ItemText(lbAddinLanguages, i));
    // FAddinPage must be 3 before loading. Kinds 1 and 2 then only fill the lists, and kind 3
    // builds the file column from both lists.
    FAddinPage = 3;
    LoadAddinImages(1);
    LoadAddinImages(2);
    LoadAddinImages(3);
    // Preselects the interface language, found by its sign without regard to case. With no match,
    // nothing is selected and no topics are loaded.
    coAddinTopic->setCurrentIndex(-1);
    for (int i = 0; i < coAddinTopic->count(); ++i)
        if (SameText(LanguageItemSign(ComboItem(coAddinTopic, i)), LanguageCode)) {
            coAddinTopic->setCurrentIndex(i);
            break;
        }
    nbAddin->SetActivePage("TOPIC");
    FormResize();
    // Loads the topics of the preselected language.
    coAddinTopicClick(coAddinTopic);
    // The chain runs through the backgrounds and then the figures; without backgrounds it
    // starts at the figures, or it would end before them.
    const bool backgrounds = FBackgroundImages && !FBackgroundImages->empty();
    const bool figures = FFigureImages && !FFigureImages->empty();
    if (backgrounds || figures)
        PostCommand(CMD_MAKE_THUMBNAIL | ((backgrounds ? 1u : 2u) << 8), 2);
    else
        SetScreenCursor(0);
}

void TFormTale::coAddinTopicClick(QObject*) {
    // The tooltip holds the sign of the language whose topics are shown, set by LoadTopicGrid.
    if (btnAddinSaveTopic->Enabled() && !IsLanguageSign(QToCp(coAddinTopic->toolTip()))) {
        // Topics made while no language was shown go to the language chosen now.
        if (!coAddinTopic->view()->isVisible() && coAddinTopic->currentIndex() >= 0)
            coAddinTopic->setToolTip(
                Q(LanguageItemSign(ComboItem(coAddinTopic, coAddinTopic->currentIndex()))));
        return;
    }
    // Unsaved topics are saved before another language's topics replace them.
    if (btnAddinSaveTopic->Enabled() && !AddinSaveTopics()) {
        // The topics shown stay, with the language they belong to.
        const std::string shown = QToCp(coAddinTopic->toolTip());
        for (int i = 0; i < coAddinTopic->count(); ++i)
            if (LanguageItemSign(ComboItem(coAddinTopic, i)) == shown)
                coAddinTopic->setCurrentIndex(i);
        return;
    }
    // While the popup is open, nothing loads until a language is finally chosen.
    if (coAddinTopic->view()->isVisible() || coAddinTopic->currentIndex() < 0) return;
    LoadTopicGrid(LanguageItemSign(ComboItem(coAddinTopic, coAddinTopic->currentIndex())));
}

void TFormTale::LoadTopicGrid(const std::string& sign) {
    // An invalid sign gives no catalogue and no topic columns.
    const std::string catalogue = IsLanguageSign(sign) ? CatalogueFileOf(sign) : std::string();
    const std::vector<std::string> topics =
        catalogue.empty() ? std::vector<std::string>() : CatalogueTopics(catalogue);
    TStringGrid* grid = GridAddinTopic;
    FFillingGrid = true;
    // One column per topic after the file column.
    grid->SetColCount(int(topics.size()) + 1);
    TIniFile ini(catalogue);
    // Keeps, per upper-cased topic name, the file column's text of each member at load.
    // AddinSaveTopics hands these to SaveTopics.
    FLoadedTopics.clear();
    for (size_t t = 0; t < topics.size(); ++t) {
        const int col = int(t) + 1;
        grid->SetCells(col, 1, AnsiLowerCase(topics[t]));
        TStringList lines;
        ini.ReadSectionValues(topics[t], lines);
        std::vector<std::string>& loaded = FLoadedTopics[AnsiUpperCase(topics[t])];
        for (int r = 2; r < grid->RowCount(); ++r) {
            // The name comes from the file column as shown, so a background keeps its leading "*"
            // and only the extension is cut.
            const std::string name = ChangeFileExt(grid->Cells(0, r), "");
            const bool member = !name.empty() && TopicHasFile(lines, name);
            grid->SetCells(col, r, member ? "*" : "");
            if (member) loaded.push_back(grid->Cells(0, r));
        }
        AutoSizeGridCol(*grid, col, nullptr, 1);
        QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
    }
    FFillingGrid = false;
    // Records which language the shown topics belong to, and starts with no deleted topics for it.
    coAddinTopic->setToolTip(Q(sign));
    FDeletedTopics.clear();
}

void TFormTale::coAddinTopicDrawItem(QPainter& painter, int index, bool selected,
                                     const QRect& rect) {
    painter.setFont(lbLanguages->font());
    painter.fillRect(rect, coAddinTopic->palette().base().color());
    // The chosen entry is outlined in img's colour, not filled.
    if (selected) {
        painter.setPen(img->Color());
        painter.setBrush(Qt::NoBrush);
        painter.drawRect(rect.adjusted(0, 0, -1, -1));
    }
    // Entry i uses the flag at y = 22 × i in the strip, centred in the entry's height. Entry 2
    // reads from y 44.
    const int y = 22 * index;
    if (index >= 0 && y + 22 <= FFlagStrip.Height())
        painter.drawImage(QPoint(rect.left() + 2, (rect.top() + rect.bottom() + 1 - 22) / 2),
                          FFlagStrip.ToImage(), QRect(0, y, 36, 22));
    const std::string item = ComboItem(coAddinTopic, index);
    const std::string sign = LanguageItemSign(item);
    // Shows the language name without its "=sign" tail, 47 pixels in, past the flag.
    const QString name = Q(item.substr(0, item.size() - std::min(item.size(), sign.size() + 1)));
    const int h = painter.fontMetrics().height();
    painter.setPen(coAddinTopic->palette().text().color());
    painter.drawText(QRect(rect.left() + 47, (rect.top() + rect.bottom() + 1 - h) / 2 - 2,
                           std::max(rect.width() - 47, 0), h),
                     Qt::AlignLeft | Qt::AlignTop, name);
}

void TFormTale::btnAddinNewTopicClick(QObject*) {
    std::string name;
    // The name is checked trimmed against what the catalogue can hold. A refused name is offered
    // again.
    if (!InputHeldName(this, GetLangText("442a", "Define topic"),
                       GetLangText("442b", "Enter topic name"), name,
                       [](const std::string& n) { return CatalogueHoldsTopic(Trim(n)); }))
        return;
    FFillingGrid = true;
    // The new topic becomes column 1, and its first data cell becomes current. It is not written
    // until Save.
    InsertGridCol(*GridAddinTopic, 1, true);
    GridAddinTopic->SetCells(1, 1, name);
    FFillingGrid = false;
    GridAddinTopic->setCurrentCell(2, 1);
    btnAddinSaveTopic->SetEnabled(true);
}

void TFormTale::btnAddinDelTopicClick(QObject*) {
    // Asks before checking the column. With no topic column current, the answer changes nothing.
    if (!AskDelete(this, "443", "Do you want to delete selected topic?")) return;
    const int col = GridAddinTopic->currentColumn();
    if (col < 1) return;
    // The name is remembered so the save can remove the topic from the catalogue.
    FDeletedTopics.push_back(GridAddinTopic->Cells(col, 1));
    FFillingGrid = true;
    DeleteGridCol(*GridAddinTopic, col);
    FFillingGrid = false;
    btnAddinSaveTopic->SetEnabled(true);
}

void TFormTale::btnAddinSaveTopicClick(QObject*) {
    AddinSaveTopics();
}

bool TFormTale::AddinSaveTopics() {
    TStringGrid* grid = GridAddinTopic;
    // One progress step per topic column, at least 1.
    PBAddinTopic->setRange(0, std::max(1, grid->ColCount() - 1));
    PBAddinTopic->setValue(0);
    PBAddinTopic->setVisible(true);
    const std::string sign = QToCp(coAddinTopic->toolTip());
    if (!IsLanguageSign(sign)) {
        // The topics belong to no catalogue: the work stays until a language is chosen.
        PBAddinTopic->setVisible(false);
        ShowError(this, GetLangText("443a", "No language is chosen, so the topics cannot be "
                                            "saved.|Choose a language in the list above the "
                                            "topics, then save them."));
        return false;
    }
    std::string failure;
    bool elsewhere = false;
    std::vector<TTopicColumn> columns;
    std::vector<std::string> rows;
    for (int r = 2; r < grid->RowCount(); ++r)
        rows.push_back(grid->Cells(0, r));
    for (int t = 1; t < grid->ColCount(); ++t) {
        // A topic's members are the file-column texts of the rows whose cell is marked.
        TTopicColumn column{grid->Cells(t, 1), {}};
        for (int r = 2; r < grid->RowCount(); ++r)
            if (!grid->Cells(t, r).empty()) column.Members.push_back(grid->Cells(0, r));
        // A topic read at load also carries its members from then, so the save can tell the user's
        // changes apart.
        if (const auto it = FLoadedTopics.find(AnsiUpperCase(column.Name));
            it != FLoadedTopics.end()) {
            column.Loaded = true;
            column.LoadedMembers = it->second;
        }
        columns.push_back(std::move(column));
        PBAddinTopic->setValue(t);
    }
    try {
        // SaveTopics reports whether it found changes made elsewhere.
        elsewhere = SaveTopics(CatalogueFileOf(sign), FDeletedTopics, columns, rows);
    } catch (const std::exception& e) {
        failure = ErrorText(e);
    }
    PBAddinTopic->setVisible(false);
    if (!failure.empty()) {
        // Nothing was written: the deleted topics and the Save button stay for another try.
        ShowError(this, GetLangText("117b", "File write failure:") + "\r" + failure);
        return false;
    }
    FDeletedTopics.clear();
    btnAddinSaveTopic->SetEnabled(false);
    // The catalogue held changes made in another window, which the save kept: the grid shows
    // the topics as they now are.
    if (elsewhere)
        LoadTopicGrid(sign);
    else
        for (const TTopicColumn& column : columns)
            FLoadedTopics[AnsiUpperCase(column.Name)] = column.Members;
    return true;
}

void TFormTale::GridAddinTopicDrawCell(QPainter& painter, int col, int row, const QRect& rect) {
    TStringGrid* grid = GridAddinTopic;
    const bool fixed = row < 2 || col < 1;
    const bool current = !fixed && row == grid->currentRow() && col == grid->currentColumn();
    painter.fillRect(rect, fixed     ? grid->palette().button().color()
                           : current ? grid->palette().highlight().color()
                                     : grid->palette().base().color());
    painter.setPen(current ? grid->palette().highlightedText().color()
                           : grid->palette().text().color());
    QFont font = painter.font();
    // Draws text centred across the cell at the given point size, from the given top.
    auto centred = [&](int points, int top, const std::string& text) {
        font.setPointSize(points);
        painter.setFont(font);
        painter.drawText(QRect(rect.left(), top, rect.width(), rect.bottom() - top + 1),
                         Qt::AlignHCenter | Qt::AlignTop, Q(text));
    };
    if (row == 0) return;
    if (row == 1) {
        centred(9, rect.top() + 2, grid->Cells(col, 1));
        return;
    }
    if (col >= 1) {
        centred(14, rect.top() + 18, grid->Cells(col, row));
        return;
    }
    // Row r shows picture r − 2 of the backgrounds, and after them the figures. With 2
    // backgrounds, row 4 is index 2 and shows figure 0.
    const size_t backgrounds = FBackgroundImages ? FBackgroundImages->size() : 0;
    const size_t index = size_t(row - 2);
    const TAddinImageRec* rec = nullptr;
    if (index < backgrounds)
        rec = (*FBackgroundImages)[index].get();
    else if (FFigureImages && index - backgrounds < FFigureImages->size())
        rec = (*FFigureImages)[index - backgrounds].get();
    if (rec && rec->Thumb && !rec->Thumb->Empty()) {
        const TBitmap32& t = *rec->Thumb;
        painter.drawImage(QPoint((rect.left() + rect.right() + 1 - t.Width()) / 2,
                                 (rect.top() + rect.bottom() + 1 - t.Height()) / 2),
                          t.ToImage());
    } else {
        font.setPointSize(7);
        painter.setFont(font);
        painter.drawText(QRect(rect.left() + 2, rect.top() + 1, rect.width(), rect.height()),
                         Qt::AlignLeft | Qt::AlignTop, Q(grid->Cells(0, row)));
    }
}

void TFormTale::GridAddinTopicSelectCell(int, int row) {
    std::string name = GridAddinTopic->Cells(0, row);
    // The background mark "*" is left out of the status line.
    if (!name.empty() && name[0] == '*') name.erase(0, 1);
    lblAddinTopicStu->setText(Q(GetLangText("411", "File") + ": " + name));
}

void TFormTale::GridAddinTopicMouseDown(QMouseEvent* event) {
    const int row = GridAddinTopic->rowAt(int(event->position().y()));
    const int col = GridAddinTopic->columnAt(int(event->position().x()));
    // Only a data cell can become current. A click elsewhere just reports the cell already
    // current.
    if (row >= 2 && col >= 1) GridAddinTopic->setCurrentCell(row, col);
    GridAddinTopicSelectCell(GridAddinTopic->currentColumn(), GridAddinTopic->currentRow());
}

void TFormTale::GridAddinTopicDblClick(QObject*) {
    const int row = GridAddinTopic->currentRow();
    const int col = GridAddinTopic->currentColumn();
    if (row < 2 || col < 1) return;
    std::string name = GridAddinTopic->Cells(0, row);
    if (!name.empty() && name[0] == '*') name.erase(0, 1);
    // Marking a file needs a name the catalogue can hold. Unmarking is always allowed.
    if (GridAddinTopic->Cells(col, row).empty() && !CatalogueHoldsFileName(name)) {
        ShowRefusal(this, name);
        return;
    }
    // Toggles between "*" and an empty cell.
    GridAddinTopic->SetCells(col, row, GridAddinTopic->Cells(col, row).empty() ? "*" : "");
    btnAddinSaveTopic->SetEnabled(true);
}

// ---- Thumbnail chain ------------------------------------------------------------------------

void TFormTale::MakeThumbnailStep(int kind, int row) {
    auto listOf = [this](int k) -> TAddinImageList* {
        return k == 1 ? FBackgroundImages.get() : k == 2 ? FFigureImages.get() : nullptr;
    };
    // The chain reports on the status line of the manager shown. finish clears that line and the
    // busy cursor.
    QLabel* status = FAddinPage == 3 ? lblAddinTopicStu : lblAddinImagesStu;
    auto finish = [&] {
        status->clear();
        SetScreenCursor(0);
    };
    try {
        TAddinImageList* list = listOf(kind);
        if (!list) return;
        const int index = row - 2;
        // A row past the list's end ends the chain.
        if (index < 0 || index >= int(list->size())) {
            finish();
            return;
        }
        TAddinImageRec* rec = (*list)[size_t(index)].get();
        if (!rec->Thumb) {
            const std::string folder = kind == 1 ? BackgroundFolder : FigureFolder;
            // The cache sits in a "thumb/" folder next to the pictures. "tree.png" among the
            // figures uses FigureFolder + "thumb/tree.bmp".
            const std::string cache = folder + "thumb/" + ChangeFileExt(rec->Name, ".bmp");
            bool done = false;
            if (FileExists(cache)) {
                auto thumb = std::make_unique<TBitmap32>();
                // A cached thumbnail that cannot be read is made again from the picture.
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
                // The record is looked up again, because the list may have changed while events
                // ran. The step ends if the record was replaced or already has a thumbnail.
                list = listOf(kind);
                if (!list || index >= int(list->size()) || (*list)[size_t(index)].get() != rec ||
                    rec->Thumb)
                    return;
                // An empty thumbnail is set before loading, so a picture that cannot be read is
                // not tried again and the grid shows its name.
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
                // A picture that cannot be read keeps its empty thumbnail; the chain goes on.
                if (!picture.Empty()) {
                    // The thumbnail is kept in memory even when the cache file cannot be written.
                    const TBitmap32 thumb = ManagerThumbnail(picture);
                    *rec->Thumb = thumb;
                    try {
                        ForceDirectories(folder + "thumb/");
                        SaveBmp24ToFile(thumb, cache);
                    } catch (const std::exception&) {
                    }
                }
            }
        }

        TStringGrid* grid = FAddinPage == 3 ? GridAddinTopic : gridAddinImages;
        // Repaints only when the row is in view or just below it. A negative bottom means the rows
        // end above the viewport's lower edge.
        const int top = grid->rowAt(0);
        const int bottom = grid->rowAt(grid->viewport()->height() - 1);
        if (top >= 0 && row >= top && (bottom < 0 || row <= bottom + 1)) grid->UpdateCells();

        // The next step is posted, or the chain ends here.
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
        // Stops after the last background. With 3 backgrounds, row 4 is index 2 and ends the
        // chain.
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
