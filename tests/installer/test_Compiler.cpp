// The install script compiler: each verb with its variables, patterns and module filters,
// the owner lists of merged lines, and the work total.
#include "EngineFixture.h"

#include "SubStr.h"

#include <algorithm>

#include "SubStr.h"

#include <algorithm>

// Each test sets fields of the engine E, compiles jobs with Compile and reads the results back
// through ProcessLines, E.WorkTotal or E.IniJobs; no line is executed here.
class Compiler : public TEngineFixture {};

TEST_F(Compiler, VariablesExpandWithoutCaseInTheirSortedOrder) {
    // The folder holds an '=' and ends in '/', so the expansions below show that neither the '='
    // nor the letter case of a variable name disturbs the lookup.
    E.InstallFolder = "/opt/Vi=mbra/";
    E.BuildVariables();
    EXPECT_EQ(E.Variables.Count(), 13);
    // The outer quotes are removed, and the folder's trailing '/' is dropped before the '\\' that
    // follows it: "%dstroot%\\x" becomes /opt/Vi=mbra\\x.
    EXPECT_EQ(E.ExpandVariables("\"%dstroot%\\x\""), "/opt/Vi=mbra\\x");
    // %PROJECTKEY% and %PROJECT_ID% begin alike, yet each gets its own value; %LANGUAGE% expands
    // to nothing here, and %OPEN% to #1055 while no text for that number is loaded.
    EXPECT_EQ(E.ExpandVariables("%PROJECTKEY%|%PROJECT_ID%|%LANGUAGE%|%OPEN%"),
              "Software\\Vimbra\\Alpha\\1.0\\|Alpha||#1055");
    // The trimmed form keeps the quotes and drops only the value's trailing separator.
    EXPECT_EQ(E.ExpandVariablesTrimmed("\"%DOCPATH%\""), "\"/opt/Vi=mbra\"");
    // The shared documents choice shows in %DOCPATH% only once BuildVariables runs again.
    E.ConfigureDocFolder = true;
    E.rbDocShared = true;
    E.BuildVariables();
    EXPECT_EQ(E.ExpandVariables("%DOCPATH%\\tale"), "/common/Vimbra\\tale");
}

TEST_F(Compiler, TheProductKeyEndsEachOfItsPartsInOneBackslash) {
    struct {
        const char *group, *id, *ver, *key;
    } const cases[] = {
        {"Vimbra", "Alpha", "1.0", "Software\\Vimbra\\Alpha\\1.0\\"},
        {"Vimbra", "", "1.0", "Software\\Vimbra\\1.0\\"},
        {"Vimbra\\", "Alpha", "", "Software\\Vimbra\\Alpha\\"},
        {"", "", "", "Software\\"},
    };
    for (const auto& c : cases) {
        E.ProjectGroup = c.group;
        E.ProjectId = c.id;
        E.ProjectVer = c.ver;
        E.BuildProductRegistryPath();
        EXPECT_EQ(E.ProductRegistryPath, c.key) << c.group << "|" << c.id << "|" << c.ver;
    }
}

