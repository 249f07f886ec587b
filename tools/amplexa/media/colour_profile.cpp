/*
 * Builds an ICC profile in memory from the numeric codes of a colour description, and words the
 * same codes as readable text. The primaries code picks chromaticities, which become an RGB to XYZ
 * matrix adapted to D50; the transfer code picks a parametric curve. Both are written big-endian
 * as tagged elements behind a 128-byte header and a table of offsets. Offsets and the total size
 * are known late, so their places are filled with zeros and patched afterwards. A code with no
 * chromaticities or no curve here gives an empty result.
 */
#include "media/colour_profile.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace amplexa_cli {

namespace {

// The CIE x and y of red, green, blue and white; z is left out because the three add up to 1.
struct Chromaticities {
    int code;
    const char* name;
    double rx, ry, gx, gy, bx, by, wx, wy;
};

// H.273's colour primaries, with their white points.
constexpr Chromaticities kPrimaries[] = {
    {1, "BT.709 (sRGB)", 0.640, 0.330, 0.300, 0.600, 0.150, 0.060, 0.3127, 0.3290},
    {4, "BT.470 System M", 0.67, 0.33, 0.21, 0.71, 0.14, 0.08, 0.310, 0.316},
    {5, "BT.601 625-line", 0.640, 0.330, 0.290, 0.600, 0.150, 0.060, 0.3127, 0.3290},
    {6, "BT.601 525-line", 0.630, 0.340, 0.310, 0.595, 0.155, 0.070, 0.3127, 0.3290},
    {7, "SMPTE 240M", 0.630, 0.340, 0.310, 0.595, 0.155, 0.070, 0.3127, 0.3290},
    {8, "generic film", 0.681, 0.319, 0.243, 0.692, 0.145, 0.049, 0.310, 0.316},
    {9, "BT.2020", 0.708, 0.292, 0.170, 0.797, 0.131, 0.046, 0.3127, 0.3290},
    {11, "DCI-P3", 0.680, 0.320, 0.265, 0.690, 0.150, 0.060, 0.314, 0.351},
    {12, "Display P3", 0.680, 0.320, 0.265, 0.690, 0.150, 0.060, 0.3127, 0.3290},
    {22, "EBU 3213", 0.630, 0.340, 0.295, 0.605, 0.155, 0.077, 0.3127, 0.3290},
};

const Chromaticities* PrimariesOf(int code) {
    for (const Chromaticities& p : kPrimaries)
        if (p.code == code) return &p;
    // Null makes ProfileForColours give up and ColoursName print the bare code.
    return nullptr;
}

// A transfer as ICC's parametric curve of type 3: Y = (aX + b)^g from X = d
// on, Y = cX below (type 0, Y = X^g, where a = 1 and b, c, d are 0).
struct Curve {
    const char* name;
    double g, a, b, c, d;
};

// Leaves *curve untouched on false. PQ (16) and HLG (18) end there, since the type 3 curve cannot
// express them.
bool CurveOf(int transfer, Curve* curve) {
    switch (transfer) {
    case 1: case 6: case 14: case 15:  // BT.709's camera curve, inverted
        *curve = {"BT.709", 1 / 0.45, 1 / 1.099, 0.099 / 1.099, 1 / 4.5, 0.081};
        return true;
    case 4: *curve = {"gamma 2.2", 2.2, 1, 0, 0, 0}; return true;
    case 5: *curve = {"gamma 2.8", 2.8, 1, 0, 0, 0}; return true;
    case 8: *curve = {"linear", 1, 1, 0, 0, 0}; return true;
    // Code 2 means unspecified and is taken as sRGB here, just as the callers take unspecified
    // primaries as BT.709.
    case 2: case 13:
        *curve = {"sRGB", 2.4, 1 / 1.055, 0.055 / 1.055, 1 / 12.92, 0.04045};
        return true;
    default: return false;
    }
}

using Matrix = double[3][3];

// out must not be a or b: its elements are written while the inputs are still being read.
void Multiply(const Matrix a, const Matrix b, Matrix out) {
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) out[i][j] = a[i][0] * b[0][j] + a[i][1] * b[1][j] + a[i][2] * b[2][j];
}

// Divides the adjugate by the determinant. On false, out is left unset and must not be used.
bool Invert(const Matrix m, Matrix out) {
    const double det = m[0][0] * (m[1][1] * m[2][2] - m[1][2] * m[2][1]) -
                       m[0][1] * (m[1][0] * m[2][2] - m[1][2] * m[2][0]) +
                       m[0][2] * (m[1][0] * m[2][1] - m[1][1] * m[2][0]);
    if (std::fabs(det) < 1e-12) return false;
    out[0][0] = (m[1][1] * m[2][2] - m[1][2] * m[2][1]) / det;
    out[0][1] = (m[0][2] * m[2][1] - m[0][1] * m[2][2]) / det;
    out[0][2] = (m[0][1] * m[1][2] - m[0][2] * m[1][1]) / det;
    out[1][0] = (m[1][2] * m[2][0] - m[1][0] * m[2][2]) / det;
    out[1][1] = (m[0][0] * m[2][2] - m[0][2] * m[2][0]) / det;
    out[1][2] = (m[0][2] * m[1][0] - m[0][0] * m[1][2]) / det;
    out[2][0] = (m[1][0] * m[2][1] - m[1][1] * m[2][0]) / det;
    out[2][1] = (m[0][1] * m[2][0] - m[0][0] * m[2][1]) / det;
    out[2][2] = (m[0][0] * m[1][1] - m[0][1] * m[1][0]) / det;
    return true;
}

