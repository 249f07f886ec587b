#include "media/whole_frames.h"

#include <algorithm>
#include <cstring>
#include <new>

#include <sys/types.h>

#include "media/av_formats.h"
#include "media/file_names.h"

namespace amplexa_cli {

namespace {

constexpr unsigned char kPngSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
constexpr unsigned char kPngEnd[12] = {0, 0, 0, 0, 'I', 'E', 'N', 'D', 0xAE, 0x42, 0x60, 0x82};
// A chunk longer than this is no PNG chunk.
constexpr std::uint32_t kLargestChunk = 0x7FFFFFFFu;

}  // namespace

bool FrameLayoutOf(const unsigned char* head, std::size_t bytes, FrameLayout* layout) {
    if (bytes >= 6 && (std::memcmp(head, "GIF87a", 6) == 0 || std::memcmp(head, "GIF89a", 6) == 0)) {
        *layout = FrameLayout::Gif;
        return true;
    }
    if (bytes >= 8 && std::memcmp(head, kPngSignature, 8) == 0) {
        *layout = FrameLayout::Png;
        return true;
    }
    return false;
}

// --- WholeFrameScanner ------------------------------------------------------

void WholeFrameScanner::Feed(const unsigned char* data, std::size_t bytes) {
    if (!started_) {
        started_ = true;
        Need(Step::Header, layout_ == FrameLayout::Gif ? 13 : 8);
    }
    std::size_t at = 0;
    while (at < bytes && !ended_ && !lost_ && !damaged_) {
        if (skip_ > 0) {
            const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(skip_, bytes - at));
            skip_ -= n;
            at += n;
            position_ += n;
            continue;
        }
        const std::size_t n = std::min(need_ - have_, bytes - at);
        std::memcpy(field_ + have_, data + at, n);
        have_ += n;
        at += n;
        position_ += n;
        if (have_ == need_) Take();
    }
}

void WholeFrameScanner::EndOfInput() {
    if (ended_ || lost_ || damaged_) return;
    const bool betweenBlocks = skip_ == 0 && (step_ == Step::ChunkHeader || (step_ == Step::Label && have_ == 0));
    if (betweenBlocks) {
        const std::uint64_t at = position_ - have_;
        if (frameOpen_ && frameHasData_) {
            wholeEnd_ = at;
            ++wholeFrames_;
            frameOpen_ = frameHasData_ = false;
        } else if (wholeFrames_ == 0 && !frameOpen_) {
            wholeEnd_ = at;
        }
    }
    // Cut inside its header: nothing to go by.
    if (wholeEnd_ == 0) lost_ = true;
}

void WholeFrameScanner::Take() {
    const unsigned char* f = field_;
    switch (step_) {
    case Step::Header:
        if (layout_ == FrameLayout::Gif) {
            if (std::memcmp(f, "GIF87a", 6) != 0 && std::memcmp(f, "GIF89a", 6) != 0) {
                lost_ = true;
                return;
            }
            // The global colour table follows the screen descriptor.
            if (f[10] & 0x80) skip_ = 3u << ((f[10] & 7) + 1);
            Need(Step::Label, 1);
        } else {
            if (std::memcmp(f, kPngSignature, 8) != 0) {
                lost_ = true;
                return;
            }
            Need(Step::ChunkHeader, 8);
        }
        return;
    case Step::Label:
        // Before the first frame, the blocks that describe the animation.
        if (wholeFrames_ == 0) wholeEnd_ = position_ - 1;
        if (f[0] == 0x21) {
            Need(Step::Extension, 1);
        } else if (f[0] == 0x2C) {
            Need(Step::Descriptor, 9);
        } else if (f[0] == 0x3B) {
            ended_ = true;
        } else {
            damaged_ = true;
        }
        return;
    case Step::Extension:
        inImage_ = false;
        Need(Step::SubBlock, 1);
        return;
    case Step::Descriptor:
        // A local colour table, then the LZW code size and the data.
        if (f[8] & 0x80) skip_ = 3u << ((f[8] & 7) + 1);
        Need(Step::CodeSize, 1);
        return;
    case Step::CodeSize:
        inImage_ = true;
        Need(Step::SubBlock, 1);
        return;
    case Step::SubBlock:
        if (f[0] != 0) {
            skip_ = f[0];
            Need(Step::SubBlock, 1);
            return;
        }
        // The block terminator: after image data, a frame is whole.
        if (inImage_) {
            wholeEnd_ = position_;
            ++wholeFrames_;
        }
        Need(Step::Label, 1);
        return;
    case Step::ChunkHeader: {
        const std::uint32_t length = BigEndian32(f);
        const unsigned char* type = f + 4;
        const std::uint64_t chunkStart = position_ - 8;
        if (length > kLargestChunk) {
            damaged_ = true;
            return;
        }
        const bool frameData = std::memcmp(type, "IDAT", 4) == 0 || std::memcmp(type, "fdAT", 4) == 0;
        // A frame's data chunks follow each other: any other chunk after
        // them ends the frame.
        if (!frameData && frameOpen_ && frameHasData_) {
            wholeEnd_ = chunkStart;
            ++wholeFrames_;
            frameOpen_ = frameHasData_ = false;
        }
        // Before the first frame, the chunks that describe the picture.
        if (!frameOpen_ && wholeFrames_ == 0) wholeEnd_ = chunkStart;
        if (std::memcmp(type, "fcTL", 4) == 0) frameOpen_ = true;
        if (frameData && frameOpen_) frameHasData_ = true;
        if (std::memcmp(type, "IEND", 4) == 0) {
            ended_ = true;
            return;
        }
        skip_ = static_cast<std::uint64_t>(length) + 4;  // the data and the CRC
        Need(Step::ChunkHeader, 8);
        return;
    }
    }
}

