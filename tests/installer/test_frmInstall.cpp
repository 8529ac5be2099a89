// The wizard window offscreen: its start-up, the page flow with skipped pages and Back, the
// install-folder check, the administrator test, the set-up of the pages in two languages, and
// an installation and an abort driven through its buttons.
#include "EngineFixture.h"

#include "Bitmap32.h"
#include "CodePage.h"
#include "JpegFile.h"
#include "IniFiles.h"
#include "Registry.h"
#include "frmInstall.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>

#include <QAbstractButton>
#include <QApplication>
#include <QScreen>
#include <QLibraryInfo>
#include <QMessageBox>
#include <QTimer>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>

namespace {
const char* const kIni =
    "[LANGUAGES]\r\nENG=English\r\nHUN=Magyar\r\n"
    "[GENERAL]\r\nPATH_PREFIX=SETUP\r\nPROJECT_GROUP=Vimbra\r\nPROJECT_ID=Alpha\r\n"
    "PROJECT_NAME=#2000\r\nPROJECT_VER=1.0\r\nCONFIGURE_DOC_FOLDER=1\r\nPACK_VERSION=5\r\n"
    "REGENTRY=USER|Software\\Vimbra\\Alpha\r\n"
    "[START]\r\nCAPTION=#2001\r\n"
    "[EULA]\r\nCAPTION=Licence\r\nMEMO=eula_[LNG].txt\r\nLICENCE=#2002\r\n"
    "[PLACE]\r\nCAPTION=#9999\r\nMEMO=$Line one|Line two\r\n"
    "[MODULES]\r\nCAPTION=Modules\r\nITEM1=#2003|#2004|M1\r\nITEM2=Extra|More|m2\r\n"
    "[DOCUMENTS]\r\nCAPTION=Docs\r\nRB2=#2005\r\n"
    "[ASSOC]\r\nCAPTION=Types\r\nlabelVacant=taken\r\n"
    "[PROCESS]\r\nCAPTION=Installing\r\nLabelCOPY=#2006\r\n"
    "[READY]\r\nCAPTION=Ready\r\nBUTTON=#2007\r\n"
    "[REMOVE]\r\nCAPTION=Removing\r\n"
    "[VER_TOO_LOW]\r\nMEMO=$Installed %d, package %d, required %d\r\nBUTTON=Quit\r\n"
    "[VER_TOO_HIGH]\r\nMEMO=$Needs %d\r\n";
// The installation steps: two folders, two copies tied to modules M1 and M2, one file-type
// association and one settings entry. %PROJECT_ID% in the association's description becomes
// "Alpha" on the ASSOC page.
const char* const kInf =
    "MAKEDIR(%DSTROOT%)\r\nMAKEDIR(%DSTROOT%\\system)\r\nCOPY(%SRCROOT%\\a.txt|%DSTROOT%)->M1\r\n"
    "COPY(%SRCROOT%\\b.txt|%DSTROOT%)->M2\r\nASSOCIATE(tale|Tales of %PROJECT_ID%|i|%OPEN%|c)\r\n"
    "INI(GENERAL|pathTALE|%DOCPATH%\\tale)\r\n";
// English texts by number. The | in 2004 is a line break, so the module description reads "The
// editor\nitself".
const char* const kEng = "2000=Alpha Tale\r\n2001=Welcome\r\n2002=I accept\r\n2003=Editor\r\n"
                         "2004=The editor|itself\r\n2005=Mine\r\n2006=Copying:\r\n2007=Done\r\n";
// Hungarian texts, written here in UTF-8 and turned into the code page by MakeProduct. This file
// has no 2006.
const char* const kHun = "2000=Alfa Mese\r\n2001=Üdv\r\n2002=Elfogadom\r\n2003=Szerkesztő\r\n"
                         "2004=Leírás\r\n2005=Enyém\r\n2007=Kész\r\n";

struct TBox {
    TBoxKind Kind;
    std::string Caption, Text;
};
} // namespace

// Runs each test with the desktop's folders under the test folder and with the administrator test
// and the message box replaced by hooks. Every box is recorded in Boxes and answered with Answer,
// and Admin decides the rights check. The destructor puts the environment and the box hook back.
class Wizard : public TEngineFixture {
protected:
    Wizard() {
        // The desktop's folders of a fresh user in the test's own folder.
        for (const char* name : {"HOME", "XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_DATA_DIRS"}) {
            // Each variable's earlier value is kept, with nullopt for one that was unset, so the
            // destructor can restore or unset it.
            const char* v = std::getenv(name);
            FEnv.emplace_back(name, v ? std::optional<std::string>(v) : std::nullopt);
        }
        setenv("HOME", (Dir / "home").c_str(), 1);
        setenv("XDG_DATA_HOME", (Dir / "home/.local/share").c_str(), 1);
        setenv("XDG_CONFIG_HOME", (Dir / "home/.config").c_str(), 1);
        setenv("XDG_DATA_DIRS", (Dir / "xdg").c_str(), 1);
        ForceDirectories(Dir / "home");
        // The real box is kept so the destructor can put it back, and so TheQuestionSpeaks… can
        // call it directly.
        OriginalBox = InstallMessageBox;
        // Admin is read at each call, so a test can change it between clicks.
        IsAdministrator = [this] { return Admin; };
        // No window opens. A question counts as answered yes while Answer is true.
        InstallMessageBox = [this](QWidget*, TBoxKind kind, const std::string& caption,
                                   const std::string& text) {
            Boxes.push_back({kind, caption, text});
            return Answer;
        };
    }
    // The window goes first, so it is gone before the hooks it uses are replaced. The
    // administrator hook is then set to one that returns false.
    ~Wizard() override {
        Form.reset();
        IsAdministrator = [] { return false; };
        InstallMessageBox = OriginalBox;
        for (const auto& [name, value] : FEnv) {
            if (value) setenv(name.c_str(), value->c_str(), 1);
            else unsetenv(name.c_str());
        }
    }

