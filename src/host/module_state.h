// The process-wide objects of the module, built by static initialisation when
// the module loads and destroyed when it unloads.
#pragma once

#include <atomic>

#include "enhance/denoise.h"
#include "host/scaling_stream.h"
#include "resample/resizer.h"
#include "ui/config_panel.h"

// Resizer for flat areas (built with kernel 0) and for edges (kernel 6); the
// frame procedure sets size and kernel before every frame.
extern TFilter flatResizer;
extern TFilter edgeResizer;
// The noise reduction of the frame procedure; keeps the strength last set.
extern CDenoize denoiser;
// The scaling walk of the frame procedure; keeps each worker thread's working
// memory from one frame to the next while the sizes stay.
extern amplexa::CScalingStream scalingStream;
// The panel that holds the settings while the filter window exists, else null.
// Set and cleared on the filter window's thread, read by the frame procedure.
extern std::atomic<CConfigPanel*> configPanel;