// The package holds FIGURE\\a.png and bad.txt, and the five-byte e.txt lies beside the installer,
// so copies from the package and from beside it can be told apart.
TEST_F(Compiler, EveryVerbMakesItsProcessLines) {
    Open(MakeInstaller({{"FIGURE\\a.png", std::string(300, 'a')}, {"bad.txt", "b"}}));
    Beside("e.txt", "12345");
    const std::string inst = Dir / "inst/";
    // What the table fixes: a leading blank or an unknown verb (FORMAT) gives nothing, and
    // MAKEDIR(a(b)c) keeps just a. A source found neither in the package nor beside it gives
    // nothing, and so does a UPD of a file absent from the install folder. Root names are
    // upper-cased, blanks around fields are trimmed, and a key gains its trailing backslash. A
    // quoted value keeps its '|', and INI makes no process line. ->b becomes ->B, a bare -> is
    // dropped, and ->C, D names no ticked module.
    struct Case {
        const char* job;
        std::vector<std::string> lines;
        int64_t work;
    } cases[] = {
        {"MakeDir(%DSTROOT%)", {"MAKEDIR|/opt/Vimbra|1"}, 1},
        {" MAKEDIR(%DSTROOT%)", {}, 0},
        {"MAKEDIR(a(b)c)", {"MAKEDIR|a|1"}, 1},
        {"COPY(%SRCROOT%\\FIGURE\\A.PNG|%DSTROOT%)",
         {}, -1}, // the package entry: its line and size below
        {"COPY(e.txt|%DSTROOT%)", {"COPY|\"" + inst + "e.txt\"|\"/opt/Vimbra/e.txt\"|5"}, 5},
        {"COPY(\"%SRCROOT%\\e.txt\"|\"%DSTROOT%\\renamed.txt\")",
         {"COPY|\"" + inst + "e.txt\"|\"/opt/Vimbra\\renamed.txt\"|5"}, 5},
        {"COPY(missing.txt|%DSTROOT%)", {}, 0},
        {"UPD(e.txt|%DSTROOT%)", {}, 0},
        {"CREATEKEY(user | Software\\%PROJECT_ID%)", {"CREATEKEY|USER|Software\\Alpha\\|1"}, 1},
        {"SETKEY(machine|%PROJECTKEY%|Version|int|5)",
         {"SETKEY|MACHINE|Software\\Vimbra\\Alpha\\1.0\\|Version|INT|5|1"}, 1},
        {"SETKEY(USER|K|Cmd|STR|\"a|b\")", {"SETKEY|USER|K\\|Cmd|STR|\"a|b\"|1"}, 1},
        {"INI(GENERAL|pathTALE|%DOCPATH%\\tale)", {}, 0},
        {"SHORTCUT(%STARTMENU%| %PROJECT_NAME% 2 |%DSTROOT%\\VimbraTale)",
         {"SHORTCUT|/apps/|Alpha Tale 2|/opt/Vimbra\\VimbraTale|1"}, 1},
        {"MAKEDIR(x)->b", {"MAKEDIR|x|1->B"}, 1},
        {"MAKEDIR(x)->", {"MAKEDIR|x|1"}, 1},
        {"MAKEDIR(x)->C, D", {}, 0},
        {"FORMAT(C:)", {}, 0},
    };
    std::string value;
    // This is the packed entry's index value; its field 2 is the figure that the COPY line ends
    // with and the work it adds.
    ASSERT_TRUE(FindPackageEntry("FIGURE\\a.png", value));
    const std::string packed = GetField(value, 2, '|');
    for (Case& c : cases) {
        // Each case starts from an empty process list, INI job list and work total, so the lines
        // and work it shows are its own.
        E.lbProcess.Items.Clear();
        E.IniJobs.Clear();
        E.WorkTotal = 0;
        Compile(c.job);
        std::vector<std::string> expected = c.lines;
        int64_t work = c.work;
        if (work < 0) {
            // The package entry keeps its name as the job wrote it, upper case and quoted, and
            // goes to the install folder with its trailing '/'.
            expected = {"COPY|\"FIGURE\\A.PNG\"|\"/opt/Vimbra/\"|" + packed};
            work = std::stoll(packed);
        }
        EXPECT_EQ(ProcessLines(), expected) << c.job;
        EXPECT_EQ(E.WorkTotal, work) << c.job;
    }
    EXPECT_EQ(E.IniJobs.Count(), 0);
    // Of the two INI jobs only the one without a filter is kept, still unexpanded; ->Z names no
    // ticked module.
    Compile("INI(GENERAL|pathTALE|%DOCPATH%\\tale)\nINI(A|B|C)->Z");
    ASSERT_EQ(E.IniJobs.Count(), 1);
    EXPECT_EQ(E.IniJobs[0], "GENERAL|pathTALE|%DOCPATH%\\tale");
}

