// The INI reader (settings and catalogue files) on any bytes, as a shared folder may hold them:
// every section and value read, the settings lookup of the programs, then writes that must read
// back exactly as written and leave every other section as it was. Never a crash or a hang.
#include "Files.h"
#include "IniFiles.h"
#include "StringList.h"
#include "xTale.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <unistd.h>

namespace {
std::string IniFile;

[[noreturn]] void Fail(const std::string& what) {
    std::fprintf(stderr, "%s\n", what.c_str());
    std::abort();
}
} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    const std::string folder = "/tmp/vimbra-fuzz-ini-" + std::to_string(getpid()) + "/";
    ForceDirectories(folder);
    IniFile = folder + "catalogue.ini";
    ComputerName = "PC1";
    UserName = "anna";
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::ofstream(IniFile, std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(data), std::streamsize(size));
    TIniFile ini(IniFile);
    TStringList sections, keys, lines;
    ini.ReadSections(sections);
    for (int i = 0; i < sections.Count(); ++i) {
        ini.ReadSection(sections[i], keys);
        ini.ReadSectionValues(sections[i], lines);
        for (int k = 0; k < keys.Count(); ++k) {
            ini.ReadString(sections[i], keys[k], "");
            ini.ReadInteger(sections[i], keys[k], 0);
            ini.ReadBool(sections[i], keys[k], false);
        }
    }
    GetIniValue(ini, "pathFigure", "figure/");
    // Every write goes to the disk through a file synced and renamed: one input in four tries
    // one, so that the reading gets the most of the run.
    if (ini.TooLarge() || sections.Count() == 0 || size % 4 != 0) return 0;

    // A write to the first section reads back as written; the last section keeps its values.
    const std::string first = sections[0];
    std::string key = "Fuzz", value = "written value";
    if (!TIniFile::CanHoldSection(first)) return 0;
    TStringList before;
    const std::string last = sections[sections.Count() - 1];
    ini.ReadSectionValues(last, before);
    try {
        ini.WriteString(first, key, value);
    } catch (const EIniFileError&) {
        return 0;
    }
    if (ini.ReadString(first, key, "") != value) Fail("a value written does not read back");
    TIniFile again(IniFile);
    if (again.ReadString(first, key, "") != value) Fail("a value written is not in the file");
    if (!SameText(last, first)) {
        TStringList after;
        again.ReadSectionValues(last, after);
        if (after.Count() != before.Count()) Fail("a write changed another section");
        for (int i = 0; i < after.Count(); ++i)
            if (after[i] != before[i]) Fail("a write changed another section's line");
    }
    return 0;
}
