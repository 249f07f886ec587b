/*
 * Support code for tests of a command-line program: it builds shell commands, runs them through
 * std::system in a given directory and hands back the exit code and the captured text. Other
 * helpers build inputs byte by byte or through libpng, and read PNG and YUV4MPEG2 files back into
 * sample arrays. CliTest makes a temporary directory before a test and removes it afterwards,
 * keeping the path in dir_. Failures surface in different ways: as GoogleTest failures, as a false
 * result, or as an empty string from ReadFile.
 */
#include "cli_support.h"

#include <dirent.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include <png.h>

namespace cli_test {

namespace {

// Inside single quotes the shell takes everything literally, even a backslash, so an embedded
// quote has to close the string, add an escaped quote and open it again: it's becomes 'it'\''s'.
std::string Quote(const std::string& text) {
    std::string quoted = "'";
    for (char c : text) {
        if (c == '\'')
            quoted += "'\\''";
        else
            quoted.push_back(c);
    }
    return quoted + "'";
}

}  // namespace

// The shell opens the redirections after its cd, while ReadFile and unlink work from the test's
// own working directory, so directory must be absolute for both to reach the same .stderr.
// Relative stdin and stdout paths in setup resolve inside directory.
RunResult RunAmplexa(const std::string& directory, const std::vector<std::string>& args, const RunSetup& setup) {
    const std::string errorsPath = directory + "/.stderr";
    // The prefix and launcher go in unquoted so that they can carry shell syntax or several words.
    // Without a launcher, exec puts the program in the place of the shell.
    std::string command = "cd " + Quote(directory) + " && " + setup.shellPrefix + " " +
                          (setup.launcher.empty() ? "exec" : setup.launcher) + " " + Quote(AMPLEXA_BINARY);
    for (const std::string& arg : args) command += " " + Quote(arg);
    // A prefix ending in a pipe feeds standard input itself.
    const bool piped = !setup.shellPrefix.empty() && setup.shellPrefix.back() == '|';
    if (!piped) command += " < " + Quote(setup.stdinPath.empty() ? "/dev/null" : setup.stdinPath);
    command += " > " + Quote(setup.stdoutPath.empty() ? "/dev/null" : setup.stdoutPath);
    command += " 2> " + Quote(errorsPath);
    const int status = std::system(command.c_str());
    RunResult result;
    // A death by signal is folded into the shell's own convention, so signal 11 gives 139 whether
    // system() sees the signal itself or a shell has already turned it into an exit code.
    if (WIFEXITED(status)) result.exitCode = WEXITSTATUS(status);
    if (WIFSIGNALED(status)) result.exitCode = 128 + WTERMSIG(status);
    result.errors = ReadFile(errorsPath);
    unlink(errorsPath.c_str());
    return result;
}

ShellResult RunShell(const std::string& directory, const std::string& command) {
    const std::string outputPath = directory + "/.shell-output";
    // The parentheses make the redirections cover the whole command: with "a; b" the output of
    // both is caught. Standard error joins standard output in one file, so callers see them mixed.
    const std::string line = "cd " + Quote(directory) + " && ( " + command + " ) < /dev/null > " + Quote(outputPath) + " 2>&1";
    const int status = std::system(line.c_str());
    ShellResult result;
    if (WIFEXITED(status)) result.exitCode = WEXITSTATUS(status);
    result.output = ReadFile(outputPath);
    unlink(outputPath.c_str());
    return result;
}

namespace {
// Most significant byte first, as ICC requires: 0x02100000 becomes 02 10 00 00.
void Big32(std::string& s, std::uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8) s.push_back(static_cast<char>(v >> shift));
}
}  // namespace

