// The UI language file reader on any bytes, as a language file someone sends may hold them: the
// table loaded, every key it holds found again, its texts used as the programs use them (with
// placeholders filled in, the character set read as a number). A table or none, never a crash
// or a hang.
#include "Files.h"
#include "SysUtils.h"
#include "xTale.h"

#include <QCoreApplication>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <unistd.h>

namespace {
std::string LangFile;
}

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    // A language of Qt's own (LNG=HUN) installs Qt's translation, which needs the application.
    new QCoreApplication(*argc, *argv);
    SystemFolder = "/tmp/vimbra-fuzz-lang-" + std::to_string(getpid()) + "/system/";
    ForceDirectories(SystemFolder);
    LangFile = SystemFolder + "VimbraTale_FUZ.lng";
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::ofstream(LangFile, std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(data), std::streamsize(size));
    LoadLangFile("FUZ");
    const std::string absent = "="; // no text holds one: it runs to the next "="
    for (int i = 0; i < LangStrings.Count(); ++i) {
        const std::string line = LangStrings[i];
        const size_t eq = line.find('=');
        if (eq == std::string::npos || eq == 0) continue;
        // Every key the file gives is found, whichever of its lines wins.
        const std::string key = line.substr(0, eq);
        const std::string text = GetLangText(key, absent);
        if (text == absent) {
            std::fprintf(stderr, "key \"%s\" of the table is not found\n", key.c_str());
            std::abort();
        }
        FormatArgs(text, {"name", "12"});
        Format(text, "x");
    }
    StrToIntDef(GetLangText("CHARSET", "0"), 0);
    GetLangText("FONT", "");
    return 0;
}
