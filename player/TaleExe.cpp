// Self-running tales: the trailer found at the end of the program file, and the making.
#include "TaleExe.h"

#include "CodePage.h"
#include "Files.h"
#include "Streams.h"
#include "SysUtils.h"
#include "System.h"
#include "xTale.h"

#include <sys/stat.h>

#include <cstring>
#include <memory>

namespace {

// Copies the whole of File onto the end of Dest in pieces.
void AppendFile(TStream& dest, const std::string& fileName) {
    TFileStream source(fileName, fmOpenRead);
    std::unique_ptr<uint8_t[]> buffer(new uint8_t[1 << 20]);
    for (;;) {
        const int64_t n = source.Read(buffer.get(), 1 << 20);
        if (n <= 0) break;
        dest.WriteBuffer(buffer.get(), n);
    }
}

bool SameFile(const std::string& a, const std::string& b) {
    struct stat sa {
    }, sb{};
    return ::stat(CpToUtf8(a).c_str(), &sa) == 0 && ::stat(CpToUtf8(b).c_str(), &sb) == 0 &&
           sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

// The mode a new program file gets: rwxr-xr-x less what the user's umask takes away.
mode_t ProgramFileMode() {
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return 0755 & ~mask;
}

} // namespace

bool CheckAttachedTale(const std::string& programFile) {
    FreeAttachedTale();
    std::unique_ptr<TFileStream> f;
    try {
        f = std::make_unique<TFileStream>(programFile, fmOpenRead);
        const int64_t size = f->Size();
        if (size < TaleTrailerSize) return false;
        f->Seek(size - TaleTrailerSize, soBeginning);
        char magic[12] = {};
        uint8_t offset[4] = {};
        f->ReadBuffer(magic, 11);
        f->ReadBuffer(offset, 4);
        // The magic is compared as a text, so it ends at a zero byte.
        const std::string text(magic, ::strnlen(magic, 11));
        if (text != TaleExeMagic && text != TaleExeMagicOld) return false;
        const uint32_t p = uint32_t(offset[0]) | uint32_t(offset[1]) << 8 |
                           uint32_t(offset[2]) << 16 | uint32_t(offset[3]) << 24;
        f->Seek(int64_t(p), soBeginning);
    } catch (const Exception&) {
        return false;
    }
    AttachedTale = f.release();
    return true;
}

void FreeAttachedTale() {
    delete AttachedTale;
    AttachedTale = nullptr;
}

std::string TaleExeName(const std::string& taleFile) {
    return ChangeFileExt(taleFile, "");
}

std::string MakeTaleExe(const std::string& taleFile) {
    return MakeTaleExe(taleFile, GetProgramFile());
}

std::string MakeTaleExe(const std::string& taleFile, const std::string& programFile) {
    const std::string target = TaleExeName(taleFile);
    if (target == taleFile || SameFile(target, taleFile))
        throw EFCreateError("Cannot create file \"" + target + "\": it is the tale itself.");
    if (DirectoryExists(target))
        throw EFCreateError("Cannot create file \"" + target + "\": it is a folder.");
    if (SameFile(target, programFile) || SameFile(target, GetProgramFile()))
        throw EFCreateError("Cannot create file \"" + target + "\": it is the running program.");

    const std::string part = target + ".part";
    try {
        {
            TFileStream f(part, fmCreate);
            AppendFile(f, programFile);
            const int64_t p = f.Size();
            if (p > int64_t(UINT32_MAX))
                throw EStreamError("The program file is too large to carry a tale.");
            AppendFile(f, taleFile);
            uint8_t trailer[TaleTrailerSize];
            std::memcpy(trailer, TaleExeMagic, 11);
            for (int i = 0; i < 4; ++i)
                trailer[11 + i] = uint8_t(uint64_t(p) >> (8 * i));
            f.WriteBuffer(trailer, TaleTrailerSize);
            if (!f.Flush()) throw EWriteError();
        }
        if (::chmod(CpToUtf8(part).c_str(), ProgramFileMode()) != 0)
            throw EStreamError("Cannot make \"" + target + "\" executable.");
    } catch (...) {
        DeleteFile(part);
        throw;
    }
    if (!RenameFile(part, target)) {
        DeleteFile(part);
        throw EFCreateError("Cannot create file \"" + target + "\"");
    }
    return target;
}
