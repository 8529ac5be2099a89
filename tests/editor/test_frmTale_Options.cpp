// The main window's rights, options screen, saved working state and full-screen mode, and its
// printing, start picture and web tool, on a small program folder made by the test.
#include "frmTale.h"

#include "CodePage.h"
#include "Files.h"
#include "FolderGlobals.h"
#include "IniFiles.h"
#include "MediaPlayer.h"
#include "ModalAnswer.h"
#include "Registry.h"
#include "Startup.h"
#include "SubStr.h"
#include "SysUtils.h"
#include "System.h"
#include "TestUtil.h"
#include "frmInput.h"
#include "frmMsgBox.h"
#include "pngImage32.h"
#include "pngSButton.h"
#include "utils_GENERAL.h"
#include "xTale.h"

#include <sys/stat.h>
#include <QApplication>
#include <QElapsedTimer>
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QFileDialog>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPrinter>
#include <QPushButton>
#include <QScreen>
#include <QTest>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

namespace {

// Registry key under the current user where SaveDefaults keeps the working state; SetUp deletes
// its whole parent tree, so every test starts without it, and the resume tests write into it
// directly.
const char* const DefaultsKey = "\\Software\\Vimbra\\VimbraTale\\2.x\\Defaults";

// Every test gets its own temporary folder holding a program folder with a settings file, two
// interface language files and two figure catalogues, and starts with every right on and no
// start-up language or topic.
class FormTaleOptions : public ::testing::Test {
  protected:
    // The member initialisers, Folders among them, run before SetUp, and SetUp writes its files
    // through SystemFolder and FigureFolder.
    void SetUp() override {
        // Set before any window is made; the last argument 1 replaces a value already in the
        // environment.
        setenv("VIMBRA_ALSA_DEVICE", "null", 1);
        IniFileName = SystemFolder + "vimbratale.ini";
        // Only a GENERAL section with a figure path ending in a backslash; tests that need other
        // keys replace the whole file through WriteIni.
        WriteFileBytes(IniFileName, "[GENERAL]\r\npathFIGURE=figure\\\r\n");
        WriteFileBytes(SystemFolder + "VimbraTale_ENG.lng", "LANGUAGE=English\r\n100=Hello\r\n");
        WriteFileBytes(SystemFolder + "VimbraTale_HUN.lng", "LANGUAGE=Magyar\r\n100=Szia\r\n");
        // The Hungarian catalogue has an underscore section and two topics whose sorted order
        // differs from their order in the file; the English one has a single topic.
        WriteFileBytes(FigureFolder + "HUN.lng",
                       "[_Special]\r\nx=y\r\n[Zoo]\r\nlion=lion\r\n[animals]\r\ncat=cat\r\n");
        WriteFileBytes(FigureFolder + "ENG.lng", "[Farm]\r\ncow=cow\r\n");
        // The window reads and writes these globals, so a window from an earlier test could
        // otherwise leave them changed.
        LanguageCode = "ENG";
        StartLanguage.clear();
        CurrentTopic.clear();
        CurrentTopicItem.clear();
        StartTaleName.clear();
        ResumeMode = false;
        FullScreenMode = false;
        NoLngMenu = NoChgTopic = NoWordList = NoRecord = NoPrint = NoSound = NoWeb = false;
        // Reports a sound input device as present, so whether recording is allowed depends only on
        // the right; one test swaps in a hook that reports none.
        SoundInputPresent = [] { return true; };
        // Removes the saved working state and the folder values written for the web tool, so no
        // test sees what another left.
        TRegistry reg(HKEY_CURRENT_USER);
        reg.DeleteKey("\\Software\\Vimbra");
    }
    // The window is destroyed first, while the hook is still set and the resume flag is as the
    // test left it.
    void TearDown() override {
        Form.reset();
        SoundInputPresent = nullptr;
        ResumeMode = false;
    }

    // The old window is destroyed before the new one is built, so at most one exists; a reference
    // from an earlier call must not be used after this returns.
    TFormTale& NewForm() {
        Form.reset();
        Form = std::make_unique<TFormTale>();
        Form->EnsureScreens();
        return *Form;
    }

    // Replaces the whole settings file, the figure path written by SetUp included.
    void WriteIni(const std::string& text) { WriteFileBytes(IniFileName, text); }

    std::string IniValue(const std::string& key) {
        TIniFile ini(IniFileName);
        return ini.ReadString("GENERAL", key, "<none>");
    }

    // A printer that writes a PDF file instead of printing. It starts in grey scale, as a
    // queue whose default is grey, and tells the colour mode it was left in.
    class TPdfPrinter : public QPrinter {
      public:
        // High resolution, PDF output to the given file, and grey scale until the form changes it.
        TPdfPrinter(const std::string& pdf, ColorMode* leftIn)
            : QPrinter(HighResolution), FLeftIn(leftIn) {
            setOutputFormat(PdfFormat);
            setOutputFileName(QString::fromStdString(pdf));
            setColorMode(GrayScale);
        }
        // The mode is reported only when the form releases the printer, so PrintedIn is valid
        // after the print call has returned; the pointed-to value must outlive the printer.
        ~TPdfPrinter() override { *FLeftIn = colorMode(); }

      private:
        // Points at the fixture's PrintedIn; the printer does not own it.
        ColorMode* FLeftIn;
    };
    // Replaces the form's printer source; each request gets a new printer writing the same PDF
    // file, and every one reports back into this fixture's PrintedIn.
    void PrintToPdf(TFormTale& form, const std::string& pdf) {
        form.FPrinterSource = [this, pdf]() -> std::unique_ptr<QPrinter> {
            return std::make_unique<TPdfPrinter>(pdf, &PrintedIn);
        };
    }
    // Left grey by a print that never switches the printer to colour.
    QPrinter::ColorMode PrintedIn = QPrinter::GrayScale;

