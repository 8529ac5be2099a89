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
        FProc.setProgram(QStringLiteral(INSTANCE_PEER));
        if (busyMs > 0) {
            QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
            env.insert("PEER_BUSY_MS", QString::number(busyMs));
            FProc.setProcessEnvironment(env);
        }
        FProc.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        FProc.start();
        return FProc.waitForStarted(10000) && WaitFor("READY ");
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
