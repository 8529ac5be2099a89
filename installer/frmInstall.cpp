// The wizard window's frame: its controls, its creation (package, settings, script, languages),
// the change of installer language, the help file lookup and the check on leaving START.
#include "frmInstall.h"

#include "BoxFit.h"
#include "CodePage.h"
#include "Files.h"
#include "GeneralH.h"
#include "Package.h"
#include "Registry.h"
#include "SubStr.h"
#include "SysUtils.h"
#include "System.h"
#include "TopIni.h"
#include "UiLanguage.h"
#include "frmGetPath.h"
#include "utils_GENERAL.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFrame>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QStackedWidget>

#include <algorithm>

#include <unistd.h>

// A replaceable check that is true when the effective user id is 0.
std::function<bool()> IsAdministrator = [] { return ::geteuid() == 0; };

// Returns true for Yes; warning and error boxes have only an OK button and always return true.
std::function<bool(QWidget*, TBoxKind, const std::string&, const std::string&)> InstallMessageBox =
    [](QWidget* owner, TBoxKind kind, const std::string& caption, const std::string& text) {
        const QMessageBox::Icon icon = kind == TBoxKind::Question  ? QMessageBox::Question
                                       : kind == TBoxKind::Warning ? QMessageBox::Warning
                                                                   : QMessageBox::Critical;
        QMessageBox box(icon, CpToQ(caption), QString(), QMessageBox::NoButton, owner);
        // The text wraps within the screen, beside the icon and inside the box's margins.
        const QRect room = BoxRoom(owner);
        const int lineSpacing = box.fontMetrics().lineSpacing();
        // Carriage returns become line breaks before the text is fitted.
        box.setText(FitText(CpToQ(CharReplaced(text, '\r', '\n')), box.font(),
                            std::max(room.width() - 120, 50),
                            std::max(1, (room.height() - 120) / std::max(lineSpacing, 1))));
        if (kind == TBoxKind::Question) {
            // The buttons speak the wizard's language.
            box.setStandardButtons(QMessageBox::Yes | QMessageBox::No);
            box.button(QMessageBox::Yes)->setText(CpToQ(InstallText("1050", "Yes")));
            box.button(QMessageBox::No)->setText(CpToQ(InstallText("1051", "No")));
        } else {
            box.setStandardButtons(QMessageBox::Ok);
            box.button(QMessageBox::Ok)->setText(CpToQ(InstallText("1054", "OK")));
        }
        StandAbove(&box);
        return box.exec() == QMessageBox::Yes || kind != TBoxKind::Question;
    };

// Centres the window in the screen's available area using the larger of the frame and client
// sizes: a 480x300 window on a 1920x1080 area lands at (720, 390). A window with no screen is not
// moved.
void CentreOnScreen(QWidget* window) {
    QScreen* screen = window->screen();
    if (!screen) return;
    const QRect area = screen->availableGeometry();
    const QSize size = window->frameGeometry().size().expandedTo(window->size());
    window->move(area.x() + (area.width() - size.width()) / 2, area.y() + (area.height() - size.height()) / 2);
}

namespace {
// Labels that act on a click, as the document-folder labels do.
class TClickLabel : public QLabel {
public:
    std::function<void()> OnClick;
    using QLabel::QLabel;

protected:
    // Any mouse release on the label fires OnClick; a label with no handler does nothing.
    void mouseReleaseEvent(QMouseEvent*) override {
        if (OnClick) OnClick();
    }
};

// Read-only, frameless text boxes for the pages' explanations.
QPlainTextEdit* Memo(QWidget* parent, int x, int y, int w, int h) {
    auto* m = new QPlainTextEdit(parent);
    m->setReadOnly(true);
    m->setFrameShape(QFrame::NoFrame);
    m->setGeometry(x, y, w, h);
    return m;
}

// Picture holders that scale their image to the given box.
QLabel* Picture(QWidget* parent, int x, int y, int w, int h) {
    auto* l = new QLabel(parent);
    l->setGeometry(x, y, w, h);
    l->setScaledContents(true);
    return l;
}
} // namespace

