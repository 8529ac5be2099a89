// The editor program: settings, language and command line, then either the main window and
// its message loop or the hand-over of the named tale to the editor already running.
#include "Resources.h"
#include "Startup.h"
#include "frmTale.h"

#include <QApplication>

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    return RunStartup(
        ProgramArguments(), [] { return std::make_unique<TFormTale>(); },
        [](const std::string& name) { return LoadCursorResource(name); });
}
