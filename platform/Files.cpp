// File and folder helpers on code page 1250 paths.
#include "Files.h"

#include "CodePage.h"
#include "Streams.h"
#include "SysUtils.h"

#include <cerrno>
#include <cstdio>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {
// Paths are held as code page bytes and reach every system call as UTF-8, with kept characters
// given back.
std::string Disk(const std::string& s) { return CpToUtf8(s); }

// An empty path fails without calling stat. stat follows links, so FileExists and DirectoryExists
// judge the target.
bool StatOf(const std::string& path, struct stat& st) {
    return !path.empty() && ::stat(Disk(path).c_str(), &st) == 0;
}
} // namespace

bool FileExists(const std::string& fileName) {
    struct stat st {};
    return StatOf(fileName, st) && S_ISREG(st.st_mode);
}

// lstat does not follow links, so a link counts even when its target is missing.
bool EntryExists(const std::string& name) {
    struct stat st {};
    return !name.empty() && ::lstat(Disk(name).c_str(), &st) == 0;
}

// Returns a descriptor, or -1 with errno set. ENOTREGULAR stands for any kind of entry that is
// neither a directory nor a link.
int OpenRegularFile(const std::string& fileName, int flags) {
    const std::string path = Disk(fileName);
    // What is not a regular file is not even opened where it can be told beforehand: opening
    // a device may do something of its own.
    struct stat st {};
    // With O_NOFOLLOW the entry itself is examined, so a link is reported as ELOOP. When the stat
    // fails, the open below reports its own errno.
    const int seen = (flags & O_NOFOLLOW) ? ::lstat(path.c_str(), &st) : ::stat(path.c_str(), &st);
    if (seen == 0 && !S_ISREG(st.st_mode)) {
        errno = S_ISDIR(st.st_mode) ? EISDIR : S_ISLNK(st.st_mode) ? ELOOP : ENOTREGULAR;
        return -1;
    }
    // The entry may change in between: the open itself does not wait, and the file it gave is
    // looked at again.
    const int fd = ::open(path.c_str(), flags | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        // A named pipe opened for writing without a reader.
        if (errno == ENXIO) errno = ENOTREGULAR;
        return -1;
    }
    // fstat examines the object actually opened, in case the entry was replaced after the first
    // check.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        const int err = S_ISDIR(st.st_mode) ? EISDIR : ENOTREGULAR;
        ::close(fd);
        errno = err;
        return -1;
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    // The descriptor is returned in blocking mode; O_NONBLOCK only kept the open itself from
    // hanging.
    return fd;
}

bool DirectoryExists(const std::string& folder) {
    struct stat st {};
    return StatOf(folder, st) && S_ISDIR(st.st_mode);
}

// Creates one level, mode 0755 less the umask. It fails when the folder already exists or its
// parent is missing.
bool CreateDir(const std::string& folder) {
    return ::mkdir(Disk(ExcludeTrailingPathDelimiter(folder)).c_str(), 0755) == 0;
}

// Works upward to the nearest existing ancestor and then creates downward. For example, "/a/b/c/"
// becomes "/a/b/c", recurses on "/a/b", and so on until "/" exists. A relative "a" has an empty
// parent and is created directly.
bool ForceDirectories(const std::string& folder) {
    std::string dir = ExcludeTrailingPathDelimiter(folder);
    if (dir.empty()) return false;
    if (DirectoryExists(dir)) return true;
    const std::string parent = ExtractFileDir(dir);
    if (!parent.empty() && parent != dir && !DirectoryExists(parent) && !ForceDirectories(parent))
        return false;
    // The create may fail because another process made the folder meanwhile; a directory being
    // there now counts as success.
    return CreateDir(dir) || DirectoryExists(dir);
}

bool RemoveDir(const std::string& folder) {
    return ::rmdir(Disk(ExcludeTrailingPathDelimiter(folder)).c_str()) == 0;
}

