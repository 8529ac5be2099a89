// Window commands to the own window, and the instance channel within one process: the server
// in the user-interface thread, its clients in a thread of their own.
#include "WindowMessages.h"

#include "CodePage.h"
#include "Startup.h"
#include "TestUtil.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QLocalServer>
#include <QLocalSocket>
#include <QTimer>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <sys/stat.h>
#include <thread>
#include <utility>
#include <vector>

namespace {

using TRecords = std::vector<std::pair<WPARAM, LPARAM>>;

// Processes events until Done holds or 20 s have passed.
template <class Pred> void ServeUntil(Pred done) {
    QElapsedTimer t;
    t.start();
    while (!done() && t.elapsed() < 20000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
}

// Runs Client in its own thread while this thread handles the server's events.
template <class F> void WithClient(F client) {
    std::atomic<bool> finished{false};
    std::thread t([&] {
        client();
        finished = true;
    });
    ServeUntil([&] { return finished.load(); });
    t.join();
}

QByteArray Record(WPARAM w, LPARAM l) {
    QByteArray r(8, 0);
    for (int i = 0; i < 4; ++i) {
        r[i] = char(w >> (8 * i));
        r[4 + i] = char(uint32_t(l) >> (8 * i));
    }
    return r;
}

} // namespace

TEST(WindowMessages, SendRunsAtOncePostRunsAfterTheCurrentEvent) {
    QObject target;
    TRecords got;
    SetUserMessageHandler(&target, [&](WPARAM w, LPARAM l) {
        got.emplace_back(w, l);
        // A stepwise job: each step posts the next.
        if (w == 208 && l < 4) PostMessage(&target, 208, l + 1);
    });
    SendMessage(&target, 201, 0);
    EXPECT_EQ(got, (TRecords{{201, 0}}));
    PostMessage(&target, 208, 2);
    PostMessage(&target, 204, -1);
    EXPECT_EQ(got.size(), 1u);
    ServeUntil([&] { return got.size() >= 5; });
    QCoreApplication::processEvents();
    EXPECT_EQ(got, (TRecords{{201, 0}, {208, 2}, {204, -1}, {208, 3}, {208, 4}}));
}

TEST(WindowMessages, HandlerReplacedAndDeadReceiverSkipped) {
    QObject target;
    int first = 0, second = 0;
    SetUserMessageHandler(&target, [&](WPARAM, LPARAM) { ++first; });
    SetUserMessageHandler(&target, [&](WPARAM, LPARAM) { ++second; });
    SendMessage(&target, 206, 1);
    EXPECT_EQ(first, 0);
    EXPECT_EQ(second, 1);

    bool ran = false;
    auto* gone = new QObject;
    SetUserMessageHandler(gone, [&](WPARAM, LPARAM) { ran = true; });
    PostMessage(gone, 204, 0);
    delete gone;
    QCoreApplication::processEvents();
    EXPECT_FALSE(ran);
}

TEST(InstanceChannel, SocketFolderIsPrivate) {
    const std::string folder = InstanceSocketFolder();
    ASSERT_FALSE(folder.empty());
    ::chmod(CpToUtf8(folder).c_str(), 0755);
    ASSERT_EQ(InstanceSocketFolder(), folder);
    struct stat st {};
    ASSERT_EQ(::stat(CpToUtf8(folder).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    EXPECT_EQ(st.st_uid, ::geteuid());
    EXPECT_EQ(InstanceSocketPath("TFormTale"), folder + "TFormTale-" + std::to_string(::geteuid()));
}

// A client that sends ahead without waiting must not get a record handled inside the nested
// event loop of the one before (a modal question during "open").
TEST(InstanceChannel, RecordsAreHandledOneAtATimeInOrder) {
    QObject window;
    TRecords got;
    int depth = 0, deepest = 0;
    SetUserMessageHandler(&window, [&](WPARAM w, LPARAM l) {
        deepest = std::max(deepest, ++depth);
        got.emplace_back(w, l);
        if (got.size() == 1) {
            QEventLoop modal;
            QTimer::singleShot(150, &modal, &QEventLoop::quit);
            modal.exec();
        }
        --depth;
    });
    TInstanceServer server("TOrder", &window);
    ASSERT_TRUE(server.Listen());
    int acks = -1;
    WithClient([&] {
        QLocalSocket s;
        s.connectToServer(CpToQ(server.SocketPath()));
        if (!s.waitForConnected(5000)) return;
        s.write(Record(201, 0) + Record(202, 0x141) + Record(204, -7));
        s.waitForBytesWritten(5000);
        QByteArray answers;
        while (answers.size() < 3 && s.waitForReadyRead(5000))
            answers += s.readAll();
        acks = int(answers.size());
    });
    EXPECT_EQ(acks, 3);
    EXPECT_EQ(deepest, 1);
    EXPECT_EQ(got, (TRecords{{201, 0}, {202, 0x141}, {204, -7}}));
}

// Senders that begin at once are served one after the other: each one's clear, characters
// and open reach the window whole, and each sender waits only for its own.
TEST(InstanceChannel, SimultaneousSendersAreServedOneWholeSequenceAtATime) {
    QObject window;
    std::string name;
    std::vector<std::string> opened;
    SetUserMessageHandler(&window, [&](WPARAM w, LPARAM l) {
        if (w == 201) name.clear();
        if (w == 202) name += char(l & 0xFF);
        if (w == 204) opened.push_back(name);
    });
    TInstanceServer server("TAtOnce", &window);
    ASSERT_TRUE(server.Listen());
    // Ten, as when a file manager opens ten tales together.
    std::vector<std::string> names;
    for (char c = 'a'; c < 'a' + 10; ++c)
        names.push_back(std::string(150, c));
    std::atomic<int> handed{0}, connected{0};
    WithClient([&] {
        std::vector<std::thread> senders;
        for (const std::string& n : names)
            senders.emplace_back([&, n] {
                TInstanceWindow w = FindWindowByClass("TAtOnce", 5000);
                // All connected before any sends, so that all send at once.
                ++connected;
                while (connected < int(names.size()))
                    std::this_thread::yield();
                if (w && SendTaleNameToInstance(w, n)) ++handed;
            });
        for (std::thread& t : senders)
            t.join();
    });
    EXPECT_EQ(handed, 10);
    std::sort(opened.begin(), opened.end());
    EXPECT_EQ(opened, names);
}

// A sender whose turn has not come and that gives up has none of its commands carried out;
// one that holds the turn without a word while another waits is let go.
TEST(InstanceChannel, AGoneWaitingSenderIsDroppedAndASilentHolderLetGo) {
    QObject window;
    TRecords got;
    SetUserMessageHandler(&window, [&](WPARAM w, LPARAM l) { got.emplace_back(w, l); });
    TInstanceServer server("TTurns", &window);
    ASSERT_TRUE(server.Listen());
    const QString path = CpToQ(server.SocketPath());
    QLocalSocket holder, quitter;
    holder.connectToServer(path);
    ASSERT_TRUE(holder.waitForConnected(5000));
    holder.write(Record(201, 1));
    ServeUntil([&] { return got.size() == 1; });
    quitter.connectToServer(path);
    ASSERT_TRUE(quitter.waitForConnected(5000));
    quitter.write(Record(201, 2) + Record(204, 2));
    ASSERT_TRUE(quitter.waitForBytesWritten(5000));
    quitter.abort();

    bool sent = false;
    WithClient([&] {
        TInstanceWindow w = FindWindowByClass("TTurns", 5000);
        sent = w && w.SendMessage(204, 3);
    });
    EXPECT_TRUE(sent);
    EXPECT_EQ(got, (TRecords{{201, 1}, {204, 3}}));
    // The holder that said nothing more was let go for the one that waited.
    ServeUntil([&] { return holder.state() != QLocalSocket::ConnectedState; });
    EXPECT_NE(holder.state(), QLocalSocket::ConnectedState);
}

// A sender gives a window that does not answer up once its deadline has passed, although the
// window's process still runs.
TEST(InstanceChannel, ADeadlineEndsTheWaitForAWindowThatDoesNotAnswer) {
    QLocalServer hung;
    const QString path = CpToQ(InstanceSocketPath("TSilent"));
    QLocalServer::removeServer(path);
    ASSERT_TRUE(hung.listen(path));
    std::atomic<bool> finished{false};
    bool answered = true, held = true;
    std::thread client([&] {
        TInstanceWindow w = FindWindowByClass("TSilent", 5000);
        w.SetDeadline(QDeadlineTimer(300));
        answered = w && w.SendMessage(201, 0);
        held = bool(w);
        finished = true;
    });
    ServeUntil([&] { return finished.load(); });
    const bool endedByItself = finished;
    while (QLocalSocket* c = hung.nextPendingConnection())
        c->abort();
    client.join();
    EXPECT_TRUE(endedByItself);
    EXPECT_FALSE(answered);
    EXPECT_FALSE(held);
}

TEST(InstanceChannel, LiveNameIsNotTakenOver) {
    QObject a, b;
    int toA = 0, toB = 0;
    SetUserMessageHandler(&a, [&](WPARAM, LPARAM) { ++toA; });
    SetUserMessageHandler(&b, [&](WPARAM, LPARAM) { ++toB; });
    TInstanceServer first("TTwice", &a);
    ASSERT_TRUE(first.Listen());
    TInstanceServer second("TTwice", &b);
    EXPECT_FALSE(second.Listen());
    EXPECT_TRUE(first.IsListening());
    bool sent = false;
    WithClient([&] {
        TInstanceWindow w = FindWindowByClass("TTwice", 5000);
        sent = w && w.SendMessage(207, 0);
    });
    EXPECT_TRUE(sent);
    EXPECT_EQ(toA, 1);
    EXPECT_EQ(toB, 0);
}

// A window busy far longer than the sender's look-out interval is waited for; one that goes
// away without answering is given up.
TEST(InstanceChannel, BusyWindowIsWaitedForAndAGoneOneGivenUp) {
    QObject window;
    int handled = 0;
    SetUserMessageHandler(&window, [&](WPARAM, LPARAM) {
        QEventLoop busy;
        QTimer::singleShot(1000, &busy, &QEventLoop::quit);
        busy.exec();
        ++handled;
    });
    TInstanceServer server("TBusy", &window);
    ASSERT_TRUE(server.Listen());
    bool sent = false;
    WithClient([&] {
        TInstanceWindow w = FindWindowByClass("TBusy", 100);
        sent = w && w.SendMessage(201, 0);
    });
    EXPECT_TRUE(sent);
    EXPECT_EQ(handled, 1);

    QLocalServer hung;
    const QString path = CpToQ(InstanceSocketPath("THung"));
    QLocalServer::removeServer(path);
    ASSERT_TRUE(hung.listen(path));
    std::atomic<bool> finished{false};
    bool answered = true, held = true;
    std::thread client([&] {
        TInstanceWindow w = FindWindowByClass("THung", 100);
        answered = w && w.SendMessage(201, 0);
        held = bool(w);
        finished = true;
    });
    QElapsedTimer t;
    t.start();
    ServeUntil([&] { return t.elapsed() > 600; });
    EXPECT_FALSE(finished);
    while (QLocalSocket* c = hung.nextPendingConnection())
        c->abort();
    ServeUntil([&] { return finished.load(); });
    client.join();
    EXPECT_FALSE(answered);
    EXPECT_FALSE(held);
}

TEST(InstanceChannel, NoSocketNoWindow) {
    EXPECT_FALSE(FindWindowByClass("TNobody", 1000));
    // Something that is not a socket under the name is no window either.
    WriteFileBytes(CpToUtf8(InstanceSocketPath("TPlainFile")), "x");
    EXPECT_FALSE(FindWindowByClass("TPlainFile", 1000));
}
