// The product settings file and the uninstall data: two products of one group sharing files,
// a product installed twice, patches, and the uninstall entry.
#include "EngineFixture.h"

#include "IniFiles.h"
#include "Registry.h"

#include <regex>

// Fixture for the uninstall tests: it opens a package holding shared.txt, alpha.txt and beta.txt,
// and points E at an install root below Dir. Every helper reads or writes under that root's system
// folder.
class Uninstall : public TEngineFixture {
protected:
    // InstallFolder keeps its trailing slash, so the plain concatenations below, such as
    // InstallFolder + "system/Alpha.ini", form valid paths. The system folder is created up front
    // because settings files and the group log are written there, and writing a settings file into
    // a missing folder throws EFCreateError.
    Uninstall() {
        Open(MakeInstaller({{"shared.txt", "shared"}, {"alpha.txt", "a"}, {"beta.txt", "b"}}));
        E.InstallFolder = Dir / "root/Vimbra/";
        ForceDirectories(E.InstallFolder + "system");
    }

    // Installs the product Id with Script through the whole chain.
    void Install(TInstallEngine& e, const std::string& id, const std::string& script) {
        // Zero pauses let the compile, execute and rollback steps follow each other without delay.
        e.CompilePause = e.ExecutePause = e.RollBackPause = 0;
        e.ProjectGroup = "Vimbra";
        e.ProjectId = id;
        e.ProjectName = id + " Tale";
        e.ProjectVer = "2.0";
        e.InstallFolder = E.InstallFolder;
        // Each product gets its own settings file, named after its id, in the shared system
        // folder.
        e.ProductSettingsFile = E.InstallFolder + "system/" + id + ".ini";
        e.TickedModules = "M1,M2,";
        // Copying the fixture's InstallIni passes sections set by a test, such as UNINSTALL_INFO,
        // to every engine it installs.
        e.InstallIni.Assign(E.InstallIni);
        e.lbJob.Items.SetText(script);
        e.BuildVariables();
        e.lbJob.ItemIndex = 0;
        QEventLoop loop;
        bool ready = false;
        // Only OnReady sets ready, so a close or a step error also ends the loop but then fails
        // the check below.
        e.OnReady = [&] { ready = true; loop.quit(); };
        e.OnClose = [&] { loop.quit(); };
        e.OnStepError = [&](const std::string& m) { ADD_FAILURE() << m; loop.quit(); };
        // loop.exec blocks until one of the three handlers quits it.
        e.PostStep(stepCompile);
        loop.exec();
        // A fatal assertion in a helper returns only from Install, so the calling test carries on
        // after a failed installation.
        ASSERT_TRUE(ready);
    }

    // Reads the group log Vimbra.ins, one file that every product of the group appends to.
    std::vector<std::string> LogLines() {
        TStringList log;
        log.LoadFromFile(E.InstallFolder + "system/Vimbra.ins");
        std::vector<std::string> r;
        for (int i = 0; i < log.Count(); ++i) r.push_back(log[i]);
        return r;
    }

    // Counts exact whole-line matches, so "FILE(x)" and "FILE(x)->ALPHA" are counted separately.
    int Occurrences(const std::vector<std::string>& lines, const std::string& text) {
        return int(std::count(lines.begin(), lines.end(), text));
    }
};

