#include "CodePage.h"
#include "Files.h"
#include "IniFiles.h"
#include "Registry.h"
#include "TestUtil.h"

#include "SysUtils.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <fstream>
#include <thread>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <sys/stat.h>
#include <unistd.h>

TEST(IniFile, PrivateProfileRules) {
    TTempDir dir;
    const std::string name = dir / "s.ini";
    WriteFileBytes(name, "; note\r\n[General]\r\npathTALE = /x/tale \r\nLang=HUN\r\n\r\n"
                         "[Other]\r\nk=\"quoted\"\r\n");
    TIniFile ini(name);
    EXPECT_EQ(ini.ReadString("GENERAL", "pathtale", "d"), "/x/tale");
    EXPECT_EQ(ini.ReadString("other", "K", "d"), "quoted");
    EXPECT_EQ(ini.ReadString("missing", "k", "d"), "d");

    ini.WriteString("general", "LANG", "ENG"); // replaces its line in place
    ini.WriteString("general", "new", "1");    // goes after the section's last line
    ini.WriteString("Third", "a", "b");        // a new section goes to the end
    EXPECT_EQ(ReadFileBytes(name),
              "; note\r\n[General]\r\npathTALE = /x/tale \r\nLANG=ENG\r\n"
              "new=1\r\n\r\n[Other]\r\nk=\"quoted\"\r\n\r\n[Third]\r\na=b\r\n");
    ini.WriteString("general", "lang", "HUN"); // written twice, still one line
    TStringList keys;
    ini.ReadSection("GENERAL", keys);
    EXPECT_EQ(keys.DelimitedText(','), "pathTALE,lang,new");

    ini.EraseSection("other");
    ini.DeleteKey("General", "NEW");
    EXPECT_FALSE(ini.SectionExists("Other"));
    EXPECT_EQ(ReadFileBytes(name), "; note\r\n[General]\r\npathTALE = /x/tale \r\nlang=HUN\r\n"
                                   "\r\n[Third]\r\na=b\r\n");
}

TEST(IniFile, SeesChangesMadeByOthersAndNumbers) {
    TTempDir dir;
    const std::string name = dir / "n.ini";
    TIniFile ini(name);
    EXPECT_EQ(ini.ReadInteger("s", "k", 7), 7); // no file yet
    ini.WriteInteger("s", "k", 42);
    ini.WriteBool("s", "b", true);
    EXPECT_EQ(ReadFileBytes(name), "[s]\r\nk=42\r\nb=1\r\n");
    WriteFileBytes(name, "[s]\nk=9\n"); // another program rewrites it
    TIniFile other(name);
    EXPECT_EQ(ini.ReadInteger("s", "k", 0), 9);
    EXPECT_FALSE(ini.ReadBool("s", "b", false));
    ini.WriteString("s", "x", "y");
    EXPECT_EQ(ReadFileBytes(name), "[s]\nk=9\nx=y\n"); // keeps the file's line ends
}

TEST(IniFile, UnwritableFileRaisesAndLeavesNoPartialFile) {
    TTempDir dir;
    TIniFile ini(dir / "missing-folder/x.ini");
    EXPECT_THROW(ini.WriteString("a", "b", "c"), EIniFileError);
    EXPECT_EQ(ini.ReadString("a", "b", "d"), "d");
}

TEST(IniFile, AnUpdateWritesTheFileOnceAndReadsItsOwnWrites) {
    TTempDir dir;
    const std::string name = dir / "c.lng";
    const std::string before = "[_FIGURES]\r\ncat=Cat\r\n[Animals]\r\nCat=cat\r\n";
    WriteFileBytes(name, before);
    const ino_t inode = [&] {
        struct stat st {};
        stat(name.c_str(), &st);
        return st.st_ino;
    }();
    TIniFile ini(name);
    ini.BeginUpdate();
    ini.EraseSection("_FIGURES");
    for (int i = 0; i < 50; ++i)
        ini.WriteString("_FIGURES", "f" + IntToStr(i), "w" + IntToStr(i));
    ini.WriteString("Animals", "Cat", "kitty");
    // The writes are seen here but not yet on the disk.
    EXPECT_EQ(ini.ReadString("_figures", "F7", ""), "w7");
    EXPECT_FALSE(ini.ValueExists("_FIGURES", "cat"));
    EXPECT_EQ(ReadFileBytes(name), before);
    ini.EndUpdate();
    std::string expected = "[Animals]\r\nCat=kitty\r\n\r\n[_FIGURES]\r\n";
    for (int i = 0; i < 50; ++i)
        expected += "f" + IntToStr(i) + "=w" + IntToStr(i) + "\r\n";
    EXPECT_EQ(ReadFileBytes(name), expected);
    struct stat st {};
    stat(name.c_str(), &st);
    EXPECT_NE(st.st_ino, inode); // a new file took the old one's place
    EXPECT_FALSE(FileExists(name + ".new"));
    // Outside an update every write reaches the file again, and others' changes are seen.
    ini.WriteString("Animals", "Dog", "dog");
    EXPECT_NE(ReadFileBytes(name).find("Dog=dog"), std::string::npos);
    WriteFileBytes(name, "[s]\r\nk=1\r\n");
    EXPECT_EQ(ini.ReadString("s", "k", ""), "1");
}

