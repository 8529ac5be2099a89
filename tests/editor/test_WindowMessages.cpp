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
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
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

// Senders that connect and say nothing, however many, and one that sends the start of a
// hand-over and falls silent keep nobody waiting: a sender that comes after them is answered at
// once. The silent one's half name never reaches the window, and one more connection than the
// server serves lets the one silent longest go.
TEST(InstanceChannel, SilentSendersKeepNobodyWaiting) {
    QObject window;
    TRecords got;
    SetUserMessageHandler(&window, [&](WPARAM w, LPARAM l) { got.emplace_back(w, l); });
    TInstanceServer server("TSilentOnes", &window);
    ASSERT_TRUE(server.Listen());
    const QString path = CpToQ(server.SocketPath());
    std::vector<std::unique_ptr<QLocalSocket>> silent;
    for (int i = 0; i < MaxInstanceConnections - 1; ++i) {
        silent.push_back(std::make_unique<QLocalSocket>());
        silent.back()->connectToServer(path);
        ASSERT_TRUE(silent.back()->waitForConnected(5000));
    }
    // The one that began a hand-over: its clear and a character are answered, then it is silent.
    QLocalSocket halfway;
    halfway.connectToServer(path);
    ASSERT_TRUE(halfway.waitForConnected(5000));
    halfway.write(Record(201, 1) + Record(202, 'x'));
    ServeUntil([&] { return halfway.bytesAvailable() >= 2 || halfway.waitForReadyRead(0); });
    ServeUntil([&] { return server.Connections() == MaxInstanceConnections; });
    ASSERT_EQ(server.Connections(), MaxInstanceConnections);

    bool sent = false;
    int64_t answeredMs = -1;
    WithClient([&] {
        QElapsedTimer t;
        t.start();
        TInstanceWindow w = FindWindowByClass("TSilentOnes", 5000);
        sent = w && SendTaleNameToInstance(w, "tale");
        answeredMs = t.elapsed();
    });
    std::printf("answered after %lld ms beside %d silent connections\n", (long long)answeredMs,
                MaxInstanceConnections);
    EXPECT_TRUE(sent);
    EXPECT_LT(answeredMs, 1000);
    EXPECT_EQ(got, (TRecords{{201, 0}, {202, 't'}, {202, 'a'}, {202, 'l'}, {202, 'e'}, {204, 0}}));
    // The first of the silent ones was let go for the one that came last.
    ServeUntil([&] { return silent.front()->state() != QLocalSocket::ConnectedState; });
    EXPECT_NE(silent.front()->state(), QLocalSocket::ConnectedState);
    EXPECT_EQ(halfway.state(), QLocalSocket::ConnectedState);
    // Its half name goes with it.
    halfway.abort();
    ServeUntil([&] { return server.Connections() < MaxInstanceConnections - 1; });
    EXPECT_EQ(got.size(), 6u);
}

// A sender that sends ahead is held to a bound however much it sends: at most its bound of
// records is carried out, then its connection is closed.
TEST(InstanceChannel, ASenderSendingAheadIsHeldToABound) {
    QObject window;
    int ignored = 0;
    SetUserMessageHandler(&window, [&](WPARAM w, LPARAM) { ignored += w == 0x1FA; });
    TInstanceServer server("TFlood", &window);
    ASSERT_TRUE(server.Listen());
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    ASSERT_GE(fd, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    const std::string path = CpToUtf8(server.SocketPath());
    std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
    ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    // Records the window ignores, sent until the system takes no more for a second, the
    // answers never read.
    QByteArray chunk;
    for (int i = 0; i < 1024; ++i)
        chunk += Record(0x1FA, i);
    int64_t sent = 0, held = 0;
    QElapsedTimer stuck;
    stuck.start();
    while (stuck.elapsed() < 1000 && sent < (int64_t(64) << 20)) {
        const ssize_t n = ::send(fd, chunk.constData(), size_t(chunk.size()), MSG_NOSIGNAL);
        if (n > 0) {
            sent += n;
            stuck.restart();
        }
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        held = std::max(held, server.HeldBytes());
    }
    std::printf("sent ahead %lld bytes, held at most %lld\n", (long long)sent, (long long)held);
    EXPECT_LE(held, MaxInstanceHeldBytes + 8);
    EXPECT_GE(sent, int64_t(MaxInstanceTurnRecords) * 8);
    ServeUntil([&] {
        for (;;) {
            char acks[4096];
            const ssize_t n = ::recv(fd, acks, sizeof acks, MSG_DONTWAIT);
            if (n > 0) continue;
            return n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK);
        }
    });
    ::close(fd);
    EXPECT_EQ(ignored, MaxInstanceTurnRecords);
}

