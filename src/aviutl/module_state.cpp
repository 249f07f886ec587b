#include "aviutl/module_state.h"

// Constructed in this order when the module loads.
amplexa::CFrameProcedure frameProcedure;
std::atomic<CConfigPanel*> configPanel{nullptr};