    // Declared in the order their initialisers use each other: the folder, the program path below
    // it, then the folder globals; Form, declared last, is destroyed first.
    TTempDir Dir;
    std::string Prog = Dir.Path() + "prog/";
    // The program path is passed twice, and the working folder is a "temp/" folder beside it.
    TFolderGlobals Folders{Prog, Prog, Dir.Path() + "temp/"};
    std::unique_ptr<TFormTale> Form;
};

// Finds an item by the field that GetField takes at position 2 of its data split at '='; -1 when
// no item matches.
int ComboIndexOfSign(const QComboBox* combo, const std::string& sign) {
    for (int i = 0; i < combo->count(); ++i)
        if (GetField(combo->itemData(i).toByteArray().toStdString(), 2, '=') == sign) return i;
    return -1;
}

// Collects each item's data, not the text the combo box shows.
std::vector<std::string> ComboItems(const QComboBox* combo) {
    std::vector<std::string> v;
    for (int i = 0; i < combo->count(); ++i)
        v.push_back(combo->itemData(i).toByteArray().toStdString());
    return v;
}

// ---- Options screen ------------------------------------------------------------------------

TEST_F(FormTaleOptions, OptionsAreWrittenBackAndReadByTheNextWindow) {
    // Print=0 switches printing off when the window loads, Advanced=0 leaves advanced mode off,
    // and TOPIC=Zoo is the start-up topic; the figure path uses a forward slash.
    WriteIni("[GENERAL]\r\npathFIGURE=figure/\r\nPrint=0\r\nAdvanced=0\r\nTOPIC=Zoo\r\n");
    TFormTale& form = NewForm();
    // The print right is read when the window is made, before the options screen opens.
    EXPECT_TRUE(NoPrint);
    form.btnGoConfigClick();
    ASSERT_EQ(form.nb->ActivePage(), "CONFIG");
    EXPECT_FALSE(form.cbOptionsPrint->isChecked());
    EXPECT_FALSE(form.cbOptionsAdv->isChecked());
    // Checked because the file has no Sound key, and a missing right counts as allowed.
    EXPECT_TRUE(form.cbOptionsSound->isChecked());
    EXPECT_EQ(QToCp(form.eOptionsFigPath->text()), "figure/");

    form.cbOptionsPrint->setChecked(true);
    form.cbOptionsSound->setChecked(false);
    form.cbOptionsWEB->setChecked(false);
    form.cbOptionsAutoplay->setChecked(true);
    form.cbOptionsAdv->setChecked(true);
    form.cbOptionsShowAdv->setChecked(false);
    // The spaces around the path and the missing final slash are corrected on saving, as the
    // pathBACKGROUND check below shows.
    form.eOptionsBkPath->setText("  pictures/back  ");
    const std::string tales = Dir.Path() + "elsewhere/tales/";
    form.eOptionsTalePath->setText(QString::fromStdString(tales));
    // Index 0 is the entry meaning no start-up language, so HUN must be a later entry.
    const int hun = ComboIndexOfSign(form.coStartupLng, "HUN");
    ASSERT_GT(hun, 0);
    form.coStartupLng->setCurrentIndex(hun);
    // The topic list is refilled by the click handler, called here directly after the index
    // change.
    form.coStartupLngClick(form.coStartupLng);
    // The catalogue's topics without the "_" ones, sorted, after an empty entry, with the
    // start-up topic chosen.
    EXPECT_EQ(ComboItems(form.coStartupTopic), (std::vector<std::string>{"", "animals", "Zoo"}));
    // Index 2 is Zoo, the start-up topic from the settings file, after the empty entry and
    // animals.
    EXPECT_EQ(form.coStartupTopic->currentIndex(), 2);
    form.coStartupTopic->setCurrentIndex(1);
    // Saving leaves the options screen for the START page.
    form.btnStoreOptionsClick(form.btnStoreOptions);

    EXPECT_EQ(form.nb->ActivePage(), "START");
    EXPECT_EQ(IniValue("pathBACKGROUND"), "pictures/back/");
    EXPECT_EQ(IniValue("pathTALE"), tales);
    EXPECT_EQ(IniValue("Print"), "1");
    EXPECT_EQ(IniValue("Sound"), "0");
    EXPECT_EQ(IniValue("Web"), "0");
    EXPECT_EQ(IniValue("AutoPlay"), "1");
    EXPECT_EQ(IniValue("Advanced"), "1");
    EXPECT_EQ(IniValue("ShowAdv"), "0");
    // ShowAdv=0 hides the advanced box on the window at once, not only in the file.
    EXPECT_TRUE(form.cbAdvanced->isHidden());
    EXPECT_EQ(IniValue("LANGUAGE"), "HUN");
    EXPECT_EQ(IniValue("TOPIC"), "animals");
    // A relative folder is used below the program folder; both are made.
    EXPECT_EQ(BackgroundFolder, Prog + "pictures/back/");
    EXPECT_TRUE(DirectoryExists(BackgroundFolder));
    EXPECT_EQ(TaleFolder, tales);
    EXPECT_TRUE(DirectoryExists(tales));
    EXPECT_TRUE(NoSound);
    EXPECT_FALSE(NoPrint);

    // The globals are set against what was saved, so the next window can only match the checks
    // below by reading the file.
    NoSound = NoWeb = false;
    NoPrint = true;
    TFormTale& next = NewForm();
    EXPECT_TRUE(NoSound);
    EXPECT_TRUE(NoWeb);
    EXPECT_FALSE(NoPrint);
    EXPECT_TRUE(Tale->FAutoPlay);
    // LANGUAGE=HUN from the file is the interface language of the next window.
    EXPECT_EQ(LanguageCode, "HUN");
    next.btnGoConfigClick();
    EXPECT_FALSE(next.cbOptionsSound->isChecked());
    EXPECT_FALSE(next.cbOptionsWEB->isChecked());
    EXPECT_TRUE(next.cbOptionsPrint->isChecked());
    EXPECT_TRUE(next.cbOptionsAutoplay->isChecked());
    EXPECT_TRUE(next.cbOptionsAdv->isChecked());
    EXPECT_FALSE(next.cbOptionsShowAdv->isChecked());
    EXPECT_TRUE(next.cbAdvanced->isHidden());
    // Hidden by ShowAdv=0 and still checked, because Advanced=1.
    EXPECT_TRUE(next.cbAdvanced->isChecked());
    EXPECT_EQ(QToCp(next.eOptionsBkPath->text()), "pictures/back/");
    EXPECT_EQ(next.coStartupLng->currentIndex(), ComboIndexOfSign(next.coStartupLng, "HUN"));
    EXPECT_EQ(QToCp(next.coStartupTopic->currentText()), "animals");
}

// Each right's box, settings key and global belong together: clearing one box writes only its
// key as "0", switches only its global off, and the next window shows only that box cleared.
TEST_F(FormTaleOptions, EachRightBoxIsStoredUnderItsOwnKeyAndGlobal) {
    // Each row joins a pointer to the form's check box member, its settings key, and the global
    // that is true when the right is off.
    const struct {
        QCheckBox* TFormTale::*box;
        const char* key;
        bool* off;
    } rights[] = {{&TFormTale::cbOptionsLngMenu, "LngMenu", &NoLngMenu},
                  {&TFormTale::cbOptionsTopic, "ChgTopic", &NoChgTopic},
                  {&TFormTale::cbOptionsWordList, "WordList", &NoWordList},
                  {&TFormTale::cbOptionsRecord, "Record", &NoRecord},
                  {&TFormTale::cbOptionsPrint, "Print", &NoPrint},
                  {&TFormTale::cbOptionsSound, "Sound", &NoSound},
                  {&TFormTale::cbOptionsWEB, "Web", &NoWeb}};
    for (const auto& r : rights) {
        SCOPED_TRACE(r.key);
        // Each round starts from an empty GENERAL section, so every right is on in the file and in
        // the globals.
        WriteIni("[GENERAL]\r\n");
        NoLngMenu = NoChgTopic = NoWordList = NoRecord = NoPrint = NoSound = NoWeb = false;
        TFormTale& form = NewForm();
        form.btnGoConfigClick();
        (form.*r.box)->setChecked(false);
        form.btnStoreOptionsClick(form.btnStoreOptions);
        // Every right is checked in every round, so a box writing another's key or setting
        // another's global fails here.
        for (const auto& other : rights) {
            const bool same = &other == &r;
            EXPECT_EQ(IniValue(other.key), same ? "0" : "1") << other.key;
            EXPECT_EQ(*other.off, same) << other.key;
        }
        // A new window reads only the file just written, so the boxes it shows come from the
        // stored keys.
        TFormTale& next = NewForm();
        next.btnGoConfigClick();
        for (const auto& other : rights)
            EXPECT_EQ((next.*other.box)->isChecked(), &other != &r) << other.key;
    }
}

TEST_F(FormTaleOptions, StartupLanguageItemZeroWritesNoLanguageAndListsNoTopics) {
    TFormTale& form = NewForm();
    form.btnGoConfigClick();
    // Item 0 is the entry for no start-up language.
    form.coStartupLng->setCurrentIndex(0);
    form.coStartupLngClick(form.coStartupLng);
    EXPECT_EQ(form.coStartupTopic->count(), 0);
    form.btnStoreOptionsClick(form.btnStoreOptions);
    EXPECT_EQ(IniValue("LANGUAGE"), "");
    EXPECT_EQ(IniValue("TOPIC"), "");
}

// The start-up topics are sorted as a reader of the chosen language expects, whatever the
// interface's language: accented initials among the plain ones, Hungarian's "cs" after "c".
TEST_F(FormTaleOptions, StartupTopicsFollowTheOrderOfTheirLanguage) {
    // Both catalogues get the same sections in the program's single-byte code page, so any
    // difference in the two lists comes from the chosen language; the underscore section is left
    // out of both.
    const std::string sections =
        "[Otthon]\r\n[Term\xE9szet]\r\n[\xC1llatok]\r\n[csiga]\r\n[cukor]\r\n[_FIGURES]\r\n";
    WriteFileBytes(FigureFolder + "HUN.lng", sections);
    WriteFileBytes(FigureFolder + "ENG.lng", sections);
    // The two expected lists differ only in the order of the two words beginning with "c".
    const struct {
        const char* Sign;
        std::vector<std::string> Topics;
    } cases[] = {
        {"HUN", {"", "\xC1llatok", "cukor", "csiga", "Otthon", "Term\xE9szet"}},
        {"ENG", {"", "\xC1llatok", "csiga", "cukor", "Otthon", "Term\xE9szet"}},
    };
    // One window is used for both cases, and each language change refills the topic list through
    // the click handler.
    TFormTale& form = NewForm();
    form.btnGoConfigClick();
    for (const auto& c : cases) {
        form.coStartupLng->setCurrentIndex(ComboIndexOfSign(form.coStartupLng, c.Sign));
        form.coStartupLngClick(form.coStartupLng);
        EXPECT_EQ(ComboItems(form.coStartupTopic), c.Topics) << c.Sign;
    }
}

TEST_F(FormTaleOptions, AFolderThatCannotBeMadeIsReportedAndTheRestIsSaved) {
    // A plain file named blocked stands where the sound folder's parent folder must be, so
    // "blocked/sounds" cannot be made.
    WriteFileBytes(Prog + "blocked", "a file where a folder should be");
    TFormTale& form = NewForm();
    form.btnGoConfigClick();
    form.eOptionsSndPath->setText("blocked/sounds");
    form.cbOptionsRecord->setChecked(false);
    std::string message;
    // Answers the next modal dialog; MsgDialog is read only when set, and rejecting closes the
    // box.
    AnswerModal([&message](QDialog* d) {
        if (MsgDialog) message = QToCp(MsgDialog->windowTitle());
        d->reject();
    });
    form.btnStoreOptionsClick(form.btnStoreOptions);
    EXPECT_EQ(message, "Error");
    // The path is still saved, with a slash added, and so is the unchanged record box's value.
    EXPECT_EQ(IniValue("pathSOUND"), "blocked/sounds/");
    EXPECT_EQ(IniValue("Record"), "0");
}

// Every file and folder below Root whose name holds a "%".
std::vector<std::string> PerCentNames(const std::string& root) {
    std::vector<std::string> r;
    for (const auto& e : std::filesystem::recursive_directory_iterator(root))
        if (e.path().filename().string().find('%') != std::string::npos) r.push_back(e.path());
    return r;
}

// The lines of a message box, top to bottom.
std::vector<std::string> BoxLines(QDialog* d) {
    std::vector<std::string> lines;
    for (QLabel* l : d->findChildren<QLabel*>())
        if (l->pixmap().isNull() && !l->text().isEmpty()) lines.push_back(QToCp(l->text()));
    return lines;
}

// The save pressed without a change, with the documents kept in each of the installation's
// three places: the edits and the file keep the variables, and the working folders are the
// documents' folders the start finds, with no folder named after a variable.
TEST_F(FormTaleOptions, SavingUnchangedKeepsTheVariablesAndFindsTheDocumentsFolders) {
    // Tale and Sound are the settings values, End the separator added when they are saved, and
    // Folder where the working folders resolve to; variable paths take a backslash, the plain ones
    // a slash.
    const struct {
        std::string Tale, Sound, End, Folder;
    } cases[] = {
        {"%PERSONAL%\\tale", "%PERSONAL%\\sound", "\\",
         GetSpecialFolder(CSIDL_PERSONAL) + "/Vimbra/"},
        {"%COMMON_DOCUMENTS%\\tale", "%COMMON_DOCUMENTS%\\sound", "\\",
         GetSpecialFolder(CSIDL_COMMON_DOCUMENTS) + "/Vimbra/"},
        {"tale", "sound", "/", Prog},
    };
    // Each case rewrites the settings file, so cases share only the temporary folder.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Tale);
        WriteIni("[GENERAL]\r\npathFIGURE=figure\\\r\npathSOUND=" + c.Sound +
                 "\r\npathTALE=" + c.Tale + "\r\n");
        TFormTale& form = NewForm();
        // The first round shows the value as read; the second shows it with the separator from the
        // first save, and saving again must not add another one.
        for (int round = 0; round < 2; ++round) {
            form.btnGoConfigClick();
            EXPECT_EQ(QToCp(form.eOptionsTalePath->text()), c.Tale + (round ? c.End : ""));
            form.btnStoreOptionsClick(form.btnStoreOptions);
            EXPECT_EQ(QToCp(form.eOptionsTalePath->text()), c.Tale + c.End);
            EXPECT_EQ(IniValue("pathTALE"), c.Tale + c.End);
            EXPECT_EQ(IniValue("pathSOUND"), c.Sound + c.End);
            EXPECT_EQ(TaleFolder, c.Folder + "tale/");
            EXPECT_EQ(SoundFolder, c.Folder + "sound/");
            EXPECT_TRUE(DirectoryExists(TaleFolder));
        }
        // Checked after both rounds, over the whole temporary folder.
        EXPECT_EQ(PerCentNames(Dir.Path()), std::vector<std::string>{});
    }
}

