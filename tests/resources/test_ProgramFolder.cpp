// The program folder that the build puts beside the editor: language files, settings, content
// catalogues, figures, backgrounds and flags, read the way the programs read them.
#include "CodePage.h"
#include "Image32.h"
#include "Files.h"
#include "FolderGlobals.h"
#include "IniFiles.h"
#include "JpegFile.h"
#include "StringList.h"
#include "SysUtils.h"
#include "System.h"
#include "TestUtil.h"
#include "pngImage32.h"
#include "utils_GENERAL.h"
#include "xTale.h"

#include <QImage>
#include <QPainter>

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace {

const std::string kFolder = Utf8ToCp(VIMBRA_PROGRAM_FOLDER);
const std::string kSystem = kFolder + "system/";

struct TKey {
    std::string Key;
    bool Special = false;
    std::string English;
};

// The key list of the language files (resources/lang/keys.tsv), read as UTF-8 and turned into
// code page 1250 like the texts themselves.
const std::vector<TKey>& Keys() {
    static const std::vector<TKey> keys = [] {
        std::vector<TKey> r;
        std::ifstream in(VIMBRA_KEYS_TSV);
        std::string line;
        while (std::getline(in, line)) {
            if (line.empty() || line[0] == '#' || line.rfind("key\t", 0) == 0) continue;
            std::vector<std::string> f;
            size_t start = 0;
            for (size_t tab; (tab = line.find('\t', start)) != std::string::npos; start = tab + 1)
                f.push_back(line.substr(start, tab - start));
            f.push_back(line.substr(start));
            if (f.size() != 4)
                ADD_FAILURE() << "keys.tsv: " << line;
            else
                r.push_back({f[0], f[1] == "special", Utf8ToCp(f[2])});
        }
        return r;
    }();
    return keys;
}

struct TLangLine {
    std::string Key;
    std::string Text;
};

// The lines of a built UI language file, each split at its first "=".
std::vector<TLangLine> LangLines(const std::string& bytes) {
    TStringList lines;
    lines.SetText(bytes);
    std::vector<TLangLine> r;
    for (int i = 0; i < lines.Count(); ++i) {
        const size_t eq = lines[i].find('=');
        if (eq == std::string::npos)
            r.push_back({lines[i], std::string()});
        else
            r.push_back({lines[i].substr(0, eq), lines[i].substr(eq + 1)});
    }
    return r;
}

std::string Placeholders(const std::string& text) {
    std::string r;
    for (size_t i = 0; i < text.size(); ++i)
        if (text[i] == '%') r += text.substr(i, 2);
    return r;
}

// The folder globals at the built program folder (nothing made there) and the language code,
// given back after each test.
class BuiltProgramFolder : public ::testing::Test {
  protected:
    void TearDown() override {
        LanguageCode = FLanguage;
        LangStrings.Clear();
    }

  private:
    TFolderGlobals FFolders{kFolder, kFolder, TestRoot() + "VimbraTale/", false};
    std::string FLanguage = LanguageCode;
};

const struct TLanguageCase {
    const char* Sign;
    const char* Name;
    const char* Charset;
} Languages[] = {{"ENG", "English", "0"}, {"HUN", "Magyar", "238"}};

} // namespace

