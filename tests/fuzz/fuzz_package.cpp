// The installer's package reader on damaged input: OpenPackage and LoadEntry of every index
// line give a result or an error, never a crash, a hang, or memory beyond their limits.
#include "Files.h"
#include "Package.h"
#include "StringList.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <unistd.h>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const std::string folder = [] {
        const std::string f = "/tmp/vimbra-fuzz-package-" + std::to_string(getpid()) + "/";
        ForceDirectories(f);
        MaxPackageEntrySize = 1 << 20;
        return f;
    }();
    {
        TFileStream program(folder + "Install", fmCreate);
        program.WriteBuffer(data, int64_t(size));
    }
    InstallerFolder = folder;
    try {
        OpenPackageStream(folder + "Install");
        PackagePresent = OpenPackage();
        for (int i = 0; i < PackageIndex.Count(); ++i) {
            try {
                TStringList lines;
                LoadEntry(PackageIndex.Names(i), lines);
                std::string target = folder + "entry";
                LoadEntry(PackageIndex.Names(i), target);
            } catch (const std::exception&) {
            }
        }
    } catch (const std::exception&) {
    }
    ClosePackageStream();
    PackageIndex.Clear();
    PackagePresent = false;
    return 0;
}