// A folder whose name holds a variable not known here is reported with the reason and is not
// made; the rest of the options are saved.
TEST_F(FormTaleOptions, AFolderWithAnUnknownVariableIsReportedAndNotMade) {
    TFormTale& form = NewForm();
    form.btnGoConfigClick();
    // DOCPATH is not a variable the program resolves, so the folder cannot be made.
    form.eOptionsTalePath->setText("%DOCPATH%\\tale");
    form.cbOptionsPrint->setChecked(false);
    std::vector<std::string> lines;
    AnswerModal([&lines](QDialog* d) {
        lines = BoxLines(d);
        d->reject();
    });
    form.btnStoreOptionsClick(form.btnStoreOptions);
    // At least three lines: the message's first line, the resolved path, and the reason.
    ASSERT_GE(lines.size(), 3u);
    // The unknown variable stays in the path, below the program folder, with its backslash turned
    // into a slash and a final slash added.
    EXPECT_EQ(lines[1], Prog + "%DOCPATH%/tale/");
    // Only the first 38 bytes of the reason are compared.
    EXPECT_EQ(lines[2].substr(0, 38), "Its name holds a variable that is not ");
    EXPECT_EQ(PerCentNames(Dir.Path()), std::vector<std::string>{});
    // The value is still stored as entered, with a backslash added.
    EXPECT_EQ(IniValue("pathTALE"), "%DOCPATH%\\tale\\");
    EXPECT_EQ(IniValue("Print"), "0");
}

