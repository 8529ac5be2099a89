// Opening, saving and recent tales through the main window: a whole tale made, saved, closed
// and opened again, the save question's answers, names and folders, refused titles, a damaged
// file and the recent tales list.
#include "TaleFormFixture.h"
#include "frmOpen.h"

#include "Registry.h"
#include "frmMsgBox.h"
#include "pngSButton.h"

#include "BZip2.h"
#include "BmpFile.h"
#include "Cursors.h"

#include <QCheckBox>
#include <QDate>
#include <QTimer>
#include <QFileDialog>
#include <QLabel>

#include <csignal>
#include <fcntl.h>
#include <sys/resource.h>
#include <functional>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const char* const History = "\\Software\\Vimbra\\VimbraTale\\2.x\\History";

// Types a path into a file dialog's name box and presses Enter, as a user does.
void TypeFileName(QFileDialog* dialog, const std::string& path) {
    auto* edit = dialog->findChild<QLineEdit*>("fileNameEdit");
    ASSERT_NE(edit, nullptr);
    edit->setText(CpToQ(path));
    QTest::keyClick(edit, Qt::Key_Return);
}

std::vector<std::string> HistoryEntries() {
    TRegistry reg(HKEY_CURRENT_USER);
    std::vector<std::string> v;
    if (!reg.OpenKey(History, false)) return v;
    for (const char* n : {"1", "2", "3", "4", "5"})
        if (reg.ValueExists(n)) v.push_back(reg.ReadString(n));
    return v;
}

struct TPageSnapshot {
    int32_t Id;
    std::string BackFile, Content;
    bool operator==(const TPageSnapshot&) const = default;
};

std::vector<TPageSnapshot> Snapshot() {
    std::vector<TPageSnapshot> v;
    for (const auto& p : Tale->FPages->FList)
        v.push_back({p->Id, p->BackFile,
                     std::string(reinterpret_cast<const char*>(p->Content.Memory()),
                                 size_t(p->Content.Size()))});
    return v;
}

// Acts as user 1000 while it lives, and as root again however the scope ends.
struct TAsUser {
    TAsUser() { EXPECT_EQ(seteuid(1000), 0); }
    ~TAsUser() { EXPECT_EQ(seteuid(0), 0); }
};
} // namespace

class TaleFiles : public TaleForm {
  protected:
    // A tale file of Title in the tale folder made of a header and the bzip2 stream Packed,
    // without a thumbnail.
    static void WriteTale(const std::string& title, const std::string& packed) {
        uint8_t header[64] = {};
        std::memcpy(header, "VIMBRA TALE VERSION 1.x", 23);
        WriteFileBytes(TaleFolder + title + ".tale",
                       std::string(reinterpret_cast<const char*>(header), 64) + packed);
    }
    // A saved tale of one page with one figure, named Title in the tale folder.
    std::string SavedTale(const std::string& title) {
        SelectTopic(1);
        DoubleClickLine("2Cat=cat");
        AnswerChain({TitleStep(title.c_str())});
        form->btnSaveClick(form->btnSave);
        EXPECT_FALSE(form->FTaleModified);
        return TaleFolder + title + ".tale";
    }
};

