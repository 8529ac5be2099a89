// The player's start-up: its command line, and the four ways a run goes (a running main window
// of either program, an attached tale, a named or chosen tale with or without make mode, no
// tale), with stand-ins for the main window, the open dialog and a running window.
#include "PlayerStartup.h"

#include "Files.h"
#include "InstancePeer.h"
#include "ModalAnswer.h"
#include "TaleExe.h"
#include "TestUtil.h"
#include "frmOpen.h"
#include "xTale.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QProcessEnvironment>
#include <QDialog>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QWidget>
#include <gtest/gtest.h>

#include <chrono>

#include <algorithm>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// What the main window saw when it was shown.
struct TWindowSeen {
    int Created = 0;
    bool Visible = false;
    bool Attached = false;
    std::string TaleName;
};

class PlayerStartup : public ::testing::Test {
  protected:
    void SetUp() override {
        Tale = CanonicalPath(WriteTale("Bear.tale"));
        hooks.CreateMainWindow = [this] {
            ++seen.Created;
            auto w = std::make_unique<QWidget>();
            QWidget* p = w.get();
            QTimer::singleShot(0, p, [this, p] {
                seen.Visible = p->isVisible();
                seen.Attached = AttachedTale != nullptr;
                seen.TaleName = StartTaleName;
                QCoreApplication::quit();
            });
            return w;
        };
        hooks.OpenDialog = [this](std::string& name, bool& make) {
            ++dialogs;
            name = dialogName;
            make = dialogMake;
            return dialogResult;
        };
        hooks.StartProgram = [this](const std::string& p, std::string& reason) {
            started.push_back(p);
            reason = startFailure;
            return startFailure.empty();
        };
    }
    void TearDown() override {
        FreeAttachedTale();
        ResetPlayerStartupGlobals();
    }
    std::string WriteTale(const std::string& name) {
        TxTale tale;
        tale.SaveToFile(dir / name);
        return dir / name;
    }
    // Runs the start-up; Buttons (when given) answer the message boxes it shows in turn, whose
    // texts Message then holds.
    int Run(const std::vector<std::string>& args, std::vector<int> buttons) {
        Answer(buttons, 0);
        return RunPlayerStartup(args, hooks);
    }
    int Run(const std::vector<std::string>& args, int button = -1) {
        return Run(args, button >= 0 ? std::vector<int>{button} : std::vector<int>{});
    }
    void Answer(const std::vector<int>& buttons, size_t i) {
        if (i >= buttons.size()) return;
        AnswerModal([this, buttons, i](QDialog* d) {
            for (QLabel* l : d->findChildren<QLabel*>())
                if (l->pixmap().isNull()) message += l->text().toStdString() + "\n";
            std::vector<QPushButton*> visible;
            for (QPushButton* b : d->findChildren<QPushButton*>())
                if (b->isVisible()) visible.push_back(b);
            std::sort(visible.begin(), visible.end(),
                      [](auto* a, auto* b) { return a->x() < b->x(); });
            Answer(buttons, i + 1);
            visible.at(size_t(buttons[i]))->click();
        });
    }

    TTempDir dir;
    std::string Tale;
    TPlayerStartupHooks hooks;
    TWindowSeen seen;
    int dialogs = 0;
    int dialogResult = TFormOpen::ResultCancelled;
    std::string dialogName;
    bool dialogMake = false;
    std::vector<std::string> started;
    std::string startFailure;
    std::string message;
};

TEST_F(PlayerStartup, CommandLineTable) {
    struct Case {
        std::vector<std::string> args;
        bool autoplay;
        int32_t interval;
        bool make;
        bool loop;
        std::string tale;
    } cases[] = {
        {{}, true, 0, false, false, ""},
        {{"/AUTOPLAY=0"}, false, 0, false, false, ""},
        {{"/autoplay=10sec"}, true, 10000, false, false, ""},
        {{"/AUTOPLAY=2MIN"}, true, 120000, false, false, ""},
        {{"/AUTOPLAY=0", "/AUTOPLAY=1"}, true, 0, false, false, ""},
        {{"/AUTOPLAY=xSEC"}, true, 0, false, false, ""},
        {{"/MAKE"}, true, 0, true, false, ""},
        {{"/make", "/LOOP"}, true, 0, true, true, ""},
        {{"/MULTI"}, true, 0, false, false, ""}, // the editor's option is not the player's
        // An absolute path is taken as it is, with or without its extension.
        {{Tale}, true, 0, false, false, Tale},
        {{"/MAKE", ChangeFileExt(Tale, "")}, true, 0, true, false, Tale},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args.empty() ? "(none)" : c.args.back());
        ResetPlayerStartupGlobals();
        ParsePlayerCommandLine(c.args);
        EXPECT_EQ(AutoPlayMode, c.autoplay);
        EXPECT_EQ(PageInterval, c.interval);
        EXPECT_EQ(MakeMode, c.make);
        EXPECT_EQ(LoopMode, c.loop);
        EXPECT_FALSE(MultiInstance);
        EXPECT_EQ(StartTaleName, c.tale);
    }
}

