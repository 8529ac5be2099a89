// Assembles a product package onto an installer program:
//
//   vimbra_pack [--store MASK]... [--plain-index] PROGRAM FOLDER OUTPUT
//
// Every file below FOLDER becomes an entry named by its path relative to FOLDER (with "\"
// between folders); entries matching a --store mask are stored, the others compressed.
#include "CodePage.h"
#include "Packer.h"

#include <cstdio>
#include <exception>
#include <string>
#include <vector>

int main(int argc, char** argv) {
    TPackOptions options;
    std::vector<std::string> args;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--store" && i + 1 < argc) options.StoredMasks.push_back(Utf8ToCp(argv[++i]));
        else if (a == "--plain-index") options.PlainIndex = true;
        else args.push_back(Utf8ToCp(a));
    }
    if (args.size() != 3) {
        std::fprintf(stderr, "usage: vimbra_pack [--store MASK]... [--plain-index] PROGRAM FOLDER OUTPUT\n");
        return 2;
    }
    try {
        AssemblePackage(args[0], args[1], args[2], options);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "vimbra_pack: %s\n", e.what());
        return 1;
    }
    return 0;
}
