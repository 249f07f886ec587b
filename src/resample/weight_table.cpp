/*
 * Turns a kernel and a pair of line lengths into the packed integer weights of one axis. Both
 * public builders run the same routine, which sizes and allocates the arrays for the worst case,
 * then handles the target samples in order: find the first tap, lay the taps into an even-aligned
 * window, normalise and round, pack, and share. The work vectors are reused for every target
 * sample, and the table receives its arrays only once all entries are filled.
 */
#include "resample/weight_table.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>
#include <vector>

#include "platform/aligned_memory.h"
#include "resample/kernels.h"

// Nulling the pointers means a second call passes null to the allocator's free, not a stale
// address.
void FreeWeightTable(TWeightTable& table) {
    amplexa::AlignedFree(table.records);
    amplexa::AlignedFree(table.entries);
    table.records = nullptr;
    table.entries = nullptr;
}

TWeightSetter::~TWeightSetter() = default;

// Radius and function come from the same kernel: the tap count follows from the radius alone, so
// the two must change together.
TNormalWeightSetter::TNormalWeightSetter(int kernelNumber) {
    amplexa::Kernel kernel = amplexa::SelectKernel(kernelNumber);
    radius = kernel.radius;
    kernelFunction = kernel.function;
}

TNormalWeightSetter::~TNormalWeightSetter() = default;

void TNormalWeightSetter::BuildReducing(TWeightTable& table, int sourceLength, int targetLength, int pairStride) {
    Build(table, sourceLength, targetLength, pairStride, true);
}

void TNormalWeightSetter::BuildEnlarging(TWeightTable& table, int sourceLength, int targetLength, int pairStride) {
    Build(table, sourceLength, targetLength, pairStride, false);
}

namespace {

// A plain cast would round towards zero, but first taps left of the line are negative: -1.25 must
// give -2, not -1.
int Floor(double v) { return static_cast<int>(std::floor(v)); }

struct Residual {
    double residual;
    int index;
};

}  // namespace

