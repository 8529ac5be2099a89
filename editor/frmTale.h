// The editor's main window: the start, work, options and content screens in one notebook, the
// tale bound to its canvas, the window commands and the keys that work on every screen.
#pragma once

#include "Bitmap32.h"
#include "Files.h"
#include "Image32.h"
#include "ImgView32.h"
#include "Startup.h"
#include "StringList.h"

#include <QEvent>
#include <QElapsedTimer>
#include <QPointer>
#include <QRect>
#include <QString>
#include <QStackedWidget>
#include <QStyledItemDelegate>
#include <QTimer>
#include <QWidget>

#include <array>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

class QCheckBox;
class QComboBox;
class QFileDialog;
class QFrame;
class QLabel;
class QLineEdit;
class QListWidget;
class QPainter;
class QPlainTextEdit;
class QPrinter;
class QMouseEvent;
class QProgressBar;
class QPushButton;
class QSlider;
class QStyleOptionViewItem;
class TFormOpen;
class TPngSButton;
class TStringGrid;
class TxTale;
struct TPageRec;

// ---- Globals of the main window's unit ------------------------------------------------------

extern int LangCharset;              // character set number of the UI language
extern std::string StartLanguage;    // the start-up language of the settings file
extern std::string CurrentTopicItem; // the word-list item of the saved working state
extern bool CanRecord;               // recording possible and allowed (frmSound)

// The screen-wide cursor by the cursor table's number; 0 is the default.
void SetScreenCursor(int number);

// The window's Tag, or that of any control: 0 until set.
int TagOf(const QObject* control);
void SetTag(QObject* control, int tag);

// ---- Small controls of the form -------------------------------------------------------------

// A notebook: pages found by name, one shown at a time.
// A file dialog made when it is first shown: making one costs more than the rest of the
// window's start, and most runs never show it. Its texts and folder wait until then.
class TFileDialogOnDemand {
  public:
    void SetMaker(std::function<QFileDialog*()> make) { FMake = std::move(make); }
    void SetTexts(const QString& title, const QString& filter, const QString& folder);
    QFileDialog* Dialog();

  private:
    std::function<QFileDialog*()> FMake;
    QFileDialog* FDialog = nullptr; // owned by its parent window
    bool FTexts = false;
    QString FTitle, FFilter, FFolder;
};

class TNotebook : public QStackedWidget {
    Q_OBJECT
  public:
    explicit TNotebook(QWidget* parent = nullptr) : QStackedWidget(parent) {}
    QWidget* AddPage(const std::string& name);
    QWidget* Page(const std::string& name) const;
    std::string ActivePage() const;
    // An unknown name changes nothing.
    void SetActivePage(const std::string& name);

  private:
    std::vector<std::string> FNames;
};

// A plain panel with its own colour and a resize notice.
class TPanel : public QWidget {
    Q_OBJECT
  public:
    explicit TPanel(QWidget* parent = nullptr);
    void SetColor(const QColor& color);
    QColor Color() const;
    std::function<void()> OnResize;

  protected:
    void resizeEvent(QResizeEvent* event) override;
};

// A control that paints through its owner's handler; Tag 0 means "compose again".
class TPaintBox : public QWidget {
    Q_OBJECT
  public:
    explicit TPaintBox(QWidget* parent = nullptr) : QWidget(parent) {}
    int Tag = 0;
    std::function<void(QPainter&)> OnPaint;
    std::function<void(QMouseEvent*)> OnMouseDown, OnMouseMove, OnMouseUp;

  protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
};

// A picture control. With AutoSize it takes the picture's size; with Stretch the picture fills
// the control; otherwise it is drawn at the top left.
class TPictureBox : public QWidget {
    Q_OBJECT
  public:
    explicit TPictureBox(QWidget* parent = nullptr) : QWidget(parent) {}
    const TBitmap32& Picture() const { return FPicture; }
    // The picture as it is drawn; null while there is none.
    const QImage& Image() const { return FImage; }
    void SetPicture(const TBitmap32& picture);
    bool AutoSize = true;
    bool Stretch = false;
    std::function<void(QMouseEvent*)> OnMouseDown;

  protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;

  private:
    TBitmap32 FPicture;
    QImage FImage;
};

// A filled rectangle behind the controls of a page; it follows its parent's size.
class TShape : public QWidget {
    Q_OBJECT
  public:
    explicit TShape(QWidget* parent);
    void SetBrushColor(const QColor& color);
    QColor BrushColor() const { return FBrush; }

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

  private:
    QColor FBrush{Qt::white};
};

// The bar between the canvas and the page text: dragging it changes the height of the
// control below it.
class TSplitter : public QWidget {
    Q_OBJECT
  public:
    explicit TSplitter(QWidget* parent = nullptr);
    QWidget* Below = nullptr;
    int MinSize = 30;

  protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

  private:
    int FDownY = -1;
    int FStartHeight = 0;
};

// The painting of an owner-drawn list or combo box: fixed item height, items drawn by the
// handler (the platform's look while none is set).
class TOwnerDrawDelegate : public QStyledItemDelegate {
    Q_OBJECT
  public:
    TOwnerDrawDelegate(int itemHeight, QObject* parent);
    int ItemHeight;
    std::function<void(QPainter& painter, int index, bool selected, const QRect& rect)> OnDrawItem;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override;
};