// DirectoryExists follows links, so a link to a directory is refused too. unlink removes a link
// itself, not its target.
bool DeleteFile(const std::string& fileName) {
    return !DirectoryExists(fileName) && ::unlink(Disk(fileName).c_str()) == 0;
}

bool RenameFile(const std::string& oldName, const std::string& newName) {
    return ::rename(Disk(oldName).c_str(), Disk(newName).c_str()) == 0;
}

// The data goes to dest plus ".part" and is renamed onto dest only after the last write and close
// succeed, so dest is never left half-written. failIfExists is checked only at the start.
bool CopyFile(const std::string& source, const std::string& dest, bool failIfExists) {
    if (failIfExists && EntryExists(dest)) {
        errno = EEXIST;
        return false;
    }
    const std::string part = dest + ".part";
    int in = OpenRegularFile(source, O_RDONLY);
    if (in < 0) return false;
    int out = OpenNewFile(part);
    if (out < 0) {
        ::close(in);
        return false;
    }
    bool ok = true;
    int error = 0; // the first failure's errno, kept for the caller
    char buf[1 << 16];
    for (;;) {
        // An interrupted read is retried, 0 ends the copy, and any other failure ends it with its
        // errno kept.
        ssize_t n = ::read(in, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            ok = false;
            error = errno;
        }
        if (n <= 0) break;
        for (ssize_t done = 0; done < n;) {
            // Short writes are continued from done. A write of 0 bytes is reported as ENOSPC.
            ssize_t w = ::write(out, buf + done, static_cast<size_t>(n - done));
            if (w < 0 && errno == EINTR) continue;
            if (w <= 0) {
                ok = false;
                error = w < 0 ? errno : ENOSPC;
                break;
            }
            done += w;
        }
        if (!ok) break;
    }
    ::close(in);
    // Closing the output can report a delayed write failure; it is kept only when nothing failed
    // before it.
    if (::close(out) != 0 && ok) {
        ok = false;
        error = errno;
    }
    if (ok) {
        ok = RenameFile(part, dest);
        if (!ok) error = errno;
    }
    // errno is set again after unlink because unlink may change it.
    if (!ok) {
        ::unlink(Disk(part).c_str());
        errno = error;
    }
    return ok;
}

// Gives -1 for a missing entry or a directory; links are followed.
int64_t FileSize(const std::string& fileName) {
    struct stat st {};
    return StatOf(fileName, st) && !S_ISDIR(st.st_mode) ? st.st_size : -1;
}

bool IsReadOnly(const std::string& fileName) {
    struct stat st {};
    return StatOf(fileName, st) && (st.st_mode & 0222) == 0;
}

bool SetReadOnly(const std::string& fileName, bool readOnly) {
    struct stat st {};
    if (!StatOf(fileName, st)) return false;
    mode_t m = st.st_mode & 07777;
    // Making a file read-only clears all three write bits, while making it writable adds only the
    // owner's. For example, 0664 becomes 0444, and then 0644.
    m = readOnly ? (m & ~mode_t(0222)) : (m | S_IWUSR);
    return ::chmod(Disk(fileName).c_str(), m) == 0;
}

// An existing link at the name is removed first, so the new file takes its place instead of the
// link's target being truncated.
int OpenNewFile(const std::string& fileName) {
    const std::string path = Disk(fileName);
    struct stat st {};
    if (::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) ::unlink(path.c_str());
    // Should a link appear in its place again, the open fails instead of following it; a
    // named pipe or a device there is not written to.
    const int fd =
        ::open(path.c_str(),
               O_RDWR | O_CREAT | O_TRUNC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0644);
    if (fd < 0) return -1;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        errno = ENOTREGULAR;
        return -1;
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    return fd;
}

