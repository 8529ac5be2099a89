// The installer's texts, the INI text reader, the field tokenizer and the path routines.
#include "InstallerFixture.h"

#include "CodePage.h"
#include "Streams.h"
#include "TopIni.h"
#include "ploader.h"

#include <cerrno>
#include <map>
#include <stdexcept>

#include <sys/stat.h>
#include <unistd.h>

// Tests the installer's language texts, the INI text reader, the field tokenizer and the path and
// desktop-entry routines. Text tests load key=text lines into the shared InstallTexts list and
// then read them back through InstallText, Localize or LoadPageText. The language-file test reads
// the ENG and HUN files from the source tree and compares their keys and placeholders. INI and
// tokenizer tests work on in-memory text only. Path tests write into temporary folders, and one
// test runs only as root because it changes XDG_DATA_DIRS and reads the system's data folders.
class Texts : public TInstallerFixture {};

// A key absent from InstallTexts gives the default text, and its bars still become carriage
// returns.
TEST_F(Texts, InstallTextFallsBackToTheEnglishDefaultAndBreaksLinesAtBars) {
    EXPECT_EQ(InstallText("1006", "Path not exists.|Do you want to create folder?"),
              "Path not exists.\rDo you want to create folder?");
    // This list holds an empty value, a line without '=', and the key 1003 twice.
    InstallTexts.SetText("1004=\r\nno equals sign\r\n1003=Abbruch|jetzt\r\n1003=second\r\n");
    // An empty value counts as missing, so the default is returned.
    EXPECT_EQ(InstallText("1004", "?"), "?");
    // The first 1003 line wins, so "second" is never used.
    EXPECT_EQ(InstallText("1003", "X"), "Abbruch\rjetzt");
    EXPECT_EQ(InstallText("1001", ">>"), ">>");
}

namespace {
// The key=text lines of an installer language file of the sources (UTF-8), in file order.
std::vector<std::pair<std::string, std::string>> LanguageFile(const std::string& sign) {
    std::vector<std::pair<std::string, std::string>> r;
    const std::string text =
        ReadFileBytes(std::string(VIMBRA_INSTALLER_TEXTS) + "/install_" + sign + ".lng");
    // Each pass takes the line from s up to the next '\n'; a last line with no newline ends at the
    // text's size.
    for (size_t s = 0, n; s < text.size(); s = n + 1) {
        n = text.find('\n', s);
        if (n == std::string::npos) n = text.size();
        const std::string line = text.substr(s, n - s);
        const size_t eq = line.find('=');
        // Blank lines, '#' comments and lines without '=' are skipped.
        if (line.empty() || line[0] == '#' || eq == std::string::npos) continue;
        // The line is split at the first '=', so a text may itself contain '='.
        r.emplace_back(line.substr(0, eq), line.substr(eq + 1));
    }
    return r;
}

// Collects the %s and %d placeholders in order, e.g. "%d files in %s" gives "%d%s".
std::string Placeholders(const std::string& text) {
    std::string r;
    // The bound i + 1 < size keeps text[i + 1] in range, and i++ skips the letter that was just
    // taken.
    for (size_t i = 0; i + 1 < text.size(); ++i)
        if (text[i] == '%' && (text[i + 1] == 's' || text[i + 1] == 'd')) r += text.substr(i++, 2);
    return r;
}
} // namespace