TEST(LanguageFiles, AreCodePage1250WithExactlyTheListedKeys) {
    ASSERT_GT(Keys().size(), 100u);
    std::set<std::string> listed;
    for (const TKey& k : Keys())
        EXPECT_TRUE(listed.insert(AnsiUpperCase(k.Key)).second) << k.Key;
    for (const TLanguageCase& lng : Languages) {
        SCOPED_TRACE(lng.Sign);
        const std::string bytes = ReadFileBytes(kSystem + "VimbraTale_" + lng.Sign + ".lng");
        ASSERT_FALSE(bytes.empty());
        for (unsigned char c : bytes) {
            if (c >= 0x80) {
                EXPECT_NE(Cp1250ToUnicode(c), 0) << "unmapped byte " << int(c);
            }
            if (c < 0x20) {
                EXPECT_TRUE(c == '\r' || c == '\n') << "control byte " << int(c);
            }
        }
        EXPECT_EQ(QToCp(CpToQ(bytes)), bytes);
        // Windows text: every line ends in CR LF, none in a lone CR or LF.
        EXPECT_EQ(std::count(bytes.begin(), bytes.end(), '\r'),
                  std::count(bytes.begin(), bytes.end(), '\n'));
        EXPECT_EQ(bytes.substr(bytes.size() - 2), "\r\n");

        std::set<std::string> found;
        for (const TLangLine& l : LangLines(bytes)) {
            EXPECT_TRUE(listed.count(AnsiUpperCase(l.Key))) << "unlisted key '" << l.Key << "'";
            EXPECT_TRUE(found.insert(AnsiUpperCase(l.Key)).second) << "twice: " << l.Key;
            EXPECT_FALSE(l.Text.empty()) << l.Key;
            // A text ends at the next "=", so one inside would cut it short.
            EXPECT_EQ(l.Text.find('='), std::string::npos) << l.Key;
        }
        EXPECT_EQ(found, listed);
    }
}

TEST(LanguageFiles, KeepTheEnglishTextsPlaceholdersAndLineBreaks) {
    std::map<std::string, std::string> eng, hun;
    for (const TLangLine& l : LangLines(ReadFileBytes(kSystem + "VimbraTale_ENG.lng")))
        eng[l.Key] = l.Text;
    for (const TLangLine& l : LangLines(ReadFileBytes(kSystem + "VimbraTale_HUN.lng")))
        hun[l.Key] = l.Text;
    for (const TKey& k : Keys()) {
        SCOPED_TRACE(k.Key);
        EXPECT_EQ(eng[k.Key], k.English);
        if (k.Special) continue;
        const std::string& h = hun[k.Key];
        EXPECT_EQ(Placeholders(h), Placeholders(k.English));
        EXPECT_EQ(std::count(h.begin(), h.end(), '|'),
                  std::count(k.English.begin(), k.English.end(), '|'));
        // Only %s and %d reach the formatting; any other "%" would be read as a conversion.
        for (const std::string* t : {&h, &k.English})
            for (size_t i = t->find('%'); i != std::string::npos; i = t->find('%', i + 2))
                EXPECT_TRUE(i + 1 < t->size() && ((*t)[i + 1] == 's' || (*t)[i + 1] == 'd')) << *t;
        // Every text is translated; the few that read the same in Hungarian are named here.
        if (k.Key != "105") {
            EXPECT_NE(h, k.English);
        }
    }
}

TEST(LanguageFiles, EnglishTextsAreFreeOfTheOldMisspellings) {
    // Each of these once stood in an English text; "exe file" names a kind of file this
    // platform does not have.
    const char* const wrong[] = {"ooutline", "demaged",  "enebled",   "avalible", "dou you",
                                 "the and of", "then figure", "has found", "exe file"};
    const std::string bytes = ReadFileBytes(kSystem + "VimbraTale_ENG.lng");
    ASSERT_FALSE(bytes.empty());
    for (const TLangLine& l : LangLines(bytes))
        for (const char* w : wrong)
            EXPECT_EQ(AnsiLowerCase(l.Text).find(w), std::string::npos) << l.Key << "=" << l.Text;
}

