// The product package: reading its index and entries, the installer's own files, and the
// widening of folder-wide copy jobs.
#include "Package.h"

#include "BZip2.h"
#include "BmpFile.h"
#include "CodePage.h"
#include "Files.h"
#include "JpegFile.h"
#include "PictureFormats.h"
#include "SubStr.h"
#include "utils_GENERAL.h"

#include <algorithm>
#include <cstring>
#include <memory>

std::string InstallerFolder;
TStringList PackageIndex;
bool PackagePresent = false;
// Entries may unpack to at most 512 MiB (512 shifted left by 20); ReadPackageEntry uses this
// whenever its caller passes a negative limit.
int64_t MaxPackageEntrySize = int64_t(512) << 20;
// A text may hold 4 MiB; TooLarge reports it in KiB, so 4 << 20 shows as 4096.
int64_t MaxTextEntrySize = int64_t(4) << 20;
int MaxTextEntryLines = 100000;

namespace {
constexpr char kHeader[] = "VIMBRA_PACKAGE";
constexpr int64_t kHeaderSize = 14;
// Caps the unpacked size of a bzip2 index at 64 MiB.
constexpr int64_t kMaxIndexSize = int64_t(64) << 20;

// All entry reads share this stream and set its position before reading, so a read never relies on
// where an earlier one stopped.
std::unique_ptr<TFileStream> GPackageStream;
// Where entries may lie: after the header, before the index block.
int64_t GEntriesBegin = 0;
int64_t GEntriesEnd = 0;

// Decodes four bytes as little-endian whatever the host order, so bytes 01 00 00 00 give 1.
uint32_t ReadU32(TStream& s) {
    uint8_t b[4];
    s.ReadBuffer(b, 4);
    return uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24;
}

// Names compare without case; "/" and "\" are the same separator.
std::string NameKey(const std::string& name) {
    std::string r = AnsiUpperCase(name);
    for (char& c : r)
        if (c == '/') c = '\\';
    return r;
}

// Accepts only one to ten decimal digits, with no sign or spaces; ten digits always fit int64_t.
// "1234" gives 1234, while "" or "12a" gives false.
bool ParseOffset(const std::string& text, int64_t& offset) {
    if (text.empty() || text.size() > 10) return false;
    offset = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        offset = offset * 10 + (c - '0');
    }
    return true;
}

// Tag and length of the entry at Offset, checked against the room the entries have.
void ReadEntryHead(int64_t offset, std::string& tag, uint32_t& length) {
    if (!GPackageStream)
        throw EPackageError(TLangText("1018a", "The installer's package is not open"));
    // An entry head is a 4-byte tag plus a 4-byte length, so the head must end by GEntriesEnd.
    // Offsets below GEntriesBegin would reach into the header or the program.
    if (offset < GEntriesBegin || offset + 8 > GEntriesEnd)
        throw EPackageError(
            TLangText("1018b", "The installer's package is damaged: an entry lies outside it"));
    GPackageStream->SetPosition(offset);
    char t[4];
    GPackageStream->ReadBuffer(t, 4);
    tag.assign(t, 4);
    length = ReadU32(*GPackageStream);
    // The length is widened to int64_t before adding, so a length near 2^32 cannot wrap the sum.
    if (offset + 8 + int64_t(length) > GEntriesEnd)
        throw EPackageError(
            TLangText("1018c", "The installer's package is damaged: an entry is cut short"));
}

// Output is capped at Limit. Any bzip2 failure leaves Data empty and is raised as EPackageError
// carrying the decoder's text.
void Unpack(const TMemoryStream& packed, TMemoryStream& data, int64_t limit) {
    data.Clear();
    try {
        BZ2Decompress(packed.Memory(), size_t(packed.Size()), data, limit);
    } catch (const EBZip2Error& e) {
        data.Clear();
        throw EPackageError(
            TLangText("1018d", "The installer's package is damaged: %s", {e.Text()}));
    }
    data.SetPosition(0);
}