TEST_F(Uninstall, TwoProductsOfAGroupShareFilesInOneLog) {
    const std::string shared = "COPY(%SRCROOT%\\shared.txt|%DSTROOT%)->M1\n";
    {
        TInstallEngine alpha;
        // Each engine lives in its own block, so alpha is destroyed before beta starts.
        Install(alpha, "Alpha", shared + "COPY(%SRCROOT%\\alpha.txt|%DSTROOT%)");
    }
    {
        TInstallEngine beta;
        // The id is lower case here, yet its owner tag in the log is written BETA, as the checks
        // below show.
        Install(beta, "beta", shared + "COPY(%SRCROOT%\\beta.txt|%DSTROOT%)\nMAKEDIR(%DSTROOT%\\docs)");
    }
    const std::vector<std::string> log = LogLines();
    const std::string inst = E.InstallFolder;
    // The shared file is logged once, and beta's owner is appended to Alpha's line instead of a
    // second line being added.
    EXPECT_EQ(Occurrences(log, "FILE(" + inst + "shared.txt)->ALPHA,BETA"), 1);
    EXPECT_EQ(Occurrences(log, "FILE(" + inst + "alpha.txt)->ALPHA"), 1);
    EXPECT_EQ(Occurrences(log, "FILE(" + inst + "beta.txt)->BETA"), 1);
    // Both products own the log itself, but only Alpha owns its settings file Alpha.ini.
    EXPECT_EQ(Occurrences(log, "FILE(" + inst + "system/Vimbra.ins)->ALPHA,BETA"), 1);
    EXPECT_EQ(Occurrences(log, "FILE(" + inst + "system/Alpha.ini)->ALPHA"), 1);
    EXPECT_EQ(Occurrences(log, "MAKEDIR(" + inst + "docs)->BETA"), 1);
    // Two installations give four separator lines of 80 '=' characters, two per block header;
    // log[0] is the first of them.
    EXPECT_EQ(Occurrences(log, std::string(80, '=')), 4);
    // Each block's header, then only the lines it added.
    const auto at = [&](const std::string& s) { return std::find(log.begin(), log.end(), s) - log.begin(); };
    // log[1] holds the install header: the id, then the date and time down to the minute.
    EXPECT_TRUE(std::regex_match(log[1], std::regex("INSTALL=Alpha, \\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d")))
        << log[1];
    // The ticked modules "M1,M2," are written without the trailing comma, three lines after
    // PROJECT_ID.
    EXPECT_EQ(at("PROJECT_ID=Alpha") + 3, at("MODULES=M1,M2"));
    // The merged shared line stays inside Alpha's block, ahead of beta's header, while lines beta
    // alone added follow that header.
    EXPECT_LT(at("FILE(" + inst + "shared.txt)->ALPHA,BETA"), at("PROJECT_ID=beta"));
    EXPECT_GT(at("FILE(" + inst + "beta.txt)->BETA"), at("PROJECT_ID=beta"));
}

// The second run adds a second header, but its file line merges into the first run's line.
TEST_F(Uninstall, TheSameProductTwiceAddsOnlyAHeader) {
    for (int run = 0; run < 2; ++run) {
        TInstallEngine e;
        Install(e, "Alpha", "COPY(%SRCROOT%\\alpha.txt|%DSTROOT%)");
    }
    const std::vector<std::string> log = LogLines();
    EXPECT_EQ(Occurrences(log, "PROJECT_ID=Alpha"), 2);
    EXPECT_EQ(Occurrences(log, "FILE(" + E.InstallFolder + "alpha.txt)->ALPHA"), 1);
}

TEST_F(Uninstall, OwnerIdsAreWholeIds) {
    TStringList log;
    log.Add("FILE(/a)->VIMBRATALE");
    log.Add("FILE(/b)");
    E.ProjectId = "Tale";
    // AddOwnedLogLine returns false when it merges into an existing line. The keyword matches
    // regardless of case ("file" vs "FILE"), and TALE is added as its own id even though
    // VIMBRATALE contains it as a substring.
    EXPECT_FALSE(E.AddOwnedLogLine(log, "file(/a)"));
    EXPECT_EQ(log[0], "FILE(/a)->VIMBRATALE,TALE");
    // Adding the same owner again leaves the line unchanged.
    EXPECT_FALSE(E.AddOwnedLogLine(log, "FILE(/a)"));
    EXPECT_EQ(log[0], "FILE(/a)->VIMBRATALE,TALE");
    EXPECT_TRUE(E.AddOwnedLogLine(log, "FILE(/b)")); // a line without owners is not merged
    // An appended line goes to the end and carries the current owner.
    EXPECT_EQ(log[2], "FILE(/b)->TALE");
    // Paths keep their letter case: another file is another line; registry keys do not.
    EXPECT_TRUE(E.AddOwnedLogLine(log, "FILE(/A)"));
    EXPECT_EQ(log[3], "FILE(/A)->TALE");
    log.Add("CREATEKEY(USER|Software\\K)->ALPHA");
    // Registry lines match regardless of case, and the stored line keeps its original spelling
    // when the owner is added.
    EXPECT_FALSE(E.AddOwnedLogLine(log, "createkey(USER|SOFTWARE\\k)"));
    EXPECT_EQ(log[4], "CREATEKEY(USER|Software\\K)->ALPHA,TALE");
}

