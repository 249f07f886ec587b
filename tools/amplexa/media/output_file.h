// Where results are written. A regular file is written to a temporary file
// beside it and renamed over it only by Commit, so a failed run neither leaves
// a half-written file nor destroys the one that was there. Standard output ("-")
// and existing non-regular files (devices, pipes) are written directly.
#pragma once

#include <cstddef>
#include <cstdio>
#include <memory>
#include <string>

namespace amplexa_cli {

class OutputFile {
public:
    explicit OutputFile(const std::string& path);  // throws Failure
    ~OutputFile();                                  // without Commit: the temporary file is removed
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    const std::string& name() const { return name_; }
    bool direct() const { return temporary_.empty(); }

    void Write(const void* data, std::size_t bytes);  // throws Failure naming the file
    void Commit();                                     // flushes, then renames into place
    // Moves the write position as fseeko does (muxers go back to fill in
    // sizes); the new position, or -1 where the output cannot seek (a pipe).
    long long Seek(long long offset, int whence);

private:
    [[noreturn]] void FailWrite(int error);

    std::string path_;       // the target
    std::string name_;       // how messages name it
    std::string temporary_;  // empty when writing directly
    std::FILE* file_ = nullptr;
    std::unique_ptr<char[]> buffer_;
    int pendingSlot_ = -1;  // where the interrupt cleanup knows the temporary file
    unsigned long long written_ = 0, flushedTo_ = 0;
    bool committed_ = false;
};

// Removes temporary files when the process is interrupted.
void InstallInterruptCleanup();

}  // namespace amplexa_cli