TFormVimbraInstall::TFormVimbraInstall(const std::string& programFile, QWidget* parent)
    : QWidget(parent, Qt::Dialog | Qt::WindowTitleHint | Qt::WindowCloseButtonHint) {
    // A dialog to the window manager, without minimise and maximise; closing it does not end
    // the program by itself: the wizard says when it is done.
    setAttribute(Qt::WA_QuitOnClose, false);
    InstallerFolder = ExtractFilePath(programFile);
    setFixedSize(480, 300);
    setAutoFillBackground(true);
    QPalette pal = palette();
    pal.setColor(QPalette::Window, Qt::white);
    setPalette(pal);
    QFont f("Tahoma");
    f.setPixelSize(12);
    setFont(f);
    // Pages and bar are built before FormCreate, which sets their texts, fills the language list
    // and may hide the help button.
    BuildPages();
    BuildBar();
    GetPathDlg = new TGetPathDlg(this);
    // The engine reports back through these callbacks: progress, the READY page, a window close as
    // its last step, and step errors shown in a box.
    Engine.OnProgress = [this] { EngineProgress(); };
    Engine.OnReady = [this] { ShowWizardPage("READY"); };
    Engine.OnClose = [this] {
        // FClosing is set before close() so that the close is known to come from the engine.
        FClosing = true;
        close();
    };
    Engine.OnStepError = [this](const std::string& text) {
        InstallMessageBox(this, TBoxKind::Error, InstallText("103", "Error"), text);
    };
    // A package that cannot be read is reported in the wizard's own box; the wizard then
    // does not open.
    try {
        OpenPackageStream(programFile);
        FormCreate();
    } catch (const std::exception& e) {
        // FStartError keeps the text after the box has been shown.
        FStartError = InstallErrorText(e);
        InstallMessageBox(this, TBoxKind::Error, InstallText("103", "Error"), FStartError);
    }
    CentreOnScreen(this);
}

// Deletes the temporary files collected during the run and closes the package stream that the
// constructor opened.
TFormVimbraInstall::~TFormVimbraInstall() {
    for (int i = 0; i < TempFiles.Count(); ++i) DeleteFile(TempFiles[i]);
    ClosePackageStream();
}

// Each page is a plain widget holding one group box at a fixed place, and the controls go into the
// returned box. FPageIndex maps the page name to its stack index, and a "setUp" of 0 marks the
// page's texts as not yet filled.
QWidget* TFormVimbraInstall::AddPage(const char* name, QGroupBox*& box) {
    auto* page = new QWidget(nb);
    box = new QGroupBox(page);
    box->setGeometry(5, 2, 470, 255);
    box->setProperty("setUp", 0);
    FPageIndex[name] = nb->addWidget(page);
    page->setObjectName(name);
    return box;
}

