// Without Win32 there is no filter window to build in: the panel keeps its
// state in controls without a window.
#include <new>

#include "aviutl/ui/memory_controls.h"

std::unique_ptr<CPanelControlFactory> CreateFilterWindowControls() {
    return std::unique_ptr<CPanelControlFactory>(new (std::nothrow) CMemoryControlFactory);
}