// Only the figure folder beside the installer is searched, and the pattern's FIGURE finds it. The
// packed FIGURE\\a.png, e.txt and the file in sub/ do not match, so the work is 2 + 3 = 5.
TEST_F(Compiler, PatternsMatchOnlyFilesBesideTheInstaller) {
    Open(MakeInstaller({{"FIGURE\\a.png", "a"}}));
    Beside("figure\\c.png", "cc");
    Beside("figure\\d.png", "ddd");
    Beside("figure\\e.txt", "e");
    Beside("figure\\sub\\f.png", "f");
    const std::string fig = Dir / "inst/figure/";
    // Without a trailing backslash the destination's last part (Figure) is dropped and the files
    // land in the install folder itself; with one they go into Figure.
    const std::pair<const char*, std::vector<std::string>> cases[] = {
        {"COPY(FIGURE\\*.png|%DSTROOT%\\Figure)",
         {"COPY|\"" + fig + "c.png\"|\"/opt/Vimbra\\c.png\"|2",
          "COPY|\"" + fig + "d.png\"|\"/opt/Vimbra\\d.png\"|3"}},
        {"COPY(%SRCROOT%\\FIGURE\\*.png|%DSTROOT%\\Figure\\)",
         {"COPY|\"" + fig + "c.png\"|\"/opt/Vimbra\\Figure\\c.png\"|2",
          "COPY|\"" + fig + "d.png\"|\"/opt/Vimbra\\Figure\\d.png\"|3"}},
    };
    for (const auto& [job, lines] : cases) {
        E.lbProcess.Items.Clear();
        E.WorkTotal = 0;
        Compile(job);
        std::vector<std::string> got = ProcessLines();
        // The lines are sorted because the order in which a folder is listed is not fixed.
        std::sort(got.begin(), got.end());
        EXPECT_EQ(got, lines) << job;
        EXPECT_EQ(E.WorkTotal, 5) << job;
    }
}

TEST_F(Compiler, UpdatesReplaceOnlyFilesThatAreThere) {
    // up.txt is in the package and in the install folder, gone.txt only in the package, and
    // side.txt beside the installer and in the install folder.
    Open(MakeInstaller({{"up.txt", "new"}, {"gone.txt", "x"}}));
    Beside("side.txt", "s");
    E.InstallFolder = Dir / "root/";
    ForceDirectories(E.InstallFolder);
    WriteFileBytes(Dir / "root/up.txt", "old");
    WriteFileBytes(Dir / "root/side.txt", "old");
    // Only up.txt gives a UPD line and gone.txt gives none. The UPD of side.txt, a file from
    // beside the installer, comes out as a COPY line whose destination gains the file's name.
    Compile("UPD(%SRCROOT%\\up.txt|%DSTROOT%)\nUPD(%SRCROOT%\\gone.txt|%DSTROOT%)\n"
            "UPD(side.txt|%DSTROOT%\\)");
    std::string up;
    ASSERT_TRUE(FindPackageEntry("up.txt", up));
    EXPECT_EQ(ProcessLines(),
              (std::vector<std::string>{
                  "UPD|\"up.txt\"|\"" + E.InstallFolder + "\"|" + GetField(up, 2, '|'),
                  "COPY|\"" + (Dir / "inst/side.txt") + "\"|\"" + ExcludeBackslash(E.InstallFolder) +
                      "\\side.txt\"|1"}));
}

// Folders that differ in letter case are different folders on a case-sensitive file system.
TEST_F(Compiler, LinesOfSeveralModulesMergeTheirOwnerLists) {
    // With A, B and C ticked every filter passes, so only merging decides the lines. Both x jobs
    // merge into one line owned by A,C,, while X stays apart. The filtered y joins the earlier
    // unfiltered y, yet z->B and a later unfiltered z both stay.
    E.TickedModules = "A,B,C,";
    Compile("MAKEDIR(x)->A\nMAKEDIR(X)->B\nMAKEDIR(x)->A,C\nMAKEDIR(y)\nMAKEDIR(y)->A\n"
            "MAKEDIR(z)->B\nMAKEDIR(z)");
    EXPECT_EQ(ProcessLines(),
              (std::vector<std::string>{"MAKEDIR|x|1->A,C,", "MAKEDIR|X|1->B", "MAKEDIR|y|1",
                                        "MAKEDIR|z|1->B", "MAKEDIR|z|1"}));
    EXPECT_EQ(E.WorkTotal, 7); // one share per job, merged or not
}

