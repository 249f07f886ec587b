// Headers that declare the largest frames but are followed by next to no data
// (found by fuzzing): the readers fail as on any cut-off input, and only what
// the data fills becomes resident. Before, a 40-byte stream made the reader
// allocate and clear 1.6 GB, and a 70-byte PNG 2 GB, before reading any data.
// A TIFF whose layout would take gigabytes of buffers is refused before
// they are reserved; JPEG and TIFF headers of the largest picture over a few
// bytes cost what the bytes fill.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <zlib.h>

#include "cli_support.h"
#include "failure.h"
#include "media/png_file.h"
#include "media/still_files.h"
#include "media/still_metadata.h"
#include "media/y4m_stream.h"

namespace {

using amplexa_cli::Failure;

// Far below what the declared frames take, far above what the readers need.
constexpr long kMostResidentKilobytes = 1L << 20;  // 1 GiB

struct ChildResult {
    std::string message;  // what the reader threw, or why the child failed
    long peakKilobytes = 0;
};

// Runs read in a child process, so its peak resident memory is its own.
ChildResult InChild(const std::function<std::string()>& work) {
    int pipeEnds[2];
    if (pipe(pipeEnds) != 0) return {"no pipe", 0};
    const pid_t child = fork();
    if (child == 0) {
        close(pipeEnds[0]);
        const std::string message = work();
        const ssize_t ignored = write(pipeEnds[1], message.data(), message.size());
        (void)ignored;
        _exit(0);
    }
    close(pipeEnds[1]);
    ChildResult result;
    char buffer[512];
    for (ssize_t n; (n = ::read(pipeEnds[0], buffer, sizeof(buffer))) > 0;) result.message.append(buffer, n);
    close(pipeEnds[0]);
    int status = 0;
    struct rusage usage {};
    wait4(child, &status, 0, &usage);
    result.peakKilobytes = usage.ru_maxrss;
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) result.message += " (the child did not end normally)";
    return result;
}

std::string Chunk(const char* type, const std::string& data) {
    auto be32 = [](std::uint32_t v) {
        return std::string{static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8),
                           static_cast<char>(v)};
    };
    std::string body = std::string(type, 4) + data;
    const auto crc = crc32(0, reinterpret_cast<const Bytef*>(body.data()), static_cast<uInt>(body.size()));
    return be32(static_cast<std::uint32_t>(data.size())) + body + be32(static_cast<std::uint32_t>(crc));
}

std::string ReadFromMemory(const std::string& bytes, const std::function<void(std::FILE*)>& read) {
    std::FILE* file = fmemopen(const_cast<char*>(bytes.data()), bytes.size(), "rb");
    if (!file) return "fmemopen failed";
    std::string message = "no error";
    try {
        read(file);
    } catch (const Failure& e) {
        message = e.what();
    } catch (const std::exception& e) {
        message = std::string("unexpected: ") + e.what();
    }
    std::fclose(file);
    return message;
}

TEST(ReaderMemory, StreamHeaderOfTheLargestFramesWithoutData) {
    const std::string stream = "YUV4MPEG2 W16384 H16384 C444p16\nFRAME\n" + std::string(1000, '\x55');
    const ChildResult result = InChild([&] {
        return ReadFromMemory(stream, [](std::FILE* file) {
            amplexa_cli::Y4mReader reader(file, "huge.y4m");
            amplexa_cli::Picture picture;
            reader.Read(picture);
        });
    });
    EXPECT_NE(result.message.find("the stream ends inside frame 1"), std::string::npos) << result.message;
    EXPECT_LT(result.peakKilobytes, kMostResidentKilobytes);
}

TEST(ReaderMemory, PngHeaderOfTheLargestPictureWithoutData) {
    std::string header(13, '\0');
    const unsigned char ihdr[13] = {0, 0, 0x40, 0, 0, 0, 0x40, 0, 16, 6, 0, 0, 0};  // 16384 x 16384, RGBA, 16 bits
    std::memcpy(header.data(), ihdr, sizeof(ihdr));
    const std::string rows(3000, '\0');
    std::vector<Bytef> packed(compressBound(rows.size()));
    uLongf packedBytes = packed.size();
    ASSERT_EQ(compress(packed.data(), &packedBytes, reinterpret_cast<const Bytef*>(rows.data()), rows.size()), Z_OK);
    const std::string png = std::string("\x89PNG\r\n\x1a\n", 8) + Chunk("IHDR", header) +
                            Chunk("IDAT", std::string(reinterpret_cast<const char*>(packed.data()), packedBytes));
    const ChildResult result = InChild([&] {
        return ReadFromMemory(png, [](std::FILE* file) { amplexa_cli::ReadPng(file, "huge.png"); });
    });
    EXPECT_NE(result.message.find("cut short"), std::string::npos) << result.message;
    EXPECT_LT(result.peakKilobytes, kMostResidentKilobytes);
}

