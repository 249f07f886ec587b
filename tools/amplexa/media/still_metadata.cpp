/*
 * Checks, edits and rebuilds the ICC, EXIF, XMP and IPTC data that travels with a still picture.
 * IccChunks, BareExif, ExifFromTiff and IptcFromResources turn raw marker, directory and resource
 * bytes into plain blocks. PrepareMetadata then fits such blocks to one output: it validates the
 * profile, edits EXIF and XMP copies to the new size and upright orientation, and words a message
 * for what is lost. TiffBytes is the common view of TIFF data for reading, editing and building.
 * Offsets and lengths found in the data are compared with the block's size before they are
 * followed, and refusals are explained through a why string.
 */
#include "media/still_metadata.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "media/colour_profile.h"
#include "media/file_names.h"

namespace amplexa_cli {

namespace {

// The profile's four-byte tag count follows directly after this header, so a profile needs at
// least 132 bytes.
constexpr std::size_t kIccHeaderBytes = 128;
constexpr unsigned char kIccSignature[] = {'I', 'C', 'C', '_', 'P', 'R', 'O', 'F', 'I', 'L', 'E', 0};
constexpr unsigned char kExifPrefix[] = {'E', 'x', 'i', 'f', 0, 0};

// A JPEG marker holds at most 65533 bytes of payload.
constexpr std::size_t kJpegMarkerPayload = 65533;
// The two bytes taken off are the chunk's number and the count of chunks, which follow the
// signature.
constexpr std::size_t kIccChunkData = kJpegMarkerPayload - sizeof(kIccSignature) - 2;  // 65519
// Number and count are one byte each, so a JPEG can carry at most 255 * 65519 = 16707345 bytes of
// profile.
constexpr std::size_t kMostIccChunks = 255;
// An EXIF block made from a TIFF file's tags holds at most this much.
constexpr std::size_t kMostExifBytes = 1 << 20;

// The TIFF structure of an EXIF block or a TIFF file: numbers in the
// block's byte order, each read only after a bounds check by the caller.
class TiffBytes {
public:
    // Keeps a bare pointer to the caller's bytes, so a view must not outlive them or be used after
    // their vector has grown. ReadHeader replaces the byte order given here when it finds a known
    // mark.
    TiffBytes(unsigned char* data, std::size_t bytes, bool little = true) : data_(data), bytes_(bytes), little_(little) {}

    // Reads the header; false when it is not a TIFF header.
    bool ReadHeader(std::uint32_t* firstDirectory) {
        if (bytes_ < 8) return false;
        // The byte order has to be settled first, because the U16 and U32 calls below already
        // depend on it.
        if (data_[0] == 'I' && data_[1] == 'I') little_ = true;
        else if (data_[0] == 'M' && data_[1] == 'M') little_ = false;
        else return false;
        if (U16(2) != 42) return false;
        *firstDirectory = U32(4);
        return true;
    }

