// Window commands (WM_USER) posted or sent to the program's own windows, and the channel
// through which another process of the same user finds a running main window of a class and
// sends it commands, each one waiting for the receiver's acknowledgement.
#pragma once

#include <QDeadlineTimer>
#include <QEvent>
#include <QObject>
#include <QPointer>

#include <climits>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <string>

class QLocalServer;
class QLocalSocket;
class QTimer;

using WPARAM = uint32_t;
using LPARAM = int32_t;

// One window command on its way to a window.
class TUserMessageEvent : public QEvent {
  public:
    TUserMessageEvent(WPARAM wParam, LPARAM lParam);
    static QEvent::Type EventType();
    WPARAM WParam;
    LPARAM LParam;
};

// Queues the command for Receiver: it runs after the current event has finished. Commands to
// a receiver that is destroyed before they run are dropped.
void PostMessage(QObject* receiver, WPARAM wParam, LPARAM lParam);
// Handles the command at once; returns when Receiver's handler has finished.
void SendMessage(QObject* receiver, WPARAM wParam, LPARAM lParam);

using TUserMessageHandler = std::function<void(WPARAM wParam, LPARAM lParam)>;
// Makes Handler receive every window command posted or sent to Target (a form calls this in
// its constructor with its own WMUserCommand). Replaces an earlier handler of Target.
void SetUserMessageHandler(QObject* target, TUserMessageHandler handler);

// Whether a window manager looks after the windows (maximizes them when asked). False only on
// an X server where none runs; on other platforms the platform itself does it.
bool WindowManagerRunning();

// ---- Between processes ----------------------------------------------------------------------

// A record that asks the receiving window to come to the front; it is never delivered as a
// window command (no command uses the high bytes of wParam).
constexpr WPARAM InstanceForegroundRequest = 0xFFFFFFFFu;
// A sender waits for each acknowledgement as long as the window's process lives (a busy
// window, in a modal box or waiting for the web tool, answers when it is free), or until the
// deadline it was given; this is how often it looks whether that process is still there, and
// how long it waits for a connection.
constexpr int InstancePollMs = 1000;
// The commands of a hand-over, which the instance server counts to bound the name: the clear,
// one append per character, the open.
constexpr WPARAM InstanceClearName = 201;
constexpr WPARAM InstanceAppendChar = 202;
constexpr WPARAM InstanceOpenName = 204;
// The longest name a hand-over may bring: what a path may be here, without its closing zero.
constexpr int MaxInstanceNameLength = PATH_MAX - 1;
// A sender's turn ends this long after it began, whatever it still sends: a whole hand-over
// takes a fraction of it, and a sender that dawdles must not keep later starts out.
constexpr int InstanceTurnMs = 10000;
// The most records one turn may bring: a whole hand-over of the longest name, with room for a
// few commands besides.
constexpr int MaxInstanceTurnRecords = MaxInstanceNameLength + 64;
// The most bytes the server holds of one connection before it has handled them; a sender
// that sends ahead waits in the system's buffers beyond that.
constexpr int MaxInstanceHeldBytes = 4096;

// The folder of this user's instance sockets (mode 0700, owned by the user), created when
// needed; '' when no such folder can be had.
std::string InstanceSocketFolder();
// The socket a main window of ClassName listens on: the folder above + ClassName + "-" + uid;
// '' without a folder.
std::string InstanceSocketPath(const std::string& className);

// Held by a start from the moment it looks for a running main window of ClassName until its
// own server listens (or it knows it makes no window), so that of any number of simultaneous
// starts only one finds no window. Waits for a holder at most TimeoutMs, then goes on without
// the lock; a holder that ends releases it.
class TInstanceLock {
  public:
    explicit TInstanceLock(const std::string& className, int timeoutMs = 30000);
    ~TInstanceLock();
    TInstanceLock(const TInstanceLock&) = delete;
    TInstanceLock& operator=(const TInstanceLock&) = delete;
    bool Held() const { return FFd >= 0; }
    void Release();

  private:
    int FFd = -1;
};