TEST_F(Uninstall, APatchAppendsItsLinesWithoutOwners) {
    {
        TInstallEngine e;
        Install(e, "Alpha", "COPY(%SRCROOT%\\alpha.txt|%DSTROOT%)");
    }
    TInstallEngine patch;
    // A patch installs the same product with IsPatch set.
    patch.IsPatch = true;
    Install(patch, "Alpha", "COPY(%SRCROOT%\\alpha.txt|%DSTROOT%)");
    const std::vector<std::string> log = LogLines();
    // The patch's copy of alpha.txt is logged once without owners, beside the owned line from the
    // first installation.
    EXPECT_EQ(Occurrences(log, "FILE(" + E.InstallFolder + "alpha.txt)"), 1);
    EXPECT_EQ(Occurrences(log, "FILE(" + E.InstallFolder + "alpha.txt)->ALPHA"), 1);
    // rfind starting at position 0 tests for a prefix; exactly one UPDATE header is expected.
    EXPECT_EQ(std::count_if(log.begin(), log.end(),
                            [](const std::string& l) { return l.rfind("UPDATE=Alpha, ", 0) == 0; }),
              1);
}

TEST_F(Uninstall, SettingsValuesAreRelativeAndKeepTheChosenDocumentFolder) {
    struct Case {
        bool privateDocs, sharedDocs;
        const char* value;
        std::string written;
    } cases[] = {
        {false, false, "%DOCPATH%\\TALE", "TALE"},
        {true, false, "%DOCPATH%\\TALE", "%PERSONAL%\\TALE"},
        {false, true, "%docpath%\\%PROJECT_ID%", "%COMMON_DOCUMENTS%\\%PROJECT_ID%"},
        {false, false, "FIGURE", "FIGURE"},
        {false, false, "%DSTROOT%\\Figure", "Figure"},
        {false, false, "%PROJECT_ID%", "Alpha"},
    };
    for (const Case& c : cases) {
        TInstallEngine e;
        e.InstallFolder = Dir / "Root/VIMBRA/";
        e.ProjectId = "Alpha";
        e.ConfigureDocFolder = true;
        e.rbDocPrivate = c.privateDocs;
        e.rbDocShared = c.sharedDocs;
        e.BuildVariables();
        e.InstallFolder = Dir / "root/vimbra/"; // letter case does not matter
        e.IniJobs.Add(std::string("GENERAL|pathTALE|") + c.value);
        const std::string path = Dir / "settings.ini";
        // Each case starts from an empty file, because values already in a settings file are kept,
        // as the last test shows.
        DeleteFile(path);
        e.WriteProductSettings(path);
        TIniFile ini(path);
        EXPECT_EQ(ini.ReadString("GENERAL", "pathTALE", "?"), c.written) << c.value;
        // ROOT takes the folder set after BuildVariables, in its lower-case spelling.
        EXPECT_EQ(ini.ReadString("INSTALL", "ROOT", ""), Dir / "root/vimbra/");
    }
    // A settings file whose folder is missing cannot be written.
    TInstallEngine e;
    EXPECT_THROW(e.WriteProductSettings(Dir / "missing/x.ini"), EFCreateError);
}

