#include "platform/cpu_features.h"

namespace amplexa {

const CpuFeatures& DetectedCpuFeatures() {
    static const CpuFeatures features = [] {
        CpuFeatures f;
        __builtin_cpu_init();
        // libgcc checks the OS's saving of the wide registers (XGETBV) as well.
        f.avx2 = __builtin_cpu_supports("avx2") != 0;
        return f;
    }();
    return features;
}

}  // namespace amplexa
