/*
 * Encodes indexed frames as GIF data and passes it to the output file. The constructor writes the
 * header, each Add one complete image with its control block, colour table and LZW data, and
 * Finish the closing byte, so they must be called in that order. For opaque animations Add crops a
 * frame by comparing it with shown_, the colours of the frame before, so frames must arrive in
 * display order. Lzw turns the cropped indices into codes, which CodeStream packs into bytes and
 * sub-blocks.
 */
#include "media/gif_writer.h"

#include <algorithm>

#include "media/output_file.h"

namespace amplexa_cli {

namespace {

// Low byte first, as GIF stores its 16-bit numbers; only the lowest 16 bits of value are kept.
void Put16(std::string& out, int value) {
    out.push_back(static_cast<char>(value & 0xFF));
    out.push_back(static_cast<char>(value >> 8 & 0xFF));
}

// Variable-width LZW codes, least significant bit first, into sub-blocks of
// at most 255 bytes.
class CodeStream {
public:
    explicit CodeStream(std::string& out) : out_(out) {}
    void Put(int code, int width) {
        // Fewer than 8 bits are left over between calls and a code has at most 12, so the 32-bit
        // buffer has room.
        bits_ |= static_cast<std::uint32_t>(code) << held_;
        held_ += width;
        while (held_ >= 8) {
            Byte(static_cast<std::uint8_t>(bits_ & 0xFF));
            bits_ >>= 8;
            held_ -= 8;
        }
    }
    void End() {
        // The last partial byte is padded with zero bits; the zero written after the flush is the
        // empty sub-block that ends the data.
        if (held_ > 0) Byte(static_cast<std::uint8_t>(bits_ & 0xFF));
        Flush();
        out_.push_back('\0');
    }

private:
    void Byte(std::uint8_t byte) {
        block_[count_++] = byte;
        if (count_ == 255) Flush();
    }
    void Flush() {
        if (count_ == 0) return;
        out_.push_back(static_cast<char>(count_));
        out_.append(reinterpret_cast<const char*>(block_), count_);
        count_ = 0;
    }
    std::string& out_;
    std::uint32_t bits_ = 0;
    int held_ = 0;
    std::uint8_t block_[255];
    std::size_t count_ = 0;
};

// The LZW data of a run of indices below 1 << minCodeSize.
void Lzw(const std::vector<std::uint8_t>& indices, int minCodeSize, std::string& out) {
    constexpr int kMostCodes = 4096;
    // The dictionary: the code of (prefix code, next index), valid where its
    // stamp is the current one, so a clear costs nothing.
    static thread_local std::vector<std::uint16_t> codes(kMostCodes * 256), stamps(kMostCodes * 256);
    static thread_local std::uint16_t stamp = 0;
    auto reset = [&] {
        // After 65535 resets the stamp wraps to 0 and old entries could match again, so all are
        // wiped and counting restarts at 1. The tables outlive the call, so stamp 0 is kept for
        // entries not in use.
        if (++stamp == 0) {
            std::fill(stamps.begin(), stamps.end(), 0);
            stamp = 1;
        }
    };
    const int clear = 1 << minCodeSize;
    out.push_back(static_cast<char>(minCodeSize));
    CodeStream stream(out);
    int width = minCodeSize + 1;
    // The code clear + 1 marks the end of the data, so the first free one is clear + 2.
    int next = clear + 2;
    reset();
    stream.Put(clear, width);
    int prefix = indices.empty() ? 0 : indices[0];
    for (std::size_t i = 1; i < indices.size(); ++i) {
        const int index = indices[i];
        const std::size_t key = static_cast<std::size_t>(prefix) * 256 + static_cast<std::size_t>(index);
        // The run so far plus this index is already in the dictionary, so the run grows and
        // nothing is written yet.
        if (stamps[key] == stamp) {
            prefix = codes[key];
            continue;
        }
        stream.Put(prefix, width);
        if (next < kMostCodes) {
            // Codes widen when the code about to be assigned no longer fits. With minCodeSize 2
            // the first free code is 6 at width 3; assigning code 8 raises the width to 4 for the
            // codes that follow.
            if (next == 1 << width) ++width;
            codes[key] = static_cast<std::uint16_t>(next++);
            stamps[key] = stamp;
        } else {
            // The dictionary is full at 4096 codes. The clear code still goes out at the old
            // width, and only then do both sides start over.
            stream.Put(clear, width);
            reset();
            width = minCodeSize + 1;
            next = clear + 2;
        }
        prefix = index;
    }
    stream.Put(prefix, width);
    stream.Put(clear + 1, width);
    stream.End();
}

}  // namespace

GifWriter::GifWriter(OutputFile& out, int width, int height, int plays, bool transparent)
    : out_(out), width_(width), height_(height), transparent_(transparent) {
    std::string head = "GIF89a";
    Put16(head, width);
    Put16(head, height);
    // No global colour table (every frame has its own); 8 bits of colour resolution.
    head += std::string("\x70\x00\x00", 3);
    // The block holds repeats after the first showing: 3 plays are stored as 2, and 0 means
    // forever. A single play has no block at all.
    if (plays != 1) {
        head += std::string("\x21\xFF\x0BNETSCAPE2.0\x03\x01", 16);
        Put16(head, plays == 0 ? 0 : std::min(plays - 1, 65535));
        head.push_back('\0');
    }
    Put(head);
}

void GifWriter::Put(const std::string& bytes) { out_.Write(bytes.data(), bytes.size()); }

void GifWriter::Add(const IndexedFrame& frame, int delay) {
    // The rectangle to write: the non-clear pixels, or those that changed.
    int left = width_, top = height_, right = -1, bottom = -1;
    // Frames are compared by colour, not by index, because each has its own palette and the same
    // index may mean another colour.
    auto colourAt = [&](std::size_t at) { return frame.palette[frame.indices[at]]; };
    for (int y = 0; y < height_; ++y)
        for (int x = 0; x < width_; ++x) {
            const std::size_t at = static_cast<std::size_t>(y) * width_ + x;
            const bool wanted = transparent_ ? frame.indices[at] != frame.transparent
                                             : !any_ || shown_[at] != colourAt(at);
            if (!wanted) continue;
            left = std::min(left, x);
            right = std::max(right, x);
            top = std::min(top, y);
            bottom = std::max(bottom, y);
        }
    if (right < 0) left = top = right = bottom = 0;  // nothing to show: one pixel as it is
    if (!transparent_) {
        shown_.resize(frame.indices.size());
        // The whole frame is kept although only a rectangle is written: outside it the colours
        // equal those already there.
        for (std::size_t at = 0; at < frame.indices.size(); ++at) shown_[at] = colourAt(at);
    }
    any_ = true;
    const int w = right - left + 1, h = bottom - top + 1;
    std::vector<std::uint8_t> indices(static_cast<std::size_t>(w) * h);
    for (int y = 0; y < h; ++y)
        std::copy_n(frame.indices.begin() + static_cast<std::ptrdiff_t>(top + y) * width_ + left, w,
                    indices.begin() + static_cast<std::ptrdiff_t>(y) * w);

    // The smallest table that holds the colours, with at least two entries: 5 colours need 3 bits,
    // a table of 8.
    int bits = 1;
    while ((1 << bits) < frame.colours) ++bits;
    std::string block;
    // Graphic control: cleared to the background after its delay with
    // transparency (disposal 2), left in place without (disposal 1).
    block += std::string("\x21\xF9\x04", 3);
    // Disposal sits above the two lowest bits and bit 0 says that a transparent index follows, so
    // a transparent frame with a clear entry gives 2 * 4 + 1 = 9.
    block.push_back(static_cast<char>((transparent_ ? 2 << 2 : 1 << 2) | (frame.transparent >= 0 ? 1 : 0)));
    Put16(block, std::clamp(delay, 0, 65535));
    block.push_back(static_cast<char>(frame.transparent >= 0 ? frame.transparent : 0));
    block.push_back('\0');
    block.push_back('\x2C');
    Put16(block, left);
    Put16(block, top);
    Put16(block, w);
    Put16(block, h);
    block.push_back(static_cast<char>(0x80 | (bits - 1)));  // a local colour table of 2^bits entries
    for (int i = 0; i < 1 << bits; ++i) {
        const std::uint32_t argb = frame.palette[i];
        block.push_back(static_cast<char>(argb >> 16 & 0xFF));
        block.push_back(static_cast<char>(argb >> 8 & 0xFF));
        block.push_back(static_cast<char>(argb & 0xFF));
    }
    // GIF's minimum code size is 2 even for a table of two colours.
    Lzw(indices, std::max(2, bits), block);
    Put(block);
}

void GifWriter::Finish() { Put(";"); }

}  // namespace amplexa_cli
