#include "host/module_state.h"

// Constructed in this order when the module loads.
TFilter flatResizer(0);
TFilter edgeResizer(6);
CDenoize denoiser;
amplexa::CScalingStream scalingStream;
std::atomic<CConfigPanel*> configPanel{nullptr};
