#include "cli/module_location.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "failure.h"

namespace amplexa_cli {

namespace {

constexpr const char* kModuleName = "grandel2.so";

// The directory of the running executable, links resolved, so that a link to
// amplexa (say in ~/bin) still finds the module of the tree it belongs to.
std::string ExecutableDirectory() {
    std::string path(4096, '\0');
    const ssize_t n = readlink("/proc/self/exe", path.data(), path.size());
    if (n <= 0 || static_cast<std::size_t>(n) >= path.size())
        throw Failure(kModuleName, std::string("cannot find the filter module: the location of amplexa itself is "
                                               "unknown (/proc/self/exe: ") +
                                       (n < 0 ? std::strerror(errno) : "too long") +
                                       "); name the module with --module or AMPLEXA_MODULE");
    path.resize(static_cast<std::size_t>(n));
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? std::string("/") : path.substr(0, slash);
}

bool IsFile(const std::string& path) {
    struct stat info;
    return stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

}  // namespace

std::vector<std::string> ModuleCandidates(const std::string& executableDirectory) {
    // The directory is canonical (the kernel's own path), so its parent is a
    // matter of text, and the paths in a message read as plain paths.
    const std::string base = executableDirectory == "/" ? "" : executableDirectory;
    const std::size_t slash = base.rfind('/');
    const std::string parent = slash == std::string::npos ? base + "/.." : base.substr(0, slash);
    return {base + "/" + kModuleName, parent + "/lib/amplexa/" + kModuleName};
}

std::string FindModule() {
    const std::vector<std::string> candidates = ModuleCandidates(ExecutableDirectory());
    std::string looked;
    for (std::size_t i = 0; i < candidates.size(); ++i) {
        if (IsFile(candidates[i])) return candidates[i];
        looked += (i == 0 ? "" : i + 1 == candidates.size() ? " and " : ", ") + candidates[i];
    }
    throw Failure(kModuleName, "the filter module is not installed with amplexa (looked for " + looked +
                                   "); reinstall amplexa, or name the module with --module or AMPLEXA_MODULE");
}

}  // namespace amplexa_cli