// Both languages have every text once, with the same placeholders in the same order, and every
// reason the system gives that the code below names has its text in both.
TEST_F(Texts, TheLanguageFilesHaveTheSameTextsAndEveryReasonOfTheSystem) {
    const auto eng = LanguageFile("ENG"), hun = LanguageFile("HUN");
    std::map<std::string, std::string> english, hungarian;
    // emplace returns false for a key it already holds, which marks that key as a duplicate.
    for (const auto& [key, text] : eng)
        EXPECT_TRUE(english.emplace(key, text).second) << "ENG twice: " << key;
    for (const auto& [key, text] : hun)
        EXPECT_TRUE(hungarian.emplace(key, text).second) << "HUN twice: " << key;
    // Each English key must exist in Hungarian, with the same placeholder sequence and a non-empty
    // text.
    for (const auto& [key, text] : english) {
        const auto it = hungarian.find(key);
        if (it == hungarian.end()) {
            ADD_FAILURE() << "HUN lacks " << key;
            continue;
        }
        EXPECT_EQ(Placeholders(it->second), Placeholders(text)) << key;
        EXPECT_FALSE(it->second.empty()) << key;
    }
    // This is the reverse direction: no Hungarian key may be missing from English.
    for (const auto& [key, text] : hungarian)
        EXPECT_TRUE(english.count(key)) << "ENG lacks " << key;
    // Each listed errno must map to a text key that the Hungarian file holds.
    for (int error : {ENOSPC, EACCES, EPERM, EROFS, ENOENT, EDQUOT, EIO, EISDIR, ENOTDIR, EEXIST,
                      ENAMETOOLONG, EMFILE, EFBIG, ETXTBSY, ENOMEM, ENOTREGULAR}) {
        const TLangText reason = SystemErrorText(error);
        ASSERT_FALSE(reason.Key.empty()) << error;
        EXPECT_TRUE(hungarian.count(reason.Key)) << reason.Key;
    }
    // A text of the code below is said through the installer's texts, its arguments too.
    InstallTexts.SetText(
        Utf8ToCp("511a=Nem sikerült írni a fájlba: %s: %s\r\n521=Nincs hozzá jogosultság\r\n"));
    // The argument SystemErrorText(EACCES) is itself translated through key 521. Texts are stored
    // in the code page, so the expected UTF-8 passes through Utf8ToCp on the way in and CpToUtf8
    // on the way out.
    EXPECT_EQ(CpToUtf8(InstallText(TLangText("511a", "Unable to write to %s: %s",
                                             {"/x/y.ini", SystemErrorText(EACCES)}))),
              "Nem sikerült írni a fájlba: /x/y.ini: Nincs hozzá jogosultság");
    // The loaded texts have no key for ENOENT, so its English default is returned.
    EXPECT_EQ(InstallReason(ENOENT), "No such file or directory");
    // An EFCreateError carrying a TLangText is translated, while any other exception gives its own
    // message.
    EXPECT_EQ(InstallErrorText(EFCreateError(TLangText("521", "Permission denied"))),
              Utf8ToCp("Nincs hozzá jogosultság"));
    EXPECT_EQ(InstallErrorText(std::runtime_error("plain")), "plain");
}

TEST_F(Texts, LocalizeTakesLanguageTextsAndSigns) {
    InstallTexts.SetText("1021=Terms|of use\r\n");
    InstallLanguage = "HUN";
    // A leading '#' looks up a key, and an unknown key is kept as written. [LNG] and [lng] are
    // both replaced by InstallLanguage.
    const std::pair<const char*, const char*> cases[] = {
        {"#1021", "Terms\rof use"},
        {"eula_[LNG].txt", "eula_HUN.txt"},
        {"EULA_[lng]_[LNG].txt", "EULA_HUN_HUN.txt"},
        {"#9999", "#9999"},
        {"", ""},
        {"plain", "plain"},
    };
    for (const auto& [text, expected] : cases) EXPECT_EQ(Localize(text), expected) << text;
}

TEST_F(Texts, PageTextsAreInlineOrEntries) {
    // The entry is named "SETUP\\eula.txt", and PathPrefix supplies the "SETUP\\" part.
    Open(MakeInstaller({{"SETUP\\eula.txt", "line one\r\nline two\r\n"}}));
    PathPrefix = "SETUP\\";
    TStringList l;
    // A leading '$' marks inline text whose bars separate the lines.
    LoadPageText(l, "$first|second");
    EXPECT_EQ(l.Count(), 2);
    EXPECT_EQ(l[1], "second");
    // The entry is found despite the different case. Its trailing CRLF adds no empty third line.
    LoadPageText(l, "EULA.TXT");
    ASSERT_EQ(l.Count(), 2);
    EXPECT_EQ(l[0], "line one");
    // A missing entry and an empty name both leave the list empty rather than keeping old lines.
    LoadPageText(l, "missing.txt");
    EXPECT_EQ(l.Count(), 0);
    l.Add("x");
    LoadPageText(l, "");
    EXPECT_EQ(l.Count(), 0);
}

