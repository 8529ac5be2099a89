// A tale handed over while the user has a box open, or another screen shown, waits for the user:
// it is opened once the box is closed and the start or work screen is back, and what a dialog
// gives back after the event loop ran never lands in a tale opened meanwhile.
#include "TaleFormFixture.h"

#include "SoundCheck.h"
#include "SoundTestUtil.h"
#include "WindowMessages.h"
#include "frmMsgBox.h"
#include "frmSound.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QPlainTextEdit>

#include <atomic>
#include <cstdio>
#include <sstream>
#include <thread>

namespace {

// Waits, handling events, until Done holds or 30 s have passed.
bool Until(const std::function<bool()>& done) {
    QElapsedTimer t;
    t.start();
    while (!done() && t.elapsed() < 30000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    return done();
}

int VisibleDialogs() {
    int n = 0;
    for (QWidget* w : QApplication::topLevelWidgets())
        if (qobject_cast<QDialog*>(w) && w->isVisible()) ++n;
    return n;
}

} // namespace

class HandoverQueue : public TaleForm {
  protected:
    void SetUp() override {
        TaleForm::SetUp();
        Handed = TaleFolder + "handed.tale";
        SaveHanded();
    }
    // The tale to hand over: the window's fresh tale with a text of its own, saved, and the
    // window's tale made fresh again.
    void SaveHanded() {
        form->Memo->setPlainText("handed over");
        Commit(*form);
        Tale->SaveToFile(Handed);
        form->FTaleModified = false;
        form->btnNewTaleClick(nullptr);
        ASSERT_TRUE(Tale->FFileName.empty());
    }
    // What the instance server delivers for a hand-over.
    void HandOver(const std::string& name) {
        form->WMUserCommand(CMD_CLEAR_NAME, 0);
        for (const char c : name)
            form->WMUserCommand(CMD_APPEND_CHAR, static_cast<unsigned char>(c));
        form->WMUserCommand(CMD_OPEN_NAME, 0);
    }
    // The user's own unsaved work.
    void Work(const char* text) {
        form->Memo->setPlainText(text);
        Commit(*form);
        form->FTaleModified = true;
    }
    bool HandedOpen() const { return Tale->FFileName == Handed; }
    // Hands the tale over and waits until the window has looked at it and let it wait.
    void HandOverAndSeeItWait() {
        HandOver(Handed);
        EXPECT_TRUE(Until([&] { return form->TaleOpenDeferred(); }));
        EXPECT_FALSE(HandedOpen());
    }
    std::string Handed;
};

// The save question of "New tale": the hand-over stacks no second question, No makes the new
// tale, and the handed-over tale opens after it.
TEST_F(HandoverQueue, NewTalesQuestionIsAnsweredBeforeTheHandedOverTaleOpens) {
    Work("my own words");
    int boxes = 0;
    AnswerChain({[&](QDialog* d) {
        HandOverAndSeeItWait();
        boxes = VisibleDialogs();
        BoxStep(1)(d); // No
    }});
    form->btnNewTaleClick(form->btnNewTale);
    EXPECT_EQ(boxes, 1);
    ASSERT_TRUE(Until([&] { return HandedOpen(); }));
    EXPECT_EQ(VisibleDialogs(), 0);
    EXPECT_EQ(QToCp(form->Memo->toPlainText()), "handed over");
}

// The title box of Save: the title typed after the hand-over names the user's own tale, and
// the handed-over tale opens once it is saved, without a question.
TEST_F(HandoverQueue, TitleBoxSavesTheUsersTaleBeforeTheHandedOverTaleOpens) {
    Work("my own words");
    AnswerChain({[&](QDialog* d) {
        HandOverAndSeeItWait();
        TitleStep("mine")(d);
    }});
    form->btnSaveClick(form->btnSave);
    ASSERT_TRUE(Until([&] { return HandedOpen(); }));
    EXPECT_EQ(QToCp(form->Memo->toPlainText()), "handed over");
    ASSERT_TRUE(form->OpenTaleFile(TaleFolder + "mine.tale"));
    EXPECT_EQ(QToCp(form->Memo->toPlainText()), "my own words");
}

// The options and the content screen: the tale waits until the user is back on the work
// screen, and no question comes over them.
TEST_F(HandoverQueue, OptionsAndContentScreensKeepTheTaleWaiting) {
    for (const char* screen : {"CONFIG", "ADDIN"}) {
        SCOPED_TRACE(screen);
        form->OpenTaleFile(""); // a fresh tale
        QApplication::processEvents();
        Work("my own words");
        form->ChgPage(screen);
        HandOverAndSeeItWait();
        EXPECT_EQ(VisibleDialogs(), 0);
        EXPECT_EQ(form->nb->ActivePage(), screen);
        // Back on the work screen the save question comes; No opens the tale.
        AnswerChain({BoxStep(1)});
        form->ChgPage("WORK");
        ASSERT_TRUE(Until([&] { return HandedOpen(); }));
        EXPECT_EQ(QToCp(form->Memo->toPlainText()), "handed over");
    }
}

// Closing the window while tales wait on the options or content screen names them first:
// Yes gives the close up and opens them on the work screen, after the save question; Cancel
// keeps the window and the tales waiting; No closes it without them, after the save question,
// and the log names each tale not opened.
TEST_F(HandoverQueue, ClosingWithTalesWaitingNamesThemAndOpensThemOnYes) {
    LogFileName = dir / "close.log";
    const std::string second = TaleFolder + "second.tale";
    ASSERT_TRUE(CopyFile(Handed, second, false));
    struct TCase {
        const char* Screen;
        size_t Answer; // Yes, No, Cancel
        bool Closes;
    } cases[] = {
        {"CONFIG", 0, false}, {"ADDIN", 2, false}, {"ADDIN", 0, false}, {"CONFIG", 1, true}};
    for (const TCase& c : cases) {
        SCOPED_TRACE(std::string(c.Screen) + " answer " + std::to_string(c.Answer));
        form->show();
        form->OpenTaleFile(""); // a fresh tale
        QApplication::processEvents();
        Work("my own words");
        form->ChgPage(c.Screen);
        HandOverAndSeeItWait();
        HandOver(second);
        std::string named;
        int questions = 0;
        std::vector<TStep> steps = {BoxStep(c.Answer, &named)};
        if (c.Answer != 2)
            steps.push_back([&](QDialog* d) {
                ++questions;
                BoxStep(1)(d); // No: the user's words are not kept
            });
        AnswerChain(steps);
        EXPECT_EQ(form->close(), c.Closes);
        EXPECT_NE(named.find(Handed), std::string::npos) << named;
        EXPECT_NE(named.find(second), std::string::npos) << named;
        EXPECT_EQ(questions, c.Closes ? 1 : 0);
        if (c.Closes) {
            EXPECT_FALSE(form->isVisible());
            const std::string log = ReadFileBytes(dir / "close.log");
            EXPECT_NE(log.find("Not opened:" + Handed), std::string::npos) << log;
            EXPECT_NE(log.find("Not opened:" + second), std::string::npos) << log;
            EXPECT_FALSE(form->TaleOpenDeferred());
            continue;
        }
        EXPECT_TRUE(form->isVisible());
        if (c.Answer == 2) {
            EXPECT_EQ(form->nb->ActivePage(), c.Screen);
            EXPECT_TRUE(form->TaleOpenDeferred());
            // Back on the work screen they open, the first after the save question.
            AnswerChain({BoxStep(1)});
            form->ChgPage("WORK");
        } else {
            EXPECT_EQ(form->nb->ActivePage(), "WORK");
        }
        ASSERT_TRUE(Until([&] { return Tale->FFileName == second; }));
        EXPECT_EQ(questions, c.Answer == 0 ? 1 : 0);
        EXPECT_EQ(QToCp(form->Memo->toPlainText()), "handed over");
    }
    LogFileName.clear();
}

// Two tales handed over while a box is up open after it in the order they came, the first
// after the save question of the user's changed tale.
TEST_F(HandoverQueue, TalesThatWaitedOpenInTheirOrder) {
    const std::string second = TaleFolder + "second.tale";
    ASSERT_TRUE(CopyFile(Handed, second, false));
    LogFileName = dir / "opened.log";
    int questions = 0;
    Work("my own words");
    AnswerModal([&](QDialog* d) {
        HandOverAndSeeItWait();
        HandOver(second);
        AnswerChain({[&](QDialog* q) {
            ++questions;
            BoxStep(1)(q);
        }});
        PressKey(d, Qt::Key_Escape);
    });
    MsgBox(form.get(), "a box", "Warning", MB_ICONEXCLAMATION, 0, 0, "OK");
    ASSERT_TRUE(Until([&] { return Tale->FFileName == second; }));
    LogFileName.clear();
    EXPECT_EQ(questions, 1);
    std::vector<std::string> opened;
    std::istringstream log(ReadFileBytes(dir / "opened.log"));
    for (std::string line; std::getline(log, line);)
        if (const size_t at = line.find("Open file:"); at != std::string::npos)
            opened.push_back(line.substr(at + 10, line.find('\r') - at - 10));
    EXPECT_EQ(opened, (std::vector<std::string>{Handed, second}));
}

// Enter at the question before a tale changed on the disk is replaced keeps that file.
TEST_F(HandoverQueue, EnterAtTheReplaceQuestionKeepsTheFileChangedOnTheDisk) {
    ASSERT_TRUE(form->OpenTaleFile(Handed));
    // Another window saves over it.
    const std::string theirs = ReadFileBytes(Handed) + "their work";
    WriteFileBytes(Handed, theirs);
    Work("my own words");
    std::string asked;
    AnswerChain({BoxStep(0), // Yes, save
                 [&](QDialog* d) {
                     asked = Texts(d);
                     PressKey(d, Qt::Key_Return);
                 },
                 TitleStep(nullptr)});
    EXPECT_EQ(form->AskSaveChanges(), 2);
    EXPECT_NE(asked.find("changed on the disk"), std::string::npos) << asked;
    EXPECT_EQ(ReadFileBytes(Handed), theirs);
}

// A read made slow on purpose (six seconds): a tale handed over through the instance channel
// meanwhile is answered within the sender's five, and opens after the read.
TEST_F(HandoverQueue, AHandOverDuringALongReadIsAnsweredAtOnce) {
    const std::string first = TaleFolder + "first.tale";
    ASSERT_TRUE(CopyFile(Handed, first, false));
    TInstanceServer server("THandoverRead", form.get());
    ASSERT_TRUE(server.Listen());
    setenv("VIMBRA_TEST_READ_PAUSE_MS", "6000", 1);
    std::atomic<bool> handed{false}, done{false};
    std::thread sender;
    // Runs at the read's first tick.
    QTimer::singleShot(0, form.get(), [&] {
        sender = std::thread([&] {
            TInstanceWindow w = FindWindowByClass("THandoverRead", 5000);
            w.SetDeadline(QDeadlineTimer(5000));
            handed = w && SendTaleNameToInstance(w, Handed);
            done = true;
        });
    });
    QElapsedTimer read;
    read.start();
    EXPECT_TRUE(form->OpenTaleFile(first));
    const bool answeredDuringTheRead = done;
    unsetenv("VIMBRA_TEST_READ_PAUSE_MS");
    EXPECT_GE(read.elapsed(), 6000);
    if (sender.joinable()) sender.join();
    EXPECT_TRUE(answeredDuringTheRead);
    EXPECT_TRUE(handed);
    EXPECT_EQ(Tale->FFileName, first);
    ASSERT_TRUE(Until([&] { return HandedOpen(); }));
}

// A save held at its first tick until the sender has finished: the hand-over made meanwhile
// through the instance channel is answered during the save, and its tale opens after it, the
// user's tale saved whole.
TEST_F(HandoverQueue, AHandOverDuringALongSaveIsAnsweredAtOnce) {
    const std::string mine = TaleFolder + "mine.tale";
    ASSERT_TRUE(CopyFile(Handed, mine, false));
    ASSERT_TRUE(form->OpenTaleFile(mine));
    Work("my own words");
    TInstanceServer server("THandoverSave", form.get());
    ASSERT_TRUE(server.Listen());
    const std::string hold = dir / "save-hold";
    WriteFileBytes(hold, "");
    setenv("VIMBRA_TEST_SAVE_HOLD", hold.c_str(), 1);
    std::atomic<bool> handed{false}, done{false};
    std::thread sender;
    AnswerChain({[&](QDialog* d) {
        BoxStep(0)(d); // Yes, save
        // Runs at the save's first tick.
        QTimer::singleShot(0, form.get(), [&] {
            sender = std::thread([&] {
                TInstanceWindow w = FindWindowByClass("THandoverSave", 5000);
                w.SetDeadline(QDeadlineTimer(5000));
                handed = w && SendTaleNameToInstance(w, Handed);
                done = true;
                std::remove(hold.c_str());
            });
        });
    }});
    EXPECT_EQ(form->AskSaveChanges(), 1);
    const bool answeredDuringTheSave = done;
    unsetenv("VIMBRA_TEST_SAVE_HOLD");
    if (sender.joinable()) sender.join();
    EXPECT_TRUE(answeredDuringTheSave);
    EXPECT_TRUE(handed);
    EXPECT_FALSE(form->FTaleModified);
    EXPECT_EQ(Tale->FFileName, mine);
    ASSERT_TRUE(Until([&] { return HandedOpen(); }));
    EXPECT_EQ(QToCp(form->Memo->toPlainText()), "handed over");
    ASSERT_TRUE(form->OpenTaleFile(mine));
    EXPECT_EQ(QToCp(form->Memo->toPlainText()), "my own words");
}

// The recording dialog of the page speaker and of a figure, with the tale opened anew while it
// is up (as a hand-over did before it waited): Delete in the dialog leaves the tale opened
// meanwhile as it was read, and touches nothing of the tale that was cleared.
class RecorderOverATaleChange : public TaleForm {
  protected:
    void SetUp() override {
        InstallCaptureFeed();
        FeedCapture(std::vector<int16_t>(30 * 44100, 2000));
        TaleForm::SetUp();
    }
};

TEST_F(RecorderOverATaleChange, ADialogsResultForTheTaleBeforeIsDropped) {
    for (const bool figure : {false, true}) {
        SCOPED_TRACE(figure ? "a figure's sound" : "the page sound");
        form->OpenTaleFile(""); // a fresh tale
        QApplication::processEvents();
        WriteAll(TempFolder + "s1.mp3", MakeMp3(44100, 1, 0.3));
        Tale->FPage->SoundName = "s1";
        Tale->FPage->SoundFlags = sfLoop;
        TFigure* f = Tale->AddFigure(5, "Cat=cat");
        ASSERT_NE(f, nullptr);
        f->FSound = "s1";
        f->FSoundFlags = sfLoop;
        Commit(*form);
        const std::string other = TaleFolder + "other.tale";
        Tale->SaveToFile(other);
        ASSERT_TRUE(Tale->FLeftOut.Count() == 0);

        Tale->FTool = ttRecord;
        Tale->FStickyTool = false;
        bool shown = false;
        AnswerModal([&](QDialog* d) {
            shown = true;
            ASSERT_TRUE(form->OpenTaleFile(other));
            static_cast<TFormSound*>(d)->btnDelete->Click();
        });
        if (figure) {
            const int32_t x = f->FX, y = f->FY;
            Tale->MouseDown(mbLeft, 0, x, y, Tale->LayerById(5));
            Tale->MouseUp(mbLeft, 0, x, y, Tale->LayerById(5));
        } else {
            form->ImgSoundClick(form->ImgSpeaker);
        }
        ASSERT_TRUE(shown);
        EXPECT_EQ(Tale->FFileName, other);
        EXPECT_EQ(Tale->FPage->SoundName, "s1");
        EXPECT_EQ(Tale->FPage->SoundFlags, sfLoop);
        TFigure* now = Tale->FigureById(5);
        ASSERT_NE(now, nullptr);
        EXPECT_EQ(now->FSound, "s1");
        EXPECT_EQ(now->FSoundFlags, sfLoop);
        EXPECT_FALSE(form->FTaleModified);
    }
}
