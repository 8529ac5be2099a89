// Stands in for a running main window in the hand-over tests. It starts like the editor (or,
// built with PLAYER_PEER, like the player, with PEER_PROGRAM as its program file) and
// prints one line per event: "READY 1" (or "READY 0" when its name could not be taken) once
// it is reachable, "FRONT" when asked to come to the front, "CLEAR" on command 201 and
// "OPEN:" + the received name (code page bytes as they are) on command 204. With PEER_BUSY_MS
// set it is busy that long after "CLEAR", answering nothing, as a window is while the web tool
// runs; with PEER_CREATE_MS it takes that long to make its window, and with PEER_START_AT it
// begins its start-up at that moment.
#ifdef PLAYER_PEER
#include "PlayerStartup.h"
#include "xTale.h"
#else
#include "Startup.h"
#endif

#include <QApplication>
#include <QTimer>
#include <QWidget>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

namespace {

void Print(const std::string& line) {
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

} // namespace

int main(int argc, char** argv) {
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QApplication app(argc, argv);
    // A peer left behind by a failed test goes away by itself.
    QTimer::singleShot(120000, &app, &QCoreApplication::quit);
    const auto createWindow = [] {
        // A real main window takes a while to make; PEER_CREATE_MS stands for that time.
        if (const char* ms = std::getenv("PEER_CREATE_MS"))
            std::this_thread::sleep_for(std::chrono::milliseconds(std::atoi(ms)));
        auto window = std::make_unique<QWidget>();
        SetUserMessageHandler(window.get(), [](WPARAM wParam, LPARAM lParam) {
            switch (wParam & 0xFF) {
            case CMD_CLEAR_NAME:
                StartTaleName.clear();
                Print("CLEAR");
                if (const char* busy = std::getenv("PEER_BUSY_MS"))
                    std::this_thread::sleep_for(std::chrono::milliseconds(std::atoi(busy)));
                break;
            case CMD_APPEND_CHAR:
                StartTaleName += static_cast<char>(lParam & 0xFF);
                break;
            case CMD_OPEN_NAME:
                Print("OPEN:" + StartTaleName);
                break;
            default:
                break;
            }
        });
        QWidget* w = window.get();
        // Runs once the message loop is up, when the start-up has opened the instance server.
        QTimer::singleShot(0, w, [w] {
            auto* server = w->findChild<TInstanceServer*>();
            if (server)
                QObject::connect(server, &TInstanceServer::ForegroundRequested,
                                 [] { Print("FRONT"); });
            Print(server && server->IsListening() ? "READY 1" : "READY 0");
        });
        return window;
    };
    // Starts made together begin their start-ups at the same moment: PEER_START_AT, in
    // milliseconds of the system clock.
    if (const char* at = std::getenv("PEER_START_AT"))
        std::this_thread::sleep_until(std::chrono::system_clock::time_point(
            std::chrono::milliseconds(std::atoll(at))));
#ifdef PLAYER_PEER
    TPlayerStartupHooks hooks;
    hooks.CreateMainWindow = createWindow;
    if (const char* program = std::getenv("PEER_PROGRAM")) hooks.ProgramFile = program;
    return RunPlayerStartup(ProgramArguments(), hooks);
#else
    return RunStartup(ProgramArguments(), createWindow);
#endif
}