TEST_F(PlayerStartup, NamedTaleIsPlayedAndResumeStillShowsTheWindow) {
    EXPECT_EQ(Run({Tale}), 0);
    EXPECT_EQ(seen.Created, 1);
    EXPECT_TRUE(seen.Visible);
    EXPECT_EQ(seen.TaleName, Tale);
    EXPECT_EQ(dialogs, 0);

    seen = {};
    Run({"/RESUME", Tale});
    EXPECT_TRUE(ResumeMode);
    EXPECT_TRUE(seen.Visible); // nothing would show a hidden player later
}

TEST_F(PlayerStartup, MakeModeMakesAndOffersWithoutAWindow) {
    EXPECT_EQ(Run({"/MAKE", Tale}, 1), 0); // answered No
    EXPECT_EQ(seen.Created, 0);
    const std::string made = ChangeFileExt(Tale, "");
    EXPECT_TRUE(FileExists(made));
    EXPECT_EQ(message, "The tale is ready to use.\n" + made + "\nDo you want to open?\n");
    EXPECT_TRUE(started.empty());

    Run({"/MAKE", Tale}, 0); // Yes starts the new program
    EXPECT_EQ(started, std::vector<std::string>{made});
    EXPECT_EQ(seen.Created, 0);
}

TEST_F(PlayerStartup, MakingThatFailsShowsTheError) {
    ForceDirectories(ChangeFileExt(Tale, "")); // a folder where the program would go
    EXPECT_EQ(Run({"/MAKE", Tale}, 0), 1);
    EXPECT_NE(message.find("folder"), std::string::npos) << message;
    EXPECT_TRUE(DirectoryExists(ChangeFileExt(Tale, "")));
    EXPECT_EQ(seen.Created, 0);
}

TEST_F(PlayerStartup, AttachedTaleIsPlayedAndNamesAndMakeAreNotUsed) {
    WriteFileBytes(dir / "player", "PROGRAM");
    const std::string other = WriteTale("Other.tale");
    hooks.ProgramFile = MakeTaleExe(Tale, dir / "player");
    Run({"/MAKE", other});
    EXPECT_EQ(seen.Created, 1);
    EXPECT_TRUE(seen.Attached);
    EXPECT_EQ(dialogs, 0);
    EXPECT_FALSE(FileExists(dir / "Other"));
    EXPECT_EQ(AttachedTale, nullptr); // closed with the window
}

TEST_F(PlayerStartup, WithoutATaleTheDialogThenMessage111) {
    // Cancelled (or no tale in the folder): the message, and no window.
    EXPECT_EQ(Run({}, 0), 0);
    EXPECT_EQ(dialogs, 1);
    EXPECT_EQ(message, "You need an existing Vimbra tale to use this program!\n");
    EXPECT_EQ(seen.Created, 0);

    // Chosen with the make choice: made, not played.
    dialogResult = TFormOpen::ResultChosen;
    dialogName = Tale;
    dialogMake = true;
    message.clear();
    Run({}, 1);
    EXPECT_TRUE(FileExists(ChangeFileExt(Tale, "")));
    EXPECT_EQ(seen.Created, 0);
    EXPECT_TRUE(MakeMode);

    // Chosen to open, by a name without a folder: taken in the program folder; the window
    // opens even when the file is not there (its opening then fails).
    dialogName = "nowhere";
    dialogMake = false;
    Run({});
    EXPECT_EQ(seen.Created, 1);
    EXPECT_EQ(seen.TaleName, ProgramFolder + "nowhere.tale");
}

