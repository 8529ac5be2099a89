// The editor program: settings, language, the main window and the message loop.
#include "StartupGlobals.h"
#include "frmTale.h"
#include "xTale.h"

#include "Files.h"
#include "System.h"

#include <QApplication>

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    app.setQuitOnLastWindowClosed(false);
    ProgramFolder = ExtractFilePath(GetProgramFile());
    IniFileName = ProgramFolder + "system/vimbratale.ini";
    InitFolders(IniFileName);
    LoadLangFile(LanguageCode);
    int result = 0;
    {
        TFormTale form;
        QObject::connect(&form, &TFormTale::Closed, &app, &QApplication::quit,
                         Qt::QueuedConnection);
        if (!ResumeMode) form.show();
        result = app.exec();
    }
    return result;
}
