/*
 * Reads and writes uncompressed YUV4MPEG2 video: a line of text that describes the stream, then
 * for each frame a "FRAME" line and its raw planes. The reader parses the stream header in its
 * constructor, and the pixel format and frame size found there govern every later Read, which
 * takes the next frame in stream order. The writer sends its header on construction and then one
 * frame for each Write, so pictures must match that header. Colour space tags are translated both
 * ways, between the header's text and PixelFormat. Damage in the middle of a stream is reported
 * with the number of whole frames read before it.
 */
#include "media/y4m_stream.h"

#include <cerrno>
#include <cstring>
#include <sstream>

#include <sys/stat.h>

#include "failure.h"
#include "media/output_file.h"
#include "media/picture.h"

namespace amplexa_cli {

namespace {

constexpr char kMagic[] = "YUV4MPEG2";
// Bounds the stream header and each frame's header, so that input without a newline is refused
// instead of being read on without end.
constexpr std::size_t kLongestHeader = 4096;

// Reads a positive decimal number, for sizes and for bit depths. Signs, blanks and zero are
// refused.
bool ParseDimension(const std::string& text, int* value) {
    // Six digits at most keep the value within 999999, so the sum below cannot overflow an int.
    if (text.empty() || text.size() > 6) return false;
    int v = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        v = v * 10 + (c - '0');
    }
    *value = v;
    return v > 0;
}

// Only checks the form, digits on both sides of one colon: "30000:1001" passes, while "25", ":1"
// and "1:2:3" do not. No number is computed, so long ones cannot overflow, and "0:0" passes too.
bool ParseRatio(const std::string& text) {
    const std::size_t colon = text.find(':');
    if (colon == std::string::npos || colon == 0 || colon + 1 == text.size()) return false;
    for (std::size_t i = 0; i < text.size(); ++i)
        if (i != colon && (text[i] < '0' || text[i] > '9')) return false;
    return true;
}

// Splits the tag into a layout and a depth, then sets the subsampling and siting: "420p10" gives
// "420" and 10, "mono12" gives "mono" and 12. format is written only when the whole tag is
// accepted.
bool ParseColorSpace(const std::string& tag, PixelFormat* format) {
    PixelFormat f;
    f.family = ColorFamily::Yuv;
    f.fullRange = false;
    std::string base = tag;
    int depth = 8;
    // "420p10": a p after the three digits, then the depth ("420paldv" is a siting).
    const bool deep = tag.size() > 4 && tag[3] == 'p' && tag[4] >= '0' && tag[4] <= '9';
    if (tag.rfind("mono", 0) == 0) {
        f.family = ColorFamily::Grey;
        base = "mono";
        if (tag.size() > 4) {
            if (!ParseDimension(tag.substr(4), &depth)) return false;
        }
    } else if (deep) {
        base = tag.substr(0, 3);
        if (!ParseDimension(tag.substr(4), &depth)) return false;
    }
    if (depth < 8 || depth > 16) return false;
    f.depth = depth;
    // The subsampling values are shifts: 1 halves a side and 2 quarters it. A plain "420" gets the
    // same centred siting as "420jpeg", at high depths as well.
    if (base == "420" || base == "420jpeg") {
        f.subsampleW = f.subsampleH = 1;
        f.siting = ChromaSiting::Center;
    } else if (base == "420mpeg2") {
        f.subsampleW = f.subsampleH = 1;
        f.siting = ChromaSiting::Left;
    } else if (base == "420paldv") {
        f.subsampleW = f.subsampleH = 1;
        f.siting = ChromaSiting::TopLeft;
    } else if (base == "411") {
        f.subsampleW = 2;
        f.siting = ChromaSiting::Left;
    } else if (base == "422") {
        f.subsampleW = 1;
        f.siting = ChromaSiting::Left;
    } else if (base == "444") {
    } else if (base != "mono") {
        return false;
    }
    // The high-depth tags exist for 4:2:0, 4:2:2, 4:4:4 and mono only.
    if (depth > 8 && base != "420" && base != "422" && base != "444" && base != "mono") return false;
    // Eight bits have no depth suffix, so "420p8" and "mono8", whose bases are "420" and "mono",
    // are refused here.
    if (depth == 8 && tag != base) return false;
    *format = f;
    return true;
}

// Splits at any run of white space, so no field is ever empty; ParseY4mHeader relies on that when
// it looks at a field's first character.
std::vector<std::string> SplitFields(const std::string& line) {
    std::vector<std::string> fields;
    std::istringstream in(line);
    std::string field;
    while (in >> field) fields.push_back(field);
    return fields;
}

}  // namespace

