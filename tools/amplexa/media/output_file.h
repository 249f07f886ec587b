// Where results are written. A regular file is written to a temporary file
// and put in place only by Commit, so a failed run neither leaves a
// half-written file nor destroys the one that was there. Where the file
// system allows, the temporary file has no name (O_TMPFILE in the target's
// folder) until Commit links it into place, so even a killed process leaves
// nothing behind; elsewhere it is a hidden file beside the target, removed on
// failure and on interrupting signals. Standard output ("-") and existing
// non-regular files (devices, pipes) are written directly.
#pragma once

#include <cstddef>
#include <cstdio>
#include <memory>
#include <string>

#include <sys/types.h>

namespace amplexa_cli {

// What becomes of a regular file already at the path: replaced by Commit, or
// kept, with the run failing (at the start, and again at Commit should one
// appear meanwhile).
enum class Existing { Replace, Refuse };

class OutputFile {
public:
    explicit OutputFile(const std::string& path, Existing existing = Existing::Replace);  // throws Failure
    ~OutputFile();                                  // without Commit: the temporary file is removed
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    const std::string& name() const { return name_; }
    bool direct() const { return temporary_.empty() && !unnamed_; }

    void Write(const void* data, std::size_t bytes);  // throws Failure naming the file
    void Commit();                                     // flushes, then links or renames into place
    // Moves the write position as fseeko does (muxers go back to fill in
    // sizes); the new position, or -1 where the output cannot seek (a pipe).
    // Throws Failure when what it still holds cannot be written.
    long long Seek(long long offset, int whence);
    // What was written, read back (muxers that move it: MP4's index to the
    // front): the bytes read at offset, -1 where the output cannot be read.
    bool readable() const;
    long long ReadAt(long long offset, void* data, std::size_t bytes);

private:
    [[noreturn]] void FailWrite(int error);
    void OpenUnnamed(mode_t mode);  // leaves file_ null where unnamed files cannot be made
    void OpenNamed(mode_t mode);
    void LinkUnnamedIntoPlace();
    void MoveNamedIntoPlace();

    std::string path_;       // the target
    std::string name_;       // how messages name it
    Existing existing_;
    bool unnamed_ = false;   // an O_TMPFILE file, linked into place by Commit
    std::string temporary_;  // the named temporary file; empty when unnamed or writing directly
    std::FILE* file_ = nullptr;
    std::unique_ptr<char[]> buffer_;
    int pendingSlot_ = -1;  // where the interrupt cleanup knows the temporary file
    unsigned long long written_ = 0, flushedTo_ = 0;
    bool committed_ = false;
};

// Removes temporary files when the process is interrupted.
void InstallInterruptCleanup();

}  // namespace amplexa_cli
