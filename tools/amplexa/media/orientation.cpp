/*
 * Reduces EXIF blocks and display matrices to one orientation number, then rearranges samples to
 * suit it. ExifOrientation falls back to 1 and DisplayMatrixOrientation to 0, and Orient hands its
 * picture back unturned for both. For 2 to 8 Orient makes a second picture, lets Remap fill it by
 * pulling each target sample from its source place, and fills the padding last.
 */
#include "media/orientation.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include <libexif/exif-data.h>

extern "C" {
#include <libavutil/display.h>
}

namespace amplexa_cli {

int ExifOrientation(const unsigned char* data, std::size_t bytes) {
    static const unsigned char kHeader[] = {'E', 'x', 'i', 'f', 0, 0};
    std::vector<unsigned char> block;
    // libexif looks for the Exif header, so a bare TIFF block gets these six bytes put in front.
    if (bytes < sizeof(kHeader) || std::memcmp(data, kHeader, sizeof(kHeader)) != 0) {
        block.assign(kHeader, kHeader + sizeof(kHeader));
    }
    block.insert(block.end(), data, data + bytes);
    ExifData* exif = exif_data_new_from_data(block.data(), static_cast<unsigned>(block.size()));
    if (!exif) return 1;
    int orientation = 1;
    if (ExifEntry* entry = exif_data_get_entry(exif, EXIF_TAG_ORIENTATION)) {
        // exif_get_short reads two bytes whatever the entry holds, so type and size are checked
        // first.
        if (entry->format == EXIF_FORMAT_SHORT && entry->components >= 1 && entry->size >= 2) {
            const int value = exif_get_short(entry->data, exif_data_get_byte_order(exif));
            if (value >= 1 && value <= 8) orientation = value;
        }
    }
    exif_data_unref(exif);
    return orientation;
}

int DisplayMatrixOrientation(const std::int32_t* matrix, double* degrees) {
    // Displayed (x', y') = (a x + c y, b x + d y) plus a translation, y downwards.
    const double a = matrix[0], b = matrix[1], c = matrix[3], d = matrix[4];
    // libavutil counts counterclockwise, hence the minus sign; its 90 becomes -90 and then 270
    // below. NaN, its answer for a singular matrix, is reported as 0.
    const double clockwise = -av_display_rotation_get(matrix);
    *degrees = std::isnan(clockwise) ? 0 : std::fmod(clockwise + 360.0, 360.0);
    const double scale = std::max(std::max(std::fabs(a), std::fabs(b)), std::max(std::fabs(c), std::fabs(d)));
    if (!(scale > 0)) return 0;
    // Zero is relative to the largest entry: with 65536 as the scale, anything below about 65.5
    // counts as rounding noise.
    auto zero = [&](double v) { return std::fabs(v) < scale * 1e-3; };
    auto sign = [&](double v) { return v > 0 ? 1 : -1; };
    if (zero(b) && zero(c) && !zero(a) && !zero(d)) {
        const int sa = sign(a), sd = sign(d);
        return sa > 0 ? (sd > 0 ? 1 : 4) : (sd > 0 ? 2 : 3);
    }
    // The axes change places here. For b = 65536 and c = -65536, x' = -y and y' = x, a clockwise
    // quarter turn, which is 6.
    if (zero(a) && zero(d) && !zero(b) && !zero(c)) {
        const int sb = sign(b), sc = sign(c);
        return sb > 0 ? (sc > 0 ? 5 : 6) : (sc > 0 ? 8 : 7);
    }
    return 0;
}

namespace {

// Mirrors against the picture's own size, not the padded one, so source padding is never read.
template <typename Sample>
void Remap(const Picture& from, Picture& to, int orientation) {
    const int w = from.width(), h = from.height();
    for (int plane = 0; plane < 4; ++plane) {
        if (plane >= from.format().colorPlanes() && !(plane == 3 && from.hasAlpha())) continue;
        for (int y = 0; y < to.height(); ++y) {
            Sample* out = reinterpret_cast<Sample*>(to.row(plane, y));
            for (int x = 0; x < to.width(); ++x) {
                int sx = x, sy = y;
                switch (orientation) {
                case 2: sx = w - 1 - x; break;
                case 3: sx = w - 1 - x, sy = h - 1 - y; break;
                case 4: sy = h - 1 - y; break;
                case 5: sx = y, sy = x; break;
                case 6: sx = y, sy = h - 1 - x; break;
                case 7: sx = w - 1 - y, sy = h - 1 - x; break;
                case 8: sx = w - 1 - y, sy = x; break;
                default: break;
                }
                out[x] = reinterpret_cast<const Sample*>(from.row(plane, sy))[sx];
            }
        }
    }
}

}  // namespace

Picture Orient(Picture picture, int orientation) {
    if (orientation < 2 || orientation > 8) return picture;
    const bool swap = orientation >= 5;
    Picture turned(swap ? picture.height() : picture.width(), swap ? picture.width() : picture.height(),
                   picture.format(), picture.hasAlpha());
    if (picture.format().bytesPerSample() == 2)
        Remap<std::uint16_t>(picture, turned, orientation);
    else
        Remap<std::uint8_t>(picture, turned, orientation);
    // Remap wrote only the visible area; the padding of the new planes is still unset memory.
    turned.RepeatEdges();
    return turned;
}

}  // namespace amplexa_cli
