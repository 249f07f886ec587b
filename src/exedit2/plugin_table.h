// The plug-in's table and setting items, as the host reads them.
#pragma once

#include "exedit2/exedit2_abi.h"
#include "exedit2/item_values.h"

namespace exedit2 {

FilterPluginTable* PluginTable();

// The values the host last wrote into the items.
ItemValues ReadItems();

}  // namespace exedit2
