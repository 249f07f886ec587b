#include "resample/passes.h"

namespace amplexa {

void HorizontalPassAvx2(const TPassParams& p, void* d, const void* s, int t, int n) { HorizontalPassSse2(p, d, s, t, n); }
void VerticalPassAvx2(const TPassParams& p, void* d, const void* s, int t, int n) { VerticalPassSse2(p, d, s, t, n); }

}  // namespace amplexa