// Pages are added in this order, so START has stack index 0 and READY has index 8, each recorded
// by name in FPageIndex.
void TFormVimbraInstall::BuildPages() {
    nb = new QStackedWidget(this);
    nb->setGeometry(0, 0, 480, 260);
    nb->setAutoFillBackground(true);
    QWidget* w;

    w = AddPage("START", gbStart);
    ImgStart = Picture(w, 20, 30, 430, 200);

    w = AddPage("EULA", gbEULA);
    MemoEULA = Memo(w, 10, 20, 450, 200);
    cbLicence = new QCheckBox(w);
    cbLicence->setGeometry(10, 226, 450, 22);
    connect(cbLicence, &QCheckBox::clicked, this, [this] { cbLicenceClick(); });

    w = AddPage("PLACE", gbPlace);
    ImgPlace = Picture(w, 10, 20, 160, 200);
    MemoPlace = Memo(w, 180, 20, 280, 150);
    ePath = new QLineEdit(w);
    ePath->setGeometry(180, 190, 240, 24);
    btnBrowse = new QPushButton("...", w);
    btnBrowse->setGeometry(425, 190, 35, 24);
    connect(btnBrowse, &QPushButton::clicked, this, [this] { btnBrowseClick(); });

    w = AddPage("MODULES", gbModules);
    ImgModules = Picture(w, 10, 20, 160, 200);
    MemoModules = Memo(w, 180, 20, 280, 50);
    clbModules = new QListWidget(w);
    clbModules->setGeometry(180, 75, 280, 95);
    MemoModuleDesc = Memo(w, 180, 175, 280, 70);
    connect(clbModules, &QListWidget::itemChanged, this, [this] { clbModulesClickCheck(); });
    connect(clbModules, &QListWidget::currentRowChanged, this, [this] { clbModulesClick(); });

    w = AddPage("DOCUMENTS", gbDocuments);
    imgDocuments = Picture(w, 10, 20, 160, 200);
    memoDocuments = Memo(w, 180, 20, 280, 90);
    // Three radio buttons, each with a word-wrapped label to its right, 40 pixels apart; a click
    // on a label calls that label's own handler.
    QRadioButton** radios[] = {&rbDocProgram, &rbDocPrivate, &rbDocShared};
    QLabel** labels[] = {&lblDocProgram, &lblDocDocuments, &lblDocShared};
    const std::function<void()> clicks[] = {[this] { lblDocProgramClick(); },
                                            [this] { lblDocDocumentsClick(); },
                                            [this] { lblDocSharedClick(); }};
    for (int i = 0; i < 3; ++i) {
        *radios[i] = new QRadioButton(w);
        (*radios[i])->setGeometry(180, 120 + i * 40, 20, 20);
        auto* label = new TClickLabel(w);
        label->setGeometry(202, 118 + i * 40, 258, 36);
        label->setWordWrap(true);
        label->OnClick = clicks[i];
        *labels[i] = label;
    }
    // The program folder is the default place for documents.
    rbDocProgram->setChecked(true);

    w = AddPage("ASSOC", gbAssoc);
    imgAssoc = Picture(w, 10, 20, 160, 200);
    MemoAssoc = Memo(w, 180, 20, 280, 70);
    // Four association check boxes, all ticked, each with a label beneath it, 38 pixels apart.
    for (int i = 0; i < 4; ++i) {
        cbAssoc[i] = new QCheckBox(w);
        cbAssoc[i]->setGeometry(180, 95 + i * 38, 280, 20);
        cbAssoc[i]->setChecked(true);
        lblAssoc[i] = new QLabel(w);
        lblAssoc[i]->setGeometry(198, 114 + i * 38, 262, 16);
    }

    w = AddPage("ABORT", gbAbort);
    ImgAbort = Picture(w, 10, 20, 160, 200);
    MemoAbort = Memo(w, 180, 20, 280, 150);
    lblRemove = new QLabel(w);
    lblRemove->setGeometry(180, 180, 280, 18);
    GaugeRemove = new QProgressBar(w);
    GaugeRemove->setGeometry(180, 200, 280, 16);
    GaugeRemove->setTextVisible(false);

    w = AddPage("PROCESS", gbProcess);
    ImgProcess = Picture(w, 10, 20, 160, 200);
    MemoProcess = Memo(w, 180, 20, 280, 150);
    lblCopy = new QLabel(w);
    lblCopy->setGeometry(180, 180, 280, 18);
    GaugeCopy = new QProgressBar(w);
    GaugeCopy->setGeometry(180, 200, 280, 16);
    GaugeCopy->setTextVisible(false);

    w = AddPage("READY", gbReady);
    ImgReady = Picture(w, 10, 20, 160, 200);
    MemoReady = Memo(w, 180, 20, 280, 220);
}

