/*
 * Chooses the band of learned filters that fits a scaling and expands that band's packed taps into
 * the layout the row kernels read. The band index from DetailBandFor goes to DetailFiltersOfBand,
 * which answers -1 with null, so a scaling without a band needs no separate test. Expanded filters
 * are kept in function statics and shared by all threads.
 */
#include "enhance/detail/detail_tables.h"

#include <cstring>
#include <memory>
#include <mutex>
#include <new>

namespace amplexa::enhance {

int DetailBandFor(int sourceWidth, int sourceHeight, int width, int height) {
    if (sourceWidth < 1 || sourceHeight < 1 || width < sourceWidth || height < sourceHeight) return -1;
    // factor^2 = (width x height) / (sourceWidth x sourceHeight), against band^2 exactly.
    const std::int64_t output = static_cast<std::int64_t>(width) * height * 10000;
    const std::int64_t source = static_cast<std::int64_t>(sourceWidth) * sourceHeight;
    int chosen = -1;
    for (int b = 0; b < kDetailBandCount; ++b) {
        const std::int64_t f = kDetailBands[b].factorPercent;
        // Bands rise, so the last one reached wins. Doubling the width and scaling the height by
        // 1.5 gives 30000 x source: 150 needs 22500 and is reached, 175 needs 30625 and is not.
        if (output >= f * f * source) chosen = b;
    }
    return chosen;
}

void BuildDetailFilters(const std::int16_t* taps, DetailFilter* filters) {
    for (int b = 0; b < kDetailBuckets; ++b) {
        DetailFilter& filter = filters[b];
        std::memset(filter.taps, 0, sizeof(filter.taps));
        std::memset(filter.shifted, 0, sizeof(filter.shifted));
        std::int32_t sum = 0;
        for (int r = 0; r < kDetailSide; ++r) {
            for (int k = 0; k < kDetailSide; ++k) {
                const std::int16_t tap = taps[(static_cast<std::size_t>(b) * kDetailSide + r) * kDetailSide + k];
                filter.taps[r * kDetailRowLanes + k] = tap;
                // Copy s holds the same taps s lanes later, the lanes before them staying 0.
                // Unshifted taps are in filter.taps, hence s - 1.
                for (int s = 1; s < kDetailShifts; ++s) filter.shifted[s - 1][r * kDetailRowLanes + k + s] = tap;
                sum += tap;
            }
        }
        filter.sum = sum;
    }
}

const DetailFilter* DetailFiltersOfBand(int band) {
    if (band < 0 || band >= kDetailBandCount || !kDetailBands[band].taps) return nullptr;
    // Built once per band, on whichever thread asks first.
    static std::once_flag built[16];
    static std::unique_ptr<DetailFilter[]> filters[16];
    if (band >= 16) return nullptr;
    std::call_once(built[band], [band] {
        filters[band].reset(new (std::nothrow) DetailFilter[kDetailBuckets]);
        if (filters[band]) BuildDetailFilters(kDetailBands[band].taps, filters[band].get());
    });
    return filters[band].get();
}

}  // namespace amplexa::enhance