// A picture of the content managers' lists (background or figure).
struct TAddinImageRec {
    uint8_t Kind = 0;                 // 1 background, 2 figure
    std::string Name;                 // file name with extension, whole however long
    std::unique_ptr<TBitmap32> Thumb; // none until made; empty when making it failed
};
using TAddinImageList = std::vector<std::unique_ptr<TAddinImageRec>>;

// ---- Window commands ------------------------------------------------------------------------

// 201 to 204, the hand-over's, are the start-up's (Startup.h).
// The player reads the tale attached to its own program file.
constexpr unsigned CMD_READ_ATTACHED_TALE = 205;
constexpr unsigned CMD_FOCUS_CONTROL = 206;
constexpr unsigned CMD_NEW_TALE = 207;
constexpr unsigned CMD_MAKE_THUMBNAIL = 208;
constexpr unsigned CMD_RESUME = 253;
constexpr unsigned CMD_RESTORE_SELECTION = 254;
constexpr unsigned CMD_SAVE_AND_CLOSE = 255;

// ---- The main window ------------------------------------------------------------------------

// The handlers that one screen calls on another are virtual, so that a test can watch them.
class TFormTale : public QWidget {
    Q_OBJECT
  public:
    explicit TFormTale(QWidget* parent = nullptr);
    ~TFormTale() override;

    // The window's Tag: 2 once the work screen was shown.
    int FormTag = 0;

    // ---- Notebook and screens ----
    TNotebook* nb = nullptr;
    QWidget* pageStart = nullptr;
    QWidget* pageWork = nullptr;
    QWidget* pageConfig = nullptr;
    QWidget* pageAddin = nullptr;

    // ---- START: start picture, languages, footer buttons ----
    TPaintBox* pbStart = nullptr;
    TPictureBox* imgHeader = nullptr; // hidden skin pictures
    TPictureBox* imgSplash = nullptr;
    TPictureBox* imgFooter = nullptr;
    TPictureBox* ImgHeaderText = nullptr;
    TPictureBox* ImgFooterText = nullptr;
    QListWidget* lbLanguages = nullptr;
    QCheckBox* cbAdvanced = nullptr;
    TPngSButton* btnNext = nullptr;
    TPngSButton* btnGoConfig = nullptr;
    TPngSButton* btnGoAddin = nullptr;

    // ---- WORK: left panel (tale commands and the word list) ----
    TPanel* PanelLeft = nullptr;
    TPngSButton* btnNewTale = nullptr;
    TPngSButton* btnOpen = nullptr;
    TPngSButton* btnSave = nullptr;
    TPngSButton* btnWordList = nullptr;
    TPngSButton* btnMonoPrint = nullptr;
    TPngSButton* btnColorPrint = nullptr;
    TPngSButton* btnBack = nullptr;
    TPngSButton* btnDelPage = nullptr;
    TPngSButton* btnNewPage = nullptr;
    QComboBox* coGroups = nullptr;
    QLineEdit* eWord = nullptr;
    QListWidget* List = nullptr;
    TPictureBox* ImgNoList = nullptr;

    // ---- WORK: right panel (tools), in layout order in FRightButtons ----
    TPanel* PanelRight = nullptr;
    TPngSButton* btnPoint = nullptr;
    TPngSButton* btnToFront = nullptr;
    TPngSButton* btnToBack = nullptr;
    TPngSButton* btnZoomIn = nullptr;
    TPngSButton* btnZoomOut = nullptr;
    TPngSButton* btnMirror = nullptr;
    TPngSButton* btnFlip = nullptr;
    TPngSButton* btnRotate = nullptr;
    TPngSButton* btnErase = nullptr;
    TPngSButton* btnRecord = nullptr;
    TPngSButton* btnHelp = nullptr;
    TPngSButton* btnWeb = nullptr;

    // ---- WORK: middle (canvas, page text, page strip) ----
    TPanel* PanelMiddle = nullptr;
    TPanel* Panel5 = nullptr;
    TImage32* img = nullptr;
    TSplitter* Splitter1 = nullptr;
    TPanel* PanelMemo = nullptr;
    QPlainTextEdit* Memo = nullptr;
    TPictureBox* ImgSoundPlace = nullptr;
    TPictureBox* ImgSpeaker = nullptr;
    TPanel* PanelPages = nullptr;
    TPngSButton* btnPrevPage = nullptr; // Tag -1
    TPaintBox* pbPages = nullptr;
    TPngSButton* btnNextPage = nullptr; // Tag 1