// A write the file refuses: marked read-only (which binds even the administrator), or a disk
// that takes no more.
TEST(IniFile, AnUpdateThatCannotBeWrittenRaisesAndLeavesTheFile) {
    struct TCase {
        const char* Name;
        bool ReadOnly;
        const char* Reason; // its key
        const char* Says;
    };
    const TCase cases[] = {{"read-only", true, "534b", "read-only"},
                           {"disk full", false, "532", "too large"}};
    for (const TCase& c : cases) {
        TTempDir dir;
        const std::string name = dir / "c.lng";
        WriteFileBytes(name, "[a]\r\nb=c\r\n");
        if (c.ReadOnly) chmod(name.c_str(), 0444);
        {
            TIniFile ini(name);
            ini.BeginUpdate();
            ini.WriteString("a", "b", std::string(4096, 'd'));
            rlimit old{};
            getrlimit(RLIMIT_FSIZE, &old);
            const auto signal = std::signal(SIGXFSZ, SIG_IGN);
            rlimit limit = old;
            if (!c.ReadOnly) limit.rlim_cur = 100;
            setrlimit(RLIMIT_FSIZE, &limit);
            try {
                ini.EndUpdate();
                ADD_FAILURE() << c.Name << ": no error";
            } catch (const EIniFileError& e) {
                EXPECT_NE(std::string(e.what()).find(name), std::string::npos) << e.what();
                EXPECT_NE(LowerCase(e.what()).find(c.Says), std::string::npos) << e.what();
                // In the interface's language, and with the reason alone for a message of its
                // own.
                EXPECT_EQ(e.Text().Key, "511a");
                EXPECT_EQ(e.Reason().Key, c.Reason) << e.Reason().English;
            }
            setrlimit(RLIMIT_FSIZE, &old);
            std::signal(SIGXFSZ, signal);
            EXPECT_EQ(ini.ReadString("a", "b", ""), "c") << c.Name; // the file as it is
        }
        EXPECT_EQ(ReadFileBytes(name), "[a]\r\nb=c\r\n") << c.Name;
        EXPECT_EQ(FindFiles(dir.Path()).size(), 1u) << c.Name; // nothing left beside it
        chmod(name.c_str(), 0644);
        // An update left open is dropped.
        {
            TIniFile ini(name);
            ini.BeginUpdate();
            ini.WriteString("a", "b", "e");
        }
        EXPECT_EQ(ReadFileBytes(name), "[a]\r\nb=c\r\n") << c.Name;
    }
}

namespace {
// A save by another program that holds the file open for a while, as on a slow disk: it reads
// the file, changes Key, says so on Ready, and writes only after Hold; a Hold of -1 waits to be
// killed. Its process id.
pid_t SlowSave(const std::string& name, const std::string& key, int readyFd, int holdMs) {
    const pid_t pid = fork();
    if (pid != 0) return pid;
    try {
        TIniFile ini(name);
        ini.BeginUpdate();
        ini.WriteString("topics", key, "1");
        const char c = 1;
        if (write(readyFd, &c, 1) != 1) _exit(3);
        if (holdMs < 0) pause();
        std::this_thread::sleep_for(std::chrono::milliseconds(holdMs));
        ini.EndUpdate();
    } catch (...) {
        _exit(2);
    }
    _exit(0);
}
} // namespace