// Turns the header line, without its newline, into a Y4mHeader. Fields may come in any order, and
// a repeated one replaces the earlier, except X, of which all are kept.
Y4mHeader ParseY4mHeader(const std::string& line, const std::string& name) {
    const std::vector<std::string> fields = SplitFields(line);
    if (fields.empty() || fields[0] != kMagic) throw Failure(name, "not a YUV4MPEG2 stream");
    Y4mHeader header;
    header.format.subsampleW = header.format.subsampleH = 1;  // 4:2:0 unless C says otherwise
    for (std::size_t i = 1; i < fields.size(); ++i) {
        const std::string& field = fields[i];
        // May be empty, for a bare "W" say; the checks below refuse that, except for X.
        const std::string value = field.substr(1);
        switch (field[0]) {
        case 'W':
            if (!ParseDimension(value, &header.width)) throw Failure(name, "bad width '" + value + "' in the header");
            break;
        case 'H':
            if (!ParseDimension(value, &header.height)) throw Failure(name, "bad height '" + value + "' in the header");
            break;
        case 'F':
            // The rate, like the aspect and the interlacing, is kept as text, so Text() gives it
            // back unchanged.
            if (!ParseRatio(value)) throw Failure(name, "bad frame rate '" + value + "' in the header");
            header.frameRate = value;
            break;
        case 'I':
            if (value != "p" && value != "t" && value != "b" && value != "m" && value != "?")
                throw Failure(name, "bad interlacing '" + value + "' in the header");
            header.interlace = value;
            break;
        case 'A':
            if (!ParseRatio(value)) throw Failure(name, "bad pixel aspect '" + value + "' in the header");
            header.aspect = value;
            break;
        case 'C':
            // Replaces the whole format, including the 4:2:0 set above and the colour range.
            if (!ParseColorSpace(value, &header.format))
                throw Failure(name, "unsupported colour space C" + value + " (4:2:0, 4:1:1, 4:2:2, 4:4:4 or mono, 8 to 16 bits)");
            header.colorSpace = value;
            break;
        case 'X':
            header.extensions.push_back(value);
            break;
        default:
            throw Failure(name, "unknown header field '" + field + "'");
        }
    }
    // ParseDimension accepts no zero, so a zero here means that the field was not given.
    if (header.width == 0 || header.height == 0) throw Failure(name, "the header gives no frame size");
    CheckFrameSize(name, header.width, header.height, SizedThing::Frames);
    // Done after the loop because a C field resets the range to limited: an X field standing
    // before it would otherwise be lost. If both ranges are given, the later one wins.
    for (const std::string& x : header.extensions) {
        if (x == "COLORRANGE=FULL") header.format.fullRange = true;
        if (x == "COLORRANGE=LIMITED") header.format.fullRange = false;
    }
    return header;
}

// The reverse of ParseY4mHeader, newline included. Fields that are empty are left out, and the
// order is fixed, so it may differ from that of the line read.
std::string Y4mHeader::Text() const {
    std::string text = std::string(kMagic) + " W" + std::to_string(width) + " H" + std::to_string(height);
    if (!frameRate.empty()) text += " F" + frameRate;
    if (!interlace.empty()) text += " I" + interlace;
    if (!aspect.empty()) text += " A" + aspect;
    if (!colorSpace.empty()) text += " C" + colorSpace;
    for (const std::string& x : extensions) text += " X" + x;
    return text + "\n";
}

// The reverse of ParseColorSpace, though a plain 8-bit "420" comes back as "420jpeg". Above 8 bits
// the tag carries no siting.
std::string Y4mColorSpace(const PixelFormat& format) {
    std::string base;
    if (format.family == ColorFamily::Grey) {
        return format.depth == 8 ? "mono" : "mono" + std::to_string(format.depth);
    }
    // 4:2:0 has to be tested before 4:2:2, since both halve the width; only the height tells them
    // apart.
    if (format.subsampleW == 1 && format.subsampleH == 1)
        base = format.depth > 8 ? "420" : format.siting == ChromaSiting::Left ? "420mpeg2"
                                      : format.siting == ChromaSiting::TopLeft ? "420paldv" : "420jpeg";
    else if (format.subsampleW == 2)
        base = "411";
    else if (format.subsampleW == 1)
        base = "422";
    else
        base = "444";
    return format.depth == 8 ? base : base + "p" + std::to_string(format.depth);
}