// A sender that keeps sending a byte now and then, never a whole hand-over, is let go at the
// turn's limit, counted from its coming, and another is served meanwhile at once.
TEST(InstanceChannel, ADawdlingSenderIsLetGoAtTheLimit) {
    QObject window;
    TRecords got;
    // What it drips makes records of no command now and then; those are not counted.
    SetUserMessageHandler(&window, [&](WPARAM w, LPARAM l) {
        if (w == 201 || w == 204) got.emplace_back(w, l);
    });
    TInstanceServer server("TDawdle", &window);
    server.SetTurnLimit(1500);
    ASSERT_TRUE(server.Listen());
    QLocalSocket dawdler;
    QElapsedTimer turn;
    turn.start();
    dawdler.connectToServer(CpToQ(server.SocketPath()));
    ASSERT_TRUE(dawdler.waitForConnected(5000));
    dawdler.write(Record(201, 1));
    QTimer drip;
    QObject::connect(&drip, &QTimer::timeout, [&] {
        if (dawdler.state() == QLocalSocket::ConnectedState) dawdler.write("\xCA", 1);
    });
    drip.start(100);
    int64_t letGoAfterMs = -1;
    QObject::connect(&dawdler, &QLocalSocket::disconnected, [&] { letGoAfterMs = turn.elapsed(); });
    bool sent = false;
    int64_t answeredMs = -1;
    WithClient([&] {
        TInstanceWindow w = FindWindowByClass("TDawdle", 5000);
        sent = w && w.SendMessage(204, 9);
        answeredMs = turn.elapsed();
    });
    ServeUntil([&] { return letGoAfterMs >= 0; });
    drip.stop();
    std::printf("answered after %lld ms, the dawdler let go after %lld ms\n", (long long)answeredMs,
                (long long)letGoAfterMs);
    EXPECT_TRUE(sent);
    EXPECT_LT(answeredMs, 1400);
    EXPECT_GE(letGoAfterMs, 1400);
    EXPECT_LT(letGoAfterMs, 1500 + 10000);
    // The one that came later was served first; the dawdler's clear, if at all, only with the
    // next record it made whole.
    ASSERT_FALSE(got.empty());
    EXPECT_EQ(got.front(), (std::pair<WPARAM, LPARAM>{204, 9}));
    EXPECT_LE(got.size(), 2u);
}

// A name is as long as a path may be here: the longest is opened, one character more ends the
// turn before its open, and the sender learns so from the closed connection.
TEST(InstanceChannel, AHandedOverNameIsBoundedToAPath) {
    for (const int length : {MaxInstanceNameLength, MaxInstanceNameLength + 1}) {
        SCOPED_TRACE(length);
        QObject window;
        int appended = 0, opened = 0;
        SetUserMessageHandler(&window, [&](WPARAM w, LPARAM) {
            appended += w == 202;
            opened += w == 204;
        });
        TInstanceServer server("TLongName", &window);
        ASSERT_TRUE(server.Listen());
        int acks = 0;
        bool closed = false;
        WithClient([&] {
            QLocalSocket s;
            s.connectToServer(CpToQ(server.SocketPath()));
            if (!s.waitForConnected(5000)) return;
            QByteArray records = Record(201, 0);
            for (int i = 0; i < length; ++i)
                records += Record(202, 'a');
            records += Record(204, 0);
            s.write(records);
            while (acks < length + 2 && s.state() == QLocalSocket::ConnectedState) {
                s.waitForReadyRead(1000);
                acks += int(s.readAll().size());
            }
            acks += int(s.readAll().size());
            closed = s.state() != QLocalSocket::ConnectedState;
        });
        const bool fits = length <= MaxInstanceNameLength;
        EXPECT_EQ(opened, fits ? 1 : 0);
        // A name refused reaches the window not even in part.
        EXPECT_EQ(appended, fits ? length : 0);
        // Refused: the open is never answered (the answers before it may be lost with the
        // closed connection).
        if (fits)
            EXPECT_EQ(acks, length + 2);
        else
            EXPECT_LE(acks, MaxInstanceNameLength + 1);
        EXPECT_EQ(closed, !fits);
    }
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
        sent = w && w.SendMessage(204, 0);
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
