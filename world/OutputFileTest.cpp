#include "world/OutputFileTest.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

namespace {

// The folder a new file of that name would be made in.
std::string folderOf(const std::string& name) {
    const std::size_t slash = name.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : name.substr(0, slash);
}

}  // namespace

int reasonOutputFileCannotBeCreated(const char* name) {
    // An existing file is opened as the run opens it, without O_CREAT and O_TRUNC: the same
    // refusals (a folder, no write permission, a read-only file system), nothing changed.
    int fd = ::open(name, O_RDWR | O_CLOEXEC);
    if (fd >= 0) {
        ::close(fd);
        return 0;
    }
    if (errno != ENOENT) return errno;
    // A new file: an unnamed one in its folder meets the same refusals (a missing or removed
    // folder, no permission, no space) and disappears when closed, never appearing in the folder.
    const std::string folder = folderOf(name);
    // A folder that was removed (the working directory of a shell, say) takes no new name.
    struct stat info {};
    if (::stat(folder.c_str(), &info) == 0 && S_ISDIR(info.st_mode) && info.st_nlink == 0)
        return ENOENT;
    fd = ::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0666);
    if (fd >= 0) {
        ::close(fd);
        return 0;
    }
    // A file system without unnamed files: the folder's permissions say what a creation would.
    if (errno == EOPNOTSUPP || errno == EISDIR) {
        if (::faccessat(AT_FDCWD, folder.c_str(), W_OK | X_OK, AT_EACCESS) == 0) return 0;
    }
    return errno;
}
