// A main window that opens one of the programs' boxes over itself, for the tests that look at
// the box on a real X server.
//   box_peer message|yesno|input|install FILE   the box of that kind with the text in FILE
//   box_peer stack DIR    a box and a second box opened from it; once DIR/raise exists the
//                         main window is raised and activated twice, as two starts handing a
//                         tale over ask it, and DIR/raised is written
//   box_peer sound        the recording dialog
//   box_peer folder       the installer's folder chooser
#include "frmGetPath.h"
#include "frmInput.h"
#include "frmInstall.h"
#include "frmMsgBox.h"
#include "frmSound.h"

#include <QApplication>
#include <QFile>
#include <QTimer>
#include <QWidget>

#include <cstdio>
#include <string>

namespace {

std::string ReadBytes(const std::string& path) {
    QFile f(QString::fromStdString(path));
    return f.open(QIODevice::ReadOnly) ? f.readAll().toStdString() : std::string();
}

void RaiseWhenAsked(QWidget* main, const std::string& dir) {
    auto* poll = new QTimer(main);
    QObject::connect(poll, &QTimer::timeout, main, [main, poll, dir] {
        if (!QFile::exists(QString::fromStdString(dir + "/raise"))) return;
        poll->stop();
        for (int i = 0; i < 2; ++i) {
            main->raise();
            main->activateWindow();
        }
        QFile done(QString::fromStdString(dir + "/raised"));
        if (done.open(QIODevice::WriteOnly)) done.write("1");
    });
    poll->start(50);
}

} // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    if (argc < 2) return 2;
    const std::string mode = argv[1], arg = argc > 2 ? argv[2] : "";
    QWidget main;
    main.setWindowTitle("Box owner");
    main.setGeometry(100, 100, 500, 400);
    main.show();
    QTimer::singleShot(0, &main, [&] {
        const std::string text = mode == "stack" ? "First" : ReadBytes(arg);
        if (mode == "message") {
            MsgBox(&main, text, "Box", MB_YESNOCANCEL | MB_ICONQUESTION, 0, 0, "");
        } else if (mode == "yesno") {
            AskYesNo("Box", text);
        } else if (mode == "input") {
            std::string value = text;
            InputText("Box", text, value);
        } else if (mode == "install") {
            InstallMessageBox(&main, TBoxKind::Error, "Box", text);
        } else if (mode == "stack") {
            RaiseWhenAsked(&main, arg);
            QTimer::singleShot(0, &main,
                               [&] { MsgBox(&main, "Second", "Box 2", MB_OK, 0, 0, ""); });
            MsgBox(&main, "First", "Box 1", MB_OK, 0, 0, "");
        } else if (mode == "sound") {
            TFormSound(&main, nullptr).exec();
        } else if (mode == "folder") {
            TGetPathDlg(&main).Execute();
        }
        app.quit();
    });
    return app.exec();
}