    // Subtracting only after offset <= bytes_ is known keeps the test from wrapping. With 100
    // bytes, offset 96 and length 4 pass, length 5 fails, and a huge length cannot overflow a sum.
    bool Holds(std::uint64_t offset, std::uint64_t length) const {
        return offset <= bytes_ && length <= bytes_ - offset;
    }
    std::uint16_t U16(std::size_t at) const {
        return little_ ? static_cast<std::uint16_t>(data_[at] | data_[at + 1] << 8)
                       : static_cast<std::uint16_t>(data_[at] << 8 | data_[at + 1]);
    }
    std::uint32_t U32(std::size_t at) const {
        // The bytes are widened to unsigned 32-bit values first; as plain int, shifting a top byte
        // of 0x80 or more by 24 would overflow.
        const std::uint32_t a = data_[at], b = data_[at + 1], c = data_[at + 2], d = data_[at + 3];
        return little_ ? a | b << 8 | c << 16 | d << 24 : a << 24 | b << 16 | c << 8 | d;
    }
    // Writes in the block's own order: 0x0102 is stored as 02 01 in a little-endian block and as
    // 01 02 in a big-endian one.
    void Put16(std::size_t at, std::uint16_t v) {
        data_[at + (little_ ? 0 : 1)] = static_cast<unsigned char>(v);
        data_[at + (little_ ? 1 : 0)] = static_cast<unsigned char>(v >> 8);
    }
    void Put32(std::size_t at, std::uint32_t v) {
        for (int i = 0; i < 4; ++i)
            data_[at + (little_ ? i : 3 - i)] = static_cast<unsigned char>(v >> (8 * i));
    }
    bool little() const { return little_; }

private:
    unsigned char* data_;
    std::size_t bytes_;
    bool little_ = true;
};

enum : std::uint16_t {
    kShort = 3,
    kLong = 4,
    kIfd = 13,
};

enum : std::uint16_t {
    kTagImageWidth = 0x0100,
    kTagImageLength = 0x0101,
    kTagOrientation = 0x0112,
    kTagExifDirectory = 0x8769,
    kTagInteroperability = 0xA005,
    kTagMakerNote = 0x927C,
    kTagPixelXDimension = 0xA002,
    kTagPixelYDimension = 0xA003,
};

// Bytes of one value of a TIFF field type; 0 for a type this code does not know.
std::uint64_t TypeBytes(std::uint16_t type) {
    switch (type) {
    case 1: case 2: case 6: case 7: return 1;  // BYTE, ASCII, SBYTE, UNDEFINED
    case 3: case 8: return 2;                  // SHORT, SSHORT
    case 4: case 9: case 11: case 13: return 4; // LONG, SLONG, FLOAT, IFD
    case 5: case 10: case 12: return 8;        // RATIONAL, SRATIONAL, DOUBLE
    default: return 0;
    }
}

// One TIFF directory in the file: a two-byte count, 12 bytes for each entry, then a four-byte link
// to the next directory. With at = 8 and 3 entries, the entries start at 10, 22 and 34, the link
// is at 46 and the end is 50.
struct Directory {
    std::size_t at = 0;  // the entry count's offset
    int entries = 0;
    std::size_t entry(int i) const { return at + 2 + 12 * static_cast<std::size_t>(i); }
    std::size_t nextLink() const { return entry(entries); }
    std::size_t end() const { return nextLink() + 4; }
    // Ends are exclusive, so two directories that merely touch do not overlap.
    bool Overlaps(const Directory& other) const { return at < other.end() && other.at < end(); }
};

// Reads the directory at offset: it and every value it keeps outside itself
// lie inside the bytes.
bool ReadDirectory(const TiffBytes& tiff, std::uint64_t offset, const char* which, Directory* directory,
                   std::string* why) {
    // A directory inside the first eight bytes would let a later edit of an entry rewrite the
    // header itself.
    if (offset < 8 && tiff.Holds(offset, 2)) {
        *why = std::string("its ") + which + " overlaps its header";
        return false;
    }
    if (!tiff.Holds(offset, 2)) {
        *why = std::string("its ") + which + " lies outside it";
        return false;
    }
    directory->at = static_cast<std::size_t>(offset);
    directory->entries = tiff.U16(directory->at);
    // The fixed part is measured before any entry is read: the entries plus the four bytes of the
    // next link. Callers may therefore read each entry and write the link without a further check.
    if (!tiff.Holds(offset + 2, 12ull * directory->entries + 4)) {
        *why = std::string("its ") + which + " runs past its end";
        return false;
    }
    for (int i = 0; i < directory->entries; ++i) {
        const std::size_t e = directory->entry(i);
        // The product is taken in 64 bits, as eight bytes times a 32-bit count does not fit in 32.
        // An unknown type gives size 0 and passes, so code that copies values must leave such
        // entries out itself.
        const std::uint64_t size = TypeBytes(tiff.U16(e + 2)) * tiff.U32(e + 4);
        // Values of up to four bytes sit in the entry itself, where bytes 8 to 11 are data and not
        // an offset.
        if (size > 4 && !tiff.Holds(tiff.U32(e + 8), size)) {
            *why = std::string("a value of its ") + which + " lies outside it";
            return false;
        }
    }
    return true;
}

// Returns the index of the first entry with the tag, or -1; a later duplicate is not seen. The
// directory must have passed ReadDirectory, since the entries are read without checks here.
int FindEntry(const TiffBytes& tiff, const Directory& directory, std::uint16_t tag) {
    for (int i = 0; i < directory.entries; ++i)
        if (tiff.U16(directory.entry(i)) == tag) return i;
    return -1;
}

// Sets the entry to one number, held in its own value field: a SHORT where
// it was one and the number fits, a LONG otherwise. Any value it kept
// outside the directory is left behind unused.
void SetNumber(TiffBytes& tiff, std::size_t entry, std::uint32_t value, bool shortOnly) {
    // The old type is read before it is overwritten. An entry that was a SHORT stays one for 4000
    // but becomes a LONG for 70000, which 16 bits cannot hold.
    const bool asShort = shortOnly || (tiff.U16(entry + 2) == kShort && value <= 0xFFFF);
    tiff.Put16(entry + 2, asShort ? kShort : kLong);
    tiff.Put32(entry + 4, 1);
    // Clears all four bytes, because a SHORT fills only the first two and the rest would keep part
    // of the old value or offset.
    tiff.Put32(entry + 8, 0);
    if (asShort)
        tiff.Put16(entry + 8, static_cast<std::uint16_t>(value));
    else
        tiff.Put32(entry + 8, value);
}

// A missing tag is not added: a new entry would move everything behind it and break the offsets in
// the block.
void SetIfPresent(TiffBytes& tiff, const Directory& directory, std::uint16_t tag, std::uint32_t value) {
    const int i = FindEntry(tiff, directory, tag);
    if (i >= 0) SetNumber(tiff, directory.entry(i), value, false);
}

// A directory's offset from a pointer entry (LONG or IFD, one value).
bool PointerOf(const TiffBytes& tiff, std::size_t entry, std::uint32_t* offset) {
    // Only the form of the entry is checked here. The offset it yields may still point anywhere,
    // so callers pass it through ReadDirectory.
    const std::uint16_t type = tiff.U16(entry + 2);
    if ((type != kLong && type != kIfd) || tiff.U32(entry + 4) != 1) return false;
    *offset = tiff.U32(entry + 8);
    return true;
}

// Makes bytes from a file fit for a message: anything outside printable ASCII becomes a question
// mark. Trailing spaces go, so the four bytes "RGB " compare equal to "RGB".
std::string Printable(const unsigned char* p, std::size_t n) {
    std::string text;
    for (std::size_t i = 0; i < n; ++i) text.push_back(p[i] >= 0x20 && p[i] < 0x7F ? static_cast<char>(p[i]) : '?');
    while (!text.empty() && text.back() == ' ') text.pop_back();
    return text;
}

// Builds a TIFF structure of a few directories in one byte order.
class TiffBuilder {
public:
    // Writes the eight-byte header at once. Its first-directory offset is fixed at 8, so the
    // directory added first must be the main one.
    explicit TiffBuilder(bool little) : little_(little), out_(8, 0) {
        out_[0] = out_[1] = static_cast<unsigned char>(little ? 'I' : 'M');
        Put16(2, 42);
        Put32(4, 8);
    }

