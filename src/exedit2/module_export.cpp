// The module's exports, with the plain names the host looks for (the .def file).
#include "exedit2/plugin_table.h"
#include "exedit2/video_filter.h"

extern "C" {

exedit2::FilterPluginTable* GetFilterPluginTable(void) { return exedit2::PluginTable(); }

// Every host version is taken.
bool InitializePlugin(unsigned int) { return true; }

// The frame contexts' threads end here, before the module is unloaded.
void UninitializePlugin(void) { exedit2::ReleaseFrameContexts(); }

}