    // ---- CONFIG: options (working folders, rights, start-up language and topic) ----
    TPanel* panelOptions = nullptr;
    TShape* shOptions = nullptr;
    QFrame* bevelConfigHeader = nullptr;
    QLabel* lblConfigTitle = nullptr;
    TPngSButton* btnConfigBack = nullptr;
    QLabel* lblOptionsPath = nullptr;
    QLabel* lblOptionsBkPath = nullptr;
    QLabel* lblOptionsFigPath = nullptr;
    QLabel* lblOptionsSndPath = nullptr;
    QLabel* lblOptionsTalePath = nullptr;
    QLineEdit* eOptionsBkPath = nullptr;
    QLineEdit* eOptionsFigPath = nullptr;
    QLineEdit* eOptionsSndPath = nullptr;
    QLineEdit* eOptionsTalePath = nullptr;
    QPushButton* btnOptionsBkPath = nullptr; // Tag 1 .. 4
    QPushButton* btnOptionsFigPath = nullptr;
    QPushButton* btnOptionsSndPath = nullptr;
    QPushButton* btnOptionsTalePath = nullptr;
    QFrame* bevelConfigPath = nullptr;
    QLabel* lblOptionsRights = nullptr;
    QFrame* bevelSep = nullptr;
    QCheckBox* cbOptionsLngMenu = nullptr; // left column
    QCheckBox* cbOptionsTopic = nullptr;
    QCheckBox* cbOptionsWordList = nullptr;
    QCheckBox* cbOptionsWEB = nullptr;
    QCheckBox* cbOptionsPrint = nullptr;
    QCheckBox* cbOptionsSound = nullptr; // right column
    QCheckBox* cbOptionsRecord = nullptr;
    QCheckBox* cbOptionsAutoplay = nullptr;
    QCheckBox* cbOptionsShowAdv = nullptr;
    QCheckBox* cbOptionsAdv = nullptr;
    QFrame* bevelConfigRights = nullptr;
    QLabel* lblStartup = nullptr;
    QLabel* lblStartupLng = nullptr;
    QComboBox* coStartupLng = nullptr;
    QLabel* lblStartupTopic = nullptr;
    QComboBox* coStartupTopic = nullptr;
    TPngSButton* btnStoreOptions = nullptr;

    // ---- ADDIN: header and the managers' notebook ----
    TPanel* panelAddinHead = nullptr;
    QLabel* lblAddinTitle = nullptr;
    TPngSButton* btnAddinBack = nullptr;
    TPngSButton* btnAddinLang = nullptr;
    TPngSButton* btnAddinBck = nullptr;
    TPngSButton* btnAddinFig = nullptr;
    TPngSButton* btnAddinTopic = nullptr;
    TNotebook* nbAddin = nullptr; // "LANGUAGE", "IMAGE", "TOPIC", "IMGEDIT"
    // language manager
    TShape* shAddinLang = nullptr;
    QLabel* lblAddinLanguages = nullptr;
    QListWidget* lbAddinLanguages = nullptr;
    TPngSButton* btnAddinNewLanguage = nullptr;
    TPngSButton* btnAddinDelLanguage = nullptr;
    TPngSButton* btnAddinSetFlag = nullptr;
    // figure and background managers
    TShape* shAddinImage = nullptr;
    QLabel* lblAddinImages = nullptr;
    QLabel* lblAddinImagesStu = nullptr;
    QProgressBar* PBAddinImages = nullptr;
    TStringGrid* gridAddinImages = nullptr;
    TPngSButton* btnAddinNewImage = nullptr; // Tag: the new-picture flag
    TPngSButton* btnAddinDelImage = nullptr;
    TPngSButton* btnAddinShow = nullptr;
    TPngSButton* btnAddinSaveImages = nullptr;
    // topic manager
    TShape* shAddinTopic = nullptr;
    QLabel* lblAddinTopic = nullptr;
    QLabel* lblAddinTopicStu = nullptr;
    QProgressBar* PBAddinTopic = nullptr;
    QComboBox* coAddinTopic = nullptr;
    TStringGrid* GridAddinTopic = nullptr;
    TPngSButton* btnAddinNewTopic = nullptr;
    TPngSButton* btnAddinDelTopic = nullptr;
    TPngSButton* btnAddinSaveTopic = nullptr;
    // figure image editor
    TPanel* panelImgEditLeft = nullptr;
    TPngSButton* btnHand = nullptr;
    TPngSButton* btnFill = nullptr;
    TPngSButton* btnPen = nullptr;
    TPngSButton* btnBrush = nullptr;
    TPngSButton* btnClearAll = nullptr;
    TNotebook* nbIMGTool = nullptr; // "Pen", "Brush", "None"
    TImage32* imgPen = nullptr;
    TGaugeBar* gPen = nullptr;
    TImage32* imgBrush = nullptr;
    TGaugeBar* gBrush = nullptr;
    TPanel* panelImgEditRight = nullptr;
    TPngSButton* btnImgEditOK = nullptr;
    TPngSButton* btnImgEditNo = nullptr;
    TPanel* panelImgEditClient = nullptr;
    // The scrolling picture view of the image editor; its hint holds the path OK saves to.
    TImgView32* ImgEdit = nullptr;
    TPictureBox* ImageHand = nullptr; // the drawn cursors
    TPictureBox* ImagePen = nullptr;
    TPictureBox* ImageBrush = nullptr;
    TPanel* panelImgEditFoot = nullptr;
    QLabel* lblImgEditCoord = nullptr;
    TGaugeBar* gZoom = nullptr;
    TPngSButton* btnActualView = nullptr;
    TPngSButton* btnFitToWindow = nullptr;

    // ---- Timers and dialogs ----
    QTimer* Timer1 = nullptr; // 250 ms
    QTimer* Timer2 = nullptr; // 50 ms
    TFileDialogOnDemand OPD;
    TFileDialogOnDemand SPD;
    TFileDialogOnDemand opdFlag;