// An RGB (or grey, or CMYK) display profile of the given size (a multiple of
// four): a header as ICC writes it and one text tag filling the rest with
// bytes that differ from place to place, so that a shifted or cut chunk shows.
std::string MakeProfile(const char* colourSpace, std::uint32_t bytes) {
    // The tag data starts at 144: 128 bytes of header, 4 of tag count and 12 for the one tag
    // entry. Its type and reserved bytes end at 152 and a NUL closes it, so bytes must be at least
    // 153 for the declared size to hold. colourSpace must be exactly four characters, or the
    // fields after it shift.
    std::string p;
    Big32(p, bytes);
    p += std::string(4, '\0');  // preferred CMM
    Big32(p, 0x02100000);       // version 2.1
    p += "mntr";
    p += colourSpace;
    p += "XYZ ";
    p += std::string(12, '\0');  // date
    p += "acsp";
    p += std::string(4 + 4 + 4 + 4 + 8 + 4, '\0');  // platform, flags, maker, model, attributes, intent
    Big32(p, 0x0000F6D6);  // the D50 illuminant
    Big32(p, 0x00010000);
    Big32(p, 0x0000D32D);
    p += std::string(128 - p.size(), '\0');
    Big32(p, 1);  // one tag
    p += "cprt";
    Big32(p, 144);
    Big32(p, bytes - 144);
    p += "text";
    p += std::string(4, '\0');
    // The letters repeat every 26 places, and i / 251 moves them on by one every 251 bytes. The
    // first i is 152, giving 1064 % 26 = 24, a 'Y'; the loop stops one byte short to leave room
    // for the NUL.
    for (std::uint32_t i = p.size(); i + 1 < bytes; ++i) p.push_back(static_cast<char>('A' + (i * 7 + i / 251) % 26));
    p.push_back('\0');
    return p;
}

Image MakeImage(int width, int height, int channels, int depth) {
    Image image;
    image.width = width;
    image.height = height;
    image.channels = channels;
    image.depth = depth;
    // Casting width first makes the whole product a size_t, so a large image does not overflow
    // int.
    image.samples.assign(static_cast<std::size_t>(width) * height * channels, 0);
    return image;
}

// ASSERT_NE and FAIL return from the function, which is why it is void. The caller carries on
// after a failure unless it checks for one.
void WritePngFile(const std::string& path, const Image& image) {
    std::FILE* file = std::fopen(path.c_str(), "wb");
    ASSERT_NE(file, nullptr) << path;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    // libpng reports an error by jumping back here, so this must be set before the calls that do
    // the writing.
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        std::fclose(file);
        FAIL() << "libpng failed writing " << path;
    }
    png_init_io(png, file);
    // Indexed by channel count, 1 to 4; entry 0 only fills the gap.
    const int types[] = {0, PNG_COLOR_TYPE_GRAY, PNG_COLOR_TYPE_GRAY_ALPHA, PNG_COLOR_TYPE_RGB, PNG_COLOR_TYPE_RGB_ALPHA};
    png_set_IHDR(png, info, image.width, image.height, image.depth, types[image.channels], PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    // One or two bytes a sample, so depth has to be 8 or 16.
    const int bytes = image.depth / 8;
    std::vector<unsigned char> row(static_cast<std::size_t>(image.width) * image.channels * bytes);
    for (int y = 0; y < image.height; ++y) {
        for (int i = 0; i < image.width * image.channels; ++i) {
            const std::uint16_t v = image.samples[static_cast<std::size_t>(y) * image.width * image.channels + i];
            if (bytes == 2) {
                // PNG stores 16-bit samples high byte first: 0x1234 is written as 12 34.
                row[2 * i] = static_cast<unsigned char>(v >> 8);
                row[2 * i + 1] = static_cast<unsigned char>(v & 0xFF);
            } else {
                row[i] = static_cast<unsigned char>(v);
            }
        }
        png_write_row(png, row.data());
    }
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    std::fclose(file);
}