std::vector<unsigned char> WholeFrameScanner::Ending() const {
    if (layout_ == FrameLayout::Gif) return {0x3B};
    return std::vector<unsigned char>(kPngEnd, kPngEnd + sizeof(kPngEnd));
}

// --- The views --------------------------------------------------------------

namespace {

// A seekable file's bytes up to the end of its last whole frame, then the ending.
struct SeekableView {
    std::FILE* file;
    std::FILE* self = nullptr;  // the view's own stream, which the reader reads
    std::uint64_t wholeEnd;
    std::vector<unsigned char> ending;
    std::uint64_t position = 0;
    bool told = false;

    std::uint64_t size() const { return wholeEnd + ending.size(); }
};

extern "C" ssize_t ReadSeekableView(void* cookie, char* buffer, std::size_t bytes) {
    auto* view = static_cast<SeekableView*>(cookie);
    std::size_t given = 0;
    while (given < bytes && view->position < view->size()) {
        if (view->position < view->wholeEnd) {
            const std::size_t n =
                static_cast<std::size_t>(std::min<std::uint64_t>(bytes - given, view->wholeEnd - view->position));
            const std::size_t got = std::fread(buffer + given, 1, n, view->file);
            given += got;
            view->position += got;
            if (got < n) {
                if (std::ferror(view->file)) return given > 0 ? static_cast<ssize_t>(given) : -1;
                break;  // the file got shorter since it was looked through
            }
        } else {
            // The reader has come to the cut.
            if (!view->told) {
                view->told = true;
                NoteCutShort(view->self);
            }
            const std::size_t from = static_cast<std::size_t>(view->position - view->wholeEnd);
            const std::size_t n = std::min(bytes - given, view->ending.size() - from);
            std::memcpy(buffer + given, view->ending.data() + from, n);
            given += n;
            view->position += n;
        }
    }
    return static_cast<ssize_t>(given);
}

extern "C" int SeekSeekableView(void* cookie, off64_t* offset, int whence) {
    auto* view = static_cast<SeekableView*>(cookie);
    const std::int64_t base = whence == SEEK_CUR   ? static_cast<std::int64_t>(view->position)
                              : whence == SEEK_END ? static_cast<std::int64_t>(view->size())
                                                   : 0;
    const std::int64_t target = base + *offset;
    if (target < 0) return -1;
    const auto inFile = static_cast<off_t>(std::min<std::uint64_t>(static_cast<std::uint64_t>(target), view->wholeEnd));
    if (fseeko(view->file, inFile, SEEK_SET) != 0) return -1;
    view->position = static_cast<std::uint64_t>(target);
    *offset = target;
    return 0;
}

extern "C" int CloseSeekableView(void* cookie) {
    delete static_cast<SeekableView*>(cookie);
    return 0;
}

// A pipe's bytes as far as they are known to belong to whole frames: those
// of a frame still coming are held until it is whole, and at a cut the
// ending follows the last whole one.
struct StreamingView {
    std::FILE* source;
    std::FILE* self;  // the view's own stream, which the reader reads
    WholeFrameScanner scanner;
    std::vector<unsigned char> held;  // from offset heldStart on
    std::size_t cursor = 0;           // into held: the next byte to give
    std::uint64_t heldStart = 0;
    bool sourceEnded = false;
    std::vector<unsigned char> ending{};  // given at a cut
    std::size_t endingGiven = 0;
    bool cut = false;