    // An empty script or step list leaves that file out of the package. The Hungarian language and
    // EULA files are stored in the code page, as the wizard reads them.
    std::string MakeProduct(const std::string& ini = kIni, const std::string& inf = kInf) {
        std::map<std::string, std::string> files = {
            {"a.txt", "alpha"}, {"b.txt", "beta"}, {"SETUP\\install_ENG.lng", kEng},
            {"SETUP\\install_HUN.lng", Utf8ToCp(kHun)}, {"SETUP\\eula_ENG.txt", "Terms\r\nof use\r\n"},
            {"SETUP\\eula_HUN.txt", Utf8ToCp("Feltételek\r\n")}};
        if (!ini.empty()) files["install.ini"] = ini;
        if (!inf.empty()) files["install.inf"] = inf;
        return MakeInstaller(files);
    }

    // Assigning a new form destroys the previous one. All pauses are set to zero so the wizard's
    // steps run without waiting.
    TFormVimbraInstall& Start(const std::string& program) {
        Form = std::make_unique<TFormVimbraInstall>(program);
        Form->AbortPause = 0;
        Form->Engine.CompilePause = Form->Engine.ExecutePause = Form->Engine.RollBackPause = 0;
        Form->show();
        return *Form;
    }

    std::string Page() const { return Form->CurrentPage(); }
    void Next() { Form->btnNext->click(); }
    void Back() { Form->btnPrev->click(); }
    // Waits until the window has closed or the page is Name.
    bool WaitFor(const std::string& name) {
        // "CLOSED" is not a page name: it waits for the window to be hidden instead. Events are
        // processed while it polls, for at most 30 seconds.
        return QTest::qWaitFor([&] { return name == "CLOSED" ? !Form->isVisible() : Page() == name; }, 30000);
    }

    // Everything an installation may touch, for before-and-after comparisons.
    std::map<std::string, std::string> State() const {
        // Maps every path under the four roots to its contents, and each folder to "<folder>", so
        // two snapshots compare equal only if nothing was added, removed or changed.
        std::map<std::string, std::string> r;
        for (const std::string& root : {Dir / "dest", Dir / "registry", Dir / "home", Dir / "xdg"}) {
            if (!DirectoryExists(root)) continue;
            for (const auto& e : std::filesystem::recursive_directory_iterator(root)) {
                const std::string p = e.path().string();
                std::string text = e.is_directory() ? "<folder>" : ReadFileBytes(p);
                // Registry store files are compared by their lines alone. A line that is empty or
                // holds only "\r" is dropped. For example, "k=1\r\n\r\n" becomes "k=1\r\n".
                if (p.find("/registry/") != std::string::npos) {
                    std::string lines;
                    // n is the next newline. A final line without one ends at the text's end, and
                    // a then moves past n.
                    for (size_t a = 0, n; a < text.size(); a = n + 1) {
                        n = text.find('\n', a);
                        if (n == std::string::npos) n = text.size();
                        const std::string line = text.substr(a, n - a);
                        if (!line.empty() && line != "\r") lines += line + "\n";
                    }
                    text = lines;
                    if (text.empty()) continue; // an empty store holds no key
                }
                r[p] = text;
            }
        }
        return r;
    }

    // Goes from START to PROCESS with every default, into Folder.
    void ToProcess(const std::string& folder) {
        // START to EULA. The licence is ticked, because Next stays disabled until it is. Then on
        // to PLACE.
        Next();
        Form->cbLicence->click();
        Next();
        Form->ePath->setText(CpToQ(folder));
        Next();
        // The Nexts go from MODULES to DOCUMENTS, then to ASSOC, and the last one starts PROCESS,
        // the order the page-flow test checks.
        Next();
        Next();
        Next();
    }

    // The defaults let the rights check pass and make every question answer yes.
    bool Admin = true;
    bool Answer = true;
    std::vector<std::pair<std::string, std::optional<std::string>>> FEnv;
    std::function<bool(QWidget*, TBoxKind, const std::string&, const std::string&)> OriginalBox;
    std::vector<TBox> Boxes;
    std::unique_ptr<TFormVimbraInstall> Form;
};

