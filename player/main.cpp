// The player program: a tale attached to the program file, named on the command line or
// chosen in the open dialog is played, or made into a self-running tale.
#include "PlayerStartup.h"
#include "Resources.h"
#include "frmTale.h"

#include <QApplication>

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    TPlayerStartupHooks hooks;
    hooks.CursorLoader = [](const std::string& name) { return LoadCursorResource(name); };
    hooks.CreateMainWindow = [] { return std::make_unique<TFormTale>(); };
    return RunPlayerStartup(ProgramArguments(), hooks);
}