TEST_F(TaleFiles, WholeTaleMadeSavedClosedAndOpenedAgain) {
    // Page one: a background and three figures, moved, zoomed and rotated on the canvas.
    SelectTopic(0);
    DoubleClickLine("0Forest=forest");
    SelectTopic(1);
    DoubleClickLine("2Cat=cat");
    DoubleClickLine("2Dog=brown");
    DoubleClickLine("2Bobcat=bobcat");
    ASSERT_EQ(Tale->FFigures.size(), 3u);
    Drag(320, 240, 100, 120); // the bobcat, on top
    Drag(320, 240, 500, 300); // then the dog
    QTest::mouseClick(form->btnZoomIn, Qt::LeftButton);
    Click(500, 300);
    QTest::mouseClick(form->btnRotate, Qt::LeftButton);
    Drag(339, 240, 320, 220); // the cat, by a quarter turn from its right edge
    QTest::keyClicks(form->Memo, "Once upon a time");
    const auto figures = [] {
        std::vector<std::tuple<std::string, int, int, double, int>> v;
        for (const auto& f : Tale->FFigures)
            v.emplace_back(f->FFile, f->FX, f->FY, f->FScale, int(Round(f->FAngle)));
        std::sort(v.begin(), v.end());
        return v;
    };
    const auto page1 = figures();
    using TRow = std::tuple<std::string, int, int, double, int>;
    EXPECT_EQ(page1, (std::vector<TRow>{{"bobcat", 100, 120, 1.0, 0},
                                        {"brown", 500, 300, 1.2, 0},
                                        {"cat", 320, 240, 1.0, 90}}));

    // Page two through the page list: one figure and a text.
    AddPage(*form);
    ASSERT_EQ(Tale->PageCount(), 2);
    DoubleClickLine("2R\xF3ka=fox");
    form->Memo->setPlainText("The end");
    Commit(*form);
    const auto pages = Snapshot();

    std::string shown = "?";
    AnswerChain({TitleStep("Forest story", &shown)});
    form->btnSaveClick(form->btnSave);
    EXPECT_EQ(shown, "");
    const std::string file = TaleFolder + "Forest story.tale";
    ASSERT_TRUE(FileExists(file));
    EXPECT_EQ(Tale->FFileName, file);
    EXPECT_EQ(QToCp(form->windowTitle()), " Forest story - Vimbra Tale");
    EXPECT_FALSE(form->FTaleModified);
    // Nothing was changed since: closing asks nothing.
    EXPECT_TRUE(form->close());
    form.reset();

    form = NewForm();
    EXPECT_EQ(QToCp(form->windowTitle()), " Vimbra Tale");
    // Opened from the tale-open dialog: a double-click on the sheet's only tale.
    AnswerModal([](QDialog* d) {
        auto* open = qobject_cast<TFormOpen*>(d);
        ASSERT_NE(open, nullptr);
        ASSERT_TRUE(QTest::qWaitFor([&] { return open->Files().Count() == 1; }, 30000));
        QTest::mouseDClick(open->Image, Qt::LeftButton, {}, QPoint(8, 8));
    });
    form->btnOpenClick(form->btnOpen);
    ASSERT_EQ(Tale->FFileName, file);
    EXPECT_EQ(QToCp(form->windowTitle()), " Forest story - Vimbra Tale");
    EXPECT_FALSE(form->FTaleModified);
    EXPECT_EQ(Snapshot(), pages);
    ShowPage(*form, 0);
    EXPECT_EQ(figures(), page1);
    EXPECT_EQ(Tale->FText, "Once upon a time");
    EXPECT_EQ(form->img->Bitmap().Pixel(630, 470), ForestColour);
    ShowPage(*form, 1);
    ASSERT_EQ(Tale->FFigures.size(), 1u);
    EXPECT_EQ(Tale->FFigures[0]->FFile, "fox");
    EXPECT_EQ(Tale->FText, "The end");

    // The body read by a tool of its own.
    std::string out;
    ASSERT_EQ(RunCommand("python3 '" + std::string(VIMBRA_SOURCE_DIR) +
                             "/tests/tools/walk_tale.py' '" + file + "'",
                         &out),
              0)
        << out;
    size_t pagesListed = 0;
    for (size_t p = out.find("!PAGE"); p != std::string::npos; p = out.find("!PAGE", p + 1))
        ++pagesListed;
    EXPECT_EQ(pagesListed, 2u) << out;
    for (const char* field : {"!BACK 'forest'", "!FIG  'cat'", "!FIG  'brown'", "!FIG  'bobcat'",
                              "!FIG  'fox'", "!CONT"})
        EXPECT_NE(out.find(field), std::string::npos) << field << "\n" << out;
}

TEST_F(TaleFiles, SaveQuestionOnNewOpenAndClose) {
    const std::string other = SavedTale("Other");
    DoubleClickLine("2Dog=brown");
    AnswerChain({TitleStep("Mine")});
    form->btnSaveClick(form->btnSave);
    const std::string mine = TaleFolder + "Mine.tale";
    ASSERT_TRUE(FileExists(mine));

    enum TAction { New, Open, Close };
    struct TCase {
        TAction Action;
        int Button; // 0 Yes, 1 No, 2 Cancel
        bool Saved, Done;
    };
    const TCase cases[] = {
        {New, 0, true, true},   {New, 1, false, true},   {New, 2, false, false},
        {Open, 0, true, true},  {Open, 1, false, true},  {Open, 2, false, false},
        {Close, 0, true, true}, {Close, 1, false, true}, {Close, 2, false, false},
    };
    for (const TCase& c : cases) {
        const std::string what = IntToStr(c.Action) + "/" + IntToStr(c.Button);
        if (!form) form = NewForm();
        ASSERT_TRUE(form->OpenTaleFile(mine)) << what;
        ShowPage(*form, 0);
        const std::string before = ReadFileBytes(mine);
        SelectTopic(1);
        DoubleClickLine("2Cat=cat");
        Commit(*form);
        ASSERT_TRUE(form->FTaleModified);
        std::string question;
        AnswerChain({BoxStep(size_t(c.Button), &question)});
        bool opened = false;
        form->FOpenDialog = [&](QWidget*, std::string& name) {
            opened = true;
            name = other;
            return 1;
        };
        bool done = false;
        switch (c.Action) {
        case New:
            form->btnNewTaleClick(form->btnNewTale);
            done = Tale->FFileName.empty();
            break;
        case Open:
            form->btnOpenClick(form->btnOpen);
            done = Tale->FFileName == other;
            EXPECT_EQ(opened, c.Done) << what;
            break;
        case Close:
            done = form->close();
            break;
        }
        EXPECT_EQ(question, "The tale \"Mine\" has been changed.\nDo you want to save changes?\n")
            << what;
        EXPECT_EQ(done, c.Done) << what;
        EXPECT_EQ(ReadFileBytes(mine) != before, c.Saved) << what;
        EXPECT_EQ(form->FTaleModified, !c.Done) << what;
        if (c.Action == Close && done) form.reset();
        // Put the saved tale back as it was for the next case.
        if (c.Saved) WriteFileBytes(mine, before);
    }
}

TEST_F(TaleFiles, YesForATaleWithoutFileAsksATitleAndCancelKeepsTheTale) {
    SelectTopic(1);
    DoubleClickLine("2Cat=cat");
    std::string question;
    AnswerChain({BoxStep(0, &question), TitleStep(nullptr)});
    form->btnNewTaleClick(form->btnNewTale);
    EXPECT_EQ(question, "Do you want to save changes?\n");
    // The save did not happen, so nothing was thrown away.
    EXPECT_EQ(Tale->FFigures.size(), 1u);
    EXPECT_TRUE(form->FTaleModified);

    AnswerChain({BoxStep(0), TitleStep("Kept")});
    form->btnNewTaleClick(form->btnNewTale);
    EXPECT_TRUE(FileExists(TaleFolder + "Kept.tale"));
    EXPECT_TRUE(Tale->FFileName.empty());
    EXPECT_TRUE(Tale->FFigures.empty());
    EXPECT_FALSE(form->FTaleModified);
}

