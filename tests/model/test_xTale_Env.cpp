#include "BmpFile.h"
#include "F_Collect_Std.h"
#include "Files.h"
#include "System.h"
#include "TestUtil.h"
#include "xTale.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {
class Environment : public ::testing::Test {
protected:
    void SetUp() override {
        savedComputer = ComputerName;
        savedUser = UserName;
        ComputerName = "PC1";
        UserName = "ann";
    }
    void TearDown() override {
        ComputerName = savedComputer;
        UserName = savedUser;
        SystemFolder.clear();
        LangStrings.Clear();
    }
    std::string savedComputer, savedUser;
    TTempDir dir;
};
} // namespace

TEST_F(Environment, SectionFallbackByComputerAndUser) {
    const std::string ini = dir / "vimbratale.ini";
    WriteFileBytes(ini, "[GENERAL]\r\npathFigure=/d/pics\r\nLanguage=ENG\r\n"
                        "[PC1.*]\r\npathFIGURE=/e/pics\r\n"
                        "[PC1.ann]\r\nLanguage=\r\n"
                        "[*.ann]\r\nlanguage=HUN\r\n");
    InitFolders(ini);
    EXPECT_EQ(FigureFolder, "/e/pics/");
    EXPECT_EQ(LanguageCode, "HUN"); // the empty value of the user's own section falls through
    ComputerName = "PC2";
    InitFolders(ini);
    EXPECT_EQ(FigureFolder, "/d/pics/");
    UserName = "bob";
    InitFolders(ini);
    EXPECT_EQ(LanguageCode, "ENG");
}

TEST_F(Environment, DefaultsPlaceholdersAndRelativeValues) {
    const std::string program = ExtractFilePath(GetProgramFile());
    InitFolders(dir / "missing.ini");
    EXPECT_EQ(BackgroundFolder, program + "background/");
    EXPECT_EQ(FigureFolder, program + "figure/");
    EXPECT_EQ(SoundFolder, program + "sound/");
    EXPECT_EQ(TaleFolder, program + "tale/");
    EXPECT_EQ(SystemFolder, program + "system/");
    EXPECT_EQ(LanguageCode, "");
    EXPECT_EQ(TempFolder, GetTempFolder() + "VimbraTale-" + std::to_string(geteuid()) + "/" +
                              ProcessWorkFolderName(getpid()) + "/");
    EXPECT_TRUE(DirectoryExists(TempFolder));

    const std::string ini = dir / "p.ini";
    WriteFileBytes(ini, "[general]\r\npathTale=%PERSONAL%\\tales\r\nPathSound=sounds\r\n"
                        "pathBackground=x\r\npathFigure=%common_documents%/%USER%-%Computer%/"
                        "%USER%\r\n");
    InitFolders(ini);
    EXPECT_EQ(TaleFolder, GetSpecialFolder(CSIDL_PERSONAL) + "/Vimbra/tales/");
    EXPECT_EQ(SoundFolder, program + "sounds/");
    EXPECT_EQ(BackgroundFolder, "x/");
    EXPECT_EQ(FigureFolder, GetSpecialFolder(CSIDL_COMMON_DOCUMENTS) + "/Vimbra/ann-PC1/ann/");
    EXPECT_EQ(GetSpecialFolder(CSIDL_COMMON_DOCUMENTS), std::getenv("VIMBRA_COMMON_DOCUMENTS"));
    EXPECT_EQ(GetSpecialFolder(12345), "");
}

// The start and the options screen's save take a settings value to the same working folder,
// whichever of the installation's three places of the documents it names.
TEST_F(Environment, TheStartAndTheOptionsScreenFindTheSameWorkingFolders) {
    const std::string program = ExtractFilePath(GetProgramFile());
    const std::string personal = GetSpecialFolder(CSIDL_PERSONAL) + "/Vimbra/";
    const std::string common = GetSpecialFolder(CSIDL_COMMON_DOCUMENTS) + "/Vimbra/";
    ASSERT_FALSE(GetSpecialFolder(CSIDL_PERSONAL).empty());
    const struct {
        std::string Value, Folder;
    } cases[] = {
        {"%PERSONAL%\\tale", personal + "tale/"},
        {"%COMMON_DOCUMENTS%\\tale\\", common + "tale/"},
        {"%Common_Documents%/%USER%.%computer%", common + "ann.PC1/"},
        {"%PERSONAL%/a/%PERSONAL%", personal + "a/%PERSONAL%/"}, // only the first is replaced
        {"tale", program + "tale/"},
        {"sub\\Tale", program + "sub/Tale/"},
        {"x", "x/"}, // one character: not below the program folder
        {dir / "abs\\Tales", dir / "abs/Tales/"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Value);
        WriteFileBytes(dir / "s.ini", "[GENERAL]\r\npathTALE=" + c.Value + "\r\n");
        InitFolders(dir / "s.ini");
        EXPECT_EQ(TaleFolder, c.Folder);
        EXPECT_EQ(WorkingFolder(c.Value, "Tale"), c.Folder);
    }
    EXPECT_EQ(WorkingFolder("", "Tale"),
              ExtractFilePath(ExcludeTrailingPathDelimiter(program)) + "Tale/");
}