namespace {

// A default text the program's sources give with a text key: "KEY", "text" as its GetLangText
// calls and its tables of hints and check boxes hold them.
struct TSourceDefault {
    std::string File;
    std::string Key;
    std::string Text; // code page 1250, as the literal's bytes
};

struct TToken {
    char Kind; // '"' a string literal, ',' a comma, '+' a plus sign, '?' anything else
    std::string Bytes;
};

// The bytes of a string literal's body, with the escapes the sources use.
std::string LiteralBytes(const std::string& body) {
    std::string r;
    for (size_t i = 0; i < body.size(); ++i) {
        if (body[i] != '\\' || i + 1 == body.size()) {
            r += body[i];
            continue;
        }
        const char e = body[++i];
        if (e == 'x') {
            size_t n = 0;
            while (n < 2 && i + 1 + n < body.size() && std::isxdigit(uint8_t(body[i + 1 + n]))) ++n;
            r += char(std::stoi(body.substr(i + 1, n), nullptr, 16));
            i += n;
        } else {
            r += e == 'r' ? '\r' : e == 'n' ? '\n' : e == 't' ? '\t' : e;
        }
    }
    return r;
}

// The sources' tokens, as far as finding key and text pairs needs them: comments, character
// literals and raw strings are left out.
std::vector<TToken> Tokens(const std::string& s) {
    std::vector<TToken> t;
    for (size_t i = 0; i < s.size();) {
        const char c = s[i];
        if (std::isspace(uint8_t(c))) {
            ++i;
        } else if (s.compare(i, 2, "//") == 0) {
            i = s.find('\n', i);
        } else if (s.compare(i, 2, "/*") == 0) {
            i = s.find("*/", i);
            if (i != std::string::npos) i += 2;
        } else if (s.compare(i, 3, "R\"(") == 0) {
            i = s.find(")\"", i);
            if (i != std::string::npos) i += 2;
            t.push_back({'?', {}});
        } else if (c == '"' || c == '\'') {
            size_t j = i + 1;
            while (j < s.size() && s[j] != c) j += s[j] == '\\' ? 2 : 1;
            if (c == '"') t.push_back({'"', LiteralBytes(s.substr(i + 1, j - i - 1))});
            else t.push_back({'?', {}});
            i = j + 1;
        } else {
            t.push_back({c == ',' || c == '+' ? c : '?', {}});
            ++i;
        }
        if (i == std::string::npos) break;
    }
    return t;
}

bool IsTextKey(const std::string& s) {
    return s.size() >= 3 && s.size() <= 4 && std::isdigit(uint8_t(s[0])) &&
           std::isdigit(uint8_t(s[1])) && std::isdigit(uint8_t(s[2])) &&
           (s.size() == 3 || std::islower(uint8_t(s[3])));
}

// The folders whose code shows texts of the UI string table or gives them to the windows.
const char* const kTextFolders[] = {"editor", "sound", "player", "model", "dialogs", "platform"};

std::vector<TSourceDefault> SourceDefaults() {
    namespace fs = std::filesystem;
    std::vector<TSourceDefault> r;
    for (const char* folder : kTextFolders)
        for (const auto& e : fs::recursive_directory_iterator(fs::path(VIMBRA_SOURCE_DIR) / folder)) {
            const std::string ext = e.path().extension().string();
            if (ext != ".cpp" && ext != ".h") continue;
            const std::vector<TToken> t = Tokens(ReadFileBytes(e.path().string()));
            for (size_t i = 0; i + 2 < t.size(); ++i) {
                if (t[i].Kind != '"' || !IsTextKey(t[i].Bytes) || t[i + 1].Kind != ',' ||
                    t[i + 2].Kind != '"')
                    continue;
                std::string text;
                size_t j = i + 2;
                for (; j < t.size() && t[j].Kind == '"'; ++j) text += t[j].Bytes;
                // A default built at run time ("text" + name) is not a fixed text.
                if (j < t.size() && t[j].Kind == '+') continue;
                r.push_back({e.path().filename().string(), t[i].Bytes, text});
            }
        }
    return r;
}

// Every text key the sources read, whatever their default: "KEY" followed by a comma.
std::map<std::string, std::string> SourceKeys() {
    namespace fs = std::filesystem;
    std::map<std::string, std::string> r; // key, a file that reads it
    for (const char* folder : kTextFolders)
        for (const auto& e :
             fs::recursive_directory_iterator(fs::path(VIMBRA_SOURCE_DIR) / folder)) {
            const std::string ext = e.path().extension().string();
            if (ext != ".cpp" && ext != ".h") continue;
            const std::vector<TToken> t = Tokens(ReadFileBytes(e.path().string()));
            for (size_t i = 0; i + 1 < t.size(); ++i)
                if (t[i].Kind == '"' && IsTextKey(t[i].Bytes) && t[i + 1].Kind == ',')
                    r.emplace(t[i].Bytes, e.path().filename().string());
        }
    return r;
}

} // namespace