// Fills the bottom 40 pixels: four strips 40, 45, 50 and 55 pixels wide sit side by side from the
// left edge and end at x 190, and the buttons are placed by x position.
void TFormVimbraInstall::BuildBar() {
    Notebook2 = new QWidget(this);
    Notebook2->setGeometry(0, 260, 480, 40);
    int left = 0;
    QFrame** strips[] = {&shStrip1, &shStrip2, &shStrip3, &shStrip4};
    const int widths[] = {40, 45, 50, 55};
    for (int i = 0; i < 4; ++i) {
        *strips[i] = new QFrame(Notebook2);
        (*strips[i])->setGeometry(left, 0, widths[i], 40);
        (*strips[i])->setAutoFillBackground(true);
        left += widths[i];
    }
    // Creates a bar button and connects its click to the given member handler.
    const auto button = [this](QPushButton*& b, int x, int w, void (TFormVimbraInstall::*click)()) {
        b = new QPushButton(Notebook2);
        b->setGeometry(x, 6, w, 29);
        connect(b, &QPushButton::clicked, this, [this, click] { (this->*click)(); });
    };
    button(btnNext, 385, 85, &TFormVimbraInstall::btnNextClick);
    button(btnPrev, 299, 85, &TFormVimbraInstall::btnPrevClick);
    button(btnAbort, 218, 90, &TFormVimbraInstall::btnAbortClick);
    button(btnHelp, 325, 60, &TFormVimbraInstall::btnHelpClick);
    btnNext->setDefault(true);
    // Stays hidden until FillLanguages finds more than one language.
    coLanguages = new QComboBox(Notebook2);
    coLanguages->setGeometry(165, 8, 153, 24);
    coLanguages->hide();
    connect(coLanguages, qOverload<int>(&QComboBox::activated), this, [this] { coLanguagesClick(); });
    eHelpFile = new QLineEdit(Notebook2);
    eHelpFile->hide();
}

std::string TFormVimbraInstall::Setting(const char* section, const char* key,
                                        const std::string& def) const {
    return IniReadString(Engine.InstallIni, section, key, def);
}

// Order matters here: settings and script load before pages are enabled, and languages are filled
// before help availability is judged.
void TFormVimbraInstall::FormCreate() {
    FBar.QuoteChar = '"';
    Engine.ConfigureDocFolder = false;
    // The page order is the main sequence from START to READY, then short sequences for ABORT and
    // for each refusal page, every one ending in CLOSE.
    PageSequence.SetText("START\nEULA\nPLACE\nMODULES\nDOCUMENTS\nASSOC\nPROCESS\nREADY\nCLOSE\n"
                         "ABORT\nCLOSE\nVER_TOO_LOW\nCLOSE\nVER_TOO_HIGH\nCLOSE\nNOT_INSTALLED\nCLOSE");
    PackagePresent = OpenPackage();
    LoadEntry("install.ini", Engine.InstallIni);
    LoadEntry("install.inf", Engine.lbJob.Items);
    PathPrefix = Setting("GENERAL", "PATH_PREFIX", "");
    if (!PathPrefix.empty() && !IsPathDelim(PathPrefix.back())) PathPrefix += '\\';
    // REGENTRY is "ROOT|key", a bare key under MACHINE, or empty for no lookup of an installed
    // product; StartupCheck expands the key later.
    const std::string regEntry = Setting("GENERAL", "REGENTRY", "");
    if (regEntry.empty()) {
        InstalledRoot.clear();
        InstalledKey.clear();
    } else if (regEntry.find('|') == std::string::npos) {
        InstalledRoot = "MACHINE";
        InstalledKey = regEntry;
    } else {
        InstalledRoot = GetField(regEntry, 1, '|');
        InstalledKey = GetField(regEntry, 2, '|');
    }
    // A page is enabled when its section in install.ini has a non-blank line; ABORT and CLOSE are
    // always enabled, even without sections.
    EnabledPages.Clear();
    for (const char* page : {"START", "PLACE", "CLOSE", "EULA", "MODULES", "DOCUMENTS", "ASSOC",
                             "PROCESS", "READY", "ABORT", "UNINSTALL_INFO"}) {
        TStringList lines;
        IniReadSection(Engine.InstallIni, page, lines);
        if (lines.Count() > 0) EnabledPages.Add(page);
    }
    EnabledPages.Add("ABORT");
    EnabledPages.Add("CLOSE");
    WidenFolderCopies(Engine.lbJob.Items);
    FillLanguages();
    HelpAvailable = false;
    // The help button stays when any language has a help file; otherwise it is hidden and the
    // language box moves to 5 pixels left of Next, at x 385 - 5 - 153 = 227.
    for (int i = 0; i < coLanguages->count() && !HelpAvailable; ++i)
        HelpAvailable = !HelpFileFor(GetField(QToCp(coLanguages->itemData(i).toString()), 1, '=')).empty();
    if (!HelpAvailable) {
        btnHelp->hide();
        coLanguages->move(btnNext->x() - 5 - coLanguages->width(), coLanguages->y());
    }
    Engine.ProductSettingsFile = "system/" + Engine.ProjectId + ".ini";
    MemoModuleDesc->clear();
    ShowWizardPage("START");
}