// Two programs saving one file at once both keep their change: the second reads the file
// again once the first has written it. A save killed half way leaves the file as it was and
// lets the next save go on.
TEST(IniFile, SavesOfTwoProgramsAtOnceKeepBothChanges) {
    TTempDir dir;
    const std::string name = dir / "eng.lng";
    WriteFileBytes(name, "[topics]\r\nold=1\r\n");
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    const pid_t slow = SlowSave(name, "first", ready[1], 300);
    char c = 0;
    ASSERT_EQ(read(ready[0], &c, 1), 1);
    {
        TIniFile ini(name);
        ini.WriteString("topics", "second", "1");
    }
    int status = 0;
    ASSERT_EQ(waitpid(slow, &status, 0), slow);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    TIniFile ini(name);
    for (const char* key : {"old", "first", "second"})
        EXPECT_EQ(ini.ReadString("topics", key, ""), "1") << key << ": " << ReadFileBytes(name);

    // Killed while it holds the file: nothing of it is written, and the next save goes on.
    const std::string before = ReadFileBytes(name);
    const pid_t killed = SlowSave(name, "killed", ready[1], -1);
    ASSERT_EQ(read(ready[0], &c, 1), 1);
    kill(killed, SIGKILL);
    ASSERT_EQ(waitpid(killed, &status, 0), killed);
    EXPECT_EQ(ReadFileBytes(name), before);
    ini.WriteString("topics", "after", "1");
    EXPECT_EQ(ini.ReadString("topics", "killed", ""), "");
    EXPECT_EQ(ini.ReadString("topics", "first", ""), "1");
    EXPECT_EQ(FindFiles(dir.Path()).size(), 1u);
    close(ready[0]);
    close(ready[1]);
}

// Anyone who may read a folder may lock it: a lock another process keeps far longer than a save
// takes holds the saves in that folder up only once, for a few seconds, and they are written.
TEST(IniFile, ALockKeptByWhatIsNoSaveHoldsNoSaveForGood) {
    TTempDir dir;
    const std::string name = dir / "VimbraTale.ini";
    WriteFileBytes(name, "[OPTIONS]\r\nWeb=0\r\n");
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    const pid_t holder = fork();
    if (holder == 0) {
        const int fd = open(dir.Path().c_str(), O_RDONLY | O_DIRECTORY);
        if (fd < 0 || flock(fd, LOCK_EX) != 0 || write(ready[1], "x", 1) != 1) _exit(1);
        for (;;)
            pause();
    }
    char c = 0;
    ASSERT_EQ(read(ready[0], &c, 1), 1);
    {
        TIniFile ini(name);
        ini.WriteString("OPTIONS", "Record", "1");
        ini.WriteString("OPTIONS", "Print", "0");
    }
    kill(holder, SIGKILL);
    waitpid(holder, nullptr, 0);
    TIniFile ini(name);
    EXPECT_EQ(ini.ReadString("OPTIONS", "Web", ""), "0");
    EXPECT_EQ(ini.ReadString("OPTIONS", "Record", ""), "1");
    EXPECT_EQ(ini.ReadString("OPTIONS", "Print", ""), "0");
    close(ready[0]);
    close(ready[1]);
}

// What saves killed half way by an earlier version left goes at the next start; other files
// stay.
TEST(IniFile, TemporaryFilesOfKilledSavesAreRemoved) {
    TTempDir dir;
    for (const char* f : {"eng.lng.new", "HUN.LNG.NEW", "vimbratale.ini.new", "eng.lng",
                          "notes.new", "eng.lng.new.txt"})
        WriteFileBytes(dir / f, "x");
    ForceDirectories(dir / "folder.lng.new/");
    RemoveUnfinishedIniSaves(dir.Path());
    std::vector<std::string> left;
    for (const TSearchRec& r : FindFiles(dir.Path()))
        left.push_back(r.Name);
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, (std::vector<std::string>{"eng.lng", "eng.lng.new.txt", "folder.lng.new",
                                              "notes.new"}));
}