// A settings file that cannot be written: the user is told so in the interface's language,
// in short lines with the file's name whole on its own; the options hold for the session and
// the screen shows them again; a tale is saved in the documents' folder; once the file can be
// written again, the next save writes them.
TEST_F(FormTaleOptions, ASettingsFileThatCannotBeWrittenIsToldAndTheOptionsHold) {
    // The message text for key 403a is split at "|" into the box's lines, its two %s taking the
    // file's name and the reason from key 534b; key 101 gives the caption.
    const std::string first =
        "A be\xE1ll\xEDt\xE1sok nem menthet\xF5k el a be\xE1ll\xEDt\xE1sf\xE1jlba:";
    const std::string rest =
        "A program bez\xE1r\xE1s\xE1ig \xE9rv\xE9nyesek. Ha a k\xF6vetkez\xF5 ind\xEDt\xE1skor "
        "is kellenek, k\xE9rd meg a sz\xE1m\xEDt\xF3g\xE9p rendszergazd\xE1j\xE1t, hogy mentse el "
        "\xF5ket ezen a k\xE9perny\xF5n.";
    WriteFileBytes(SystemFolder + "VimbraTale_HUN.lng",
                   "LANGUAGE=Magyar\r\n101=Hiba\r\n403a=" + first + "|%s|%s.|" + rest +
                       "\r\n534b=Csak olvashat\xF3\r\n");
    WriteIni("[GENERAL]\r\npathTALE=%COMMON_DOCUMENTS%\\tale\r\nSound=1\r\nAdvanced=0\r\n"
             "LANGUAGE=HUN\r\n");
    const std::string before = ReadFileBytes(IniFileName);
    // Read-only, so saving the options into this file fails.
    chmod(IniFileName.c_str(), 0444); // marked read-only
    TFormTale& form = NewForm();
    // The interface language is switched after the window is made, so the failure message is taken
    // from the Hungarian file just written.
    LanguageCode = "HUN";
    LoadLangFile("HUN");
    form.btnGoConfigClick();
    form.cbOptionsSound->setChecked(false);
    std::string caption;
    std::vector<std::string> lines;
    AnswerModal([&](QDialog* d) {
        caption = QToCp(d->windowTitle());
        lines = BoxLines(d);
        d->reject();
    });
    form.btnStoreOptionsClick(form.btnStoreOptions);
    EXPECT_EQ(caption, "Hiba");
    // Three fixed lines, then the text after the reason wrapped over at least two more.
    ASSERT_GE(lines.size(), 5u);
    EXPECT_EQ(lines[0], first);
    EXPECT_EQ(lines[1], IniFileName);
    EXPECT_EQ(lines[2], "Csak olvashat\xF3.");
    std::string joined;
    // No wrapped line is longer than 64 bytes, and joining them with single spaces gives back the
    // text, so the lines are broken only at spaces.
    for (size_t i = 3; i < lines.size(); ++i) {
        EXPECT_LE(lines[i].size(), 64u) << lines[i];
        joined += (i > 3 ? " " : "") + lines[i];
    }
    EXPECT_EQ(joined, rest);
    // The file is left as it was before the failed save.
    EXPECT_EQ(ReadFileBytes(IniFileName), before);

    // The tale folder comes from the value in the failed save, resolved in the common documents
    // folder.
    const std::string tales = GetSpecialFolder(CSIDL_COMMON_DOCUMENTS) + "/Vimbra/tale/";
    EXPECT_TRUE(NoSound);
    EXPECT_EQ(TaleFolder, tales);
    form.btnGoConfigClick();
    EXPECT_FALSE(form.cbOptionsSound->isChecked());
    EXPECT_EQ(QToCp(form.eOptionsTalePath->text()), "%COMMON_DOCUMENTS%\\tale\\");
    form.btnConfigBackClick(form.btnConfigBack);

    // The tale save asks for a name in an input dialog, answered here with "mine", and writes into
    // the session's tale folder.
    form.ChgPage("WORK");
    AnswerModal([](QDialog* d) {
        auto* input = qobject_cast<TFormInput*>(d);
        ASSERT_NE(input, nullptr);
        input->Edit1->setText("mine");
        input->btnOk->click();
    });
    form.btnSaveClick(form.btnSave);
    EXPECT_TRUE(FileExists(tales + "mine.tale"));

    // Writable again; a save without changes on screen writes the values kept for the session.
    chmod(IniFileName.c_str(), 0644);
    form.btnGoConfigClick();
    form.btnStoreOptionsClick(form.btnStoreOptions);
    EXPECT_EQ(IniValue("Sound"), "0");
    EXPECT_EQ(IniValue("pathTALE"), "%COMMON_DOCUMENTS%\\tale\\");
    EXPECT_EQ(PerCentNames(Dir.Path()), std::vector<std::string>{});
}

TEST_F(FormTaleOptions, BrowsingPutsTheFolderRelativeToTheProgramFolder) {
    // Made beforehand so the file dialog can select it; the mixed-case names check that case is
    // kept.
    ForceDirectories(Prog + "Mixed/Case/");
    TFormTale& form = NewForm();
    form.btnGoConfigClick();
    const std::string chosen = Prog + "Mixed/Case";
    AnswerModal([&chosen](QDialog* d) {
        auto* fd = qobject_cast<QFileDialog*>(d);
        ASSERT_NE(fd, nullptr);
        fd->setDirectory(QString::fromStdString(chosen));
        fd->selectFile(QString::fromStdString(chosen));
        d->accept();
    });
    // The chosen folder becomes relative to the program folder, with a final slash.
    form.btnOptionsBrowsePathClick(form.btnOptionsFigPath);
    EXPECT_EQ(QToCp(form.eOptionsFigPath->text()), "Mixed/Case/");

    // Rejecting the dialog leaves the edit as it was.
    AnswerModal([](QDialog* d) { d->reject(); });
    form.btnOptionsBrowsePathClick(form.btnOptionsFigPath);
    EXPECT_EQ(QToCp(form.eOptionsFigPath->text()), "Mixed/Case/");
}

// ---- Rights --------------------------------------------------------------------------------

struct RightCase {
    // The settings keys are written in lower case, as is the section in the first layout, and the
    // rights are still found.
    const char* key;
    std::function<bool(TFormTale&)> switchedOff; // the window shows the right as off
};