// A package with no script or steps enables only ABORT and CLOSE. It hides the language list and
// Help, and Next reports the missing information without leaving START.
TEST_F(Wizard, WithoutPackageOrFilesNextStaysOnStartWithTheError) {
    Start(MakeBareInstaller());
    EXPECT_EQ(Page(), "START");
    EXPECT_EQ(Form->EnabledPages.Text(), "ABORT\r\nCLOSE\r\n");
    EXPECT_FALSE(Form->coLanguages->isVisibleTo(Form.get()));
    EXPECT_FALSE(Form->btnHelp->isVisibleTo(Form.get()));
    Next();
    ASSERT_EQ(Boxes.size(), 1u);
    EXPECT_EQ(Boxes[0].Text, "Install information is missing!");
    EXPECT_EQ(Boxes[0].Caption, "Error");
    EXPECT_EQ(Page(), "START");
}

TEST_F(Wizard, HelpIsOfferedForTheLanguagesThatHaveIt) {
    // A help file sits beside the installer for Hungarian only. Help is shown but stays disabled
    // while English is chosen, and choosing index 1 (HUN) enables it.
    Beside("install_HUN.html", "help");
    Start(MakeProduct());
    EXPECT_TRUE(Form->btnHelp->isVisibleTo(Form.get()));
    EXPECT_FALSE(Form->btnHelp->isEnabled());
    Form->coLanguages->setCurrentIndex(1);
    Form->coLanguagesClick();
    EXPECT_TRUE(Form->btnHelp->isEnabled());
    EXPECT_EQ(Form->HelpFileFor("HUN"), "install_HUN.html");
    EXPECT_EQ(Form->HelpFileFor("ENG"), "");
}

// Abort on PLACE, with a folder typed that does not exist, closes the window without a question
// and makes nothing.
TEST_F(Wizard, AbortOnPlaceNeitherAsksNorMakesTheFolder) {
    Start(MakeProduct());
    Next();
    Form->cbLicence->click();
    Next();
    Form->ePath->setText(CpToQ(Dir / "nowhere"));
    Form->btnAbort->click();
    EXPECT_TRUE(Boxes.empty());
    EXPECT_TRUE(WaitFor("CLOSED"));
    EXPECT_FALSE(DirectoryExists(Dir / "nowhere"));
}

// The refusal leaves the first page as it was: the language chosen, its list, Help and the
// page's caption.
TEST_F(Wizard, TheAdministratorTestKeepsStartForOthers) {
    Beside("install_HUN.html", "help");
    Start(MakeProduct());
    Form->coLanguages->setCurrentIndex(1);
    Form->coLanguagesClick();
    Admin = false;
    // With Admin false, Next is refused with a warning and every setting of START stays as it was.
    Next();
    ASSERT_EQ(Boxes.size(), 1u);
    EXPECT_EQ(Boxes[0].Kind, TBoxKind::Warning);
    EXPECT_EQ(Boxes[0].Text, "You need Administrator rights to install software!");
    EXPECT_EQ(Page(), "START");
    EXPECT_TRUE(Form->coLanguages->isVisibleTo(Form.get()));
    EXPECT_EQ(Form->coLanguages->currentIndex(), 1);
    EXPECT_TRUE(Form->btnHelp->isVisibleTo(Form.get()));
    EXPECT_TRUE(Form->btnHelp->isEnabled());
    // The Hungarian caption 2001 as UTF-8. The literal is split so the escape does not take in the
    // hex digit 'd' that follows.
    EXPECT_EQ(Form->gbStart->title().toStdString(), " \xC3\x9C"
                                                    "dv ");
    // With rights granted again, the same START moves on.
    Admin = true;
    Next();
    EXPECT_EQ(Page(), "EULA");
}

TEST_F(Wizard, InstalledVersionsLeadToTheirPages) {
    // Each case gives extra GENERAL lines, the registry state before the start and the page the
    // wizard should pick. Here PACK_VERSION is 5. Installed 9 leads to VER_TOO_LOW, and installed
    // 5 with 3 required leads to EULA.
    struct Case {
        const char* general; // extra GENERAL lines
        bool installed;
        int version; // 0: no PackageVersion value
        const char* page;
    } cases[] = {
        {"", false, 0, "EULA"},
        {"REQ_PACK_VERSION=1\r\n", false, 0, "VER_TOO_HIGH"},
        {"ISPATCH=1\r\n", false, 7, "NOT_INSTALLED"},
        {"", true, 9, "VER_TOO_LOW"},
        {"REQ_PACK_VERSION=3\r\n", true, 5, "EULA"},
    };
    for (const Case& c : cases) {
        // The key is removed each round so one case's values cannot reach the next.
        TRegistry user(HKEY_CURRENT_USER);
        user.DeleteKey("\\Software\\Vimbra\\Alpha");
        if (c.installed || c.version) {
            user.OpenKey("\\Software\\Vimbra\\Alpha", true);
            if (c.installed) user.WriteString("installed", "");
            if (c.version) user.WriteInteger("PackageVersion", c.version);
        }
        std::string ini = kIni;
        // Inserting just before [START] places the lines at the end of GENERAL.
        ini.insert(ini.find("[START]"), c.general);
        // The old window is destroyed and the package stream closed before the next package is
        // built and started.
        Form.reset();
        ClosePackageStream();
        Start(MakeProduct(ini));
        Next();
        // A refusing page is shown on READY with CLOSE as the page to follow, so when READY ends
        // the history the next page is compared; otherwise the current page is. The case's page
        // name only labels a failure.
        EXPECT_EQ(Form->PageHistory[Form->PageHistory.Count() - 1] == "READY" ? Form->NextPage : Page(),
                  c.page == std::string("EULA") ? "EULA" : "CLOSE")
            << c.page;
        if (std::string(c.page) != "EULA") {
            EXPECT_EQ(Page(), "READY") << c.page;
        }
    }
    // The version memo takes the three numbers in order.
    Form->InstalledVersion = 3;
    Form->PackageVersion = 2;
    Form->RequiredVersion = 0;
    Form->ShowWizardPage("VER_TOO_LOW");
    EXPECT_EQ(QToCp(Form->MemoReady->toPlainText()), "Installed 3, package 2, required 0");
    EXPECT_EQ(QToCp(Form->btnNext->text()), "Quit");
    // The text of a version too high names the version required.
    Form->RequiredVersion = 4;
    Form->ShowWizardPage("VER_TOO_HIGH");
    EXPECT_EQ(QToCp(Form->MemoReady->toPlainText()), "Needs 4");
}

