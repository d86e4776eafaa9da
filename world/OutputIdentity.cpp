#include "world/OutputIdentity.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "common/Fatal.hpp"

namespace {

// The folder part of a path ("." for a bare name) and its last part.
std::string folderOf(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}
std::string lastPartOf(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The file a name reaches when it is opened for writing. Two names are one file when both exist
// and share device and inode (hard links too), or when they lead to the same name in the same
// folder (what a creation would make through a link that leads nowhere yet).
struct Reached {
    bool exists = false, regular = false;
    dev_t device = 0;
    ino_t inode = 0;
    bool located = false;  // the folder it is or would be in exists
    dev_t folderDevice = 0;
    ino_t folderInode = 0;
    std::string lastPart;

    bool sameFileAs(const Reached& other) const {
        if ((exists && !regular) || (other.exists && !other.regular)) return false;
        if (exists && other.exists && device == other.device && inode == other.inode) return true;
        return located && other.located && folderDevice == other.folderDevice &&
               folderInode == other.folderInode && lastPart == other.lastPart;
    }
};

Reached reached(const std::string& name) {
    Reached r;
    struct stat info {};
    if (::stat(name.c_str(), &info) == 0) {
        r.exists = true;
        r.regular = S_ISREG(info.st_mode);
        r.device = info.st_dev;
        r.inode = info.st_ino;
    }
    // Follows the links of the last part, as an opening does (at most 40, as the system does),
    // to the name that is, or would be, the file itself.
    std::string path = name;
    for (int hops = 0; hops < 40; ++hops) {
        if (::lstat(path.c_str(), &info) != 0 || !S_ISLNK(info.st_mode)) break;
        std::string target(static_cast<std::size_t>(info.st_size) + 1, '\0');
        const ssize_t n = ::readlink(path.c_str(), target.data(), target.size());
        if (n < 0 || static_cast<std::size_t>(n) >= target.size()) return r;
        target.resize(static_cast<std::size_t>(n));
        path = target.starts_with('/') ? target : folderOf(path) + "/" + target;
    }
    if (path.empty() || path.ends_with('/')) return r;
    if (::stat(folderOf(path).c_str(), &info) == 0 && S_ISDIR(info.st_mode)) {
        r.located = true;
        r.folderDevice = info.st_dev;
        r.folderInode = info.st_ino;
        r.lastPart = lastPartOf(path);
    }
    return r;
}

std::vector<std::string>& claimedOutputs() {
    static std::vector<std::string> claimed;
    return claimed;
}

}  // namespace

void refuseSharedOutputFile(const char* name, const char* casePath,
                            const std::vector<std::string>& others) {
    const Reached output = reached(name);
    if (output.exists && !output.regular) return;
    if (output.sameFileAs(reached(casePath)))
        fatal("Output file %s is the same file as the case file %s. Exiting...\n", name, casePath);
    for (const std::string& other : others)
        if (output.sameFileAs(reached(other)))
            fatal("Output file %s is the same file as %s. Exiting...\n", name, other.c_str());
}

void claimOutputFile(const char* name, const char* casePath) {
    std::vector<std::string>& claimed = claimedOutputs();
    // A name claimed again (a process that builds several runs' worlds) is not its own rival.
    std::vector<std::string> others;
    for (const std::string& c : claimed)
        if (c != name) others.push_back(c);
    refuseSharedOutputFile(name, casePath, others);
    if (others.size() == claimed.size()) claimed.push_back(name);
}
