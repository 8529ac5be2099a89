// Whole-file writes and link handling for what an installation writes.
#include "InstallFiles.h"

#include "CodePage.h"
#include "Files.h"
#include "Streams.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {
std::string Reason(int err) { return std::strerror(err); }
} // namespace

std::string DiskKey(const std::string& path) {
    std::string r;
    for (char c : SlashPath(path)) {
        if (c == '/' && !r.empty() && r.back() == '/') continue;
        r += c;
    }
    if (r.size() > 1 && r.back() == '/') r.pop_back();
    return r;
}

void WriteWholeFile(const std::string& path, const void* data, size_t size, mode_t mode) {
    const std::string disk = CpToUtf8(path);
    const size_t slash = disk.rfind('/');
    const std::string dir = slash == std::string::npos ? std::string(".") : disk.substr(0, slash + 1);
    const std::string name = slash == std::string::npos ? disk : disk.substr(slash + 1);
    std::string temp = dir + "." + name + ".XXXXXX";
    const int fd = ::mkstemp(temp.data());
    if (fd < 0) throw EFCreateError("Cannot write \"" + path + "\": " + Reason(errno));
    const auto fail = [&](int err) {
        ::close(fd);
        ::unlink(temp.c_str());
        throw EFCreateError("Cannot write \"" + path + "\": " + Reason(err));
    };
    const char* p = static_cast<const char*>(data);
    size_t left = size;
    while (left > 0) {
        const ssize_t n = ::write(fd, p, left);
        if (n < 0) {
            if (errno == EINTR) continue;
            fail(errno);
        }
        p += n;
        left -= size_t(n);
    }
    if (::fchmod(fd, mode) != 0 || ::fsync(fd) != 0) fail(errno);
    if (::close(fd) != 0) {
        const int err = errno;
        ::unlink(temp.c_str());
        throw EFCreateError("Cannot write \"" + path + "\": " + Reason(err));
    }
    if (::rename(temp.c_str(), disk.c_str()) != 0) {
        const int err = errno;
        ::unlink(temp.c_str());
        throw EFCreateError("Cannot write \"" + path + "\": " + Reason(err));
    }
}

void WriteWholeFile(const std::string& path, const std::string& bytes, mode_t mode) {
    WriteWholeFile(path, bytes.data(), bytes.size(), mode);
}

std::string ReadWholeFile(const std::string& path) {
    const int fd = ::open(CpToUtf8(path).c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) throw EFOpenError("Cannot read \"" + path + "\": " + Reason(errno));
    std::string r;
    char buf[65536];
    for (;;) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            const int err = errno;
            ::close(fd);
            throw EFOpenError("Cannot read \"" + path + "\": " + Reason(err));
        }
        if (n == 0) break;
        r.append(buf, size_t(n));
    }
    ::close(fd);
    return r;
}

bool IsLink(const std::string& path) {
    struct stat st;
    return ::lstat(CpToUtf8(path).c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

std::string LinkTarget(const std::string& path) {
    char buf[4096];
    const ssize_t n = ::readlink(CpToUtf8(path).c_str(), buf, sizeof buf);
    return n > 0 ? std::string(buf, size_t(n)) : std::string();
}

bool MakeLink(const std::string& path, const std::string& target) {
    const std::string disk = CpToUtf8(path);
    ::unlink(disk.c_str());
    return ::symlink(target.c_str(), disk.c_str()) == 0;
}

mode_t FileMode(const std::string& path, mode_t def) {
    struct stat st;
    return ::stat(CpToUtf8(path).c_str(), &st) == 0 ? (st.st_mode & 07777) : def;
}

bool FolderIsEmpty(const std::string& folder) {
    DIR* d = ::opendir(CpToUtf8(folder).c_str());
    if (!d) return false;
    bool empty = true;
    while (const dirent* e = ::readdir(d)) {
        if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) {
            empty = false;
            break;
        }
    }
    ::closedir(d);
    return empty;
}