TEST_F(Wizard, PagesFollowInOrderSkippingThoseWithoutContentAndBackReturns) {
    Start(MakeProduct());
    Next();
    EXPECT_EQ(Page(), "EULA");
    // Next stays disabled until the licence box is ticked.
    EXPECT_FALSE(Form->btnNext->isEnabled());
    Form->cbLicence->click();
    EXPECT_TRUE(Form->btnNext->isEnabled());
    Next();
    EXPECT_EQ(Page(), "PLACE");
    Form->ePath->setText(CpToQ(Dir / "target"));
    Next();
    ASSERT_EQ(Page(), "MODULES");
    // Leaving PLACE adds the PROJECT_GROUP folder and a trailing slash to the typed path, so
    // "target" becomes "target/Vimbra/", and the folder is made at once.
    EXPECT_EQ(Form->Engine.InstallFolder, Dir / "target/Vimbra/");
    EXPECT_TRUE(DirectoryExists(Dir / "target/Vimbra"));
    Back();
    EXPECT_EQ(Page(), "PLACE");
    Back();
    EXPECT_EQ(Page(), "EULA");
    // Back drops the last page, so the history ends with the page now shown.
    EXPECT_EQ(Form->PageHistory.Text(), "START\r\nEULA\r\n");
    Next();
    Next();
    EXPECT_EQ(Page(), "MODULES");
    Next();
    EXPECT_EQ(Page(), "DOCUMENTS");
    Next();
    EXPECT_EQ(Page(), "ASSOC");
    // After ASSOC, the next page is PROCESS.
    EXPECT_EQ(Form->NextPage, "PROCESS");

    // Without the configure flag, modules and associations those pages are skipped.
    std::string ini = kIni;
    // 22 is the length of "CONFIGURE_DOC_FOLDER=1", so only its value changes.
    ini.replace(ini.find("CONFIGURE_DOC_FOLDER=1"), 22, "CONFIGURE_DOC_FOLDER=0");
    // The first module item no longer reads as ITEM1. With this and a step list of one MAKEDIR,
    // PLACE leads straight to PROCESS.
    ini.replace(ini.find("ITEM1="), 5, "XTEM1");
    Form.reset();
    ClosePackageStream();
    Start(MakeProduct(ini, "MAKEDIR(%DSTROOT%)\r\n"));
    Next();
    Form->cbLicence->click();
    Next();
    // A path that already ends in the group's folder is not extended again.
    Form->ePath->setText(CpToQ(Dir / "target/Vimbra"));
    Next();
    EXPECT_EQ(Page(), "PROCESS");
}

TEST_F(Wizard, TheInstallFolderCheckAsksMakesOrRefuses) {
    Start(MakeProduct());
    Next();
    Form->cbLicence->click();
    Next();
    // No: the folder is not made, PLACE stays.
    Answer = false;
    Form->ePath->setText(CpToQ(Dir / "games/"));
    Next();
    EXPECT_EQ(Page(), "PLACE");
    EXPECT_EQ(QToCp(Form->ePath->text()), Dir / "games/Vimbra/");
    ASSERT_EQ(Boxes.size(), 1u);
    EXPECT_EQ(Boxes[0].Text, "Path not exists.\rDo you want to create folder?");
    EXPECT_FALSE(DirectoryExists(Dir / "games"));
    // A folder below a file cannot be made or written.
    Answer = true;
    // "file" is a plain file, so no folder can be made below it, and an Error box is shown even
    // though Answer is yes.
    WriteFileBytes(Dir / "file", "x");
    Form->ePath->setText(CpToQ(Dir / "file/sub"));
    Next();
    EXPECT_EQ(Page(), "PLACE");
    EXPECT_EQ(Boxes.back().Kind, TBoxKind::Error);
    // Yes: made, and its MAKEDIR lines lead the process list.
    Form->ePath->setText(CpToQ(Dir / "games/VIMBRA"));
    Next();
    EXPECT_EQ(Page(), "MODULES");
    EXPECT_TRUE(DirectoryExists(Dir / "games/VIMBRA"));
    // Each folder the question made is listed as a MAKEDIR line, outer folder first, at the head
    // of the process list.
    EXPECT_EQ(Form->Engine.lbProcess.Items[0], "MAKEDIR|" + Dir / "games|1");
    EXPECT_EQ(Form->Engine.lbProcess.Items[1], "MAKEDIR|" + Dir / "games/VIMBRA|1");
}