    // ---- Fields: creation, layout, closing ----
    std::string FUserName;
    std::array<TPngSButton*, 12> FRightButtons{};
    std::unique_ptr<TBitmap32> FStartBitmap;
    QImage FStartImage; // FStartBitmap as drawn, premultiplied once rather than at every paint
    TStringList FTopicItems;
    bool FTaleModified = false;
    TBitmap32 FFlagStrip;
    std::string FWebToolPath;
    std::unique_ptr<TAddinImageList> FFigureImages;
    std::unique_ptr<TAddinImageList> FBackgroundImages;

    // ---- Fields: keyboard ----
    TShiftState FKeyModes = 0;

    // ---- Fields: page strip, navigation and sounds ----
    int FStripMargin = 3;
    int FSlotWidth = 62;
    int FStripOffset = 0;
    uint8_t FDragMode = 0;
    int FDragStartOffset = 0;
    QPoint FDownPoint;
    QPoint FDragPoint;
    int FDragSlotX = 0;
    int FDragPage = 0;
    int FDropTarget = -2;
    int FStripRefreshTicks = 0;
    int FThumbTicks = 0;
    std::string FPendingSound;
    uint32_t FNextPageTick = 0;
    uint8_t FLastPlayerMode = 1;
    uint8_t FPlayerMode = 0;
    // The page record the canvas and the page text show, which GoToPage stores before it shows
    // another; none once that page is deleted or the tale is cleared or read.
    const TPageRec* FShownPage = nullptr;

    // ---- Fields: rights ----
    bool FSoundAllowed = false;

    // ---- Fields: content screen and image editor ----
    uint8_t FAddinPage = 0;
    uint8_t FEditorTool = 0;
    TBitmap32 FBrush;
    QPoint FMousePos;
    QPoint FDownPos;
    bool FMouseInView = false;
    std::vector<std::string> FDeletedTopics; // topics deleted in the grid since loading
    // The members of each topic as the topic grid read them, by the topic's name in upper
    // case: the save applies the user's change to what the catalogue holds by then.
    std::map<std::string, std::vector<std::string>> FLoadedTopics;
    // The words of the figure or background grid as they were read, by language sign and by
    // the picture's name in upper case.
    std::map<std::string, std::map<std::string, std::string>> FLoadedWords;
    // The options as the options screen read them from the settings file, by key in upper
    // case.
    std::map<std::string, std::string> FLoadedOptions;
    bool FFillingGrid = false;               // cells changed by code, not by the user

    // ---- Creation, layout, activation and closing ----
    // The screens the start screen does not show (work, options, content with the image
    // editor) are made after the window's first paint, or by whatever needs them first; this
    // makes them now when they are not yet there, with every change the window has made to
    // them meanwhile.
    void EnsureScreens();
    bool ScreensBuilt() const { return FScreensBuilt; }
    // A handed-over tale waits for the user to close a box or leave a screen.
    bool TaleOpenDeferred() const;
    void FormCreate();
    void FormDestroy();
    bool FormCloseQuery();
    // Before closing with handed-over tales still waiting: the user is told which, and asked
    // whether to open them (the close is then given up and they open) or to close without
    // them. 0 none waits, 1 close without them, 2 the close is given up.
    int AskWaitingTales();
    void FormActivate();
    void FormResize();
    void panelAddinHeadResize();
    void panelOptionsResize();
    void pbStartPaint(QPainter& painter);
    void imgResize();
    void SetOpaqueControls(QWidget* parent);
    void SeedWorkFolder(int kind);
    // Makes the working folder Folder where it is missing (never one whose new name holds an
    // unknown variable); where it cannot, a box names the folder and, for such a name, why.
    bool ForceWorkFolderOrSay(const std::string& folder);
    void LoadSkin();
    void TaleChange(TxTale* sender);

    // ---- Window commands ----
    // Queues a command; it runs after the current event has finished.
    void PostCommand(uintptr_t wParam, intptr_t lParam);
    // Runs a command at once (the synchronous send).
    void WMUserCommand(uintptr_t wParam, intptr_t lParam);
    void MakeThumbnailStep(int kind, int row);
    void RestoreSelection();

    // ---- Screens and captions ----
    void ChgPage(const std::string& name);
    void RefreshTopics();

    // ---- Languages ----
    void InitLanguages();
    void SetLanguage(const std::string& sign);
    void LoadFlags(QListWidget* listBox);
    void lbLanguagesClick(QObject* Sender);
    // The first installed font of the language file's FONT list on the window's text controls.
    void ApplyLanguageFont();
    // True when the key was consumed.
    bool lbLanguagesKeyPress(int key);
    void lbLanguagesDrawItem(QListWidget* list, QPainter& painter, int index, bool selected,
                             const QRect& rect);

    // ---- Keyboard, help and panel sizing ----
    // Key is a Qt key code; setting it to 0 consumes the key.
    void FormKeyDown(int& Key, TShiftState Shift);
    void FormKeyUp(int& Key, TShiftState Shift);
    // The help file to open for the current language; '' when neither file exists.
    std::string HelpFileName() const;
    virtual void ShowHelp();
    void PanelLeftResize();
    void PanelMemoResize();
    void PanelPagesResize();
    void PanelRightResize();