TEST_F(TaleFiles, TitlesNameFilesOfTheTaleFolderOnly) {
    SelectTopic(1);
    DoubleClickLine("2Cat=cat");
    const std::string outside = dir / "escaped.tale";
    struct TCase {
        const char* Title;
        const char* File; // in the tale folder; null when refused
    };
    const TCase cases[] = {
        {"Tale one", "Tale one.tale"},
        {"story.vmb", "story.vmb"},
        {"Part 1: start", "Part 1: start.tale"},
        {".", nullptr},
        {"../escaped", nullptr},
        {"..", nullptr},
        {"a/b", nullptr},
        {"a\\b", nullptr},
        {"/tmp/x", nullptr},
        {"  ", nullptr},
    };
    for (const TCase& c : cases) {
        form->FTaleModified = true;
        std::string refusal, again;
        if (c.File)
            AnswerChain({TitleStep(c.Title)});
        else // the refusal, then the title box again with the refused title, cancelled
            AnswerChain({TitleStep(c.Title), BoxStep(0, &refusal), TitleStep(nullptr, &again)});
        form->btnSaveClick(form->btnSave);
        if (c.File) {
            EXPECT_TRUE(FileExists(TaleFolder + c.File)) << c.Title;
            EXPECT_EQ(Tale->FFileName, TaleFolder + c.File) << c.Title;
            EXPECT_FALSE(form->FTaleModified) << c.Title;
        } else {
            EXPECT_NE(refusal.find("without"), std::string::npos) << c.Title << refusal;
            EXPECT_EQ(again, c.Title);
            EXPECT_TRUE(form->FTaleModified) << c.Title;
        }
    }
    EXPECT_FALSE(FileExists(outside));
    std::vector<std::string> names;
    for (const TSearchRec& r : FindFiles(TaleFolder))
        names.push_back(r.Name);
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names,
              (std::vector<std::string>{"Part 1: start.tale", "Tale one.tale", "story.vmb"}));
    for (const TSearchRec& r : FindFiles(dir.Path()))
        EXPECT_TRUE(r.IsFolder) << r.Name;
}

TEST_F(TaleFiles, OverwritingAnotherTaleAsksFirst) {
    const std::string first = SavedTale("First");
    form->btnNewTaleClick(form->btnNewTale);
    SavedTale("Second");
    const std::string firstBytes = ReadFileBytes(first);

    // Saving again under its own title asks nothing.
    form->FTaleModified = true;
    AnswerChain({TitleStep("Second")});
    form->btnSaveClick(form->btnSave);
    EXPECT_FALSE(form->FTaleModified);

    // Another tale's title: "206"; No shows the title box again with that title.
    std::string question, shown;
    AnswerChain({TitleStep("First"), YesNoStep(false, &question), TitleStep(nullptr, &shown)});
    form->btnSaveClick(form->btnSave);
    EXPECT_NE(question.find("already exists"), std::string::npos) << question;
    EXPECT_EQ(shown, "First");
    EXPECT_EQ(ReadFileBytes(first), firstBytes);
    EXPECT_EQ(Tale->FFileName, TaleFolder + "Second.tale");

    DoubleClickLine("2Dog=brown");
    AnswerChain({TitleStep("First"), YesNoStep(true)});
    form->btnSaveClick(form->btnSave);
    EXPECT_NE(ReadFileBytes(first), firstBytes);
    EXPECT_EQ(Tale->FFileName, TaleFolder + "First.tale");
}

TEST_F(TaleFiles, OpenTaleFileNamesAndFailures) {
    const std::string saved = SavedTale("Named");
    const std::string elsewhere = dir / "elsewhere/Away.tale";
    ForceDirectories(dir / "elsewhere/");
    ASSERT_TRUE(CopyFile(saved, elsewhere, false));
    ASSERT_TRUE(CopyFile(saved, TaleFolder + "Plain.vmb", false));
    struct TCase {
        std::string Name, Opened; // '' when the open fails
    };
    const TCase cases[] = {
        {"Named", saved},
        {"Named.tale", saved},
        {"Plain.vmb", TaleFolder + "Plain.vmb"},
        {dir / "elsewhere/Away", elsewhere},
        {elsewhere, elsewhere},
        {"Missing", ""},
        {"", ""},
    };
    for (const TCase& c : cases) {
        form->FTaleModified = true;
        std::string message;
        if (c.Opened.empty() && !c.Name.empty()) AnswerChain({BoxStep(0, &message)});
        EXPECT_EQ(form->OpenTaleFile(c.Name), !c.Opened.empty()) << c.Name;
        EXPECT_EQ(message.find("Cannot open the tale"),
                  c.Opened.empty() && !c.Name.empty() ? 0 : std::string::npos)
            << c.Name;
        EXPECT_EQ(Tale->FFileName, c.Opened) << c.Name;
        EXPECT_FALSE(form->FTaleModified) << c.Name;
        QApplication::processEvents(); // a failed open posts the new tale
        EXPECT_EQ(Tale->FFileName, c.Opened) << c.Name;
    }

    // A damaged tale: its error is shown, then a fresh tale follows.
    std::string bytes = ReadFileBytes(saved);
    bytes.resize(bytes.size() - 40);
    bytes += std::string(40, 'x');
    WriteFileBytes(TaleFolder + "Broken.tale", bytes);
    ASSERT_TRUE(form->OpenTaleFile("Named"));
    AnswerChain({BoxStep(0)});
    EXPECT_FALSE(form->OpenTaleFile("Broken"));
    QApplication::processEvents();
    EXPECT_TRUE(Tale->FFileName.empty());
    EXPECT_TRUE(Tale->FFigures.empty());
    EXPECT_LE(Tale->PageCount(), 1);
    EXPECT_EQ(QToCp(form->windowTitle()), " Vimbra Tale");
    EXPECT_EQ(HistoryEntries().size(), 3u); // Named, Plain.vmb and Away; not Broken
}