TEST_F(PlayerStartup, RunningWindowOnlyGetsTheName) {
    // The stand-in main window of another program (tests/editor/instance_peer.cpp): it prints
    // "FRONT" when asked to the front and "OPEN:" + a name it received.
    TPeer peer;
    ASSERT_TRUE(peer.Start());
    ASSERT_TRUE(peer.WaitFor("READY 1"));
    // "/MAKE" with a tale while another program's window runs: handed over, nothing made.
    EXPECT_EQ(Run({"/MAKE", Tale}), 0);
    ASSERT_TRUE(peer.WaitFor("OPEN:"));
    EXPECT_NE(peer.Out().find("OPEN:" + Tale + "\n"), std::string::npos);
    EXPECT_FALSE(FileExists(ChangeFileExt(Tale, "")));
    EXPECT_EQ(seen.Created, 0);
    EXPECT_EQ(dialogs, 0);

    // A self-running tale started then: the window only comes to the front.
    WriteFileBytes(dir / "player", "PROGRAM");
    hooks.ProgramFile = MakeTaleExe(Tale, dir / "player");
    EXPECT_EQ(Run({}), 0);
    EXPECT_EQ(seen.Created, 0);
    EXPECT_EQ(dialogs, 0);
    EXPECT_EQ(AttachedTale, nullptr);
    // The start waited for the window's answer, so both requests are in its output.
    ASSERT_TRUE(peer.WaitFor(QByteArray::fromStdString("OPEN:" + Tale + "\nFRONT\n")));
    const std::string out = peer.Out();
    size_t fronts = 0;
    for (size_t p = out.find("FRONT"); p != std::string::npos; p = out.find("FRONT", p + 1))
        ++fronts;
    EXPECT_EQ(fronts, 2u) << out;
    EXPECT_EQ(out.find("OPEN:", out.find("OPEN:") + 1), std::string::npos) << out;
}

// A run that makes no window leaves no work folder behind: no tale, a hand-over, a make.
TEST_F(PlayerStartup, ARunWithoutAWindowRemovesItsWorkFolder) {
    Run({}, 0);
    EXPECT_EQ(dialogs, 1);
    ASSERT_FALSE(TempFolder.empty());
    EXPECT_FALSE(DirectoryExists(TempFolder));
    Run({"/MAKE", Tale}, 1);
    EXPECT_TRUE(FileExists(ChangeFileExt(Tale, "")));
    EXPECT_FALSE(DirectoryExists(TempFolder));
    Run({Tale});
    EXPECT_EQ(seen.Created, 1);
    EXPECT_FALSE(DirectoryExists(TempFolder));
}

// A made program that cannot be started says so, with the system's reason.
TEST_F(PlayerStartup, AMadeProgramThatCannotStartIsReported) {
    startFailure = "Permission denied";
    EXPECT_EQ(Run({"/MAKE", Tale}, {0, 0}), 1); // Yes, then the error box's OK
    const std::string made = ChangeFileExt(Tale, "");
    EXPECT_NE(message.find("Cannot start \"" + made + "\": Permission denied"), std::string::npos)
        << message;
    // The platform's starter gives the reason too.
    WriteFileBytes(dir / "plain", "#!/bin/sh\n");
    ::chmod((dir / "plain").c_str(), 0644);
    std::string reason;
    EXPECT_FALSE(StartMadeProgram(dir / "plain", reason));
    EXPECT_FALSE(reason.empty());
}

// A tale named through a link keeps the link's name: played and made as named, beside the
// link, also when the file it points to has another extension.
TEST_F(PlayerStartup, ALinkKeepsTheNameItWasGiven) {
    ForceDirectories(dir / "links");
    ForceDirectories(dir / "store");
    CopyFile(Tale, dir / "store/data.bin", false);
    ASSERT_EQ(::symlink(Tale.c_str(), (dir / "links/Story.tale").c_str()), 0);
    ASSERT_EQ(::symlink((dir / "store/data.bin").c_str(), (dir / "links/Other.tale").c_str()), 0);

    Run({"/MAKE", dir / "links/Story.tale"}, 1);
    EXPECT_TRUE(FileExists(dir / "links/Story"));
    EXPECT_FALSE(FileExists(ChangeFileExt(Tale, "")));

    Run({dir / "links/Other"});
    EXPECT_EQ(seen.Created, 1);
    EXPECT_EQ(seen.TaleName, dir / "links/Other.tale");
    EXPECT_TRUE(FileExists(seen.TaleName));
}

// Three copies of a self-running tale that begin at the same moment: one plays, the others
// bring it to the front and end.
TEST_F(PlayerStartup, OfThreeSelfRunningStartsAtOnceOnePlays) {
    WriteFileBytes(dir / "player", "PROGRAM");
    const std::string exe = MakeTaleExe(Tale, dir / "player");
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("PEER_PROGRAM", QString::fromStdString(exe));
    env.insert("PEER_CREATE_MS", "300"); // as long as a real main window takes to make
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        TPeer peers[3];
        int windows = 0;
        ASSERT_TRUE(LaunchAtOnce(peers, QStringLiteral(PLAYER_PEER_EXE), env, windows));
        EXPECT_EQ(windows, 1);
        for (TPeer& p : peers) {
            if (p.ShowedWindow()) {
                EXPECT_TRUE(p.WaitFor("FRONT\nFRONT\n")) << p.Out();
            } else {
                EXPECT_EQ(p.WaitForEnd(), 0);
            }
        }
    }
}

} // namespace
