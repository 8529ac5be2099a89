#include "Files.h"
#include "System.h"
#include "TestUtil.h"
#include "xTale.h"

#include <gtest/gtest.h>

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
    EXPECT_EQ(TempFolder, GetTempFolder() + "VimbraTale/");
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