    // The builder copies value as it stands and does not swap bytes, so it must already be in the
    // builder's order and its length must agree with type and count.
    struct Entry {
        std::uint16_t tag, type;
        std::uint32_t count;
        std::vector<unsigned char> value;  // count values in the block's byte order
    };

    // Appends a directory of the entries (sorted by tag) with its values
    // after it; returns its offset. The next-directory link is 0.
    std::size_t AddDirectory(std::vector<Entry> entries) {
        // TIFF wants entries in ascending tag order. The list was passed by value, so the caller's
        // own order is not disturbed.
        std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) { return a.tag < b.tag; });
        if (out_.size() % 2) out_.push_back(0);
        const std::size_t at = out_.size();
        // Reserves the whole directory before any value is appended, so outside values land behind
        // it. Two entries at offset 8 take 2 + 24 + 4 bytes, and the first such value starts at
        // 38. The zero fill also provides the empty next link and the unused bytes of short
        // values.
        out_.resize(at + 2 + 12 * entries.size() + 4, 0);
        Put16(at, static_cast<std::uint16_t>(entries.size()));
        for (std::size_t i = 0; i < entries.size(); ++i) {
            const std::size_t e = at + 2 + 12 * i;
            const Entry& entry = entries[i];
            Put16(e, entry.tag);
            Put16(e + 2, entry.type);
            Put32(e + 4, entry.count);
            // Short values start at the first byte of the field in either byte order, so a plain
            // copy is right for both.
            if (entry.value.size() <= 4) {
                std::copy(entry.value.begin(), entry.value.end(), out_.begin() + static_cast<std::ptrdiff_t>(e + 8));
            } else {
                // Values start on a word boundary.
                if (out_.size() % 2) out_.push_back(0);
                Put32(e + 8, static_cast<std::uint32_t>(out_.size()));
                out_.insert(out_.end(), entry.value.begin(), entry.value.end());
            }
        }
        return at;
    }

    // A new view is made for each write because out_ may have moved when it grew; a stored one
    // would point to freed memory.
    void Put16(std::size_t at, std::uint16_t v) { TiffBytes(out_.data(), out_.size(), little_).Put16(at, v); }
    void Put32(std::size_t at, std::uint32_t v) { TiffBytes(out_.data(), out_.size(), little_).Put32(at, v); }
    std::vector<unsigned char>& bytes() { return out_; }

private:
    bool little_;
    std::vector<unsigned char> out_;
};

}  // namespace

// Checks the frame of a profile, not its colours: the declared size, the signature and that every
// tag lies within the bytes. Tags may share data, as overlaps are not looked for. why is written
// only on failure and must not be null.
bool CheckIccProfile(const unsigned char* data, std::size_t bytes, std::string* why) {
    if (bytes < kIccHeaderBytes + 4) {
        *why = "the colour profile is too short to be one (" + std::to_string(bytes) + " bytes)";
        return false;
    }
    // The sizes must be equal; a profile with bytes missing or with extra bytes behind it is
    // refused.
    if (BigEndian32(data) != bytes) {
        *why = "the colour profile declares " + std::to_string(BigEndian32(data)) + " bytes but holds " +
               std::to_string(bytes);
        return false;
    }
    if (std::memcmp(data + 36, "acsp", 4) != 0) {
        *why = "the colour profile lacks the ICC signature";
        return false;
    }
    const std::uint64_t tags = BigEndian32(data + kIccHeaderBytes);
    // tags is 64 bits wide, so even a count of 0xFFFFFFFF times 12 cannot wrap round and slip
    // under the limit.
    if (kIccHeaderBytes + 4 + 12 * tags > bytes) {
        *why = "the colour profile's tag table runs past its end";
        return false;
    }
    for (std::uint64_t i = 0; i < tags; ++i) {
        const unsigned char* tag = data + kIccHeaderBytes + 4 + 12 * i;
        const std::uint64_t offset = BigEndian32(tag + 4), size = BigEndian32(tag + 8);
        if (offset > bytes || size > bytes - offset) {
            *why = "a tag of the colour profile lies outside it";
            return false;
        }
    }
    return true;
}

// Needs only the first 20 bytes, so it can also be asked about a profile that CheckIccProfile
// refuses; shorter data gives an empty string.
std::string IccColourSpace(const unsigned char* data, std::size_t bytes) {
    return bytes >= 20 ? Printable(data + 16, 4) : std::string();
}

// Markers without the ICC signature are passed over in silence, so a caller may offer any payload.
// Chunks are kept in order of arrival, and their numbers are judged only in Assemble.
void IccChunks::Add(const unsigned char* payload, std::size_t bytes) {
    if (bytes < sizeof(kIccSignature) + 2 || std::memcmp(payload, kIccSignature, sizeof(kIccSignature)) != 0) return;
    const int number = payload[sizeof(kIccSignature)], count = payload[sizeof(kIccSignature) + 1];
    chunks_.push_back(Chunk{number, count,
                            std::vector<unsigned char>(payload + sizeof(kIccSignature) + 2, payload + bytes)});
}