TEST_F(TaleFiles, RecentTalesKeepFourNewestFirst) {
    const std::string today = QDate::currentDate().toString("yyyy.MM.dd").toStdString();
    const std::string user = form->FUserName;
    const std::string a = SavedTale("A");
    for (const char* n : {"B", "C", "D", "E"})
        CopyFile(a, TaleFolder + n + ".tale", false);
    auto entry = [&](const std::string& name) { return name + ".tale," + today + "," + user; };
    EXPECT_EQ(HistoryEntries(), (std::vector<std::string>{entry("A")}));

    for (const char* n : {"B", "C", "D", "E"})
        form->OpenTaleFile(n);
    EXPECT_EQ(HistoryEntries(),
              (std::vector<std::string>{entry("E"), entry("D"), entry("C"), entry("B")}));
    form->AddToHistory(TaleFolder + "c.tale"); // the same name without regard to case
    EXPECT_EQ(HistoryEntries().front(), entry("c"));
    form->OpenTaleFile("C");
    EXPECT_EQ(HistoryEntries(),
              (std::vector<std::string>{entry("C"), entry("E"), entry("D"), entry("B")}));

    // While resuming, opening leaves the list alone; saving still adds.
    ResumeMode = true;
    form->OpenTaleFile("A");
    EXPECT_EQ(HistoryEntries().front(), entry("C"));
    form->FTaleModified = true;
    AnswerChain({TitleStep("F")});
    form->btnSaveClick(form->btnSave);
    EXPECT_EQ(HistoryEntries(),
              (std::vector<std::string>{entry("F"), entry("C"), entry("E"), entry("D")}));
}

TEST_F(TaleFiles, OpenDialogWithoutTalesWarns) {
    form->FOpenDialog = [](QWidget*, std::string&) { return 7; };
    std::string message;
    AnswerModal([&](QDialog* d) {
        message = Texts(d);
        Buttons(d).at(0)->click();
    });
    form->btnOpenClick(form->btnOpen);
    EXPECT_EQ(message, "There is no existing tale to open!\n");

    // Cancelled: nothing opens.
    form->FOpenDialog = [](QWidget*, std::string& name) {
        name = "Nothing";
        return 2;
    };
    form->btnOpenClick(form->btnOpen);
    EXPECT_TRUE(Tale->FFileName.empty());
}

// The open command shows one tale-open dialog, made at its first use and kept by the window:
// a later showing lists the folder again and a cancel leaves the last choice in it.
TEST_F(TaleFiles, OpenDialogIsMadeOnceAndKept) {
    const std::string first = SavedTale("First");
    std::vector<TFormOpen*> shown;
    AnswerModal([&](QDialog* d) {
        auto* open = qobject_cast<TFormOpen*>(d);
        ASSERT_NE(open, nullptr);
        shown.push_back(open);
        ASSERT_TRUE(QTest::qWaitFor([&] { return open->Files().Count() == 1; }, 30000));
        QTest::mouseDClick(open->Image, Qt::LeftButton, {}, QPoint(8, 8));
    });
    form->btnOpenClick(form->btnOpen);
    ASSERT_EQ(Tale->FFileName, first);
    const QList<TFormOpen*> kept = form->findChildren<TFormOpen*>();
    ASSERT_EQ(kept.size(), 1);
    EXPECT_EQ(kept[0], shown.at(0));

    SavedTale("Second");
    AnswerModal([&](QDialog* d) {
        auto* open = qobject_cast<TFormOpen*>(d);
        ASSERT_NE(open, nullptr);
        shown.push_back(open);
        ASSERT_TRUE(QTest::qWaitFor([&] { return open->Files().Count() == 2; }, 30000));
        PressKey(d, Qt::Key_Escape);
    });
    form->btnOpenClick(form->btnOpen);
    ASSERT_EQ(shown.size(), 2u);
    EXPECT_EQ(shown[1], kept[0]);
    EXPECT_EQ(kept[0]->FileName(), first);
    EXPECT_EQ(form->findChildren<TFormOpen*>().size(), 1);
}

