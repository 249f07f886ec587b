// Placeholder until the tables are trained: every band without filters.
#include "enhance/detail/detail_tables.h"

namespace amplexa::enhance {

const DetailBand kDetailBands[] = {
    {125, nullptr}, {150, nullptr}, {175, nullptr}, {200, nullptr},
    {250, nullptr}, {300, nullptr}, {400, nullptr},
};
const int kDetailBandCount = static_cast<int>(sizeof(kDetailBands) / sizeof(kDetailBands[0]));

}  // namespace amplexa::enhance
