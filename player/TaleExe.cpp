// Self-running tales: the trailer found at the end of the program file, and the making.
#include "TaleExe.h"

#include "CodePage.h"
#include "Files.h"
#include "Streams.h"
#include "SysUtils.h"
#include "System.h"
#include "xTale.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>

namespace {

constexpr size_t CopyBufferSize = 1 << 20;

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

// The trailer's magic and offset from the last 15 bytes of an open file.
bool ReadTrailer(int fd, uint32_t& offset) {
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size < TaleTrailerSize)
        return false;
    uint8_t trailer[TaleTrailerSize];
    if (::pread(fd, trailer, TaleTrailerSize, st.st_size - TaleTrailerSize) != TaleTrailerSize)
        return false;
    // The magic is compared as a text, so it ends at a zero byte.
    const char* magic = reinterpret_cast<const char*>(trailer);
    const std::string text(magic, ::strnlen(magic, 11));
    if (text != TaleExeMagic && text != TaleExeMagicOld) return false;
    offset = uint32_t(trailer[11]) | uint32_t(trailer[12]) << 8 | uint32_t(trailer[13]) << 16 |
             uint32_t(trailer[14]) << 24;
    return true;
}

// A regular file (no link) that ends in the trailer: a self-running tale made earlier.
bool IsSelfRunningTale(const std::string& fileName) {
    const int fd = OpenRegularFile(fileName, O_RDONLY | O_NOFOLLOW);
    if (fd < 0) return false;
    uint32_t offset = 0;
    const bool found = ReadTrailer(fd, offset);
    ::close(fd);
    return found;
}