// Reads from the stream's current position, so callers call ReadEntryHead first, which leaves the
// stream just after the head. A zero length gives an empty stream.
void ReadBlock(int64_t length, TMemoryStream& into) {
    into.Clear();
    into.SetSize(length);
    if (length > 0) GPackageStream->ReadBuffer(into.Memory(), length);
    into.SetPosition(0);
}

// The package part of an index value: the offset before the first "|".
bool EntryOffset(const std::string& value, int64_t& offset) {
    return ParseOffset(GetField(value, 1, '|'), offset);
}

void SetLinesFrom(TStringList& target, const TMemoryStream& data) {
    target.SetText(std::string(reinterpret_cast<const char*>(data.Memory()), size_t(data.Size())));
}

// Every index line must name an entry that fits the package, so a damaged package is refused
// before anything is installed from it.
void CheckEntries() {
    for (int i = 0; i < PackageIndex.Count(); ++i) {
        const std::string value = PackageIndex.ValueFromIndex(i);
        if (value.empty()) continue; // names nothing; LoadEntry passes it by
        int64_t offset;
        if (!EntryOffset(value, offset))
            throw EPackageError(
                TLangText("1018e", "The installer's package is damaged: a bad index line \"%s\"",
                          {PackageIndex[i]}));
        std::string tag;
        uint32_t length;
        ReadEntryHead(offset, tag, length);
        // Only the two known kinds pass, so ReadPackageEntry's false result for other tags is
        // never reached for an index that passed this check.
        if (tag != "PACK" && tag != "FILE")
            throw EPackageError(TLangText(
                "1018f", "The installer's package is damaged: an entry of unknown kind \"%s\"",
                {PackageIndex.Names(i)}));
    }
}
} // namespace

void OpenPackageStream(const std::string& programFile) {
    GPackageStream = std::make_unique<TFileStream>(programFile, fmOpenRead);
}

void ClosePackageStream() { GPackageStream.reset(); }

bool PackageStreamOpen() { return GPackageStream != nullptr; }

bool OpenPackage() {
    // The index is cleared and left unsorted while it loads, so the lines keep file order. It is
    // sorted only once loading is done.
    PackageIndex.Clear();
    PackageIndex.SetSorted(false);
    PackageIndex.SetCaseSensitive(false);
    GEntriesBegin = GEntriesEnd = 0;
    // With no open stream the index stays empty, CheckEntries has nothing to check, and the result
    // is false.
    if (GPackageStream) {
        TFileStream& s = *GPackageStream;
        const int64_t size = s.Size();
        int64_t headerOffset = 0, indexOffset = 0;
        // A file under 8 bytes has no trailer, so both offsets stay 0 and the checks below reject
        // it.
        if (size >= 8) {
            s.SetPosition(size - 4);
            headerOffset = ReadU32(s);
            s.SetPosition(size - 8);
            indexOffset = ReadU32(s);
        }
        char header[kHeaderSize] = {};
        // A header offset of 0 is refused, and the 14 compared bytes must lie inside the file. The
        // compare covers kHeaderSize bytes, so the constant's terminating NUL is not part of it.
        bool ok = headerOffset != 0 && headerOffset + kHeaderSize <= size;
        if (ok) {
            s.SetPosition(headerOffset);
            s.ReadBuffer(header, kHeaderSize);
            ok = std::memcmp(header, kHeader, kHeaderSize) == 0;
        }
        // The index head (tag and length) must end before the 8-byte trailer and start after the
        // header. A mismatch here means no package, not an error.
        ok = ok && indexOffset != 0 && indexOffset + 8 <= size - 8 &&
             indexOffset >= headerOffset + kHeaderSize;
        if (ok) {
            s.SetPosition(indexOffset);
            char tag[4];
            s.ReadBuffer(tag, 4);
            const int64_t length = ReadU32(s);
            const std::string t(tag, 4);
            // Any other tag also means no package. The index stays empty, and both entry bounds
            // stay 0, so every later ReadEntryHead throws.
            if (t == "IDXZ" || t == "IDXF") {
                // The length was widened to int64_t, so this sum cannot wrap. An index running
                // into the trailer throws, because the header has already matched.
                if (indexOffset + 8 + length > size - 8)
                    throw EPackageError(TLangText(
                        "1018g", "The installer's package is damaged: the index is cut short"));
                TMemoryStream block;
                ReadBlock(length, block);
                if (t == "IDXZ") {
                    TMemoryStream text;
                    Unpack(block, text, kMaxIndexSize);
                    SetLinesFrom(PackageIndex, text);
                } else {
                    SetLinesFrom(PackageIndex, block);
                }
                // Entries must lie between the end of the header and the start of the index block.
                GEntriesBegin = headerOffset + kHeaderSize;
                GEntriesEnd = indexOffset;
            }
        }
    }
    PackageIndex.SetSorted(true);
    CheckEntries();
    return PackageIndex.Count() > 0;
}

