// The editor program: settings, language and command line, then either the main window and
// its message loop or the hand-over of the named tale to the editor already running.
#include "Resources.h"
#include "Startup.h"
#include "frmMsgBox.h"
#include "frmTale.h"
#include "xTale.h"

int main(int argc, char** argv) {
    TTaleApplication app(argc, argv, [](const std::string& message) {
        MsgBox(QApplication::activeWindow(), message, GetLangText("101", "Error"),
               MB_OK | MB_ICONERROR, 0, LangCharset, GetLangText("105", "OK"));
    });
    return RunStartup(
        ProgramArguments(), [] { return std::make_unique<TFormTale>(); },
        [](const std::string& name) { return LoadCursorResource(name); });
}