// Makes a window of this process reachable by its class name from the user's other processes.
// Each record received is delivered to Window with SendMessage in the user-interface thread,
// then acknowledged. A server made before its window (Window nullptr) may listen already:
// senders are answered once SetWindow has given it the window.
// One sender is served at a time: the first connection with a whole record holds the turn
// until it closes, and the others' records wait, so that a sequence of commands (the clear,
// characters and open of a hand-over) arrives whole. A turn ends, and its connection is closed,
// once it has lasted the turn limit, brought more than MaxInstanceTurnRecords records or a
// name longer than MaxInstanceNameLength; a waiting sender that closes has none of its records
// delivered. Of each connection at most MaxInstanceHeldBytes are held at a time.
class TInstanceServer : public QObject {
    Q_OBJECT
  public:
    TInstanceServer(const std::string& className, QObject* window, QObject* parent = nullptr);
    ~TInstanceServer() override;
    void SetWindow(QObject* window);

    // Starts listening; a socket left behind by a crashed instance is replaced. False when a
    // live instance already holds the name or the socket cannot be made.
    bool Listen();
    bool IsListening() const;
    const std::string& SocketPath() const { return FPath; }
    // How long a turn may last (InstanceTurnMs unless set).
    void SetTurnLimit(int ms);
    // The bytes received from senders and not yet handled, over all connections.
    int64_t HeldBytes() const;

  signals:
    // A sender asked the window to come to the front (a widget window is raised already).
    void ForegroundRequested();

  private:
    struct TConnection {
        QLocalSocket* Socket = nullptr;
        QByteArray Pending;  // the start of a record not yet whole
        bool Busy = false;   // its records are being read and handled
        bool Closed = false; // the peer has gone while it was busy
        bool Queued = false; // waits for the turn
        int Records = 0;     // records delivered in its turn
        int NameLength = 0;  // characters appended since the last clear
    };
    void NewConnection();
    void ReadRecords(QLocalSocket* socket);
    void Serve(QLocalSocket* socket);
    void Drop(QLocalSocket* socket);
    void PassTurn();
    void TurnOver();
    void LetGo(QLocalSocket* socket);
    void Deliver(WPARAM wParam, LPARAM lParam);

    std::string FClassName;
    std::string FPath;
    QPointer<QObject> FWindow;
    bool FWaiting = false; // listening before the window exists
    QLocalServer* FServer = nullptr;
    std::map<QLocalSocket*, TConnection> FConnections;
    QLocalSocket* FTurn = nullptr;          // the sender being served
    std::deque<QLocalSocket*> FTurnWaiting; // senders with records, in their order
    QTimer* FTurnTimer = nullptr;           // ends the holder's turn
};

// A running main window of another process of this user, reached through its instance server.
// Empty when none was found; a window whose process has gone makes it empty.
class TInstanceWindow {
  public:
    TInstanceWindow();
    // PeerPid is the process holding the window's socket; 0 when it is not known.
    TInstanceWindow(std::unique_ptr<QLocalSocket> socket, int pollMs, int64_t peerPid);
    TInstanceWindow(TInstanceWindow&&) noexcept;
    TInstanceWindow& operator=(TInstanceWindow&&) noexcept;
    ~TInstanceWindow();

    explicit operator bool() const { return FSocket != nullptr; }
    // Sends one command and waits until the window has handled it, however long that takes
    // while its process lives and the deadline has not passed; false when the window is gone,
    // answers wrongly or not in time (the handle is then given up).
    bool SendMessage(WPARAM wParam, LPARAM lParam);
    // The moment by which every later command must have been answered; none at first.
    void SetDeadline(QDeadlineTimer deadline) { FDeadline = deadline; }
    // Asks the window to come to the front and become the active window.
    bool SetForegroundWindow();
    void Close();

  private:
    bool PeerAlive() const;
    // Whether to wait on after a look-out interval without an answer, and how long that
    // interval is.
    bool MayWaitOn() const;
    int WaitStepMs() const;

    std::unique_ptr<QLocalSocket> FSocket;
    int FPollMs = InstancePollMs;
    int64_t FPeerPid = 0;
    QDeadlineTimer FDeadline{QDeadlineTimer::Forever};
};

// The running main window of ClassName of this user; empty when none answers (no socket, or
// one left behind by a crashed instance).
TInstanceWindow FindWindowByClass(const std::string& className, int pollMs = InstancePollMs);
