// Window commands to the own windows, and the channel to a running main window.
#include "WindowMessages.h"

#include "CodePage.h"

#include <QCoreApplication>
#include <QDir>
#include <QGuiApplication>
#include <QElapsedTimer>
#include <QLocalServer>
#include <QLocalSocket>
#include <QTimer>
#include <QWidget>

#include <algorithm>
#include <vector>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>
#include <xcb/xcb.h>

// ---- Own windows ----------------------------------------------------------------------------

TUserMessageEvent::TUserMessageEvent(WPARAM wParam, LPARAM lParam)
    : QEvent(EventType()), WParam(wParam), LParam(lParam) {}

QEvent::Type TUserMessageEvent::EventType() {
    static const QEvent::Type type = static_cast<QEvent::Type>(QEvent::registerEventType());
    return type;
}

void PostMessage(QObject* receiver, WPARAM wParam, LPARAM lParam) {
    if (receiver) QCoreApplication::postEvent(receiver, new TUserMessageEvent(wParam, lParam));
}

void SendMessage(QObject* receiver, WPARAM wParam, LPARAM lParam) {
    if (!receiver) return;
    TUserMessageEvent event(wParam, lParam);
    QCoreApplication::sendEvent(receiver, &event);
}

namespace {

const char* const FilterName = "vimbra-user-message-filter";

class TUserMessageFilter : public QObject {
  public:
    TUserMessageFilter(QObject* target, TUserMessageHandler handler)
        : QObject(target), FHandler(std::move(handler)) {
        setObjectName(FilterName);
        target->installEventFilter(this);
    }
    void SetHandler(TUserMessageHandler handler) { FHandler = std::move(handler); }

  protected:
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() != TUserMessageEvent::EventType()) return false;
        const auto* m = static_cast<TUserMessageEvent*>(event);
        // A copy, because the handler may replace itself or close the window.
        TUserMessageHandler handler = FHandler;
        if (handler) handler(m->WParam, m->LParam);
        return true;
    }

  private:
    TUserMessageHandler FHandler;
};

} // namespace

void SetUserMessageHandler(QObject* target, TUserMessageHandler handler) {
    if (!target) return;
    for (QObject* child : target->children())
        if (child->objectName() == FilterName)
            if (auto* f = dynamic_cast<TUserMessageFilter*>(child)) {
                f->SetHandler(std::move(handler));
                return;
            }
    new TUserMessageFilter(target, std::move(handler));
}

bool WindowManagerRunning() {
    auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    xcb_connection_t* c = x11 ? x11->connection() : nullptr;
    if (!c) return true;
    const xcb_screen_t* root = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
    if (!root) return true;
    // A window manager of today names its check window on the root window.
    static const char name[] = "_NET_SUPPORTING_WM_CHECK";
    xcb_intern_atom_reply_t* atom =
        xcb_intern_atom_reply(c, xcb_intern_atom(c, 1, sizeof name - 1, name), nullptr);
    if (!atom) return true;
    const xcb_atom_t check = atom->atom;
    std::free(atom);
    if (check == XCB_ATOM_NONE) return false;
    xcb_get_property_reply_t* value = xcb_get_property_reply(
        c, xcb_get_property(c, 0, root->root, check, XCB_ATOM_WINDOW, 0, 1), nullptr);
    const bool set = value && xcb_get_property_value_length(value) >= 4;
    std::free(value);
    return set;
}