// A variable not known here stays in the folder's name as written; such a folder is never
// made, nor any folder on the way to it. A folder of such a name that is there already is used.
TEST_F(Environment, AWorkingFolderNamedWithAPerCentSignIsNeverMade) {
    ForceDirectories(dir / "100%/");
    const struct {
        std::string Folder;
        bool Made;
    } cases[] = {
        {dir / "a/%DOCPATH%/tale/", false}, {dir / "b%/c/", false},      {dir / "c/d%e/", false},
        {dir / "100%/tale/", true},         {dir / "plain/tale/", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Folder);
        EXPECT_EQ(WorkFolderNameUnsafe(c.Folder), !c.Made);
        EXPECT_EQ(ForceWorkFolder(c.Folder), c.Made);
        EXPECT_EQ(DirectoryExists(c.Folder), c.Made);
    }
    for (const char* untouched : {"a", "b%", "c"})
        EXPECT_FALSE(FileExists(dir / untouched) || DirectoryExists(dir / untouched)) << untouched;
}

TEST_F(Environment, StringTable) {
    SystemFolder = dir.Path();
    WriteFileBytes(dir / "vimbratale_eng.lng", "PROJECT=VimbraTale\r\n300=Open|file\r\n"
                                               "301=a=b\r\n115a=second\r\n115A=first\r\n"
                                               "1150=other\r\n115=missing settings\r\n");
    LoadLangFile("ENG"); // the file's name differs in case
    EXPECT_EQ(GetLangText("300", "x"), "Open\rfile");
    EXPECT_EQ(GetLangText("301", "x"), "a");
    EXPECT_EQ(GetLangText("project", "x"), "VimbraTale");
    EXPECT_EQ(GetLangText("115", "x"), "missing settings");
    EXPECT_EQ(GetLangText("115a", "x"), "first"); // of two equal keys the one sorting first
    EXPECT_EQ(GetLangText("999", "Not|here"), "Not\rhere");
    LoadLangFile("XYZ"); // missing file: empty table, defaults everywhere
    EXPECT_EQ(LangStrings.Count(), 0);
    EXPECT_EQ(GetLangText("300", "Open"), "Open");
    LoadLangFile("ENG");
    LoadLangFile("");
    EXPECT_EQ(LangStrings.Count(), 0);
}

