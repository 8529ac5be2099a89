// The stand-in for a running main window of either program (instance_peer.cpp) in its own
// process, for the hand-over tests: started, read line by line, stopped or crashed.
#pragma once

#include <QElapsedTimer>
#include <QProcess>
#include <QProcessEnvironment>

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