TEST_F(TaleFiles, AdvancedModeUsesTheFileDialogs) {
    const std::string saved = SavedTale("Plain");
    form->cbAdvanced->setChecked(true);
    // Save: the chosen path gets the tale extension; no title box.
    form->FTaleModified = true;
    const std::string chosen = TaleFolder + "Picked";
    AnswerModal([&](QDialog* d) {
        auto* f = qobject_cast<QFileDialog*>(d);
        ASSERT_NE(f, nullptr);
        TypeFileName(f, chosen);
    });
    form->btnSaveClick(form->btnSave);
    EXPECT_TRUE(FileExists(chosen + ".tale"));
    EXPECT_EQ(Tale->FFileName, chosen + ".tale");
    EXPECT_FALSE(form->FTaleModified);
    // Open: the picture dialog with the tale's thumbnail; the chosen file is opened; a
    // cancelled dialog opens nothing.
    AnswerModal([&](QDialog* d) {
        auto* f = qobject_cast<QFileDialog*>(d);
        ASSERT_NE(f, nullptr);
        EXPECT_NE(f->findChild<QLabel*>("imgPreview"), nullptr);
        EXPECT_EQ(f->directory().absolutePath(), CpToQ(ExcludeTrailingPathDelimiter(TaleFolder)));
        TypeFileName(f, saved);
    });
    form->btnOpenClick(form->btnOpen);
    EXPECT_EQ(Tale->FFileName, saved);
    AnswerModal([](QDialog* d) { d->reject(); });
    form->btnOpenClick(form->btnOpen);
    EXPECT_EQ(Tale->FFileName, saved);
}

TEST_F(TaleFiles, SaveErrorsAreReportedAndKeepTheChanges) {
    SelectTopic(1);
    DoubleClickLine("2Cat=cat");
    // A folder stands where the file would go: the file cannot be made.
    ForceDirectories(TaleFolder + "Busy.tale/inside/");
    std::string message;
    AnswerChain({TitleStep("Busy"), BoxStep(0, &message)});
    form->btnSaveClick(form->btnSave);
    EXPECT_NE(message.find("Cannot save the tale: \n" + TaleFolder + "Busy.tale\n"),
              std::string::npos)
        << message;
    EXPECT_TRUE(form->FTaleModified);
    EXPECT_TRUE(Tale->FFileName.empty());
    EXPECT_FALSE(FileExists(TaleFolder + "Busy.tale.part"));

    // The tale folder cannot be made: "203", no title box.
    WriteFileBytes(dir / "plain", "x");
    TaleFolder = dir / "plain/tales/";
    AnswerChain({BoxStep(0, &message)});
    form->btnSaveClick(form->btnSave);
    EXPECT_EQ(message, "Cannot create work folder: \n" + TaleFolder + "\n");
    EXPECT_TRUE(form->FTaleModified);
}

// Another editor has saved the same tale since this one opened or saved it: saving over it asks
// first, No keeps that file and asks for another title, Yes replaces it. A file whose contents
// were not touched, or that is gone, is saved over without a question.
TEST_F(TaleFiles, SavingOverATaleChangedOnTheDiskAsksFirst) {
    const std::string file = SavedTale("Shared");
    // Another editor's version: the tale with a second page.
    const std::string mine = ReadFileBytes(file);
    AddPage(*form);
    AnswerChain({TitleStep("Shared")});
    form->btnSaveClick(form->btnSave); // saved again unchanged: no question
    const std::string theirs = ReadFileBytes(file);
    ASSERT_NE(theirs, mine);
    WriteFileBytes(file, mine);
    ASSERT_TRUE(form->OpenTaleFile(file));

    const auto setTime = [](const std::string& f, time_t seconds) {
        const timespec times[2] = {{seconds, 0}, {seconds, 0}};
        ASSERT_EQ(utimensat(AT_FDCWD, f.c_str(), times, 0), 0);
    };
    struct TCase {
        const char* What;
        std::function<void(const std::string&)> Change;
        bool Asks;
    };
    const TCase cases[] = {
        {"saved by another editor", [&](const std::string& f) { WriteFileBytes(f, theirs); }, true},
        {"same size, another time", [&](const std::string& f) { setTime(f, time(nullptr) - 100); },
         true},
        {"untouched", [](const std::string&) {}, false},
        {"only its rights changed", [](const std::string& f) { chmod(f.c_str(), 0600); }, false},
        {"deleted", [](const std::string& f) { DeleteFile(f); }, false},
    };
    for (const TCase& c : cases) {
        DoubleClickLine("2Cat=cat");
        c.Change(file);
        const std::string before = FileExists(file) ? ReadFileBytes(file) : "";
        if (c.Asks) {
            std::string question, shown;
            AnswerChain({TitleStep("Shared"), BoxStep(1, &question), TitleStep(nullptr, &shown)});
            form->btnSaveClick(form->btnSave);
            EXPECT_EQ(question,
                      "The tale \"Shared\" has been changed on the disk since you opened or saved "
                      "it, perhaps in another window.\nDo you want to replace it with this tale? "
                      "Choose No to keep that file and save this tale under another name.\n")
                << c.What;
            EXPECT_EQ(shown, "Shared") << c.What;
            EXPECT_EQ(ReadFileBytes(file), before) << c.What;
            EXPECT_TRUE(form->FTaleModified) << c.What;
            AnswerChain({TitleStep("Shared"), BoxStep(0)});
        } else {
            AnswerChain({TitleStep("Shared")});
        }
        form->btnSaveClick(form->btnSave);
        EXPECT_FALSE(form->FTaleModified) << c.What;
        EXPECT_NE(ReadFileBytes(file), before) << c.What;
    }

    // Yes to the save question: the changed file is not replaced unasked either; No to
    // replacing it asks for a title, and cancelling that keeps the tale and the file.
    DoubleClickLine("2Dog=brown");
    WriteFileBytes(file, theirs);
    AnswerChain({BoxStep(0), BoxStep(1), TitleStep(nullptr)});
    form->btnNewTaleClick(form->btnNewTale);
    EXPECT_EQ(ReadFileBytes(file), theirs);
    EXPECT_EQ(Tale->FFileName, file);
    EXPECT_TRUE(form->FTaleModified);
    AnswerChain({BoxStep(0), BoxStep(0)});
    form->btnNewTaleClick(form->btnNewTale);
    EXPECT_NE(ReadFileBytes(file), theirs);
    EXPECT_TRUE(Tale->FFileName.empty());
}