// A key missing from a language file shows its English default in that language.
TEST(LanguageFiles, EveryKeyTheProgramsReadIsInBothLanguageFiles) {
    const std::map<std::string, std::string> keys = SourceKeys();
    EXPECT_GT(keys.size(), 200u);
    for (const TLanguageCase& lng : Languages) {
        SCOPED_TRACE(lng.Sign);
        std::set<std::string> inFile;
        for (const TLangLine& l :
             LangLines(ReadFileBytes(kSystem + "VimbraTale_" + lng.Sign + ".lng")))
            inFile.insert(AnsiUpperCase(l.Key));
        for (const auto& [key, file] : keys)
            EXPECT_TRUE(inFile.count(AnsiUpperCase(key))) << file << ": key " << key;
    }
}

TEST(LanguageFiles, ProgramDefaultTextsAreTheEnglishFilesTexts) {
    std::map<std::string, std::string> english;
    for (const TKey& k : Keys())
        if (!k.Special) english[AnsiUpperCase(k.Key)] = k.English;
    // Defaults that differ on purpose: the content managers' delete question and the printed
    // page number.
    const std::set<std::pair<std::string, std::string>> own = {
        {"102", "Attention"}, {"103", "YES"}, {"104", "NO"}, {"256", "%d"}};
    const std::vector<TSourceDefault> defaults = SourceDefaults();
    EXPECT_GT(defaults.size(), 150u);
    for (const TSourceDefault& d : defaults) {
        if (own.count({d.Key, d.Text})) continue;
        const auto e = english.find(AnsiUpperCase(d.Key));
        // A text holding "=" cannot stand in a language file, so it is always the default.
        if (e == english.end() && d.Text.find('=') != std::string::npos) continue;
        ASSERT_NE(e, english.end()) << d.File << ": key " << d.Key << " is not in keys.tsv";
        // The files' "|" is the line break the string table turns into CR.
        std::string want = e->second;
        ReplaceChar(want, '|', '\r');
        EXPECT_TRUE(d.Text == e->second || d.Text == want)
            << d.File << ": " << d.Key << " \"" << d.Text << "\", the English file has \""
            << e->second << "\"";
    }
}

TEST_F(BuiltProgramFolder, LanguageFilesLoadIntoTheStringTable) {
    const std::string missing = "\x01missing";
    LoadLangFile("ENG");
    for (const TKey& k : Keys()) {
        std::string want = k.English;
        ReplaceChar(want, '|', '\r');
        EXPECT_EQ(GetLangText(k.Key, missing), want) << k.Key;
    }
    // The language manager asks with the sign as its list holds it.
    LoadLangFile("hun");
    for (const TKey& k : Keys())
        EXPECT_NE(GetLangText(k.Key, missing), missing) << k.Key;
    EXPECT_EQ(GetLangText("Backgrounds", ""), "H\xE1tt\xE9rk\xE9pek");
    EXPECT_EQ(GetLangText("106", ""), "M\xE9gsem");
    EXPECT_EQ(GetLangText("203", ""), "Nem siker\xFClt l\xE9trehozni a munkamapp\xE1t: \r%s");
    EXPECT_EQ(GetLangText("210", ""), "Megv\xE1ltozott ez a mese: \x84%s\x94.");
    EXPECT_EQ(GetLangText("422f", ""), "aj\xE1nlott m\xE9ret: 36\xD7"
                                       "22 k\xE9ppont");

    for (const TLanguageCase& lng : Languages) {
        SCOPED_TRACE(lng.Sign);
        LoadLangFile(lng.Sign);
        EXPECT_EQ(GetLangText("LNG", ""), lng.Sign);
        EXPECT_EQ(GetLangText("LANGUAGE", ""), lng.Name);
        EXPECT_EQ(GetLangText("CHARSET", ""), lng.Charset);
        EXPECT_EQ(GetLangText("FONT", ""), "Verdana,Tahoma,Arial");
    }
    TxTale tale;
    TStringList langs;
    tale.GetLanguages(langs);
    langs.Sort();
    EXPECT_EQ(langs.DelimitedText(','), "English=ENG,Magyar=HUN");
}