    // Up to where the bytes held may be given.
    std::uint64_t releasable() const {
        return scanner.ended() || scanner.lost() || (sourceEnded && !cut) ? heldStart + held.size()
                                                                          : scanner.wholeEnd();
    }
};

constexpr std::size_t kPipeChunk = 1 << 16;

extern "C" ssize_t ReadStreamingView(void* cookie, char* buffer, std::size_t bytes) {
    auto* view = static_cast<StreamingView*>(cookie);
    for (;;) {
        const std::uint64_t next = view->heldStart + view->cursor;
        const std::uint64_t limit = std::max(next, view->releasable());
        if (limit > next) {
            const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(bytes, limit - next));
            std::memcpy(buffer, view->held.data() + view->cursor, n);
            view->cursor += n;
            // What was given goes once it is more than half of what is held.
            if (view->cursor > view->held.size() / 2 && view->cursor >= kPipeChunk) {
                view->held.erase(view->held.begin(), view->held.begin() + static_cast<std::ptrdiff_t>(view->cursor));
                view->heldStart += view->cursor;
                view->cursor = 0;
            }
            return static_cast<ssize_t>(n);
        }
        if (view->cut) {
            // The reader has come to the cut.
            if (view->endingGiven == 0 && !view->ending.empty()) NoteCutShort(view->self);
            const std::size_t n = std::min(bytes, view->ending.size() - view->endingGiven);
            std::memcpy(buffer, view->ending.data() + view->endingGiven, n);
            view->endingGiven += n;
            return static_cast<ssize_t>(n);
        }
        if (view->sourceEnded) return 0;
        const std::size_t old = view->held.size();
        try {
            view->held.resize(old + kPipeChunk);
        } catch (const std::bad_alloc&) {
            errno = ENOMEM;
            return -1;
        }
        const std::size_t got = std::fread(view->held.data() + old, 1, kPipeChunk, view->source);
        view->held.resize(old + got);
        if (got == 0 && std::ferror(view->source)) return -1;
        if (got > 0) view->scanner.Feed(view->held.data() + old, got);
        // At the end of the input, or where damage leaves nothing to follow
        // (the rest is not read).
        if (got > 0 && !view->scanner.damaged()) continue;
        view->sourceEnded = true;
        view->scanner.EndOfInput();
        view->cut = !view->scanner.ended() && !view->scanner.lost();
        if (view->cut) {
            // The bytes after the last whole frame are left out.
            view->held.resize(static_cast<std::size_t>(view->scanner.wholeEnd() - view->heldStart));
            view->ending = view->scanner.Ending();
        }
    }
}

extern "C" int CloseStreamingView(void* cookie) {
    delete static_cast<StreamingView*>(cookie);
    return 0;
}

}  // namespace

std::FILE* OpenWholeFrameView(std::FILE* file, FrameLayout layout) {
    const off_t start = ftello(file);
    if (start >= 0 && fseeko(file, start, SEEK_SET) == 0) {
        // Seekable: looked through once, then read from where it was.
        WholeFrameScanner scanner(layout);
        std::vector<unsigned char> chunk(kPipeChunk);
        std::size_t got;
        while ((got = std::fread(chunk.data(), 1, chunk.size(), file)) > 0 && !scanner.ended() && !scanner.lost() &&
               !scanner.damaged())
            scanner.Feed(chunk.data(), got);
        scanner.EndOfInput();
        const bool failed = std::ferror(file) != 0;
        std::clearerr(file);
        if (fseeko(file, start, SEEK_SET) != 0 || failed || scanner.ended() || scanner.lost()) return nullptr;
        auto* view = new SeekableView{file, nullptr, scanner.wholeEnd() - static_cast<std::uint64_t>(start),
                                      scanner.Ending()};
        std::FILE* opened = fopencookie(view, "rb", {ReadSeekableView, nullptr, SeekSeekableView, CloseSeekableView});
        if (!opened) {
            delete view;
            throw std::bad_alloc();
        }
        view->self = opened;
        return opened;
    }
    std::clearerr(file);
    auto* view = new StreamingView{file, nullptr, WholeFrameScanner(layout), {}};
    std::FILE* opened = fopencookie(view, "rb", {ReadStreamingView, nullptr, nullptr, CloseStreamingView});
    if (!opened) {
        delete view;
        throw std::bad_alloc();
    }
    view->self = opened;
    return opened;
}

}  // namespace amplexa_cli