// An open that fails says why, in the interface's language, then a fresh tale takes the place
// of the one that was open.
TEST_F(TaleFiles, AFailedOpenShowsWhy) {
    const std::string saved = SavedTale("Good");
    std::string newer = ReadFileBytes(saved);
    newer.replace(20, 3, "2.0");
    WriteFileBytes(TaleFolder + "Newer.tale", newer);
    WriteFileBytes(TaleFolder + "Text.tale", std::string(100, 'x'));
    std::string damaged = ReadFileBytes(saved);
    damaged.resize(damaged.size() - 40);
    WriteFileBytes(TaleFolder + "Damaged.tale", damaged);
    // Cut inside the page thumbnail, before the body.
    WriteFileBytes(TaleFolder + "Thumb.tale", ReadFileBytes(saved).substr(0, 200));
    // Another user's named pipe under a tale's name, and a link to a device.
    ASSERT_EQ(::mkfifo((TaleFolder + "Pipe.tale").c_str(), 0666), 0);
    ASSERT_EQ(::symlink("/dev/zero", (TaleFolder + "Zero.tale").c_str()), 0);
    const struct {
        const char* name;
        const char* reason;
        const char* hungarian; // the reason in the Hungarian table below
    } cases[] = {{"Missing", "The file does not exist.", "Nincs ilyen f\xE1jl."},
                 {"Text", "The file is not a tale.", "Ez nem mese."},
                 {"Newer", "The tale was made by a newer version of the program.", "\xDAjabb."},
                 {"Damaged", "The compressed data ends early", "V\xE9ge"},
                 {"Thumb", "Stream read error", "Olvas\xE1si hiba"},
                 {"Pipe",
                  "Not a regular file but a named pipe, a device or a socket, which is "
                  "never read",
                  "Nem f\xE1jl"},
                 {"Zero",
                  "Not a regular file but a named pipe, a device or a socket, which is "
                  "never read",
                  "Nem f\xE1jl"}};
    const std::string hungarian = "202a=Nem siker\xFClt megnyitni a mes\xE9t: |%s\r\n"
                                  "202b=Nincs ilyen f\xE1jl.\r\n202c=Ez nem mese.\r\n"
                                  "202d=\xDAjabb.\r\n500=Olvas\xE1si hiba\r\n504=V\xE9ge\r\n"
                                  "534a=Nem f\xE1jl\r\n";
    for (bool hun : {false, true})
        for (const auto& c : cases) {
            LangStrings.SetText(hun ? hungarian : "");
            ASSERT_TRUE(form->OpenTaleFile("Good"));
            std::string message;
            AnswerChain({BoxStep(0, &message)});
            EXPECT_FALSE(form->OpenTaleFile(c.name));
            EXPECT_EQ(message, std::string(hun ? "Nem siker\xFClt megnyitni a mes\xE9t: \n"
                                               : "Cannot open the tale: \n") +
                                   TaleFolder + c.name + ".tale\n" +
                                   (hun ? c.hungarian : c.reason) + "\n")
                << c.name;
            ASSERT_TRUE(QTest::qWaitFor([] { return Tale->PageCount() == 1; }, 30000)) << c.name;
            EXPECT_TRUE(Tale->FFileName.empty()) << c.name;
            EXPECT_TRUE(Tale->FFigures.empty()) << c.name;
        }
    LangStrings.Clear();
}

// A save that fails says why, and the changes are kept: a read-only tale is refused, by the save
// command and by the save question alike.
TEST_F(TaleFiles, ASaveErrorSaysWhyAndAReadOnlyTaleIsRefused) {
    const std::string file = SavedTale("Locked");
    ASSERT_EQ(chmod(file.c_str(), 0444), 0);
    const std::string before = ReadFileBytes(file);
    DoubleClickLine("2Dog=brown");
    form->FTaleModified = true;
    const std::string expected =
        "Cannot save the tale: \n" + file + "\n" + TReplaceFileStream::ReadOnlyText + "\n";
    std::string message;
    AnswerChain({TitleStep("Locked"), BoxStep(0, &message)});
    form->btnSaveClick(form->btnSave);
    EXPECT_EQ(message, expected);
    EXPECT_TRUE(form->FTaleModified);
    message.clear();
    AnswerChain({BoxStep(0), BoxStep(0, &message)}); // Yes, save the changes
    form->btnNewTaleClick(form->btnNewTale);
    EXPECT_EQ(message, expected);
    EXPECT_TRUE(form->FTaleModified);
    EXPECT_EQ(Tale->FFileName, file); // the new tale did not replace the changed one
    EXPECT_EQ(ReadFileBytes(file), before);
}