uintptr_t ShownWindowOfProcess(int64_t pid) {
    auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    xcb_connection_t* c = x11 ? x11->connection() : nullptr;
    if (!c || pid <= 0) return 0;
    const xcb_screen_t* root = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
    if (!root) return 0;
    const auto atom = [c](const char* name) {
        xcb_intern_atom_reply_t* r = xcb_intern_atom_reply(
            c, xcb_intern_atom(c, 0, uint16_t(std::strlen(name)), name), nullptr);
        const xcb_atom_t a = r ? r->atom : xcb_atom_t(XCB_ATOM_NONE);
        std::free(r);
        return a;
    };
    const xcb_atom_t pidAtom = atom("_NET_WM_PID"), clients = atom("_NET_CLIENT_LIST");
    // The windows a window manager manages, else the top-level windows themselves.
    std::vector<xcb_window_t> windows;
    if (xcb_get_property_reply_t* list = xcb_get_property_reply(
            c, xcb_get_property(c, 0, root->root, clients, XCB_ATOM_WINDOW, 0, 4096), nullptr)) {
        const auto* w = static_cast<const xcb_window_t*>(xcb_get_property_value(list));
        windows.assign(w, w + xcb_get_property_value_length(list) / 4);
        std::free(list);
    }
    if (windows.empty())
        if (xcb_query_tree_reply_t* tree =
                xcb_query_tree_reply(c, xcb_query_tree(c, root->root), nullptr)) {
            const xcb_window_t* w = xcb_query_tree_children(tree);
            windows.assign(w, w + xcb_query_tree_children_length(tree));
            std::free(tree);
        }
    uintptr_t found = 0;
    int64_t largest = 0;
    for (const xcb_window_t w : windows) {
        xcb_get_property_reply_t* p = xcb_get_property_reply(
            c, xcb_get_property(c, 0, w, pidAtom, XCB_ATOM_CARDINAL, 0, 1), nullptr);
        const bool ours = p && xcb_get_property_value_length(p) >= 4 &&
                          *static_cast<const uint32_t*>(xcb_get_property_value(p)) == uint32_t(pid);
        std::free(p);
        if (!ours) continue;
        xcb_get_window_attributes_reply_t* a =
            xcb_get_window_attributes_reply(c, xcb_get_window_attributes(c, w), nullptr);
        const bool viewable = a && a->map_state == XCB_MAP_STATE_VIEWABLE;
        std::free(a);
        xcb_get_geometry_reply_t* g = xcb_get_geometry_reply(c, xcb_get_geometry(c, w), nullptr);
        const int64_t area = g ? int64_t(g->width) * g->height : 0;
        std::free(g);
        if (viewable && area > largest) {
            largest = area;
            found = w;
        }
    }
    return found;
}

// ---- Between processes ----------------------------------------------------------------------