// The bytes of one frame's planes, without its "FRAME" line. For 5x3 in 4:2:0, luma has 15 samples
// and each chroma plane 3x2, so 15 + 12 = 27 samples, times the bytes of one sample.
std::size_t Y4mFrameBytes(const Y4mHeader& header) {
    const PixelFormat& f = header.format;
    const std::size_t luma = static_cast<std::size_t>(header.width) * header.height;
    std::size_t chroma = 0;
    if (f.family != ColorFamily::Grey) {
        // Rounds up, so that an odd last column or row still has its chroma: a width of 5 gives (5
        // + 1) >> 1 = 3.
        const std::size_t cw = (header.width + (1 << f.subsampleW) - 1) >> f.subsampleW;
        const std::size_t ch = (header.height + (1 << f.subsampleH) - 1) >> f.subsampleH;
        chroma = 2 * cw * ch;
    }
    return (luma + chroma) * f.bytesPerSample();
}

// Reads the header one character at a time, which leaves the file exactly at the first frame.
Y4mReader::Y4mReader(std::FILE* file, const std::string& name) : file_(file), name_(name) {
    std::string line;
    for (;;) {
        const int c = std::fgetc(file_);
        if (c == EOF) {
            if (std::ferror(file_)) throw Failure(name_, std::string("read error: ") + std::strerror(errno));
            throw Failure(name_, line.empty() ? "is empty" : "the stream header is cut short");
        }
        if (c == '\n') break;
        line.push_back(static_cast<char>(c));
        // Compared as soon as nine characters are there, so that another kind of file is refused
        // at once, without a search for a newline. A shorter line is left to ParseY4mHeader.
        if (line.size() == sizeof(kMagic) - 1 && line != kMagic) throw Failure(name_, "not a YUV4MPEG2 stream");
        if (line.size() > kLongestHeader) throw Failure(name_, "the stream header is too long");
    }
    header_ = ParseY4mHeader(line, name_);
    // Counts the newline, which is not kept in line.
    headerBytes_ = line.size() + 1;
    frameBytes_ = Y4mFrameBytes(header_);
}

// An estimate from the file's size, or -1 where there is none to go by, as for a pipe. It takes
// every frame header to be a bare "FRAME" line: with a header of 50 bytes and frames of 27, a file
// of 149 bytes gives 99 / 33 = 3.
long long Y4mReader::FrameCountHint() const {
    struct stat info;
    if (fstat(fileno(file_), &info) != 0 || !S_ISREG(info.st_mode)) return -1;
    const long long perFrame = static_cast<long long>(frameBytes_) + 6;  // "FRAME\n"
    return (static_cast<long long>(info.st_size) - static_cast<long long>(headerBytes_)) / perFrame;
}