// Scans every line rather than using the sorted search, because names compare through NameKey.
// Lines whose name length differs from the key are skipped before normalising. The first match in
// sorted order wins.
bool FindPackageEntry(const std::string& name, std::string& value) {
    if (name.empty()) return false;
    const std::string key = NameKey(name);
    for (int i = 0; i < PackageIndex.Count(); ++i) {
        const std::string& line = PackageIndex[i];
        const size_t eq = line.find('=');
        if (eq == std::string::npos || eq != key.size()) continue;
        if (NameKey(line.substr(0, eq)) == key) {
            value = line.substr(eq + 1);
            return true;
        }
    }
    return false;
}

// A negative Limit means MaxPackageEntrySize. For an unknown tag, Tag is still set, Data is
// cleared and the result is false.
bool ReadPackageEntry(const std::string& value, TMemoryStream& data, std::string* tagOut,
                      int64_t limit) {
    int64_t offset;
    if (!EntryOffset(value, offset))
        throw EPackageError(TLangText(
            "1018h", "The installer's package is damaged: a bad index value \"%s\"", {value}));
    std::string tag;
    uint32_t length;
    ReadEntryHead(offset, tag, length);
    if (tagOut) *tagOut = tag;
    if (tag == "FILE") {
        ReadBlock(length, data);
        return true;
    }
    if (tag == "PACK") {
        TMemoryStream packed;
        ReadBlock(length, packed);
        Unpack(packed, data, limit >= 0 ? limit : MaxPackageEntrySize);
        return true;
    }
    data.Clear();
    return false;
}

// Each non-empty part is looked up in the folder built so far; a relative path starts in "./", and
// the two characters that start adds are dropped again. "." and ".." are kept as written. Because
// the loop runs while i <= size, the last part is handled, and a trailing slash yields an empty
// part that adds nothing.
std::string ResolveNoCase(const std::string& path) {
    const std::string p = SlashPath(path);
    std::string result;
    size_t i = 0;
    if (!p.empty() && p[0] == '/') {
        result = "/";
        i = 1;
    }
    while (i <= p.size()) {
        size_t j = p.find('/', i);
        if (j == std::string::npos) j = p.size();
        const std::string part = p.substr(i, j - i);
        if (!part.empty()) {
            if (part == "." || part == "..") result += part;
            else result = FindNoCase(result.empty() ? std::string("./") : result, part)
                              .substr(result.empty() ? 2 : 0);
        }
        if (j < p.size()) result += '/';
        i = j + 1;
    }
    return result;
}

std::string FindBesideInstaller(const std::string& name) {
    const std::string path = ResolveNoCase(InstallerFolder + name);
    return FileExists(path) ? path : std::string();
}