namespace {

// What the receiver answers to each record it has handled.
constexpr char AckByte = 0x06;
constexpr int RecordSize = 8;
// A live instance answers a connection at once; only a hung one makes this wait.
constexpr int ProbeTimeoutMs = 1000;

bool OwnFolder(const std::string& diskPath) {
    struct stat st {};
    return ::lstat(diskPath.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid();
}

// Whether the process at the other end runs as this user; Pid is that process (0 when the
// system does not say).
bool SameUserPeer(qintptr fd, pid_t* pid = nullptr) {
    ucred cred{};
    socklen_t len = sizeof cred;
    if (fd < 0 || ::getsockopt(int(fd), SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 ||
        cred.uid != ::geteuid())
        return false;
    if (pid) *pid = cred.pid > 0 ? cred.pid : 0;
    return true;
}

// Whether the process still runs; one that has ended but is not yet reaped does not.
bool ProcessRunning(int64_t pid) {
    std::FILE* f = std::fopen(("/proc/" + std::to_string(pid) + "/stat").c_str(), "r");
    if (!f) return false;
    char buf[512] = {};
    const size_t n = std::fread(buf, 1, sizeof buf - 1, f);
    std::fclose(f);
    // "pid (name) state ...": the name may hold blanks and parentheses, the state follows the
    // last ")".
    const char* close = std::strrchr(buf, ')');
    if (n == 0 || !close || close[1] != ' ') return false;
    return close[2] != 'Z' && close[2] != 'X';
}

void PutLE32(unsigned char* p, uint32_t v) {
    for (int i = 0; i < 4; ++i)
        p[i] = static_cast<unsigned char>(v >> (8 * i));
}

uint32_t GetLE32(const char* p) {
    uint32_t v = 0;
    for (int i = 0; i < 4; ++i)
        v |= uint32_t(static_cast<unsigned char>(p[i])) << (8 * i);
    return v;
}

} // namespace

std::string InstanceSocketFolder() {
    const std::string uid = std::to_string(::geteuid());
    std::string base;
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (runtime && runtime[0] == '/' && OwnFolder(runtime))
        base = runtime;
    else
        base = QDir::tempPath().toStdString();
    while (base.size() > 1 && base.back() == '/')
        base.pop_back();
    const std::string folder = base + "/vimbra-" + uid;
    ::mkdir(folder.c_str(), 0700);
    // Another user's folder (or a link) in a shared temporary folder is not ours to use.
    if (!OwnFolder(folder)) return std::string();
    struct stat st {};
    if (::stat(folder.c_str(), &st) != 0) return std::string();
    if ((st.st_mode & 077) != 0 && ::chmod(folder.c_str(), 0700) != 0) return std::string();
    return Utf8ToCp(folder) + "/";
}

std::string InstanceSocketPath(const std::string& className) {
    const std::string folder = InstanceSocketFolder();
    if (folder.empty() || className.empty()) return std::string();
    return folder + className + "-" + std::to_string(::geteuid());
}

TInstanceLock::TInstanceLock(const std::string& className, int timeoutMs) {
    const std::string folder = InstanceSocketFolder();
    if (folder.empty() || className.empty()) return;
    const std::string path = CpToUtf8(folder + className + "-" + std::to_string(::geteuid())) +
                             ".lock";
    FFd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (FFd < 0) return;
    QElapsedTimer waited;
    waited.start();
    for (;;) {
        if (::flock(FFd, LOCK_EX | LOCK_NB) == 0) return;
        if ((errno != EWOULDBLOCK && errno != EINTR) || waited.elapsed() > timeoutMs) break;
        ::usleep(2000);
    }
    ::close(FFd);
    FFd = -1;
}

TInstanceLock::~TInstanceLock() {
    Release();
}

void TInstanceLock::Release() {
    if (FFd < 0) return;
    // Closing the file gives the lock up.
    ::close(FFd);
    FFd = -1;
}

TInstanceServer::TInstanceServer(const std::string& className, QObject* window, QObject* parent)
    : QObject(parent), FClassName(className), FWindow(window), FWaiting(window == nullptr),
      FServer(new QLocalServer(this)) {
    connect(FServer, &QLocalServer::newConnection, this, &TInstanceServer::NewConnection);
}

void TInstanceServer::SetTurnLimit(int ms) {
    FTurnLimitMs = std::max(ms, 1);
}

int64_t TInstanceServer::HeldBytes() const {
    int64_t held = 0;
    for (const auto& [socket, c] : FConnections)
        held += c.Pending.size() + socket->bytesAvailable() + int64_t(c.Name.size()) * RecordSize;
    return held;
}

bool TInstanceServer::HandOverUnderWay() const {
    for (const auto& [socket, c] : FConnections)
        if (!c.Name.empty() && !c.Closed) return true;
    return false;
}

void TInstanceServer::SetWindow(QObject* window) {
    FWindow = window;
    FWaiting = false;
    // Senders that came while there was no window yet.
    NewConnection();
}

TInstanceServer::~TInstanceServer() {
    // The sockets outlive this object's members; their last signals must not reach it.
    for (auto& [socket, c] : FConnections)
        socket->disconnect(this);
    // Closing removes the socket file, so later starters find no instance.
    FServer->close();
}

bool TInstanceServer::IsListening() const {
    return FServer->isListening();
}

bool TInstanceServer::Listen() {
    if (FServer->isListening()) return true;
    FPath = InstanceSocketPath(FClassName);
    if (FPath.empty()) return false;
    const QString name = CpToQ(FPath);
    // No socket options: with them Qt binds elsewhere and renames over an existing socket,
    // which would take the name from a live instance. The folder alone keeps others out.
    FServer->setSocketOptions(QLocalServer::NoOptions);
    if (FServer->listen(name)) return true;
    if (FServer->serverError() != QAbstractSocket::AddressInUseError) return false;
    {
        QLocalSocket probe;
        probe.connectToServer(name);
        if (probe.waitForConnected(ProbeTimeoutMs)) {
            probe.abort();
            return false;
        }
    }
    // Nobody answers: the socket of a crashed instance.
    if (!QLocalServer::removeServer(name)) return false;
    return FServer->listen(name);
}

void TInstanceServer::NewConnection() {
    // A connection waits in the server's queue until there is a window to deliver to.
    if (FWaiting) return;
    while (QLocalSocket* socket = FServer->nextPendingConnection()) {
        if (!SameUserPeer(socket->socketDescriptor())) {
            socket->abort();
            socket->deleteLater();
            continue;
        }
        if (int(FConnections.size()) >= MaxInstanceConnections) LetTheSilentestGo();
        // What a sender sends ahead stays in the system's buffers, not in this process.
        socket->setReadBufferSize(MaxInstanceHeldBytes);
        TConnection& c = FConnections[socket];
        c.Socket = socket;
        c.LastHeard = ++FHeard;
        // Owned by the socket, so that it goes with it.
        c.Limit = new QTimer(socket);
        c.Limit->setSingleShot(true);
        connect(c.Limit, &QTimer::timeout, this, [this, socket] { LetGo(socket); });
        c.Limit->start(FTurnLimitMs);
        connect(socket, &QLocalSocket::readyRead, this, [this, socket] { ReadRecords(socket); });
        connect(socket, &QLocalSocket::disconnected, this, [this, socket] { Drop(socket); });
        ReadRecords(socket);
    }
}

void TInstanceServer::ReadRecords(QLocalSocket* socket) {
    auto it = FConnections.find(socket);
    // A record handled in a nested event loop (a modal dialog) must not be overtaken by the
    // next one of the same sender; the outer call reads on when it returns.
    if (it == FConnections.end() || it->second.Busy) return;
    TConnection& c = it->second;
    // Reading can report the peer's end at once; the connection is dropped only below.
    c.Busy = true;
    QPointer<TInstanceServer> self(this);
    for (;;) {
        if (c.Pending.size() < RecordSize && socket->bytesAvailable() > 0)
            c.Pending += socket->read(RecordSize - c.Pending.size());
        // What a sender that has gone left unanswered is not carried out.
        if (c.Closed || c.Pending.size() < RecordSize) break;
        const WPARAM wParam = GetLE32(c.Pending.constData());
        const LPARAM lParam = static_cast<LPARAM>(GetLE32(c.Pending.constData() + 4));
        c.Pending.clear();
        c.LastHeard = ++FHeard;
        if (wParam == InstanceClearName) c.NameLength = 0;
        if (wParam == InstanceAppendChar) ++c.NameLength;
        // A connection past its bounds carries nothing more out; the sender learns so from the
        // closed connection.
        if (++c.Records > MaxInstanceTurnRecords || c.NameLength > MaxInstanceNameLength) {
            c.Closed = true;
            socket->abort();
            break;
        }
        if (wParam == InstanceClearName || wParam == InstanceAppendChar) {
            // Held, and delivered with what follows them, so that the name arrives whole.
            c.Name.emplace_back(wParam, lParam);
        } else {
            // Taken out first: a record handled in a nested event loop may end the connection.
            std::vector<std::pair<WPARAM, LPARAM>> name;
            name.swap(c.Name);
            for (const auto& [w, l] : name) {
                Deliver(w, l);
                if (!self) return;
            }
            Deliver(wParam, lParam);
            if (!self) return;
        }
        if (!c.Closed) {
            socket->write(&AckByte, 1);
            socket->flush();
        }
    }
    c.Busy = false;
    if (c.Closed) Drop(socket);
}

void TInstanceServer::Drop(QLocalSocket* socket) {
    auto it = FConnections.find(socket);
    if (it == FConnections.end()) return;
    if (it->second.Busy) {
        it->second.Closed = true;
        return;
    }
    FConnections.erase(it);
    socket->disconnect(this);
    socket->deleteLater();
}

void TInstanceServer::LetGo(QLocalSocket* socket) {
    auto it = FConnections.find(socket);
    if (it == FConnections.end()) return;
    // The sender learns from the closed connection that it was let go; a record being
    // handled now is finished, and nothing after it is read.
    it->second.Limit->stop();
    socket->disconnect(this);
    socket->abort();
    if (it->second.Busy) {
        it->second.Closed = true;
        return;
    }
    Drop(socket);
}

void TInstanceServer::LetTheSilentestGo() {
    QLocalSocket* silentest = nullptr;
    uint64_t since = 0;
    for (const auto& [socket, c] : FConnections)
        if (!c.Busy && !c.Closed && (!silentest || c.LastHeard < since)) {
            silentest = socket;
            since = c.LastHeard;
        }
    if (silentest) LetGo(silentest);
}

void TInstanceServer::Deliver(WPARAM wParam, LPARAM lParam) {
    if (wParam != InstanceForegroundRequest) {
        SendMessage(FWindow, wParam, lParam);
        return;
    }
    if (FWindow && FWindow->isWidgetType()) {
        QWidget* w = static_cast<QWidget*>(FWindow.data())->window();
        if (w->isVisible()) {
            if (w->isMinimized())
                w->setWindowState((w->windowState() & ~Qt::WindowMinimized) | Qt::WindowActive);
            w->raise();
            w->activateWindow();
        }
    }
    emit ForegroundRequested();
}

TInstanceWindow::TInstanceWindow() = default;
TInstanceWindow::TInstanceWindow(std::unique_ptr<QLocalSocket> socket, int pollMs, int64_t peerPid)
    : FSocket(std::move(socket)), FPollMs(std::max(pollMs, 1)), FPeerPid(peerPid) {}
TInstanceWindow::TInstanceWindow(TInstanceWindow&&) noexcept = default;
TInstanceWindow& TInstanceWindow::operator=(TInstanceWindow&&) noexcept = default;
TInstanceWindow::~TInstanceWindow() {
    Close();
}

void TInstanceWindow::Close() {
    if (!FSocket) return;
    FSocket->abort();
    FSocket.reset();
}

bool TInstanceWindow::PeerAlive() const {
    if (!FSocket || FSocket->state() != QLocalSocket::ConnectedState) return false;
    return FPeerPid <= 0 || ProcessRunning(FPeerPid);
}

bool TInstanceWindow::MayWaitOn() const {
    return !FDeadline.hasExpired() && PeerAlive();
}

int TInstanceWindow::WaitStepMs() const {
    if (FDeadline.isForever()) return FPollMs;
    return int(std::clamp<int64_t>(FDeadline.remainingTime(), 0, FPollMs));
}

bool TInstanceWindow::SendMessage(WPARAM wParam, LPARAM lParam) {
    if (!FSocket) return false;
    unsigned char record[RecordSize];
    PutLE32(record, wParam);
    PutLE32(record + 4, static_cast<uint32_t>(lParam));
    // A busy window is waited for until its process has gone (the socket closes with it, or
    // the process can no longer be found), or until the deadline the caller set.
    bool ok = !FDeadline.hasExpired() &&
              FSocket->write(reinterpret_cast<const char*>(record), RecordSize) == RecordSize;
    while (ok && FSocket->bytesToWrite() > 0)
        ok = FSocket->waitForBytesWritten(WaitStepMs()) || MayWaitOn();
    while (ok && FSocket->bytesAvailable() < 1)
        ok = FSocket->waitForReadyRead(WaitStepMs()) || MayWaitOn();
    char ack = 0;
    ok = ok && FSocket->read(&ack, 1) == 1 && ack == AckByte;
    // After a wrong or missing answer later commands would arrive out of step, so the handle is
    // given up.
    if (!ok) Close();
    return ok;
}

bool TInstanceWindow::SetForegroundWindow() {
    return SendMessage(InstanceForegroundRequest, 0);
}

TInstanceWindow FindWindowByClass(const std::string& className, int pollMs) {
    const std::string path = InstanceSocketPath(className);
    if (path.empty()) return {};
    struct stat st {};
    if (::lstat(CpToUtf8(path).c_str(), &st) != 0 || !S_ISSOCK(st.st_mode)) return {};
    auto socket = std::make_unique<QLocalSocket>();
    socket->connectToServer(CpToQ(path));
    if (!socket->waitForConnected(pollMs)) return {};
    pid_t peer = 0;
    if (!SameUserPeer(socket->socketDescriptor(), &peer)) return {};
    return TInstanceWindow(std::move(socket), pollMs, peer);
}
