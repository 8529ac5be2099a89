// The wizard window offscreen: its start-up, the page flow with skipped pages and Back, the
// install-folder check, the administrator test, the set-up of the pages in two languages, and
// an installation and an abort driven through its buttons.
#include "EngineFixture.h"

#include "Bitmap32.h"
#include "CodePage.h"
#include "JpegFile.h"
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

#include <memory>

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
const char* const kInf =
    "MAKEDIR(%DSTROOT%)\r\nMAKEDIR(%DSTROOT%\\system)\r\nCOPY(%SRCROOT%\\a.txt|%DSTROOT%)->M1\r\n"
    "COPY(%SRCROOT%\\b.txt|%DSTROOT%)->M2\r\nASSOCIATE(tale|Tales of %PROJECT_ID%|i|%OPEN%|c)\r\n"
    "INI(GENERAL|pathTALE|%DOCPATH%\\tale)\r\n";
const char* const kEng = "2000=Alpha Tale\r\n2001=Welcome\r\n2002=I accept\r\n2003=Editor\r\n"
                         "2004=The editor|itself\r\n2005=Mine\r\n2006=Copying:\r\n2007=Done\r\n";
const char* const kHun = "2000=Alfa Mese\r\n2001=Üdv\r\n2002=Elfogadom\r\n2003=Szerkesztő\r\n"
                         "2004=Leírás\r\n2005=Enyém\r\n2007=Kész\r\n";

struct TBox {
    TBoxKind Kind;
    std::string Caption, Text;
};
} // namespace

class Wizard : public TEngineFixture {
protected:
    Wizard() {
        IsAdministrator = [this] { return Admin; };
        InstallMessageBox = [this](QWidget*, TBoxKind kind, const std::string& caption,
                                   const std::string& text) {
            Boxes.push_back({kind, caption, text});
            return Answer;
        };
    }
    ~Wizard() override {
        Form.reset();
        IsAdministrator = [] { return false; };
    }

    std::string MakeProduct(const std::string& ini = kIni, const std::string& inf = kInf) {
        std::map<std::string, std::string> files = {
            {"a.txt", "alpha"}, {"b.txt", "beta"}, {"SETUP\\install_ENG.lng", kEng},
            {"SETUP\\install_HUN.lng", Utf8ToCp(kHun)}, {"SETUP\\eula_ENG.txt", "Terms\r\nof use\r\n"},
            {"SETUP\\eula_HUN.txt", Utf8ToCp("Feltételek\r\n")}};
        if (!ini.empty()) files["install.ini"] = ini;
        if (!inf.empty()) files["install.inf"] = inf;
        return MakeInstaller(files);
    }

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
        for (int i = 0; i < 500; ++i) {
            if (name == "CLOSED" ? !Form->isVisible() : Page() == name) return true;
            QTest::qWait(10);
        }
        return false;
    }

    bool Admin = true;
    bool Answer = true;
    std::vector<TBox> Boxes;
    std::unique_ptr<TFormVimbraInstall> Form;
};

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

TEST_F(Wizard, TheAdministratorTestKeepsStartForOthers) {
    Start(MakeProduct());
    Admin = false;
    Next();
    ASSERT_EQ(Boxes.size(), 1u);
    EXPECT_EQ(Boxes[0].Kind, TBoxKind::Warning);
    EXPECT_EQ(Boxes[0].Text, "You need Administrator rights to install software!");
    EXPECT_EQ(Page(), "START");
    Admin = true;
    Next();
    EXPECT_EQ(Page(), "EULA");
}

TEST_F(Wizard, InstalledVersionsLeadToTheirPages) {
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
        TRegistry user(HKEY_CURRENT_USER);
        user.DeleteKey("\\Software\\Vimbra\\Alpha");
        if (c.installed || c.version) {
            user.OpenKey("\\Software\\Vimbra\\Alpha", true);
            if (c.installed) user.WriteString("installed", "");
            if (c.version) user.WriteInteger("PackageVersion", c.version);
        }
        std::string ini = kIni;
        ini.insert(ini.find("[START]"), c.general);
        Form.reset();
        ClosePackageStream();
        Start(MakeProduct(ini));
        Next();
        EXPECT_EQ(Form->PageHistory[Form->PageHistory.Count() - 1] == "READY" ? Form->NextPage : Page(),
                  c.page == std::string("EULA") ? "EULA" : "CLOSE")
            << c.page;
        if (std::string(c.page) != "EULA") EXPECT_EQ(Page(), "READY") << c.page;
    }
    // The version memo takes the three numbers in order.
    Form->InstalledVersion = 3;
    Form->PackageVersion = 2;
    Form->RequiredVersion = 0;
    Form->ShowWizardPage("VER_TOO_LOW");
    EXPECT_EQ(QToCp(Form->MemoReady->toPlainText()), "Installed 3, package 2, required 0");
    EXPECT_EQ(QToCp(Form->btnNext->text()), "Quit");
}

