// The mirror rule of every border ring: the ring takes the values mirrored
// about the edge, without repeating the edge itself (row -1 is row 1, row h is
// row h - 2, element -1 is element 1, element w is element w - 2), and an axis
// of length 1 repeats its only row or element.
#pragma once

namespace amplexa {

// The row whose values row y (-1 .. rows) of the ring holds.
inline int MirroredRow(int y, int rows) {
    if (y < 0) return rows >= 2 ? 1 : 0;
    if (y >= rows) return rows >= 2 ? rows - 2 : 0;
    return y;
}

// Fills element -1 and element width of a row (pixels or plane elements).
template <typename Element>
inline void MirrorRowEnds(Element* row, int width) {
    row[-1] = row[width >= 2 ? 1 : 0];
    row[width] = row[width >= 2 ? width - 2 : 0];
}

}  // namespace amplexa
