// The process-wide objects of the module, built by static initialisation when
// the module loads and destroyed when it unloads.
#pragma once

#include <atomic>

#include "aviutl/ui/config_panel.h"
#include "frame/frame_procedure.h"

// The frame procedure's resizers, noise reduction and scaling walk. The host
// calls the frame procedure for one frame at a time.
extern amplexa::CFrameProcedure frameProcedure;
// The panel that holds the settings while the filter window exists, else null.
// Set and cleared on the filter window's thread, read by the frame procedure.
extern std::atomic<CConfigPanel*> configPanel;
