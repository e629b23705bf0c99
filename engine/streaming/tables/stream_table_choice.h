#pragma once
// The streaming table the streaming sources drive: the loaded stream library's or the built-in
// app-client table.
#include <string>

#include "beatport-stream/beatport_stream_abi.h"

namespace tessaro::audio_engine::streaming {

struct StreamTableChoice {
  const BeatportStreamAbi* table = nullptr;
  std::string name;  // the library's path, or "app client"
  bool usable = false;
};

// Loads the stream library at the UTF-8 path and checks its table. The library stays loaded for
// the process's life, also after a failure; on failure the choice is not usable and error says why.
StreamTableChoice loadBeatportStreamLibrary(const std::string& path, std::string& error);

}  // namespace tessaro::audio_engine::streaming