TEST_F(FormTaleOptions, EachRightOffHidesOrDisablesWhatItNames) {
    // The web tool file needs only to exist for the web button to be shown; it is not made
    // executable here.
    WriteFileBytes(SystemFolder + "VimbraWEB", "#!/bin/sh\n");
    const std::vector<RightCase> cases = {
        {"lngmenu", [](TFormTale& f) { return !f.lbLanguages->isEnabled() && NoLngMenu; }},
        {"chgtopic", [](TFormTale& f) { return !f.coGroups->isEnabled() && NoChgTopic; }},
        {"wordlist", [](TFormTale& f) { return !f.btnWordList->Enabled() && f.List->isHidden(); }},
        {"record", [](TFormTale& f) { return !f.btnRecord->Enabled() && !CanRecord; }},
        {"print",
         [](TFormTale& f) { return !f.btnMonoPrint->Enabled() && !f.btnColorPrint->Enabled(); }},
        {"sound", [](TFormTale& f) { return !f.FSoundAllowed && NoSound; }},
        {"web", [](TFormTale& f) { return !f.btnWeb->Enabled() && !f.btnWeb->isHidden(); }},
    };
    // The names of this computer and user, which name the sections of the second layout.
    const std::string computer = GetComputerNameStr(), user = GetUserNameStr();
    // The right set in the general section, and set for this computer while the general
    // section allows it and this user's own section leaves it empty.
    const std::vector<std::function<std::string(const std::string&)>> layouts = {
        [](const std::string& key) { return "[general]\r\n" + key + "=0\r\n"; },
        [&](const std::string& key) {
            // The user's section holds the key with an empty value, the computer's section for any
            // user holds 0, and GENERAL holds 1; the right must end up off.
            return "[" + computer + "." + user + "]\r\n" + key + "=\r\n[" + computer + ".*]\r\n" +
                   key + "=0\r\n[GENERAL]\r\n" + key + "=1\r\n";
        },
    };
    // A sound output device must exist, or the sound right alone would not decide FSoundAllowed.
    ASSERT_TRUE(WaveOutDevicePresent());
    for (const RightCase& c : cases)
        for (size_t layout = 0; layout < layouts.size(); ++layout) {
            SCOPED_TRACE(std::string(c.key) + " layout " + std::to_string(layout));
            WriteIni(layouts[layout](c.key));
            NoLngMenu = NoChgTopic = NoWordList = NoRecord = NoPrint = NoSound = NoWeb = false;
            TFormTale& form = NewForm();
            // Gives the form a printer, so the print buttons are off only when the print right is;
            // the PDF is never written.
            PrintToPdf(form, Dir.Path() + "unused.pdf");
            // Reading the rights and applying them again brings every control in line with the
            // loaded settings.
            form.ApplyPolicies(form.GetPolicies());
            EXPECT_TRUE(c.switchedOff(form));
            // No other right may look switched off in the same window.
            for (const RightCase& other : cases)
                if (&other != &c) {
                    EXPECT_FALSE(other.switchedOff(form)) << other.key;
                }
        }
}

TEST_F(FormTaleOptions, PolicyStringsAndTheirValues) {
    // "no" and "yes" are neither value, so neither changes anything.
    WriteIni("[GENERAL]\r\nrecord=no\r\nadvanced=yes\r\n");
    TFormTale& form = NewForm();
    // Only "0" switches a right off, only "1" turns the advanced mode on.
    EXPECT_FALSE(NoRecord);
    EXPECT_FALSE(form.cbAdvanced->isChecked());
    // Eight fields; the checks below show the second is the topic change, the fourth recording and
    // the eighth advanced mode.
    form.ApplyPolicies("1,1,1,1,1,1,1,1");
    EXPECT_EQ(form.GetPolicies(), "1,1,1,1,1,1,1,1");
    EXPECT_TRUE(form.cbAdvanced->isChecked());
    // A short string: the first four fields are taken as given, and GetPolicies shows fields five
    // to seven as 1 and the eighth as 0.
    form.ApplyPolicies("1,0,1,0");
    EXPECT_EQ(form.GetPolicies(), "1,0,1,0,1,1,1,0");
    EXPECT_TRUE(NoChgTopic);
    EXPECT_TRUE(NoRecord);
    // Recording needs a sound input device whatever the right says.
    SoundInputPresent = [] { return false; };
    form.ApplyPolicies("1,1,1,1,1,1,1,1");
    EXPECT_FALSE(CanRecord);
    EXPECT_TRUE(form.btnRecord->Enabled());
}

TEST_F(FormTaleOptions, NoSettingsFileMeansNoRights) {
    TFormTale& form = NewForm();
    // The file is deleted after the window has loaded it, so only LoadPolicies sees it missing.
    DeleteFile(IniFileName);
    NoPrint = true;
    // Returns false and leaves the rights as they were, so NoPrint stays true.
    EXPECT_FALSE(form.LoadPolicies());
    EXPECT_TRUE(NoPrint);
}

// ---- Saved working state -------------------------------------------------------------------

TEST_F(FormTaleOptions, ResumeRestoresTheSavedState) {
    TFormTale& form = NewForm();
    form.ChgPage("WORK");
    LanguageCode = "hun";
    CurrentTopic = "Zoo";
    // A normal window state makes the saved bounds the window's own position and size.
    form.showNormal();
    form.move(40, 50);
    form.resize(720, 600);
    form.FStripOffset = 7;
    form.ApplyPolicies("1,0,1,1,1,1,1,0");
    // Saves the language as set, the topic, an empty item because CurrentTopicItem was cleared,
    // the rights string and the strip offset.
    form.SaveDefaults();
    {
        TRegistry reg(HKEY_CURRENT_USER);
        ASSERT_TRUE(reg.OpenKey(DefaultsKey, false));
        EXPECT_EQ(reg.ReadString("Language"), "hun");
        EXPECT_EQ(reg.ReadString("ActGroup"), "Zoo");
        EXPECT_EQ(reg.ReadString("ActItem"), "");
        EXPECT_EQ(reg.ReadString("Policies"), "1,0,1,1,1,1,1,0");
        EXPECT_EQ(reg.ReadInteger("DiaOffset"), 7);
    }
    // Taken after the move has been applied, for comparing with the resumed window.
    const QPoint pos = form.pos();
    Form.reset();

    // The globals are reset to values different from those saved, so only the resume can bring the
    // saved ones back.
    LanguageCode = "ENG";
    CurrentTopic.clear();
    NoChgTopic = false;
    ResumeMode = true;
    TFormTale& next = NewForm();
    // The resume work is posted while the window is made and runs only when these events are
    // delivered.
    QCoreApplication::sendPostedEvents(&next);
    EXPECT_TRUE(next.isVisible());
    EXPECT_EQ(next.nb->ActivePage(), "WORK");
    // Saved as "hun", restored in upper case.
    EXPECT_EQ(LanguageCode, "HUN");
    EXPECT_EQ(CurrentTopic, "Zoo");
    EXPECT_EQ(next.pos(), pos);
    EXPECT_EQ(next.size(), QSize(720, 600));
    EXPECT_EQ(next.FStripOffset, 7);
    // From the saved rights string, whose second field is 0.
    EXPECT_TRUE(NoChgTopic);
    EXPECT_FALSE(next.coGroups->isEnabled());
    EXPECT_FALSE(next.cbAdvanced->isChecked());
}

