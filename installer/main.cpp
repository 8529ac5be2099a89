// Install: the product installer.
//
//   Install                          the wizard
//   Install [--language SIGN] FOLDER installs without a window into FOLDER, an absolute path
//                                    (the product group's folder is added to it), with every
//                                    module and association, in the language SIGN or, without
//                                    the option, the locale's; each step's text goes to the
//                                    standard output; SIGINT or SIGTERM rolls back what was done
//   Install --help                   the usage
#include "CodePage.h"
#include "GeneralH.h"
#include "InstallEngine.h"
#include "Package.h"
#include "SysUtils.h"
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
    "Usage: Install                          the installation wizard\n"
    "       Install [--language SIGN] FOLDER installs without a window into FOLDER (an absolute\n"
    "                                        path), in the language SIGN (ENG, HUN, ... as the\n"
    "                                        package lists them); without --language the\n"
    "                                        locale's: LC_ALL, LC_MESSAGES or LANG beginning\n"
    "                                        with \"hu\" gives HUN, any other ENG\n"
    "       Install --help                   this text\n";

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

int RunWithoutWindow(const std::string& folder, const std::string& language) {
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
        if (!PrepareUnattended(engine, GetProgramFile(), folder, message, language)) {
            std::fprintf(stderr, "Install: %s\n", Terminal(message).c_str());
        } else if (!RunUnattended(engine, message)) {
            std::fprintf(
                stderr, "Install: %s\n%s\n", Terminal(message).c_str(),
                Terminal(InstallText("1016e", "Everything installed so far was removed again."))
                    .c_str());
            if (UnattendedSignal() != 0) result = 128 + UnattendedSignal();
        } else {
            std::printf("%s\n", Terminal(Format(InstallText("1016d", "Installed into %s"),
                                                engine.InstallFolder))
                                    .c_str());
            if (!engine.LeftOut.empty())
                std::printf("%s\n", Terminal(engine.LeftOutText()).c_str());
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
        std::string folder, language;
        bool haveFolder = false;
        const auto usage = [](const std::string& what) {
            std::fprintf(stderr, "Install: %s\n%s", what.c_str(), kUsage);
            return 2;
        };
        for (int i = 1; i < argc; ++i) {
            const std::string arg = argv[i];
            if (arg == "--help" || arg == "-h") {
                std::fputs(kUsage, stdout);
                return 0;
            }
            if (arg == "--language" || arg.rfind("--language=", 0) == 0) {
                if (arg == "--language") {
                    if (i + 1 >= argc)
                        return usage("--language needs a language sign, such as HUN");
                    language = argv[++i];
                } else {
                    language = arg.substr(11);
                }
                if (language.empty()) return usage("--language needs a language sign, such as HUN");
            } else if (!arg.empty() && arg[0] == '-') {
                return usage("unknown option " + arg);
            } else if (haveFolder || arg.empty()) {
                return usage("one folder is expected");
            } else {
                folder = arg;
                haveFolder = true;
            }
        }
        if (!haveFolder)
            return usage(
                "--language is for the installation without a window: name its FOLDER too");
        if (folder[0] != '/') {
            std::fprintf(stderr, "Install: the install folder must be an absolute path: %s\n%s",
                         folder.c_str(), kUsage);
            return 2;
        }
        // The folder's bytes are its name on the disk; bytes that are no UTF-8 have no name to keep.
        if (CpToUtf8(Utf8ToCp(folder)) != folder) {
            std::fprintf(stderr, "Install: the folder name is not valid UTF-8: %s\n",
                         folder.c_str());
            return 2;
        }
        QCoreApplication app(argc, argv);
        return RunWithoutWindow(Utf8ToCp(folder), Utf8ToCp(language));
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
