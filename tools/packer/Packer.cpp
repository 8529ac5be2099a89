// Appending a folder's files to an installer program as its package.
#include "Packer.h"

#include "BZip2.h"
#include "CodePage.h"
#include "Files.h"
#include "StringList.h"

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <limits>

namespace {
// Writes V as four little-endian bytes. Any value above 4 GiB - 1 stops the package with an error
// instead of wrapping.
void PutU32(TStream& out, uint64_t v) {
    if (v > std::numeric_limits<uint32_t>::max())
        throw EStreamError("The package does not fit the 32-bit offsets of its format");
    const uint8_t b[4] = {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)};
    out.WriteBuffer(b, 4);
}

// A block is a 4-byte tag, a 4-byte size and the payload, so its header is 8 bytes.
void PutBlock(TStream& out, const char* tag, const TMemoryStream& data) {
    out.WriteBuffer(tag, 4);
    PutU32(out, uint64_t(data.Size()));
    out.WriteBuffer(data.Memory(), data.Size());
}

void Walk(const std::string& disk, const std::string& name, std::vector<TPackEntry>& out) {
    for (const TSearchRec& r : FindFiles(disk, "*")) {
        // Disk paths use "/" between folders and entry names use "\", so file f in sub-folder a
        // becomes entry "a\f".
        if (r.IsFolder) Walk(disk + r.Name + "/", name + r.Name + "\\", out);
        else out.push_back({name + r.Name, disk + r.Name});
    }
}
} // namespace

std::vector<TPackEntry> ListPackageFolder(const std::string& folder) {
    std::vector<TPackEntry> out;
    Walk(IncludeTrailingPathDelimiter(folder), "", out);
    // Sorting fixes the order whatever FindFiles returns. The std::string comparison is by bytes,
    // so "B" sorts before "a".
    std::sort(out.begin(), out.end(),
              [](const TPackEntry& a, const TPackEntry& b) { return a.Name < b.Name; });
    return out;
}

void WritePackage(TStream& out, const std::vector<TPackEntry>& entries, const TPackOptions& options) {
    out.Seek(0, soEnd);
    // The package start, right after the program's bytes, is written as the last four bytes of the
    // output.
    const int64_t header = out.Position();
    out.WriteBuffer("VIMBRA_PACKAGE", 14);
    TStringList index;
    for (const TPackEntry& e : entries) {
        TMemoryStream data;
        data.LoadFromFile(e.DiskPath);
        const bool stored = std::any_of(options.StoredMasks.begin(), options.StoredMasks.end(),
                                        [&](const std::string& m) { return MatchesMask(e.Name, m); });
        const int64_t offset = out.Position();
        if (stored) {
            PutBlock(out, "FILE", data);
        } else {
            TMemoryStream packed;
            BZ2Compress(data.Memory(), size_t(data.Size()), packed, 9);
            PutBlock(out, "PACK", packed);
        }
        // Each index line is name=offset|size, where offset is the position of the entry's tag and
        // size its payload length. A 100-byte stored file whose tag is at 5000 ends before 5108
        // and is listed as 5000|100.
        index.Add(e.Name + "=" + std::to_string(offset) + "|" +
                  std::to_string(out.Position() - offset - 8));
    }
    const std::string text = index.Text();
    TMemoryStream block;
    if (options.PlainIndex) {
        block.WriteBuffer(text.data(), int64_t(text.size()));
    } else {
        BZ2Compress(reinterpret_cast<const uint8_t*>(text.data()), text.size(), block, 9);
    }
    const int64_t indexOffset = out.Position();
    // The package ends with the index block, then the index block's offset, then the package
    // start.
    PutBlock(out, options.PlainIndex ? "IDXF" : "IDXZ", block);
    PutU32(out, uint64_t(indexOffset));
    PutU32(out, uint64_t(header));
}

void AssemblePackage(const std::string& program, const std::string& folder,
                     const std::string& output, const TPackOptions& options) {
    // The result is saved under a ".part" name, and Output is touched only by the rename after the
    // whole file is saved.
    const std::string part = output + ".part";
    try {
        {
            TMemoryStream out;
            out.LoadFromFile(program);
            WritePackage(out, ListPackageFolder(folder), options);
            out.SaveToFile(part);
        }
        namespace fs = std::filesystem;
        // The program's permission bits are copied to the new file, so an executable program stays
        // executable in Output.
        fs::permissions(CpToUtf8(part), fs::status(CpToUtf8(program)).permissions());
        if (!RenameFile(part, output)) throw EFCreateError("Cannot create \"" + output + "\"");
    } catch (...) {
        // Any failure, the rename included, deletes the partial file and rethrows the original
        // exception.
        DeleteFile(part);
        throw;
    }
}