TEST_F(Uninstall, TheUninstallEntryIsWrittenOnlyWithItsSection) {
    // %DSTROOT% in an uninstall value is expanded to the install folder.
    E.InstallIni.SetText("[UNINSTALL_INFO]\r\nDisplayVersion=2.0\r\nDisplayIcon=%DSTROOT%\\x\r\n");
    TRegistry machine(HKEY_LOCAL_MACHINE);
    const std::string key = "\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\";
    // The key of the uninstall entries counts as existing, also in a fresh store.
    ASSERT_FALSE(machine.KeyExists(key));
    {
        TInstallEngine e;
        Install(e, "Alpha", "MAKEDIR(%DSTROOT%\\a)");
    }
    ASSERT_TRUE(machine.OpenKey(key + "Alpha", false));
    // DisplayName comes from ProjectName, which Install sets to id + " Tale".
    EXPECT_EQ(machine.ReadString("DisplayName"), "Alpha Tale");
    EXPECT_EQ(machine.ReadString("DisplayVersion"), "2.0");
    EXPECT_EQ(machine.ReadString("DisplayIcon"), E.InstallFolder + "x");
    // Without an uninstaller the entry names none.
    EXPECT_FALSE(machine.ValueExists("UninstallString"));
    const std::vector<std::string> log = LogLines();
    // The registry write is logged under MACHINE, without the leading backslash, with the key
    // ending in a backslash and owned by ALPHA.
    EXPECT_EQ(Occurrences(log, "SETKEY(MACHINE|Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Alpha\\|"
                               "DisplayVersion|STR|2.0)->ALPHA"), 1);
    // The key is removed so the next installation shows what an empty section does.
    machine.DeleteKey(key + "Alpha");
    // The section is present but empty, and then no entry is written.
    E.InstallIni.SetText("[UNINSTALL_INFO]\r\n\r\n");
    TInstallEngine e;
    Install(e, "Alpha", "MAKEDIR(%DSTROOT%\\a)");
    EXPECT_FALSE(machine.KeyExists(key + "Alpha"));
}

TEST_F(Uninstall, TheUninstallerIsInstalledFromThePackage) {
    // The fixture's package stream is closed before a different package is opened.
    ClosePackageStream();
    Open(MakeInstaller({{"system\\uninstall", "#!/bin/sh\necho uninstall\n"}}));
    E.InstallIni.SetText("[UNINSTALL_INFO]\r\nDisplayVersion=2.0\r\n");
    TInstallEngine e;
    Install(e, "Alpha", "MAKEDIR(%DSTROOT%\\a)");
    EXPECT_EQ(ReadFileBytes(E.InstallFolder + "system/uninstall"), "#!/bin/sh\necho uninstall\n");
    EXPECT_EQ(Occurrences(LogLines(), "FILE(" + E.InstallFolder + "system/uninstall)->ALPHA"), 1);
    // The entry starts it.
    TRegistry machine(HKEY_LOCAL_MACHINE);
    ASSERT_TRUE(
        machine.OpenKey("\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Alpha", false));
    // The command quotes the uninstaller path and passes the product's settings file, also quoted,
    // through /INI=.
    EXPECT_EQ(machine.ReadString("UninstallString"), "\"" + E.InstallFolder +
                                                         "system/uninstall\" /INI=\"" +
                                                         E.InstallFolder + "system/Alpha.ini\"");
}

