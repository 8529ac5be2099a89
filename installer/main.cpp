// Install: the product installer.
//
//   Install            the wizard
//   Install FOLDER     installs without a window into FOLDER (the product group's folder is
//                      added to it) with every module and association, showing each step's
//                      text on the standard output
#include "CodePage.h"
#include "InstallEngine.h"
#include "Package.h"
#include "System.h"
#include "Unattended.h"
#include "frmInstall.h"

#include <QApplication>
#include <QCoreApplication>

#include <cstdio>
#include <exception>
#include <memory>
#include <string>

namespace {
int RunWithoutWindow(const std::string& folder) {
    int result = 1;
    try {
        TInstallEngine engine;
        std::string message, shown;
        engine.OnProgress = [&] {
            if (engine.lblCopy == shown) return;
            shown = engine.lblCopy;
            std::printf("%s\n", CpToUtf8(shown).c_str());
        };
        if (!PrepareUnattended(engine, GetProgramFile(), folder, message)) {
            std::fprintf(stderr, "Install: %s\n", CpToUtf8(message).c_str());
        } else if (!RunUnattended(engine, message)) {
            std::fprintf(stderr, "Install: %s\nEverything installed so far was removed again.\n",
                         CpToUtf8(message).c_str());
        } else {
            std::printf("Installed into %s\n", CpToUtf8(engine.InstallFolder).c_str());
            result = 0;
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "Install: %s\n", e.what());
    }
    ClosePackageStream();
    return result;
}
} // namespace

int main(int argc, char** argv) {
    if (argc > 1) {
        QCoreApplication app(argc, argv);
        return RunWithoutWindow(Utf8ToCp(argv[1]));
    }
    QApplication app(argc, argv);
    int result = 0;
    try {
        auto form = std::make_unique<TFormVimbraInstall>(GetProgramFile());
        // A tool window does not end the program by closing: the wizard says when it is done.
        QObject::connect(form.get(), &TFormVimbraInstall::Closed, &app, &QApplication::quit);
        form->show();
        result = app.exec();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "Install: %s\n", e.what());
        result = 1;
    }
    return result;
}
