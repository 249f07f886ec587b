/*
 * Builds outlines as lists of points and draws them into one buffer of double RGB values, which
 * becomes 8-bit only in ToImage. Fill and the strokes scale the path themselves and work out a
 * coverage per pixel; Cover gets its coverage ready made. All three drawing routes end in Blend,
 * which clips to the canvas and mixes the colour in. Later calls draw over earlier ones, so the
 * order of calls is the stacking order, and a background image has to be set first because it
 * overwrites the whole buffer.
 */
#include "detail_validation/canvas.h"

#include <algorithm>
#include <cmath>

namespace detail_validation {

namespace {

constexpr double kPi = 3.14159265358979323846;
// Sample lines per pixel row in Fill, at 0.125, 0.375, 0.625 and 0.875 of the row's height. Each
// adds at most a quarter of a pixel's coverage.
constexpr int kSubRows = 4;

// Where an edge meets a sample line: x in drawn pixels, and winding +1 for an edge going down the
// canvas, -1 for one going up.
struct Crossing {
    double x;
    int winding;
};

}  // namespace

// The first point, at the right-hand end, is not repeated at the end, so a stroke needs closed =
// true to draw the whole outline; Fill closes it anyway.
Path Ellipse(double cx, double cy, double rx, double ry, int points) {
    Path path;
    path.reserve(points);
    for (int i = 0; i < points; ++i) {
        const double angle = 2 * kPi * i / points;
        path.push_back({cx + rx * std::cos(angle), cy + ry * std::sin(angle)});
    }
    return path;
}

// Gives segments + 1 points. At t = 0 and t = 1 the weights are exactly 1 and 0, so the ends equal
// p0 and p3 and Append can recognise a shared joint. segments must be at least 1.
Path Bezier(Point p0, Point p1, Point p2, Point p3, int segments) {
    Path path;
    path.reserve(segments + 1);
    for (int i = 0; i <= segments; ++i) {
        const double t = static_cast<double>(i) / segments;
        const double u = 1 - t;
        const double a = u * u * u, b = 3 * u * u * t, c = 3 * u * t * t, d = t * t * t;
        path.push_back({a * p0.x + b * p1.x + c * p2.x + d * p3.x, a * p0.y + b * p1.y + c * p2.y + d * p3.y});
    }
    return path;
}

void Append(Path& a, const Path& b) {
    std::size_t first = 0;
    // The comparison is exact, so points that differ only by rounding are both kept.
    if (!a.empty() && !b.empty() && a.back().x == b.front().x && a.back().y == b.front().y) first = 1;
    a.insert(a.end(), b.begin() + static_cast<std::ptrdiff_t>(std::min(first, b.size())), b.end());
}

// Tips and notches alternate, so there are 2 * points vertices. With turn = 0 the first tip points
// straight up; for 5 points the vertices are 36 degrees apart. turn is in radians.
Path Star(double cx, double cy, double outer, double inner, int points, double turn) {
    Path path;
    for (int i = 0; i < points * 2; ++i) {
        const double radius = i % 2 == 0 ? outer : inner;
        const double angle = turn + kPi * i / points - kPi / 2;
        path.push_back({cx + radius * std::cos(angle), cy + radius * std::sin(angle)});
    }
    return path;
}

Path Rectangle(double x, double y, double width, double height) {
    return {{x, y}, {x + width, y}, {x + width, y + height}, {x, y + height}};
}

Canvas::Canvas(int width, int height, int scale, Colour background)
    : width_(width * scale), height_(height * scale), scale_(scale) {
    rgb_.resize(static_cast<std::size_t>(width_) * height_ * 3);
    for (std::size_t i = 0; i < rgb_.size(); i += 3) {
        rgb_[i] = background.r;
        rgb_[i + 1] = background.g;
        rgb_[i + 2] = background.b;
    }
}

// An image of any other size is ignored without notice and the canvas stays as it was.
void Canvas::SetBackground(const RgbImage& image) {
    if (image.width != width_ || image.height != height_) return;
    for (std::size_t i = 0; i < rgb_.size(); ++i) rgb_[i] = image.pixels[i];
}

// Moves each channel toward the colour by alpha. Pixels outside the canvas are dropped here, so
// callers such as Cover may pass any position.
void Canvas::Blend(int x, int y, Colour colour, double alpha) {
    if (alpha <= 0 || x < 0 || y < 0 || x >= width_ || y >= height_) return;
    if (alpha > 1) alpha = 1;
    double* p = &rgb_[(static_cast<std::size_t>(y) * width_ + x) * 3];
    p[0] += (colour.r - p[0]) * alpha;
    p[1] += (colour.g - p[1]) * alpha;
    p[2] += (colour.b - p[2]) * alpha;
}

// Finds, on each sample line, the spans where the winding number is not zero and adds up their
// exact horizontal overlap with each pixel. The whole path is blended once per row, so opacity
// applies once even where the path overlaps itself.
void Canvas::Fill(const Path& path, Colour colour, double opacity) {
    if (path.size() < 3) return;
    Path drawn;
    drawn.reserve(path.size());
    double top = 1e300, bottom = -1e300;
    for (const Point& p : path) {
        drawn.push_back({p.x * scale_, p.y * scale_});
        top = std::min(top, p.y * scale_);
        bottom = std::max(bottom, p.y * scale_);
    }
    const int firstRow = std::max(0, static_cast<int>(std::floor(top)));
    const int lastRow = std::min(height_ - 1, static_cast<int>(std::floor(bottom)));
    std::vector<double> coverage(static_cast<std::size_t>(width_) + 1);
    std::vector<Crossing> crossings;
    for (int row = firstRow; row <= lastRow; ++row) {
        std::fill(coverage.begin(), coverage.end(), 0.0);
        bool any = false;
        for (int sub = 0; sub < kSubRows; ++sub) {
            const double y = row + (sub + 0.5) / kSubRows;
            crossings.clear();
            for (std::size_t i = 0; i < drawn.size(); ++i) {
                const Point& a = drawn[i];
                const Point& b = drawn[(i + 1) % drawn.size()];
                if (a.y == b.y) continue;
                const bool down = b.y > a.y;
                const double y0 = down ? a.y : b.y, y1 = down ? b.y : a.y;
                // The upper end of an edge counts and the lower end does not, so a sample line
                // through a vertex shared by two downward edges crosses once, not twice. Otherwise
                // the winding would be wrong for the rest of the line.
                if (y < y0 || y >= y1) continue;
                crossings.push_back({a.x + (y - a.y) * (b.x - a.x) / (b.y - a.y), down ? 1 : -1});
            }
            std::sort(crossings.begin(), crossings.end(),
                      [](const Crossing& l, const Crossing& r) { return l.x < r.x; });
            int winding = 0;
            // Each crossing opens the span up to the next one. The last needs no span, since a
            // closed path brings the winding back to 0 there.
            for (std::size_t i = 0; i + 1 < crossings.size(); ++i) {
                winding += crossings[i].winding;
                if (winding == 0) continue;
                const double from = std::max(0.0, crossings[i].x);
                const double to = std::min(static_cast<double>(width_), crossings[i + 1].x);
                if (to <= from) continue;
                any = true;
                const int firstColumn = static_cast<int>(std::floor(from));
                const int lastColumn = std::min(width_ - 1, static_cast<int>(std::floor(to)));
                for (int x = firstColumn; x <= lastColumn; ++x) {
                    // A span from 2.25 to 4.5 overlaps pixel 2 by 0.75, pixel 3 by 1 and pixel 4
                    // by 0.5; each is then divided by kSubRows.
                    const double overlap = std::min(to, x + 1.0) - std::max(from, static_cast<double>(x));
                    if (overlap > 0) coverage[x] += overlap / kSubRows;
                }
            }
        }
        if (!any) continue;
        for (int x = 0; x < width_; ++x) Blend(x, row, colour, coverage[x] * opacity);
    }
}

// halfWidths holds one value per path point, already in drawn pixels, while the path itself is
// still unscaled. Coverage is gathered in a mask over the stroke's clipped bounding box and
// blended at the end.
void Canvas::StrokeSegments(const Path& path, const std::vector<double>& halfWidths, Colour colour, bool closed) {
    if (path.empty()) return;
    double left = 1e300, right = -1e300, top = 1e300, bottom = -1e300;
    for (std::size_t i = 0; i < path.size(); ++i) {
        // Coverage reaches half a pixel beyond the radius, so one extra pixel on each side holds
        // the soft edge.
        const double reach = halfWidths[i] + 1;
        left = std::min(left, path[i].x * scale_ - reach);
        right = std::max(right, path[i].x * scale_ + reach);
        top = std::min(top, path[i].y * scale_ - reach);
        bottom = std::max(bottom, path[i].y * scale_ + reach);
    }
    const int x0 = std::max(0, static_cast<int>(std::floor(left)));
    const int x1 = std::min(width_ - 1, static_cast<int>(std::floor(right)));
    const int y0 = std::max(0, static_cast<int>(std::floor(top)));
    const int y1 = std::min(height_ - 1, static_cast<int>(std::floor(bottom)));
    if (x1 < x0 || y1 < y0) return;
    const int maskWidth = x1 - x0 + 1;
    std::vector<double> mask(static_cast<std::size_t>(maskWidth) * (y1 - y0 + 1), 0.0);

    // An open path of n points has n - 1 segments and a closed one n. A single point still gets
    // one segment, from itself to itself, which draws a dot.
    const std::size_t segments = closed ? path.size() : std::max<std::size_t>(path.size(), 2) - 1;
    for (std::size_t i = 0; i < segments; ++i) {
        const std::size_t j = path.size() == 1 ? 0 : (i + 1) % path.size();
        const Point a{path[i].x * scale_, path[i].y * scale_};
        const Point b{path[j].x * scale_, path[j].y * scale_};
        const double ra = halfWidths[i], rb = halfWidths[j];
        const double reach = std::max(ra, rb) + 1;
        const int sx0 = std::max(x0, static_cast<int>(std::floor(std::min(a.x, b.x) - reach)));
        const int sx1 = std::min(x1, static_cast<int>(std::floor(std::max(a.x, b.x) + reach)));
        const int sy0 = std::max(y0, static_cast<int>(std::floor(std::min(a.y, b.y) - reach)));
        const int sy1 = std::min(y1, static_cast<int>(std::floor(std::max(a.y, b.y) + reach)));
        const double dx = b.x - a.x, dy = b.y - a.y;
        const double length2 = dx * dx + dy * dy;
        for (int y = sy0; y <= sy1; ++y) {
            for (int x = sx0; x <= sx1; ++x) {
                const double px = x + 0.5 - a.x, py = y + 0.5 - a.y;
                // t is the nearest position along the segment to the pixel's centre. Clamping it
                // to 0 .. 1 makes the round caps, and a segment of no length becomes a disc
                // instead of dividing by zero.
                double t = length2 > 0 ? (px * dx + py * dy) / length2 : 0.0;
                t = std::min(1.0, std::max(0.0, t));
                const double ex = px - t * dx, ey = py - t * dy;
                const double distance = std::sqrt(ex * ex + ey * ey);
                const double radius = ra + t * (rb - ra);
                // With a radius of 2, a pixel centre 1.5 away is fully covered, one 2 away half
                // and one 2.5 away not at all.
                const double cover = std::min(1.0, std::max(0.0, radius + 0.5 - distance));
                double& m = mask[static_cast<std::size_t>(y - y0) * maskWidth + (x - x0)];
                // Taking the maximum rather than blending each segment keeps joints, where
                // neighbouring segments overlap, from being painted twice and showing darker
                // edges.
                m = std::max(m, cover);
            }
        }
    }
    for (int y = y0; y <= y1; ++y) {
        for (int x = x0; x <= x1; ++x) Blend(x, y, colour, mask[static_cast<std::size_t>(y - y0) * maskWidth + (x - x0)]);
    }
}

void Canvas::Stroke(const Path& path, double width, Colour colour, bool closed) {
    StrokeSegments(path, std::vector<double>(path.size(), width * scale_ / 2), colour, closed);
}

void Canvas::StrokeTapered(const Path& path, double startWidth, double endWidth, Colour colour) {
    std::vector<double> halfWidths(path.size());
    for (std::size_t i = 0; i < path.size(); ++i) {
        // The width follows the point's index, not the length along the path, so unevenly spaced
        // points taper unevenly. With 5 points, widths 1 to 3 and scale 2, the middle point gets t
        // = 0.5, width 2 and a half width of 2 drawn pixels.
        const double t = path.size() > 1 ? static_cast<double>(i) / (path.size() - 1) : 0.0;
        halfWidths[i] = (startWidth + t * (endWidth - startWidth)) * scale_ / 2;
    }
    StrokeSegments(path, halfWidths, colour, false);
}

// Unlike paths, left and top are not multiplied by the scale. pitch is the distance in bytes
// between the starts of successive rows.
void Canvas::Cover(const std::uint8_t* coverage, int columns, int rows, int pitch, int left, int top, Colour colour) {
    for (int y = 0; y < rows; ++y) {
        for (int x = 0; x < columns; ++x) {
            const int value = coverage[static_cast<std::ptrdiff_t>(y) * pitch + x];
            if (value) Blend(left + x, top + y, colour, value / 255.0);
        }
    }
}

RgbImage Canvas::ToImage() const {
    RgbImage image;
    image.width = width_;
    image.height = height_;
    image.pixels.resize(rgb_.size());
    for (std::size_t i = 0; i < rgb_.size(); ++i) {
        // Rounds halves up, so 127.5 becomes 128, and the clamp keeps colours outside 0 .. 255
        // from wrapping in the 8-bit cast.
        const double v = std::floor(rgb_[i] + 0.5);
        image.pixels[i] = static_cast<std::uint8_t>(std::min(255.0, std::max(0.0, v)));
    }
    return image;
}

}  // namespace detail_validation
