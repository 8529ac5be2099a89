// The player program: a tale attached to the program file, named on the command line or
// chosen in the open dialog is played, or made into a self-running tale.
#include "PlayerStartup.h"
#include "Resources.h"
#include "frmMsgBox.h"
#include "frmTale.h"
#include "xTale.h"

int main(int argc, char** argv) {
    // An error no handler caught is shown, and the tale plays on.
    TTaleApplication app(argc, argv, [](const std::string& message) {
        MsgBox(QApplication::activeWindow(), message, GetLangText("101", "Error"),
               MB_OK | MB_ICONERROR, 0, LangCharset, GetLangText("105", "OK"));
    });
    TPlayerStartupHooks hooks;
    hooks.CursorLoader = [](const std::string& name) { return LoadCursorResource(name); };
    hooks.CreateMainWindow = [] { return std::make_unique<TFormTale>(); };
    return RunPlayerStartup(ProgramArguments(), hooks);
}