TEST(TopIni, KeysAndSectionsAreFoundAsWrittenWithoutCase) {
    TStringList ini;
    ini.SetText("KEY=before any section\r\n[general] \r\nKEY=not this section\r\n[general]\r\n"
                "PATH_PREFIX = x\r\nCOLOR= $FF\r\nFIVE=5 \r\nnoequals\r\n  ; comment \r\n"
                "B256=256\r\nB1=1\r\nBM1=-1\r\nBYES=yes\r\nHEX=0x1F\r\n[NEXT]\r\nKEY=next\r\n");
    // The header "[general] " at index 1 has a trailing blank and does not match. The exact
    // "[general]" at index 3 matches without regard to case.
    EXPECT_EQ(IniSectionIndex(ini, "GENERAL"), 3);
    EXPECT_EQ(IniReadString(ini, "MISSING", "KEY", "def"), "def");
    // In "PATH_PREFIX = x" the key includes the blank before '=', so only "PATH_PREFIX " finds it,
    // and the value keeps its leading blank.
    EXPECT_EQ(IniReadString(ini, "general", "PATH_PREFIX", "def"), "def");
    EXPECT_EQ(IniReadString(ini, "General", "PATH_PREFIX ", "def"), " x");
    EXPECT_EQ(IniReadString(ini, "GENERAL", "color", "def"), " $FF");
    EXPECT_EQ(IniReadString(ini, "NEXT", "key", "def"), "next");
    // " $FF" parses with its leading blank as 255, but "5 " has a trailing blank, so the default 7
    // is returned.
    EXPECT_EQ(IniReadInteger(ini, "GENERAL", "COLOR", 7), 255);
    EXPECT_EQ(IniReadInteger(ini, "GENERAL", "FIVE", 7), 7);
    EXPECT_EQ(IniReadInteger(ini, "GENERAL", "HEX", 7), 31);
    // Only 1 and -1 read as true here and 256 reads as false. "yes" is not a number, so the
    // default decides.
    EXPECT_FALSE(IniReadBool(ini, "GENERAL", "B256", true));
    EXPECT_TRUE(IniReadBool(ini, "GENERAL", "B1", false));
    EXPECT_TRUE(IniReadBool(ini, "GENERAL", "BM1", false));
    EXPECT_TRUE(IniReadBool(ini, "GENERAL", "BYES", true));
    EXPECT_FALSE(IniReadBool(ini, "GENERAL", "BYES", false));
    TStringList section;
    // The section runs from "[general]" to "[NEXT]": 10 lines, including "noequals" and the
    // comment, with outer blanks trimmed.
    IniReadSection(ini, "GENERAL", section);
    EXPECT_EQ(section.Count(), 10);
    EXPECT_EQ(section[0], "PATH_PREFIX = x");
    EXPECT_EQ(section[4], "; comment");
}

TEST(TopIni, IntegerForms) {
    // Leading blanks, a sign, and the hex prefixes "$", "x" and "0X" are accepted. "$FFFFFFFF"
    // wraps to -1 in 32 bits.
    const std::pair<const char*, int> good[] = {{"12", 12}, {"  -7", -7}, {"+3", 3},
                                                {"$FFFFFFFF", -1}, {"x10", 16}, {"0X10", 16},
                                                {"-2147483648", INT32_MIN}};
    for (const auto& [text, value] : good) {
        int v = 0;
        EXPECT_TRUE(IniStrToInt(text, v)) << text;
        EXPECT_EQ(v, value) << text;
    }
    // A value is rejected for any trailing blank or letter, an exponent, a bare prefix, more than
    // 32 bits of hex, or a decimal above INT32_MAX.
    for (const char* bad : {"", " ", "5 ", "1e3", "$", "0x", "$1FFFFFFFF", "2147483648", "12a"}) {
        int v;
        EXPECT_FALSE(IniStrToInt(bad, v)) << bad;
    }
}

TEST(TpLoader, FieldsAtTheBarKeepQuotedBars) {
    TpLoader bar('|');
    bar.QuoteChar = '"';
    // Bars inside quotes stay in the field, and an empty field between two bars is kept. A
    // trailing bar adds no empty last field, and empty text gives no fields.
    const std::pair<const char*, std::vector<std::string>> cases[] = {
        {"a|\"b|c\"|d", {"a", "b|c", "d"}},
        {"a||b", {"a", "", "b"}},
        {"a|", {"a"}},
        {"\"abc", {"ab"}},
        {"", {}},
    };
    for (const auto& [text, fields] : cases) {
        bar.SetText(text);
        std::vector<std::string> got;
        while (bar.HasMore()) got.push_back(bar.NextToken());
        EXPECT_EQ(got, fields) << text;
    }
    TpLoader zero(0);
    // A zero delimiter is replaced by '^'.
    EXPECT_EQ(zero.Delimiter, '^');
    TpLoader comma(',');
    comma.SetText("\"A,B");
    EXPECT_EQ(comma.NextToken(), "\"A"); // no quote character: quotes are plain
}

TEST(Paths, BackslashAndFolderNameRoutines) {
    // Empty text gets no separator, and a trailing backslash already counts as one.
    EXPECT_EQ(IncludeBackslash(""), "");
    EXPECT_EQ(IncludeBackslash("/opt"), "/opt/");
    EXPECT_EQ(IncludeBackslash("%DSTROOT%\\"), "%DSTROOT%\\");
    EXPECT_EQ(ExcludeBackslash("/opt/"), "/opt");
    EXPECT_EQ(ExcludeBackslash("/opt"), "/opt");
    EXPECT_TRUE(IsAbsolutePath("/opt"));
    EXPECT_FALSE(IsAbsolutePath("opt/x"));
    // The last folder is returned with a trailing '/', with or without a parent path or an ending
    // separator.
    for (const char* path : {"/games/Group/", "/games/Group", "Group", "Group/"})
        EXPECT_EQ(LastFolderName(path), "Group/") << path;
    EXPECT_EQ(CharReplaced("a|b|c", '|', '\r'), "a\rb\rc");
}