// What a save finds nowhere is named once the tale is saved; the rest of the tale is in it.
TEST_F(TaleFiles, WhatASaveCannotCarryIsNamed) {
    SelectTopic(1);
    DoubleClickLine("2Cat=cat");
    AddPage(*form);
    TFigure ghost;
    ghost.FId = 9;
    ghost.FFile = "ghost";
    ghost.FSound = "boo";
    ghost.SaveToStream(Tale->FPage->Content);
    Tale->FPage->FigureFiles.Add("ghost");
    Tale->FPage->SoundNames.Add("boo");
    Tale->LoadPage();
    std::string message;
    AnswerChain({TitleStep("Haunted"), BoxStep(0, &message)});
    form->btnSaveClick(form->btnSave);
    EXPECT_EQ(message, "These pictures and sounds were found nowhere and are not in the saved "
                       "tale:\nghost\nboo\n");
    EXPECT_FALSE(form->FTaleModified);
    ASSERT_TRUE(form->OpenTaleFile("Haunted"));
    EXPECT_EQ(Tale->PageCount(), 2);
    ASSERT_NE(FigLibrary.Find("cat"), nullptr);
}

// A save that the rights refuse says what the user can do: a folder of their own, or an
// installation for every user; another user's tale in a folder shared by all is saved under
// another title. Root acts as an ordinary user (uid 1000) for the save, as root's own rights
// are never refused.
TEST_F(TaleFiles, ASaveRefusedForWantOfRightsSaysWhatTheUserCanDo) {
    if (::geteuid() != 0) GTEST_SKIP() << "acting as another user needs root";
    const std::string locked = dir / "locked/", shared = dir / "shared/";
    ForceDirectories(locked);
    ForceDirectories(shared);
    ASSERT_EQ(chmod(locked.c_str(), 0755), 0);
    ASSERT_EQ(chmod(shared.c_str(), 01777), 0);
    WriteFileBytes(shared + "Theirs.tale", "another user's tale");
    ASSERT_EQ(chown((shared + "Theirs.tale").c_str(), 1001, 1001), 0);
    // The user reaches the test's folders and the tale's work folder.
    ASSERT_EQ(RunCommand("chmod -R go+rX '" + dir.Path() + "'"), 0);
    const auto owner = [](const std::string& path) {
        struct stat st = {};
        return ::stat(path.c_str(), &st) == 0 ? int(st.st_uid) : -1;
    };
    struct Case {
        std::string folder, title;
        std::vector<TStep> steps;
        const char* advice;
    } cases[] = {
        {locked, "Mine", {}, "You may not write in this folder."},
        {shared,
         "Theirs",
         {YesNoStep(true)},
         "This tale belongs to another user, so you cannot replace it."},
        {shared, "Mine", {}, nullptr},
    };
    for (Case& c : cases) {
        TaleFolder = c.folder;
        std::string message;
        std::vector<TStep> steps = {TitleStep(c.title.c_str())};
        steps.insert(steps.end(), c.steps.begin(), c.steps.end());
        if (c.advice) steps.push_back(BoxStep(0, &message));
        AnswerChain(steps);
        form->FTaleModified = true;
        {
            TAsUser asUser;
            form->btnSaveClick(form->btnSave);
        }
        if (c.advice) {
            EXPECT_NE(message.find("Cannot save the tale: \n" + c.folder + c.title + ".tale\n"),
                      std::string::npos)
                << message;
            EXPECT_NE(message.find(c.advice), std::string::npos) << message;
            EXPECT_TRUE(form->FTaleModified) << c.folder;
        } else {
            EXPECT_FALSE(form->FTaleModified) << message;
            EXPECT_EQ(owner(c.folder + c.title + ".tale"), 1000) << c.folder;
        }
    }
}

// Saving over another pupil's tale in a folder shared by all says whose the file is and what
// to do, in English and in the Hungarian of the program's own language file, which speaks to
// the pupil as the other texts do.
TEST_F(TaleFiles, SavingOverAnotherUsersTaleSaysWhoseItIsInBothLanguages) {
    if (::geteuid() != 0) GTEST_SKIP() << "acting as another user needs root";
    const std::string shared = dir / "shared/";
    ForceDirectories(shared);
    ASSERT_EQ(chmod(shared.c_str(), 01777), 0);
    WriteFileBytes(shared + "Theirs.tale", "another user's tale");
    ASSERT_EQ(chown((shared + "Theirs.tale").c_str(), 1001, 1001), 0);
    ASSERT_EQ(RunCommand("chmod -R go+rX '" + dir.Path() + "'"), 0);
    TaleFolder = shared;
    const std::string hungarian = Utf8ToCp(
        ReadFileBytes(std::string(VIMBRA_SOURCE_DIR) + "/resources/lang/VimbraTale_HUN.lng"));
    const struct {
        bool hun;
        std::string reason, advice;
    } cases[] = {
        {false, "The file belongs to another user",
         "This tale belongs to another user, so you cannot replace it.\nSave your tale under "
         "another title."},
        {true, "A f\xE1jl egy m\xE1sik felhaszn\xE1l\xF3\xE9",
         "Ez a mese egy m\xE1sik felhaszn\xE1l\xF3\xE9, ez\xE9rt nem cser\xE9lheted le.\nMentsd "
         "el a mes\xE9"
         "det m\xE1s c\xEDmmel."},
    };
    for (const auto& c : cases) {
        LangStrings.SetText(c.hun ? hungarian : "");
        std::string message;
        AnswerChain({TitleStep("Theirs"), YesNoStep(true), BoxStep(0, &message)});
        form->FTaleModified = true;
        {
            TAsUser asUser;
            form->btnSaveClick(form->btnSave);
        }
        EXPECT_NE(message.find("\n" + shared + "Theirs.tale\n" + c.reason + "\n" + c.advice),
                  std::string::npos)
            << message;
        EXPECT_TRUE(form->FTaleModified);
        EXPECT_EQ(ReadFileBytes(shared + "Theirs.tale"), "another user's tale");
    }
    LangStrings.Clear();
}

