// Install: the product installer.
//
//   Install            the wizard
//   Install FOLDER     installs without a window into FOLDER, an absolute path (the product
//                      group's folder is added to it), with every module and association,
//                      showing each step's text on the standard output; SIGINT or SIGTERM
//                      rolls back what was done
//   Install --help     the usage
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
const char* const kUsage =
    "Usage: Install            the installation wizard\n"
    "       Install FOLDER     installs without a window into FOLDER (an absolute path)\n"
    "       Install --help     this text\n";

// A text of the installer for the terminal: its line breaks are new lines.
std::string Terminal(const std::string& text) {
    std::string r;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\r') {
            r += '\n';
            if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
        } else {
            r += text[i];
        }
    }
    return CpToUtf8(r);
}

int RunWithoutWindow(const std::string& folder) {
    int result = 1;
    try {
        TInstallEngine engine;
        std::string message, shown;
        engine.OnProgress = [&] {
            if (engine.lblCopy == shown) return;
            shown = engine.lblCopy;
            std::printf("%s\n", Terminal(shown).c_str());
            std::fflush(stdout);
        };
        if (!PrepareUnattended(engine, GetProgramFile(), folder, message)) {
            std::fprintf(stderr, "Install: %s\n", Terminal(message).c_str());
        } else if (!RunUnattended(engine, message)) {
            std::fprintf(stderr, "Install: %s\nEverything installed so far was removed again.\n",
                         Terminal(message).c_str());
            if (UnattendedSignal() != 0) result = 128 + UnattendedSignal();
        } else {
            std::printf("Installed into %s\n", Terminal(engine.InstallFolder).c_str());
            result = 0;
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "Install: %s\n", Terminal(e.what()).c_str());
    }
    ClosePackageStream();
    return result;
}
} // namespace

int main(int argc, char** argv) {
    if (argc > 1) {
        const std::string arg = argv[1];
        if (arg == "--help" || arg == "-h") {
            std::fputs(kUsage, stdout);
            return 0;
        }
        if (argc > 2 || arg.empty() || arg[0] == '-') {
            std::fprintf(stderr, "Install: %s\n%s", arg.empty() || arg[0] != '-' ? "one folder is expected"
                                                                                  : ("unknown option " + arg).c_str(),
                         kUsage);
            return 2;
        }
        if (arg[0] != '/') {
            std::fprintf(stderr, "Install: the install folder must be an absolute path: %s\n%s",
                         arg.c_str(), kUsage);
            return 2;
        }
        // The folder's bytes are its name on the disk; bytes that are no UTF-8 have no name to keep.
        if (CpToUtf8(Utf8ToCp(arg)) != arg) {
            std::fprintf(stderr, "Install: the folder name is not valid UTF-8: %s\n", arg.c_str());
            return 2;
        }
        QCoreApplication app(argc, argv);
        return RunWithoutWindow(Utf8ToCp(arg));
    }
    QApplication app(argc, argv);
    int result = 0;
    try {
        auto form = std::make_unique<TFormVimbraInstall>(GetProgramFile());
        if (!form->StartError().empty()) return 1;
        // A tool window does not end the program by closing: the wizard says when it is done.
        QObject::connect(form.get(), &TFormVimbraInstall::Closed, &app, &QApplication::quit);
        form->show();
        result = app.exec();
    } catch (const std::exception& e) {
        InstallMessageBox(nullptr, TBoxKind::Error, "Error", e.what());
        result = 1;
    }
    return result;
}