TEST(Paths, CanWriteLeavesNoTestFileAndFollowsNoLink) {
    TTempDir dir;
    WriteFileBytes(dir / "WriteTest.bin", "old");
    // CanWrite replaces the existing WriteTest.bin and then removes it, and a missing folder gives
    // false.
    EXPECT_TRUE(CanWrite(dir.Path()));
    EXPECT_FALSE(FileExists(dir / "WriteTest.bin"));
    EXPECT_FALSE(CanWrite(dir / "missing/"));
    WriteFileBytes(dir / "victim", "keep me");
    // When WriteTest.bin is a symbolic link, CanWrite refuses it and leaves the link's target
    // unchanged.
    ASSERT_EQ(::symlink((dir / "victim").c_str(), (dir / "WriteTest.bin").c_str()), 0);
    EXPECT_FALSE(CanWrite(dir.Path()));
    EXPECT_EQ(ReadFileBytes(dir / "victim"), "keep me");
    // Root ignores mode bits, so the read-only check runs only for other users.
    if (::geteuid() != 0) {
        ForceDirectories(dir / "ro");
        ::chmod((dir / "ro").c_str(), 0555);
        EXPECT_FALSE(CanWrite(dir / "ro/"));
    }
}

TEST(Paths, ShortcutsAreDesktopEntriesStartingTheTargetInItsFolder) {
    TTempDir dir;
    // The name gets ".desktop" appended. Exec is quoted because of the blank, and inside the
    // quotes '"' and '$' are escaped, with the backslash itself doubled. Path is the target's
    // folder with a trailing '/'.
    CreateShortcut(dir / "Vimbra 2.0", "/opt/Vim bra/Vimbra\"Tale$");
    const std::string text = ReadFileBytes(dir / "Vimbra 2.0.desktop");
    EXPECT_EQ(text, "[Desktop Entry]\nType=Application\nName=Vimbra 2.0\n"
                    "Exec=\"/opt/Vim bra/Vimbra\\\\\"Tale\\\\$\"\nPath=/opt/Vim bra/\n");
    // A name cannot add lines to the entry.
    CreateShortcut(dir / "a\nExec=evil", "/bin/x");
    // A newline in the name must not start a new Exec line in the entry.
    EXPECT_EQ(ReadFileBytes(dir / "a\nExec=evil.desktop").find("\nExec=evil"), std::string::npos);
}

// Root's menu entries and file types go where the administrator's own installations belong,
// /usr/local/share, unless the desktop's data folders leave it out.
TEST(Paths, TheAdministratorsDataFolderIsUsrLocalShare) {
    if (::geteuid() != 0) GTEST_SKIP() << "the system's folders are root's";
    const char* saved = std::getenv("XDG_DATA_DIRS");
    // The value is copied because the pointer from getenv may not survive setenv.
    const std::string before = saved ? saved : "";
    struct Case {
        const char* dirs;
        const char* folder;
    } cases[] = {
        {nullptr, "/usr/local/share/applications/"},
        {"", "/usr/local/share/applications/"},
        {"/usr/share/gnome:/usr/local/share/:/usr/share/", "/usr/local/share/applications/"},
        {"/usr/share", "/usr/share/applications/"},
        {"/srv/test/xdg:/usr/share", "/srv/test/xdg/applications/"},
    };
    for (const Case& c : cases) {
        if (c.dirs)
            setenv("XDG_DATA_DIRS", c.dirs, 1);
        else
            unsetenv("XDG_DATA_DIRS");
        EXPECT_EQ(ApplicationsFolder(), c.folder) << (c.dirs ? c.dirs : "unset");
    }
    // Restores the caller's XDG_DATA_DIRS so that later tests see it unchanged.
    if (saved)
        setenv("XDG_DATA_DIRS", before.c_str(), 1);
    else
        unsetenv("XDG_DATA_DIRS");
}

// A plain program path stands unquoted at the head of Exec, where tools that split the
// command at blanks look for the program; the comment and the categories are written.
TEST(Paths, AMenuEntryNamesAPlainProgramUnquoted) {
    TMenuEntry more;
    more.Comment = "Makes tales";
    more.Categories = "Education";
    more.MimeType = "application/x-vimbra-tale";
    // The path has no blanks, so Exec has no quotes and is followed by %f. Categories and MimeType
    // each end with ';'.
    EXPECT_EQ(DesktopEntryText("Vimbra Tale", "/opt/Vimbra/VimbraTale", more),
              "[Desktop Entry]\nType=Application\nName=Vimbra Tale\nComment=Makes tales\n"
              "Exec=/opt/Vimbra/VimbraTale %f\nPath=/opt/Vimbra/\nCategories=Education;\n"
              "MimeType=application/x-vimbra-tale;\n");
}