TEST_F(Wizard, PagesAreSetUpInTheChosenLanguage) {
    Start(MakeProduct());
    EXPECT_TRUE(Form->coLanguages->isVisibleTo(Form.get()));
    // The title is the project name from text 2000 with PROJECT_VER after it, with a leading
    // space.
    EXPECT_EQ(Form->windowTitle().toStdString(), " Alpha Tale 1.0");
    EXPECT_EQ(QToCp(Form->gbStart->title()), " Welcome ");
    // Both module items are listed before the wizard leaves START.
    EXPECT_EQ(Form->clbModules->count(), 2);
    Next();
    EXPECT_EQ(QToCp(Form->cbLicence->text()), "I accept");
    // The file's CRLF lines show as plain line breaks, without the final one.
    EXPECT_EQ(QToCp(Form->MemoEULA->toPlainText()), "Terms\nof use");
    Form->cbLicence->click();
    Next();
    // Group-box captions are padded with a space on each side, and the unknown #9999 stays as it
    // is.
    EXPECT_EQ(QToCp(Form->gbPlace->title()), " #9999 ");
    EXPECT_EQ(QToCp(Form->MemoPlace->toPlainText()), "Line one\nLine two");
    Form->ePath->setText(CpToQ(Dir / "t/Vimbra"));
    Next();
    EXPECT_EQ(QToCp(Form->MemoModuleDesc->toPlainText()), "The editor\nitself");
    Form->clbModules->item(0)->setCheckState(Qt::Unchecked);
    // The ticked list holds upper-case module codes followed by a comma, so ITEM2's "m2" appears
    // as "M2,".
    EXPECT_EQ(Form->Engine.TickedModules, "M2,");
    Next();
    EXPECT_EQ(QToCp(Form->lblDocDocuments->text()), "Mine");
    // DOCUMENTS names no text for this label, so it keeps its English default.
    EXPECT_EQ(QToCp(Form->lblDocShared->text()), "Shared documents");
    Next();
    EXPECT_EQ(QToCp(Form->cbAssoc[0]->text()), " *.tale \x96 Tales of Alpha");
    // .tale is not registered here, so the label stays empty. With a registered type it shows
    // labelVacant.
    EXPECT_EQ(QToCp(Form->lblAssoc[0]->text()), "");
    // kInf has one association, so only the first checkbox is shown.
    EXPECT_FALSE(Form->cbAssoc[1]->isVisibleTo(Form.get()));

    // Back to START and the other language: every page takes its texts again.
    for (int i = 0; i < 5; ++i) Back();
    ASSERT_EQ(Page(), "START");
    Form->coLanguages->setCurrentIndex(1);
    Form->coLanguagesClick();
    // A change of language clears each page's setUp mark, so each page is filled again in the new
    // language when shown.
    EXPECT_EQ(Form->gbEULA->property("setUp").toInt(), 0);
    EXPECT_EQ(Form->windowTitle().toStdString(), " Alfa Mese 1.0");
    // The change also ticks every module again, undoing the earlier untick.
    EXPECT_EQ(Form->Engine.TickedModules, "M1,M2,"); // ticked again
    Next();
    EXPECT_EQ(QToCp(Form->cbLicence->text()), Utf8ToCp("Elfogadom"));
    EXPECT_EQ(QToCp(Form->MemoEULA->toPlainText()), Utf8ToCp("Feltételek"));
}

TEST_F(Wizard, TheStartPictureStaysWhenStartNamesNone) {
    // [START] has a caption but no IMG: the language's default start.jpg is what START shows.
    TBitmap32 picture(4, 3, 0xFF336699);
    TMemoryStream jpeg;
    SaveJpegToStream(picture, jpeg, 90);
    std::map<std::string, std::string> files = {{"install.ini", kIni}, {"install.inf", kInf},
                                                {"SETUP\\install_ENG.lng", kEng},
                                                {"SETUP\\start.jpg", StreamText(jpeg)}};
    Start(MakeInstaller(files));
    ASSERT_EQ(Page(), "START");
    EXPECT_EQ(Form->ImgStart->pixmap().size(), QSize(4, 3));
}

TEST_F(Wizard, AnAssociationAlreadyRegisteredShowsTheVacantText) {
    // An existing .tale key under the classes root counts as already registered.
    TRegistry classes(HKEY_CLASSES_ROOT);
    classes.CreateKey(".tale");
    Start(MakeProduct());
    Next();
    // The ASSOC page is shown directly from EULA, without the pages between.
    Form->ShowWizardPage("ASSOC");
    EXPECT_EQ(QToCp(Form->lblAssoc[0]->text()), "taken");
    // The taken type is still ticked, with the labelVacant text beside it.
    EXPECT_TRUE(Form->cbAssoc[0]->isChecked());
}

