// Reference row kernels of the edge map and the 3 x 3 plane passes: one element
// at a time, each step in the order of the vector kernels' lane arithmetic.
#include <algorithm>
#include <cstdint>

#include "image/edge_kernels.h"

namespace amplexa {
namespace {

using std::int16_t;

// Both operands are promoted to int before they arrive here, so the true sum or difference of two
// int16 values exists before it is clamped.
int16_t Saturate(int v) { return static_cast<int16_t>(std::min(32767, std::max(-32768, v))); }
int16_t AddS(int16_t a, int16_t b) { return Saturate(a + b); }
int16_t SubS(int16_t a, int16_t b) { return Saturate(a - b); }
// -(-32768) is 32768 as an int and clamps to 32767, so the result is never negative.
int16_t AbsS(int16_t a) { return Saturate(a < 0 ? -a : a); }
int16_t AbsDiff(int16_t a, int16_t b) { return AbsS(SubS(a, b)); }

void ExtractLumaRow(const int16_t* samples, int16_t* luma, int groups) {
    // The samples lie y, cb, cr, so index 3 * x picks y. The shift rounds towards minus infinity:
    // 4095 becomes 1023 and -1 stays -1.
    for (int x = 0; x < 8 * groups; ++x) luma[x] = static_cast<int16_t>(samples[3 * x] >> 2);
}

// Reads elements -1 to 8 * groups of all three rows, so the border must be filled first.
void MeasureEdgesRow(const int16_t* above, const int16_t* centre, const int16_t* below, int16_t* out,
                     int groups) {
    for (int x = 0; x < 8 * groups; ++x) {
        const int16_t nw = above[x - 1], n = above[x], ne = above[x + 1];
        const int16_t w = centre[x - 1], p = centre[x], e = centre[x + 1];
        const int16_t sw = below[x - 1], s = below[x], se = below[x + 1];

        const int16_t d1 = AddS(AddS(AbsDiff(nw, p), AbsDiff(n, p)), AbsDiff(ne, p));
        const int16_t d2 = AddS(AbsDiff(w, p), AbsDiff(e, p));
        const int16_t d3 = AddS(AddS(AbsDiff(sw, p), AbsDiff(s, p)), AbsDiff(se, p));
        const int16_t sad = AddS(d1, AddS(d2, d3));

        // The terms have mixed signs, so once a partial sum saturates the grouping changes the
        // result. Keep this order, or the vector kernels no longer match.
        const int16_t sum = AddS(AddS(AddS(nw, n), ne), AddS(AddS(p, AddS(w, e)), AddS(AddS(sw, s), se)));
        // 7281 / 65536 is just under 1/9, so the mean can fall one short: nine values of 100 sum
        // to 900 and give 99.
        const int16_t mean = static_cast<int16_t>((sum * 7281) >> 16);

        const int16_t dev = AbsDiff(mean, p);
        const int16_t d = AbsDiff(sad, dev);
        // Levels are multiples of 256 from 0 to 4096. A flat area of 100 has sad 0 and dev 1, so 8
        // is masked to 0; a centre of 110 among 100s has sad 80, dev 9, d 71, and 568 becomes 512.
        out[x] = static_cast<int16_t>(std::min(4096, 8 * d) & 0xFF00);
    }
}

// out must not be one of the input rows, since element x is still needed for x + 1.
void ErodeRow(const int16_t* above, const int16_t* centre, const int16_t* below, int16_t* out, int groups) {
    for (int x = 0; x < 8 * groups; ++x) {
        int16_t m = centre[x];
        for (int dx = -1; dx <= 1; ++dx) {
            m = std::min({m, above[x + dx], centre[x + dx], below[x + dx]});
        }
        out[x] = m;
    }
}

void SmoothRow(const int16_t* above, const int16_t* centre, int16_t* out, int groups) {
    for (int x = 0; x < 8 * groups; ++x) {
        const int16_t a = AddS(AddS(AddS(above[x - 1], above[x]), above[x]), above[x + 1]);
        const int16_t b = AddS(AddS(AddS(centre[x - 1], centre[x + 1]), centre[x]), centre[x]);
        // In effect (2a + 3b) >> 4, a gain of 1.25: a flat 400 gives a = b = 1600 and 8000 >> 4 =
        // 500. The sum is formed in int, because it can exceed 16 bits.
        out[x] = Saturate((a + 2 * b + AddS(a, b)) >> 4);
    }
}

}  // namespace

// The reference has no faster form for narrow values: the general rows serve.
const EdgeKernels kScalarEdgeKernels = {"scalar",         ExtractLumaRow,  MeasureEdgesRow, ErodeRow, SmoothRow,
                                        MeasureEdgesRow, SmoothRow};

}  // namespace amplexa