// Memory that runs out while a picture is read is said of the file, with the
// size it was for: a PNG that declares 16384 x 16384 RGBA of 16 bits read in
// a process of 1 GiB of address space.
TEST(ReaderMemory, MemoryThatRunsOutIsSaidOfTheFile) {
#ifdef __SANITIZE_ADDRESS__
    GTEST_SKIP() << "AddressSanitizer needs more address space than the limit leaves";
#endif
    std::string header(13, '\0');
    const unsigned char ihdr[13] = {0, 0, 0x40, 0, 0, 0, 0x40, 0, 16, 6, 0, 0, 0};
    std::memcpy(header.data(), ihdr, sizeof(ihdr));
    const std::string png = std::string("\x89PNG\r\n\x1a\n", 8) + Chunk("IHDR", header) + Chunk("IDAT", "x");
    const ChildResult result = InChild([&] {
        const rlimit limit{rlim_t{1} << 30, rlim_t{1} << 30};
        setrlimit(RLIMIT_AS, &limit);
        return ReadFromMemory(png, [](std::FILE* file) { amplexa_cli::ReadPng(file, "huge.png"); });
    });
    EXPECT_EQ(result.message, "huge.png: not enough memory for the rows of a picture of 16384x16384 (2.0 GiB)");
}

// A figure of /proc/self/status in kilobytes: "VmHWM" (the resident peak) or
// "VmPeak" (the address space's).
long StatusKilobytes(const std::string& field) {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind(field + ":", 0) == 0) return std::atol(line.c_str() + field.size() + 1);
    return -1;
}

// What reading costs, in a child process: how far its resident and address
// space peaks grow while read runs (a forked child starts from its parent's,
// which in one test process are whatever the earlier tests left), and what
// read threw.
struct ReadCost {
    std::string message;
    long residentKilobytes = 0, addressKilobytes = 0;
};

ReadCost CostOfReading(const std::function<void()>& read) {
    const ChildResult result = InChild([&] {
        const long resident = StatusKilobytes("VmHWM"), address = StatusKilobytes("VmPeak");
        std::string message = "no error";
        try {
            read();
        } catch (const Failure& e) {
            message = e.what();
        }
        return std::to_string(StatusKilobytes("VmHWM") - resident) + " " +
               std::to_string(StatusKilobytes("VmPeak") - address) + " " + message;
    });
    ReadCost cost;
    std::istringstream in(result.message);
    in >> cost.residentKilobytes >> cost.addressKilobytes;
    std::getline(in >> std::ws, cost.message);
    return cost;
}

// Far less than the pictures below declare, far more than reading them needs.
constexpr long kMostGrowthKilobytes = 256L << 10;  // 256 MiB

// A small JPEG whose frame header is made to declare 16384 x 16384, so its
// data ends at the end-of-picture marker after a few rows. Before, the reader
// took every row libjpeg filled with grey after them (800 MB resident) and
// returned the grey picture as read.
TEST(ReaderMemory, JpegHeaderOfTheLargestPictureWithoutData) {
    std::string jpeg = cli_test::ReadFile(AMPLEXA_FUZZ_CORPUS "/stills/rgb420.jpg");
    const std::size_t frame = jpeg.find("\xFF\xC0");
    ASSERT_NE(frame, std::string::npos);
    jpeg.replace(frame + 5, 4, std::string("\x40\x00\x40\x00", 4));  // height, width
    const ReadCost cost = CostOfReading(
        [&] { amplexa_cli::ReadJpeg(std::vector<unsigned char>(jpeg.begin(), jpeg.end()), "huge.jpg"); });
    EXPECT_EQ(cost.message, "huge.jpg: the image data is cut short or damaged");
    EXPECT_LT(cost.residentKilobytes, kMostGrowthKilobytes);
}

