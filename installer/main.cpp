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
// The usage, in the installer's language.
std::string Usage() {
    return InstallText(
        "1017s",
        "Usage: Install                          the installation wizard|"
        "       Install [--language SIGN] FOLDER installs without a window into FOLDER (an "
        "absolute|"
        "                                        path), in the language SIGN (ENG, HUN, ... as the|"
        "                                        package lists them); without --language the|"
        "                                        locale's: LC_ALL, LC_MESSAGES or LANG beginning|"
        "                                        with \"hu\" gives HUN, any other ENG|"
        "       Install --help                   this text|");
}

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
            // The copy text before the first file is named says nothing on a terminal.
            if (Trim(shown) == Trim(engine.CopyText)) return;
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
        std::fprintf(stderr, "Install: %s\n", Terminal(InstallErrorText(e)).c_str());
    }
    ClosePackageStream();
    return result;
}
} // namespace

int main(int argc, char** argv) {
    if (argc > 1) {
        // What the command line asks is known first, and with it the language; only then is
        // anything said, in that language.
        std::string folder, language, problem;
        bool haveFolder = false, help = false;
        for (int i = 1; i < argc && !help && problem.empty(); ++i) {
            const std::string arg = argv[i];
            if (arg == "--help" || arg == "-h") {
                help = true;
            } else if (arg == "--language" || arg.rfind("--language=", 0) == 0) {
                if (arg == "--language") {
                    if (i + 1 < argc) language = argv[++i];
                } else {
                    language = arg.substr(11);
                }
                if (language.empty()) problem = "1017v";
            } else if (!arg.empty() && arg[0] == '-') {
                problem = "1017t:" + arg;
            } else if (haveFolder || arg.empty()) {
                problem = "1017u";
            } else {
                folder = arg;
                haveFolder = true;
            }
        }
        std::string unknownLanguage;
        const bool known =
            LoadUnattendedTexts(GetProgramFile(), Utf8ToCp(language), unknownLanguage);
        const auto say = [](FILE* to, const std::string& text) {
            std::fputs(Terminal(text).c_str(), to);
        };
        if (help) {
            say(stdout, Usage());
            return 0;
        }
        const auto usage = [&](const std::string& what) {
            say(stderr, "Install: " + what + "\r" + Usage());
            return 2;
        };
        if (problem == "1017v")
            return usage(InstallText("1017v", "--language needs a language sign, such as HUN"));
        if (problem.rfind("1017t:", 0) == 0)
            return usage(
                Format(InstallText("1017t", "unknown option %s"), Utf8ToCp(problem.substr(6))));
        if (problem == "1017u") return usage(InstallText("1017u", "one folder is expected"));
        if (!haveFolder)
            return usage(InstallText(
                "1017w",
                "--language is for the installation without a window: name its FOLDER too"));
        if (folder[0] != '/')
            return usage(
                Format(InstallText("1017x", "the install folder must be an absolute path: %s"),
                       Utf8ToCp(folder)));
        // The folder's bytes are its name on the disk; bytes that are no UTF-8 have no name to keep.
        if (CpToUtf8(Utf8ToCp(folder)) != folder) {
            // Said around the name's own bytes, which have no other form.
            const std::string text = InstallText("1017y", "the folder name is not valid UTF-8: %s");
            const size_t at = text.find("%s");
            say(stderr, "Install: " + text.substr(0, at));
            if (at != std::string::npos) {
                std::fputs(folder.c_str(), stderr);
                say(stderr, text.substr(at + 2));
            }
            say(stderr, "\r");
            return 2;
        }
        if (!known) {
            say(stderr, "Install: " + unknownLanguage + "\r");
            return 1;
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
        InstallMessageBox(nullptr, TBoxKind::Error, InstallText("103", "Error"),
                          InstallErrorText(e));
        result = 1;
    }
    return result;
}
