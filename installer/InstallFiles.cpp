// Whole-file writes and link handling for what an installation writes.
#include "InstallFiles.h"

#include "CodePage.h"
#include "Files.h"
#include "Streams.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>
#include <algorithm>
#include <dirent.h>
#include <random>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {
TLangText Reason(int err) {
    return err == ENOTREGULAR ? TLangText("1017k", "it is no regular file") : SystemErrorText(err);
}

EFCreateError NotWritten(const std::string& path, int err) {
    return EFCreateError(TLangText("1017l", "Cannot write \"%s\": %s", {path, Reason(err)}));
}

EFOpenError NotRead(const std::string& path, int err) {
    return EFOpenError(TLangText("1017m", "Cannot read \"%s\": %s", {path, Reason(err)}));
}

// A new file is written into a hidden file beside its name, which it takes once it is whole:
// the name never holds half a file. The hidden file's handle, or -1 (errno set).
int OpenTempBeside(const std::string& disk, std::string& temp) {
    // The path is split at its last slash, so "/opt/app/run.ini" gives the folder "/opt/app/" and
    // the name "run.ini", and the hidden file is made from the template
    // "/opt/app/.run.ini.XXXXXX", in the same folder as the target.
    const size_t slash = disk.rfind('/');
    const std::string dir =
        slash == std::string::npos ? std::string(".") : disk.substr(0, slash + 1);
    const std::string name = slash == std::string::npos ? disk : disk.substr(slash + 1);
    temp = dir + "." + name + ".XXXXXX";
    // mkstemp fills in the X's in place and creates the file only if no entry had that name, so
    // the chosen name is left in temp for the later rename or unlink.
    return ::mkstemp(temp.data());
}

// Closes Fd, the whole hidden file Temp, and gives it the name Disk; where either fails, Temp
// goes and the error names Path.
void PutInPlace(int fd, const std::string& temp, const std::string& disk, const std::string& path) {
    // The && order renames only after close succeeds; close can report a delayed write error, and
    // renaming anyway would put a damaged file under disk.
    if (::close(fd) == 0 && ::rename(temp.c_str(), disk.c_str()) == 0) return;
    // errno is saved first because unlink may overwrite it.
    const int err = errno;
    ::unlink(temp.c_str());
    throw NotWritten(path, err);
}
} // namespace

std::string DiskKey(const std::string& path) {
    std::string r;
    for (char c : SlashPath(path)) {
        // A slash right after a slash is dropped, so each run of slashes becomes one.
        if (c == '/' && !r.empty() && r.back() == '/') continue;
        r += c;
    }
    // The size test keeps the root "/" itself, while "a//b/" ends as "a/b".
    if (r.size() > 1 && r.back() == '/') r.pop_back();
    return r;
}

void WriteWholeFile(const std::string& path, const void* data, size_t size, mode_t mode) {
    // Only the converted form reaches system calls; the caller's path is kept for error texts.
    const std::string disk = CpToUtf8(path);
    std::string temp;
    const int fd = OpenTempBeside(disk, temp);
    if (fd < 0) throw NotWritten(path, errno);
    // fail removes the hidden file before throwing, so a failed write leaves no stray file and the
    // target is untouched until PutInPlace.
    const auto fail = [&](int err) {
        ::close(fd);
        ::unlink(temp.c_str());
        throw NotWritten(path, err);
    };
    const char* p = static_cast<const char*>(data);
    size_t left = size;
    while (left > 0) {
        // write may take fewer bytes than asked, so p and left advance by what it took; EINTR
        // retries.
        const ssize_t n = ::write(fd, p, left);
        if (n < 0) {
            if (errno == EINTR) continue;
            fail(errno);
        }
        p += n;
        left -= size_t(n);
    }
    // The mode is set through the handle, and fsync puts the bytes on disk before the rename shows
    // them under disk.
    if (::fchmod(fd, mode) != 0 || ::fsync(fd) != 0) fail(errno);
    PutInPlace(fd, temp, disk, path);
}

void WriteWholeFile(const std::string& path, const std::string& bytes, mode_t mode) {
    WriteWholeFile(path, bytes.data(), bytes.size(), mode);
}

std::string ReadWholeFile(const std::string& path) {
    const int fd = ::open(CpToUtf8(path).c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) throw NotRead(path, errno);
    std::string r;
    char buf[65536];
    for (;;) {
        // Reads 64 KiB blocks until read returns 0 at the end; EINTR repeats the read.
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            const int err = errno;
            ::close(fd);
            throw NotRead(path, err);
        }
        if (n == 0) break;
        r.append(buf, size_t(n));
    }
    ::close(fd);
    return r;
}