// A TIFF of one strip of 16384 x 16384 grey samples, with 178 bytes of it.
// Before, the reader cleared a 1 GiB raster for it.
TEST(ReaderMemory, TiffHeaderOfTheLargestPictureWithoutData) {
    const std::string tiff = cli_test::GreyTiff(16384, 16384, 16384, {std::string(178, '\0')});
    const ReadCost cost = CostOfReading(
        [&] { amplexa_cli::ReadTiff(std::vector<unsigned char>(tiff.begin(), tiff.end()), "huge.tif"); });
    EXPECT_NE(cost.message.find("huge.tif: the image data is cut short or damaged"), std::string::npos)
        << cost.message;
    EXPECT_LT(cost.residentKilobytes, kMostGrowthKilobytes);
}

// A 250x258 picture in 241 bytes (found by fuzzing) that declares 24673
// samples a pixel: libtiff's RGBA reader took a 3 GB strip buffer for it
// (reserved, if barely touched).
TEST(ReaderMemory, TiffOfThousandsOfSamplesAPixel) {
    const std::string bytes = cli_test::ReadFile(AMPLEXA_FUZZ_CORPUS "/stills/finding-tiff-samples-per-pixel.tif");
    ASSERT_EQ(bytes.size(), 241u);
    const ReadCost cost = CostOfReading(
        [&] { amplexa_cli::ReadTiff(std::vector<unsigned char>(bytes.begin(), bytes.end()), "many.tif"); });
    EXPECT_NE(cost.message.find("many.tif: the image data is cut short or damaged"), std::string::npos)
        << cost.message;
    EXPECT_LT(cost.addressKilobytes, kMostGrowthKilobytes * 4);
}

// A 214-byte PNG (found by fuzzing) whose tEXt chunk declares 1.7 GB: libpng
// reserved that much for the chunk before it found the file ended. In a file
// of known size such a chunk is refused before libpng reads it.
TEST(ReaderMemory, PngChunkDeclaringMoreThanTheFileHolds) {
    const std::string bytes = cli_test::ReadFile(AMPLEXA_FUZZ_CORPUS "/png/finding-text-chunk-of-gigabytes.png");
    ASSERT_EQ(bytes.size(), 214u);
    const ReadCost cost = CostOfReading([&] {
        throw Failure("", ReadFromMemory(bytes, [](std::FILE* file) {
            amplexa_cli::StillMetadata metadata;
            amplexa_cli::ReadPng(file, "in.png", &metadata);
        }));
    });
    EXPECT_EQ(cost.message, "in.png: not a readable PNG (a chunk runs past the end of the file)");
    EXPECT_LT(cost.addressKilobytes, kMostGrowthKilobytes);
}

// zlib of count zeros, made a block at a time: a gigabyte in a megabyte.
std::string MakeCompressedZeros(std::size_t count) {
    z_stream z{};
    deflateInit(&z, 9);
    const std::string block(1 << 20, '\0');
    std::string out;
    std::vector<Bytef> buffer(1 << 16);
    for (std::size_t left = count; left > 0 || z.avail_in > 0;) {
        if (z.avail_in == 0) {
            const std::size_t n = std::min(left, block.size());
            z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(block.data()));
            z.avail_in = static_cast<uInt>(n);
            left -= n;
        }
        z.next_out = buffer.data();
        z.avail_out = static_cast<uInt>(buffer.size());
        deflate(&z, Z_NO_FLUSH);
        out.append(reinterpret_cast<const char*>(buffer.data()), buffer.size() - z.avail_out);
    }
    int status;
    do {
        z.next_out = buffer.data();
        z.avail_out = static_cast<uInt>(buffer.size());
        status = deflate(&z, Z_FINISH);
        out.append(reinterpret_cast<const char*>(buffer.data()), buffer.size() - z.avail_out);
    } while (status == Z_OK);
    deflateEnd(&z);
    return out;
}

std::string CompressedZeros(std::size_t count) {
    // The gigabyte is made once for the cases that share it.
    constexpr std::size_t kGigabyte = std::size_t{1} << 30;
    if (count == kGigabyte) {
        static const std::string made = MakeCompressedZeros(kGigabyte);
        return made;
    }
    return MakeCompressedZeros(count);
}

