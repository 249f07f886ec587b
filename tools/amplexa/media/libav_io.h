// The byte I/O FFmpeg's demuxers and muxers go through: an open FILE for
// reading (never a name, so no file the user did not give is opened), and an
// OutputFile for writing, shared by every writer built on libavformat.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

struct AVDictionary;
struct AVFormatContext;
struct AVIOContext;

namespace amplexa_cli {

class OutputFile;

struct AvioDeleter {
    void operator()(AVIOContext* io) const;
};
using AvioPointer = std::unique_ptr<AVIOContext, AvioDeleter>;

// Reads file from where it stands; seekable unless it is a pipe.
AvioPointer OpenFileInput(std::FILE* file);

// A muxer's output into an OutputFile. Where the output cannot seek, the
// muxer is either told so (Stream: it writes a form that needs no seeking
// back) or given a file in memory that is written out at Finish (Buffer: for
// muxers that fill in their header at the end).
class LibavOutput {
public:
    enum class Unseekable { Stream, Buffer };
    LibavOutput(OutputFile& out, Unseekable unseekable);
    LibavOutput(const LibavOutput&) = delete;
    LibavOutput& operator=(const LibavOutput&) = delete;

    AVIOContext* context() const { return io_.get(); }
    // The muxer may seek back in what it wrote.
    bool seekable() const;
    const std::string& name() const;
    // Lets muxer read back what it wrote (MP4's and MOV's faststart moves the
    // index to the front through a second pass); false where the output
    // cannot be read back, and the muxer must do without.
    bool PrepareReadingBack(AVFormatContext* muxer);
    // Flushes what the context holds and writes the file kept in memory;
    // throws the first write failure.
    void Finish();
    // A failure of the muxer or encoder (code an AVERROR) as the user is told
    // it: the write failure behind it when there was one.
    [[noreturn]] void Fail(const std::string& what, int code) const;

private:
    static int WriteBytes(void* output, std::uint8_t* data, int bytes);
    static std::int64_t SeekBytes(void* output, std::int64_t offset, int whence);
    static int OpenReadingBack(AVFormatContext* muxer, AVIOContext** io, const char* url, int flags,
                               AVDictionary** options);
    static int CloseReadingBack(AVFormatContext* muxer, AVIOContext* io);
    static int ReadBack(void* output, std::uint8_t* data, int bytes);
    static std::int64_t SeekBack(void* output, std::int64_t offset, int whence);

    OutputFile& out_;
    bool inMemory_ = false;
    std::vector<std::uint8_t> memory_;
    std::size_t position_ = 0;
    std::string writeError_;
    long long readPosition_ = 0;  // of the context reading back
    AvioPointer io_;
};

}  // namespace amplexa_cli
