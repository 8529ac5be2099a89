// The hand-over of a tale name between two real processes: a stand-in main window runs in its
// own process, this test process starts as a second editor would.
#include "Startup.h"

#include "BmpFile.h"
#include "CodePage.h"
#include "F_Collect_Std.h"
#include "Files.h"
#include "InstancePeer.h"
#include "ModalAnswer.h"
#include "TestUtil.h"
#include "xTale.h"

#include <QElapsedTimer>
#include <QLocalSocket>
#include <QProcess>
#include <QProcessEnvironment>
#include <QCoreApplication>
#include <QDialog>
#include <QLabel>
#include <QThread>
#include <QTimer>
#include <QWidget>
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <thread>

namespace {

template <size_t N> QByteArray Raw(const char (&s)[N]) {
    return QByteArray(s, N - 1);
}

class HandoverTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // A name with letters of the code page beyond ASCII.
        TaleFile = Dir / "mes\xE9 \xF5 t\xE1le.tale";
        WriteFileBytes(CpToUtf8(TaleFile), "tale");
        LongName = CanonicalPath(TaleFile);
    }
    void TearDown() override { ResetStartupGlobals(); }
    // Starts as a second editor would; true when no window had to be created.
    bool StartSecond(const std::vector<std::string>& args, int* rc = nullptr) {
        bool created = false;
        const int r = RunStartup(args, [&] {
            created = true;
            auto w = std::make_unique<QWidget>();
            QTimer::singleShot(0, w.get(), [] { QCoreApplication::quit(); });
            return w;
        });
        if (rc) *rc = r;
        return !created;
    }
    TTempDir Dir;
    std::string TaleFile, LongName;
};

} // namespace

TEST_F(HandoverTest, RunningWindowGetsTheNameCharacterByCharacter) {
    TPeer peer;
    ASSERT_TRUE(peer.Start());
    ASSERT_EQ(peer.Out(), "READY 1\n");

    int rc = -1;
    // Without a name, and with one found nowhere, the running window only comes to the front.
    EXPECT_TRUE(StartSecond({}, &rc));
    EXPECT_EQ(rc, 0);
    EXPECT_TRUE(StartSecond({"no-such-tale", "/AUTOPLAY"}, &rc));
    EXPECT_EQ(rc, 0);
    EXPECT_TRUE(StartSecond({TaleFile}, &rc));
    EXPECT_EQ(rc, 0);
    ASSERT_TRUE(peer.WaitFor("OPEN:"));
    EXPECT_EQ(peer.Out(), "READY 1\nFRONT\nFRONT\nFRONT\nCLEAR\nOPEN:" + LongName + "\n");
}

TEST_F(HandoverTest, MultiStartsAnotherWindow) {
    TPeer peer;
    ASSERT_TRUE(peer.Start());
    bool ownServerListens = true;
    bool created = false;
    RunStartup({"/multi", TaleFile}, [&] {
        created = true;
        auto w = std::make_unique<QWidget>();
        QWidget* p = w.get();
        QTimer::singleShot(0, p, [&, p] {
            auto* server = p->findChild<TInstanceServer*>();
            ownServerListens = server && server->IsListening();
            QCoreApplication::quit();
        });
        return w;
    });
    EXPECT_TRUE(created);
    EXPECT_EQ(StartTaleName, LongName);
    // The first window keeps its name: later starts still reach it.
    EXPECT_FALSE(ownServerListens);
    TInstanceWindow w = FindWindowByClass(MainWindowClassName);
    ASSERT_TRUE(w);
    EXPECT_TRUE(SendTaleNameToInstance(w, "x"));
    ASSERT_TRUE(peer.WaitFor("OPEN:x\n"));
    EXPECT_EQ(peer.Out(), "READY 1\nCLEAR\nOPEN:x\n");
}

TEST_F(HandoverTest, CrashedInstanceLeavesNoObstacle) {
    TPeer first;
    ASSERT_TRUE(first.Start());
    TInstanceWindow old = FindWindowByClass(MainWindowClassName);
    ASSERT_TRUE(old);
    first.Crash();
    // The window went away between finding it and sending to it.
    EXPECT_FALSE(SendTaleNameToInstance(old, LongName));
    // Its socket is left behind, and answers no one.
    EXPECT_TRUE(EntryExists(InstanceSocketPath(MainWindowClassName)));
    EXPECT_FALSE(FindWindowByClass(MainWindowClassName));

    TPeer second;
    ASSERT_TRUE(second.Start());
    EXPECT_EQ(second.Out(), "READY 1\n");
    EXPECT_TRUE(StartSecond({TaleFile}));
    ASSERT_TRUE(second.WaitFor("OPEN:"));
    EXPECT_EQ(second.Out(), "READY 1\nFRONT\nCLEAR\nOPEN:" + LongName + "\n");
}