// An 8x8 RGB PNG with the chunks given before its picture data and a small
// tEXt "Title" beside them, which must come through.
std::string PngWithChunks(const std::string& chunks) {
    const unsigned char ihdr[13] = {0, 0, 0, 8, 0, 0, 0, 8, 8, 2, 0, 0, 0};
    const std::string rows(8 * (1 + 8 * 3), '\0');
    std::vector<Bytef> packed(compressBound(rows.size()));
    uLongf packedBytes = packed.size();
    compress(packed.data(), &packedBytes, reinterpret_cast<const Bytef*>(rows.data()), rows.size());
    return std::string("\x89PNG\r\n\x1a\n", 8) + Chunk("IHDR", std::string(reinterpret_cast<const char*>(ihdr), 13)) +
           Chunk("tEXt", std::string("Title\0kept", 10)) + chunks +
           Chunk("IDAT", std::string(reinterpret_cast<const char*>(packed.data()), packedBytes)) + Chunk("IEND", "");
}

struct TextLossCase {
    const char* name;
    std::string (*chunks)();
    const char* dropped;  // the one line the reader gives
};

const TextLossCase kTextLosses[] = {
    {"ZtxtBombOfAGigabyte",
     [] { return Chunk("zTXt", std::string("Comment\0\0", 9) + CompressedZeros(std::size_t{1} << 30)); },
     "a zTXt text chunk \"Comment\" cannot be read (its text inflates to more than the 8000000 bytes a text chunk "
     "may take); it is left out"},
    {"CompressedXmpBombOfAGigabyte",
     [] {
         return Chunk("iTXt", std::string("XML:com.adobe.xmp\0\1\0\0\0", 22) + CompressedZeros(std::size_t{1} << 30));
     },
     "the XMP (in an iTXt chunk) cannot be read (its text inflates to more than the 8000000 bytes a text chunk may "
     "take); it is left out"},
    {"ZtxtOfNineMegabytes",
     [] { return Chunk("zTXt", std::string("Comment\0\0", 9) + CompressedZeros(std::size_t{9} << 20)); },
     "a zTXt text chunk \"Comment\" cannot be read (its text inflates to more than the 8000000 bytes a text chunk "
     "may take); it is left out"},
    {"KeywordOfControlBytes",
     [] { return Chunk("zTXt", std::string("Bad\x1b[2J\0\0", 9) + CompressedZeros(std::size_t{9} << 20)); },
     "a zTXt text chunk \"Bad\\x1B[2J\" cannot be read (its text inflates to more than the 8000000 bytes a text "
     "chunk may take); it is left out"},
    // libpng warns of the first chunk past its count only.
    {"PastTheCountOfChunks",
     [] {
         std::string chunks;
         for (int i = 0; i < 1200; ++i) chunks += Chunk("tEXt", "K" + std::to_string(i) + std::string("\0v", 2));
         return chunks;
     },
     "203 text chunks cannot be read, a tEXt text chunk \"K997\" first (past the most text and other extra chunks "
     "libpng reads from one file); they are left out"},
};

// Text chunks that libpng leaves out, decompression bombs among them: each
// read costs little memory, keeps the rest, and gives one line naming what
// was left out.
TEST(ReaderMemory, TextChunksLeftOutAreNamed) {
    for (const TextLossCase& c : kTextLosses) {
        SCOPED_TRACE(c.name);
        const std::string png = PngWithChunks(c.chunks());
        const ReadCost cost = CostOfReading([&] {
            throw Failure("", ReadFromMemory(png, [](std::FILE* file) {
                amplexa_cli::StillMetadata metadata;
                amplexa_cli::ReadPng(file, "in.png", &metadata);
                std::string seen;
                for (const auto& text : metadata.texts) seen += text.keyword + "=" + text.text + ";";
                // One line, as the cost comes back in one.
                for (const std::string& line : metadata.dropped) seen += "|" + line;
                throw Failure("", seen);
            }));
        });
        const std::size_t bar = cost.message.find('|');
        EXPECT_EQ(cost.message.substr(0, 11), "Title=kept;") << cost.message;
        EXPECT_EQ(bar == std::string::npos ? "(nothing left out)" : cost.message.substr(bar + 1), c.dropped);
        EXPECT_LT(cost.residentKilobytes, kMostGrowthKilobytes);
    }
}

}  // namespace