void Apply(const Matrix m, const double in[3], double out[3]) {
    for (int i = 0; i < 3; ++i) out[i] = m[i][0] * in[0] + m[i][1] * in[1] + m[i][2] * in[2];
}

// ICC's D50, the profile connection space's white.
constexpr double kD50[3] = {0.9642, 1.0, 0.8249};

// Appends values in ICC's byte order, most significant byte first, whatever the host's order.
class Writer {
public:
    std::vector<unsigned char> bytes;
    void U8(unsigned v) { bytes.push_back(static_cast<unsigned char>(v)); }
    void U16(unsigned v) { U8(v >> 8), U8(v); }
    void U32(std::uint32_t v) { U16(v >> 16), U16(v & 0xFFFF); }
    void Tag(const char* s) { bytes.insert(bytes.end(), s, s + 4); }
    // ICC's signed 16.16 fixed point: 0.9642 becomes 63190, or 0x0000F6D6. The step through
    // int32_t gives negative matrix entries their two's complement form.
    void Fixed(double v) { U32(static_cast<std::uint32_t>(static_cast<std::int32_t>(std::lround(v * 65536)))); }
    // Overwrites four bytes that must already exist; it does not grow the buffer.
    void Put32(std::size_t at, std::uint32_t v) {
        for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<unsigned char>(v >> (24 - 8 * i));
    }
    void Align() {
        while (bytes.size() % 4) U8(0);
    }
};

// One text record in US English. Its characters are widened one by one to 16 bits, so the text
// must be ASCII.
std::vector<unsigned char> Mluc(const std::string& text) {
    Writer w;
    w.Tag("mluc");
    w.U32(0);
    w.U32(1);
    w.U32(12);
    w.Tag("enUS");
    // The length counts bytes, not characters: "BT.709" gives 12.
    w.U32(static_cast<std::uint32_t>(text.size() * 2));
    // The text starts right after 16 bytes of fixed fields and the one 12-byte record.
    w.U32(28);
    for (char c : text) w.U16(static_cast<unsigned char>(c));
    return w.bytes;
}

std::vector<unsigned char> Xyz(const double v[3]) {
    Writer w;
    w.Tag("XYZ ");
    w.U32(0);
    for (int i = 0; i < 3; ++i) w.Fixed(v[i]);
    return w.bytes;
}

}  // namespace

// Covers more codes than ProfileForColours does: PQ and HLG get names although no profile is built
// for them. Codes 1 and 13 give "BT.709 (sRGB) primaries, sRGB transfer".
std::string ColoursName(const ColourDescription& colour) {
    const Chromaticities* primaries = PrimariesOf(colour.primaries == 2 ? 1 : colour.primaries);
    Curve curve;
    const std::string transfer = CurveOf(colour.transfer, &curve) ? curve.name
                                 : colour.transfer == 16       ? "PQ"
                                 : colour.transfer == 18       ? "HLG"
                                                               : "code " + std::to_string(colour.transfer);
    return (primaries ? std::string(primaries->name) : "code " + std::to_string(colour.primaries)) + " primaries, " +
           transfer + " transfer";
}