TEST_F(BuiltProgramFolder, SettingsGiveTheWorkingFoldersBelowTheProgramFolder) {
    const std::string iniName = kSystem + "vimbratale.ini";
    ASSERT_TRUE(FileExists(iniName));
    InitFolders(iniName);
    // Relative values are taken below the running program's folder; the built folder holds
    // each of them.
    const struct {
        const std::string* Folder;
        const char* Name;
    } folders[] = {{&BackgroundFolder, "background/"},
                   {&FigureFolder, "figure/"},
                   {&SoundFolder, "sound/"},
                   {&TaleFolder, "tale/"}};
    for (const auto& f : folders) {
        EXPECT_EQ(*f.Folder, ProgramFolder + f.Name);
        EXPECT_TRUE(DirectoryExists(kFolder + f.Name)) << f.Name;
    }
    // No fixed start-up language: the start-up falls through to the installation's.
    EXPECT_EQ(LanguageCode, "");

    TIniFile ini(iniName);
    TStringList install;
    ini.ReadSection("INSTALL", install);
    EXPECT_EQ(install.DelimitedText(','), "GROUP,PROJECT,TITLE,VERSION,ROOT,LANGUAGE");
    EXPECT_EQ(ini.ReadString("INSTALL", "ROOT", ""), kFolder);
    EXPECT_EQ(ini.ReadString("install", "language", ""), "HUN");
    EXPECT_FALSE(ini.ValueExists("GENERAL", "LANGUAGE"));
    // Every right is allowed in so many words, as the options screen writes them.
    for (const char* right : {"lngmenu", "chgtopic", "wordlist", "record", "print", "sound", "web"})
        EXPECT_EQ(ini.ReadString("general", right, ""), "1") << right;
}

TEST_F(BuiltProgramFolder, EveryCatalogueEntryHasItsPicture) {
    const struct {
        const char* Sign;
        std::vector<std::string> Topics;
    } cases[] = {
        {"ENG", {"Backgrounds", "Animals", "Nature", "Home"}},
        {"HUN", {"H\xE1tt\xE9rk\xE9pek", "\xC1llatok", "Term\xE9szet", "Otthon"}},
    };
    std::set<std::string> figures, backgrounds;
    for (const TSearchRec& r : FindFiles(FigureFolder, "*.png"))
        figures.insert(ChangeFileExt(r.Name, ""));
    for (const TSearchRec& r : FindFiles(BackgroundFolder, "*.jpg"))
        backgrounds.insert(ChangeFileExt(r.Name, ""));
    ASSERT_GE(figures.size(), 10u);
    ASSERT_EQ(backgrounds.size(), 3u);

    TxTale tale;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Sign);
        LanguageCode = c.Sign;
        LoadLangFile(c.Sign);
        TStringList topics;
        tale.GetTopics(topics);
        ASSERT_EQ(topics.Count(), int(c.Topics.size()));
        for (int i = 0; i < topics.Count(); ++i)
            EXPECT_EQ(topics[i], c.Topics[size_t(i)]);

        TIniFile catalogue(FindNoCase(FigureFolder, std::string(c.Sign) + ".lng"));
        std::set<std::string> named, placed;
        TStringList lines, items;
        // Each figure and background has its word, and nothing else is named.
        catalogue.ReadSectionValues("_FIGURES", lines);
        for (int i = 0; i < lines.Count(); ++i)
            named.insert(lines.Names(i));
        EXPECT_EQ(named, figures);
        catalogue.ReadSectionValues("_BACKGROUNDS", lines);
        tale.GetTopicItems("_BACKGROUNDS", items);
        EXPECT_EQ(items.Count(), lines.Count());
        named.clear();
        for (int i = 0; i < lines.Count(); ++i)
            named.insert(lines.Names(i));
        EXPECT_EQ(named, backgrounds);
        // The items of every topic all resolve: the word list drops none of them.
        for (int t = 1; t < topics.Count(); ++t) {
            catalogue.ReadSectionValues(topics[t], lines);
            tale.GetTopicItems(topics[t], items);
            EXPECT_GE(lines.Count(), 4) << topics[t];
            EXPECT_EQ(items.Count(), lines.Count()) << topics[t];
            for (int i = 0; i < items.Count(); ++i)
                if (items[i][0] != '*') placed.insert(items.ValueFromIndex(i));
        }
        EXPECT_EQ(placed, figures) << "every figure belongs to a topic";
    }
}