TEST_F(Wizard, InstallsThroughItsPagesAndAClosedWindowRollsBack) {
    Start(MakeProduct());
    Next();
    Form->cbLicence->click();
    Next();
    Form->ePath->setText(CpToQ(Dir / "dest"));
    Next();
    Next();
    // The label clicks choose their radio buttons: Documents selects the private choice, then
    // Program chooses again.
    Form->lblDocDocumentsClick();
    EXPECT_TRUE(Form->rbDocPrivate->isChecked());
    Form->lblDocProgramClick();
    Next();
    Next();
    // PROCESS runs on while events are handled, so the test waits for READY rather than checking
    // at once.
    ASSERT_TRUE(WaitFor("READY"));
    EXPECT_EQ(QToCp(Form->btnNext->text()), "Done");
    EXPECT_EQ(ReadFileBytes(Dir / "dest/Vimbra/a.txt"), "alpha");
    // The settings file named after PROJECT_ID in the system folder is where the INI line wrote.
    EXPECT_TRUE(FileExists(Dir / "dest/Vimbra/system/Alpha.ini"));
    Next();
    EXPECT_TRUE(WaitFor("CLOSED"));

    // A second run closed during PROCESS rolls back as Abort does.
    Form.reset();
    ClosePackageStream();
    // The package file that MakeProduct built for the first run is started again.
    Start(Dir / "inst/Install");
    Next();
    Form->cbLicence->click();
    Next();
    Form->ePath->setText(CpToQ(Dir / "second"));
    Next();
    Next();
    Next();
    Form->Engine.ExecutePause = 30; // time for the close to come between two steps
    Next();
    ASSERT_EQ(Page(), "PROCESS");
    ASSERT_TRUE(QTest::qWaitFor([&] { return FileExists(Dir / "second/Vimbra/a.txt"); }, 30000));
    // Closing the window while PROCESS is running sets the abort flag. The rollback removes the
    // copied files and the folders made from PLACE on, up to "second" itself.
    Form->close();
    EXPECT_TRUE(Form->Engine.FAborted);
    ASSERT_TRUE(WaitFor("CLOSED"));
    EXPECT_FALSE(DirectoryExists(Dir / "second")) << Form->Engine.lbProcess.Items.Text();
}

// An Abort click that comes at any point of the chain: before READY it rolls back everything,
// during the finishing sequence it is refused and the installation is whole.
TEST_F(Wizard, AnAbortInEachStepOfTheChainLeavesNothingOrAWholeInstallation) {
    // The snapshot before any run. Each rolled-back round must end equal to it.
    const auto before = State();
    int rolledBack = 0, whole = 0;
    // Round `at` aborts at the at-th progress report. The rounds move the abort one step further
    // each time until a run reports fewer steps than `at`.
    for (int at = 1;; ++at) {
        Form.reset();
        ClosePackageStream();
        Start(MakeProduct());
        int calls = 0;
        bool finishing = false, lastLine = false;
        // The wizard's own progress handler is kept and called first, so the display still
        // updates.
        auto show = Form->Engine.OnProgress;
        Form->Engine.OnProgress = [&, show] {
            show();
            if (++calls != at) return;
            // The state is read at the moment of the abort: whether the finishing sequence had
            // begun, and whether the current process line was the last one.
            finishing = Form->Engine.FFinishing;
            const TListState& lines = Form->Engine.lbProcess;
            lastLine = lines.Items.Count() > 0 && lines.ItemIndex >= lines.Items.Count() - 1;
            // The click comes in when the window next handles its events.
            QTimer::singleShot(0, Form.get(), [&] {
                // The handler is called directly when the button is hidden at that moment.
                if (Form->btnAbort->isVisible()) Form->btnAbort->click();
                else Form->btnAbortClick();
            });
        };
        ToProcess(Dir / "dest");
        ASSERT_TRUE(QTest::qWaitFor([&] { return !Form->isVisible() || Page() == "READY"; }, 30000)) << at;
        // A zero wait lets a click still queued be handled before the round is judged.
        QTest::qWait(0);
        if (calls < at) break; // every point of the chain has been tried
        if (Page() == "READY") {
            // The last line's step runs on into the finishing sequence before the click.
            EXPECT_TRUE(finishing || lastLine) << "an abort at " << at << " came in too late";
            EXPECT_TRUE(FileExists(Dir / "dest/Vimbra/system/Alpha.ini")) << at;
            EXPECT_TRUE(FileExists(Dir / "dest/Vimbra/system/Vimbra.ins")) << at;
            EXPECT_TRUE(FileExists(Dir / "home/.local/share/mime/packages/vimbra-tale.xml") ||
                        FileExists(Dir / "xdg/mime/packages/vimbra-tale.xml"))
                << at;
            ++whole;
            Next();
            ASSERT_TRUE(WaitFor("CLOSED"));
            Form.reset();
            // The whole installation is removed, so the next round starts from the first snapshot
            // again.
            std::filesystem::remove_all(Dir / "dest");
            // What the installation left outside its folder goes for the next round.
            for (const std::string& root : {Dir / "registry", Dir / "home", Dir / "xdg"})
                std::filesystem::remove_all(root);
            // The home folder is made again, as the constructor made it.
            ForceDirectories(Dir / "home");
        } else {
            EXPECT_FALSE(finishing) << at;
            EXPECT_EQ(State(), before) << "an abort at " << at;
            ++rolledBack;
        }
    }
    // At least six points rolled back and at least one ran whole.
    EXPECT_GT(rolledBack, 5);
    EXPECT_GT(whole, 0);
}