// Each combo item shows the language name and carries the whole "SIGN=name" line. No languages
// gives SetLanguage("") and the file name install_.lng; a single language is applied directly and
// the box stays hidden; with several, the first is selected and applied through coLanguagesClick.
// Returns the number of languages.
int TFormVimbraInstall::FillLanguages() {
    TStringList items;
    IniReadSection(Engine.InstallIni, "LANGUAGES", items);
    coLanguages->clear();
    for (int i = 0; i < items.Count(); ++i)
        coLanguages->addItem(CpToQ(GetField(items[i], 2, '=')), CpToQ(items[i]));
    if (items.Count() == 0) {
        SetLanguage("");
    } else if (items.Count() == 1) {
        SetLanguage(GetField(items[0], 1, '='));
    } else {
        coLanguages->setCurrentIndex(0);
        coLanguagesClick();
    }
    coLanguages->setVisible(items.Count() > 1);
    return items.Count();
}

namespace {
// Qt's own texts (the folder chooser, the standard buttons) in the installer's language: the
// translation the package carries beside the installer's texts, else Qt's own.
void LoadQtTexts(const std::string& sign) {
    // A sign with no Qt code gets no file search, and the data stays empty.
    const std::string code = QtLanguageCode(sign);
    std::string data;
    if (!code.empty()) {
        const std::string name = PathPrefix + "qtbase_" + code + ".qm";
        std::string value;
        try {
            // A file beside the installer takes precedence over the package entry; a missing entry
            // or a failed read leaves the stream empty.
            const std::string beside = FindBesideInstaller(name);
            TMemoryStream m;
            if (!beside.empty()) {
                m.LoadFromFile(beside);
            } else if (!FindPackageEntry(name, value) || !ReadPackageEntry(value, m)) {
                m.Clear();
            }
            if (m.Size() > 0)
                data.assign(reinterpret_cast<const char*>(m.Memory()), size_t(m.Size()));
        } catch (const std::exception&) {
            data.clear(); // a damaged entry: Qt's own translation serves
        }
    }
    // When the data is not taken, Qt's own translation for the sign is set instead.
    if (!SetQtLanguageData(sign, data)) SetQtLanguage(sign, std::string());
}
} // namespace