// Joins the chunks by number, whatever order they came in. False with why untouched means there
// was no profile at all; false with why set means the chunks do not make up one profile.
bool IccChunks::Assemble(std::vector<unsigned char>* profile, std::string* why) const {
    profile->clear();
    if (chunks_.empty()) return false;
    const int count = chunks_.front().count;
    std::vector<const Chunk*> inOrder(static_cast<std::size_t>(count), nullptr);
    for (const Chunk& chunk : chunks_) {
        // The first chunk's count is the measure for all. This test comes before the slot is used,
        // so a number outside 1 to count, or a count of 0 with no slots at all, does not index
        // past the vector.
        if (chunk.count != count || chunk.number < 1 || chunk.number > count || count == 0) {
            *why = "the colour profile's JPEG markers are numbered inconsistently";
            return false;
        }
        if (inOrder[static_cast<std::size_t>(chunk.number - 1)]) {
            *why = "the colour profile's JPEG marker " + std::to_string(chunk.number) + " appears twice";
            return false;
        }
        inOrder[static_cast<std::size_t>(chunk.number - 1)] = &chunk;
    }
    // Duplicates are already refused, so an empty slot is a lost marker: chunks 1 and 3 of 3 give
    // "marker 2 of 3 is missing".
    for (int i = 0; i < count; ++i) {
        if (!inOrder[static_cast<std::size_t>(i)]) {
            *why = "the colour profile's JPEG marker " + std::to_string(i + 1) + " of " + std::to_string(count) +
                   " is missing";
            // Chunks before the gap have already been appended, so they are removed again to leave
            // no partial profile.
            profile->clear();
            return false;
        }
        const std::vector<unsigned char>& data = inOrder[static_cast<std::size_t>(i)]->data;
        profile->insert(profile->end(), data.begin(), data.end());
    }
    return true;
}

// Returns a copy of the block that starts at its TIFF header, taking off the six-byte prefix if
// there is one. Offsets inside the block count from that header, so they are right only once the
// prefix is gone.
std::vector<unsigned char> BareExif(const unsigned char* data, std::size_t bytes) {
    if (bytes >= sizeof(kExifPrefix) && std::memcmp(data, kExifPrefix, sizeof(kExifPrefix)) == 0)
        return std::vector<unsigned char>(data + sizeof(kExifPrefix), data + bytes);
    return std::vector<unsigned char>(data, data + bytes);
}

// Edits the block in place without changing its length, so offsets to values that are not edited
// remain valid. All checks come before the first write: when it returns false, the block is as it
// was.
bool EditExif(std::vector<unsigned char>& block, int width, int height, std::string* why) {
    TiffBytes tiff(block.data(), block.size());
    std::uint32_t first = 0;
    if (!tiff.ReadHeader(&first)) {
        *why = "it does not start with a TIFF header";
        return false;
    }
    Directory main, exif;
    if (!ReadDirectory(tiff, first, "first directory", &main, why)) return false;
    bool hasExif = false;
    const int pointer = FindEntry(tiff, main, kTagExifDirectory);
    if (pointer >= 0) {
        std::uint32_t offset = 0;
        if (!PointerOf(tiff, main.entry(pointer), &offset)) {
            *why = "its EXIF directory pointer is malformed";
            return false;
        }
        if (!ReadDirectory(tiff, offset, "EXIF directory", &exif, why)) return false;
        // An edit of one would change the other.
        if (exif.Overlaps(main)) {
            *why = "its directories overlap";
            return false;
        }
        hasExif = true;
    }
    // Everything read; now the edits, all within the directories just
    // checked (which lie past the header), and each directory stays readable.
    const int orientation = FindEntry(tiff, main, kTagOrientation);
    // The picture is written upright, so the entry must say 1, or a viewer would turn it a second
    // time.
    if (orientation >= 0) SetNumber(tiff, main.entry(orientation), 1, true);
    SetIfPresent(tiff, main, kTagImageWidth, static_cast<std::uint32_t>(width));
    SetIfPresent(tiff, main, kTagImageLength, static_cast<std::uint32_t>(height));
    if (hasExif) {
        SetIfPresent(tiff, exif, kTagPixelXDimension, static_cast<std::uint32_t>(width));
        SetIfPresent(tiff, exif, kTagPixelYDimension, static_cast<std::uint32_t>(height));
    }
    // The thumbnail shows the picture as it was stored, unturned; it goes.
    tiff.Put32(main.nextLink(), 0);
    return true;
}