namespace {

// The current page printed on a sheet whose picture box is the page itself, pixel for pixel:
// on 800 x 1120 the layout unit is 40 and the box lies at (80, 80), 640 x 480.
QImage PrintedPicture(TxTale& tale, bool colour) {
    QImage sheet(800, 1120, QImage::Format_RGB32);
    sheet.fill(Qt::white);
    {
        QPainter painter(&sheet);
        tale.PrintPage(painter, colour);
    }
    return sheet.copy(80, 80, 640, 480);
}

bool Black(const QImage& image, int x, int y) {
    return (image.pixel(x, y) & 0xFFFFFF) == 0;
}

bool Blank(const QImage& image, int x, int y) {
    return qGray(image.pixel(x, y)) >= 250;
}

} // namespace

// A teacher prints a page as an outline to colour it in: every demo picture keeps its lines.
TEST_F(BuiltProgramFolder, DemoPicturesPrintedAsOutlinesKeepTheirLines) {
    TImage32 canvas;
    canvas.resize(640, 480);
    const std::vector<TSearchRec> backgrounds = FindFiles(BackgroundFolder, "*.jpg");
    const std::vector<TSearchRec> figures = FindFiles(FigureFolder, "*.png");
    ASSERT_EQ(backgrounds.size(), 3u);
    ASSERT_GE(figures.size(), 10u);

    // A background: dark lines in the sky and on the ground, but no black blot.
    for (const TSearchRec& r : backgrounds) {
        SCOPED_TRACE(r.Name);
        TxTale tale;
        tale.FImage = &canvas;
        tale.ClearBackground();
        ASSERT_TRUE(tale.SetBackground(ChangeFileExt(r.Name, "")));
        const QImage outline = PrintedPicture(tale, false);
        int top = 0, bottom = 0;
        // The frame around the box is left out.
        for (int y = 2; y < 478; ++y)
            for (int x = 2; x < 638; ++x)
                if (Black(outline, x, y)) ++(y < 240 ? top : bottom);
        const int half = 636 * 238;
        EXPECT_GT(top, half / 200);
        EXPECT_GT(bottom, half / 100);
        EXPECT_LT(top + bottom, 2 * half / 4);
    }

    // A figure on an empty page: its outline runs round it, so every row of it starts and
    // ends with a black line a few pixels inside the edge the colour print shows.
    for (const TSearchRec& r : figures) {
        SCOPED_TRACE(r.Name);
        TxTale tale;
        tale.FImage = &canvas;
        tale.ClearBackground();
        ASSERT_NE(tale.AddFigure(1, ChangeFileExt(r.Name, "")), nullptr);
        const QImage colour = PrintedPicture(tale, true);
        const QImage outline = PrintedPicture(tale, false);
        int rows = 0, outlined = 0;
        for (int y = 2; y < 478; ++y) {
            int left = 2, right = 637;
            while (left <= right && Blank(colour, left, y)) ++left;
            while (right >= left && Blank(colour, right, y)) --right;
            if (left > right) continue;
            ++rows;
            const auto lineNear = [&](int x0, int step) {
                for (int i = 0; i < 5; ++i)
                    if (Black(outline, x0 + i * step, y)) return true;
                return false;
            };
            if (lineNear(left, 1) && lineNear(right, -1)) ++outlined;
        }
        EXPECT_GT(rows, 90);
        EXPECT_GE(outlined, rows * 9 / 10) << outlined << " of " << rows << " rows";
    }
}

