/*
 * Builds a program folder for the main window. It holds two language files, only one with a flag
 * picture, an optional settings file pointing the working folders at work/, and the program's own
 * content folders. TUseProgramFolder aims the folder globals at such a root, loads English and
 * clears the start-up switches.
 */
#include "TaleWindowFixture.h"

#include "Startup.h"
#include "frmTale.h"
#include "xTale.h"

#include "Bitmap32.h"
#include "Files.h"
#include "JpegFile.h"
#include "TestUtil.h"

std::vector<TFixtureLanguage> FixtureLanguages() {
    // Hungarian has no 401 entry and no flag, and it differs in CHARSET, so tests can see a
    // missing text, a missing flag and the code-page bytes.
    return {{"ENG",
             "LANGUAGE=English\r\nLNG=ENG\r\nCHARSET=0\r\n207=Start\r\n212=Advanced user\r\n"
             "223=Create a new tale\r\n400=Options\r\n401=Working folders\r\n"
             "403=Save options\r\n404a=Language menu enabled\r\n410=Add-on elements\r\n"
             "412a=Language manager\r\n",
             true},
            {"HUN",
             "LANGUAGE=Magyar\r\nLNG=HUN\r\nCHARSET=238\r\n207=Indul\xE1s\r\n"
             "212=Halad\xF3 felhaszn\xE1l\xF3\r\n223=\xDAj mese k\xE9sz\xEDt\xE9se\r\n"
             "400=Be\xE1ll\xEDt\xE1sok\r\n403=Be\xE1ll\xEDt\xE1sok ment\xE9se\r\n"
             "404a=Nyelvi men\xFC enged\xE9lyezve\r\n410=Kieg\xE9sz\xEDt\xF5k\r\n"
             "412a=Nyelvkezel\xF5\r\n",
             false}};
}

void WriteProgramFolder(const std::string& root, const std::vector<TFixtureLanguage>& languages,
                        bool withIni) {
    ForceDirectories(root + "system/");
    // The settings give the working folders as paths relative to the root, all under work/.
    if (withIni)
        WriteFileBytes(
            root + "system/vimbratale.ini",
            "[GENERAL]\r\nLanguage=ENG\r\npathBackground=work/background/\r\n"
            "pathFigure=work/figure/\r\nPathSound=work/sound/\r\npathTale=work/tale/\r\n");
    for (const TFixtureLanguage& l : languages) {
        WriteFileBytes(root + "system/VimbraTale_" + l.Sign + ".lng", l.Lines);
        if (l.Flag)
            SaveJpegToFile(TBitmap32(36, 22, Color32(255, 0, 0)),
                           root + "system/Flag_" + l.Sign + ".jpg", 90);
    }
    // These capitalised folders are the program's own copies of the content, apart from work/.
    for (const char* folder : {"Background/", "Figure/", "Sound/", "Tale/"})
        ForceDirectories(root + folder);
}

TUseProgramFolder::TUseProgramFolder(const std::string& root)
    : FFolders(root, root + "work/", root + "temp/", false) {
    // The temporary folder is created right after FFolders has pointed TempFolder at it, so later
    // writes have a folder.
    ForceDirectories(TempFolder);
    IniFileName = SystemFolder + "vimbratale.ini";
    LanguageCode = "ENG";
    // The texts are loaded after the folders are set, so they come from this root's system folder.
    LoadLangFile(LanguageCode);
    // These switches could be left set by another test, so each one is reset here.
    ResumeMode = LoopMode = FullScreenMode = AutoPlayMode = MultiInstance = DebugMode = false;
    PageInterval = 0;
    StartTaleName.clear();
    CurrentTopic.clear();
    NoLngMenu = NoChgTopic = NoWordList = NoRecord = NoPrint = NoSound = NoWeb = false;
    LangCharset = 0;
}