// Builds a new EXIF block from the descriptive tags and the EXIF directory of a TIFF file. True
// with an empty block means there was no EXIF to take, while false with why set means it was there
// but could not be used. A nonzero directory replaces the first one named in the header, as for a
// later page.
bool ExifFromTiff(const unsigned char* file, std::size_t bytes, std::vector<unsigned char>* block, std::string* why,
                  std::uint64_t directory) {
    block->clear();
    TiffBytes tiff(const_cast<unsigned char*>(file), bytes);  // read only
    std::uint32_t first = 0;
    if (!tiff.ReadHeader(&first)) return true;  // BigTIFF and the like: nothing read
    // Clamping comes before the cast, which would otherwise cut 0x100000008 down to 8 and read a
    // wrong directory.
    if (directory) first = static_cast<std::uint32_t>(std::min<std::uint64_t>(directory, 0xFFFFFFFFu));
    Directory main, exif;
    if (!ReadDirectory(tiff, first, "first directory", &main, why)) return false;
    const int pointer = FindEntry(tiff, main, kTagExifDirectory);
    if (pointer < 0) return true;
    std::uint32_t offset = 0;
    if (!PointerOf(tiff, main.entry(pointer), &offset)) {
        *why = "its EXIF directory pointer is malformed";
        return false;
    }
    if (!ReadDirectory(tiff, offset, "EXIF directory", &exif, why)) return false;

    // Values may be shared between entries; what is copied is bounded all
    // the same, as a block of many entries over one large value would
    // otherwise grow without limit.
    std::size_t copied = 0;
    // Copies one entry with its value. It relies on ReadDirectory having checked the value's place
    // and on the loops below leaving out unknown types.
    auto copy = [&](std::size_t e) {
        TiffBuilder::Entry entry;
        entry.tag = tiff.U16(e);
        entry.type = tiff.U16(e + 2);
        entry.count = tiff.U32(e + 4);
        const std::size_t size = static_cast<std::size_t>(TypeBytes(entry.type) * entry.count);
        const unsigned char* value = size <= 4 ? file + e + 8 : file + tiff.U32(e + 8);
        // Counting goes on after the limit is passed although copying stops, so the total still
        // shows the excess to the test after the loops.
        copied += size;
        if (copied <= kMostExifBytes) entry.value.assign(value, value + size);
        return entry;
    };
    // Only these tags are taken from the main directory. Orientation and the EXIF pointer are not
    // among them, so the fresh entries added below cannot become duplicates.
    static const std::uint16_t kDescriptive[] = {0x010E, 0x010F, 0x0110, 0x0131, 0x0132, 0x013B, 0x8298};
    std::vector<TiffBuilder::Entry> mainEntries, exifEntries;
    for (int i = 0; i < main.entries; ++i) {
        const std::size_t e = main.entry(i);
        if (std::find(std::begin(kDescriptive), std::end(kDescriptive), tiff.U16(e)) != std::end(kDescriptive) &&
            TypeBytes(tiff.U16(e + 2)) != 0)
            mainEntries.push_back(copy(e));
    }
    // The maker's note may point into the file by absolute offsets, and the
    // interoperability directory is a further directory: neither moves.
    for (int i = 0; i < exif.entries; ++i) {
        const std::size_t e = exif.entry(i);
        const std::uint16_t tag = tiff.U16(e);
        // Without a known type the length of the value is unknown, so such an entry cannot be
        // copied.
        if (tag == kTagMakerNote || tag == kTagInteroperability || TypeBytes(tiff.U16(e + 2)) == 0) continue;
        exifEntries.push_back(copy(e));
    }
    if (copied > kMostExifBytes) {
        *why = "its EXIF data is larger than " + std::to_string(kMostExifBytes >> 20) + " MiB";
        return false;
    }
    // Copied values keep their original byte order, so the new block has to use the order of the
    // file.
    const bool little = tiff.little();
    // Lays out a 16-bit number as an Entry wants it: 1 becomes 01 00 in little-endian order and 00
    // 01 in big-endian order.
    auto number16 = [&](std::uint16_t v) {
        return little ? std::vector<unsigned char>{static_cast<unsigned char>(v), static_cast<unsigned char>(v >> 8)}
                      : std::vector<unsigned char>{static_cast<unsigned char>(v >> 8), static_cast<unsigned char>(v)};
    };
    mainEntries.push_back({kTagOrientation, kShort, 1, number16(1)});
    // The pointer's value is filled in once the EXIF directory has a place.
    mainEntries.push_back({kTagExifDirectory, kLong, 1, {0, 0, 0, 0}});
    TiffBuilder builder(little);
    // The main directory must be added first, to land at offset 8, where the header points.
    const std::size_t mainAt = builder.AddDirectory(mainEntries);
    const std::size_t exifAt = builder.AddDirectory(exifEntries);
    // This view is taken only after both directories are in place, since adding one may move the
    // builder's bytes. The writing of the pointer below changes bytes but not the size.
    TiffBytes built(builder.bytes().data(), builder.bytes().size(), little);
    Directory made;
    made.at = mainAt;
    made.entries = built.U16(mainAt);
    // Sorting may have moved the pointer entry, so it is looked up by tag. Its value field, eight
    // bytes into the entry, then receives the EXIF directory's offset.
    builder.Put32(made.entry(FindEntry(built, made, kTagExifDirectory)) + 8, static_cast<std::uint32_t>(exifAt));
    *block = std::move(builder.bytes());
    return true;
}

namespace {

// "a", "a or b", "a, b or c".
std::string Listed(const std::vector<std::string>& items) {
    std::string text;
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (i > 0) text += i + 1 == items.size() ? " or " : ", ";
        text += items[i];
    }
    return text;
}

// The colour description of a PNG: said to be lost only where a PNG would
// have kept it (sRGB is every other output's assumption anyway).
std::string ColourChunks(const StillMetadata& m) {
    // The list holds two names at most, giving "gAMA", "cHRM" or "gAMA/cHRM", and an empty string
    // when there is nothing to lose.
    std::vector<std::string> names;
    if (m.gamma) names.push_back("gAMA");
    if (!m.chromaticities.empty()) names.push_back("cHRM");
    return names.empty() ? std::string() : names.size() == 1 ? names[0] : names[0] + "/" + names[1];
}

