// The probe's checks for HEIF and JPEG XL files and the walk through a
// HEIF's boxes for the primary item's rotation, on boxes built here byte by
// byte: every layout ISO base media allows (16- and 32-bit item numbers,
// 7- and 15-bit property indices), and boxes that lie about their sizes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "media/heif_file.h"
#include "media/jxl_file.h"

namespace {

using Bytes = std::string;

Bytes U32(std::uint32_t v) {
    return Bytes{static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8), static_cast<char>(v)};
}
Bytes U16(unsigned v) { return Bytes{static_cast<char>(v >> 8), static_cast<char>(v)}; }
Bytes Box(const char* type, const Bytes& contents) { return U32(static_cast<std::uint32_t>(8 + contents.size())) + type + contents; }
Bytes FullBox(const char* type, int version, int flags, const Bytes& contents) {
    return Box(type, Bytes{static_cast<char>(version), 0, 0, static_cast<char>(flags)} + contents);
}

bool Heif(const Bytes& b) { return amplexa_cli::LooksLikeHeif(reinterpret_cast<const unsigned char*>(b.data()), b.size()); }
bool Jxl(const Bytes& b) { return amplexa_cli::LooksLikeJxl(reinterpret_cast<const unsigned char*>(b.data()), b.size()); }
bool Transformed(const Bytes& b) {
    return amplexa_cli::HeifPrimaryItemTransformed(reinterpret_cast<const unsigned char*>(b.data()), b.size());
}

TEST(PhoneProbe, HeifBrandsAndJxlSignatures) {
    const Bytes mp4 = Box("ftyp", "isom" + U32(512) + "isomiso2avc1mp41");
    struct Case {
        const char* name;
        Bytes bytes;
        bool heif, jxl;
    };
    const std::vector<Case> cases = {
        {"HEIC by its major brand", Box("ftyp", "heic" + U32(0) + "mif1heic"), true, false},
        {"AVIF by its major brand", Box("ftyp", "avif" + U32(0) + "mif1miaf"), true, false},
        {"HEIF by a compatible brand", Box("ftyp", "MiHE" + U32(0) + "miafmif1"), true, false},
        {"an MP4 video", mp4, false, false},
        {"an ftyp that runs past the bytes", U32(64) + "ftypheic", false, false},
        {"an ftyp too short for its brands", Box("ftyp", "hei"), false, false},
        {"a JPEG XL codestream", Bytes("\xFF\x0A\xFA\x7F", 4), false, true},
        {"a JPEG XL container", Bytes("\0\0\0\x0CJXL \x0D\x0A\x87\x0A", 12), false, true},
        {"a JPEG", Bytes("\xFF\xD8\xFF\xE0", 4), false, false},
        {"one byte", Bytes("\xFF", 1), false, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Heif(c.bytes), c.heif) << c.name;
        EXPECT_EQ(Jxl(c.bytes), c.jxl) << c.name;
    }
}

// A meta box whose primary item (pitm) is primary, with the properties
// listed (ipco) and the associations given (ipma entries, already coded).
Bytes Meta(int pitmVersion, std::uint32_t primary, const std::vector<const char*>& properties, int ipmaVersion,
           int ipmaFlags, const Bytes& entries, std::uint32_t entryCount) {
    Bytes ipco;
    for (const char* p : properties) ipco += Box(p, Bytes(4, '\0'));
    const Bytes pitm = FullBox("pitm", pitmVersion, 0, pitmVersion == 0 ? U16(primary) : U32(primary));
    const Bytes iprp = Box("iprp", Box("ipco", ipco) + FullBox("ipma", ipmaVersion, ipmaFlags, U32(entryCount) + entries));
    return Box("ftyp", "heic" + U32(0) + "mif1") + FullBox("meta", 0, 0, FullBox("hdlr", 0, 0, Bytes(20, '\0')) + pitm + iprp);
}