// The program being made: a file of its own in the target's folder that has no name until
// it is whole, so a make that fails or is killed halfway leaves nothing behind. Where the
// file system cannot make a nameless file, a hidden file of a unique name stands in and is
// removed on every failure.
class TProgramWriter {
  public:
    explicit TProgramWriter(const std::string& target) : FTarget(target) {
        const std::string folder = ExtractFileDir(target);
        const std::string disk = CpToUtf8(folder.empty() ? std::string(".") : folder);
        FFd = ::open(disk.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0700);
        if (FFd >= 0) return;
        if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) Fail(errno);
        std::string name = CpToUtf8(ExtractFilePath(target) + "." + ExtractFileName(target)) +
                           ".XXXXXX";
        FFd = ::mkstemp(name.data());
        if (FFd < 0) Fail(errno);
        ::fcntl(FFd, F_SETFD, FD_CLOEXEC);
        FTempName = name;
    }
    ~TProgramWriter() {
        if (FFd >= 0) ::close(FFd);
        if (!FTempName.empty()) ::unlink(FTempName.c_str());
    }
    int64_t Size() const { return FSize; }

    void Write(const void* data, size_t size) {
        const auto* p = static_cast<const uint8_t*>(data);
        while (size > 0) {
            const ssize_t n = ::write(FFd, p, size);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) Fail(n < 0 ? errno : ENOSPC);
            p += n;
            size -= size_t(n);
            FSize += n;
        }
    }

    // Copies the whole of FileName onto the end. A file the user named is read only when it
    // is a regular file; the program's own file is read as it is.
    void Append(const std::string& fileName, bool userFile) {
        const int in = userFile ? OpenRegularFile(fileName, O_RDONLY)
                                : ::open(CpToUtf8(fileName).c_str(), O_RDONLY | O_CLOEXEC);
        if (in < 0) FailReading(fileName, errno);
        std::unique_ptr<uint8_t[]> buffer(new uint8_t[CopyBufferSize]);
        for (;;) {
            const ssize_t n = ::read(in, buffer.get(), CopyBufferSize);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) {
                const int e = errno;
                ::close(in);
                FailReading(fileName, e);
            }
            if (n == 0) break;
            try {
                Write(buffer.get(), size_t(n));
            } catch (...) {
                ::close(in);
                throw;
            }
        }
        ::close(in);
    }

    // Makes the file executable, writes it out and gives it the target's name; an earlier
    // self-running tale of that name is replaced in one step.
    void Finish(bool replace) {
        if (::fchmod(FFd, ProgramFileMode()) != 0 || ::fsync(FFd) != 0) Fail(errno);
        const std::string target = CpToUtf8(FTarget);
        if (FTempName.empty()) {
            // The nameless file is linked in; over an existing file through a unique name.
            const std::string self = "/proc/self/fd/" + std::to_string(FFd);
            const std::string name = replace ? UniqueName() : target;
            if (::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW) != 0 &&
                ::linkat(FFd, "", AT_FDCWD, name.c_str(), AT_EMPTY_PATH) != 0)
                Fail(errno);
            if (replace && ::rename(name.c_str(), target.c_str()) != 0) {
                const int e = errno;
                ::unlink(name.c_str());
                Fail(e);
            }
        } else if (replace ? ::rename(FTempName.c_str(), target.c_str()) != 0
                           : ::link(FTempName.c_str(), target.c_str()) != 0 &&
                                 ::rename(FTempName.c_str(), target.c_str()) != 0) {
            Fail(errno);
        }
        if (::close(FFd) != 0 && errno != EINTR) {
            FFd = -1;
            Fail(errno);
        }
        FFd = -1;
    }

  private:
    [[noreturn]] void Fail(int error) const {
        throw EFCreateError(
            TLangText("540", "Cannot make \"%s\": %s", {FTarget, SystemErrorText(error)}));
    }
    [[noreturn]] void FailReading(const std::string& fileName, int error) const {
        throw EFOpenError(TLangText("540", "Cannot make \"%s\": %s",
                                    {FTarget, TLangText("541", "cannot read \"%s\": %s",
                                                        {fileName, SystemErrorText(error)})}));
    }
    // A name beside the target that no file has yet.
    std::string UniqueName() const {
        const std::string base = CpToUtf8(ExtractFilePath(FTarget) + "." +
                                          ExtractFileName(FTarget)) + ".";
        for (int i = 0;; ++i) {
            std::string name = base + std::to_string(::getpid()) + "-" + std::to_string(i);
            struct stat st {};
            if (::lstat(name.c_str(), &st) != 0 && errno == ENOENT) return name;
        }
    }

    std::string FTarget;
    std::string FTempName; // the stand-in's name on the disk, '' for a nameless file
    int FFd = -1;
    int64_t FSize = 0;
};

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
    const auto refused = [&target](const TLangText& why) {
        return TLangText("540", "Cannot make \"%s\": %s", {target, why});
    };
    if (target == taleFile || SameFile(target, taleFile))
        throw EFCreateError(refused(TLangText("542", "it is the tale itself.")));
    if (DirectoryExists(target)) throw EFCreateError(refused(TLangText("543", "it is a folder.")));
    if (SameFile(target, programFile) || SameFile(target, GetProgramFile()))
        throw EFCreateError(refused(TLangText("544", "it is the running program.")));
    if (ReadTaleHeaderOf(taleFile) != 0)
        throw EFOpenError(refused(TLangText("545", "\"%s\" is not a Vimbra tale.", {taleFile})));
    // Only a self-running tale made earlier may be replaced: any other file of that name is
    // the user's (a program, a document without an extension) and stays as it is.
    struct stat st {};
    const bool exists = ::lstat(CpToUtf8(target).c_str(), &st) == 0;
    if (exists && !IsSelfRunningTale(target))
        throw EFCreateError(refused(TLangText(
            "546", "a file of that name is there already, and it is not a self-running tale.")));

    TProgramWriter f(target);
    f.Append(programFile, false);
    const int64_t p = f.Size();
    if (p > int64_t(UINT32_MAX))
        throw EStreamError(
            refused(TLangText("547", "the program file is too large to carry a tale.")));
    f.Append(taleFile, true);
    uint8_t trailer[TaleTrailerSize];
    std::memcpy(trailer, TaleExeMagic, 11);
    for (int i = 0; i < 4; ++i)
        trailer[11 + i] = uint8_t(uint64_t(p) >> (8 * i));
    f.Write(trailer, TaleTrailerSize);
    f.Finish(exists);
    return target;
}