constexpr std::size_t kXmpPrefixBytes = 29;  // "http://ns.adobe.com/xap/1.0/\0"

// Tells whether a match found in the XMP text is a whole name or only part of a longer one.
bool IsNameCharacter(char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == ':' || c == '_' || c == '-' || c == '.';
}

// Replaces the number of every "name" attribute and <name> element.
void SetXmpNumber(std::string& xmp, const std::string& name, std::uint32_t value) {
    const std::string number = std::to_string(value);
    // This searches the text and does not parse the XML. It turns tiff:Orientation="6" into "1"
    // and does the same between <tiff:Orientation> and its closing tag; a match of another shape
    // is passed over unchanged.
    for (std::size_t at = xmp.find(name); at != std::string::npos; at = xmp.find(name, at + 1)) {
        if (at > 0 && IsNameCharacter(xmp[at - 1]) && xmp[at - 1] != '<') continue;
        std::size_t p = at + name.size();
        // A longer name that begins with this one is a different property and is left alone.
        if (p < xmp.size() && IsNameCharacter(xmp[p])) continue;
        const bool element = at > 0 && xmp[at - 1] == '<';
        std::size_t begin, end;
        if (element) {
            if (p >= xmp.size() || xmp[p] != '>') continue;
            begin = p + 1;
            end = xmp.find('<', begin);
            // The element must hold text only and close with the same name; one with nested
            // elements is not touched.
            if (end == std::string::npos || xmp.compare(end, name.size() + 3, "</" + name + ">") != 0) continue;
        } else {
            while (p < xmp.size() && std::isspace(static_cast<unsigned char>(xmp[p]))) ++p;
            if (p >= xmp.size() || xmp[p] != '=') continue;
            ++p;
            while (p < xmp.size() && std::isspace(static_cast<unsigned char>(xmp[p]))) ++p;
            if (p >= xmp.size() || (xmp[p] != '"' && xmp[p] != '\'')) continue;
            begin = p + 1;
            // The value ends at the same kind of quote that opened it, so the other kind may occur
            // inside.
            end = xmp.find(xmp[p], begin);
            if (end == std::string::npos) continue;
        }
        // Only a plain number (spaces around it allowed) is replaced.
        std::size_t digits = begin, last = end;
        while (digits < last && std::isspace(static_cast<unsigned char>(xmp[digits]))) ++digits;
        while (last > digits && std::isspace(static_cast<unsigned char>(xmp[last - 1]))) --last;
        if (digits == last) continue;
        bool numeric = true;
        for (std::size_t i = digits; i < last; ++i) numeric = numeric && std::isdigit(static_cast<unsigned char>(xmp[i]));
        // Values such as "-1" or "72/1" are not plain digits and stay as they are.
        if (!numeric) continue;
        xmp.replace(digits, last - digits, number);
        // The replacement may change the length of the text, so positions behind it are stale.
        // digits still holds, and the search goes on from the character after it.
        at = digits;
    }
}

}  // namespace

// Brings the XMP in line with the written picture, as EditExif does for the EXIF block; properties
// that are absent are not added.
std::string EditXmp(const std::string& xmp, int width, int height) {
    std::string edited = xmp;
    SetXmpNumber(edited, "tiff:Orientation", 1);
    SetXmpNumber(edited, "tiff:ImageWidth", static_cast<std::uint32_t>(width));
    SetXmpNumber(edited, "tiff:ImageLength", static_cast<std::uint32_t>(height));
    SetXmpNumber(edited, "exif:PixelXDimension", static_cast<std::uint32_t>(width));
    SetXmpNumber(edited, "exif:PixelYDimension", static_cast<std::uint32_t>(height));
    return edited;
}

namespace {

// Also true when at equals bytes, as there is nothing left that could be nonzero.
bool ZerosFrom(const unsigned char* data, std::size_t at, std::size_t bytes) {
    for (; at < bytes; ++at)
        if (data[at] != 0) return false;
    return true;
}

}  // namespace

// Walks the records from end to end without reading their contents. Each has five bytes of head,
// the last two being its length: 1C, two more bytes, then 00 03 and three bytes of data take the
// position from 0 to 8. Empty data passes.
bool CheckIptcRecords(const unsigned char* data, std::size_t bytes, std::string* why) {
    std::size_t at = 0;
    while (at < bytes) {
        // Writers pad the records with zeros to an even or a 4-byte length.
        if (ZerosFrom(data, at, bytes)) return true;
        if (data[at] != 0x1C || bytes - at < 5) {
            *why = "no IPTC record begins at byte " + std::to_string(at);
            return false;
        }
        std::uint64_t size = static_cast<unsigned>(data[at + 3]) << 8 | data[at + 4];
        at += 5;
        // With a length field of 0x8004 the next four bytes are the length, so 00 00 01 00 means
        // 256 bytes of data.
        if (size & 0x8000) {
            // An extended record: the low bits count the bytes of its length.
            const std::size_t lengthBytes = size & 0x7FFF;
            // Lengths of more than four bytes are refused, which keeps size within 32 bits in the
            // loop below.
            if (lengthBytes == 0 || lengthBytes > 4 || bytes - at < lengthBytes) {
                *why = "an IPTC record's length cannot be read";
                return false;
            }
            size = 0;
            for (std::size_t i = 0; i < lengthBytes; ++i) size = size << 8 | data[at + i];
            at += lengthBytes;
        }
        // Compared with what is left instead of adding to at, so a large declared size cannot wrap
        // round.
        if (size > bytes - at) {
            *why = "an IPTC record declares " + std::to_string(size) + " bytes, past the " +
                   std::to_string(bytes - at) + " left";
            return false;
        }
        at += static_cast<std::size_t>(size);
    }
    return true;
}