// Order matters: InstallTexts loads first, so every InstallText call after it speaks the new
// language.
void TFormVimbraInstall::SetLanguage(const std::string& sign) {
    InstallLanguage = sign;
    LoadEntry(PathPrefix + "install_" + sign + ".lng", InstallTexts);
    LoadQtTexts(sign);
    SetUpPage("GENERAL");
    Engine.ProjectName = Localize(Setting("GENERAL", "PROJECT_NAME", ""));
    setWindowTitle(CpToQ(" " + Format(InstallText("1000", "%s"), Engine.ProjectName + " " + Engine.ProjectVer)));
    btnNext->setText(CpToQ(InstallText("1001", ">>")));
    btnPrev->setText(CpToQ(InstallText("1002", "<<")));
    btnAbort->setText(CpToQ(InstallText("1003", "X")));
    btnHelp->setText(CpToQ(InstallText("1004", "?")));
    TBitmap32 start;
    // The start picture is replaced only when its entry loads; otherwise the previous picture
    // stays.
    if (LoadEntry(PathPrefix + Localize(Setting("START", "IMG", "start.jpg")), start))
        ImgStart->setPixmap(QPixmap::fromImage(start.ToImage()));
    // Every page is marked as not set up, so each page's texts count as not yet filled in the new
    // language.
    for (QGroupBox* box : {gbStart, gbEULA, gbPlace, gbModules, gbDocuments, gbAssoc, gbAbort,
                           gbProcess, gbReady})
        box->setProperty("setUp", 0);
    Engine.BuildVariables();
    // Signals are blocked while the list is refilled, so itemChanged does not run the tick handler
    // once per item; it runs once at the end instead.
    QSignalBlocker block(clbModules);
    clbModules->clear();
    for (int n = 1;; ++n) {
        const std::string item = Trim(Setting("MODULES", ("ITEM" + IntToStr(n)).c_str(), ""));
        if (item.empty()) break;
        // The item's data keeps "localized name|localized description|id"; its text is the name,
        // and every module starts ticked.
        const std::string line = Localize(GetField(item, 1, '|')) + "|" +
                                 Localize(GetField(item, 2, '|')) + "|" + GetField(item, 3, '|');
        auto* it = new QListWidgetItem(CpToQ(GetField(line, 1, '|')), clbModules);
        it->setData(Qt::UserRole, CpToQ(line));
        it->setFlags(it->flags() | Qt::ItemIsUserCheckable);
        it->setCheckState(Qt::Checked);
    }
    clbModulesClickCheck();
}

// Looks for the language's own file first and then the common one, beside the installer or in the
// package: for HUN, install_HUN.html and then install.html. Returns the name found, or an empty
// string.
std::string TFormVimbraInstall::HelpFileFor(const std::string& sign) {
    std::string value;
    for (const std::string& name : {"install_" + sign + ".html", std::string("install.html")})
        if (!FindBesideInstaller(name).empty() || FindPackageEntry(name, value)) return name;
    return std::string();
}