TEST_F(Wizard, PagesFollowInOrderSkippingThoseWithoutContentAndBackReturns) {
    Start(MakeProduct());
    Next();
    EXPECT_EQ(Page(), "EULA");
    EXPECT_FALSE(Form->btnNext->isEnabled());
    Form->cbLicence->click();
    EXPECT_TRUE(Form->btnNext->isEnabled());
    Next();
    EXPECT_EQ(Page(), "PLACE");
    Form->ePath->setText(CpToQ(Dir / "target"));
    Next();
    ASSERT_EQ(Page(), "MODULES");
    EXPECT_EQ(Form->Engine.InstallFolder, Dir / "target/Vimbra/");
    EXPECT_TRUE(DirectoryExists(Dir / "target/Vimbra"));
    Back();
    EXPECT_EQ(Page(), "PLACE");
    Back();
    EXPECT_EQ(Page(), "EULA");
    EXPECT_EQ(Form->PageHistory.Text(), "START\r\nEULA\r\n");
    Next();
    Next();
    EXPECT_EQ(Page(), "MODULES");
    Next();
    EXPECT_EQ(Page(), "DOCUMENTS");
    Next();
    EXPECT_EQ(Page(), "ASSOC");
    EXPECT_EQ(Form->NextPage, "PROCESS");

    // Without the configure flag, modules and associations those pages are skipped.
    std::string ini = kIni;
    ini.replace(ini.find("CONFIGURE_DOC_FOLDER=1"), 22, "CONFIGURE_DOC_FOLDER=0");
    ini.replace(ini.find("ITEM1="), 5, "XTEM1");
    Form.reset();
    ClosePackageStream();
    Start(MakeProduct(ini, "MAKEDIR(%DSTROOT%)\r\n"));
    Next();
    Form->cbLicence->click();
    Next();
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
    EXPECT_EQ(Form->Engine.lbProcess.Items[0], "MAKEDIR|" + Dir / "games|1");
    EXPECT_EQ(Form->Engine.lbProcess.Items[1], "MAKEDIR|" + Dir / "games/VIMBRA|1");
}

TEST_F(Wizard, PagesAreSetUpInTheChosenLanguage) {
    Start(MakeProduct());
    EXPECT_TRUE(Form->coLanguages->isVisibleTo(Form.get()));
    EXPECT_EQ(Form->windowTitle().toStdString(), " Alpha Tale 1.0");
    EXPECT_EQ(QToCp(Form->gbStart->title()), " Welcome ");
    EXPECT_EQ(Form->clbModules->count(), 2);
    Next();
    EXPECT_EQ(QToCp(Form->cbLicence->text()), "I accept");
    EXPECT_EQ(QToCp(Form->MemoEULA->toPlainText()), "Terms\nof use");
    Form->cbLicence->click();
    Next();
    EXPECT_EQ(QToCp(Form->gbPlace->title()), " #9999 ");
    EXPECT_EQ(QToCp(Form->MemoPlace->toPlainText()), "Line one\nLine two");
    Form->ePath->setText(CpToQ(Dir / "t/Vimbra"));
    Next();
    EXPECT_EQ(QToCp(Form->MemoModuleDesc->toPlainText()), "The editor\nitself");
    Form->clbModules->item(0)->setCheckState(Qt::Unchecked);
    EXPECT_EQ(Form->Engine.TickedModules, "M2,");
    Next();
    EXPECT_EQ(QToCp(Form->lblDocDocuments->text()), "Mine");
    EXPECT_EQ(QToCp(Form->lblDocShared->text()), "Shared documents");
    Next();
    EXPECT_EQ(QToCp(Form->cbAssoc[0]->text()), " *.tale \x96 Tales of Alpha");
    EXPECT_EQ(QToCp(Form->lblAssoc[0]->text()), "");
    EXPECT_FALSE(Form->cbAssoc[1]->isVisibleTo(Form.get()));

    // Back to START and the other language: every page takes its texts again.
    for (int i = 0; i < 5; ++i) Back();
    ASSERT_EQ(Page(), "START");
    Form->coLanguages->setCurrentIndex(1);
    Form->coLanguagesClick();
    EXPECT_EQ(Form->gbEULA->property("setUp").toInt(), 0);
    EXPECT_EQ(Form->windowTitle().toStdString(), " Alfa Mese 1.0");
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
    TRegistry classes(HKEY_CLASSES_ROOT);
    classes.CreateKey(".tale");
    Start(MakeProduct());
    Next();
    Form->ShowWizardPage("ASSOC");
    EXPECT_EQ(QToCp(Form->lblAssoc[0]->text()), "taken");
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
    Form->lblDocDocumentsClick();
    EXPECT_TRUE(Form->rbDocPrivate->isChecked());
    Form->lblDocProgramClick();
    Next();
    Next();
    ASSERT_TRUE(WaitFor("READY"));
    EXPECT_EQ(QToCp(Form->btnNext->text()), "Done");
    EXPECT_EQ(ReadFileBytes(Dir / "dest/Vimbra/a.txt"), "alpha");
    EXPECT_TRUE(FileExists(Dir / "dest/Vimbra/system/Alpha.ini"));
    Next();
    EXPECT_TRUE(WaitFor("CLOSED"));

    // A second run closed during PROCESS rolls back as Abort does.
    Form.reset();
    ClosePackageStream();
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
    QTest::qWait(50);
    Form->close();
    EXPECT_TRUE(Form->Engine.FAborted);
    ASSERT_TRUE(WaitFor("CLOSED"));
    EXPECT_FALSE(DirectoryExists(Dir / "second")) << Form->Engine.lbProcess.Items.Text();
}