// Walks a run of Photoshop resources and returns the data of the first one with id 0x0404. The
// walk goes on to the end after that, so damage in a later resource also gives an empty result. An
// empty result without a problem means there was no IPTC; why may be null.
std::vector<unsigned char> IptcFromResources(const unsigned char* data, std::size_t bytes, std::string* why) {
    std::string problem;
    std::vector<unsigned char> iptc;
    bool found = false;
    std::size_t at = 0;
    while (at < bytes && problem.empty()) {
        if (ZerosFrom(data, at, bytes)) break;
        // Twelve bytes is the smallest resource: four of signature, two of id, two for an empty
        // name and four of size.
        if (bytes - at < 12 || std::memcmp(data + at, "8BIM", 4) != 0) {
            problem = "no Photoshop resource begins at byte " + std::to_string(at);
            break;
        }
        const unsigned id = static_cast<unsigned>(data[at + 4]) << 8 | data[at + 5];
        std::size_t p = at + 6;
        // The length byte counts towards the padding: an empty name takes 2 bytes, and names of 4
        // or 5 characters both take 6.
        const std::size_t nameBytes = (1u + data[p] + 1u) & ~std::size_t{1};  // a Pascal string padded to even
        if (nameBytes + 4 > bytes - p) {
            problem = "a Photoshop resource's name runs past the end";
            break;
        }
        p += nameBytes;
        const std::size_t size = BigEndian32(data + p);
        p += 4;
        if (size > bytes - p) {
            char resource[8];
            std::snprintf(resource, sizeof(resource), "0x%04X", id);
            problem = std::string("the Photoshop resource ") + resource + " declares " + std::to_string(size) +
                      " bytes, past the " + std::to_string(bytes - p) + " left";
            break;
        }
        if (id == 0x0404 && !found) {
            found = true;
            iptc.assign(data + p, data + p + size);
        }
        // Odd data is followed by a pad byte. If that byte is absent at the very end, at lands one
        // past bytes and the loop still stops.
        at = p + size + (size & 1);
    }
    // The return value is not needed, since a failure leaves its text in problem, which is tested
    // next.
    if (problem.empty() && found) CheckIptcRecords(iptc.data(), iptc.size(), &problem);
    if (!problem.empty()) {
        if (why) *why = problem;
        return {};
    }
    return iptc;
}

// Wraps IPTC records as the payload of a JPEG APP13 marker: the head, one 0x0404 resource with an
// empty name, a big-endian size and the data. The size leaves out the pad byte, matching how
// IptcFromResources steps over it.
std::vector<unsigned char> PhotoshopApp13(const std::vector<unsigned char>& iptc) {
    static const char kHead[] = "Photoshop 3.0";
    std::vector<unsigned char> out(kHead, kHead + sizeof(kHead));  // with its terminating zero
    const unsigned char resource[] = {'8', 'B', 'I', 'M', 0x04, 0x04, 0, 0};
    out.insert(out.end(), resource, resource + sizeof(resource));
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<unsigned char>(iptc.size() >> shift));
    out.insert(out.end(), iptc.begin(), iptc.end());
    if (iptc.size() & 1) out.push_back(0);
    return out;
}

// The values go by position, so their order must match the declaration of MetadataHolder. The
// shorter lists leave the last value to its default.
const MetadataHolder MetadataHolder::Png{"a PNG", true, true, false, true, true, false};
const MetadataHolder MetadataHolder::Jpeg{"a JPEG", true, false, true, false, true, true};
const MetadataHolder MetadataHolder::Webp{"a WebP", false, false, false, false, false, false};
const MetadataHolder MetadataHolder::Heic{"a HEIC", false, false, false, false, false, false, true};
const MetadataHolder MetadataHolder::Avif{"an AVIF", false, false, false, false, false, false, true};
const MetadataHolder MetadataHolder::Jxl{"a JPEG XL", true, false, false, false, false, false, true};
const MetadataHolder MetadataHolder::None{};