TEST_F(HandoverTest, GarbageClientsDoNotConfuseTheWindow) {
    TPeer peer;
    ASSERT_TRUE(peer.Start());
    const QString path = CpToQ(InstanceSocketPath(MainWindowClassName));
    auto send = [&](const QByteArray& bytes, bool close) {
        auto s = std::make_unique<QLocalSocket>();
        s->connectToServer(path);
        EXPECT_TRUE(s->waitForConnected(5000));
        s->write(bytes);
        s->waitForBytesWritten(5000);
        if (close) s->disconnectFromServer();
        return s;
    };
    send(Raw("\xC9\x00\x00"), true); // part of a 201, then gone
    send(Raw("GARBAGE!\xCA\x00\x00\x00\x41"), true);
    auto open = send(Raw("\xCC\x00\x00\x00\x00"), false); // part of a 204, left open
    int rc = -1;
    EXPECT_TRUE(StartSecond({TaleFile}, &rc));
    EXPECT_EQ(rc, 0);
    ASSERT_TRUE(peer.WaitFor("OPEN:")) << peer.Out();
    EXPECT_EQ(peer.Out(), "READY 1\nFRONT\nCLEAR\nOPEN:" + LongName + "\n");
    open->write("\x00\x00\x00", 3);
    open->waitForBytesWritten(5000);
    // The open client's record is whole now and is handled on its own, after the hand-over.
    ASSERT_TRUE(open->waitForReadyRead(5000));
    ASSERT_TRUE(peer.WaitFor("\nOPEN:" + QByteArray::fromStdString(LongName) + "\nOPEN:"));
    EXPECT_TRUE(peer.Running());
}

// Idle connections to the running window, some silent from the start and some that began a
// hand-over or came to the front and fell silent, keep no start waiting: a start is answered
// at once however many are open, and the half names never reach the window.
TEST_F(HandoverTest, IdleConnectionsDoNotHoldUpAStart) {
    TPeer peer;
    ASSERT_TRUE(peer.Start());
    const QString path = CpToQ(InstanceSocketPath(MainWindowClassName));
    std::vector<std::unique_ptr<QLocalSocket>> idle;
    for (const QByteArray& said :
         {QByteArray(), Raw("\xC9\x00\x00\x00\x00\x00\x00\x00"),
          Raw("\xFF\xFF\xFF\xFF\x00\x00\x00\x00"), QByteArray(),
          Raw("\xC9\x00\x00\x00\x00\x00\x00\x00\xCA\x00\x00\x00x\x00\x00\x00")})
        for (int i = 0; i < 4; ++i) {
            idle.push_back(std::make_unique<QLocalSocket>());
            idle.back()->connectToServer(path);
            ASSERT_TRUE(idle.back()->waitForConnected(5000));
            if (said.isEmpty()) continue;
            idle.back()->write(said);
            ASSERT_TRUE(idle.back()->waitForBytesWritten(5000));
            // Answered, then silent.
            ASSERT_TRUE(idle.back()->waitForReadyRead(10000));
        }
    QElapsedTimer t;
    t.start();
    int rc = -1;
    EXPECT_TRUE(StartSecond({TaleFile}, &rc));
    const int64_t ms = t.elapsed();
    std::printf("a start beside %d idle connections was answered in %lld ms\n", int(idle.size()),
                (long long)ms);
    EXPECT_EQ(rc, 0);
    // Far inside the start's own bound, which two silent holders of the channel used to take.
    EXPECT_LT(ms, HandOverTimeoutMs / 2);
    ASSERT_TRUE(peer.WaitFor("OPEN:"));
    EXPECT_EQ(peer.Out(),
              "READY 1\nFRONT\nFRONT\nFRONT\nFRONT\nFRONT\nCLEAR\nOPEN:" + LongName + "\n");
}