// Each text written as a section name, a key and a value, and read back: the rules say
// beforehand which come back exactly as written.
TEST(IniFile, CanHoldSaysWhatIsReadBackAsWritten) {
    const char* texts[] = {"cat",     "big cat", "[box]", "box]",  "a=b",    ";semi",      "#hash",
                           "\"q\"",   "'q'",     "\"q",   " lead", "trail ", "*star",      "x[y",
                           "tab\tin", "r\xF3ka", "[",     "=",     "a;b",    "line\nbreak"};
    TTempDir dir;
    for (const char* text : texts) {
        SCOPED_TRACE(std::string("'") + text + "'");
        const std::string name = dir / "t.ini";
        WriteFileBytes(name, "");
        {
            TIniFile ini(name);
            ini.BeginUpdate();
            ini.WriteString(text, "k", "v");
            ini.WriteString("keys", text, "v");
            ini.WriteString("values", "k", text);
            ini.EndUpdate();
        }
        TIniFile ini(name);
        TStringList sections, keys;
        ini.ReadSections(sections);
        ini.ReadSection("keys", keys);
        const bool section = sections.IndexOf(text) >= 0 && ini.ReadString(text, "k", "") == "v";
        EXPECT_EQ(TIniFile::CanHoldSection(text), section);
        EXPECT_EQ(TIniFile::CanHoldKey(text),
                  keys.Count() == 1 && keys[0] == text && ini.ReadString("keys", text, "") == "v");
        EXPECT_EQ(TIniFile::CanHoldValue(text), ini.ReadString("values", "k", "") == text);
    }
}

TEST(Registry, KeysAndValuesInTheFileStore) {
    TRegistry reg;
    EXPECT_FALSE(reg.OpenKey("Software\\Vimbra\\VimbraTale\\2.x", false));
    ASSERT_TRUE(reg.OpenKey("Software\\Vimbra\\VimbraTale\\2.x", true));
    reg.WriteString("Language", "HUN ");
    reg.WriteInteger("Count", -3);
    reg.WriteString("", "default 100%");
    EXPECT_EQ(reg.ReadString("language"), "HUN ");
    EXPECT_EQ(reg.ReadInteger("COUNT"), -3);
    EXPECT_EQ(reg.ReadString(""), "default 100%");
    EXPECT_EQ(reg.ReadString("missing"), "");
    EXPECT_THROW(reg.ReadInteger("Language"), ERegistryException);
    EXPECT_THROW(reg.ReadInteger("missing"), ERegistryException);
    ASSERT_TRUE(reg.OpenKey("History", true)); // below the open key
    reg.WriteString("1", "/t/a.tale");
    reg.CloseKey();

    TRegistry again;
    ASSERT_TRUE(again.OpenKey("\\software\\vimbra\\vimbratale\\2.X\\history", false));
    EXPECT_EQ(again.ReadString("1"), "/t/a.tale");
    again.CloseKey();
    ASSERT_TRUE(again.OpenKey("Software\\Vimbra", false));
    TStringList names;
    again.GetKeyNames(names);
    EXPECT_EQ(names.DelimitedText(','), "VimbraTale");
    EXPECT_TRUE(again.DeleteKey("VimbraTale"));
    EXPECT_FALSE(again.KeyExists("\\Software\\Vimbra\\VimbraTale\\2.x\\History"));

    TRegistry machine(HKEY_LOCAL_MACHINE); // roots are separate stores
    EXPECT_FALSE(machine.KeyExists("\\Software\\Vimbra"));
    EXPECT_TRUE(FileExists(RegistryFolder() + "HKEY_CURRENT_USER.reg.ini"));
}