// In a table of thousands of lines every key finds its own line, also beside keys that begin
// alike, differ in case, stand twice or hold characters sorting between digits and "=".
TEST_F(Environment, EveryKeyOfALargeTableFindsItsOwnLine) {
    SystemFolder = dir.Path();
    std::string file;
    for (int k = 0; k < 5000; ++k)
        file += std::to_string(k * 7) + "=text " + std::to_string(k * 7) + "\r\n";
    file += "115a=second\r\n115A=first\r\n115<=lower\r\n115-=dash\r\n"
            "115=kept|line\r\n\xC1RV=tree\r\nkey\r\n=empty key\r\n";
    WriteFileBytes(dir / "VimbraTale_HUN.lng", file);
    LoadLangFile("HUN");
    for (int k = 0; k < 5000; ++k) {
        const std::string key = std::to_string(k * 7);
        ASSERT_EQ(GetLangText(key, "x"), "text " + key) << key;
        ASSERT_EQ(GetLangText(std::to_string(k * 7 + 1), "none"), "none") << k;
    }
    const struct {
        const char* key;
        const char* text;
    } cases[] = {
        {"115", "kept\rline"},   {"115a", "first"},  {"115A", "first"}, {"115<", "lower"},
        {"115-", "dash"},        {"\xE1rv", "tree"}, {"11", "default"}, {"1150", "default"},
        {"115=kept", "default"}, {"key", "default"}, {"", "empty key"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(GetLangText(c.key, "default"), c.text) << c.key;
}

// A language file far past any real one (100 MB) is not read: every text falls back to its
// default, the language list shows it without a name, and the file is noted for the user.
TEST_F(Environment, ALanguageFilePastItsBoundIsNotRead) {
    SystemFolder = dir.Path();
    const std::string file = dir / "VimbraTale_HUN.lng";
    WriteFileBytes(file, "LANGUAGE=Magyar\r\n300=Megnyit\r\n");
    ASSERT_EQ(truncate(file.c_str(), int64_t(100) << 20), 0);
    TakeOversizedTextFiles();
    LoadLangFile("HUN");
    EXPECT_EQ(LangStrings.Count(), 0);
    EXPECT_EQ(GetLangText("300", "Open"), "Open");
    TStringList languages;
    TxTale().GetLanguages(languages);
    EXPECT_EQ(languages.Text(), "=HUN\r\n");
    EXPECT_EQ(TakeOversizedTextFiles(), std::vector<std::string>{file});
}

// The work folder lies in the temporary folder every user shares: it belongs to this user
// alone, and a name taken there by someone else never leads the tale's files elsewhere.
TEST_F(Environment, TheWorkFolderIsPrivateToTheUser) {
    const std::string mine = GetTempFolder() + "VimbraTale-" + std::to_string(geteuid());
    const auto modeOf = [](const std::string& path) {
        struct stat st {};
        return ::lstat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0u;
    };
    InitFolders(dir / "missing.ini");
    EXPECT_EQ(TempFolder, mine + "/" + ProcessWorkFolderName(getpid()) + "/");
    EXPECT_EQ(modeOf(mine), 0700u);
    EXPECT_EQ(modeOf(ExcludeTrailingPathDelimiter(TempFolder)), 0700u);
    DeleteFolder(mine + "/");

    TTempDir victim;
    const std::string theirs = dir / "theirs/";
    ForceDirectories(theirs);
    ASSERT_EQ(::chown(theirs.c_str(), 65534, 65534), 0);
    for (const std::string& planted :
         {"ln -s '" + victim.Path() + "' '" + mine + "'", "ln -s '" + theirs + "' '" + mine + "'"}) {
        SCOPED_TRACE(planted);
        ASSERT_EQ(RunCommand(planted), 0);
        InitFolders(dir / "missing.ini");
        EXPECT_NE(TempFolder, mine + "/");
        EXPECT_EQ(TempFolder.substr(0, mine.size() + 1), mine + "-");
        EXPECT_EQ(modeOf(ExcludeTrailingPathDelimiter(TempFolder)), 0700u);
        {
            // A tale opened now writes nothing where the planted name points.
            TxTale tale;
            SaveBmp32ToFile(TBitmap32(2, 2, 0xFF000000), TempFolder + "cat.bmp");
            tale.FPages->Get(0)->BackFile = "cat";
            tale.SaveToFile(dir / "t.tale");
            ASSERT_TRUE(tale.LoadFromFile(dir / "t.tale"));
            EXPECT_TRUE(FileExists(TempFolder + "cat.bmp"));
        }
        EXPECT_TRUE(FindFiles(victim.Path()).empty());
        EXPECT_TRUE(FindFiles(theirs).empty());
        DeleteFolder(TempFolder);
        ::unlink(mine.c_str());
    }
    // A folder of that name that another user made is refused as well.
    ForceDirectories(mine);
    ASSERT_EQ(::chown(mine.c_str(), 65534, 65534), 0);
    InitFolders(dir / "missing.ini");
    EXPECT_EQ(TempFolder.substr(0, mine.size() + 1), mine + "-");
    DeleteFolder(TempFolder);
    DeleteFolder(mine + "/");
    TempFolder.clear();
}

// Each running program has a work folder of its own; a start clears away the folders of the
// user's programs that have ended, and nothing else.
TEST_F(Environment, StartRemovesOnlyTheWorkFoldersOfEndedPrograms) {
    const std::string root =
        GetTempFolder() + "VimbraTale-" + std::to_string(geteuid()) + "/";
    InitFolders(dir / "missing.ini");
    ASSERT_EQ(ExtractFilePath(ExcludeTrailingPathDelimiter(TempFolder)), root);
    WriteFileBytes(TempFolder + "mine.bmp", "x");

    // A pid that has ended (its process reaped), and the parent that still runs.
    pid_t ended = ::fork();
    if (ended == 0) ::_exit(0);
    ASSERT_GT(ended, 0);
    ::waitpid(ended, nullptr, 0);
    const int64_t parent = ::getppid();
    const std::string live = ProcessWorkFolderName(parent);
    struct {
        std::string name;
        bool kept;
    } folders[] = {
        {std::to_string(ended) + "-12345", false},
        {std::to_string(ended) + "-12345-Ab3dE9", false}, // a unique name of an ended one
        {std::to_string(parent) + "-1", false}, // the pid taken again by another process
        {live, true},
        {live + "-Xy12z0", true},
        {"notes", true},      // no program of ours names a folder so
        {"12-34x", true},
    };
    for (const auto& f : folders) {
        ForceDirectories(root + f.name);
        WriteFileBytes(root + f.name + "/a.mp3", "ID3");
    }
    TTempDir elsewhere;
    WriteFileBytes(elsewhere / "keep", "k");
    ASSERT_EQ(::symlink(elsewhere.Path().c_str(), (root + std::to_string(ended) + "-7").c_str()),
              0);

    const std::string own = TempFolder;
    InitFolders(dir / "missing.ini");
    EXPECT_EQ(TempFolder, own);
    EXPECT_TRUE(FileExists(own + "mine.bmp"));
    for (const auto& f : folders)
        EXPECT_EQ(DirectoryExists(root + f.name), f.kept) << f.name;
    EXPECT_TRUE(FileExists(elsewhere / "keep"));
    for (const auto& f : folders)
        DeleteFolder(root + f.name + "/");
    ::unlink((root + std::to_string(ended) + "-7").c_str());
    DeleteFolder(TempFolder);
    TempFolder.clear();
}