// Refuses with a box when there is no script or when the group or id is not a plain name;
// otherwise it prepares the engine and picks NextPage from the installed version.
bool TFormVimbraInstall::StartupCheck() {
    if (Engine.lbJob.Items.Count() == 0) {
        InstallMessageBox(this, TBoxKind::Error, InstallText("103", "Error"),
                          InstallText("1009", "Install information is missing!"));
        return false;
    }
    // The group and the id name folders and files: each must be one plain name.
    for (const std::string* name : {&Engine.ProjectGroup, &Engine.ProjectId}) {
        if (IsPlainName(*name)) continue;
        InstallMessageBox(this, TBoxKind::Error, InstallText("103", "Error"),
                          Format(InstallText("1017o", "The installer's settings are damaged: "
                                                      "\"%s\" is not a plain name."),
                                 *name));
        return false;
    }
    Engine.AssocList.Clear();
    for (int i = 0; i < Engine.lbJob.Items.Count(); ++i) {
        const std::string& job = Engine.lbJob.Items[i];
        const size_t open = job.find('(');
        // Arguments are cut at the next parenthesis and unquoted, so ASSOCIATE(VIM|"Vimbra file")
        // adds ".vim=Vimbra file".
        if (open == std::string::npos || UpperCase(Trim(job.substr(0, open))) != "ASSOCIATE") continue;
        std::string args = Trim(job.substr(open + 1));
        args = Trim(args.substr(0, args.find('(')));
        args = Trim(args.substr(0, args.find(')')));
        const auto unquote = [](std::string s) {
            if (s.size() >= 2 && s.front() == '"' && s.back() == '"')
                s = ReplaceText(s.substr(1, s.size() - 2), "\"\"", "\"", true);
            return s;
        };
        Engine.AssocList.Add("." + LowerCase(unquote(Trim(GetField(args, 1, '|')))) + "=" +
                             unquote(Trim(GetField(args, 2, '|'))));
    }
    Engine.lbJob.ItemIndex = 0;
    Engine.FAborted = false;
    PackageVersion = IniReadInteger(Engine.InstallIni, "GENERAL", "PACK_VERSION", 0);
    RequiredVersion = IniReadInteger(Engine.InstallIni, "GENERAL", "REQ_PACK_VERSION", 0);
    Engine.IsPatch = IniReadBool(Engine.InstallIni, "GENERAL", "ISPATCH", false);
    // Uses DSTPATH, or /opt/<group>/ when it is absent; a patch may replace it with the installed
    // RootPath below.
    Engine.InstallFolder = SlashPath(Setting("GENERAL", "DSTPATH", "/opt/" + Engine.ProjectGroup + "/"));
    const auto documents = [](int csidl) {
        const std::string f = ShellFolderPath(csidl);
        return f.empty() ? f : f + "/Vimbra/";
    };
    Engine.PersonalFolder = documents(CSIDL_PERSONAL);
    Engine.CommonFolder = documents(CSIDL_COMMON_DOCUMENTS);
    GaugeCopy->setValue(0);
    // Variables in the key are expanded here, before the key is used with the registry.
    InstalledKey = Engine.ExpandVariablesTrimmed(InstalledKey);
    // The shell folders of this platform: the menu's applications folder and the desktop.
    Engine.StartMenuFolder = ApplicationsFolder();
    Engine.DesktopFolder = IncludeBackslash(ShellFolderPath(CSIDL_DESKTOPDIRECTORY));
    DesktopFolders(Engine.DataFolder, Engine.MimeAppsFile, Engine.LauncherFolder);
    Engine.ForAllUsers = ::geteuid() == 0;
    const auto root = RootKeyOf(InstalledRoot);
    // A patch installs into the installed product's RootPath when both the key and the value
    // exist.
    if (Engine.IsPatch && root) {
        TRegistry reg(*root);
        if (reg.OpenKey(InstalledKey, false) && reg.ValueExists("RootPath"))
            Engine.InstallFolder = SlashPath(reg.ReadString("RootPath"));
    }
    Engine.TempFolder = GetTempFolder();
    // The folder ends in a delimiter whichever source it came from.
    Engine.InstallFolder = IncludeBackslash(Engine.InstallFolder);
    InstalledVersion = 0;
    bool installed = false;
    if (root && !InstalledKey.empty()) {
        TRegistry reg(*root);
        if (reg.OpenKey(InstalledKey, false)) {
            installed = reg.ValueExists("installed");
            if (reg.ValueExists("PackageVersion")) {
                try {
                    InstalledVersion = reg.ReadInteger("PackageVersion");
                } catch (const std::exception&) {
                }
            }
        }
    }
    // Same order as the unattended check: a patch without an installation, then an installed
    // version newer than the package, then a required version above the installed one. When none
    // of these applies, NextPage is left as it was, and the method still returns true.
    if (!installed && Engine.IsPatch) NextPage = "NOT_INSTALLED";
    else if (InstalledVersion > 0 && PackageVersion < InstalledVersion) NextPage = "VER_TOO_LOW";
    else if (RequiredVersion > InstalledVersion) NextPage = "VER_TOO_HIGH";
    return true;
}