std::vector<unsigned char> ProfileForColours(const ColourDescription& colour) {
    const Chromaticities* p = PrimariesOf(colour.primaries == 2 ? 1 : colour.primaries);
    Curve curve;
    if (!p || !CurveOf(colour.transfer, &curve)) return {};
    // RGB to XYZ: the primaries' XYZ (Y = 1) scaled so that white has Y = 1.
    const Matrix primaries = {{p->rx / p->ry, p->gx / p->gy, p->bx / p->by},
                              {1, 1, 1},
                              {(1 - p->rx - p->ry) / p->ry, (1 - p->gx - p->gy) / p->gy, (1 - p->bx - p->by) / p->by}};
    // For x 0.3127 and y 0.3290 this gives about 0.9505, 1, 1.0891.
    const double white[3] = {p->wx / p->wy, 1, (1 - p->wx - p->wy) / p->wy};
    Matrix inverse;
    if (!Invert(primaries, inverse)) return {};
    double scale[3];
    // Solves for the amounts of the three primaries that add up to white, so that R = G = B = 1
    // lands on it once the columns are scaled.
    Apply(inverse, white, scale);
    Matrix rgbToXyz;
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) rgbToXyz[i][j] = primaries[i][j] * scale[j];
    // Bradford's adaptation from the white to D50, as ICC asks of colorants.
    const Matrix bradford = {{0.8951, 0.2664, -0.1614}, {-0.7502, 1.7135, 0.0367}, {0.0389, -0.0685, 1.0296}};
    Matrix bradfordInverse;
    Invert(bradford, bradfordInverse);
    double from[3], to[3];
    Apply(bradford, white, from);
    Apply(bradford, kD50, to);
    // Scales each of Bradford's three cone responses by itself, so that the source white's become
    // those of D50.
    const Matrix gain = {{to[0] / from[0], 0, 0}, {0, to[1] / from[1], 0}, {0, 0, to[2] / from[2]}};
    Matrix step, adaptation, colorants;
    Multiply(gain, bradford, step);
    Multiply(bradfordInverse, step, adaptation);
    // The rightmost matrix acts first: RGB becomes XYZ, and that is then adapted to D50.
    Multiply(adaptation, rgbToXyz, colorants);

    Writer curveTag;
    curveTag.Tag("para");
    curveTag.U32(0);
    // A plain power needs one parameter. Any offset or linear part needs type 3, whose five must
    // follow in the order g, a, b, c, d.
    const bool simple = curve.c == 0 && curve.b == 0;
    curveTag.U16(simple ? 0 : 3);
    curveTag.U16(0);
    curveTag.Fixed(curve.g);
    if (!simple) {
        curveTag.Fixed(curve.a);
        curveTag.Fixed(curve.b);
        curveTag.Fixed(curve.c);
        curveTag.Fixed(curve.d);
    }
    // Stores the adaptation row by row, so a reader can undo it and recover the original white.
    Writer chad;
    chad.Tag("sf32");
    chad.U32(0);
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) chad.Fixed(adaptation[i][j]);

    struct Element {
        const char* signature;
        std::vector<unsigned char> data;
    };
    // A column of the matrix is the XYZ of one primary at full strength.
    const double red[3] = {colorants[0][0], colorants[1][0], colorants[2][0]};
    const double green[3] = {colorants[0][1], colorants[1][1], colorants[2][1]};
    const double blue[3] = {colorants[0][2], colorants[1][2], colorants[2][2]};
    // rTRC must stay ahead of gTRC and bTRC, which reuse the offset noted when it is written. The
    // white point is D50 because the colorants are already adapted.
    const std::vector<Element> elements = {
        {"desc", Mluc(ColoursName(colour))},
        {"cprt", Mluc("No copyright, use freely")},
        {"wtpt", Xyz(kD50)},
        {"chad", chad.bytes},
        {"rXYZ", Xyz(red)},
        {"gXYZ", Xyz(green)},
        {"bXYZ", Xyz(blue)},
        {"rTRC", curveTag.bytes},
        {"gTRC", curveTag.bytes},
        {"bTRC", curveTag.bytes},
    };

    Writer w;
    w.U32(0);  // the size, set at the end
    w.U32(0);
    w.U32(0x04300000);  // version 4.3
    w.Tag("mntr");
    w.Tag("RGB ");
    w.Tag("XYZ ");
    // Fixed numbers rather than the clock, so equal colours give identical bytes.
    for (unsigned part : {2024u, 1u, 1u, 0u, 0u, 0u}) w.U16(part);
    w.Tag("acsp");
    for (int i = 0; i < 7; ++i) w.U32(0);  // platform, flags, maker, model, attributes (8 bytes), intent
    // The fields so far take 68 bytes, which is where the header holds the connection space's
    // white.
    for (double v : kD50) w.Fixed(v);
    w.U32(0);                               // creator
    while (w.bytes.size() < 128) w.U8(0);   // profile ID and reserved bytes
    w.U32(static_cast<std::uint32_t>(elements.size()));
    // The count takes bytes 128 to 131, so the table starts at 132. Ten entries of 12 bytes put
    // the first element at 252.
    const std::size_t table = w.bytes.size();
    w.bytes.resize(table + 12 * elements.size(), 0);
    // The three curves are one element, as profiles usually share it.
    std::size_t curveAt = 0;
    for (std::size_t i = 0; i < elements.size(); ++i) {
        const Element& e = elements[i];
        // Matches gTRC and bTRC alone: the test is for a capital T, so wtpt with its small t is
        // written normally.
        const bool sharedCurve = e.signature[1] == 'T' && e.signature[0] != 'r';
        std::size_t at = curveAt;
        if (!sharedCurve) {
            // Elements must start on a multiple of 4, so the padding goes in before the offset is
            // taken.
            w.Align();
            at = w.bytes.size();
            w.bytes.insert(w.bytes.end(), e.data.begin(), e.data.end());
            if (e.signature[0] == 'r' && e.signature[1] == 'T') curveAt = at;
        }
        // A table entry is the signature, the offset from the profile's start and the size. The
        // size leaves out padding, and the two shared curves repeat the first one's offset.
        std::copy(e.signature, e.signature + 4, w.bytes.begin() + static_cast<std::ptrdiff_t>(table + 12 * i));
        w.Put32(table + 12 * i + 4, static_cast<std::uint32_t>(at));
        w.Put32(table + 12 * i + 8, static_cast<std::uint32_t>(e.data.size()));
    }
    w.Align();
    // Comes after the last padding, because the size in the header covers the whole profile.
    w.Put32(0, static_cast<std::uint32_t>(w.bytes.size()));
    return w.bytes;
}

}  // namespace amplexa_cli
