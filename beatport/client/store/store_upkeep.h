#pragma once
// Filling the size column that schema 2 added, from the block files on disk.
#include <string>

#include "beatport/client/store/data_store.h"

namespace beatport {

// Sets each "<id>.trk" file's size as its track's size; files without a number are deleted.
bool fillSizes(DataStore& store, const std::string& assetFolder);

}  // namespace beatport