TEST_F(Wizard, ARelativeInstallFolderIsRefusedOnPlace) {
    Start(MakeProduct());
    Next();
    Form->cbLicence->click();
    Next();
    // Each path is relative or holds a ".." part. "/opt/../etc" is refused with the same text even
    // though it begins with "/".
    for (const char* typed : {"Vimbra/", "games", "./here", "/opt/../etc"}) {
        Boxes.clear();
        Form->ePath->setText(typed);
        Next();
        EXPECT_EQ(Page(), "PLACE") << typed;
        ASSERT_EQ(Boxes.size(), 1u) << typed;
        EXPECT_EQ(Boxes[0].Kind, TBoxKind::Error);
        EXPECT_EQ(Boxes[0].Text, "The install folder must be a full path beginning with \"/\".\rChoose another folder!");
    }
    // Nothing was made relative to the working folder and no process line was added.
    EXPECT_FALSE(DirectoryExists("Vimbra"));
    EXPECT_FALSE(DirectoryExists("games"));
    EXPECT_EQ(Form->Engine.lbProcess.Items.Count(), 0);
    // A name beyond the code page is taken as it is typed, not as "??".
    Boxes.clear();
    // A name outside the code page is kept as typed, then extended by the group folder.
    const QString typed = CpToQ(Dir.Path() + "/") + QString::fromUtf8("日本");
    Form->ePath->setText(typed);
    Next();
    EXPECT_NE(Page(), "PLACE");
    EXPECT_EQ(CpToQ(Form->Engine.InstallFolder), typed + "/" + CpToQ(Form->Engine.ProjectGroup) + "/");
    EXPECT_TRUE(std::filesystem::is_directory(Dir.Path() + "/\xE6\x97\xA5\xE6\x9C\xAC")) << "the folder the question made";
    EXPECT_FALSE(DirectoryExists(Dir / "??"));
}

TEST_F(Wizard, ADamagedPackageIsReportedInTheWizardsBox) {
    std::string file = ReadFileBytes(MakeProduct());
    // The last four bytes hold an offset, and 14 bytes past it lies the first entry's tag, which
    // is overwritten.
    file.replace(U32At(file, file.size() - 4) + 14, 4, "PICK"); // the first entry's tag
    WriteFileBytes(Dir / "inst/Install", file);
    // Only constructed, never shown, the window reports the damage both in StartError and in an
    // Error box.
    Form = std::make_unique<TFormVimbraInstall>(Dir / "inst/Install");
    EXPECT_FALSE(Form->StartError().empty());
    ASSERT_EQ(Boxes.size(), 1u);
    EXPECT_EQ(Boxes[0].Kind, TBoxKind::Error);
    EXPECT_NE(Boxes[0].Text.find("damaged"), std::string::npos) << Boxes[0].Text;
}

// Qt's own texts (the standard buttons, the edit fields' menus) follow the wizard's language,
// from the translation the package carries, and go back to English with it.
TEST_F(Wizard, QtsOwnTextsFollowTheWizardsLanguage) {
    // Qt's Hungarian translation, from Qt's own install, is put into the package.
    const std::string qm = ReadFileBytes(QLibraryInfo::path(QLibraryInfo::TranslationsPath)
                                             .toStdString() +
                                         "/qtbase_hu.qm");
    ASSERT_FALSE(qm.empty());
    std::map<std::string, std::string> files = {{"install.ini", kIni},
                                                {"install.inf", kInf},
                                                {"SETUP\\install_ENG.lng", kEng},
                                                {"SETUP\\install_HUN.lng", Utf8ToCp(kHun)},
                                                {"SETUP\\qtbase_hu.qm", qm}};
    Start(MakeInstaller(files));
    // The text Qt's standard Cancel button would show now.
    const auto cancel = [] {
        return QCoreApplication::translate("QPlatformTheme", "Cancel").toStdString();
    };
    EXPECT_EQ(cancel(), "Cancel");
    // Hungarian and English alternate twice, so each switch must load or remove the translation
    // again.
    const std::pair<int, const char*> steps[] = {{1, "M\u00E9gse"}, {0, "Cancel"}, {1, "M\u00E9gse"},
                                                 {0, "Cancel"}};
    for (const auto& [index, text] : steps) {
        Form->coLanguages->setCurrentIndex(index);
        Form->coLanguagesClick();
        EXPECT_EQ(cancel(), text) << index;
    }
}