    // ---- Page strip, navigation and autoplay ----
    void pbPagesPaint(QPainter& painter);            // draws the page strip off-screen
    void pbPagesMouseDown(QMouseEvent* event);       // starts scrolling, moving or copying
    void pbPagesMouseMove(QMouseEvent* event);       // drags the strip or a grabbed page
    void pbPagesMouseUp(QMouseEvent* event);         // clicks, drops or ends the scroll
    virtual void btnStepPageClick(QObject* Sender);  // previous/next page, scroll or move
    void btnNewPageClick(QObject* Sender = nullptr); // appends or inserts a page
    void btnDelPageClick(QObject* Sender = nullptr); // deletes the current page
    void Timer1Timer();                              // thumbnails, strip, sound, page turn
    // Names every text file refused for its size since the last call, one message each.
    void TellOversizedFiles();
    // Names the pictures and sounds the tale just read had to leave out.
    void TellNotTaken();
    // From ReadingTale(true) to ReadingTale(false) a tale is read: the window is painted now and
    // then, while input, the timers' work, window commands and closing wait for the read's end.
    void ReadingTale(bool on);
    // The same while the tale is saved, so that a second start is answered during a long save;
    // FReadingTale is set then too.
    void SavingTale(bool on);
    bool FReadingTale = false;
    void Timer2Timer();                              // sound end: loop or turn the page
    // Every way of showing a page: stores the page being left, then shows page Index (any
    // index outside the list shows the current page record again).
    virtual void GoToPage(int index);
    void StoreCurrentPage();                         // commits the screen into the page
    void ScrollToCurrentPage();                      // keeps the current page in view
    virtual void UpdatePageButtons();                // enables the step buttons
    void UpdateSpeaker(int tool);                    // shows the page speaker or its place
    // The page speaker by the tool; the player's only plays the page sound.
    void ImgSoundClick(QObject* Sender = nullptr);

    // ---- The page speaker and the sound recorder ----
    void SetupSound();       // the recorder's seams of the tale
    void PageSoundCommand(); // plays, erases or records the page sound by the tool

    // ---- Canvas tools and the word list ----
    void imgMouseDown(TMouseButton button, TShiftState shift, int x, int y, TBitmapLayer* layer);
    void imgMouseMove(TShiftState shift, int x, int y, TBitmapLayer* layer);
    void imgMouseUp(TMouseButton button, TShiftState shift, int x, int y, TBitmapLayer* layer);
    virtual void btnPointClick(QObject* Sender = nullptr);  // the point tool
    void btnToFrontClick(QObject* Sender = nullptr);        // tool 1
    void btnToBackClick(QObject* Sender = nullptr);         // tool 2
    void btnZoomInClick(QObject* Sender = nullptr);         // tool 3
    void btnZoomOutClick(QObject* Sender = nullptr);        // tool 4
    void btnMirrorClick(QObject* Sender = nullptr);         // tool 5
    void btnFlipClick(QObject* Sender = nullptr);           // tool 6
    void btnRotateClick(QObject* Sender = nullptr);         // tool 7
    void btnEraseClick(QObject* Sender = nullptr);          // tool 8
    void btnRecordClick(QObject* Sender = nullptr);         // tool 10 when a sound device exists
    void btnHelpClick(QObject* Sender = nullptr);           // opens the help
    virtual void coGroupsChange(QObject* Sender = nullptr); // reloads the topic's items
    void coGroupsCloseUp();                                 // focuses the filter edit
    void eWordChange();                                     // refills the word list
    bool eWordKeyDown(int key);                             // Up/Down move the list selection
    bool eWordKeyPress(int key);                            // Enter places by exact word
    virtual void ListDblClick(QObject* Sender = nullptr);   // places the selected item
    bool ListKeyPress(int key);                             // Enter places the selected item
    int FillWordList();                                     // filters the topic's items into List
    // Item painting of the owner-drawn lists; bound through their TOwnerDrawDelegate.
    void ListDrawItem(QPainter& painter, int index, bool selected, const QRect& rect);
    void coGroupsDrawItem(QPainter& painter, int index, bool selected, const QRect& rect);

    // ---- Opening, saving and recent tales ----
    void btnNextClick(QObject* Sender = nullptr);
    void btnBackClick(QObject* Sender = nullptr);
    virtual void btnNewTaleClick(QObject* Sender = nullptr);  // save question, then an empty tale
    virtual void btnWordListClick(QObject* Sender = nullptr); // shows/hides the word list
    void btnOpenClick(QObject* Sender = nullptr);             // opens a tale through a dialog
    void btnSaveClick(QObject* Sender = nullptr);             // saves under a title
    virtual bool OpenTaleFile(const std::string& fileName);   // opens a tale by name
    virtual int AskSaveChanges();                             // 2 when the user cancelled
    void AddToHistory(const std::string& fileName);           // recent tales in the registry
    virtual void UpdateCaption();                             // the caption from the open tale

