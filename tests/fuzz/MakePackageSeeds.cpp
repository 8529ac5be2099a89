// Writes the seeds of the package fuzz target: small programs with packages made by the
// assembler, with a compressed and a plain index.
#include "Files.h"
#include "Packer.h"
#include "Streams.h"
#include "StringList.h"

#include <cstdlib>

#include <cstdio>
#include <string>

int main(int argc, char** argv) {
    if (argc != 2) return 2;
    const std::string out = IncludeTrailingPathDelimiter(argv[1]);
    ForceDirectories(out);
    const std::string root = out + "root/";
    ForceDirectories(root + "SETUP");
    TStringList text;
    text.SetText("[GENERAL]\nPROJECT_ID=Seed\n");
    text.SaveToFile(root + "install.ini");
    text.SetText("MAKEDIR(%DSTROOT%)\nCOPY(%SRCROOT%\\SETUP\\a.txt|%DSTROOT%)\n");
    text.SaveToFile(root + "install.inf");
    text.SetText("1001=Next");
    text.SaveToFile(root + "SETUP/a.txt");
    {
        TFileStream program(out + "program", fmCreate);
        program.WriteBuffer("\x7F" "ELF", 4);
    }
    TPackOptions packed, plain;
    plain.PlainIndex = true;
    plain.StoredMasks = {"SETUP\\*"};
    AssemblePackage(out + "program", root, out + "packed.seed", packed);
    AssemblePackage(out + "program", root, out + "plain.seed", plain);
    DeleteFile(out + "program");
    std::system(("rm -rf '" + root + "'").c_str());
    return 0;
}
