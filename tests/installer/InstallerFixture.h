// Packages made by the assembler in a private folder, and the installer's process-wide state
// set to them and cleared again after each test.
#pragma once

#include "GeneralH.h"
#include "Package.h"
#include "Packer.h"
#include "TestUtil.h"

#include "Files.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

class TInstallerFixture : public ::testing::Test {
protected:
    ~TInstallerFixture() override {
        ClosePackageStream();
        PackageIndex.Clear();
        PackagePresent = false;
        InstallerFolder.clear();
        InstallTexts.Clear();
        InstallLanguage.clear();
        PathPrefix.clear();
        MaxPackageEntrySize = int64_t(512) << 20;
        MaxTextEntrySize = int64_t(4) << 20;
        MaxTextEntryLines = 100000;
    }

    // Writes Files (package names with "\" -> bytes) below a folder and assembles them onto a
    // small program file in the installer folder; returns the program's path.
    std::string MakeInstaller(const std::map<std::string, std::string>& files,
                              const TPackOptions& options = {}) {
        const std::string root = Dir / "pkgroot/";
        for (const auto& [name, bytes] : files) {
            const std::string path = root + SlashPath(name);
            ForceDirectories(ExtractFilePath(path));
            WriteFileBytes(path, bytes);
        }
        ForceDirectories(root);
        ForceDirectories(Dir / "inst/");
        WriteFileBytes(Dir / "program", "\x7F" "ELF stand-in program bytes");
        AssemblePackage(Dir / "program", root, Dir / "inst/Install", options);
        return Dir / "inst/Install";
    }

    // A program without a package.
    std::string MakeBareInstaller() {
        ForceDirectories(Dir / "inst/");
        WriteFileBytes(Dir / "inst/Install", "\x7F" "ELF a program without a package");
        return Dir / "inst/Install";
    }

    // The wizard's creation: the stream opened, the index read.
    void Open(const std::string& program) {
        InstallerFolder = ExtractFilePath(program);
        OpenPackageStream(program);
        PackagePresent = OpenPackage();
    }

    // A file beside the installer (Name with "\").
    void Beside(const std::string& name, const std::string& bytes) {
        const std::string path = Dir / ("inst/" + SlashPath(name));
        ForceDirectories(ExtractFilePath(path));
        WriteFileBytes(path, bytes);
    }

    TTempDir Dir;
};

// Little-endian u32 at Offset of a byte string.
inline uint32_t U32At(const std::string& s, size_t offset) {
    return uint32_t(uint8_t(s[offset])) | uint32_t(uint8_t(s[offset + 1])) << 8 |
           uint32_t(uint8_t(s[offset + 2])) << 16 | uint32_t(uint8_t(s[offset + 3])) << 24;
}
inline void PutU32At(std::string& s, size_t offset, uint32_t v) {
    for (int i = 0; i < 4; ++i) s[offset + size_t(i)] = char(v >> (8 * i));
}
