#include "media/output_file.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include <fcntl.h>  // sync_file_range (g++ defines _GNU_SOURCE)
#include <sys/stat.h>
#include <unistd.h>

#include "failure.h"

namespace amplexa_cli {

namespace {

// Temporary files to remove if a signal ends the process; fixed storage, so
// the handler touches nothing but plain memory and unlink.
constexpr int kMaxPending = 8;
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

std::string DirectoryOf(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

std::string BaseName(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

void InstallInterruptCleanup() {
    for (int signal : {SIGINT, SIGTERM, SIGHUP}) std::signal(signal, RemovePendingAndDie);
    // Write errors come back as errors (EPIPE, EFBIG) instead of ending the process.
    std::signal(SIGPIPE, SIG_IGN);
    std::signal(SIGXFSZ, SIG_IGN);
}

OutputFile::OutputFile(const std::string& path) : path_(path), name_(path == "-" ? "standard output" : path) {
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
    // Through a symbolic link the file it names is replaced, not the link.
    if (char* resolved = exists ? realpath(path.c_str(), nullptr) : nullptr) {
        path_ = resolved;
        std::free(resolved);
    }
    std::string pattern = DirectoryOf(path_) + "/." + BaseName(path_) + ".amplexa-XXXXXX";
    const int fd = mkstemp(pattern.data());
    if (fd < 0) throw Failure(name_, std::string("cannot be written: ") + std::strerror(errno));
    temporary_ = pattern;
    pendingSlot_ = RegisterPending(temporary_);
    // mkstemp makes the file private; give it the mode of the file it replaces,
    // or the one a new file would get.
    if (exists) {
        // Its owner too where the process may give it (as root, say; else the
        // file is the process's own, as any file it writes), before the mode,
        // since a change of owner clears set-ID bits.
        [[maybe_unused]] const int owned = fchown(fd, info.st_uid, info.st_gid);
        fchmod(fd, info.st_mode & 07777);
    } else {
        const mode_t mask = umask(0);
        umask(mask);
        fchmod(fd, 0666 & ~mask);
    }
    file_ = fdopen(fd, "wb");
    if (!file_) {
        const int error = errno;
        close(fd);
        unlink(temporary_.c_str());
        throw Failure(name_, std::string("cannot be written: ") + std::strerror(error));
    }
    constexpr std::size_t kBufferBytes = 1 << 20;
    buffer_.reset(new char[kBufferBytes]);
    std::setvbuf(file_, buffer_.get(), _IOFBF, kBufferBytes);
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
    throw Failure(name_, std::string("write failed: ") + std::strerror(error));
}

void OutputFile::Write(const void* data, std::size_t bytes) {
    if (bytes == 0) return;
    if (std::fwrite(data, 1, bytes, file_) != bytes) FailWrite(errno ? errno : EIO);
    written_ += bytes;
    // Long streams start the write-back of what they have written as they go,
    // so the flush before the rename does not wait for gigabytes at the end.
    constexpr unsigned long long kWritebackStep = 64ull << 20;
    if (!temporary_.empty() && written_ - flushedTo_ >= kWritebackStep) {
        if (std::fflush(file_) != 0) FailWrite(errno);
        sync_file_range(fileno(file_), static_cast<off64_t>(flushedTo_), static_cast<off64_t>(written_ - flushedTo_),
                        SYNC_FILE_RANGE_WRITE);
        flushedTo_ = written_;
    }
}

long long OutputFile::Seek(long long offset, int whence) {
    if (!file_ || fseeko(file_, static_cast<off_t>(offset), whence) != 0) return -1;
    return static_cast<long long>(ftello(file_));
}

void OutputFile::Commit() {
    if (std::fflush(file_) != 0) FailWrite(errno);
    if (file_ == stdout) {
        committed_ = true;
        return;
    }
    if (!temporary_.empty() && fsync(fileno(file_)) != 0) FailWrite(errno);
    std::FILE* file = file_;
    file_ = nullptr;
    if (std::fclose(file) != 0) FailWrite(errno);
    if (!temporary_.empty()) {
        if (std::rename(temporary_.c_str(), path_.c_str()) != 0)
            throw Failure(name_, std::string("cannot be replaced: ") + std::strerror(errno));
        ReleasePending(pendingSlot_);
    }
    committed_ = true;
}

}  // namespace amplexa_cli
