#include "media/output_file.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <random>

#include <fcntl.h>  // sync_file_range (g++ defines _GNU_SOURCE)
#include <sys/stat.h>
#include <unistd.h>

#include "failure.h"
#include "media/file_names.h"

namespace amplexa_cli {

namespace {

// Temporary files to remove if a signal ends the process; fixed storage, so
// the handler touches nothing but plain memory and unlink.
constexpr int kMaxPending = 64;  // a batch writes several files at once
constexpr std::size_t kMaxPath = 4096;
char pendingPaths[kMaxPending][kMaxPath];
std::atomic<bool> pendingUsed[kMaxPending];
std::mutex pendingMutex;

int RegisterPending(const std::string& path) {
    std::lock_guard<std::mutex> lock(pendingMutex);
    if (path.size() >= kMaxPath) return -1;
    for (int i = 0; i < kMaxPending; ++i) {
        if (pendingUsed[i].load()) continue;
        std::memcpy(pendingPaths[i], path.c_str(), path.size() + 1);
        pendingUsed[i].store(true);
        return i;
    }
    return -1;
}

void ReleasePending(int slot) {
    if (slot >= 0) pendingUsed[slot].store(false);
}

extern "C" void RemovePendingAndDie(int signal) {
    for (int i = 0; i < kMaxPending; ++i)
        if (pendingUsed[i].load()) unlink(pendingPaths[i]);
    std::signal(signal, SIG_DFL);
    std::raise(signal);
}

}  // namespace

void InstallInterruptCleanup() {
    for (int signal : {SIGINT, SIGTERM, SIGHUP}) std::signal(signal, RemovePendingAndDie);
    // Write errors come back as errors (EPIPE, EFBIG) instead of ending the process.
    std::signal(SIGPIPE, SIG_IGN);
    std::signal(SIGXFSZ, SIG_IGN);
}

OutputFile::OutputFile(const std::string& path, Existing existing)
    : path_(path), name_(path == "-" ? "standard output" : path), existing_(existing) {
    if (path == "-") {
        file_ = stdout;
        return;
    }
    struct stat info;
    const bool exists = stat(path.c_str(), &info) == 0;
    if (exists && !S_ISREG(info.st_mode)) {
        if (S_ISDIR(info.st_mode)) throw Failure(name_, "is a directory");
        file_ = std::fopen(path.c_str(), "wb");
        if (!file_) throw Failure(name_, std::string("cannot be opened for writing: ") + std::strerror(errno));
        return;
    }
    if (exists && existing_ == Existing::Refuse) throw Failure(name_, "exists (-y replaces it, -n skips it)");
    // Through a symbolic link the file it names is replaced, not the link.
    if (char* resolved = exists ? realpath(path.c_str(), nullptr) : nullptr) {
        path_ = resolved;
        std::free(resolved);
    }
    // The mode of the file it replaces, or the one a new file would get.
    mode_t mode;
    if (exists) {
        mode = info.st_mode & 07777;
    } else {
        const mode_t mask = umask(0);
        umask(mask);
        mode = 0666 & ~mask;
    }
    OpenUnnamed(mode);
    if (!file_) OpenNamed(mode);
    const int fd = fileno(file_);
    if (exists) {
        // Its owner too where the process may give it (as root, say; else the
        // file is the process's own, as any file it writes), before the mode,
        // since a change of owner clears set-ID bits.
        [[maybe_unused]] const int owned = fchown(fd, info.st_uid, info.st_gid);
    }
    fchmod(fd, mode);
    constexpr std::size_t kBufferBytes = 1 << 20;
    buffer_.reset(new char[kBufferBytes]);
    std::setvbuf(file_, buffer_.get(), _IOFBF, kBufferBytes);
}

namespace {

// Why a file cannot be made: a folder that is not there is named as such.
std::string WhyNotWritten(const std::string& path, int error) {
    if (error == ENOENT) {
        const std::string folder = DirectoryOf(path);
        struct stat info;
        if (stat(folder.c_str(), &info) != 0)
            return "cannot be written: the folder " + folder + " does not exist (-o " + folder +
                   "/ with several inputs makes it)";
    }
    return std::string("cannot be written: ") + std::strerror(error);
}

}  // namespace

void OutputFile::OpenUnnamed(mode_t mode) {
    // Linking it into place goes through /proc/self/fd; without /proc the
    // file could never be given a name.
    if (access("/proc/self/fd", X_OK) != 0) return;
    const int fd = open(DirectoryOf(path_).c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, mode);
    if (fd < 0) {
        // File systems (and kernels) without unnamed files say so in one of these.
        if (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL) return;
        throw Failure(name_, WhyNotWritten(path_, errno));
    }
    file_ = fdopen(fd, "wb");
    if (!file_) {
        const int error = errno;
        close(fd);
        throw Failure(name_, std::string("cannot be written: ") + std::strerror(error));
    }
    unnamed_ = true;
}

void OutputFile::OpenNamed(mode_t mode) {
    std::string pattern = DirectoryOf(path_) + "/." + BaseName(path_) + ".amplexa-XXXXXX";
    const int fd = mkstemp(pattern.data());
    if (fd < 0) throw Failure(name_, WhyNotWritten(path_, errno));
    temporary_ = pattern;
    pendingSlot_ = RegisterPending(temporary_);
    fchmod(fd, mode);  // mkstemp makes the file private
    file_ = fdopen(fd, "wb");
    if (!file_) {
        const int error = errno;
        close(fd);
        unlink(temporary_.c_str());
        ReleasePending(pendingSlot_);
        temporary_.clear();
        throw Failure(name_, std::string("cannot be written: ") + std::strerror(error));
    }
}

OutputFile::~OutputFile() {
    if (committed_) return;
    if (file_ && file_ != stdout) std::fclose(file_);
    if (file_ == stdout) std::fflush(stdout);
    if (!temporary_.empty()) {
        unlink(temporary_.c_str());
        ReleasePending(pendingSlot_);
    }
}

void OutputFile::FailWrite(int error) {
    // A reader that has had enough (| head) ends the run as it ends any
    // program writing into a pipe: by SIGPIPE, quietly, status 141 in a shell.
    if (error == EPIPE && file_ == stdout) {
        std::signal(SIGPIPE, SIG_DFL);
        std::raise(SIGPIPE);
    }
    if (error == ENOSPC || error == EDQUOT) throw OutOfSpace(name_, std::string("write failed: ") + std::strerror(error));
    throw Failure(name_, std::string("write failed: ") + std::strerror(error));
}

void OutputFile::Write(const void* data, std::size_t bytes) {
    if (bytes == 0) return;
    if (std::fwrite(data, 1, bytes, file_) != bytes) FailWrite(errno ? errno : EIO);
    written_ += bytes;
    // Long streams start the write-back of what they have written as they go,
    // so the flush before the rename does not wait for gigabytes at the end.
    constexpr unsigned long long kWritebackStep = 64ull << 20;
    if (!direct() && written_ - flushedTo_ >= kWritebackStep) {
        if (std::fflush(file_) != 0) FailWrite(errno);
        sync_file_range(fileno(file_), static_cast<off64_t>(flushedTo_), static_cast<off64_t>(written_ - flushedTo_),
                        SYNC_FILE_RANGE_WRITE);
        flushedTo_ = written_;
    }
}

long long OutputFile::Seek(long long offset, int whence) {
    if (!file_) return -1;
    // What is buffered goes out first (fseeko would write it too, and its
    // failure would look like a file that cannot seek).
    if (std::fflush(file_) != 0) FailWrite(errno);
    if (fseeko(file_, static_cast<off_t>(offset), whence) != 0) return -1;
    return static_cast<long long>(ftello(file_));
}

bool OutputFile::readable() const {
    if (!file_) return false;
    const int flags = fcntl(fileno(file_), F_GETFL);
    struct stat info;
    return flags >= 0 && (flags & O_ACCMODE) == O_RDWR && fstat(fileno(file_), &info) == 0 && S_ISREG(info.st_mode);
}

long long OutputFile::ReadAt(long long offset, void* data, std::size_t bytes) {
    if (!file_ || std::fflush(file_) != 0) return -1;
    const ssize_t got = pread(fileno(file_), data, bytes, static_cast<off_t>(offset));
    return got < 0 ? -1 : static_cast<long long>(got);
}

void OutputFile::Commit() {
    if (std::fflush(file_) != 0) FailWrite(errno);
    if (direct()) {
        if (file_ != stdout) {
            std::FILE* file = file_;
            file_ = nullptr;
            if (std::fclose(file) != 0) FailWrite(errno);
        }
        committed_ = true;
        return;
    }
    if (fsync(fileno(file_)) != 0) FailWrite(errno);
    if (unnamed_) {
        LinkUnnamedIntoPlace();
        std::FILE* file = file_;
        file_ = nullptr;
        std::fclose(file);  // written and synced: nothing is left to fail
    } else {
        std::FILE* file = file_;
        file_ = nullptr;
        if (std::fclose(file) != 0) FailWrite(errno);
        MoveNamedIntoPlace();
    }
    committed_ = true;
}

namespace {

[[noreturn]] void FailPlacing(const std::string& name, int error) {
    if (error == EEXIST) throw Failure(name, "exists (it appeared while amplexa wrote it; -y replaces it)");
    throw Failure(name, std::string("cannot be put in place: ") + std::strerror(error));
}

}  // namespace

void OutputFile::LinkUnnamedIntoPlace() {
    const std::string self = "/proc/self/fd/" + std::to_string(fileno(file_));
    if (existing_ == Existing::Refuse) {
        // Fails, leaving the file there alone, if one has appeared meanwhile.
        if (linkat(AT_FDCWD, self.c_str(), AT_FDCWD, path_.c_str(), AT_SYMLINK_FOLLOW) != 0) FailPlacing(name_, errno);
        return;
    }
    // A link cannot replace a file: a hidden name first, renamed over the target.
    const std::string stem = DirectoryOf(path_) + "/." + BaseName(path_) + ".amplexa-";
    static const char kLetters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    std::random_device random;
    for (int attempt = 0;; ++attempt) {
        std::string hidden = stem;
        for (int i = 0; i < 8; ++i) hidden.push_back(kLetters[random() % (sizeof(kLetters) - 1)]);
        const int slot = RegisterPending(hidden);
        if (linkat(AT_FDCWD, self.c_str(), AT_FDCWD, hidden.c_str(), AT_SYMLINK_FOLLOW) != 0) {
            const int error = errno;
            ReleasePending(slot);
            if (error == EEXIST && attempt < 100) continue;
            FailPlacing(name_, error);
        }
        if (std::rename(hidden.c_str(), path_.c_str()) != 0) {
            const int error = errno;
            unlink(hidden.c_str());
            ReleasePending(slot);
            throw Failure(name_, std::string("cannot be replaced: ") + std::strerror(error));
        }
        ReleasePending(slot);
        return;
    }
}

void OutputFile::MoveNamedIntoPlace() {
    if (existing_ == Existing::Refuse) {
        // A hard link fails if a file has appeared meanwhile; file systems
        // without hard links get the check and the rename.
        if (link(temporary_.c_str(), path_.c_str()) == 0) {
            unlink(temporary_.c_str());
            ReleasePending(pendingSlot_);
            return;
        }
        const int error = errno;
        if (error != EPERM && error != EOPNOTSUPP && error != EMLINK) FailPlacing(name_, error);
        struct stat info;
        if (lstat(path_.c_str(), &info) == 0) FailPlacing(name_, EEXIST);
    }
    if (std::rename(temporary_.c_str(), path_.c_str()) != 0)
        throw Failure(name_, std::string("cannot be replaced: ") + std::strerror(errno));
    ReleasePending(pendingSlot_);
}

}  // namespace amplexa_cli
