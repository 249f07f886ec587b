// The whole frames of an animated GIF or PNG. Their decoders make a picture
// of a frame whose data the file cuts off (the rest of it blank, or the
// previous frame's), and their demuxers end a cut file as if it were whole:
// so the file is read through a view that ends after its last whole frame,
// closed as a whole file is, and the reader is told that it was cut short.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <vector>

namespace amplexa_cli {

enum class FrameLayout { Gif, Png };

// The layout of a GIF or PNG (one that KindOfInput takes for an animation)
// from its first bytes; false for any other file.
bool FrameLayoutOf(const unsigned char* head, std::size_t bytes, FrameLayout* layout);

// Follows the blocks of a GIF (or the chunks of a PNG) as its bytes go by,
// holding no more of them than the few fields it reads.
class WholeFrameScanner {
public:
    explicit WholeFrameScanner(FrameLayout layout) : layout_(layout) {}
    void Feed(const unsigned char* data, std::size_t bytes);
    // The input ends after the bytes fed: a PNG frame whose data chunks end
    // there (the next chunk's header cut off, or not begun) is whole as far
    // as the chunks tell. (Should the cut fall between two data chunks of one
    // frame, its decoder finds the frame's data short and drops it.)
    void EndOfInput();

    // The bytes of the file fed so far up to the end of its last whole frame
    // (before the first frame: up to the end of its header).
    std::uint64_t wholeEnd() const { return wholeEnd_; }
    long long wholeFrames() const { return wholeFrames_; }
    // The file's end mark (GIF's trailer, PNG's IEND chunk) was met.
    bool ended() const { return ended_; }
    // The bytes are no GIF (PNG) that can be followed from its header on:
    // the decoders' to judge.
    bool lost() const { return lost_; }
    // The blocks (chunks) break off after the header, at a block that is none
    // (a GIF block label that is no label, a PNG chunk longer than any):
    // nothing after it can be followed, by the demuxers either, which end there
    // as if the file did. The file is as good as cut after its last whole frame.
    bool damaged() const { return damaged_; }
    // What closes the file after wholeEnd: GIF's trailer, PNG's IEND chunk.
    std::vector<unsigned char> Ending() const;

private:
    enum class Step {
        Header,       // GIF: the header and screen descriptor; PNG: the signature
        Label,        // GIF: a block's first byte
        Extension,    // GIF: an extension's label
        Descriptor,   // GIF: an image descriptor
        CodeSize,     // GIF: the image data's first byte
        SubBlock,     // GIF: a sub-block's size
        ChunkHeader,  // PNG: a chunk's length and type
    };
    void Take();  // field_ holds the bytes the step needs
    void Need(Step step, std::size_t bytes) {
        step_ = step;
        need_ = bytes;
        have_ = 0;
    }

    FrameLayout layout_;
    Step step_ = Step::Header;
    std::size_t need_ = 0, have_ = 0;
    unsigned char field_[16] = {};
    std::uint64_t skip_ = 0;      // bytes to pass over before the next field
    std::uint64_t position_ = 0;  // of the next byte fed
    std::uint64_t wholeEnd_ = 0;
    long long wholeFrames_ = 0;
    bool started_ = false;
    bool inImage_ = false;        // GIF: the sub-blocks are image data
    bool frameOpen_ = false;      // PNG: an fcTL chunk began a frame
    bool frameHasData_ = false;   // PNG: and IDAT or fdAT chunks followed it
    bool ended_ = false, lost_ = false, damaged_ = false;
};

// The input an animated GIF or PNG is read through: file itself (owned by the
// caller) when it is whole or cannot be followed, else (cut, or damaged past
// its header) a stream of its own that ends after its last whole frame,
// closed as a whole file is, and that tells the video reader the file was
// cut short (TakeCutShortWarning) when it is read to that end. A seekable file is looked through first and stays
// seekable; a pipe's bytes of a frame are held until the frame is whole.
// Null when file needs no view; the caller closes a view it was given.
std::FILE* OpenWholeFrameView(std::FILE* file, FrameLayout layout);

}  // namespace amplexa_cli
