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
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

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

// The largest top-level window that process Pid shows on this X display, as a native window
// id; 0 when it shows none or the display is not an X server.
uintptr_t ShownWindowOfProcess(int64_t pid);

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
// A sender's connection is let go this long after it came, whatever it still sends: a whole
// hand-over takes a fraction of it, and a sender that dawdles holds nothing but its own
// connection.
constexpr int InstanceTurnMs = 10000;
// The most records one connection may bring: a whole hand-over of the longest name, with room
// for a few commands besides.
constexpr int MaxInstanceTurnRecords = MaxInstanceNameLength + 64;
// The most bytes the server holds of one connection before it has read them into records; a
// sender that sends ahead waits in the system's buffers beyond that.
constexpr int MaxInstanceHeldBytes = 4096;
// The most connections served at once; one more lets the one silent longest go.
constexpr int MaxInstanceConnections = 32;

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
// Senders are served side by side, so that one that connects and says nothing, or dawdles,
// never keeps another waiting. A hand-over still reaches the window whole: the name records of
// a sender (the clear and the characters) are answered at once and held, and are delivered
// together with the sender's next other record (the open), one after the other, so that no
// other sender's records come between them. Name records of a sender that goes away before
// that are dropped, so a half name is never delivered. A connection is let go, and closed,
// once it has lasted the turn limit, brought more than MaxInstanceTurnRecords records or a
// name longer than MaxInstanceNameLength, or when it is the one silent longest of more than
// MaxInstanceConnections. Of each connection at most MaxInstanceHeldBytes are held unread.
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
    // How long a connection may last (InstanceTurnMs unless set).
    void SetTurnLimit(int ms);
    // The bytes received from senders and not yet delivered, over all connections.
    int64_t HeldBytes() const;
    // The connections open now.
    int Connections() const { return int(FConnections.size()); }
    // Whether a sender is in the middle of a hand-over: its name has begun and its open not
    // yet come. A window busy with work of its own serves it whole, as its sender waits for
    // the answer to each record.
    bool HandOverUnderWay() const;

  signals:
    // A sender asked the window to come to the front (a widget window is raised already).
    void ForegroundRequested();

  private:
    struct TConnection {
        QLocalSocket* Socket = nullptr;
        QByteArray Pending;  // the start of a record not yet whole
        bool Busy = false;   // its records are being read and handled
        bool Closed = false; // the peer has gone while it was busy
        int Records = 0;     // records received on it
        int NameLength = 0;  // characters appended since the last clear
        // Its name records not yet delivered, in their order.
        std::vector<std::pair<WPARAM, LPARAM>> Name;
        QTimer* Limit = nullptr; // lets it go at the turn limit
        uint64_t LastHeard = 0;  // the count of records and connections when it was last heard
    };
    void NewConnection();
    void ReadRecords(QLocalSocket* socket);
    void Drop(QLocalSocket* socket);
    void LetGo(QLocalSocket* socket);
    void LetTheSilentestGo();
    void Deliver(WPARAM wParam, LPARAM lParam);

    std::string FClassName;
    std::string FPath;
    QPointer<QObject> FWindow;
    bool FWaiting = false; // listening before the window exists
    QLocalServer* FServer = nullptr;
    std::map<QLocalSocket*, TConnection> FConnections;
    int FTurnLimitMs = InstanceTurnMs;
    uint64_t FHeard = 0;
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
    // The process holding the window's socket; 0 when it is not known. Kept after Close.
    int64_t PeerPid() const { return FPeerPid; }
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