    // ---- Printing, start picture and the web tool ----
    void btnMonoPrintClick(QObject* Sender = nullptr);  // prints the page as outlines
    void btnColorPrintClick(QObject* Sender = nullptr); // prints the page in colour
    void btnWebClick(QObject* Sender = nullptr);        // runs the web tool and waits
    void PrintCurrentPage(bool colour);                 // prints the current page
    virtual void BuildStartScreen();                    // composes FStartBitmap
    bool RunAndWait(QWidget* wnd, const std::string& exeName, const std::string& params,
                    int showCmd); // starts a program and waits with the window hidden

    // ---- User rights, options screen and saved working state ----
    bool LoadPolicies();                                       // reads the rights
    std::string GetPolicies();                                 // the policy string
    void ApplyPolicies(const std::string& policies);           // sets and applies the rights
    void SaveOptions();                                        // writes the options screen
    virtual void SaveDefaults();                               // writes the working state
    virtual void RestoreDefaults();                            // restores it and shows the window
    void SetFullScreen(bool value);                            // full-screen mode on or off
    void btnGoConfigClick(QObject* Sender = nullptr);          // to the options screen
    void btnGoAddinClick(QObject* Sender = nullptr);           // to the content screen
    void btnStoreOptionsClick(QObject* Sender = nullptr);      // saves the options
    void btnConfigBackClick(QObject* Sender = nullptr);        // back to the start screen
    void btnOptionsBrowsePathClick(QObject* Sender);           // chooses a working folder
    virtual void coStartupLngClick(QObject* Sender = nullptr); // lists the language's topics
    void coStartupLngDrawItem(QPainter& painter, int index, bool selected, const QRect& rect);
    void GridAddinTopicKeyDown(int& Key, TShiftState Shift); // space as a double click

    // ---- Content screen and language manager ----
    virtual void btnAddinLangClick(QObject* Sender = nullptr); // shows the language page
    void btnAddinNewLanguageClick(QObject* Sender = nullptr);  // adds a UI language
    void btnAddinDelLanguageClick(QObject* Sender = nullptr);  // deletes one
    void lbAddinLanguagesDblClick(QObject* Sender = nullptr);  // renames a list entry
    void btnAddinSetFlagClick(QObject* Sender = nullptr);      // gives a language its flag

    // ---- Figure and background managers ----
    void OpenImageManager(uint8_t kind);                     // 1 backgrounds, 2 figures
    void btnAddinBckClick(QObject* Sender = nullptr);        // the background manager
    void btnAddinFigClick(QObject* Sender = nullptr);        // the figure manager
    void btnAddinNewImageClick(QObject* Sender = nullptr);   // adds a picture
    void btnAddinDelImageClick(QObject* Sender = nullptr);   // deletes a picture file
    void btnAddinShowClick(QObject* Sender = nullptr);       // opens it in the image editor
    void btnAddinSaveImagesClick(QObject* Sender = nullptr); // saves the words
    void gridAddinImagesDrawCell(QPainter& painter, int col, int row, const QRect& rect);
    void gridAddinImagesSelectCell(int col, int row);  // status line of the row
    void gridAddinImagesSetEditText(int col, int row); // a word changed
    void gridAddinImagesMouseDown(QMouseEvent* event); // selects the row under it
    bool LoadAddinImages(uint8_t kind);                // builds and shows the lists
    // Fills a language column of the picture grid with the catalogue's words, and notes them
    // as read.
    void ShowCatalogueWords(int col);
    bool ReadCatalogueWords(const std::string& sign, uint8_t kind, TStringList& list);
    void FreeAddinImages(uint8_t which);        // bit 0 backgrounds, 1 figures
    TAddinImageList* AddinImages(uint8_t kind); // the kind's list, made when missing
    bool AddinSwitchSave();                     // saves what the manager being left holds
    bool AddinSaveImages();                     // the words' save; false when it failed
    bool AddinSaveTopics();                     // the topics' save; false when it failed
    bool AddinCloseQuery();                     // saves pending work before the window closes
    void ShowImageStatus(int row);              // "File: " and the row's name

    // ---- Topic manager ----
    void btnAddinTopicClick(QObject* Sender = nullptr); // opens the topic manager
    void coAddinTopicClick(QObject* Sender = nullptr);  // loads a language's topics
    void LoadTopicGrid(const std::string& sign);
    void coAddinTopicDrawItem(QPainter& painter, int index, bool selected, const QRect& rect);
    void btnAddinNewTopicClick(QObject* Sender = nullptr);  // adds a topic column
    void btnAddinDelTopicClick(QObject* Sender = nullptr);  // deletes a topic column
    void btnAddinSaveTopicClick(QObject* Sender = nullptr); // writes the topics
    void GridAddinTopicDrawCell(QPainter& painter, int col, int row, const QRect& rect);
    void GridAddinTopicSelectCell(int col, int row);        // status line of the row
    void GridAddinTopicMouseDown(QMouseEvent* event);       // selects the cell under it
    void GridAddinTopicDblClick(QObject* Sender = nullptr); // toggles a membership