// The key has no File value, so the strip offset and the rights saved beside it are not used.
TEST_F(FormTaleOptions, ResumeWithoutAFileRestoresOnlyLanguageTopicAndItem) {
    {
        TRegistry reg(HKEY_CURRENT_USER);
        ASSERT_TRUE(reg.OpenKey(DefaultsKey, true));
        reg.WriteString("Language", "hun");
        reg.WriteString("ActGroup", "animals");
        reg.WriteString("ActItem", "cat=cat");
        reg.WriteInteger("DiaOffset", 9);
        reg.WriteString("Policies", "0,0,0,0,0,0,0,0");
    }
    ResumeMode = true;
    TFormTale& form = NewForm();
    QCoreApplication::sendPostedEvents(&form);
    EXPECT_TRUE(form.isVisible());
    EXPECT_EQ(LanguageCode, "HUN");
    EXPECT_EQ(CurrentTopic, "animals");
    EXPECT_EQ(CurrentTopicItem, "cat=cat");
    // DiaOffset 9 was saved and not restored; NoLngMenu stays false though the saved rights are
    // all 0.
    EXPECT_EQ(form.FStripOffset, 0);
    EXPECT_FALSE(NoLngMenu);
}

TEST_F(FormTaleOptions, ADamagedBoundsValueIsIgnored) {
    {
        TRegistry reg(HKEY_CURRENT_USER);
        ASSERT_TRUE(reg.OpenKey(DefaultsKey, true));
        // An empty File value is present, so the other saved values are read, unlike when File is
        // missing.
        reg.WriteString("File", "");
        // The third field is not a number, so the whole bounds value is ignored and the size stays
        // as built.
        reg.WriteString("Bounds", "10,20,abc,400");
        reg.WriteInteger("DiaOffset", 5);
    }
    ResumeMode = true;
    TFormTale& form = NewForm();
    const QSize size = form.size();
    QCoreApplication::sendPostedEvents(&form);
    EXPECT_EQ(form.size(), size);
    // The strip offset is still restored from the same key.
    EXPECT_EQ(form.FStripOffset, 5);
}

// Bounds saved on a larger monitor, or damaged ones, are brought onto this screen.
TEST_F(FormTaleOptions, RestoredBoundsAreKeptOnTheScreen) {
    // A size larger than the screen, a place far off it, the largest int in every field, whose
    // sums such as x plus width do not fit in an int, and the smallest int for x and y.
    const char* const cases[] = {"0,0,9000,9000", "-50000,70000,700,500",
                                 "2147483647,2147483647,2147483647,2147483647",
                                 "-2147483648,-2147483648,2147483647,1"};
    for (const char* bounds : cases) {
        {
            TRegistry reg(HKEY_CURRENT_USER);
            ASSERT_TRUE(reg.OpenKey(DefaultsKey, true));
            reg.WriteString("File", "");
            reg.WriteString("Bounds", bounds);
        }
        ResumeMode = true;
        TFormTale& form = NewForm();
        QCoreApplication::sendPostedEvents(&form);
        ASSERT_NE(form.screen(), nullptr);
        // The available area excludes what the desktop reserves, so the window must fit inside
        // that smaller rectangle.
        const QRect area = form.screen()->availableGeometry();
        const QRect placed(form.pos(), form.size());
        EXPECT_TRUE(area.contains(placed)) << bounds << ": " << placed.x() << "," << placed.y()
                                           << " " << placed.width() << "x" << placed.height();
        // Each case gets a fresh window that reads the key written for it.
        Form.reset();
    }
}

TEST_F(FormTaleOptions, ResumeWithoutTheDefaultsKeyOnlyShowsTheWindow) {
    ResumeMode = true;
    TFormTale& form = NewForm();
    QCoreApplication::sendPostedEvents(&form);
    EXPECT_TRUE(form.isVisible());
    // No saved state exists, so the interface language stays as SetUp set it.
    EXPECT_EQ(LanguageCode, "ENG");
}

TEST_F(FormTaleOptions, ResumeOpensTheSavedTaleAtItsPage) {
    TFormTale& form = NewForm();
    form.ChgPage("WORK");
    // Two new pages give three in all; GoToPage(1) makes the second one current.
    form.btnNewPageClick();
    form.btnNewPageClick();
    const std::string file = TaleFolder + "three.tale";
    form.GoToPage(1);
    ASSERT_EQ(Tale->PageCount(), 3);
    ASSERT_EQ(Tale->PageIndex(), 1);
    // Stores the page shown into the tale before saving, so the file holds all three pages.
    form.StoreCurrentPage();
    Tale->SaveToFile(file);
    Tale->FFileName = file;
    // The saved state records the tale's file name and its current page.
    form.SaveDefaults();
    ASSERT_TRUE(form.OpenTaleFile(file));
    Form.reset();

    ResumeMode = true;
    TFormTale& next = NewForm();
    QCoreApplication::sendPostedEvents(&next);
    EXPECT_EQ(Tale->FFileName, file);
    EXPECT_EQ(Tale->PageCount(), 3);
    EXPECT_EQ(Tale->PageIndex(), 1);
}

// ---- Full screen ---------------------------------------------------------------------------

