// A small anti-aliasing rasteriser for the drawn validation images: filled
// paths (exact horizontal coverage on four sub-rows per pixel row) and strokes
// of round-capped segments whose width may vary along the path (coverage from
// the distance to the centre line). Paths are given in validation pixels and
// drawn at the canvas's scale; colours are composited in the 8-bit values'
// own (sRGB-coded) space, as drawing programs do.
#pragma once

#include <cstdint>
#include <vector>

#include "detail_validation/validation_set.h"

namespace detail_validation {

struct Point {
    double x = 0;
    double y = 0;
};
using Path = std::vector<Point>;

struct Colour {
    double r = 0, g = 0, b = 0;  // 0 .. 255
};

// Path builders, in validation pixels.
Path Ellipse(double cx, double cy, double rx, double ry, int points = 256);
// A cubic Bézier curve from p0 to p3, flattened into segments.
Path Bezier(Point p0, Point p1, Point p2, Point p3, int segments = 48);
// Appends b to a, leaving out b's first point when it repeats a's last.
void Append(Path& a, const Path& b);
// A star of points tips between the two radii.
Path Star(double cx, double cy, double outer, double inner, int points, double turn);
Path Rectangle(double x, double y, double width, double height);

class Canvas {
public:
    // A canvas of (width x height) validation pixels drawn at scale.
    Canvas(int width, int height, int scale, Colour background);
    // Lays an image of the canvas's drawn size under everything drawn later.
    void SetBackground(const RgbImage& image);

    // Fills the inside of a closed path (non-zero winding).
    void Fill(const Path& path, Colour colour, double opacity = 1.0);
    // Strokes a path with round caps and joins; closed joins the last point to
    // the first. Widths in validation pixels.
    void Stroke(const Path& path, double width, Colour colour, bool closed = false);
    // A stroke whose width goes linearly from startWidth to endWidth along the
    // path (a brush line tapering at its ends when one of them is small).
    void StrokeTapered(const Path& path, double startWidth, double endWidth, Colour colour);
    // Composites a coverage bitmap (0 = none, 255 = full) whose top left lies
    // at pixel (left, top) of the drawn canvas.
    void Cover(const std::uint8_t* coverage, int columns, int rows, int pitch, int left, int top, Colour colour);

    int drawnWidth() const { return width_; }
    int drawnHeight() const { return height_; }
    int scale() const { return scale_; }
    RgbImage ToImage() const;

private:
    void StrokeSegments(const Path& path, const std::vector<double>& halfWidths, Colour colour, bool closed);
    void Blend(int x, int y, Colour colour, double alpha);

    int width_;
    int height_;
    int scale_;
    std::vector<double> rgb_;
};

}  // namespace detail_validation