    // ---- Figure image editor ----
    void PrepareImageEditor();                                   // resets the editor
    virtual void btnHandClick(QObject* Sender = nullptr);        // the hand tool
    void btnFillClick(QObject* Sender = nullptr);                // the fill tool
    void btnPenClick(QObject* Sender = nullptr);                 // the pen tool
    void btnBrushClick(QObject* Sender = nullptr);               // the brush tool
    void btnClearAllClick(QObject* Sender = nullptr);            // clears the transparency
    void gPenChange();                                           // pen width from its gauge
    void gBrushChange();                                         // brush size from its gauge
    void gZoomChange();                                          // zoom from its gauge
    virtual void btnActualViewClick(QObject* Sender = nullptr);  // 1:1 view
    virtual void btnFitToWindowClick(QObject* Sender = nullptr); // fit to the view
    // The open tale takes a picture the image editor has just written (Kind 1 a background,
    // 2 a figure): on every page that shows it, in the page strip and in the saved tale.
    void TakeEditedPicture(uint8_t kind, const std::string& path);
    void btnImgEditOKClick(QObject* Sender = nullptr);           // saves the picture
    void btnImgEditNoClick(QObject* Sender = nullptr);           // closes without saving
    void ShowEditorCoords();                                     // the coordinate label
    void UpdatePen(int width);                                   // rebuilds FBrush for the pen
    void UpdateBrush(int size);                                  // rebuilds FBrush for the brush
    QPoint ViewToBitmap(int X, int Y) const;                     // view point to picture point
    QPoint BitmapToView(int X, int Y) const;                     // and back
    void ImgEditPaintStage(TBitmap32& Buffer, int StageNum);     // checkerboard, tool cursor
    void ImgEditMouseDown(TMouseButton Button, TShiftState Shift, int X, int Y);
    void ImgEditMouseMove(TShiftState Shift, int X, int Y);
    void ApplicationEvents1Idle(); // shows or hides the drawn cursor

  signals:
    // The window has closed (the program ends with it).
    void Closed();