// Missing ancestors are made with ForceDirectories, and the last folder with 0700. An existing
// folder is accepted only when lstat shows a real directory owned by the effective user. Its group
// and other bits are then cleared.
bool ForcePrivateFolder(const std::string& folder) {
    const std::string dir = ExcludeTrailingPathDelimiter(folder);
    const std::string parent = ExtractFileDir(dir);
    if (dir.empty() || (!parent.empty() && !ForceDirectories(parent))) return false;
    const std::string path = Disk(dir);
    if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) return false;
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid())
        return false;
    // The mask 07700 keeps the special bits and the owner's bits.
    return (st.st_mode & 077) == 0 || ::chmod(path.c_str(), st.st_mode & 07700) == 0;
}

// mkdtemp replaces the six X with unique characters and creates the folder with mode 0700. The
// result comes back in code page form with a trailing delimiter, or empty on failure.
std::string MakeUniqueFolder(const std::string& prefix) {
    std::string path = Disk(prefix) + "XXXXXX";
    if (!::mkdtemp(path.data())) return std::string();
    return Utf8ToCp(path) + PathDelim;
}

// True when the resolved path consists only of delimiters, as "/" does.
bool IsRootFolder(const std::string& folder) {
    const std::string canonical = CanonicalPath(folder);
    return canonical.find_first_not_of(PathDelim) == std::string::npos;
}

