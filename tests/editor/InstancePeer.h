// The stand-in for a running main window of either program (instance_peer.cpp) in its own
// process, for the hand-over tests: started, read line by line, stopped or crashed.
#pragma once

#include <QElapsedTimer>
#include <QProcess>
#include <QProcessEnvironment>

#include <chrono>
#include <csignal>
#include <string>
#include <sys/types.h>

class TPeer {
  public:
    ~TPeer() { Stop(); }
    // Starts the stand-in and waits until it is reachable; its first line is "READY 1".
    bool Start(int busyMs = 0) {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        if (busyMs > 0) env.insert("PEER_BUSY_MS", QString::number(busyMs));
        Launch(QStringLiteral(INSTANCE_PEER), {}, env);
        return FProc.waitForStarted(10000) && WaitFor("READY ");
    }
    // Starts Program without waiting for anything.
    void Launch(const QString& program, const QStringList& args = {},
                const QProcessEnvironment& env = QProcessEnvironment::systemEnvironment()) {
        FProc.setProgram(program);
        FProc.setArguments(args);
        FProc.setProcessEnvironment(env);
        FProc.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        FProc.start();
    }
    bool WaitForStarted() { return FProc.waitForStarted(10000); }
    // Waits until it has shown its window or has ended by itself.
    bool WaitForWindowOrEnd() {
        QElapsedTimer t;
        t.start();
        while (!FOut.contains("READY ") && FProc.state() != QProcess::NotRunning &&
               t.elapsed() < 30000) {
            FProc.waitForReadyRead(50);
            FOut += FProc.readAllStandardOutput();
        }
        FOut += FProc.readAllStandardOutput();
        return FOut.contains("READY ") || FProc.state() == QProcess::NotRunning;
    }
    bool ShowedWindow() { return QString::fromStdString(Out()).contains("READY "); }
    // Waits for the end; the exit code, -1 when it crashed or is still running.
    int WaitForEnd(int ms = 30000) {
        if (FProc.state() != QProcess::NotRunning && !FProc.waitForFinished(ms)) return -1;
        return FProc.exitStatus() == QProcess::NormalExit ? FProc.exitCode() : -1;
    }
    bool WaitFor(const QByteArray& text) {
        QElapsedTimer t;
        t.start();
        while (!FOut.contains(text) && t.elapsed() < 20000) {
            FProc.waitForReadyRead(100);
            FOut += FProc.readAllStandardOutput();
        }
        return FOut.contains(text);
    }
    std::string Out() {
        FOut += FProc.readAllStandardOutput();
        return FOut.toStdString();
    }
    bool Running() const { return FProc.state() == QProcess::Running; }
    pid_t Pid() const { return pid_t(FProc.processId()); }
    void Crash() {
        ::kill(pid_t(FProc.processId()), SIGKILL);
        FProc.waitForFinished(10000);
    }
    void Stop() {
        if (FProc.state() == QProcess::NotRunning) return;
        FProc.kill();
        FProc.waitForFinished(10000);
    }

  private:
    QProcess FProc;
    QByteArray FOut;
};

// Starts Program in every one of Peers so that all begin at the same moment, however long each
// takes to be launched, and waits until each has shown its window or ended. False when one
// did neither; Windows counts those that showed a window.
template <size_t N>
bool LaunchAtOnce(TPeer (&peers)[N], const QString& program, QProcessEnvironment env, int& windows) {
    const auto at = std::chrono::duration_cast<std::chrono::milliseconds>(
                        std::chrono::system_clock::now().time_since_epoch()) +
                    std::chrono::milliseconds(1000);
    env.insert("PEER_START_AT", QString::number(qint64(at.count())));
    for (TPeer& p : peers)
        p.Launch(program, {}, env);
    windows = 0;
    for (TPeer& p : peers) {
        if (!p.WaitForWindowOrEnd()) return false;
        if (p.ShowedWindow()) ++windows;
    }
    return true;
}