  protected:
    bool event(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

  private:
    // The steps of FormCreate, in their order.
    void PrepareWorkFolders();
    void PrepareControls();
    void ApplyDefaultFont();
    void PlaceWindow();
    void PrepareCanvasAndStrip();
    void StartEditor();

    void BuildStartPage();
    void BuildWorkPage();
    void BuildConfigPage();
    void BuildAddinPage();
    void ApplyColors();

    // Each screen's part of ChgPage, beside that screen's handlers.
    void ShowStartPage();
    void ShowWorkPage();    // frmTale_Tools.cpp
    void ShowConfigPage();  // frmTale_Options.cpp
    void ShowAddinPage();   // frmTale_Content.cpp
    void ShowImageEditor(); // frmTale_ImgEdit.cpp

    // The player's work screen and window commands.
    void ShowPlayerWorkPage();
    bool HandOverCommand(uintptr_t wParam, intptr_t lParam); // both programs alike
    void PlayerCommand(uintptr_t wParam, intptr_t lParam);
    // Another value whenever the window opens or makes a tale, so that what a dialog gives
    // back after the event loop ran is dropped when it belonged to the tale before.
    uint64_t FTaleGeneration = 0;
    TPageRec* PageById(int32_t id) const;
    // The tales named by the open command (handed over, or named at start), opened one after
    // the other, each once the command that named it has returned: so a sender waits for its
    // hand-over only, and a second hand-over that arrives while the first tale's save question
    // is up waits for its turn. A tale also waits while a modal window of the program is open,
    // while work runs in a nested event loop and while the options or content screen is shown,
    // so that it never replaces the tale under the user's answer; it is opened once the user
    // is back on the start or work screen with nothing open.
    void QueueTaleToOpen(const std::string& name);
    void PostNextQueuedTale();
    void OpenNextQueuedTale();
    bool FreeForQueuedTale() const;
    std::deque<std::string> FTalesToOpen;
    bool FQueuedTalePosted = false;  // the next one's open is on its way
    bool FOpeningQueuedTale = false; // one is being opened; its questions may be up
    QTimer* FQueuedTaleRetry = nullptr;
    static constexpr int QueuedTaleRetryMs = 200;

    // The areas of the work screen, the options screen and the content screen, each built
    // beside its handlers.
    void BuildLeftPanel();       // frmTale_Tools.cpp
    void BuildToolPanel();       // frmTale_Tools.cpp
    void BuildCanvas();          // frmTale_Tools.cpp
    void BuildPageStrip();       // frmTale_Pages.cpp
    void BuildLanguageManager(); // frmTale_Content.cpp
    void BuildImageManager();
    void BuildTopicManager();
    void BuildImageEditor(); // frmTale_ImgEdit.cpp

    // The options screen: its texts, its values from the settings file, its folder and
    // start-up rows.
    void SetConfigTexts();
    void FillOptions();
    void LayoutConfigPage();
    // The content managers' part of FormResize.
    void LayoutAddinPage();
    // The thumbnail chain's next step; false when the chain has ended.
    bool PostNextThumbnailStep(int kind, int row);

    // A glyph button's click runs the handler with the button as its sender.
    using TClick = void (TFormTale::*)(QObject*);
    void ConnectClick(TPngSButton* button, TClick click);

    // Runs a change to the controls of the screens made later: at once when they are there,
    // else when they are made, after the changes queued before it.
    void OnScreens(std::function<void()> step);
    void BuildScreens();
    void LoadScreenSkin();
    void ApplyScreenColors();
    void ApplyScreenPolicies(bool creating);
    void SetFullScreenPanels(bool value);
    // The key event the window's handlers last took and the control that had it, known while
    // the event goes on to that control's parents.
    const QEvent* FKeyEventTaken = nullptr;
    quint64 FKeyEventTime = 0;
    QPointer<QWidget> FKeyEventControl;
    // The window as it was shown before full screen, given back when full screen ends.
    bool FWindowBeforeFullScreen = false;
    Qt::WindowStates FStateBeforeFullScreen;
    QRect FGeometryBeforeFullScreen;
    // A switch into or out of full screen under way: the state it switches to, the place it
    // asks for (none where the window manager chooses), and how it settles.
    void SwitchFullScreen();
    void FullScreenSettleStep();
    bool FFullScreenSwitching = false;
    bool FFullScreenSwitchedTo = false;
    QRect FFullScreenTarget;
    QElapsedTimer FFullScreenSwitchTime;
    QRect FFullScreenLastGeometry;
    int FFullScreenSteady = 0;
    QTimer* FFullScreenSettle = nullptr;
    static constexpr int FullScreenSettleMs = 20;
    static constexpr int FullScreenSwitchLimitMs = 3000;
    bool FScreensBuilt = false;
    bool FBuildingScreens = false;
    bool FScreensPosted = false;
    bool FAddinLayoutQueued = false;
    std::vector<std::function<void()>> FScreenSteps;

    bool FCreated = false;
    bool FSelecting = false; // selection changed by code, not by the user
    bool FDestroyed = false;
    bool FAttachedRead = false; // the attached tale is read once

    // ---- Page strip: further state ----
  public:
    // The next-button command run by the automatic page turn; after the last page, page one
    // in loop mode, else the window closes.
    void TurnPage();
    // A mouse x held inside the band the cursor is confined to while dragging on the strip.
    int ConfinedX(int x) const;
    TBitmap32 FStripBitmap;       // the strip as last drawn off-screen
    bool FCursorConfined = false; // a drag on the strip holds the mouse in a band
    int FCursorLeft = 0;          // the band in paint-box x, right edge excluded
    int FCursorRight = 0;

  public:
    // ---- Printing and the web tool: further state ----
    // Gives the printer to print on, nullptr when none is installed; unset means the
    // system's default printer.
    std::function<std::unique_ptr<QPrinter>()> FPrinterSource;
    std::unique_ptr<QPrinter> DefaultPrinter();
    bool PrinterInstalled();
    std::string PrintJobTitle() const;
    // The print buttons' hints; disabled for want of a printer they also say so.
    void UpdatePrintHints();
    bool FPrinterMissing = false; // printing is allowed, but no printer was found
    // RunAndWait with the arguments one by one.
    bool RunAndWaitArgs(QWidget* wnd, const std::string& exeName,
                        const std::vector<std::string>& args, int showCmd);

  public:
    // ---- Canvas tools and the word list: further state ----
    int FCanvasCursor = -21; // cursor number last given to the canvas
    bool FWordListBound = false;
    // Binds the painting of the word list and the topic box and the topic box's close-up;
    // once, on first use.
    void BindWordList();
    void SetCanvasCursor(int number);

    // ---- Opening, saving and recent tales: further state ----
    // The simple open dialog: 1 a tale was chosen (FileName is its full path), 2 cancelled,
    // 7 the tale folder holds no tale. Unset: the default below.
    std::function<int(QWidget* owner, std::string& fileName)> FOpenDialog;
    int ExecuteTaleOpenDialog(std::string& fileName);
    // The tale-open dialog, made at the first open command and kept (the window owns it).
    TFormOpen* FFormOpen = nullptr;
    // The tale file as this window last read or wrote it (its canonical path and stamp), so
    // that a save does not replace unasked what another program (another editor with the same
    // tale) has written there since.
    std::string FStampedFile;
    TFileStamp FTaleFileStamp;
    void KeepTaleFileStamp(const std::string& fileName, const TFileStamp& stamp);
    // Whether FileName is the file this window last read or wrote and has changed on the disk
    // since (another size or modification time); a file that is gone has lost nothing.
    bool TaleFileChangedOnDisk(const std::string& fileName) const;
    // True when FileName may be written: unchanged on the disk, or the user says to replace it.
    bool MayReplaceTaleFile(const std::string& fileName);
};

// The one tale of the program, owned by the main window.
extern TxTale* Tale;

// Loads a picture control from a skin resource; a missing or broken resource leaves it empty.
void LoadSkinPicture(TPictureBox* picture, const std::string& resourceName,
                     const std::string& extension);
// Loads a button's glyph from a skin resource, sets its glyph count and clears its caption;
// Sized makes the button take the glyph's size.
void LoadButtonGlyph(TPngSButton* button, const std::string& resourceName, bool sized,
                     int glyphCount);
// The PNG glyph of a skin resource as the buttons take it, decoded once in the process; null
// when missing or unreadable.
QImage SkinGlyph(const std::string& resourceName);
// "Verdana", else "Tahoma", else "Arial", by what is installed.
std::string DefaultFontName();
// Whether a font family of that name is installed.
bool FontInstalled(const std::string& name);
// Starts reading the installed families for FontInstalled, once; it waits for them.
void ReadInstalledFonts();
