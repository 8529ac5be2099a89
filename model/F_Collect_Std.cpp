// Deleting a folder with everything below it, links removed rather than followed.
#include "F_Collect_Std.h"

#include "Files.h"

#include <cstdio>
#include <sys/stat.h>
#include <unistd.h>

#include "CodePage.h"

void DeleteFolder(const std::string& path) {
    if (path.empty()) return;
    const std::string dir = IncludeTrailingPathDelimiter(path);
    // A link to a folder is removed as a link; what it points to is not ours to delete.
    struct stat st {};
    if (::lstat(CpToUtf8(ExcludeTrailingPathDelimiter(dir)).c_str(), &st) == 0 &&
        S_ISLNK(st.st_mode)) {
        ::unlink(CpToUtf8(ExcludeTrailingPathDelimiter(dir)).c_str());
        return;
    }
    // The root, however it is written, is never a folder of ours.
    if (IsRootFolder(dir)) return;
    if (!DirectoryExists(dir)) return;
    // Writable, so its entries can be removed even when it was made read-only.
    if (::access(CpToUtf8(dir).c_str(), W_OK | X_OK) != 0)
        ::chmod(CpToUtf8(dir).c_str(), (st.st_mode & 07777) | S_IRWXU);
    for (const TSearchRec& r : FindFiles(dir, "*")) {
        const std::string full = dir + r.Name;
        struct stat es {};
        const bool isLink = ::lstat(CpToUtf8(full).c_str(), &es) == 0 && S_ISLNK(es.st_mode);
        if (r.IsFolder && !isLink) {
            DeleteFolder(full + "/");
        } else {
            if (!isLink) SetReadOnly(full, false);
            ::unlink(CpToUtf8(full).c_str());
        }
    }
    RemoveDir(dir);
}