// Times are in nanoseconds since the epoch. For example, 2 s and 5 ns give 2000000005.
TFileStamp TFileStamp::Of(const struct stat& st) {
    TFileStamp t;
    t.Size = st.st_size;
    t.Modified = int64_t(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
    t.Changed = int64_t(st.st_ctim.tv_sec) * 1000000000 + st.st_ctim.tv_nsec;
    t.Device = st.st_dev;
    t.Inode = st.st_ino;
    return t;
}

TFileStamp TFileStamp::Of(const TFileStream& file) {
    struct stat st {};
    return ::fstat(file.Handle(), &st) == 0 ? Of(st) : TFileStamp();
}

// A missing entry or a directory gives the default stamp; links are followed.
TFileStamp TFileStamp::Of(const std::string& fileName) {
    struct stat st {};
    if (fileName.empty() || ::stat(CpToUtf8(fileName).c_str(), &st) != 0 || S_ISDIR(st.st_mode))
        return TFileStamp();
    return Of(st);
}

// The result keeps the trailing delimiter: "a/b.txt" gives "a/". A name without a delimiter gives
// an empty string.
std::string ExtractFilePath(const std::string& fileName) {
    const size_t p = fileName.rfind(PathDelim);
    return p == std::string::npos ? std::string() : fileName.substr(0, p + 1);
}

// The delimiter is dropped except for the root: "/x" gives "/", while "a/b" gives "a".
std::string ExtractFileDir(const std::string& fileName) {
    const size_t p = fileName.rfind(PathDelim);
    if (p == std::string::npos) return std::string();
    return p == 0 ? std::string("/") : fileName.substr(0, p);
}

std::string ExtractFileName(const std::string& fileName) {
    const size_t p = fileName.rfind(PathDelim);
    return p == std::string::npos ? fileName : fileName.substr(p + 1);
}

// A point is looked for only after the last delimiter. For example, "a.d/b" gives "", "b.tar.gz"
// gives ".gz", and ".profile" gives ".profile".
std::string ExtractFileExt(const std::string& fileName) {
    const size_t p = fileName.find_last_of("./");
    if (p == std::string::npos || fileName[p] != '.') return std::string();
    return fileName.substr(p);
}

std::string ChangeFileExt(const std::string& fileName, const std::string& ext) {
    const size_t p = fileName.find_last_of("./");
    if (p == std::string::npos || fileName[p] != '.') return fileName + ext;
    return fileName.substr(0, p) + ext;
}

std::string IncludeTrailingPathDelimiter(const std::string& s) {
    return !s.empty() && s.back() == PathDelim ? s : s + PathDelim;
}

// A lone "/" is kept, so the root stays the root.
std::string ExcludeTrailingPathDelimiter(const std::string& s) {
    if (s.size() > 1 && s.back() == PathDelim) return s.substr(0, s.size() - 1);
    return s;
}

std::string SlashPath(const std::string& s) {
    std::string r = s;
    for (char& c : r)
        if (c == '\\') c = '/';
    return r;
}

// realpath resolves links, "." and "..", and fails for a missing path, which then comes back
// unchanged. The trailing delimiter that realpath drops is put back.
std::string CanonicalPath(const std::string& s) {
    char* real = ::realpath(Disk(s).c_str(), nullptr);
    if (!real) return s;
    std::string r = Utf8ToCp(real);
    ::free(real);
    if (!s.empty() && s.back() == PathDelim) r = IncludeTrailingPathDelimiter(r);
    return r;
}

// One path component, without the ":" that DistinctFileName uses for its escapes.
bool IsPlainFileName(const std::string& name) {
    if (name.empty() || name == "." || name == "..") return false;
    for (char c : name)
        if (c == '/' || c == '\\' || c == ':' || c == '\0') return false;
    return true;
}

// Letters compare case-insensitively. "?" takes one character and "*" takes any run. For example,
// "a*c" against "abxc": the star first takes nothing, each mismatch lets it take one more
// character, and "c" finally matches the last character.
bool MatchesMask(const std::string& name, const std::string& mask) {
    // Iterative wildcard match with one backtrack point.
    size_t n = 0, m = 0, starM = std::string::npos, starN = 0;
    while (n < name.size()) {
        if (m < mask.size() &&
            (mask[m] == '?' || AnsiUpperChar(mask[m]) == AnsiUpperChar(name[n]))) {
            ++n;
            ++m;
        } else if (m < mask.size() && mask[m] == '*') {
            starM = m++;
            starN = n;
        } else if (starM != std::string::npos) {
            m = starM + 1;
            n = ++starN;
        } else {
            return false;
        }
    }
    while (m < mask.size() && mask[m] == '*') ++m;
    // "*.*" matches names without a point too, as the system's enumeration does.
    if (m + 2 == mask.size() && mask[m] == '.' && mask[m + 1] == '*') return true;
    return m == mask.size();
}

// Entries come in readdir order, unsorted. A folder that cannot be opened gives an empty list.
std::vector<TSearchRec> FindFiles(const std::string& folder, const std::string& mask) {
    std::vector<TSearchRec> out;
    const std::string dir = IncludeTrailingPathDelimiter(folder);
    DIR* d = ::opendir(Disk(dir).c_str());
    if (!d) return out;
    while (dirent* e = ::readdir(d)) {
        const std::string name = Utf8ToCp(e->d_name);
        if (name == "." || name == ".." || !MatchesMask(name, mask)) continue;
        struct stat st {};
        // An entry removed between readdir and lstat is skipped.
        if (::lstat(Disk(dir + name).c_str(), &st) != 0) continue;
        // A link is listed as what it points to; a broken one as a file of its own.
        if (S_ISLNK(st.st_mode)) {
            struct stat target {};
            if (::stat(Disk(dir + name).c_str(), &target) == 0) st = target;
        }
        TSearchRec r;
        r.Name = name;
        r.IsFolder = S_ISDIR(st.st_mode);
        r.IsFile = S_ISREG(st.st_mode);
        r.Size = st.st_size;
        r.Time = st.st_mtime;
        out.push_back(std::move(r));
    }
    ::closedir(d);
    return out;
}

// Returns the exact path when stat finds it, else the first listed name that matches ignoring
// case. Failing both, it returns the exact path anyway, so the caller still gets a path it can
// create.
std::string FindNoCase(const std::string& folder, const std::string& name) {
    const std::string dir = IncludeTrailingPathDelimiter(folder);
    const std::string exact = dir + name;
    struct stat st {};
    if (StatOf(exact, st)) return exact;
    for (const TSearchRec& r : FindFiles(dir, "*"))
        if (AnsiSameText(r.Name, name)) return dir + r.Name;
    return exact;
}