// Returns false only when the stream ends exactly between two frames; anything partial throws. An
// empty picture is allocated, any other is filled as it is and so must already have the header's
// size and format.
bool Y4mReader::Read(Picture& picture) {
    const std::string frameName = "frame " + std::to_string(framesRead_ + 1);
    auto brokeOff = [&](const std::string& why) {
        return InputBrokeOff(name_, why + " (" + std::to_string(framesRead_) + " whole frames before it)");
    };
    // The frame header: "FRAME", optional fields, newline.
    char tag[6];
    const std::size_t got = std::fread(tag, 1, 5, file_);
    // A read error can also give 0 bytes, so the end of the file is asked for explicitly; the
    // error is handled below.
    if (got == 0 && std::feof(file_)) return false;
    if (got < 5) {
        if (std::ferror(file_)) throw brokeOff(std::string("read error: ") + std::strerror(errno));
        throw brokeOff("the stream ends inside the header of " + frameName);
    }
    if (std::memcmp(tag, "FRAME", 5) != 0) throw brokeOff("no frame header where " + frameName + " should begin");
    // Passes over the rest of the line; fields in a frame's header are not interpreted.
    for (std::size_t n = 0;; ++n) {
        const int c = std::fgetc(file_);
        if (c == EOF) throw brokeOff("the stream ends inside the header of " + frameName);
        if (c == '\n') break;
        if (n > kLongestHeader) throw brokeOff("the header of " + frameName + " is too long");
    }
    if (picture.empty()) picture = Picture(header_.width, header_.height, header_.format, false);
    // Planes whose rows lie back to back are read straight into the picture;
    // the others through one frame's worth of bytes.
    const int sample = header_.format.bytesPerSample();
    const int planes = header_.format.colorPlanes();
    bool packed = true;
    for (int plane = 0; plane < planes; ++plane)
        packed = packed && picture.stride(plane) == static_cast<std::ptrdiff_t>(picture.usedWidth(plane)) * sample;
    auto readFully = [&](void* to, std::size_t bytes) {
        if (std::fread(to, 1, bytes, file_) == bytes) return;
        if (std::ferror(file_)) throw brokeOff(std::string("read error: ") + std::strerror(errno));
        throw brokeOff("the stream ends inside " + frameName);
    };
    // Both ways take the same bytes from the stream, plane after plane; they differ only in where
    // these land first.
    if (packed) {
        for (int plane = 0; plane < planes; ++plane)
            readFully(picture.row(plane, 0), static_cast<std::size_t>(picture.stride(plane)) * picture.usedHeight(plane));
    } else {
        // Allocated for the first frame that needs it and kept for those that follow.
        if (!raw_) raw_.reset(new unsigned char[frameBytes_]);
        readFully(raw_.get(), frameBytes_);
        const unsigned char* in = raw_.get();
        for (int plane = 0; plane < planes; ++plane) {
            const std::size_t rowBytes = static_cast<std::size_t>(picture.usedWidth(plane)) * sample;
            for (int y = 0; y < picture.usedHeight(plane); ++y) {
                std::memcpy(picture.row(plane, y), in, rowBytes);
                in += rowBytes;
            }
        }
    }
    // Samples of 9 to 15 bits above the depth's largest value are clamped to
    // it: the stream is malformed there, and nothing after this may see them.
    const int depth = header_.format.depth;
    // At 8 and 16 bits a sample cannot hold more than its depth allows. At 10 bits top is 1023, so
    // 1500 becomes 1023.
    if (depth > 8 && depth < 16) {
        const std::uint16_t top = static_cast<std::uint16_t>((1 << depth) - 1);
        for (int plane = 0; plane < header_.format.colorPlanes(); ++plane)
            for (int y = 0; y < picture.usedHeight(plane); ++y) {
                std::uint16_t* row = picture.row16(plane, y);
                for (int x = 0; x < picture.usedWidth(plane); ++x) row[x] = row[x] > top ? top : row[x];
            }
    }
    // Comes after the clamping, so that the edges are repeated from corrected samples.
    picture.RepeatEdges();
    // Raised only once the frame is complete, which keeps the count in the error messages to whole
    // frames.
    ++framesRead_;
    return true;
}

// The buffer has room for one frame and the 6 bytes of "FRAME\n". The stream header goes out at
// once, ahead of any frame.
Y4mWriter::Y4mWriter(OutputFile& out, const Y4mHeader& header) : out_(out), header_(header) {
    raw_.resize(Y4mFrameBytes(header_) + 6);
    const std::string text = header_.Text();
    out_.Write(text.data(), text.size());
}

void Y4mWriter::Write(const Picture& picture) {
    // Planes whose rows lie back to back are written as they are; others are
    // packed first.
    const int sample = header_.format.bytesPerSample();
    const int planes = header_.format.colorPlanes();
    bool packed = true;
    for (int plane = 0; plane < planes; ++plane)
        packed = packed && picture.stride(plane) == static_cast<std::ptrdiff_t>(picture.usedWidth(plane)) * sample;
    // Saves a copy of the frame, at the price of a separate write for each plane.
    if (packed) {
        out_.Write("FRAME\n", 6);
        for (int plane = 0; plane < planes; ++plane)
            out_.Write(picture.row(plane, 0), static_cast<std::size_t>(picture.stride(plane)) * picture.usedHeight(plane));
        return;
    }
    // raw_ is sized from the header while the loops follow the picture's own planes, so the two
    // must agree for the frame to fill the buffer exactly.
    unsigned char* out = raw_.data();
    std::memcpy(out, "FRAME\n", 6);
    out += 6;
    for (int plane = 0; plane < planes; ++plane) {
        const std::size_t rowBytes = static_cast<std::size_t>(picture.usedWidth(plane)) * sample;
        for (int y = 0; y < picture.usedHeight(plane); ++y) {
            std::memcpy(out, picture.row(plane, y), rowBytes);
            out += rowBytes;
        }
    }
    out_.Write(raw_.data(), raw_.size());
}

}  // namespace amplexa_cli