bool ReadPngFile(const std::string& path, Image* image, int* colorType) {
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (!file) return false;
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    // The buffer is held by a plain pointer set before setjmp and not changed after it, so its
    // value is still good when libpng jumps back and the error branch can delete it.
    std::vector<unsigned char>* pixels = new std::vector<unsigned char>;
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_read_struct(&png, &info, nullptr);
        std::fclose(file);
        delete pixels;
        return false;
    }
    png_init_io(png, file);
    png_read_info(png, info);
    const int w = static_cast<int>(png_get_image_width(png, info));
    const int h = static_cast<int>(png_get_image_height(png, info));
    const int depth = png_get_bit_depth(png, info);
    const int channels = png_get_channels(png, info);
    // Set before the pixels are decoded, so the caller may find it filled even when the result is
    // false. image is written only on success.
    if (colorType) *colorType = png_get_color_type(png, info);
    const std::size_t rowBytes = png_get_rowbytes(png, info);
    pixels->resize(rowBytes * h);
    std::vector<png_bytep> rows(h);
    for (int y = 0; y < h; ++y) rows[y] = pixels->data() + y * rowBytes;
    png_read_image(png, rows.data());
    png_read_end(png, nullptr);
    png_destroy_read_struct(&png, &info, nullptr);
    std::fclose(file);
    *image = MakeImage(w, h, channels, depth);
    // No libpng transforms are requested, so samples come as stored: a palette image yields its
    // indices in one channel. The unpacking expects 8 or 16 bits a sample.
    for (int y = 0; y < h; ++y)
        for (int i = 0; i < w * channels; ++i)
            image->samples[static_cast<std::size_t>(y) * w * channels + i] =
                depth == 16 ? static_cast<std::uint16_t>(rows[y][2 * i] << 8 | rows[y][2 * i + 1]) : rows[y][i];
    delete pixels;
    return true;
}

// Takes the stream header without its leading magic word, as space-separated fields that each
// start with a letter. Fields not handled here leave the defaults of Stream alone, and std::stoi
// throws if a number is missing.
Stream DescribeStream(const std::string& header) {
    Stream s;
    s.header = header;
    std::istringstream fields(header);
    std::string field;
    while (fields >> field) {
        if (field[0] == 'W') s.width = std::stoi(field.substr(1));
        if (field[0] == 'H') s.height = std::stoi(field.substr(1));
        if (field[0] != 'C') continue;
        std::string c = field.substr(1);
        // A depth suffix counts only when a digit follows the 'p': "420p10" gives depth 10, while
        // "420paldv" has none and keeps the default.
        const std::size_t p = c.size() > 4 && c[3] == 'p' && std::isdigit(static_cast<unsigned char>(c[4])) ? 3 : std::string::npos;
        if (c.rfind("mono", 0) == 0) {
            s.mono = true;
            s.depth = c.size() > 4 ? std::stoi(c.substr(4)) : 8;
            continue;
        }
        if (p != std::string::npos) s.depth = std::stoi(c.substr(p + 1));
        // The values are powers of two: 422 halves the chroma width (1) and 411 quarters it (2).
        // 420 has no line here and relies on the defaults.
        if (c.rfind("444", 0) == 0) s.subsampleW = s.subsampleH = 0;
        if (c.rfind("422", 0) == 0) s.subsampleW = 1, s.subsampleH = 0;
        if (c.rfind("411", 0) == 0) s.subsampleW = 2, s.subsampleH = 0;
    }
    return s;
}

// The header is written as it stands and depth alone picks one or two bytes a sample, low byte
// first, so the caller must keep the two in agreement.
void WriteStreamFile(const std::string& path, const Stream& stream) {
    std::ofstream out(path, std::ios::binary);
    out << "YUV4MPEG2 " << stream.header << "\n";
    for (const auto& frame : stream.frames) {
        out << "FRAME\n";
        for (std::uint16_t v : frame) {
            if (stream.depth > 8) {
                out.put(static_cast<char>(v & 0xFF));
                out.put(static_cast<char>(v >> 8));
            } else {
                out.put(static_cast<char>(v));
            }
        }
    }
}

