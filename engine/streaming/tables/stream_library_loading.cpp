/*
 * Turns a library path into a table choice by loading the library, looking up its one exported
 * entry function and checking the table it returns. Each failure returns early, with the path as
 * name and usable still false.
 */
#include <string>

#include "engine/streaming/tables/stream_table_choice.h"
#include "platform/os/processes/dynamic_library.h"

namespace tessaro::audio_engine::streaming {

StreamTableChoice loadBeatportStreamLibrary(const std::string& path, std::string& error) {
  StreamTableChoice choice;
  choice.name = path;
  platform::os::DynamicLibrary library;
  try {
    // Pinned, because the returned table points into the library and carries no handle that would
    // keep it loaded.
    library = platform::os::DynamicLibrary::open(path, {.pinned = true});
  } catch (const std::exception&) {
    error = "cannot load " + path;
    return choice;
  }
  auto* entry = library.function<const BeatportStreamAbi*()>("tsoBeatportStreamAbi");
  if (entry == nullptr) {
    error = "tsoBeatportStreamAbi is not exported by " + path;
    return choice;
  }
  const BeatportStreamAbi* table = entry();
  // Null is tested first, as the other checks read the table. Larger versions and sizes pass; only
  // smaller ones are refused.
  if (table == nullptr || table->version < TSO_BPS_ABI_VERSION || table->size < TSO_BPS_ABI_SIZE) {
    error = "libtso_beatport_stream ABI version " + std::to_string(table != nullptr ? table->version : 0) +
            ", expected " + std::to_string(TSO_BPS_ABI_VERSION) + " (" + path + ")";
    return choice;
  }
  choice.table = table;
  choice.usable = true;
  return choice;
}

}  // namespace tessaro::audio_engine::streaming
