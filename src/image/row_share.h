// A frame's rows split into contiguous ranges, one per thread of a team, for
// the streamed stages: each thread walks its own range.
#pragma once

#include <algorithm>

namespace amplexa {

struct RowRange {
    int first;
    int last;  // one past the range
};

// Thread t's range of `rows` rows over a team of `team`: the first rows % team
// threads take one row more.
inline RowRange ShareOfRows(int rows, int team, int t) {
    const int base = rows / team;
    const int extra = rows % team;
    const int first = t * base + std::min(t, extra);
    return {first, first + base + (t < extra ? 1 : 0)};
}

}  // namespace amplexa