bool ReadStreamFile(const std::string& path, Stream* stream, std::string* why) {
    const std::string data = ReadFile(path);
    const std::size_t newline = data.find('\n');
    if (data.rfind("YUV4MPEG2 ", 0) != 0 || newline == std::string::npos) {
        *why = "no stream header";
        return false;
    }
    *stream = DescribeStream(data.substr(10, newline - 10));
    // The frame size comes entirely from the header, so a wrong size or colour field shows up as a
    // missing frame header or a short frame.
    const std::size_t bytes = stream->frameSamples() * (stream->depth > 8 ? 2 : 1);
    std::size_t pos = newline + 1;
    while (pos < data.size()) {
        // The match is exact, so a frame header with parameters is refused. It also proves that
        // six bytes are there, which keeps the subtraction below from wrapping.
        if (data.compare(pos, 6, "FRAME\n") != 0) {
            *why = "no frame header at byte " + std::to_string(pos);
            return false;
        }
        pos += 6;
        if (data.size() - pos < bytes) {
            *why = "a frame is cut short";
            return false;
        }
        std::vector<std::uint16_t> frame(stream->frameSamples());
        for (std::size_t i = 0; i < frame.size(); ++i) {
            const unsigned char* p = reinterpret_cast<const unsigned char*>(data.data()) + pos;
            frame[i] = stream->depth > 8 ? static_cast<std::uint16_t>(p[2 * i] | p[2 * i + 1] << 8) : p[i];
        }
        pos += bytes;
        stream->frames.push_back(std::move(frame));
    }
    // A header with no frames after it also counts as success.
    return true;
}

// A file that cannot be opened gives an empty string, the same as an empty file; use FileExists to
// tell them apart.
std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream content;
    content << in.rdbuf();
    return content.str();
}

void WriteFile(const std::string& path, const std::string& content) {
    std::ofstream out(path, std::ios::binary);
    out << content;
}

bool FileExists(const std::string& path) {
    struct stat info;
    return stat(path.c_str(), &info) == 0;
}

// Names come in the order readdir gives them, so sort before comparing. A directory that cannot be
// opened gives an empty list.
std::vector<std::string> ListDirectory(const std::string& path) {
    std::vector<std::string> names;
    if (DIR* dir = opendir(path.c_str())) {
        while (dirent* entry = readdir(dir)) {
            const std::string name = entry->d_name;
            if (name != "." && name != "..") names.push_back(name);
        }
        closedir(dir);
    }
    return names;
}

void CliTest::SetUp() {
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/amplexa-cli-XXXXXX";
    // mkdtemp replaces the six X's in place, hence the writable buffer. dir_ is set only once this
    // succeeds, and TearDown takes an empty dir_ to mean there is nothing to remove.
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
}

void CliTest::TearDown() {
    // AMPLEXA_KEEP_TEST_FILES keeps the files of failed tests for a look.
    if (dir_.empty() || (HasFailure() && std::getenv("AMPLEXA_KEEP_TEST_FILES"))) return;
    std::system(("rm -rf '" + dir_ + "'").c_str());
}

}  // namespace cli_test