// While a long tale is read the window keeps being painted under the wait cursor: the event loop
// runs, and what it would start besides (here a posted window command) waits for the read's end.
TEST_F(TaleFiles, ALongReadKeepsTheWindowLiveUnderTheWaitCursor) {
    // A page, then half a million empty page contents: a read of many short records.
    TMemoryStream page;
    WriteTagInt(page, "!PAGE", 1);
    for (int i = 0; i < 500000; ++i)
        WriteTagInt(page, "!CONT", 0);
    TMemoryStream packed;
    BZ2Compress(page.Memory(), size_t(page.Size()), packed);
    WriteTale("Long", StreamText(packed));
    bool ran = false, reading = false, waitCursor = false;
    QTimer::singleShot(0, form.get(), [&] {
        ran = true;
        reading = form->FReadingTale;
        const QCursor* cursor = QApplication::overrideCursor();
        waitCursor = cursor && cursor->shape() == GetCursor(crHourGlass).shape();
        form->PostCommand(CMD_NEW_TALE, 0);
    });
    ASSERT_TRUE(form->OpenTaleFile("Long"));
    EXPECT_TRUE(ran);
    EXPECT_TRUE(reading);
    EXPECT_TRUE(waitCursor);
    EXPECT_EQ(Tale->FFileName, TaleFolder + "Long.tale"); // the command has not run yet
    EXPECT_FALSE(form->FReadingTale);
    ASSERT_TRUE(QTest::qWaitFor([] { return Tale->FFileName.empty(); }, 30000));
}

// A carried picture whose name is longer than a file name may be here is left out and named;
// the rest of the tale opens.
TEST_F(TaleFiles, APictureNamedTooLongIsLeftOutAndNamed) {
    const std::string name(300, 'w');
    TMemoryStream bmp;
    SaveBmp32ToStream(TBitmap32(4, 4, 0xFF00FF00), bmp);
    TMemoryStream body;
    WriteTagInt(body, "!PAGE", 1);
    WriteTagInt(body, "!CONT", 0);
    for (const std::string& n : {name, std::string("frog")}) {
        WriteTagStr(body, "!FIG ", n);
        WriteInt(body, int32_t(bmp.Size()));
        body.WriteBuffer(bmp.Memory(), bmp.Size());
    }
    WriteTale("Long names", Bzip2Bomb(StreamText(body), 0));
    std::string message;
    AnswerChain({BoxStep(0, &message)});
    ASSERT_TRUE(form->OpenTaleFile("Long names"));
    EXPECT_EQ(message, "These pictures and sounds of the tale have names too long for a file "
                       "name here and were left out; the rest of the tale is open:\n" +
                           name + "\n");
    EXPECT_EQ(Tale->PageCount(), 1);
    EXPECT_NE(FigLibrary.Find("frog"), nullptr);
}

// A tale opened while the work folder's disk has no room for its pictures and sounds says so,
// naming the folder, and the tale that was open stays as it was, its file name and changes
// with it; once there is room the tale opens.
TEST_F(TaleFiles, OpeningWithTheWorkFolderFullSaysSoAndKeepsTheOpenTale) {
    const std::string big = SavedTale("Big");
    SelectTopic(1);
    ASSERT_TRUE(form->OpenTaleFile("Big"));
    DoubleClickLine("2Dog=brown");
    form->StoreCurrentPage();
    form->FTaleModified = true;
    const auto pages = Snapshot();
    const size_t figures = Tale->FFigures.size();
    ASSERT_EQ(figures, 2u);
    std::string message;
    AnswerChain({BoxStep(0, &message)});
    bool opened = true;
    {
        rlimit old{};
        getrlimit(RLIMIT_FSIZE, &old);
        const auto signal = std::signal(SIGXFSZ, SIG_IGN);
        rlimit limit = old;
        limit.rlim_cur = 64; // no picture of the tale fits
        setrlimit(RLIMIT_FSIZE, &limit);
        opened = form->OpenTaleFile(big);
        setrlimit(RLIMIT_FSIZE, &old);
        std::signal(SIGXFSZ, signal);
    }
    EXPECT_FALSE(opened);
    EXPECT_NE(message.find("Cannot open the tale"), std::string::npos) << message;
    EXPECT_NE(message.find(ExcludeTrailingPathDelimiter(TempFolder)), std::string::npos) << message;
    EXPECT_NE(message.find("is full"), std::string::npos) << message;
    QTest::qWait(100); // no fresh tale follows
    QCoreApplication::sendPostedEvents();
    EXPECT_EQ(Tale->FFileName, big);
    EXPECT_TRUE(form->FTaleModified);
    EXPECT_EQ(Snapshot(), pages);
    EXPECT_EQ(Tale->FFigures.size(), figures);
    for (const auto& f : Tale->FFigures)
        EXPECT_FALSE(f->FBitmap->Empty());
    // The tale kept is whole: it saves and reads back with both figures.
    AnswerChain({TitleStep("Kept")});
    form->btnSaveClick(form->btnSave);
    ASSERT_TRUE(form->OpenTaleFile("Kept"));
    EXPECT_EQ(Tale->FFigures.size(), figures);
    ASSERT_TRUE(form->OpenTaleFile(big));
    EXPECT_EQ(Tale->FFigures.size(), 1u);
}
