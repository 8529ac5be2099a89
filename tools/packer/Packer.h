// The product package assembler (a build tool, not part of the installer): appends a folder's
// files to an installer program as its package. Entries are bzip2-compressed ("PACK") unless
// stored ("FILE"); the index is "IDXZ" (bzip2) or "IDXF" (plain); offsets are absolute
// positions in the resulting program file.
#pragma once

#include "Streams.h"

#include <string>
#include <vector>

struct TPackEntry {
    std::string Name;     // relative to the package root, "\" between folders
    std::string DiskPath; // where its bytes come from
};

struct TPackOptions {
    std::vector<std::string> StoredMasks; // entries whose name matches one are stored
    bool PlainIndex = false;
};

// Every file below Folder (sub-folders too), in name order.
std::vector<TPackEntry> ListPackageFolder(const std::string& folder);
// Appends the package of Entries at Out's end; Out already holds the program.
void WritePackage(TStream& out, const std::vector<TPackEntry>& entries, const TPackOptions& options);
// Program + the package of Folder into Output (written whole, then put in place).
void AssemblePackage(const std::string& program, const std::string& folder,
                     const std::string& output, const TPackOptions& options);