// A window busy far longer than the sender's look-out interval (the web tool open, a modal
// box) still gets the name whole; one whose process ends while busy is given up at once and
// is never asked to open a half name.
TEST_F(HandoverTest, BusyWindowIsWaitedForAsLongAsItsProcessLives) {
    TPeer busy;
    ASSERT_TRUE(busy.Start(2500));
    TInstanceWindow w = FindWindowByClass(MainWindowClassName, 200);
    ASSERT_TRUE(w);
    EXPECT_TRUE(SendTaleNameToInstance(w, LongName));
    ASSERT_TRUE(busy.WaitFor("OPEN:"));
    EXPECT_EQ(busy.Out(), "READY 1\nCLEAR\nOPEN:" + LongName + "\n");
    busy.Stop();

    TPeer dying;
    ASSERT_TRUE(dying.Start(100000));
    TInstanceWindow d = FindWindowByClass(MainWindowClassName, 200);
    ASSERT_TRUE(d);
    const pid_t pid = dying.Pid();
    std::thread killer([pid] {
        std::this_thread::sleep_for(std::chrono::milliseconds(1500));
        ::kill(pid, SIGKILL);
    });
    QElapsedTimer t;
    t.start();
    EXPECT_FALSE(SendTaleNameToInstance(d, LongName));
    killer.join();
    EXPECT_LT(t.elapsed(), 20000);
    EXPECT_FALSE(d);
    EXPECT_TRUE(dying.WaitFor("CLEAR\n"));
    EXPECT_EQ(dying.Out(), "READY 1\nCLEAR\n");
}

// A window that does not take a start's hand-over within its bound (busy, as while the web
// tool runs) is given up: the start says so, with the tale's name, and ends.
TEST_F(HandoverTest, AHandOverNotTakenInTimeIsReported) {
    TPeer busy;
    ASSERT_TRUE(busy.Start(120000));
    std::string text;
    AnswerModal([&](QDialog* d) {
        for (QLabel* l : d->findChildren<QLabel*>())
            text += QToCp(l->text()) + "\n";
        d->reject();
    });
    int rc = -1;
    EXPECT_TRUE(StartSecond({TaleFile}, &rc));
    EXPECT_EQ(rc, 1);
    EXPECT_NE(text.find("could not be handed"), std::string::npos) << text;
    EXPECT_NE(text.find(LongName), std::string::npos) << text;
    EXPECT_EQ(busy.Out(), "READY 1\nFRONT\nCLEAR\n");
}

// Of starts close together exactly one opens a window; each other one hands over to it and
// ends. Three rounds of three starts that begin at the same moment.
TEST_F(HandoverTest, OfThreeStartsAtOnceExactlyOneOpensAWindow) {
    // Each takes as long as a real main window to make its window.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("PEER_CREATE_MS", "300");
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        TPeer peers[3];
        int windows = 0;
        ASSERT_TRUE(LaunchAtOnce(peers, QStringLiteral(INSTANCE_PEER), env, windows));
        EXPECT_EQ(windows, 1);
        for (TPeer& p : peers) {
            if (p.ShowedWindow()) {
                EXPECT_EQ(p.Out().substr(0, 8), "READY 1\n");
                // The two others' requests to come to the front.
                EXPECT_TRUE(p.WaitFor("FRONT\nFRONT\n")) << p.Out();
            } else {
                EXPECT_EQ(p.WaitForEnd(), 0);
            }
        }
    }
}

// Each editor has a work folder of its own: a second one started with "/MULTI" takes only its
// own with it when it closes, and the first one's tale can still be saved.
TEST_F(HandoverTest, AMultiEditorClosingLeavesTheFirstEditorsTaleSaveable) {
    // This process is the first editor, with a tale whose picture is in its work folder.
    InitFolders(Dir / "missing.ini");
    SaveBmp32ToFile(TBitmap32(4, 4, 0xFF102030), TempFolder + "cat.bmp");
    TxTale tale;
    tale.FPages->Get(0)->BackFile = "cat";

    TPeer second;
    second.Launch(QStringLiteral(VIMBRA_EDITOR_EXE), {"/MULTI"});
    ASSERT_TRUE(second.WaitForStarted());
    // It is up once it answers; then it is asked to close.
    TInstanceWindow w;
    QElapsedTimer t;
    t.start();
    while (!w && second.Running() && t.elapsed() < 30000) {
        w = FindWindowByClass(MainWindowClassName, 200);
        if (!w) QThread::msleep(20);
    }
    ASSERT_TRUE(w) << second.Out();
    EXPECT_TRUE(w.SendMessage(255, 0)); // save the working state and close
    EXPECT_EQ(second.WaitForEnd(), 0);

    EXPECT_TRUE(FileExists(TempFolder + "cat.bmp"));
    EXPECT_NO_THROW(tale.SaveToFile(Dir / "first.tale"));
    DeleteFolder(TempFolder);
}