namespace {
// Delivers package bytes to a target; false when nothing could be delivered.
EPackageError TooLarge(const std::string& name) {
    // Sizes show in KiB via >> 10, and the line count shows as given.
    return EPackageError(TLangText(
        "1018i", "The installer's file \"%s\" is too large (more than %d KiB or %d lines)",
        {name, IntToStr(int(MaxTextEntrySize >> 10)), IntToStr(MaxTextEntryLines)}));
}

// Lines of a text target, within the bounds of the installer's texts.
void SetBoundedLines(TStringList& target, const TMemoryStream& data, const std::string& name) {
    const char* p = reinterpret_cast<const char*>(data.Memory());
    int64_t lines = 0;
    for (int64_t i = 0; i < data.Size(); ++i)
        if (p[i] == '\n' || (p[i] == '\r' && (i + 1 >= data.Size() || p[i + 1] != '\n'))) ++lines;
    if (data.Size() > MaxTextEntrySize || lines > MaxTextEntryLines) throw TooLarge(name);
    SetLinesFrom(target, data);
}

template <typename Deliver>
bool LoadFromPackage(const std::string& name, bool& handled, Deliver deliver, int64_t limit = -1) {
    handled = false;
    std::string value;
    if (!PackagePresent || !FindPackageEntry(name, value) || value.empty()) return false;
    handled = true;
    TMemoryStream data;
    std::string tag;
    try {
        // When the caller sets a bound, a failing unpack is reported as too large or damaged,
        // since hitting the bound and real damage cannot be told apart.
        if (!ReadPackageEntry(value, data, &tag, limit)) return false;
    } catch (const EPackageError& e) {
        // A text's entry is unpacked only up to the text's bound.
        if (limit < 0) throw;
        throw EPackageError(
            TLangText("1018j", "%s, or damaged: %s", {TooLarge(name).Text(), e.Text()}));
    }
    // With Limit = bound + 1, Data holding more than the bound is refused, so a 4 MiB text passes
    // while 4 MiB plus one byte throws.
    if (data.Size() > 0 && limit >= 0 && data.Size() > limit - 1) throw TooLarge(name);
    // For a stored entry, exceptions from the delivery reach the caller. For an unpacked one they
    // are caught just below and turn into false.
    if (tag == "FILE") return deliver(data);
    try {
        return deliver(data);
    } catch (const std::exception&) {
        return false;
    }
}
} // namespace

bool LoadEntry(const std::string& name, TStringList& target) {
    if (name.empty()) return false;
    target.Clear();
    bool handled;
    // The text's bound is checked outside the delivery, whose failures are swallowed.
    TMemoryStream text;
    const bool r = LoadFromPackage(
        name, handled, [&](TMemoryStream& data) {
            text = std::move(data);
            return true;
        },
        MaxTextEntrySize + 1);
    if (handled) {
        if (r) SetBoundedLines(target, text, name);
        return r;
    }
    const std::string file = FindBesideInstaller(name);
    if (file.empty()) return false;
    // The file's size is checked before it is read, so an oversized file is never loaded into
    // memory.
    if (FileSize(file) > MaxTextEntrySize) throw TooLarge(name);
    try {
        TMemoryStream data;
        data.LoadFromFile(file);
        SetBoundedLines(target, data, name);
        return true;
    } catch (const EPackageError&) {
        target.Clear();
        throw;
    } catch (const std::exception&) {
        target.Clear();
        return false;
    }
}