TEST_F(Compiler, ModuleFiltersAreSubstringTests) {
    // Against the fixture's ticked modules, lower case and a blank after the comma are accepted,
    // and a part of a code (1) matches. A lone comma or codes not ticked fail, and an empty filter
    // passes.
    const std::pair<const char*, bool> cases[] = {
        {"", true}, {"B", true}, {"b, s1", true}, {"1", true}, {"S", false}, {"C", false}, {",", false}, {"C,D", false}};
    for (const auto& [codes, ticked] : cases) EXPECT_EQ(E.JobModulesTicked(codes), ticked) << codes;
    // With nothing ticked, a named module fails.
    E.TickedModules.clear();
    EXPECT_FALSE(E.JobModulesTicked("A"));
}

TEST_F(Compiler, AnAssociationMakesTenRegistryLinesAndItsDesktopType) {
    E.AssocList.SetText(".tale=Tale\n..tale=Dotted\n.a=A\n.b=B\n.c=C\n");
    // Loading 1055=Open makes %OPEN% expand to Open, so the verb key below is Shell\\Open.
    InstallTexts.SetText("1055=Open\n");
    // VIMBRA_TALE joins the group and the extension in upper case. The description, icon and
    // command come from the job with its variables expanded, and the '\\' in the icon and command
    // paths has become '/'.
    const std::vector<std::string> ten = {
        "CREATEKEY|CLASSES|.tale|1",
        "SETKEY|CLASSES|.tale||STR|VIMBRA_TALE|1",
        "CREATEKEY|CLASSES|VIMBRA_TALE|1",
        "SETKEY|CLASSES|VIMBRA_TALE||STR|Alpha Tale file|1",
        "CREATEKEY|CLASSES|VIMBRA_TALE\\DefaultIcon|1",
        "SETKEY|CLASSES|VIMBRA_TALE\\DefaultIcon||STR|/opt/Vimbra/VimbraTale,0|1",
        "CREATEKEY|CLASSES|VIMBRA_TALE\\Shell|1",
        "CREATEKEY|CLASSES|VIMBRA_TALE\\Shell\\Open|1",
        "CREATEKEY|CLASSES|VIMBRA_TALE\\Shell\\Open\\Command|1",
        "SETKEY|CLASSES|VIMBRA_TALE\\Shell\\Open\\Command||STR|\"/opt/Vimbra/VimbraTale|x \"%1\"\"|1",
        // The same association for a Linux desktop; its paths have "/" only.
        "MIMETYPE|tale|Alpha Tale file|/opt/Vimbra/VimbraTale,0|\"/opt/Vimbra/VimbraTale|x \"%1\"\"|1",
    };
    // The extension with or without its dot gives the same lines, and the whole association adds
    // one share of work.
    for (const char* ext : {"tale", ".tale"}) {
        E.lbProcess.Items.Clear();
        E.WorkTotal = 0;
        Compile(std::string("ASSOCIATE(") + ext +
                "|%PROJECT_NAME% file|%DSTROOT%\\VimbraTale,0|%OPEN%|\"%DSTROOT%\\VimbraTale|x \"%1\"\")");
        EXPECT_EQ(ProcessLines(), ten) << ext;
        EXPECT_EQ(E.WorkTotal, 1);
    }
    E.lbProcess.Items.Clear();
    E.cbAssoc[0] = false;
    Compile("ASSOCIATE(tale|T|i|v|c)\nASSOCIATE(c|C|i|v|c)");
    EXPECT_TRUE(ProcessLines().empty()); // unticked; and the fifth has no box
    E.cbAssoc[0] = true;
    // An extension missing from AssocList gives no line.
    Compile("ASSOCIATE(unknown|U|i|v|c)");
    EXPECT_TRUE(ProcessLines().empty());
}
