/*
 * Lets libav read from a C FILE and write to an OutputFile through custom AVIOContext callbacks.
 * Input goes through a plain context over the FILE. Output either passes straight to the
 * OutputFile or, if that cannot seek and buffering was asked for, collects in memory until Finish
 * writes it out. Exceptions from the OutputFile's writes and seeks must not cross libav's C code,
 * so the callbacks keep the first message and return an error code; Finish and Fail throw it
 * later. Finish therefore has to be called after the muxer's last write.
 */
#include "media/libav_io.h"

#include <cerrno>
#include <cstring>
#include <exception>
#include <new>

#include <sys/stat.h>

extern "C" {
#include <libavformat/avformat.h>
#include <libavformat/avio.h>
#include <libavutil/error.h>
#include <libavutil/mem.h>
}

#include "failure.h"
#include "media/av_formats.h"
#include "media/output_file.h"

namespace amplexa_cli {

namespace {

constexpr int kIoBufferBytes = 1 << 16;

extern "C" int ReadFromFile(void* opaque, std::uint8_t* data, int bytes) {
    auto* file = static_cast<std::FILE*>(opaque);
    const std::size_t got = std::fread(data, 1, static_cast<std::size_t>(bytes), file);
    // Bytes read before an error are still delivered; the error or the end is reported only once a
    // read yields nothing.
    if (got == 0) return std::ferror(file) ? AVERROR(EIO) : AVERROR_EOF;
    return static_cast<int>(got);
}

extern "C" std::int64_t SeekInFile(void* opaque, std::int64_t offset, int whence) {
    auto* file = static_cast<std::FILE*>(opaque);
    // A question about the size, not a move, so the file position stays put. Only a regular file
    // has a size to give.
    if (whence & AVSEEK_SIZE) {
        struct stat info;
        return fstat(fileno(file), &info) == 0 && S_ISREG(info.st_mode) ? static_cast<std::int64_t>(info.st_size) : -1;
    }
    // AVSEEK_FORCE is a libav flag that fseeko does not know, so it is masked out.
    if (fseeko(file, static_cast<off_t>(offset), whence & ~AVSEEK_FORCE) != 0) return -1;
    return static_cast<std::int64_t>(ftello(file));
}

AvioPointer MakeContext(int writable, void* opaque, int (*read)(void*, std::uint8_t*, int),
                        int (*write)(void*, std::uint8_t*, int), std::int64_t (*seek)(void*, std::int64_t, int)) {
    auto* buffer = static_cast<unsigned char*>(av_malloc(kIoBufferBytes));
    AVIOContext* io =
        buffer ? avio_alloc_context(buffer, kIoBufferBytes, writable, opaque, read, write, seek) : nullptr;
    // Until a context exists the buffer belongs to this function, so it is freed here; av_free
    // accepts null.
    if (!io) {
        av_free(buffer);
        throw std::bad_alloc();
    }
    return AvioPointer(io);
}

}  // namespace

void AvioDeleter::operator()(AVIOContext* io) const {
    if (!io) return;
    // The buffer is freed through the context, since libav may have replaced the one it was given,
    // and avio_context_free does not free it.
    av_freep(&io->buffer);
    avio_context_free(&io);
}

AvioPointer OpenFileInput(std::FILE* file) {
    // A move by nothing fails on a pipe; without a seek callback libav then treats the input as a
    // stream. The FILE stays the caller's to close.
    const bool seekable = std::fseek(file, 0, SEEK_CUR) == 0;
    return MakeContext(0, file, ReadFromFile, nullptr, seekable ? SeekInFile : nullptr);
}

LibavOutput::LibavOutput(OutputFile& out, Unseekable unseekable) : out_(out) {
    const bool seekable = out_.Seek(0, SEEK_CUR) >= 0;
    inMemory_ = !seekable && unseekable == Unseekable::Buffer;
    // The context keeps this pointer for its callbacks, so the object must stay at its address
    // while the context is in use.
    io_ = MakeContext(1, this, nullptr, WriteBytes, SeekBytes);
    // Set by hand, because libav takes any context with a seek callback as seekable.
    io_->seekable = seekable || inMemory_ ? AVIO_SEEKABLE_NORMAL : 0;
}

bool LibavOutput::seekable() const { return io_->seekable != 0; }

const std::string& LibavOutput::name() const { return out_.name(); }

void LibavOutput::Finish() {
    // Flushing can itself run WriteBytes and fail, so the stored error is checked only afterwards.
    avio_flush(io_.get());
    if (!writeError_.empty()) throw Failure("", writeError_);
    if (inMemory_) out_.Write(memory_.data(), memory_.size());
}

void LibavOutput::Fail(const std::string& what, int code) const {
    // The stored message tells more than the plain EIO libav got from the callback, so it goes
    // first.
    if (!writeError_.empty()) throw Failure("", writeError_);
    throw Failure(out_.name(), what + ": " + AvErrorText(code));
}

int LibavOutput::WriteBytes(void* opaque, std::uint8_t* data, int bytes) {
    auto* self = static_cast<LibavOutput*>(opaque);
    if (self->inMemory_) {
        const std::size_t end = self->position_ + static_cast<std::size_t>(bytes);
        // Grows only past the end: 8 bytes at position 4 of 100 overwrite in place and leave the
        // size at 100.
        if (end > self->memory_.size()) self->memory_.resize(end);
        std::memcpy(self->memory_.data() + self->position_, data, static_cast<std::size_t>(bytes));
        self->position_ = end;
        return bytes;
    }
    try {
        self->out_.Write(data, static_cast<std::size_t>(bytes));
    } catch (const std::exception& e) {
        if (self->writeError_.empty()) self->writeError_ = e.what();
        return AVERROR(EIO);
    }
    return bytes;
}

bool LibavOutput::PrepareReadingBack(AVFormatContext* muxer) {
    if (inMemory_ || !out_.readable()) return false;
    // The muxer keeps a pointer to this object, which must outlive its use of these callbacks.
    muxer->opaque = this;
    muxer->io_open = OpenReadingBack;
    muxer->io_close2 = CloseReadingBack;
    return true;
}

int LibavOutput::OpenReadingBack(AVFormatContext* muxer, AVIOContext** io, const char*, int flags, AVDictionary**) {
    // Only the output itself, and only for reading: the muxer names no other file.
    if ((flags & AVIO_FLAG_WRITE) || !(flags & AVIO_FLAG_READ)) return AVERROR(EPERM);
    auto* self = static_cast<LibavOutput*>(muxer->opaque);
    try {
        // All reading contexts share this one position, so only one can be open at a time. The
        // muxer holds it until CloseReadingBack frees it.
        self->readPosition_ = 0;
        *io = MakeContext(0, self, ReadBack, nullptr, SeekBack).release();
    } catch (const std::bad_alloc&) {
        return AVERROR(ENOMEM);
    }
    return 0;
}

int LibavOutput::CloseReadingBack(AVFormatContext*, AVIOContext* io) {
    AvioDeleter()(io);
    return 0;
}

int LibavOutput::ReadBack(void* opaque, std::uint8_t* data, int bytes) {
    auto* self = static_cast<LibavOutput*>(opaque);
    const long long got = self->out_.ReadAt(self->readPosition_, data, static_cast<std::size_t>(bytes));
    if (got < 0) return AVERROR(EIO);
    if (got == 0) return AVERROR_EOF;
    self->readPosition_ += got;
    return static_cast<int>(got);
}

std::int64_t LibavOutput::SeekBack(void* opaque, std::int64_t offset, int whence) {
    auto* self = static_cast<LibavOutput*>(opaque);
    // Neither the size nor a seek from the end is answered here.
    if (whence & AVSEEK_SIZE) return -1;
    whence &= ~AVSEEK_FORCE;
    if (whence == SEEK_CUR) offset += self->readPosition_;
    else if (whence != SEEK_SET) return -1;
    if (offset < 0) return -1;
    self->readPosition_ = offset;
    return offset;
}

std::int64_t LibavOutput::SeekBytes(void* opaque, std::int64_t offset, int whence) {
    auto* self = static_cast<LibavOutput*>(opaque);
    if (whence & AVSEEK_SIZE) return self->inMemory_ ? static_cast<std::int64_t>(self->memory_.size()) : -1;
    whence &= ~AVSEEK_FORCE;
    if (!self->inMemory_) {
        try {
            return self->out_.Seek(offset, whence);
        } catch (const std::exception& e) {
            if (self->writeError_.empty()) self->writeError_ = e.what();
            return AVERROR(EIO);
        }
    }
    // From position 100, an offset of -40 with SEEK_CUR gives 60. A target past the end is
    // allowed; the next write fills the gap with zeros.
    const std::int64_t base = whence == SEEK_CUR   ? static_cast<std::int64_t>(self->position_)
                              : whence == SEEK_END ? static_cast<std::int64_t>(self->memory_.size())
                                                   : 0;
    if (base + offset < 0) return -1;
    self->position_ = static_cast<std::size_t>(base + offset);
    return base + offset;
}

}  // namespace amplexa_cli