bool LoadEntry(const std::string& name, TBitmap32& target) {
    if (name.empty()) return false;
    bool handled;
    const bool r = LoadFromPackage(name, handled, [&](TMemoryStream& data) {
        const std::string ext = UpperCase(ExtractFileExt(name));
        // Package pictures are decoded by extension alone. Any other extension gives false with
        // Handled set, so no file beside the installer is tried.
        if (ext == ".BMP") LoadBmpFromStream(data, target);
        else if (ext == ".JPG") LoadJpegFromStream(data, target);
        else return false;
        return true;
    });
    if (handled) return r;
    const std::string file = FindBesideInstaller(name);
    if (file.empty()) return false;
    try {
        LoadPictureFromFile(file, target);
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

bool LoadEntry(const std::string& name, std::string& fileTarget) {
    if (name.empty()) return false;
    bool handled;
    const bool r = LoadFromPackage(name, handled, [&](TMemoryStream& data) {
        // The entry's bytes are written to the path FileTarget names.
        SavePictureStreamToFile(data, SlashPath(fileTarget));
        return true;
    });
    if (handled) return r;
    const std::string file = FindBesideInstaller(name);
    if (file.empty()) return false;
    fileTarget = file;
    return true;
}

namespace {
// Goes depth first and inserts each job right after Position, advancing it. A folder's MAKEDIR and
// COPY come before those of its sub-folders. The caller's loop then resumes after the inserted
// jobs instead of widening their own "*.*" again. With folder "Data\" and a sub-folder "Img", this
// inserts MAKEDIR(root\Data\Img) and COPY("%SRCROOT%\Data\Img\*.*"|"root\Data\Img\"), each
// followed by Suffix.
void ScanFolderCopies(TStringList& jobs, int& position, const std::string& root,
                      const std::string& folder, const std::string& suffix) {
    const std::string disk = ResolveNoCase(InstallerFolder + folder);
    if (!DirectoryExists(disk)) return;
    for (const TSearchRec& r : FindFiles(disk, "*")) {
        if (!r.IsFolder) continue;
        const std::string sub = folder + r.Name;
        jobs.Insert(++position, "MAKEDIR(" + root + "\\" + sub + ")" + suffix);
        jobs.Insert(++position, "COPY(\"%SRCROOT%\\" + sub + "\\*.*\"|\"" + root + "\\" + sub +
                                    "\\\")" + suffix);
        ScanFolderCopies(jobs, position, root, sub + "\\", suffix);
    }
}
} // namespace

void WidenFolderCopies(TStringList& jobs) {
    for (int position = 0; position < jobs.Count(); ++position) {
        // The line is recognised in upper case; the folders keep the letter case the script
        // gives them (upper-casing changes no position).
        const std::string original = jobs[position];
        const std::string line = UpperCase(original);
        // Only jobs starting with COPY whose text holds "*.*" are widened.
        if (line.rfind("COPY", 0) != 0 || line.find("*.*") == std::string::npos) continue;
        std::string suffix;
        // The suffix is the text after the first ")" up to the next ")", taken from the
        // upper-cased line.
        const size_t close1 = line.find(')');
        if (close1 != std::string::npos) {
            const size_t close2 = line.find(')', close1 + 1);
            suffix = line.substr(close1 + 1, close2 == std::string::npos ? std::string::npos
                                                                         : close2 - close1 - 1);
        }
        const size_t open = line.find('(');
        // The arguments come from the original line, up to the first ")", with every quote
        // removed.
        std::string args = open == std::string::npos ? std::string() : original.substr(open + 1);
        args = args.substr(0, args.find(')'));
        args = ReplaceText(args, "\"", "", true);
        const std::string dest = GetField(args, 2, '|');
        const std::string source = ReplaceText(GetField(args, 1, '|'), "*.*", "", true);
        const size_t var = UpperCase(source).find("%SRCROOT%");
        if (var == std::string::npos) continue;
        // Skips the 9 letters of "%SRCROOT%" and the separator after them, keeping at most 255
        // characters. "%SRCROOT%\Data\" gives "Data\".
        const std::string folder = source.substr(std::min(source.size(), var + 10), 255);
        std::string root = dest;
        const size_t at = AnsiUpperCase(dest).find(AnsiUpperCase(folder));
        // When the destination ends with the folder, the root is what precedes it, less one
        // separator. For "C:\App\Data\" and folder "Data\", at is 7 and the root is "C:\App".
        // Otherwise the destination itself is the root.
        if (!folder.empty() && at != std::string::npos && at + folder.size() == dest.size())
            root = dest.substr(0, at > 0 ? at - 1 : 0);
        ScanFolderCopies(jobs, position, root, folder, suffix);
    }
}