// Installed again, the settings file keeps what it holds for the keys the script writes (the
// rights and folders saved on the options screen, the start-up language and topic beside them);
// a first installation writes the script's values, and only a document choice other than the
// installed one writes the document folders anew. The installed choice is read back from the
// file for the wizard's page and the installation without a window.
TEST_F(Uninstall, AReinstallKeepsTheSettingsValuesAndADifferentDocumentChoiceMovesTheFolders) {
    // A file saved with the shared choice. Web=0 and AutoPlay=1 differ from the script's values,
    // so the checks can tell kept values from written ones.
    const char* const kSaved = "[GENERAL]\r\npathTALE=%COMMON_DOCUMENTS%\\tale\r\n"
                               "pathSOUND=%COMMON_DOCUMENTS%\\sound\r\nweb=0\r\nAutoPlay=1\r\n"
                               "LANGUAGE=HUN\r\nTOPIC=Animals\r\n";
    // pathSOUND is relative here, but the file still reads back as the private choice.
    const char* const kPrivate = "[GENERAL]\r\npathSOUND=sound\r\npathTALE=%PERSONAL%\\tale\r\n";
    struct Case {
        const char* Existing; // nullptr: a first installation
        // Choice is what SetDocChoice sets; Installed is what InstalledDocChoice is expected to
        // read from the file beforehand, and docNone when no file exists.
        TInstallEngine::TDocChoice Choice, Installed;
        const char *Tale, *Sound, *Web, *AutoPlay, *Language;
    } cases[] = {
        {nullptr, TInstallEngine::docProgram, TInstallEngine::docNone, "tale", "sound", "1", "0", "?"},
        {nullptr, TInstallEngine::docShared, TInstallEngine::docNone, "%COMMON_DOCUMENTS%\\tale",
         "%COMMON_DOCUMENTS%\\sound", "1", "0", "?"},
        {kSaved, TInstallEngine::docShared, TInstallEngine::docShared, "%COMMON_DOCUMENTS%\\tale",
         "%COMMON_DOCUMENTS%\\sound", "0", "1", "HUN"},
        // The user ticked another place on the page: the rights stay, the folders follow it.
        {kSaved, TInstallEngine::docProgram, TInstallEngine::docShared, "tale", "sound", "0", "1", "HUN"},
        // A key the file lacks is written; the first document key naming a place decides.
        {kPrivate, TInstallEngine::docPrivate, TInstallEngine::docPrivate, "%PERSONAL%\\tale",
         "sound", "1", "0", "?"},
        {"[GENERAL]\r\npathTALE=tale\r\nRecord=0\r\n", TInstallEngine::docProgram,
         TInstallEngine::docProgram, "tale", "sound", "1", "0", "?"},
    };
    const std::string path = E.InstallFolder + "system/Alpha.ini";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Existing ? c.Existing : "first installation");
        DeleteFile(path);
        if (c.Existing) WriteFileBytes(path, c.Existing);
        TInstallEngine e;
        e.InstallFolder = E.InstallFolder;
        e.ProjectId = "Alpha";
        // The relative name is resolved against InstallFolder, so it finds the file written at
        // path.
        e.ProductSettingsFile = "system/Alpha.ini"; // the wizard's, before PROCESS
        e.ConfigureDocFolder = true;
        e.lbJob.Items.SetText("MAKEDIR(%DOCPATH%\\tale)\nINI(GENERAL|pathSOUND|%DOCPATH%\\sound)->M1\n"
                              "INI(GENERAL|pathTALE|%DOCPATH%\\tale)\nINI(GENERAL|Web|1)\n"
                              "INI(GENERAL|AutoPlay|0)\nINI(GENERAL|Record|1)\n");
        // The installed choice is read before SetDocChoice changes the current one.
        EXPECT_EQ(e.InstalledDocChoice(), c.Installed);
        e.SetDocChoice(c.Choice);
        EXPECT_EQ(e.DocChoice(), c.Choice);
        e.BuildVariables();
        // IniJobs is filled by hand with the script's INI lines, because no installation chain
        // runs here.
        for (const char* job : {"GENERAL|pathSOUND|%DOCPATH%\\sound", "GENERAL|pathTALE|%DOCPATH%\\tale",
                                "GENERAL|Web|1", "GENERAL|AutoPlay|0", "GENERAL|Record|1"})
            e.IniJobs.Add(job);
        e.WriteProductSettings(path);
        TIniFile ini(path);
        EXPECT_EQ(ini.ReadString("GENERAL", "pathTALE", "?"), c.Tale);
        EXPECT_EQ(ini.ReadString("GENERAL", "pathSOUND", "?"), c.Sound);
        EXPECT_EQ(ini.ReadString("GENERAL", "Web", "?"), c.Web);
        EXPECT_EQ(ini.ReadString("GENERAL", "AutoPlay", "?"), c.AutoPlay);
        // Record stays 0 only in the case whose file holds Record=0; in every other case it is
        // missing from the file, so the script's 1 is written.
        EXPECT_EQ(ini.ReadString("GENERAL", "Record", "?"),
                  c.Existing && std::string(c.Existing).find("Record=0") != std::string::npos ? "0" : "1");
        // No job writes LANGUAGE, so it shows only when the file already had it (HUN in kSaved),
        // and otherwise reads as the default "?".
        EXPECT_EQ(ini.ReadString("GENERAL", "LANGUAGE", "?"), c.Language);
        EXPECT_EQ(ini.ReadString("INSTALL", "ROOT", ""), E.InstallFolder);
    }
}