TEST_F(Wizard, TheQuestionSpeaksTheWizardsLanguageAndTheWindowIsCentred) {
    Start(MakeProduct());
    // Texts 1050 and 1051 become the question's button texts.
    InstallTexts.SetText("1050=Igen\r\n1051=Nem\r\n");
    std::vector<std::string> buttons;
    // Waits for the real box to open modally, records its button texts and answers No, which the
    // box reports as false.
    QTimer::singleShot(0, [&] {
        if (!QTest::qWaitFor([] { return QApplication::activeModalWidget() != nullptr; }, 30000)) return;
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box) return;
        for (QAbstractButton* b : box->buttons()) buttons.push_back(b->text().toStdString());
        box->button(QMessageBox::No)->click();
    });
    EXPECT_FALSE(OriginalBox(Form.get(), TBoxKind::Question, "Attention", "Create?"));
    // Sorted, so the check does not depend on how the platform orders the buttons.
    std::sort(buttons.begin(), buttons.end());
    EXPECT_EQ(buttons, (std::vector<std::string>{"Igen", "Nem"}));
    const QRect screen = Form->screen()->availableGeometry();
    // The window's frame centre lies within 2 pixels of the centre of the screen's free area.
    EXPECT_LE(std::abs(Form->frameGeometry().center().x() - screen.center().x()), 2);
    EXPECT_LE(std::abs(Form->frameGeometry().center().y() - screen.center().y()), 2);
}

// Looking up the installed version and the file types already registered writes nothing: an
// abort on a page before PROCESS leaves no registry store folder behind.
TEST_F(Wizard, AnAbortBeforeTheInstallationLeavesNoRegistryStore) {
    // Each round stops on one page before PROCESS and aborts there.
    for (const std::string page : {"MODULES", "ASSOC"}) {
        Start(MakeProduct());
        Next();
        Form->cbLicence->click();
        Next();
        Form->ePath->setText(CpToQ(Dir / "target"));
        Next();
        // The loop also stops at PROCESS, so a skipped page cannot lead on into an installation.
        while (Page() != page && Page() != "PROCESS")
            Next();
        ASSERT_EQ(Page(), page);
        Form->btnAbort->click();
        ASSERT_TRUE(WaitFor("CLOSED")) << page;
        // Only looking up the installed version and the registered types happened, and no registry
        // store folder was made.
        EXPECT_FALSE(std::filesystem::exists(Dir / "registry")) << page;
        Form.reset();
        ClosePackageStream();
    }
}

// Installed again into a folder that holds an installation, the "Tales and sounds" page opens
// with the choice that installation made; for another folder it opens with the program folder,
// as for a first installation, and a choice the user ticked stays while the folder does. The
// settings file keeps where the tales are, and READY names a file left out for the folder a user
// keeps in its place.
TEST_F(Wizard, AReinstallOpensWithTheInstalledDocumentChoiceAndReadyNamesWhatWasLeftOut) {
    // A previous installation: its settings put the tales under %COMMON_DOCUMENTS%, and a.txt
    // there is a folder holding a user's file where the package copies a file. The program folder
    // is made world-writable with the sticky bit.
    const std::string program = Dir / "dest/Vimbra/";
    ForceDirectories(program + "system");
    ForceDirectories(Dir / "fresh/Vimbra");
    WriteFileBytes(program + "system/Alpha.ini", "[GENERAL]\r\npathTALE=%COMMON_DOCUMENTS%\\tale\r\n");
    ForceDirectories(program + "a.txt");
    WriteFileBytes(program + "a.txt/mine", "the user's");
    ::chmod(program.c_str(), 01777);
    Start(MakeProduct());
    Next();
    Form->cbLicence->click();
    // Types the folder, goes from PLACE over MODULES, and reports whether DOCUMENTS is then shown.
    const auto documents = [&](const std::string& folder) {
        Form->ePath->setText(CpToQ(folder));
        Next();
        Next();
        return Page() == "DOCUMENTS";
    };
    // EULA to PLACE. The licence was ticked above.
    Next();
    ASSERT_TRUE(documents(Dir / "dest"));
    // The installed settings file makes the shared choice the start.
    EXPECT_TRUE(Form->rbDocShared->isChecked());
    Back();
    Back();
    ASSERT_TRUE(documents(Dir / "fresh"));
    // A folder with no installation opens with the program folder.
    EXPECT_TRUE(Form->rbDocProgram->isChecked());
    Back();
    Back();
    ASSERT_TRUE(documents(Dir / "dest"));
    EXPECT_TRUE(Form->rbDocShared->isChecked());
    // The user's choice of private documents survives a Back and a Next while the folder stays the
    // same.
    Form->lblDocDocumentsClick();
    Back();
    Next();
    EXPECT_TRUE(Form->rbDocPrivate->isChecked());
    // Shared is chosen, then ASSOC, then PROCESS.
    Form->lblDocSharedClick();
    Next();
    Next();
    ASSERT_TRUE(WaitFor("READY")) << (Boxes.empty() ? "" : Boxes.back().Text);
    // The user's file inside the folder standing for a.txt is left untouched.
    EXPECT_EQ(ReadFileBytes(program + "a.txt/mine"), "the user's");
    // The READY memo lists a.txt among the files left out.
    const std::string memo = QToCp(Form->MemoReady->toPlainText());
    EXPECT_NE(memo.find("These files were left out: a folder that a user keeps stands in their "
                        "place, and it stays as it is:\n" + program + "a.txt"),
              std::string::npos)
        << memo;
    TIniFile ini(program + "system/Alpha.ini");
    // The settings file still holds the shared documents path.
    EXPECT_EQ(ini.ReadString("GENERAL", "pathTALE", ""), "%COMMON_DOCUMENTS%\\tale");
}