void CopyFileStreamed(const std::string& source, const std::string& dest, mode_t mode,
                      bool followLinks) {
    // A named pipe or a device is not waited on; an entry swapped in meanwhile is refused too.
    const int in = OpenRegularFile(source, O_RDONLY | (followLinks ? 0 : O_NOFOLLOW));
    if (in < 0) {
        const int err = errno;
        // A folder is reported with ENOTREGULAR, giving it the same reason text as other
        // non-regular entries.
        throw NotRead(source, err == EISDIR ? ENOTREGULAR : err);
    }
    // st_size is taken once from the open handle, and no byte past it is copied.
    struct stat st {};
    ::fstat(in, &st);
    const std::string disk = CpToUtf8(dest);
    std::string temp;
    const int out = OpenTempBeside(disk, temp);
    if (out < 0) {
        const int err = errno;
        ::close(in);
        throw NotWritten(dest, err);
    }
    // reading picks which file the error names: read failures name the source, all others the
    // destination.
    const auto fail = [&](int err, bool reading) {
        ::close(in);
        ::close(out);
        ::unlink(temp.c_str());
        if (reading) throw NotRead(source, err);
        throw NotWritten(dest, err);
    };
    // One 64 KiB buffer serves every block, so memory stays fixed for any file size.
    std::vector<char> buf(1 << 16);
    const off_t size = st.st_size;
    off_t at = 0;
    // Example: a 10 MiB source with data at 0–1 MiB and 8–10 MiB is read in two passes. The first
    // copies 0 to 1 MiB. The second seeks both handles to 8 MiB and copies to the end, leaving 1–8
    // MiB unwritten in the copy.
    while (at < size) {
        // Only the parts that hold data are read; a hole of the source stays one in the copy.
        off_t data = ::lseek(in, at, SEEK_DATA);
        if (data < 0) {
            if (errno == ENXIO) break; // nothing but a hole up to the end
            data = at;                 // the file system does not tell: read it all
        }
        off_t hole = ::lseek(in, data, SEEK_HOLE);
        // A hole offset beyond size, or a failed lookup, caps the run at size.
        if (hole < 0 || hole > size) hole = size;
        // Both handles move to the same offset, so skipped ranges stay unwritten in the copy.
        if (::lseek(in, data, SEEK_SET) < 0 || ::lseek(out, data, SEEK_SET) < 0) fail(errno, false);
        for (off_t pos = data; pos < hole;) {
            const ssize_t n =
                ::read(in, buf.data(), size_t(std::min<off_t>(off_t(buf.size()), hole - pos)));
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) fail(errno, true);
            if (n == 0) {
                hole = pos; // the file became shorter
                break;
            }
            for (ssize_t done = 0; done < n;) {
                const ssize_t w = ::write(out, buf.data() + done, size_t(n - done));
                if (w < 0 && errno == EINTR) continue;
                if (w < 0) fail(errno, false);
                done += w;
            }
            pos += n;
        }
        at = hole;
    }
    // ftruncate gives the copy the length that fstat saw, even when the source ends in a hole that
    // no write reached.
    if (::ftruncate(out, at > size ? at : size) != 0 || ::fchmod(out, mode) != 0 ||
        ::fsync(out) != 0)
        fail(errno, false);
    ::close(in);
    PutInPlace(out, temp, disk, dest);
}

// lstat reports a link as 'l' rather than what it points to; any lstat failure, not only a missing
// entry, gives 'n'.
char EntryKind(const std::string& path) {
    struct stat st;
    if (::lstat(CpToUtf8(path).c_str(), &st) != 0) return 'n';
    if (S_ISREG(st.st_mode)) return 'f';
    if (S_ISDIR(st.st_mode)) return 'd';
    if (S_ISLNK(st.st_mode)) return 'l';
    return 'o';
}

std::string KeepAside(const std::string& path, bool move) {
    // DiskKey removes a trailing slash so the name part is not empty; the new name lies in the
    // same folder as the entry.
    const std::string disk = CpToUtf8(DiskKey(path));
    const size_t slash = disk.rfind('/');
    const std::string dir = slash == std::string::npos ? std::string() : disk.substr(0, slash + 1);
    const std::string name = slash == std::string::npos ? disk : disk.substr(slash + 1);
    // The generator is seeded once and kept for every later call.
    static std::mt19937_64 random{std::random_device{}()};
    static const char letters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    // At most 100 random names are tried; EEXIST draws another, and any other error ends at once
    // with that call's errno.
    for (int tries = 0; tries < 100; ++tries) {
        std::string aside = dir + "." + name + ".old-";
        for (int i = 0; i < 8; ++i)
            aside += letters[random() % 36];
        // link() and renameat2() with RENAME_NOREPLACE take no name that is there already, so
        // nothing planted under the new name is ever replaced or followed.
        const int r =
            move ? ::renameat2(AT_FDCWD, disk.c_str(), AT_FDCWD, aside.c_str(), RENAME_NOREPLACE)
                 : ::linkat(AT_FDCWD, disk.c_str(), AT_FDCWD, aside.c_str(), 0);
        // The name is converted back to the code page that callers use.
        if (r == 0) return Utf8ToCp(aside);
        if (errno != EEXIST) return std::string();
    }
    // errno is set here because after 100 taken names the last call's errno would not otherwise
    // explain the empty result.
    errno = EEXIST;
    return std::string();
}

bool IsLink(const std::string& path) {
    struct stat st;
    return ::lstat(CpToUtf8(path).c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

std::string LinkTarget(const std::string& path) {
    char buf[4096];
    const ssize_t n = ::readlink(CpToUtf8(path).c_str(), buf, sizeof buf);
    // readlink does not add a terminator, so n bounds the string; failure gives "".
    return n > 0 ? std::string(buf, size_t(n)) : std::string();
}

bool MakeLink(const std::string& path, const std::string& target) {
    const std::string disk = CpToUtf8(path);
    ::unlink(disk.c_str());
    // The result of unlink is ignored, so a missing entry is fine; where the entry stays, such as
    // a folder, symlink fails and false is returned.
    return ::symlink(target.c_str(), disk.c_str()) == 0;
}

mode_t FileMode(const std::string& path, mode_t def) {
    struct stat st;
    // stat follows links; 07777 keeps the permission, setuid, setgid and sticky bits and drops the
    // type bits.
    return ::stat(CpToUtf8(path).c_str(), &st) == 0 ? (st.st_mode & 07777) : def;
}

bool FolderIsEmpty(const std::string& folder) {
    DIR* d = ::opendir(CpToUtf8(folder).c_str());
    // opendir failing for any reason, a missing folder included, gives false.
    if (!d) return false;
    bool empty = true;
    // The scan stops at the first entry other than "." and "..".
    while (const dirent* e = ::readdir(d)) {
        if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) {
            empty = false;
            break;
        }
    }
    ::closedir(d);
    return empty;
}