TEST_F(FormTaleOptions, FullScreenHidesThePanelsAndTheBorder) {
    TFormTale& form = NewForm();
    form.ChgPage("WORK");
    // Starts from a normal, shown window and lets its events run, so the geometry taken next is
    // the settled one.
    form.setWindowState(Qt::WindowNoState);
    form.show();
    QCoreApplication::processEvents();
    QWidget* const panels[] = {form.PanelLeft, form.PanelRight, form.PanelMemo, form.PanelPages,
                               form.Splitter1};
    const QRect before = form.geometry();
    // Full screen keeps the window frame flag as it was and does not hide or rebuild the window.
    form.SetFullScreen(true);
    EXPECT_TRUE(FullScreenMode);
    // The border goes with the full-screen state; the window is never hidden or made anew.
    EXPECT_TRUE(form.windowState() & Qt::WindowFullScreen);
    EXPECT_FALSE(form.windowFlags() & Qt::FramelessWindowHint);
    EXPECT_TRUE(form.isVisible());
    for (QWidget* w : panels)
        EXPECT_TRUE(w->isHidden());
    // Asked back at once, while the switch is under way: the panels come back at once, the
    // window once the switch has ended.
    form.SetFullScreen(false);
    EXPECT_FALSE(FullScreenMode);
    EXPECT_TRUE(form.isVisible());
    for (QWidget* w : panels)
        EXPECT_FALSE(w->isHidden());
    QElapsedTimer t;
    t.start();
    // Waits up to 30 seconds, 20 ms at a time, for the window to leave full screen.
    while ((form.windowState() & Qt::WindowFullScreen) && t.elapsed() < 30000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    EXPECT_FALSE(form.windowState() & Qt::WindowFullScreen);
    // Leaving full screen gives back the exact geometry from before.
    EXPECT_EQ(form.geometry(), before);
}

// ---- Printing ------------------------------------------------------------------------------

struct Rgb {
    int r, g, b;
};

// The red, green and blue parts of one pixel, without alpha.
Rgb PixelAt(const QImage& image, int x, int y) {
    const QRgb c = image.pixel(x, y);
    return {qRed(c), qGreen(c), qBlue(c)};
}

TEST_F(FormTaleOptions, PrintingWritesTheFramedPageToThePrinter) {
    // A 640 by 480 all-red background is written to the background folder before the window is
    // made.
    TBitmap32 red(640, 480, Color32(255, 0, 0));
    SaveBitmap32ToPng(BackgroundFolder + "red.png", red, nullptr, false);
    TFormTale& form = NewForm();
    form.ChgPage("WORK");
    // The background item names the picture just written.
    ASSERT_TRUE(Tale->SetBackground("red=red"));
    // Outline first, then colour, each into its own PDF.
    for (bool colour : {false, true}) {
        SCOPED_TRACE(colour ? "colour" : "outline");
        const std::string pdf = Dir.Path() + (colour ? "colour.pdf" : "mono.pdf");
        PrintToPdf(form, pdf);
        if (colour)
            form.btnColorPrintClick(form.btnColorPrint);
        else
            form.btnMonoPrintClick(form.btnMonoPrint);
        ASSERT_TRUE(FileExists(pdf));
        // The colour print switches the printer to colour; the outline print leaves it grey.
        EXPECT_EQ(PrintedIn, colour ? QPrinter::Color : QPrinter::GrayScale);
        std::string info;
        // Needs pdfinfo on the path; the PDF's title is the print job title with an empty tale
        // name, so two spaces stand before the page.
        ASSERT_EQ(RunCommand("pdfinfo '" + pdf + "'", &info), 0);
        EXPECT_NE(info.find("Vimbra Tale \u2013  (Page 1)"), std::string::npos) << info;
        const std::string png = Dir.Path() + "page";
        // Needs pdftoppm; renders the first page at 40 dpi into one file, page.png, with no page
        // number in its name.
        ASSERT_EQ(RunCommand("pdftoppm -r 40 -png -singlefile '" + pdf + "' '" + png + "'"), 0);
        QImage page(QString::fromStdString(png + ".png"));
        ASSERT_FALSE(page.isNull());
        // A4 portrait; the picture is in the upper half, framed, with a white margin.
        EXPECT_GT(page.height(), page.width());
        // A margin unit of one twentieth of the shorter side; for A4 at 40 dpi, about 331 by 468
        // pixels, this is 16.
        const int u = std::min(page.width() / 20, page.height() / 20);
        // A row near the top of the picture, clear of the title along the left margin.
        const int midY = 2 * u + (page.height() - 4 * u) / 16;
        const Rgb centre = PixelAt(page, page.width() / 2, midY);
        if (colour) {
            EXPECT_GT(centre.r, 200);
            EXPECT_LT(centre.g, 60);
        } else {
            // The outline print gives only grey pixels, so the three parts are equal.
            EXPECT_EQ(centre.r, centre.g);
            EXPECT_EQ(centre.g, centre.b);
        }
        // From the left: white margin, then the black frame line, then the picture.
        int x = 0;
        // Walks right from the page's edge to the first pixel whose parts sum below 600, that is
        // not near white.
        while (x < page.width() / 2) {
            const Rgb p = PixelAt(page, x, midY);
            if (p.r + p.g + p.b < 3 * 200) break;
            ++x;
        }
        // The frame starts beyond the white margin of one unit.
        EXPECT_GT(x, u);
        const Rgb frame = PixelAt(page, x, midY);
        EXPECT_LT(frame.r + frame.g + frame.b, 3 * 60);
        // Three pixels past the frame line the picture itself shows.
        const Rgb inside = PixelAt(page, x + 3, midY);
        if (colour) {
            EXPECT_GT(inside.r, 200);
            EXPECT_LT(inside.g, 60);
        }
    }
}

TEST_F(FormTaleOptions, WithoutAPrinterNothingIsPrinted) {
    TFormTale& form = NewForm();
    // A printer source that yields no printer, as on a system with none installed.
    form.FPrinterSource = [] { return std::unique_ptr<QPrinter>(); };
    std::string text;
    AnswerModal([&text](QDialog* d) {
        for (QLabel* l : d->findChildren<QLabel*>())
            if (!l->text().isEmpty()) text += QToCp(l->text());
        d->reject();
    });
    form.btnColorPrintClick(form.btnColorPrint);
    EXPECT_NE(text.find("No installed printer was found!"), std::string::npos);
    // With the print right on, the buttons stay disabled because no printer is found.
    form.ApplyPolicies("1,1,1,1,1,1,1,1");
    EXPECT_FALSE(form.btnMonoPrint->Enabled());
    EXPECT_FALSE(form.btnColorPrint->Enabled());
}

// The grey print buttons tell why when there is no printer, also after the work screen has set
// its hints; switched off by the rights, or with a printer, they show their plain hints.
TEST_F(FormTaleOptions, PrintButtonsWithoutAPrinterSayWhy) {
    TFormTale& form = NewForm();
    const std::string why = "No installed printer was found, so the page cannot be printed.";
    auto hints = [&form] {
        // Both buttons' tooltips as code-page strings.
        return std::pair{QToCp(form.btnMonoPrint->toolTip()), QToCp(form.btnColorPrint->toolTip())};
    };
    form.FPrinterSource = [] { return std::unique_ptr<QPrinter>(); };
    form.ApplyPolicies("1,1,1,1,1,1,1,1");
    form.ChgPage("WORK");
    for (const std::string& hint : {hints().first, hints().second})
        EXPECT_NE(hint.find(why), std::string::npos) << hint;
    // rfind with position 0 checks that the hint begins with the plain hint and a line break.
    EXPECT_EQ(hints().first.rfind("Black & white (outline) printing\n", 0), 0u);
    EXPECT_EQ(hints().second.rfind("Color or grayscale printing\n", 0), 0u);

    // The fifth field switches printing off, and the hints lose the reason.
    form.ApplyPolicies("1,1,1,1,0,1,1,1");
    EXPECT_EQ(hints(), std::pair(std::string("Black & white (outline) printing"),
                                 std::string("Color or grayscale printing")));
    // With a printer, allowing printing enables the buttons, and their hints are the plain ones.
    PrintToPdf(form, Dir.Path() + "page.pdf");
    form.ApplyPolicies("1,1,1,1,1,1,1,1");
    EXPECT_TRUE(form.btnColorPrint->Enabled());
    EXPECT_EQ(hints(), std::pair(std::string("Black & white (outline) printing"),
                                 std::string("Color or grayscale printing")));
}

TEST_F(FormTaleOptions, PrintJobTitleNamesTaleAndPage) {
    TFormTale& form = NewForm();
    // Without a file, the tale's name is empty, leaving two spaces before the page.
    EXPECT_EQ(form.PrintJobTitle(), "Vimbra Tale \x96  (Page 1)");
    Tale->FFileName = TaleFolder + "My 100% tale.tale";
    // The name is the file's name without folder or extension, and its "%" is copied as is.
    EXPECT_EQ(form.PrintJobTitle(), "Vimbra Tale \x96 My 100% tale (Page 1)");
}

// ---- Start picture -------------------------------------------------------------------------

TEST_F(FormTaleOptions, StartPictureIsComposedAtTheWindowSize) {
    TFormTale& form = NewForm();
    form.resize(1000, 760);
    // The resize handler is called directly, so the layout follows the new size before the picture
    // is built.
    form.FormResize();
    form.BuildStartScreen();
    ASSERT_TRUE(form.FStartBitmap);
    EXPECT_EQ(form.FStartBitmap->Width(), form.width());
    EXPECT_EQ(form.FStartBitmap->Height(), form.height());
    // BuildStartScreen also sets pbStart's Tag to 1.
    EXPECT_EQ(form.pbStart->Tag, 1);

    const TBitmap32& splash = form.imgSplash->Picture();
    ASSERT_FALSE(splash.Empty());
    // A corner and the centre of the splash picture, compared at the splash control's place on the
    // start picture.
    for (QPoint p : {QPoint(5, 5), QPoint(splash.Width() / 2, splash.Height() / 2)})
        EXPECT_EQ(
            form.FStartBitmap->Pixel(form.imgSplash->x() + p.x(), form.imgSplash->y() + p.y()),
            splash.Pixel(p.x(), p.y()) | 0xFF000000u);

    const TBitmap32& header = form.imgHeader->Picture();
    ASSERT_FALSE(header.Empty());
    // The header's bottom-left pixel, made opaque, is the colour of the band drawn below the
    // header.
    const TColor32 band = header.Pixel(0, header.Height() - 1) | 0xFF000000u;
    EXPECT_EQ(form.FStartBitmap->Pixel(2, header.Height() + 2), band);
    // The page control's window colour is the same band colour.
    EXPECT_EQ(form.nb->palette().color(QPalette::Window).rgb(), QColor(band).rgb());
}

// ---- Web tool ------------------------------------------------------------------------------

TEST_F(FormTaleOptions, AMissingWebToolStillReloadsTheLanguage) {
    TFormTale& form = NewForm();
    // No web tool file exists in the program folder, so the button is hidden.
    EXPECT_TRUE(form.btnWeb->isHidden());
    WriteFileBytes(SystemFolder + "VimbraTale_ENG.lng", "LANGUAGE=English\r\n100=Reloaded\r\n");
    form.btnWebClick(form.btnWeb);
    // The language file changed after the window was made is read again by the click.
    EXPECT_EQ(GetLangText("100", ""), "Reloaded");
    TRegistry reg(HKEY_CURRENT_USER);
    // The click also writes the four working folders under the program's version key.
    ASSERT_TRUE(reg.OpenKey("\\Software\\Vimbra\\VimbraTale\\2.x", false));
    EXPECT_EQ(reg.ReadString("pathFigure"), FigureFolder);
    EXPECT_EQ(reg.ReadString("pathBackground"), BackgroundFolder);
    EXPECT_EQ(reg.ReadString("pathSound"), SoundFolder);
    EXPECT_EQ(reg.ReadString("pathTale"), TaleFolder);
}

TEST_F(FormTaleOptions, TheWebToolGetsItsCommandLineAndIsWaitedFor) {
    // The web address holds a space, and the tool must still get it as one argument.
    WriteIni("[GENERAL]\r\nweburl=http://example.org/a b\r\n");
    const std::string tool = SystemFolder + "VimbraWEB";
    // The stand-in records its arguments and folder, then brings in a new language text.
    WriteFileBytes(tool, "#!/bin/sh\n"
                         "printf '%s\\n' \"$@\" > args.txt\n"
                         "pwd >> args.txt\n"
                         "printf 'LANGUAGE=English\\r\\n100=From the web\\r\\n' > "
                         "VimbraTale_ENG.lng\n");
    // Made executable, unlike the file in the rights test.
    ASSERT_EQ(RunCommand("chmod +x '" + tool + "'"), 0);
    TFormTale& form = NewForm();
    // Applying the rights shows and enables the web button because the tool exists and the web
    // right is on.
    form.ApplyPolicies(form.GetPolicies());
    EXPECT_FALSE(form.btnWeb->isHidden());
    EXPECT_TRUE(form.btnWeb->Enabled());
    form.show();
    // Taken after show, which gives the window its native handle.
    const std::string handle = std::to_string(static_cast<unsigned long long>(form.winId()));
    // Returns only after the tool has ended, so the language text it wrote is read by the reload.
    form.btnWebClick(form.btnWeb);
    EXPECT_TRUE(form.isVisible());
    EXPECT_EQ(GetLangText("100", ""), "From the web");
    // The tool is started in the program folder; its arguments name the window, the registry key
    // without its leading backslash, the web address, and the language; the last line is the
    // folder it ran in.
    const std::string expected = "/P=" + handle +
                                 "\n/REG=Software\\Vimbra\\VimbraTale\\2.x\\\n"
                                 "/URL=http://example.org/a b\n/LNG=ENG\n" +
                                 ExcludeTrailingPathDelimiter(CanonicalPath(SystemFolder)) + "\n";
    EXPECT_EQ(ReadFileBytes(SystemFolder + "args.txt"), expected);
}

// Cancelling the save question before the web tool starts nothing: no tool, no folders in the
// registry, the tale file as it was and still marked as changed.
TEST_F(FormTaleOptions, CancellingTheSaveQuestionStartsNoWebTool) {
    const std::string tool = SystemFolder + "VimbraWEB";
    // Leaves started.txt in the folder it runs in, which shows whether it ran.
    WriteFileBytes(tool, "#!/bin/sh\ntouch started.txt\n");
    ASSERT_EQ(RunCommand("chmod +x '" + tool + "'"), 0);
    TFormTale& form = NewForm();
    form.ApplyPolicies(form.GetPolicies());
    ASSERT_TRUE(form.btnWeb->Enabled());
    form.ChgPage("WORK");
    const std::string file = TaleFolder + "kept.tale";
    Tale->SaveToFile(file);
    Tale->FFileName = file;
    const std::string before = ReadFileBytes(file);
    // A changed tale makes the web tool ask first whether to save.
    form.FTaleModified = true;
    WriteFileBytes(SystemFolder + "VimbraTale_ENG.lng", "LANGUAGE=English\r\n100=Reloaded\r\n");
    std::string asked;
    AnswerModal([&](QDialog* d) {
        for (QLabel* l : d->findChildren<QLabel*>())
            asked += QToCp(l->text());
        // Rejecting the question cancels, and the click does nothing further.
        d->reject(); // Esc: Cancel
    });
    form.btnWebClick(form.btnWeb);
    EXPECT_NE(asked.find("Do you want to save changes?"), std::string::npos) << asked;
    EXPECT_FALSE(FileExists(SystemFolder + "started.txt"));
    EXPECT_EQ(ReadFileBytes(file), before);
    EXPECT_TRUE(form.FTaleModified);
    // Cancelling also skips the language reload, so the file written above is not read.
    EXPECT_NE(GetLangText("100", ""), "Reloaded");
    TRegistry reg(HKEY_CURRENT_USER);
    // Neither the key nor a pathFigure value under it may exist.
    EXPECT_FALSE(reg.OpenKey("\\Software\\Vimbra\\VimbraTale\\2.x", false) &&
                 reg.ValueExists("pathFigure"));
    // Cleared so the window is destroyed without an unsaved change pending.
    form.FTaleModified = false;
}

} // namespace