void TNormalWeightSetter::Build(TWeightTable& table, int sourceLength, int targetLength, int pairStride,
                                bool reducing) {
    // Each early return thus leaves an empty table. Arrays the table already held are not freed
    // here, so the caller must do that first.
    table.records = nullptr;
    table.entries = nullptr;
    const int S = sourceLength;
    const int D = targetLength;
    const int r = radius;
    if (S < 1 || D < 1) return;

    // Taps per target sample: 2r when enlarging, ceil(2rS / D) when reducing.
    long long taps = reducing ? (static_cast<long long>(D) + 2LL * r * S - 1) / D : 2LL * r;
    // For example, r = 3, S = 1920 and D = 1280 give 11520 / 1280 = 9 taps.
    if (taps < 1 || taps > std::numeric_limits<int>::max() / 4) return;
    const int T = static_cast<int>(taps);
    const std::size_t workLength = static_cast<std::size_t>(T & ~1) + 2;

    // Worst case: every target sample gets a record of its own.
    const std::size_t wordsPerTarget = static_cast<std::size_t>(((T / 2 + 2) & ~1) + 2);
    // Dividing the limit keeps the check itself from overflowing.
    if (wordsPerTarget > std::numeric_limits<std::size_t>::max() / sizeof(std::int32_t) / static_cast<std::size_t>(D))
        return;
    const std::size_t poolWords = wordsPerTarget * static_cast<std::size_t>(D);
    auto* records = static_cast<std::int32_t*>(amplexa::AlignedAlloc(poolWords * sizeof(std::int32_t), 8));
    auto* entries = static_cast<TWeightEntry*>(amplexa::AlignedAlloc(sizeof(TWeightEntry) * D, 8));

    std::vector<double> w;
    std::vector<std::int16_t> q;
    std::vector<Residual> order;
    std::vector<std::int32_t*> stored;
    bool ok = records && entries;
    if (ok) {
        // The vectors get their full capacity here, so no later push_back reallocates and throws
        // past the two raw arrays.
        try {
            w.resize(workLength);
            q.resize(workLength);
            order.reserve(workLength);
            stored.reserve(static_cast<std::size_t>(D));
        } catch (const std::bad_alloc&) {
            ok = false;
        }
    }
    if (!ok) {
        amplexa::AlignedFree(records);
        amplexa::AlignedFree(entries);
        return;
    }

    std::size_t freeWord = 0;
    for (int i = 0; i < D; ++i) {
        // First tap.
        int first;
        double x = 0.0;
        if (reducing) {
            first = Floor((static_cast<double>(i - r) + 0.5) * S / D + 0.5);
        } else {
            // Centre of the target sample in source coordinates. With S = 4, D = 8, r = 2 and i =
            // 0, u is 0.25, first is -2 and x starts at -1.75.
            double u = (static_cast<double>(i) + 0.5) * S / D;
            first = Floor(u - r + 0.5);
            x = (static_cast<double>(first) + 0.5) - u;
        }
        const int last = first + T - 1;

        // Window: position m of w stands for source sample c0 - p + m.
        const int c0 = std::max(first, 0);
        // Records start at an even source sample, so an odd c0 shifts the window by one: c0 = 5
        // starts it at sample 4, two pairs into the line.
        const int p = c0 & 1;
        std::fill(w.begin(), w.end(), 0.0);
        int L;
        if (last < S) {
            L = last - c0 + p;
        } else {
            L = S - 1 - c0 + p;
            w[L] = 0.0;
        }
        entries[i].offset = (c0 / 2) * pairStride;
        // L is the last position in use; its length L + 1 is rounded up to whole pairs.
        const int count = (L + 2) & ~1;
        w[0] = 0.0;
        w[L | 1] = 0.0;

        // Taps; those outside the line fold onto its end samples.
        for (int j = first; j <= last; ++j) {
            double v;
            if (reducing) {
                // Distance is measured in target samples here, which stretches the kernel over S /
                // D times as many source samples.
                v = kernelFunction((static_cast<double>(j) + 0.5) * D / S - (static_cast<double>(i) + 0.5));
            } else {
                v = kernelFunction(x);
                x += 1.0;
            }
            if (j <= 0) {
                w[0] += v;
            } else if (j < S) {
                w[j - c0 + p] = v;
            } else {
                w[j - c0 + p] = 0.0;
                w[L] += v;
            }
        }

        // Normalise and quantise; the rounding residue goes, one unit at a time,
        // to the positions with the smallest residuals.
        double sumEven = 0.0, sumOdd = 0.0;
        for (int m = 0; m < count; m += 2) sumEven += w[m];
        for (int m = 1; m < count; m += 2) sumOdd += w[m];
        const double scale = 1.0 / (sumEven + sumOdd);
        int isum = 0;
        order.clear();
        for (int m = 0; m < count; ++m) {
            double v = (w[m] * scale) * 16384.0;
            q[m] = static_cast<std::int16_t>(v);
            order.push_back(Residual{v - q[m], m});
            isum += q[m];
        }
        // Each cast drops less than one unit, so the error is smaller than count and one unit per
        // position is enough. The stable sort settles equal residuals by position.
        if (isum != 16384) {
            std::stable_sort(order.begin(), order.end(),
                             [](const Residual& a, const Residual& b) { return a.residual < b.residual; });
            const int step = isum > 16384 ? -1 : 1;
            const int corrections = std::min(std::abs(isum - 16384), count);
            for (int k = 0; k < corrections; ++k)
                q[order[k].index] = static_cast<std::int16_t>(q[order[k].index] + step);
        }

        // Pack at the pool's free position, then share an identical earlier record.
        std::int32_t* record = records + freeWord;
        record[0] = count / 2;
        std::memcpy(record + 1, q.data(), sizeof(std::int16_t) * count);
        const std::size_t words = static_cast<std::size_t>(count / 2) + 1;
        std::int32_t* match = nullptr;
        // The pair counts are compared first, so memcmp runs only on records of equal length.
        // After a match freeWord stays put and the next target sample overwrites the duplicate. In
        // an exact doubling, samples away from the ends need at most four records: two phases
        // times two parities of c0.
        for (std::int32_t* old : stored) {
            if (old[0] == record[0] && std::memcmp(old, record, words * sizeof(std::int32_t)) == 0) {
                match = old;
                break;
            }
        }
        if (match) {
            entries[i].weights = match + 1;
        } else {
            stored.push_back(record);  // within the reserved D
            entries[i].weights = record + 1;
            freeWord += words;
        }
    }
    table.records = records;
    table.entries = entries;
}