TEST(BuiltPictures, FiguresArePngsWithRealTransparency) {
    const std::string folder = kFolder + "figure/";
    const std::vector<TSearchRec> files = FindFiles(folder, "*.png");
    ASSERT_GE(files.size(), 10u);
    for (const TSearchRec& r : files) {
        SCOPED_TRACE(r.Name);
        // The header of the file itself: 8 bits a channel, colour type 6 (RGBA).
        const std::string bytes = ReadFileBytes(folder + r.Name);
        ASSERT_GT(bytes.size(), 33u);
        ASSERT_EQ(bytes.substr(12, 4), "IHDR");
        EXPECT_EQ(int(uint8_t(bytes[24])), 8);
        EXPECT_EQ(int(uint8_t(bytes[25])), 6);

        TBitmap32 b;
        LoadPngToBitmap32(folder + r.Name, b);
        EXPECT_GE(std::min(b.Width(), b.Height()), 100);
        EXPECT_LE(std::max(b.Width(), b.Height()), 250);
        int clear = 0, solid = 0, edge = 0;
        for (int y = 0; y < b.Height(); ++y)
            for (int x = 0; x < b.Width(); ++x) {
                const uint8_t a = AlphaOf(b.Pixel(x, y));
                clear += a == 0;
                solid += a == 255;
                edge += a > 0 && a < 255;
            }
        const int all = b.Width() * b.Height();
        // A figure stands on the page: see-through around it, solid inside, smooth edges.
        EXPECT_EQ(AlphaOf(b.Pixel(0, 0)), 0);
        EXPECT_EQ(AlphaOf(b.Pixel(b.Width() - 1, 0)), 0);
        EXPECT_GT(clear, all / 10);
        EXPECT_GT(solid, all / 4);
        EXPECT_GT(edge, 0);
    }
}

namespace {
// The start-of-frame marker and the first and last entries of each quantisation table of a
// JPEG file (both entries sit at the same place in the zigzag and the natural order).
struct TJpegInfo {
    int Frame = 0;
    std::vector<std::pair<int, int>> Tables;
};

TJpegInfo JpegInfo(const std::string& d) {
    TJpegInfo info;
    size_t p = 2;
    while (p + 4 <= d.size() && uint8_t(d[p]) == 0xFF) {
        const int marker = uint8_t(d[p + 1]);
        const size_t len = size_t(uint8_t(d[p + 2])) << 8 | uint8_t(d[p + 3]);
        if (marker == 0xDA) break; // the scan follows
        if (marker >= 0xC0 && marker <= 0xC3) info.Frame = marker;
        if (marker == 0xDB)
            for (size_t q = p + 4; q + 65 <= p + 2 + len && q + 65 <= d.size(); q += 65)
                info.Tables.emplace_back(uint8_t(d[q + 1]), uint8_t(d[q + 64]));
        p += 2 + len;
    }
    return info;
}
} // namespace

TEST(BuiltPictures, FlagsAndBackgroundsAreJpegsOfTheirSize) {
    const struct {
        std::string File;
        int Width, Height;
    } cases[] = {{"system/Flag_ENG.jpg", 36, 22},
                 {"system/Flag_HUN.jpg", 36, 22},
                 {"background/meadow.jpg", 640, 480},
                 {"background/sea.jpg", 640, 480},
                 {"background/forest.jpg", 640, 480}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.File);
        TBitmap32 b;
        LoadJpegFromFile(kFolder + c.File, b);
        EXPECT_EQ(b.Width(), c.Width);
        EXPECT_EQ(b.Height(), c.Height);
        // Baseline coding, quality 90: libjpeg's tables scaled by 20 % give 3 for the first
        // entry (16 and 17) and 20 for the last (99) of both tables.
        const TJpegInfo info = JpegInfo(ReadFileBytes(kFolder + c.File));
        EXPECT_EQ(info.Frame, 0xC0);
        ASSERT_EQ(info.Tables.size(), 2u);
        for (const auto& t : info.Tables)
            EXPECT_EQ(t, std::make_pair(3, 20));
    }
    // The Hungarian tricolour: red, white and green from the top down.
    TBitmap32 hun;
    LoadJpegFromFile(kFolder + "system/Flag_HUN.jpg", hun);
    const TColor32 red = hun.Pixel(18, 3), white = hun.Pixel(18, 11), green = hun.Pixel(18, 18);
    EXPECT_TRUE(RedOf(red) > 170 && GreenOf(red) < 90 && BlueOf(red) < 90);
    EXPECT_TRUE(RedOf(white) > 230 && GreenOf(white) > 230 && BlueOf(white) > 230);
    EXPECT_TRUE(GreenOf(green) > RedOf(green) + 20 && GreenOf(green) > BlueOf(green));
}
