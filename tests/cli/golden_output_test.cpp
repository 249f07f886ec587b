// The exact output of small runs, recorded as hashes: how frames are read,
// converted, filtered, converted back and written may change (threads, frames
// in flight, kernels), what comes out may not. A stream's hash covers every
// byte of the output file; a PNG's covers its decoded samples, since the
// compressed bytes depend on the compression level.
#include <cstdint>
#include <cstdio>
#include <random>

#include "cli_support.h"

namespace cli_test {
namespace {

// Makes repeatable pictures and streams from seeded generators, runs the tool on them and compares
// a 64-bit hash of the result with a recorded hex string. Input flows from the sample pattern into
// a stream or image, through a file in the test's directory, to the tool; the output is hashed as
// raw bytes or, for PNG, after decoding. The hash function takes the running value as its last
// argument, so several pieces can be chained into one result. The recorded strings depend on the
// pattern, the seeds and the order in which samples are drawn, so a change to one of these changes
// the expected hashes.
std::uint64_t Fnv1a(const void* data, std::size_t bytes, std::uint64_t hash = 1469598103934665603ull) {
    const auto* p = static_cast<const unsigned char*>(data);
    for (std::size_t i = 0; i < bytes; ++i) hash = (hash ^ p[i]) * 1099511628211ull;
    return hash;
}

// Pads with zeros to 16 lower-case digits, the form of the recorded strings: 0xab becomes
// "00000000000000ab". With the closing null that is 17 characters, within the buffer of 20.
std::string Hex(std::uint64_t value) {
    char text[20];
    std::snprintf(text, sizeof(text), "%016llx", static_cast<unsigned long long>(value));
    return text;
}

// Flat blocks with edges between them, a ramp and a little noise: every stage
// has something to act on.
std::uint16_t Sample(std::mt19937& random, int x, int y, int plane, int frame, int top) {
    // Blocks are 9 by 7 samples in five levels, shifted by plane and frame. With top 255, x 20, y
    // 10, plane and frame 0, the level is (2 + 1) % 5 = 3 and block is 3 * 255 / 5 = 153.
    const int block = ((x / 9 + y / 7 + plane + frame) % 5) * top / 5;
    // For the same sample the ramp is (60 + 20) % 64 = 16.
    const int ramp = (x * 3 + y * 2 + frame * 11) % (top / 4 + 1);
    // One number is drawn per sample, so the order in which callers visit samples is part of the
    // pattern. At 8 bits the noise is 0 to 7.
    const int noise = static_cast<int>(random() % (top / 32 + 1));
    // The sum can pass top and wraps instead of clamping: at 8 bits 204 + 63 + 7 = 274 becomes 18,
    // which adds hard edges and keeps the value within the depth.
    const int v = (block + ramp + noise) % (top + 1);
    return static_cast<std::uint16_t>(v);
}

// One generator runs through all frames and planes in file order, so adding a frame leaves the
// earlier ones unchanged. The standard fixes the mt19937 sequence for a given seed, so the input
// does not vary with the library.
Stream GoldenStream(const std::string& header, int frames) {
    Stream s = DescribeStream(header);
    std::mt19937 random(2026);
    const int top = (1 << s.depth) - 1;
    for (int f = 0; f < frames; ++f) {
        std::vector<std::uint16_t> frame;
        frame.reserve(s.frameSamples());
        for (int y = 0; y < s.height; ++y)
            for (int x = 0; x < s.width; ++x) frame.push_back(Sample(random, x, y, 0, f, top));
        // The mono test sits in the loop condition, so a mono stream gets no chroma samples, in
        // step with frameSamples().
        for (int p = 1; p <= 2 && !s.mono; ++p)
            for (int y = 0; y < s.chromaHeight(); ++y)
                for (int x = 0; x < s.chromaWidth(); ++x) frame.push_back(Sample(random, x, y, p, f, top));
        s.frames.push_back(std::move(frame));
    }
    return s;
}

// The channel number takes the place of the plane in the pattern, so channels differ from one
// another, and a fourth channel is patterned like the rest.
Image GoldenImage(int width, int height, int channels, int depth) {
    Image image = MakeImage(width, height, channels, depth);
    std::mt19937 random(2027);
    const int top = (1 << depth) - 1;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            for (int c = 0; c < channels; ++c) image.at(x, y, c) = Sample(random, x, y, c, 0, top);
    return image;
}

// The dimensions go in first, so the same samples arranged in another shape give another hash.
// Samples are hashed as 16-bit values in memory, whatever the depth, so the result follows the
// machine's byte order.
std::uint64_t ImageHash(const Image& image) {
    std::uint64_t hash = Fnv1a(&image.width, sizeof(image.width));
    hash = Fnv1a(&image.height, sizeof(image.height), hash);
    hash = Fnv1a(&image.channels, sizeof(image.channels), hash);
    return Fnv1a(image.samples.data(), image.samples.size() * sizeof(image.samples[0]), hash);
}

struct StreamCase {
    const char* name;
    const char* header;
    int frames;
    std::vector<std::string> args;
    const char* hash;
};

// GoogleTest finds this by argument lookup and prints the case name in messages, where it would
// otherwise dump the bytes of the struct.
void PrintTo(const StreamCase& c, std::ostream* os) { *os << c.name; }

class GoldenStreamOutput : public CliTest, public ::testing::WithParamInterface<StreamCase> {};

TEST_P(GoldenStreamOutput, IsTheRecordedOne) {
    const StreamCase& c = GetParam();
    WriteStreamFile(Path("in.y4m"), GoldenStream(c.header, c.frames));
    // All three thread counts are held to the same recorded hash, so a result that depends on how
    // work is divided fails. The runs share one output name, so the later ones meet an existing
    // file.
    for (const char* threads : {"1", "5", "8"}) {
        std::vector<std::string> args = {"in.y4m", "-o", "out.y4m", "-y", "--threads", threads};
        // The case's own options follow the common ones.
        args.insert(args.end(), c.args.begin(), c.args.end());
        const RunResult run = Run(args);
        ASSERT_EQ(run.exitCode, 0) << run.errors;
        const std::string output = ReadFile(Path("out.y4m"));
        EXPECT_EQ(Hex(Fnv1a(output.data(), output.size())), c.hash) << "threads " << threads;
    }
}

// The odd sizes exercise rounding up of chroma: a 4:2:2 picture 75 wide has (75 + 1) >> 1 = 38
// chroma columns. The 4:4:4 case enlarges the width while reducing the height, 40x40 to 97x33.
INSTANTIATE_TEST_SUITE_P(
    Cases, GoldenStreamOutput,
    ::testing::Values(
        StreamCase{"Defaults420", "W96 H64 F25:1 C420jpeg", 9, {"--size", "200x136"}, "e8b5212f2b6492a2"},
        StreamCase{"AllStages422Deep", "W75 H41 F30000:1001 C422p10", 5,
                   {"--size", "161x91", "--noise", "20", "--sharpness", "50", "--jaggy", "--deblur", "3"}, "36b557486e281f35"},
        StreamCase{"StagesOff444", "W40 H40 C444", 4,
                   {"--size", "97x33", "--deblur", "0", "--flat", "bspline", "--edge", "lanczos6"}, "cef6ed8d556fa444"},
        StreamCase{"Mono16", "W33 H35 Cmono16", 3, {"--size", "64x70", "--jaggy"}, "db0982c1fba0fcad"}),
    [](const ::testing::TestParamInfo<StreamCase>& info) { return std::string(info.param.name); });

struct PictureCase {
    const char* name;
    int channels, depth;
    const char* output;
    const char* hash;
};

void PrintTo(const PictureCase& c, std::ostream* os) { *os << c.name; }

class GoldenPictureOutput : public CliTest, public ::testing::WithParamInterface<PictureCase> {};

TEST_P(GoldenPictureOutput, IsTheRecordedOne) {
    const PictureCase& c = GetParam();
    WritePngFile(Path("in.png"), GoldenImage(57, 43, c.channels, c.depth));
    const RunResult run = Run({"in.png", "-o", c.output, "--size", "130x90", "--sharpness", "30"});
    ASSERT_EQ(run.exitCode, 0) << run.errors;
    std::uint64_t hash = 0;
    // The output name decides what is hashed: decoded samples for a PNG, the file's bytes for
    // anything else.
    if (std::string(c.output).find(".png") != std::string::npos) {
        Image image;
        ASSERT_TRUE(ReadPngFile(Path(c.output), &image));
        hash = ImageHash(image);
    } else {
        const std::string output = ReadFile(Path(c.output));
        hash = Fnv1a(output.data(), output.size());
    }
    EXPECT_EQ(Hex(hash), c.hash);
}

INSTANTIATE_TEST_SUITE_P(Cases, GoldenPictureOutput,
                         ::testing::Values(PictureCase{"Rgb8", 3, 8, "out.png", "9bd5153a6bf7cb27"},
                                           PictureCase{"Rgba16", 4, 16, "out.png", "9a659ec4e175981f"},
                                           PictureCase{"GreyToStream", 1, 8, "out.y4m", "7209a71b27ee51e6"}),
                         [](const ::testing::TestParamInfo<PictureCase>& info) { return std::string(info.param.name); });

// Every compression level holds the same picture; a large one is compressed
// in bands on several threads, which must join into one valid stream.
TEST_F(CliTest, PngLevelsHoldTheSamePicture) {
    WritePngFile(Path("in.png"), GoldenImage(400, 300, 3, 8));
    std::uint64_t expected = 0;
    std::size_t fastBytes = 0;
    // Level 3 must come first, since its run sets both the reference picture and the size that
    // level 9 has to beat.
    for (const char* level : {"3", "0", "9"}) {
        const std::string name = std::string("out") + level + ".png";
        const RunResult run = Run({"in.png", "-o", name, "--size", "960x720", "--png-level", level, "--threads", "6"});
        ASSERT_EQ(run.exitCode, 0) << run.errors;
        Image image;
        ASSERT_TRUE(ReadPngFile(Path(name), &image)) << level;
        // Zero means not yet set, so the first run only records the hash and the later ones are
        // really compared.
        if (expected == 0) expected = ImageHash(image);
        EXPECT_EQ(ImageHash(image), expected) << "level " << level;
        const std::size_t bytes = ReadFile(Path(name)).size();
        if (fastBytes == 0) fastBytes = bytes;
        if (std::string(level) == "0") {
            // The raw samples take 960 * 720 * 3 = 2073600 bytes. PNG adds a filter byte to each
            // row and its chunk framing, so a file that stores them uncompressed must be larger.
            EXPECT_GT(bytes, 960u * 720 * 3);
        }
        if (std::string(level) == "9") {
            EXPECT_LT(bytes, fastBytes);
        }
    }
}

// The test card's upscaled picture, decoded.
TEST_F(CliTest, TestCardResultIsTheRecordedOne) {
    const RunResult run = Run({"-o", "card"});
    ASSERT_EQ(run.exitCode, 0) << run.errors;
    Image image;
    ASSERT_TRUE(ReadPngFile(Path("card/testcard-amplexa.png"), &image));
    EXPECT_EQ(Hex(ImageHash(image)), "4fa467a434877654");
}

}  // namespace
}  // namespace cli_test