// Each kind of metadata is carried over, dropped with a reason of its own, or named in unheld
// because the format has no place for it. What strip removes on request is not reported, but a
// lost colour description is. The input itself is not changed.
StillMetadata PrepareMetadata(const StillMetadata& input, int width, int height, bool grey, MetadataHolder holder,
                              bool strip) {
    StillMetadata out;
    // Messages already gathered from reading stay ahead of those added here.
    out.dropped = input.dropped;
    const bool jpeg = holder.jpegMarkers;
    // What the output cannot hold, named in one line at the end.
    std::vector<std::string> unheld;
    // An output that holds nothing gets its own wording and returns early, with only the dropped
    // list filled.
    if (!holder.holdsAny()) {
        if (!input.icc.empty()) unheld.push_back("colour profile");
        else if (input.colour.known() && !input.colour.srgb())
            unheld.push_back("colour description (" + ColoursName(input.colour) + ")");
        if (!strip) {
            if (!input.exif.empty()) unheld.push_back("EXIF");
            if (!input.xmp.empty()) unheld.push_back("XMP");
            if (!input.iptc.empty()) unheld.push_back("IPTC");
            if (!input.texts.empty()) unheld.push_back("text chunks");
            if (input.resolution.known()) unheld.push_back("resolution");
        }
        if (!ColourChunks(input).empty()) unheld.push_back(ColourChunks(input));
        if (!unheld.empty())
            out.dropped.push_back("a video or an animation keeps no " + Listed(unheld) + (unheld.size() > 1 ? "; they are" : "; it is") +
                                  " left out");
        return out;
    }
    if (!input.icc.empty()) {
        std::string why;
        // GRAY is wanted only for a grey picture in a format that takes grey profiles; a grey
        // picture elsewhere still needs an RGB one.
        const std::string wanted = grey && holder.greyProfile ? "GRAY" : "RGB";
        const std::string space = IccColourSpace(input.icc.data(), input.icc.size());
        if (!CheckIccProfile(input.icc.data(), input.icc.size(), &why))
            out.dropped.push_back(why + "; it is left out");
        else if (space != wanted)
            out.dropped.push_back("the colour profile is for " + (space.empty() ? "?" : space) + ", not the output's " +
                                  wanted + "; it is left out");
        else if (jpeg && input.icc.size() > kIccChunkData * kMostIccChunks)
            out.dropped.push_back(std::string("the colour profile is too large for ") + holder.title + "; it is left out");
        else {
            out.icc = input.icc;
            out.iccName = input.iccName;
        }
    }
    // Colours described only by a HEIF's nclx box: a format without a
    // description of its own says the same with a profile made from it.
    out.colour = input.colour;
    // Applies only when the input had no profile at all: one refused above is reported and not
    // replaced by a made one.
    if (holder.holdsAny() && !holder.colourDescription && input.icc.empty() && input.colour.known() &&
        !input.colour.srgb() && !(grey && holder.greyProfile)) {
        out.icc = ProfileForColours(input.colour);
        if (out.icc.empty())
            out.dropped.push_back("its colours (" + ColoursName(input.colour) + ") cannot be described by a profile; "
                                  "they are written as they are and will be shown as sRGB");
    }
    // The colour description stays with the profile, even when stripping.
    if (holder.colourChunks) {
        // This has to follow the choice of profile, because the sRGB intent depends on out.icc. If
        // the input's profile was refused and out.icc is empty, the intent is kept.
        out.gamma = input.gamma;
        out.chromaticities = input.chromaticities;
        // An iCCP chunk and an sRGB chunk may not stand together; the profile wins.
        if (out.icc.empty()) out.srgbIntent = input.srgbIntent;
    } else if (!ColourChunks(input).empty()) {
        unheld.push_back(ColourChunks(input));
    }
    if (!strip && !input.exif.empty()) {
        // EditExif works in place, so it gets a copy. In a JPEG the six-byte prefix shares the
        // marker, leaving at most 65527 bytes for the block.
        std::vector<unsigned char> block = input.exif;
        std::string why;
        if (!EditExif(block, width, height, &why))
            out.dropped.push_back("the EXIF block cannot be read (" + why + "); it is left out");
        else if (jpeg && block.size() + sizeof(kExifPrefix) > kJpegMarkerPayload)
            out.dropped.push_back(std::string("the EXIF block is too large for ") + holder.title + " (" + std::to_string(block.size()) +
                                  " bytes); it is left out");
        else
            out.exif = std::move(block);
    }
    if (!strip && !input.xmp.empty()) {
        // The size is measured after the edit, since a new width or height may have more digits
        // than the old. Next to the 29-byte prefix, a JPEG marker has room for 65504 bytes.
        std::string xmp = EditXmp(input.xmp, width, height);
        if (jpeg && xmp.size() + kXmpPrefixBytes > kJpegMarkerPayload)
            out.dropped.push_back("the XMP is too large for one JPEG marker (" + std::to_string(xmp.size()) +
                                  " bytes); it is left out");
        else
            out.xmp = std::move(xmp);
    }
    if (!strip && !input.iptc.empty()) {
        // PhotoshopApp13 adds 26 bytes and pads odd data by one, so 65506 bytes is the most that
        // fits: 65507 would make 65534.
        if (!holder.iptc)
            unheld.push_back("IPTC");
        else if (PhotoshopApp13(input.iptc).size() > kJpegMarkerPayload)
            out.dropped.push_back("the IPTC data is too large for a JPEG marker; it is left out");
        else
            out.iptc = input.iptc;
    }
    if (!strip && !input.texts.empty()) {
        if (holder.texts)
            out.texts = input.texts;
        else
            unheld.push_back("text chunks");
    }
    if (!strip && input.resolution.known()) {
        if (!holder.resolution)
            unheld.push_back("resolution");
        else
            out.resolution = input.resolution;
    }
    if (!unheld.empty()) {
        // A WebP given IPTC and text chunks yields "a WebP holds no IPTC or text chunks; they are
        // left out".
        out.dropped.push_back(std::string(holder.title) + " holds no " + Listed(unheld) +
                              (unheld.size() > 1 ? "; they are" : "; it is") + " left out");
    }
    return out;
}

}  // namespace amplexa_cli