TEST(Registry, TheStoreIsUtf8AndStoresInTheCodePageAreStillRead) {
    TTempDir dir;
    const std::string saved = RegistryFolder();
    setenv("VIMBRA_REGISTRY_DIR", (dir / "registry").c_str(), 1);
    // Texts in memory are code page 1250: "Megnyitás" holds the byte 0xE1.
    const std::string open = Utf8ToCp("Shell\\Megnyitás"), value = Utf8ToCp("Árvíztűrő");
    {
        TRegistry reg(HKEY_CLASSES_ROOT);
        ASSERT_TRUE(reg.OpenKey("VIMBRA_TALE\\" + open, true));
        reg.WriteString(Utf8ToCp("Név"), value);
    }
    const std::string store = ReadFileBytes(RegistryFolder() + "HKEY_CLASSES_ROOT.reg.ini");
    EXPECT_NE(store.find("[VIMBRA_TALE\\Shell\\Megnyitás]"), std::string::npos) << store;
    EXPECT_NE(store.find("Név=S:Árvíztűrő"), std::string::npos) << store;
    TRegistry again(HKEY_CLASSES_ROOT);
    ASSERT_TRUE(again.OpenKey("vimbra_tale\\" + open, false));
    EXPECT_EQ(again.ReadString(Utf8ToCp("Név")), value);
    TStringList names;
    again.GetValueNames(names);
    ASSERT_EQ(names.Count(), 1);
    EXPECT_EQ(names[0], Utf8ToCp("Név"));

    // A store written before holds the code page's bytes; it is read, and written on.
    WriteFileBytes(RegistryFolder() + "HKEY_CURRENT_USER.reg.ini",
                   "[Software\\Vimbra\\" + Utf8ToCp("Mesék") + "]\r\n" + Utf8ToCp("Nyelv") + "=S:" +
                       Utf8ToCp("Magyar ő") + "\r\n");
    TRegistry old(HKEY_CURRENT_USER);
    ASSERT_TRUE(old.OpenKey("Software\\Vimbra\\" + Utf8ToCp("Mesék"), false));
    EXPECT_EQ(old.ReadString(Utf8ToCp("Nyelv")), Utf8ToCp("Magyar ő"));
    old.WriteString(Utf8ToCp("Nyelv"), "ENG");
    TRegistry later(HKEY_CURRENT_USER);
    ASSERT_TRUE(later.OpenKey("Software\\Vimbra\\" + Utf8ToCp("Mesék"), false));
    EXPECT_EQ(later.ReadString(Utf8ToCp("Nyelv")), "ENG");
    TStringList keys;
    later.CloseKey();
    ASSERT_TRUE(later.OpenKey("Software\\Vimbra", false));
    later.GetKeyNames(keys);
    ASSERT_EQ(keys.Count(), 1);
    EXPECT_EQ(keys[0], Utf8ToCp("Mesék"));
    setenv("VIMBRA_REGISTRY_DIR", saved.c_str(), 1);
}

// Text files past the bounds of a file read whole (a 100 MB one, and one of too many short
// lines) read as empty, are noted once each, and are never written over; one at the bounds is
// read. Both the INI file and the string list's bounded load keep the rule.
TEST(IniFile, TextFilesPastTheirBoundsAreNotReadNorWritten) {
    TTempDir dir;
    const std::string head = "[GENERAL]\r\nLANGUAGE=HUN\r\n";
    std::string lines = head; // lines at the bound
    for (int i = 2; i < MaxTextFileLines; ++i)
        lines += "\r\n";
    const struct {
        const char* name;
        std::string text;
        int64_t size; // the file is made this long with zeros (no disk space taken)
        bool tooLarge;
    } cases[] = {
        {"huge.ini", head, int64_t(100) << 20, true},
        {"lines.ini", lines + "x\r\n", 0, true},
        {"bounds.ini", lines, 0, false},
    };
    TakeOversizedTextFiles();
    std::vector<std::string> refused;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string file = dir / c.name;
        WriteFileBytes(file, c.text);
        if (c.size > 0) {
            ASSERT_EQ(truncate(file.c_str(), c.size), 0);
        }
        const int64_t size = FileSize(file);
        if (c.tooLarge) refused.push_back(file);
        for (int round = 0; round < 2; ++round) { // the second time, noted no more
            TIniFile ini(file);
            EXPECT_EQ(ini.TooLarge(), c.tooLarge);
            EXPECT_EQ(ini.ReadString("general", "language", "-"), c.tooLarge ? "-" : "HUN");
            TStringList list;
            list.Add("kept");
            if (c.tooLarge) {
                EXPECT_THROW(ini.WriteString("general", "language", "ENG"), EIniFileError);
                EXPECT_EQ(ini.ReadString("general", "language", "-"), "-");
                try {
                    list.LoadBoundedFile(file);
                    ADD_FAILURE() << "read";
                } catch (const ETextFileTooLarge& e) {
                    EXPECT_NE(std::string(e.what()).find(file), std::string::npos) << e.what();
                }
                EXPECT_EQ(list.Text(), "kept\r\n");
                EXPECT_EQ(FileSize(file), size);
                std::ifstream in(file, std::ios::binary);
                std::string start(head.size(), '\0');
                in.read(start.data(), std::streamsize(start.size()));
                EXPECT_EQ(start, head);
            } else {
                list.LoadBoundedFile(file);
                EXPECT_EQ(list.Values("LANGUAGE"), "HUN");
            }
        }
    }
    EXPECT_EQ(TakeOversizedTextFiles(), refused);
}