TEST(PhoneProbe, PrimaryItemRotationIsFoundInEveryLayout) {
    struct Case {
        const char* name;
        Bytes file;
        bool transformed;
    };
    // Entries: item (16 or 32 bits), count, then indices (7 bits with the
    // essential flag on top, or 15 with the wide flag).
    const Bytes narrow1 = U16(1) + "\x02" + "\x81" + "\x03";       // item 1: hvcC (essential), irot
    const Bytes narrow2 = U16(2) + "\x01" + "\x03";                // item 2: irot
    const Bytes wide1 = U32(1) + "\x02" + U16(0x8001) + U16(0x0003);  // 32-bit item, 15-bit indices
    const std::vector<const char*> props = {"hvcC", "ispe", "irot", "imir"};
    const std::vector<Case> cases = {
        {"irot on the primary item", Meta(0, 1, props, 0, 0, narrow1, 1), true},
        {"imir on the primary item", Meta(0, 1, props, 0, 0, U16(1) + "\x01" + "\x04", 1), true},
        {"irot on another item only", Meta(0, 1, props, 0, 0, narrow2, 1), false},
        {"irot on the second of two items", Meta(0, 2, props, 0, 0, U16(1) + "\x01\x01" + narrow2, 2), true},
        {"32-bit items and 15-bit indices", Meta(1, 1, props, 1, 1, wide1, 1), true},
        {"no rotation, only a size", Meta(0, 1, props, 0, 0, U16(1) + "\x01" + "\x02", 1), false},
        {"an index past the properties", Meta(0, 1, props, 0, 0, U16(1) + "\x01" + "\x09", 1), false},
        {"index 0, which names none", Meta(0, 1, props, 0, 0, U16(1) + "\x01" + "\x00", 1), false},
        {"more entries than the box holds", Meta(0, 1, props, 0, 0, narrow2, 1000), false},
        {"more associations than the box holds", Meta(0, 1, props, 0, 0, U16(1) + "\xFF\x03", 1), false},
    };
    for (const Case& c : cases) EXPECT_EQ(Transformed(c.file), c.transformed) << c.name;
    // The declared size: ispe, its sides swapped by a quarter turn (irot 1 or 3), none where clap crops it.
    auto declared = [](const std::vector<Bytes>& properties, const Bytes& indices) {
        Bytes ipco;
        for (const Bytes& p : properties) ipco += p;
        const Bytes pitm = FullBox("pitm", 0, 0, U16(1));
        const Bytes ipma = FullBox("ipma", 0, 0, U32(1) + U16(1) + static_cast<char>(indices.size()) + indices);
        const Bytes file = FullBox("meta", 0, 0, pitm + Box("iprp", Box("ipco", ipco) + ipma));
        std::uint32_t width = 0, height = 0;
        const bool known = amplexa_cli::HeifDeclaredSize(reinterpret_cast<const unsigned char*>(file.data()), file.size(),
                                                         &width, &height);
        return known ? std::to_string(width) + "x" + std::to_string(height) : std::string("none");
    };
    const Bytes ispe = FullBox("ispe", 0, 0, U32(4032) + U32(3024));
    EXPECT_EQ(declared({ispe}, "\x01"), "4032x3024");
    EXPECT_EQ(declared({ispe, Box("irot", "\x01")}, "\x01\x02"), "3024x4032");
    EXPECT_EQ(declared({ispe, Box("irot", "\x02")}, "\x01\x02"), "4032x3024");
    EXPECT_EQ(declared({ispe, Box("irot", "\x03")}, "\x02\x01"), "3024x4032");
    EXPECT_EQ(declared({ispe, Box("clap", Bytes(32, '\0'))}, "\x01\x02"), "none");
    EXPECT_EQ(declared({ispe}, "\x02"), "none");  // an index past the properties
    EXPECT_EQ(declared({FullBox("ispe", 0, 0, U32(4032))}, "\x01"), "none");  // cut short
    // Cut anywhere, the walk stays inside the bytes and finds no rotation it cannot see.
    const Bytes whole = Meta(0, 1, props, 0, 0, narrow1, 1);
    for (std::size_t size = 0; size < whole.size(); ++size) EXPECT_FALSE(Transformed(whole.substr(0, size))) << size;
}

}  // namespace
