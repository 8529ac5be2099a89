// Install: the product installer. Until its wizard window exists it installs without one:
//
//   Install [FOLDER]
//
// into FOLDER (the product group's folder is added to it) or the settings' DSTPATH, with every
// module and association, showing each step's text on the standard output.
#include "CodePage.h"
#include "InstallEngine.h"
#include "Package.h"
#include "System.h"
#include "Unattended.h"

#include <QCoreApplication>

#include <cstdio>
#include <exception>
#include <string>

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const std::string folder = argc > 1 ? Utf8ToCp(argv[1]) : std::string();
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