namespace cli_test {

// Builds a little-endian, 8-bit grey TIFF. The declared strip sizes come from the image geometry,
// not from the strings passed in, so a strip may be shorter or longer than the file claims.
std::string GreyTiff(int width, int height, int rowsPerStrip, const std::vector<std::string>& strips) {
    auto le16 = [](unsigned v) { return std::string{static_cast<char>(v), static_cast<char>(v >> 8)}; };
    auto le32 = [&](std::uint32_t v) { return le16(v & 0xFFFF) + le16(v >> 16); };
    const auto count = static_cast<std::uint32_t>(strips.size());
    struct Entry {
        unsigned tag, type;
        std::uint32_t count, value;
    };
    constexpr unsigned kShort = 3, kLong = 4;
    const std::uint32_t entries = 9, ifdBytes = 2 + 12 * entries + 4;
    // The directory takes 2 + 12 * 9 + 4 = 114 bytes after the 8-byte header, so the offsets start
    // at 122. With two strips the counts start at 130 and the data at 138.
    const std::uint32_t offsetsAt = 8 + ifdBytes, countsAt = offsetsAt + 4 * count, dataAt = countsAt + 4 * count;
    const Entry ifd[] = {{256, kLong, 1, static_cast<std::uint32_t>(width)},
                         {257, kLong, 1, static_cast<std::uint32_t>(height)},
                         {258, kShort, 1, 8},  // bits per sample
                         {259, kShort, 1, 1},  // no compression
                         {262, kShort, 1, 1},  // black is zero
                         {273, kLong, count, count == 1 ? dataAt : offsetsAt},
                         {277, kShort, 1, 1},  // samples per pixel
                         {278, kLong, 1, static_cast<std::uint32_t>(rowsPerStrip)},
                         {279, kLong, count, 0}};
    std::string offsets, counts, data;
    std::uint32_t declaredCount = 0;
    for (std::uint32_t i = 0; i < count; ++i) {
        // The last strip may hold fewer rows: height 10 with 4 rows a strip gives 4, 4 and 2.
        const std::uint32_t rows = std::min<std::uint32_t>(rowsPerStrip, height - i * rowsPerStrip);
        declaredCount = rows * static_cast<std::uint32_t>(width);
        offsets += le32(dataAt + static_cast<std::uint32_t>(data.size()));
        counts += le32(declaredCount);
        data += strips[i];
    }
    std::string out = std::string("II*\0", 4) + le32(8) + le16(entries);
    for (const Entry& e : ifd) {
        std::uint32_t value = e.value;
        // A single value fits in the entry itself; several need an array, and the entry then holds
        // its position. The size is known only after the loop above, hence the 0 in the table.
        if (e.tag == 279) value = count == 1 ? declaredCount : countsAt;
        // A short sits in the first two bytes of the four-byte value field, with zeros after it.
        out += le16(e.tag) + le16(e.type) + le32(e.count) + (e.type == kShort ? le16(value) + le16(0) : le32(value));
    }
    out += le32(0);
    // With one strip the entries hold its offset and size; the arrays stay
    // as padding, so the data is where dataAt says.
    return out + offsets + counts + data;
}

// Matches do not overlap: "aa" is found once in "aaa". part must not be empty, because the search
// advances by its length.
std::size_t Count(const std::string& text, const std::string& part) {
    std::size_t count = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++count;
    return count;
}

std::vector<std::string> Tags(const std::string& dir, const std::string& file, const std::vector<std::string>& tags) {
    // -f prints a line even for a tag that is absent, which keeps values in step with tags; -s3
    // prints bare values and -n leaves them unconverted.
    std::string command = "exiftool -f -s3 -n";
    for (const std::string& t : tags) command += " -" + t;
    const ShellResult r = RunShell(dir, command + " " + file);
    EXPECT_EQ(r.exitCode, 0) << r.output;
    std::vector<std::string> values;
    std::istringstream lines(r.output);
    for (std::string line; std::getline(lines, line);) values.push_back(line);
    // Fills up with "?" if too few lines came back and drops any surplus, so callers can index by
    // tag position.
    values.resize(tags.size(), "?");
    return values;
}

void PutLittle16(std::string& out, int value) {
    out.push_back(static_cast<char>(value & 0xFF));
    out.push_back(static_cast<char>(value >> 8 & 0xFF));
}

// Writes GIF LZW data without compressing: each index is sent as its own 9-bit code, between a
// clear code (256) and an end code (257). The single index 1 gives 08 04 00 03 04 04 00.
std::string GifImageData(const std::vector<std::uint8_t>& indices) {
    std::vector<int> codes{256};
    for (std::size_t i = 0; i < indices.size(); ++i) {
        // A decoder adds a table entry for nearly every code and widens its codes once the table
        // reaches 512. Clearing after 200 indices keeps it below that, so 9 bits stay right
        // throughout.
        if (i > 0 && i % 200 == 0) codes.push_back(256);
        codes.push_back(indices[i]);
    }
    codes.push_back(257);
    std::string bytes;
    unsigned long bits = 0;
    int held = 0;
    for (int code : codes) {
        bits |= static_cast<unsigned long>(code) << held;
        // Codes are packed from the lowest bit up. At most 7 bits are left over from the code
        // before, so one code completes one or two bytes.
        for (held += 9; held >= 8; held -= 8, bits >>= 8) bytes.push_back(static_cast<char>(bits & 0xFF));
    }
    if (held > 0) bytes.push_back(static_cast<char>(bits & 0xFF));
    std::string out(1, '\x08');  // the least code size
    // Data goes out in blocks of up to 255 bytes, each led by its length: 600 bytes make 255, 255
    // and 90. The zero length after the loop ends the list.
    for (std::size_t at = 0; at < bytes.size(); at += 255) {
        const std::size_t n = std::min<std::size_t>(255, bytes.size() - at);
        out.push_back(static_cast<char>(n));
        out += bytes.substr(at, n);
    }
    out.push_back('\0');
    return out;
}

}  // namespace cli_test
